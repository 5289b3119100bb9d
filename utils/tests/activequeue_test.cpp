/*
 * Tests ActiveQueue against a running Serializer. Items put with putLast reach the handler on the
 * serializer thread oldest first, marked aged once their time to die has been reached. exit, the
 * destructor and Serializer::exit instead hand queued items back, aged, on the calling thread.
 * CountedItem counts live items so TearDown can check that every item was freed, and QueueRecorder
 * keeps deliveries under a mutex because handlers append on the serializer thread while the test
 * reads. Aging cases run on plat::ManualClock, whose ticks move only when advanced, and a stress
 * test checks per-producer order with eight threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "plat/clock.h"
#include "serializer_support.h"
#include "zan/activequeue.h"
#include "zantest/trace_env.h"

namespace {

using zantest::eventually;
using zantest::TraceEnv;

// An item that counts the live ones, so a test sees what was freed.
struct CountedItem : QueueItem {
  // The constructor and destructor adjust one shared count, so live returns to 0 once every item
  // made has been deleted, wherever it was deleted.
  explicit CountedItem(int v) : value(v) { ++live; }
  ~CountedItem() override { --live; }
  int value;
  // Atomic because items are created on the test thread and may be deleted on the serializer
  // thread.
  static std::atomic<int> live;
};
std::atomic<int> CountedItem::live{0};

// thread tells delivery on the serializer thread apart from hand-back on the test thread; the
// defaulted == lets a test compare a whole delivery at once.
struct Delivery {
  int value;
  bool aged;
  std::uint32_t thread;
  bool operator==(const Delivery&) const = default;
};

// Records every delivery and frees the item, as a receiver must.
struct QueueRecorder {
  // Guards got, which the handler fills on the serializer thread while the test reads it.
  std::mutex mu;
  std::vector<Delivery> got;
  // When set, the handler stops this queue after the next delivery and then clears the pointer, so
  // only one delivery triggers a stop.
  ActiveQueue* stopAfterFirst = nullptr;

  // Matches the queue's callback shape, with ctx carrying the recorder. The delivery is recorded
  // under mu and the item is deleted outside the lock, for aged and fresh items alike.
  static void handler(void* ctx, QueueItem* item, bool aged) {
    auto* r = static_cast<QueueRecorder*>(ctx);
    auto* i = static_cast<CountedItem*>(item);
    {
      std::lock_guard<std::mutex> g(r->mu);
      r->got.push_back({i->value, aged, plat::currentThreadId()});
    }
    delete i;
    // The stop is made from inside the handler, on whichever thread is delivering; the test at 371
    // relies on this ending the delivery loop after the current item.
    if (r->stopAfterFirst) {
      r->stopAfterFirst->stop();
      r->stopAfterFirst = nullptr;
    }
  }
  std::size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return got.size();
  }
  // Returns a copy, so callers can read it without holding mu while the handler keeps appending.
  std::vector<Delivery> snapshot() {
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
  std::vector<int> values() {
    std::vector<int> v;
    for (const auto& d : snapshot()) v.push_back(d.value);
    return v;
  }
};

class ActiveQueueTest : public ::testing::Test {
 protected:
  // live is static and shared by all tests, so it is reset here; init must succeed before the
  // serializer is started.
  void SetUp() override {
    CountedItem::live = 0;
    ASSERT_EQ(serializer.init(), 1);
    serializer.start();
  }
  // Runs after the test body has destroyed its queues, so any item still counted was neither
  // delivered nor handed back.
  void TearDown() override { EXPECT_EQ(CountedItem::live.load(), 0) << "items leaked"; }

  // A queue's handler may still be in its loop after the last delivery the
  // test waited for: exit under the serializer's lock so as not to overlap it.
  void exitQueue(ActiveQueue& q) {
    SerializerLock held(serializer);
    q.exit();
  }

  Serializer serializer;
  QueueRecorder rec;
};

// Twenty items are put from the test thread; each delivery must keep put order, be fresh and
// arrive on a thread other than the test's.
TEST_F(ActiveQueueTest, DeliversOldestFirstOnTheSerializerThreadEachOnce) {
  ActiveQueue q;
  ASSERT_EQ(q.init(QueueRecorder::handler, &rec, &serializer), 1);
  for (int i = 0; i < 20; ++i) q.putLast(new CountedItem(i));
  ASSERT_TRUE(eventually([&] { return rec.count() == 20; }));
  const auto got = rec.snapshot();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(got[i].value, i);
    EXPECT_FALSE(got[i].aged);
    EXPECT_NE(got[i].thread, plat::currentThreadId());
  }
  exitQueue(q);
}

// start needs a prior init; init refuses a null handler, a null serializer and a second call;
// putLast(nullptr) leads to no delivery.
TEST_F(ActiveQueueTest, InitStartAndPutLastTable) {
  ActiveQueue q;
  EXPECT_EQ(q.start(), 0);  // not initialised
  EXPECT_EQ(q.init(nullptr, &rec, &serializer), 0);
  EXPECT_EQ(q.init(QueueRecorder::handler, &rec, nullptr), 0);
  ASSERT_EQ(q.init(QueueRecorder::handler, &rec, &serializer), 1);
  EXPECT_EQ(q.init(QueueRecorder::handler, &rec, &serializer), 0);  // already
  EXPECT_EQ(q.start(), 1);
  q.putLast(nullptr);  // ignored
  exitQueue(q);  // the start activated it: its handler may be running
  // After exit, start refuses again, as it did before init.
  EXPECT_EQ(q.start(), 0);
  EXPECT_EQ(rec.count(), 0u);
}

// An item put before init or after exit is deleted at once rather than delivered, and each such
// put is traced at level 2, so two matching lines are expected.
TEST_F(ActiveQueueTest, AQueueThatIsNotInitialisedFreesWhatItGetsAndTracesIt) {
  TraceEnv env;
  TraceEnv::setLevel(2);
  {
    ActiveQueue before;
    before.putLast(new CountedItem(1));  // before init
    EXPECT_EQ(CountedItem::live.load(), 0);
    EXPECT_EQ(before.isEmpty(), 1);

    ActiveQueue after;
    ASSERT_EQ(after.init(QueueRecorder::handler, &rec, &serializer), 1);
    after.exit();
    after.putLast(new CountedItem(2));  // after exit
    EXPECT_EQ(CountedItem::live.load(), 0);
    EXPECT_EQ(after.isEmpty(), 1);
  }
  EXPECT_EQ(rec.count(), 0u);
  const auto lines = env.logLines();
  int traced = 0;
  for (const auto& l : lines)
    if (l.find("putLast - queue not initialized") != std::string::npos) ++traced;
  EXPECT_EQ(traced, 2) << env.log();
}

// The queue is stopped first, so the serializer delivers nothing. exit then hands back items 1, 2
// and 3 on the test thread, aged and in put order.
TEST_F(ActiveQueueTest, ExitHandsBackEveryQueuedItemAgedInQueueOrder) {
  ActiveQueue q;
  ASSERT_EQ(q.init(QueueRecorder::handler, &rec, &serializer), 1);
  q.stop();
  for (int i = 1; i <= 3; ++i) q.putLast(new CountedItem(i));
  q.exit();
  const auto got = rec.snapshot();
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].value, i + 1);
    EXPECT_TRUE(got[i].aged);
    EXPECT_EQ(got[i].thread, plat::currentThreadId());
  }
  q.putLast(new CountedItem(4));  // changes nothing: freed
  EXPECT_EQ(rec.count(), 3u);
  q.exit();  // again: nothing
  EXPECT_EQ(rec.count(), 3u);
}

// The queue leaves scope while stopped and holding one item; its destructor hands that item back
// aged, so rec sees one delivery and TearDown sees no leak.
TEST_F(ActiveQueueTest, TheDestructorExitsAndHandsBackItems) {
  {
    ActiveQueue q;
    ASSERT_EQ(q.init(QueueRecorder::handler, &rec, &serializer), 1);
    q.stop();
    q.putLast(new CountedItem(1));
  }
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_TRUE(rec.snapshot()[0].aged);
}

TEST_F(ActiveQueueTest, StoppedQueueKeepsItemsUntilStart) {
  plat::ManualClock clock;  // no idle time-out runs
  ActiveQueue q;
  ASSERT_EQ(q.init(QueueRecorder::handler, &rec, &serializer), 1);
  q.stop();
  q.putLast(new CountedItem(1));
  q.putLast(new CountedItem(2));
  // Even a run of the serializer delivers nothing while the queue is stopped.
  zantest::RecordingObject marker(0);
  marker.init(&serializer);
  marker.activate();
  // The marker's run shows that the serializer has done a dispatch pass, so a count of 0 reflects
  // the stop and not a delivery still to come.
  ASSERT_TRUE(eventually([&] { return marker.runs.load() == 1; }));
  EXPECT_EQ(rec.count(), 0u);
  // start returns 1 and the two held items then arrive in put order.
  EXPECT_EQ(q.start(), 1);
  ASSERT_TRUE(eventually([&] { return rec.count() == 2; }));
  EXPECT_EQ(rec.values(), (std::vector<int>{1, 2}));
  exitQueue(q);
}

// With the serializer stopped, all three items gather before any dispatch. The handler stops the
// queue after item 1, and the marker then shows that the serializer went on without delivering 2
// or 3. start resumes with both, in order.
TEST_F(ActiveQueueTest, AHandlerThatStopsItsQueueEndsTheLoopAfterTheCurrentItem) {
  ActiveQueue q;
  ASSERT_EQ(q.init(QueueRecorder::handler, &rec, &serializer), 1);
  serializer.stop();  // let all three gather first
  for (int i = 1; i <= 3; ++i) q.putLast(new CountedItem(i));
  rec.stopAfterFirst = &q;
  serializer.start();
  ASSERT_TRUE(eventually([&] { return rec.count() == 1; }));
  zantest::RecordingObject marker(0);
  marker.init(&serializer);
  marker.activate();
  ASSERT_TRUE(eventually([&] { return marker.runs.load() == 1; }));
  EXPECT_EQ(rec.count(), 1u);
  q.start();
  ASSERT_TRUE(eventually([&] { return rec.count() == 3; }));
  EXPECT_EQ(rec.values(), (std::vector<int>{1, 2, 3}));
  exitQueue(q);
}

TEST_F(ActiveQueueTest, ExitOfAStoppedQueueLeavesTheReadyQueueThenDeleteIsSafe) {
  // A stopped queue has cleared its activated flag but still stands in the
  // ready queue: exit must take it out, or the serializer would later run a
  // deleted object.
  serializer.stop();
  auto q = std::make_unique<ActiveQueue>();
  ASSERT_EQ(q->init(QueueRecorder::handler, &rec, &serializer), 1);
  // The serializer is stopped, so this activation leaves q waiting in the ready queue.
  q->putLast(new CountedItem(1));  // activates: now in the ready queue
  q->stop();
  // isEmpty() == 0 means the ready queue still holds q.
  EXPECT_TRUE(SerializerTestAccess::state(serializer).readyQueue.isEmpty() == 0);
  q->exit();
  EXPECT_EQ(SerializerTestAccess::state(serializer).readyQueue.isEmpty(), 1);
  // q is freed; the marker run that follows shows that the serializer dispatches without reaching
  // the freed queue.
  q.reset();
  zantest::RecordingObject marker(0);
  marker.init(&serializer);
  marker.activate();
  serializer.start();
  ASSERT_TRUE(eventually([&] { return marker.runs.load() == 1; }));
  EXPECT_EQ(rec.count(), 1u);  // handed back by exit
}

// With the serializer stopped, a and b wait in the ready queue in activation order.
// Serializer::exit exits each on the test thread, so a hands back 1 and 3 before b hands back 2,
// all aged.
TEST_F(ActiveQueueTest, SerializerExitExitsItsPendingQueues) {
  ActiveQueue a, b;
  ASSERT_EQ(a.init(QueueRecorder::handler, &rec, &serializer), 1);
  ASSERT_EQ(b.init(QueueRecorder::handler, &rec, &serializer), 1);
  serializer.stop();
  a.putLast(new CountedItem(1));
  b.putLast(new CountedItem(2));
  a.putLast(new CountedItem(3));
  serializer.exit();
  const auto got = rec.snapshot();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Delivery{1, true, plat::currentThreadId()}));
  EXPECT_EQ(got[1], (Delivery{3, true, plat::currentThreadId()}));
  EXPECT_EQ(got[2], (Delivery{2, true, plat::currentThreadId()}));
  a.putLast(new CountedItem(4));  // exited: freed
}

// ---- Aging on the manual clock ----

struct AgingCase {
  const char* name;
  std::uint64_t clockStart;   // low 32 bits are the tick count
  std::int32_t ttl;           // queue time to live, 0 none
  std::uint32_t ownTimeToDie; // offset from now for the item's own, 0 none
  std::uint32_t advance;      // between putLast and start
  bool aged;
};

TEST_F(ActiveQueueTest, AgingTable) {
  // The low 32 bits are 0xFFFFFF00, which is 256 ticks before the tick count wraps to 0.
  const std::uint64_t nearWrap = 0x1FFFFFF00ull;  // tick count 0xFFFFFF00
  // Each case puts one item into a stopped queue, advances the clock and starts the queue; the
  // item is aged only when the tick at delivery has reached its time to die. Ttl 500 from tick
  // 0x100000 dies at 0x1001F4, so an advance of 500 ages the item and 499 does not. From nearWrap,
  // ttl 500 dies at 0xF4 after the wrap: an advance of 600 reaches tick 0x158, which is aged,
  // while 499 is not. The case with ttl 500 and an own time of 100 stays fresh at 200, so the ttl
  // replaces the item's own time.
  const AgingCase cases[] = {
      {"ttl 500, started 600 later", 0x100000, 500, 0, 600, true},
      {"ttl 500, started 500 later", 0x100000, 500, 0, 500, true},
      {"ttl 500, started 499 later", 0x100000, 500, 0, 499, false},
      {"no ttl, no own time to die", 0x100000, 0, 0, 100000, false},
      {"own time to die passed", 0x100000, 0, 300, 300, true},
      {"own time to die not reached", 0x100000, 0, 300, 299, false},
      {"ttl replaces own time to die", 0x100000, 500, 100, 200, false},
      {"negative ttl is none", 0x100000, -5, 0, 100000, false},
      {"ttl across the wrap, not yet", nearWrap, 500, 0, 499, false},
      {"ttl across the wrap, passed", nearWrap, 500, 0, 600, true},
      {"ttl ends just before the wrap", nearWrap, 200, 0, 0x120, true},
      {"ttl across the wrap, immediately", nearWrap, 500, 0, 0, false},
  };
  for (const auto& c : cases) {
    // A fresh clock and recorder for each case keep the cases apart; the queue is exited at the
    // end of each pass.
    plat::ManualClock clock(c.clockStart);
    QueueRecorder r;
    ActiveQueue q;
    ASSERT_EQ(q.init(QueueRecorder::handler, &r, &serializer), 1);
    q.rdnSpecifiedTTL(c.ttl);
    // Setter and getter share the name; the value reads back as it was set, negative included.
    EXPECT_EQ(q.rdnSpecifiedTTL(), c.ttl);
    q.stop();
    auto* item = new CountedItem(1);
    // The item's own time to die is an absolute tick, set before putLast.
    if (c.ownTimeToDie) item->setTimeToDie(plat::tickCount() + c.ownTimeToDie);
    q.putLast(item);
    clock.advance(c.advance);
    q.start();
    ASSERT_TRUE(eventually([&] { return r.count() == 1; })) << c.name;
    EXPECT_EQ(r.snapshot()[0].aged, c.aged) << c.name;
    exitQueue(q);
  }
}

// 0xFFFFFE0C + 500 wraps to exactly 0, and the queue is expected to store 1 in its place.
TEST_F(ActiveQueueTest, ATimeToDieThatWrapsOntoZeroIsStoredAsOne) {
  plat::ManualClock clock(0x1FFFFFE0Cull);  // tick count 0xFFFFFE0C = -500
  ActiveQueue q;
  ASSERT_EQ(q.init(QueueRecorder::handler, &rec, &serializer), 1);
  q.rdnSpecifiedTTL(500);
  q.stop();
  q.putLast(new CountedItem(1));
  QueueItem* head = nullptr;
  // peekFirst reads the head without removing it, so the stored time can be checked before
  // delivery.
  ASSERT_EQ(q.peekFirst(head), 1);
  EXPECT_EQ(head->getTimeToDie(), 1u);
  clock.advance(500);  // tick 0: not yet aged (dies at 1)
  q.start();
  ASSERT_TRUE(eventually([&] { return rec.count() == 1; }));
  EXPECT_FALSE(rec.snapshot()[0].aged);
  exitQueue(q);
}

// At trace level 3, item 1's own time to die (now + 10) is reached by the advance of 10, so it is
// delivered aged and traced once. Item 2 has no time to die and is delivered fresh, with no trace
// line.
TEST_F(ActiveQueueTest, AnAgedItemIsTracedAtDebugLevel) {
  TraceEnv env;
  TraceEnv::setLevel(3);
  plat::ManualClock clock;
  QueueRecorder r;
  ActiveQueue q;
  ASSERT_EQ(q.init(QueueRecorder::handler, &r, &serializer), 1);
  q.stop();
  auto* item = new CountedItem(1);
  item->setTimeToDie(plat::tickCount() + 10);
  q.putLast(item);
  q.putLast(new CountedItem(2));
  clock.advance(10);
  q.start();
  ASSERT_TRUE(eventually([&] { return r.count() == 2; }));
  EXPECT_TRUE(r.snapshot()[0].aged);
  EXPECT_FALSE(r.snapshot()[1].aged);
  int traced = 0;
  for (const auto& l : env.logLines())
    if (l.find("Found too aged packet. Removing from queue") != std::string::npos) ++traced;
  EXPECT_EQ(traced, 1) << env.log();
  exitQueue(q);
}

// ---- Stress ----

struct StressItem : QueueItem {
  // producer and seq let the sink check the order per producer.
  StressItem(int p, int s) : producer(p), seq(s) {}
  int producer;
  int seq;
};

// One sink per queue. next[p] is the sequence number expected next from producer p, so a gap, a
// repeat or a reordering counts as an error.
struct StressSink {
  static constexpr int kProducers = 8;
  // Per producer, the next sequence number expected on this queue.
  std::vector<int> next = std::vector<int>(kProducers, 0);
  std::atomic<int> delivered{0};
  std::atomic<int> errors{0};
  std::atomic<int> aged{0};
  static void handler(void* ctx, QueueItem* item, bool aged) {
    auto* s = static_cast<StressSink*>(ctx);
    auto* i = static_cast<StressItem*>(item);
    // Runs on the serializer thread only: no lock needed for next.
    if (i->seq != s->next[i->producer]) ++s->errors;
    // next follows the seq received, so one out-of-order item counts once rather than for every
    // item after it.
    s->next[i->producer] = i->seq + 1;
    if (aged) ++s->aged;
    ++s->delivered;
    delete i;
  }
};

// Eight threads each put 1500 items into each of four queues. Each sink must then see 8 × 1500 =
// 12000 items, with every producer's sequence 0..1499 in order and no item aged.
TEST(ActiveQueueStress, EightProducersDeliverExactlyOnceInOrderPerProducer) {
  constexpr int kQueues = 4;
  constexpr int kItemsPerQueue = 1500;  // per producer
  constexpr int kProducers = StressSink::kProducers;
  Serializer serializer;
  ASSERT_EQ(serializer.init(), 1);
  serializer.start();
  StressSink sinks[kQueues];
  ActiveQueue queues[kQueues];
  for (int q = 0; q < kQueues; ++q) ASSERT_EQ(queues[q].init(StressSink::handler, &sinks[q], &serializer), 1);

  std::atomic<int> produced{0};
  std::vector<std::unique_ptr<plat::Thread>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(plat::Thread::start([&, p] {
      for (int seq = 0; seq < kItemsPerQueue; ++seq) {
        for (int q = 0; q < kQueues; ++q) {
          queues[q].putLast(new StressItem(p, seq));
          if (seq % 97 == 0) queues[q].activate();  // extra activations cost nothing
        }
        // Counted after all four puts, for use in the backlog check below.
        produced += kQueues;
        // Keep the queues short: putLast walks the list to refuse duplicates.
        while (true) {
          int backlog = produced.load();
          for (auto& s : sinks) backlog -= s.delivered.load();
          // The backlog is the number of items put minus the number delivered across all sinks; a
          // producer waits while it is 512 or more.
          if (backlog < 512) break;
          std::this_thread::yield();
        }
      }
      return 0u;
    }));
    ASSERT_TRUE(producers.back());
  }
  // Each producer gets 120000 ms to finish its puts.
  for (auto& t : producers) ASSERT_EQ(plat::waitForSingle(*t, 120000), plat::WAIT_OBJECT_0);
  const int total = kProducers * kItemsPerQueue;
  // Deliveries may trail the producers, so each sink gets up to 60000 ms to reach the total.
  for (auto& s : sinks) ASSERT_TRUE(eventually([&] { return s.delivered.load() == total; }, 60000));
  for (int q = 0; q < kQueues; ++q) {
    queues[q].exit();
    EXPECT_EQ(sinks[q].delivered.load(), total) << q;
    EXPECT_EQ(sinks[q].errors.load(), 0) << q;
    EXPECT_EQ(sinks[q].aged.load(), 0) << q;
    // next[p] equal to 1500 shows that sequence 1499 from every producer arrived last.
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(sinks[q].next[p], kItemsPerQueue);
  }
  serializer.exit();
}

}  // namespace
