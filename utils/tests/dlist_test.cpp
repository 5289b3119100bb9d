/*
 * Tests CDList, a list whose items derive from CDListItem and hold their own next and prev links,
 * so the list links caller-owned Items rather than copying them. Short cases check the empty list,
 * order at both ends, replace, rotation and null arguments. A long seeded run applies random
 * operations to the list and to a std::list of values, then compares length, emptiness and both
 * walking directions after every step. The forward and backward helpers walk the whole list from a
 * null cursor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <vector>

#include "zan/dlist.h"

namespace {

struct Item : CDListItem {
  explicit Item(int v) : value(v) {}
  int value;
};

// Starts with a null cursor, and each readNext call moves it on until the call returns false; the
// tests rely on this yielding head to tail.
std::vector<int> forward(const CDList& l) {
  std::vector<int> out;
  CDListItem* it = nullptr;
  while (l.readNext(it)) out.push_back(static_cast<Item*>(it)->value);
  return out;
}

std::vector<int> backward(const CDList& l) {
  std::vector<int> out;
  CDListItem* it = nullptr;
  while (l.readPrev(it)) out.push_back(static_cast<Item*>(it)->value);
  return out;
}

TEST(DList, ConstructedListIsEmpty) {
  CDList l;
  EXPECT_EQ(l.isEmpty(), 1);
  EXPECT_EQ(l.length(), 0u);
  CDListItem* it = nullptr;
  EXPECT_EQ(l.readFirst(it), 0);
  EXPECT_EQ(l.getLast(it), 0);
}

TEST(DList, PutFirstPutLastOrder) {
  Item a(1), b(2), c(3);
  CDList l;
  l.putFirst(&a);
  l.putLast(&b);
  l.putFirst(&c);
  EXPECT_EQ(forward(l), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(backward(l), (std::vector<int>{2, 1, 3}));
  CDListItem* last = nullptr;
  ASSERT_EQ(l.readLast(last), 1);
  EXPECT_EQ(last, &b);
}

// The links are circular, so a lone replacement points to itself both ways.
TEST(DList, ReplaceOnlyItemLinksToItself) {
  Item a(1), b(2);
  CDList l;
  l.putLast(&a);
  l.replace(&a, &b);
  EXPECT_EQ(b.next, &b);
  EXPECT_EQ(b.prev, &b);
  EXPECT_EQ(l.length(), 1u);
  EXPECT_EQ(forward(l), std::vector<int>{2});
}

// The list {1,2,3} becomes {2,3,1}; the two chained rotateBackward calls then give {1,2,3} and
// {3,1,2}.
TEST(DList, RotateForwardMovesHead) {
  Item a(1), b(2), c(3);
  CDList l;
  l.putLast(&a);
  l.putLast(&b);
  l.putLast(&c);
  l.rotateForward();
  EXPECT_EQ(forward(l), (std::vector<int>{2, 3, 1}));
  l.rotateBackward().rotateBackward();
  EXPECT_EQ(forward(l), (std::vector<int>{3, 1, 2}));
}

// Each call takes null on an empty list and leaves it empty, with nothing linked.
TEST(DList, NullItemsAreIgnored) {
  CDList l;
  l.putFirst(nullptr);
  l.putLast(nullptr);
  l.insert(nullptr, nullptr);
  l.append(nullptr, nullptr);
  l.remove(nullptr);
  EXPECT_EQ(l.length(), 0u);
  EXPECT_EQ(l.isEmpty(), 1);
}

// Random operations against std::list as the model.
TEST(DList, MatchesModelUnderRandomOperations) {
  std::mt19937 rng(12345);
  std::vector<std::unique_ptr<Item>> pool;
  for (int i = 0; i < 64; ++i) pool.push_back(std::make_unique<Item>(i));
  // An item has one pair of links and can sit in the list only once, so pickOut offers only items
  // not yet in the list.
  std::vector<bool> inList(pool.size(), false);
  CDList l;
  std::list<int> model;

  // Values equal pool indices, so the value picked here also names the item to act on.
  auto pickIn = [&]() -> int {
    if (model.empty()) return -1;
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    return *it;
  };
  auto pickOut = [&]() -> int {
    std::vector<int> free;
    for (std::size_t i = 0; i < pool.size(); ++i)
      if (!inList[i]) free.push_back(static_cast<int>(i));
    if (free.empty()) return -1;
    return free[rng() % free.size()];
  };

  for (int step = 0; step < 20000; ++step) {
    int op = static_cast<int>(rng() % 9);
    switch (op) {
      case 0: {
        int v = pickOut();
        if (v < 0) break;
        l.putFirst(pool[v].get());
        model.push_front(v);
        inList[v] = true;
        break;
      }
      case 1: {
        int v = pickOut();
        if (v < 0) break;
        l.putLast(pool[v].get());
        model.push_back(v);
        inList[v] = true;
        break;
      }
      case 2: {
        int v = pickOut(), w = pickIn();
        if (v < 0) break;
        // A null anchor makes insert act as putFirst and append act as putLast, which is how the
        // model mirrors them.
        l.insert(pool[v].get(), w < 0 ? nullptr : pool[w].get());
        if (w < 0) model.push_front(v);
        else model.insert(std::find(model.begin(), model.end(), w), v);
        inList[v] = true;
        break;
      }
      case 3: {
        int v = pickOut(), w = pickIn();
        if (v < 0) break;
        l.append(pool[v].get(), w < 0 ? nullptr : pool[w].get());
        if (w < 0) model.push_back(v);
        else model.insert(std::next(std::find(model.begin(), model.end(), w)), v);
        inList[v] = true;
        break;
      }
      case 4: {
        int w = pickIn();
        if (w < 0) break;
        l.remove(pool[w].get());
        model.remove(w);
        inList[w] = false;
        break;
      }
      case 5: {
        int w = pickIn(), v = pickOut();
        if (w < 0 || v < 0) break;
        l.replace(pool[w].get(), pool[v].get());
        *std::find(model.begin(), model.end(), w) = v;
        inList[w] = false;
        inList[v] = true;
        break;
      }
      case 6: {
        CDListItem* it = nullptr;
        bool fromFront = (rng() & 1) != 0;
        // getFirst and getLast take the item off the list, so the model pops it too; both return 0
        // on an empty list.
        int got = fromFront ? l.getFirst(it) : l.getLast(it);
        ASSERT_EQ(got, model.empty() ? 0 : 1);
        if (!got) break;
        int v = static_cast<Item*>(it)->value;
        ASSERT_EQ(v, fromFront ? model.front() : model.back());
        if (fromFront) model.pop_front(); else model.pop_back();
        inList[v] = false;
        break;
      }
      case 7:
        l.rotateForward();
        // Moving the model's front to its back mirrors rotateForward; an empty model is left as it
        // is.
        if (!model.empty()) model.splice(model.end(), model, model.begin());
        break;
      case 8:
        l.rotateBackward();
        if (!model.empty()) model.splice(model.begin(), model, std::prev(model.end()));
        break;
    }
    // The backward walk is checked as well, because a broken prev link would not show in the
    // forward walk.
    ASSERT_EQ(l.length(), model.size());
    ASSERT_EQ(l.isEmpty() == 1, model.empty());
    std::vector<int> expect(model.begin(), model.end());
    ASSERT_EQ(forward(l), expect) << "step " << step << " op " << op;
    std::vector<int> rev(expect.rbegin(), expect.rend());
    ASSERT_EQ(backward(l), rev);
  }
}

}  // namespace
