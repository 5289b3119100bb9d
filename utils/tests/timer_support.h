#pragma once
// Helpers of the timer tests: a recorder for callbacks, a way to make a
// thread serve every timer that is due, real-time bounded waits for things
// that must eventually happen on another thread, and the fixture of the
// timers that fire on the main window's thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostwindow/hostwindow.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "zantest/eventually.h"
#include "zantest/trace_env.h"

namespace zantest {

// Counts callbacks and remembers the thread of each.
struct TimerRecorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint32_t> threads;
  std::function<void()> onCall;  // runs inside the callback, outside mu

  static void callback(void* arg) {
    auto* r = static_cast<TimerRecorder*>(arg);
    if (r->onCall) r->onCall();
    std::lock_guard<std::mutex> g(r->mu);
    r->threads.push_back(plat::currentThreadId());
    r->cv.notify_all();
  }

  int count() {
    std::lock_guard<std::mutex> g(mu);
    return int(threads.size());
  }
  std::vector<std::uint32_t> calls() {
    std::lock_guard<std::mutex> g(mu);
    return threads;
  }
  // Real-time bound: only for "it eventually happens" waits.
  bool waitForCount(int n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, limit, [&] { return int(threads.size()) >= n; });
  }
};

// Serves, on the calling thread, every message and every due timer.
inline void pumpDue() {
  plat::Msg msg;
  while (plat::peekMessage(msg, plat::PM_REMOVE)) plat::dispatchMessage(msg);
}

// Makes the host thread serve everything that is due now: after the clock
// advanced, every timer that came due has fired when this returns.
inline void serveDue(zan::host::MainWindowThread& host) { host.run(pumpDue); }

using ::eventually;

// A one-shot gate in real time: a callback blocks on it until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  void pass() {
    std::unique_lock<std::mutex> lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return open; });
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> g(mu);
    open = true;
    cv.notify_all();
  }
};

// A test of timers served by the main window's thread, on the manual clock.
class HostTimerTest : public ::testing::Test {
 protected:
  zantest::TraceEnv env;  // first: it resets the library state, main window included
  plat::ManualClock clock;
  zan::host::MainWindowThread host;
  TimerRecorder rec;

  // Moves the clock on and returns once the host thread has fired every
  // timer that came due.
  void advance(std::uint32_t ms) {
    clock.advance(ms);
    serveDue(host);
  }
};

}  // namespace zantest
