#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "assert_counter.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "timer_support.h"
#include "zan/threadedtimer.h"

namespace {

using zantest::AssertCounter;
using zantest::TraceEnv;
using Recorder = zantest::TimerRecorder;
using zantest::serveDue;

class ThreadedTimerTest : public zantest::HostTimerTest {
 protected:

  // Runs fn on a worker thread while the clock moves on in steps, so that a
  // wait on the clock that fn starts ends without real time passing.
  template <typename Fn>
  auto onWorkerWhileClockRuns(Fn fn) {
    auto result = std::async(std::launch::async, fn);
    while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) clock.advance(500);
    return result.get();
  }

  // Keeps the host thread busy (not serving its window) until released.
  struct BlockedHost {
    zantest::Gate gate;
    std::thread blocker;
    explicit BlockedHost(zan::host::MainWindowThread& host)
        : blocker([this, &host] { host.run([this] { gate.pass(); }); }) {
      gate.waitEntered();
    }
    ~BlockedHost() {
      gate.release();
      blocker.join();
    }
  };
};

TEST_F(ThreadedTimerTest, StartedFromAWorkerFiresOnTheHostThread) {
  ThreadedTimer t;
  bool started = false;
  std::thread worker([&] { started = t.Start(100, false, &Recorder::callback, &rec); });
  worker.join();
  ASSERT_TRUE(started);
  EXPECT_TRUE(t.isStarted());
  advance(100);
  ASSERT_EQ(rec.count(), 1);
  EXPECT_EQ(rec.calls()[0], host.threadId());
  advance(500);
  EXPECT_EQ(rec.count(), 1);
}

TEST_F(ThreadedTimerTest, PeriodicStoppedFromAWorkerFiresNoMore) {
  ThreadedTimer t;
  ASSERT_TRUE(t.Start(40, true, &Recorder::callback, &rec));  // this thread is not the host's
  advance(40);
  advance(40);
  EXPECT_EQ(rec.count(), 2);
  bool stopped = false;
  {
    AssertCounter asserts(env);
    std::thread worker([&] { stopped = t.Stop(); });
    worker.join();
    EXPECT_EQ(asserts.count(), 0);  // stopped on its own thread
  }
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(t.isStarted());
  advance(400);
  EXPECT_EQ(rec.count(), 2);
  for (std::uint32_t id : rec.calls()) EXPECT_EQ(id, host.threadId());
}

TEST_F(ThreadedTimerTest, OnTheHostThreadStartAndStopAreDirect) {
  ThreadedTimer t;
  bool started = false, stopped = false;
  host.run([&] { started = t.Start(10, true, &Recorder::callback, &rec); });
  EXPECT_TRUE(started);
  advance(10);
  host.run([&] { stopped = t.Stop(); });
  EXPECT_TRUE(stopped);
  advance(100);
  EXPECT_EQ(rec.count(), 1);
}

TEST_F(ThreadedTimerTest, PeriodicWhoseCallbackStopsItFiresNoMore) {
  ThreadedTimer t;
  rec.onCall = [&] { t.Stop(); };
  ASSERT_TRUE(t.Start(10, true, &Recorder::callback, &rec));
  advance(10);
  advance(100);
  EXPECT_EQ(rec.count(), 1);
  EXPECT_FALSE(t.isStarted());
}

TEST_F(ThreadedTimerTest, StartNotServedInTimeReportsFalseAndIsWithdrawn) {
  ThreadedTimer t;
  {
    BlockedHost blocked(host);
    bool started = onWorkerWhileClockRuns([&] { return t.Start(100, false, &Recorder::callback, &rec); });
    EXPECT_FALSE(started);
  }  // the host now serves the late 1990, which must change nothing
  serveDue(host);
  EXPECT_FALSE(t.isStarted());
  advance(1000);
  EXPECT_EQ(rec.count(), 0);
}

TEST_F(ThreadedTimerTest, StopNotServedInTimeReportsFalse) {
  constexpr std::uint32_t kHour = 3600000;  // far beyond the clock steps of the wait
  ThreadedTimer t;
  ASSERT_TRUE(t.Start(kHour, false, &Recorder::callback, &rec));
  {
    BlockedHost blocked(host);
    EXPECT_FALSE(onWorkerWhileClockRuns([&] { return t.Stop(); }));
  }
  serveDue(host);
  // The stop was withdrawn: the timer runs on and fires.
  EXPECT_TRUE(t.isStarted());
  EXPECT_EQ(rec.count(), 0);
  advance(kHour);
  EXPECT_EQ(rec.count(), 1);
}

TEST_F(ThreadedTimerTest, StaleMessagesForADeletedTimerAreIgnored) {
  auto* t = new ThreadedTimer;
  const auto stale = reinterpret_cast<plat::LPARAM>(t);
  {
    BlockedHost blocked(host);
    EXPECT_FALSE(onWorkerWhileClockRuns([&] { return t->Start(10, true, &Recorder::callback, &rec); }));
    delete t;
    // More messages naming the dead timer, and one naming no timer at all.
    EXPECT_TRUE(plat::postMessage(host.window(), ThreadedTimer::StartMessage, 0, stale));
    EXPECT_TRUE(plat::postMessage(host.window(), ThreadedTimer::StopMessage, 0, stale));
    EXPECT_TRUE(plat::postMessage(host.window(), ThreadedTimer::StartMessage, 0, 0x1234));
  }
  serveDue(host);
  advance(100);
  EXPECT_EQ(rec.count(), 0);
}

TEST_F(ThreadedTimerTest, MessageForALiveTimerThatNobodyWaitsForIsIgnored) {
  ThreadedTimer t;
  EXPECT_TRUE(plat::postMessage(host.window(), ThreadedTimer::StartMessage, 0,
                                reinterpret_cast<plat::LPARAM>(&t)));
  serveDue(host);
  EXPECT_FALSE(t.isStarted());
}

TEST_F(ThreadedTimerTest, DeletedWhileStartedFromAnotherThreadAssertsAndNeverFires) {
  auto* t = new ThreadedTimer;
  ASSERT_TRUE(t->Start(10, true, &Recorder::callback, &rec));
  {
    AssertCounter asserts(env);
    delete t;
    EXPECT_GE(asserts.count(), 1);
  }
  advance(10);
  advance(10);
  EXPECT_EQ(rec.count(), 0);
}

// Returns fn's result, failing the test when fn waits (the clock stands still).
template <typename Fn>
bool withoutWaiting(Fn fn) {
  auto result = std::async(std::launch::async, fn);
  EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return result.get();
}

TEST(ThreadedTimerNoHost, WithoutAMainWindowItAssertsAndCrossThreadCallsFailAtOnce) {
  TraceEnv env;  // a fresh library state: no main window
  plat::ManualClock clock;
  Recorder rec;
  AssertCounter asserts(env);
  ThreadedTimer t;
  EXPECT_EQ(asserts.count(), 1);
  EXPECT_FALSE(withoutWaiting([&] { return t.Start(10, false, &Recorder::callback, &rec); }));
  EXPECT_FALSE(t.isStarted());
}

TEST(ThreadedTimerNoHost, AMainWindowThatIsGoneFailsAtOnce) {
  TraceEnv env;
  plat::ManualClock clock;
  Recorder rec;
  zan::host::MainWindowThread host;
  host.run([&] { plat::destroyWindow(host.window()); });
  ThreadedTimer t;
  EXPECT_FALSE(withoutWaiting([&] { return t.Start(10, false, &Recorder::callback, &rec); }));
  EXPECT_FALSE(t.isStarted());
}

}  // namespace
