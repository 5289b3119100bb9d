/*
 * Tests ActiveTimer on a Serializer with a ManualClock, so time moves only when a test advances
 * it. drain activates a Probe and waits for its handler, which shows that every earlier activation
 * has been handled. settle arms the one-shot marker for 1 ms, drains, advances 1 ms and waits for
 * the marker, so every tick due by then has been dispatched and a count read afterwards is final.
 * Note that settle itself moves the clock by 1 ms. The tests cover one-shot and periodic firing,
 * restart, stop from another thread, deletion from outside and inside the callback, and exit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "assert_counter.h"
#include "plat/clock.h"
#include "timer_support.h"
#include "zantest/thread_state.h"
#include "zan/activetimer.h"
#include "zan/serializer.h"

namespace {

using zantest::AssertCounter;
using zantest::TraceEnv;
using Recorder = zantest::TimerRecorder;

// An object whose handler notes the serializer thread; activated after
// other objects, its run shows that their handlers have run.
struct Probe : ActiveObject {
  std::atomic<int> runs{0};
  std::atomic<std::uint32_t> thread{0};
  void handler() override {
    // The activation flag is cleared first, so drain can activate the probe again for its next
    // run.
    clearActivated();
    thread = plat::currentThreadId();
    ++runs;
  }
};

class ActiveTimerTest : public ::testing::Test {
 protected:
  TraceEnv env;
  plat::ManualClock clock;
  Serializer serializer;
  Probe probe;
  Recorder rec;
  Recorder markerRec;
  ActiveTimer marker;

  void SetUp() override {
    ASSERT_EQ(serializer.init(), 1);
    probe.init(&serializer);
    ASSERT_EQ(serializer.start(), 1);
    // A one-shot marker with its own recorder, so its firings never mix with rec's counts.
    marker.init(false, &Recorder::callback, &markerRec, &serializer);
    drain();
  }
  void TearDown() override { serializer.exit(); }

  std::uint32_t serializerThread() const { return probe.thread.load(); }

  // Returns once every handler activated before has run, and the tick the
  // serializer thread was dispatching, if any, has ended.
  void drain() {
    const int before = probe.runs.load();
    probe.activate();
    ASSERT_TRUE(zantest::eventually([&] { return probe.runs.load() > before; }));
  }

  // Returns once every tick due now has been dispatched: a one-shot marker
  // due after them must have fired, and ticks are served in order of due time.
  void settle() {
    const int before = markerRec.count();
    // start(1) is armed by the serializer, and drain ensures that has happened before the clock
    // moves.
    ASSERT_TRUE(marker.start(1));
    drain();
    clock.advance(1);
    ASSERT_TRUE(markerRec.waitForCount(before + 1));
  }
};

// With the clock advanced 98 ms plus settle's 1 ms, 99 ms have passed and no call has come. One
// more ms reaches 100 and the callback runs on the serializer thread. The timer is one-shot, so
// another 1000 ms brings no second call.
TEST_F(ActiveTimerTest, FiresOnTheSerializerThread) {
  ActiveTimer t;
  ASSERT_TRUE(t.init(false, &Recorder::callback, &rec, &serializer));
  ASSERT_TRUE(t.start(100));
  drain();
  clock.advance(98);
  settle();  // one more ms
  EXPECT_EQ(rec.count(), 0);
  clock.advance(1);
  ASSERT_TRUE(rec.waitForCount(1));
  EXPECT_EQ(rec.calls()[0], serializerThread());
  EXPECT_NE(rec.calls()[0], plat::currentThreadId());
  clock.advance(1000);
  settle();
  EXPECT_EQ(rec.count(), 1);
}

TEST_F(ActiveTimerTest, PeriodicStartedWithAllValuesFiresEachInterval) {
  ActiveTimer t;
  ASSERT_TRUE(t.start(50, true, &Recorder::callback, &rec, &serializer));
  drain();
  for (int n = 1; n <= 3; ++n) {
    clock.advance(50);
    ASSERT_TRUE(rec.waitForCount(n));
    drain();  // the tick has ended: the next interval runs from now
  }
  for (std::uint32_t id : rec.calls()) EXPECT_EQ(id, serializerThread());
  t.stop();
}

// The second start at 60 ms restarts the interval: 61 ms after it no call has come, and 101 ms
// after it exactly one call has come, with none following.
TEST_F(ActiveTimerTest, StartTwiceWithinAnIntervalFiresOnceAfterTheSecond) {
  ActiveTimer t;
  ASSERT_TRUE(t.init(false, &Recorder::callback, &rec, &serializer));
  ASSERT_TRUE(t.start(100));
  drain();
  clock.advance(60);
  ASSERT_TRUE(t.start(100));
  drain();
  clock.advance(60);
  settle();
  EXPECT_EQ(rec.count(), 0);
  clock.advance(40);
  ASSERT_TRUE(rec.waitForCount(1));
  clock.advance(500);
  settle();
  EXPECT_EQ(rec.count(), 1);
}

TEST_F(ActiveTimerTest, StopFromAnotherThreadAssertsAndNoCallbackFollows) {
  ActiveTimer t;
  ASSERT_TRUE(t.start(100, true, &Recorder::callback, &rec, &serializer));
  drain();
  {
    AssertCounter asserts(env);
    EXPECT_TRUE(t.stop());  // the system timer belongs to the serializer thread
    EXPECT_EQ(asserts.count(), 1);
  }
  clock.advance(100);
  settle();
  clock.advance(100);
  settle();
  EXPECT_EQ(rec.count(), 0);
}

// The serializer is stopped, so the start's activation is not handled; stop finds the timer
// unarmed and returns false, and once the serializer resumes the timer still never fires.
TEST_F(ActiveTimerTest, StopBeforeTheHandlerRanKeepsItFromArming) {
  serializer.stop();
  ActiveTimer t;
  ASSERT_TRUE(t.start(10, false, &Recorder::callback, &rec, &serializer));
  EXPECT_FALSE(t.stop());  // never armed
  serializer.start();
  drain();
  clock.advance(10);
  settle();
  EXPECT_EQ(rec.count(), 0);
}

TEST_F(ActiveTimerTest, UninitialisedStartAndUnarmedStopAreTraced) {
  ActiveTimer t;
  TraceEnv::setLevel(3);
  EXPECT_FALSE(t.start(10));
  EXPECT_FALSE(t.stop());
  char address[32];
  // %lX prints the timer's address in uppercase hex without a 0x prefix, matching how the traces
  // are expected to show it.
  std::snprintf(address, sizeof address, "%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&t)));
  EXPECT_TRUE(env.logged(std::string("TRACE ActiveTimer start - tried to start uninitialized timer ") + address));
  EXPECT_TRUE(env.logged(std::string("TRACE ActiveTimer stop - timer not started ") + address));
}

// The second init, asking for a periodic timer and another context, is ignored: the timer fires
// once and only into rec.
TEST_F(ActiveTimerTest, InitTwiceKeepsTheFirstValues) {
  ActiveTimer t;
  Recorder other;
  ASSERT_TRUE(t.init(false, &Recorder::callback, &rec, &serializer));
  ASSERT_TRUE(t.init(true, &Recorder::callback, &other, &serializer));
  ASSERT_TRUE(t.start(10));
  drain();
  clock.advance(10);
  ASSERT_TRUE(rec.waitForCount(1));
  clock.advance(10);
  settle();
  EXPECT_EQ(rec.count(), 1);  // still one-shot
  EXPECT_EQ(other.count(), 0);
}

// The timer is deleted while its activation waits on the stopped serializer; after the restart
// nothing fires.
TEST_F(ActiveTimerTest, DeletedWhileActivatedLeavesTheReadyQueue) {
  serializer.stop();
  auto* t = new ActiveTimer;
  ASSERT_TRUE(t->start(10, false, &Recorder::callback, &rec, &serializer));
  delete t;  // still queued on the stopped serializer
  serializer.start();
  drain();
  clock.advance(10);
  settle();
  EXPECT_EQ(rec.count(), 0);
}

// A periodic timer deleted from its own callback gives one call and none after the next period.
TEST_F(ActiveTimerTest, CallbackMayDeleteItsOwnTimer) {
  auto* t = new ActiveTimer;
  rec.onCall = [&] { delete t; };
  ASSERT_TRUE(t->start(10, true, &Recorder::callback, &rec, &serializer));
  drain();
  clock.advance(10);
  ASSERT_TRUE(rec.waitForCount(1));
  clock.advance(10);
  settle();
  EXPECT_EQ(rec.count(), 1);
}

// During the first call the count is still 0, so the callback restarts the one-shot timer for 30
// ms once; the drain before advancing lets that restart be armed.
TEST_F(ActiveTimerTest, CallbackMayStartItsTimerAgain) {
  ActiveTimer t;
  rec.onCall = [&] {
    if (rec.count() == 0) t.start(30);
  };
  ASSERT_TRUE(t.start(10, false, &Recorder::callback, &rec, &serializer));
  drain();
  clock.advance(10);
  ASSERT_TRUE(rec.waitForCount(1));
  drain();
  clock.advance(30);
  ASSERT_TRUE(rec.waitForCount(2));
}

TEST_F(ActiveTimerTest, ExitStopsIt) {
  ActiveTimer t;
  ASSERT_TRUE(t.start(10, true, &Recorder::callback, &rec, &serializer));
  drain();
  {
    SerializerLock g(serializer);  // as Serializer::exit calls it
    // After exit, no callback comes from the periodic timer.
    t.exit();
  }
  clock.advance(10);
  settle();
  EXPECT_EQ(rec.count(), 0);
}

// Deleting the timer on another thread while its callback runs waits for
// the callback to return.
TEST_F(ActiveTimerTest, DeleteWaitsForTheRunningCallback) {
  // The callback holds inside the gate while a second thread deletes the timer.
  auto* t = new ActiveTimer;
  zantest::Gate gate;
  std::atomic<bool> callbackEnded{false};
  rec.onCall = [&] {
    gate.pass();
    callbackEnded = true;
  };
  ASSERT_TRUE(t->start(10, true, &Recorder::callback, &rec, &serializer));
  drain();
  clock.advance(10);
  // The callback is now running and held inside the gate.
  ASSERT_TRUE(gate.waitEntered());
  std::atomic<pid_t> deleterTid{0};
  std::atomic<bool> deleted{false};
  std::atomic<bool> endedBeforeReturn{false};
  std::thread deleter([&] {
    deleterTid = zantest::currentThreadTid();
    delete t;
    endedBeforeReturn = callbackEnded.load();
    deleted = true;
  });
  // Parked in the delete, not merely not yet there.
  EXPECT_TRUE(eventually([&] { return deleterTid.load() != 0 && zantest::threadWaits(deleterTid.load()); }));
  // Still false while the callback is held, so delete has not returned.
  EXPECT_FALSE(deleted.load());
  gate.release();
  deleter.join();
  // callbackEnded was already true when delete returned, so delete waited for the callback to
  // finish.
  EXPECT_TRUE(endedBeforeReturn.load());
  EXPECT_EQ(rec.count(), 1);
  // No further periodic call comes after the deletion.
  clock.advance(10);
  settle();
  EXPECT_EQ(rec.count(), 1);
}

}  // namespace
