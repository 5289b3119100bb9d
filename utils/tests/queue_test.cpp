/*
 * Checks the linked queue of QueueItem objects through a subclass that reads its protected head,
 * tail and count. The tests cover first-in-first-out order and the empty queue. They show that
 * putLast refuses an item already queued while putFirst does not check. They cover removal at the
 * head, in the middle, at the tail and of an item not in the queue, and the time-to-die field of a
 * fresh item. Items live on each test's stack and the queue links them by address, so the checks
 * compare pointers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zan/queue.h"

namespace {

// Exposes the count and the links for checks.
class TestQueue : public Queue {
 public:
  std::uint16_t count() const { return m_count; }
  QueueItem* tail() const { return m_tail; }
  std::vector<QueueItem*> items() {
    std::vector<QueueItem*> out;
    // The walk stops only at the first null link, so it is not called once putFirst has linked an
    // item twice.
    for (QueueItem* p = m_head; p; p = p->getNext()) out.push_back(p);
    return out;
  }
  void forget() { m_head = m_tail = nullptr; m_count = 0; }
};

TEST(Queue, PutLastRefusesAnItemAlreadyQueuedAndPutFirstDoesNotCheck) {
  TestQueue q;
  QueueItem a, b;
  q.putLast(&a);
  q.putLast(&b);
  // The second putLast of a is ignored: the order stays a, b and the count stays 2.
  q.putLast(&a);
  EXPECT_EQ(q.items(), (std::vector<QueueItem*>{&a, &b}));
  EXPECT_EQ(q.count(), 2);
  // putFirst links whatever it gets: the item now stands twice (the links
  // are not usable any more, which is why only the timer registry uses it,
  // on items it knows are not queued).
  q.putFirst(&b);
  // The count now reads 3 for only two distinct items.
  EXPECT_EQ(q.count(), 3);
  QueueItem* head = nullptr;
  ASSERT_EQ(q.peekFirst(head), 1);
  EXPECT_EQ(head, &b);
  // Empties the queue without walking its links, which need not end in null any more.
  q.forget();
}

TEST(Queue, FifoOrderAndEmptyQueue) {
  TestQueue q;
  QueueItem items[3];
  QueueItem* got = nullptr;
  // Both reads report 0 on an empty queue.
  EXPECT_EQ(q.getFirst(got), 0);
  EXPECT_EQ(q.peekFirst(got), 0);
  EXPECT_EQ(q.isEmpty(), 1);
  // Null items are ignored by both puts, so the queue stays empty.
  q.putLast(nullptr);
  q.putFirst(nullptr);
  EXPECT_EQ(q.isEmpty(), 1);
  q.putLast(&items[1]);
  q.putLast(&items[2]);
  // putFirst sets items[0] ahead of items 1 and 2, so the loop below expects 0, 1, 2.
  q.putFirst(&items[0]);
  EXPECT_EQ(q.isEmpty(), 0);
  for (auto& want : items) {
    ASSERT_EQ(q.getFirst(got), 1);
    EXPECT_EQ(got, &want);
  }
  EXPECT_EQ(q.getFirst(got), 0);
  // Taking the last item also clears the tail and brings the count to zero.
  EXPECT_EQ(q.tail(), nullptr);
  EXPECT_EQ(q.count(), 0);
}

TEST(Queue, RemoveTable) {
  QueueItem a, b, c, stranger;
  struct Case {
    const char* name;
    std::vector<QueueItem*> start;
    QueueItem* removed;
    int result;
    std::vector<QueueItem*> after;
    QueueItem* tail;
  };
  // Each case fills the queue with putLast, removes one item and checks the result (1 removed, 0
  // nothing done), the order left, the tail and the count. In the three failing cases the queue is
  // unchanged.
  const Case cases[] = {
      {"empty queue", {}, &a, 0, {}, nullptr},
      {"null", {&a}, nullptr, 0, {&a}, &a},
      {"not queued", {&a, &b}, &stranger, 0, {&a, &b}, &b},
      {"head", {&a, &b, &c}, &a, 1, {&b, &c}, &c},
      {"middle", {&a, &b, &c}, &b, 1, {&a, &c}, &c},
      {"last moves the tail back", {&a, &b, &c}, &c, 1, {&a, &b}, &b},
      {"only item", {&a}, &a, 1, {}, nullptr},
  };
  for (const auto& c0 : cases) {
    TestQueue q;
    for (QueueItem* i : c0.start) q.putLast(i);
    EXPECT_EQ(q.remove(c0.removed), c0.result) << c0.name;
    EXPECT_EQ(q.items(), c0.after) << c0.name;
    EXPECT_EQ(q.tail(), c0.tail) << c0.name;
    EXPECT_EQ(q.count(), c0.after.size()) << c0.name;
  }
}

// Removing the tail b must move the tail back to a; only then does the next putLast link c right
// after a.
TEST(Queue, PutLastAfterRemovingTheLastAppendsAfterTheNewTail) {
  TestQueue q;
  QueueItem a, b, c;
  q.putLast(&a);
  q.putLast(&b);
  ASSERT_EQ(q.remove(&b), 1);
  q.putLast(&c);
  EXPECT_EQ(q.items(), (std::vector<QueueItem*>{&a, &c}));
  // A removed item can be queued again.
  q.putLast(&b);
  EXPECT_EQ(q.items(), (std::vector<QueueItem*>{&a, &c, &b}));
}

TEST(Queue, TimeToDieStartsAtNone) {
  QueueItem i;
  // A fresh item starts with a time to die of 0, and the setter stores the value as given.
  EXPECT_EQ(i.getTimeToDie(), 0u);
  i.setTimeToDie(1234);
  EXPECT_EQ(i.getTimeToDie(), 1234u);
}

}  // namespace
