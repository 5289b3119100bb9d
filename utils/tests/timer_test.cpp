#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "assert_counter.h"
#include "plat/clock.h"
#include "timer_support.h"
#include "zantest/thread_state.h"
#include "zan/timer.h"

namespace {

using zantest::AssertCounter;
using Recorder = zantest::TimerRecorder;
using zantest::serveDue;

class TimerTest : public zantest::HostTimerTest {
 protected:
  bool startOnHost(Timer& t, std::uint32_t ms, bool periodic) {
    bool ok = false;
    host.run([&] { ok = t.Start(ms, periodic, &Recorder::callback, &rec); });
    return ok;
  }
};

TEST_F(TimerTest, OneShotFiresOnceOnItsOwnThread) {
  Timer t;
  ASSERT_TRUE(startOnHost(t, 100, false));
  EXPECT_NE(t.GetTimerId(), 0u);
  advance(99);
  EXPECT_EQ(rec.count(), 0);
  advance(1);
  ASSERT_EQ(rec.count(), 1);
  EXPECT_EQ(rec.calls()[0], host.threadId());
  EXPECT_FALSE(t.isStarted());
  advance(1000);
  EXPECT_EQ(rec.count(), 1);
}

TEST_F(TimerTest, PeriodicMeasuresEachIntervalFromTheEndOfTheCallback) {
  Timer t;
  rec.onCall = [&] { clock.advance(30); };  // a callback that takes 30 ms
  ASSERT_TRUE(startOnHost(t, 100, true));
  advance(100);
  EXPECT_EQ(rec.count(), 1);
  advance(99);  // 100 ms after the callback began, 70 after it ended
  EXPECT_EQ(rec.count(), 1);
  advance(1);
  EXPECT_EQ(rec.count(), 2);
  advance(100);
  EXPECT_EQ(rec.count(), 3);
  for (std::uint32_t id : rec.calls()) EXPECT_EQ(id, host.threadId());
  EXPECT_TRUE(t.isStarted());
  host.run([&] { t.Stop(); });
}

TEST_F(TimerTest, PeriodicWhoseCallbackStopsItFiresNoMore) {
  Timer t;
  rec.onCall = [&] { t.Stop(); };
  ASSERT_TRUE(startOnHost(t, 50, true));
  advance(50);
  EXPECT_EQ(rec.count(), 1);
  advance(500);
  EXPECT_EQ(rec.count(), 1);
  EXPECT_FALSE(t.isStarted());
}

TEST_F(TimerTest, StartingAgainRestartsTheInterval) {
  Timer t;
  ASSERT_TRUE(startOnHost(t, 100, false));
  advance(60);
  ASSERT_TRUE(startOnHost(t, 100, false));
  advance(60);
  EXPECT_EQ(rec.count(), 0);
  advance(40);
  EXPECT_EQ(rec.count(), 1);
  advance(200);
  EXPECT_EQ(rec.count(), 1);
}

TEST_F(TimerTest, StopFromAnotherThreadAssertsAndNoCallbackFollows) {
  Timer t;
  ASSERT_TRUE(startOnHost(t, 100, true));
  {
    AssertCounter asserts(env);
    EXPECT_TRUE(t.Stop());  // the system timer belongs to the host thread
    EXPECT_EQ(asserts.count(), 1);
  }
  EXPECT_FALSE(t.isStarted());
  advance(100);  // the stale tick is killed on the host thread
  advance(1000);
  EXPECT_EQ(rec.count(), 0);
}

TEST_F(TimerTest, CallbackMayDeleteItsOwnTimer) {
  auto* t = new Timer;
  rec.onCall = [&] { delete t; };
  bool ok = false;
  host.run([&] { ok = t->Start(10, true, &Recorder::callback, &rec); });
  ASSERT_TRUE(ok);
  advance(10);
  EXPECT_EQ(rec.count(), 1);
  advance(100);
  EXPECT_EQ(rec.count(), 1);
}

TEST_F(TimerTest, CallbackMayRestartItsOwnTimer) {
  Timer t;
  rec.onCall = [&] {
    if (rec.count() == 0) t.Start(300, false, &Recorder::callback, &rec);
  };
  ASSERT_TRUE(startOnHost(t, 10, false));
  advance(10);
  EXPECT_EQ(rec.count(), 1);
  advance(299);
  EXPECT_EQ(rec.count(), 1);
  advance(1);
  EXPECT_EQ(rec.count(), 2);
}

// A stop or delete on another thread while the callback runs returns only
// after the callback, and the periodic timer does not start again.
TEST_F(TimerTest, StopAndDeleteFromAnotherThreadWaitForTheRunningCallback) {
  for (bool deleteIt : {false, true}) {
    SCOPED_TRACE(deleteIt ? "delete" : "stop");
    Recorder r;
    zantest::Gate gate;
    auto* t = new Timer;
    // The callback notes its end; the stopper notes what it saw on return.
    std::atomic<bool> callbackEnded{false};
    r.onCall = [&] {
      gate.pass();
      callbackEnded = true;
    };
    bool ok = false;
    host.run([&] { ok = t->Start(10, true, &Recorder::callback, &r); });
    ASSERT_TRUE(ok);
    clock.advance(10);
    std::thread server([&] { serveDue(host); });
    ASSERT_TRUE(gate.waitEntered());
    std::atomic<pid_t> stopperTid{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> endedBeforeReturn{false};
    std::thread stopper([&] {
      stopperTid = zantest::currentThreadTid();
      if (deleteIt)
        delete t;
      else
        t->Stop();
      endedBeforeReturn = callbackEnded.load();
      returned = true;
    });
    // Parked in the stop, not merely not yet there.
    EXPECT_TRUE(eventually([&] { return stopperTid.load() != 0 && zantest::threadWaits(stopperTid.load()); }));
    EXPECT_FALSE(returned.load());  // still inside the callback
    gate.release();
    stopper.join();
    server.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(endedBeforeReturn.load());
    EXPECT_EQ(r.count(), 1);
    advance(100);
    EXPECT_EQ(r.count(), 1);
    if (!deleteIt) delete t;
  }
}

// A callback that does not return (it may wait for a lock the stopping
// thread holds): a stop reports it after 5000 ms of the clock and returns; a
// delete reports it and keeps waiting, as freeing the timer would pull it
// from under the callback.
TEST_F(TimerTest, StopGivesUpOnAStuckCallbackButDeleteWaitsOn) {
  Recorder r;
  zantest::Gate gate;
  auto* t = new Timer;
  r.onCall = [&] { gate.pass(); };
  bool ok = false;
  host.run([&] { ok = t->Start(10, false, &Recorder::callback, &r); });
  ASSERT_TRUE(ok);
  clock.advance(10);
  std::thread server([&] { serveDue(host); });
  ASSERT_TRUE(gate.waitEntered());

  AssertCounter asserts(env);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    t->Stop();
    stopped = true;
  });
  ASSERT_TRUE(zantest::eventually([&] {
    clock.advance(1000);
    return stopped.load();
  }));
  stopper.join();
  EXPECT_EQ(asserts.count(), 1);

  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    delete t;
    deleted = true;
  });
  ASSERT_TRUE(zantest::eventually([&] {
    clock.advance(1000);
    return asserts.count() >= 3;  // two more reports: still waiting
  }));
  EXPECT_FALSE(deleted.load());
  gate.release();
  deleter.join();
  server.join();
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(r.count(), 1);
}

TEST_F(TimerTest, TickAfterTheLastTimerIsGoneIsIgnored) {
  auto* t = new Timer;
  ASSERT_TRUE(startOnHost(*t, 10, true));
  {
    AssertCounter asserts(env);
    delete t;  // from this thread: the system timer on the host lives on
    EXPECT_EQ(asserts.count(), 1);
  }
  advance(10);
  advance(10);
  EXPECT_EQ(rec.count(), 0);
  // Timers made afterwards work as before.
  Timer again;
  ASSERT_TRUE(startOnHost(again, 5, false));
  advance(5);
  EXPECT_EQ(rec.count(), 1);
}

TEST_F(TimerTest, TimerEventCalledDirectlyRunsTheCallbackOnce) {
  Timer t;
  ASSERT_TRUE(startOnHost(t, 1000, false));
  host.run([&] { t.TimerEvent(); });
  EXPECT_EQ(rec.count(), 1);
  EXPECT_FALSE(t.isStarted());
  advance(1000);
  EXPECT_EQ(rec.count(), 1);
}

}  // namespace
