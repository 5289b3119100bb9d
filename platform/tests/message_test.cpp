/*
 * Exercises the platform's per-thread message queues, windows and timers. Messages are posted,
 * peeked and fetched in order, and msgWaitForMultiple waits on objects and queue input together.
 * Windows belong to the thread that created them. A send to a window on another thread is served
 * only while that thread is in a pumping wait, and it fails or is withdrawn when that thread ends
 * or the send times out. Thread and window timers run on ManualClock, so advance() alone makes
 * them due. Tests that read the calling thread's queue drain it first, because messages left by an
 * earlier test on the same thread would otherwise be counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "zantest/eventually.h"
#include "zantest/thread_state.h"

using zantest::eventually;

namespace {

using plat::Event;
using plat::Msg;
using plat::WAIT_OBJECT_0;
using plat::WAIT_TIMEOUT;
// A private message number above WM_USER.
constexpr std::uint32_t kPing = plat::WM_USER + 1;

// Takes every message off the calling thread's queue.
void drain() {
  // With PM_REMOVE, each successful peek takes one message off the queue. The loop ends when the
  // queue is empty.
  Msg m;
  while (plat::peekMessage(m, plat::PM_REMOVE)) {
  }
}

TEST(Messages, PostedMessagesComeInOrderAndQuitComesAfterThem) {
  drain();
  // Three messages are posted before the quit and one after it; all four must come out before Quit
  // does.
  for (std::uintptr_t i = 1; i <= 3; ++i) ASSERT_TRUE(plat::postMessage(0, kPing, i, 0));
  plat::postQuitMessage(7);
  ASSERT_TRUE(plat::postMessage(0, kPing, 4, 0));
  Msg m;
  for (std::uintptr_t i = 1; i <= 4; ++i) {
    ASSERT_EQ(plat::getMessage(m, 0), plat::GetResult::Message);
    EXPECT_EQ(m.message, kPing);
    EXPECT_EQ(m.wParam, i);
  }
  // The quit is held until the posted messages are gone. Its wParam carries the 7 given to
  // postQuitMessage.
  ASSERT_EQ(plat::getMessage(m, 0), plat::GetResult::Quit);
  EXPECT_EQ(m.message, plat::WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  // The second argument is a timeout in milliseconds. With 0 and an empty queue, getMessage
  // returns at once.
  EXPECT_EQ(plat::getMessage(m, 0), plat::GetResult::TimedOut);
}

TEST(Messages, PeekWithoutRemoveLeavesTheMessage) {
  drain();
  plat::postMessage(0, kPing, 9, 0);
  Msg m;
  ASSERT_TRUE(plat::peekMessage(m, plat::PM_NOREMOVE));
  ASSERT_TRUE(plat::peekMessage(m, plat::PM_REMOVE));
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_FALSE(plat::peekMessage(m, plat::PM_REMOVE));
}

TEST(Messages, GetMessageTimesOutOnTheManualClock) {
  plat::ManualClock clock;
  std::atomic<int> result{-1};
  auto t = plat::Thread::start([&] {
    Msg m;
    result = static_cast<int>(plat::getMessage(m, 300));
    return 0u;
  });
  // The first wait makes sure the thread is parked on the clock before any time passes. The
  // second, after 299 ms, shows it is parked again rather than finished. The final 1 ms reaches
  // 300.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(299);
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  EXPECT_EQ(result.load(), -1);
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), static_cast<int>(plat::GetResult::TimedOut));
}

// Input is reported after the objects: with one object it is WAIT_OBJECT_0 + 1, and with no
// objects it is WAIT_OBJECT_0.
TEST(Messages, MsgWaitReportsPendingInputAfterTheObjects) {
  drain();
  Event ev(Event::ManualReset);
  plat::Waitable* objs[] = {&ev};
  EXPECT_EQ(plat::msgWaitForMultiple(objs, false, 0, plat::QS_ALLINPUT), WAIT_TIMEOUT);
  plat::postMessage(0, kPing, 0, 0);
  EXPECT_EQ(plat::msgWaitForMultiple(objs, false, 0, plat::QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  // A posted message does not count under QS_TIMER alone.
  EXPECT_EQ(plat::msgWaitForMultiple(objs, false, 0, plat::QS_TIMER), WAIT_TIMEOUT);  // not selected
  EXPECT_EQ(plat::msgWaitForMultiple({}, false, 0, plat::QS_ALLINPUT), WAIT_OBJECT_0);
  ev.set();
  EXPECT_EQ(plat::msgWaitForMultiple(objs, false, 0, plat::QS_ALLINPUT), WAIT_OBJECT_0);  // objects first
  drain();
  // Wait-all wants the objects and input together.
  EXPECT_EQ(plat::msgWaitForMultiple(objs, true, 0, plat::QS_ALLINPUT), WAIT_TIMEOUT);
  plat::postMessage(0, kPing, 0, 0);
  EXPECT_EQ(plat::msgWaitForMultiple(objs, true, 0, plat::QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  drain();
}

// The other thread posts to this thread's id. The post must end the wait within 10000 ms.
TEST(Messages, MsgWaitIsWokenByAPostFromAnotherThread) {
  drain();
  const std::uint32_t me = plat::currentThreadId();
  auto t = plat::Thread::start([&] { return plat::postThreadMessage(me, kPing, 3, 0) ? 0u : 1u; });
  EXPECT_EQ(plat::msgWaitForMultiple({}, false, 10000, plat::QS_ALLINPUT), WAIT_OBJECT_0);
  Msg m;
  ASSERT_TRUE(plat::peekMessage(m, plat::PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
}

// ---- Windows ----

TEST(Windows, LifecycleAndLookup) {
  // This records every message a's procedure receives. Only WM_DESTROY is expected by the end.
  std::vector<std::uint32_t> seen;
  plat::HWND a = plat::createWindow(
      [&](plat::HWND, std::uint32_t msg, plat::WPARAM, plat::LPARAM) {
        seen.push_back(msg);
        return plat::LRESULT(0);
      },
      "ZanTestClass", "Alpha");
  plat::HWND b = plat::createWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(5); },
                                    "ZanTestClass", "Beta");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  // A window with no procedure is refused with handle 0.
  EXPECT_EQ(plat::createWindow(nullptr), 0u);
  EXPECT_TRUE(plat::isWindow(a));
  EXPECT_EQ(plat::windowThreadId(a), plat::currentThreadId());

  struct Lookup {
    const char* cls;
    const char* title;
    plat::HWND expected;
  };
  // Each row gives a class, a title and the window that must be found, with 0 for no match.
  const Lookup lookups[] = {
      {"ZanTestClass", "Beta", b}, {"ZanTestClass", "", a}, {"", "Beta", b}, {"Other", "", 0}, {"ZanTestClass", "Gamma", 0},
  };
  for (const auto& l : lookups) EXPECT_EQ(plat::findWindow(l.cls, l.title), l.expected) << l.cls << "/" << l.title;

  EXPECT_EQ(plat::sendMessage(b, kPing, 0, 0), 5);  // same thread: a direct call

  // Another thread may not destroy it.
  std::atomic<int> otherResult{-1};
  // The thread's procedure tries to destroy a window it does not own. waitForSingle on the thread
  // returns once that thread has ended.
  auto t = plat::Thread::start([&] {
    otherResult = plat::destroyWindow(a) ? 1 : 0;
    return 0u;
  });
  ASSERT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(otherResult.load(), 0);
  EXPECT_TRUE(plat::isWindow(a));

  drain();
  // The message queued for a must disappear when a is destroyed. The destroy itself delivers only
  // WM_DESTROY.
  plat::postMessage(a, kPing, 0, 0);
  EXPECT_TRUE(plat::destroyWindow(a));
  EXPECT_EQ(seen, std::vector<std::uint32_t>{plat::WM_DESTROY});
  Msg m;
  EXPECT_FALSE(plat::peekMessage(m, plat::PM_REMOVE));  // its queued message went with it
  EXPECT_FALSE(plat::isWindow(a));
  // After destruction, every call on the handle fails or returns 0.
  EXPECT_FALSE(plat::destroyWindow(a));
  EXPECT_FALSE(plat::postMessage(a, kPing, 0, 0));
  EXPECT_EQ(plat::sendMessage(a, kPing, 0, 0), 0);
  EXPECT_EQ(plat::windowThreadId(a), 0u);
  EXPECT_EQ(plat::findWindow("", "Alpha"), 0u);
  EXPECT_TRUE(plat::destroyWindow(b));
}

// The window is created on the thread and never destroyed. It is gone once the thread ends.
TEST(Windows, AThreadsWindowsDieWithIt) {
  std::atomic<plat::HWND> h{0};
  auto t = plat::Thread::start([&] {
    h = plat::createWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
    return 0u;
  });
  ASSERT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(plat::isWindow(h.load()));
}

// A thread that owns a window and waits in one of the pumping waits.
enum class Pump { MsgWait, GetMessage, SendingBack };

// Names a case and the kind of wait the target thread sits in while the main thread sends to it.
struct SendCase {
  const char* name;
  Pump pump;
};

// In every case the main thread sends kPing with 21 and must get back 42, computed by the target's
// procedure on the target thread.
TEST(Windows, SendAcrossThreadsIsServedDuringPumpingWaits) {
  const SendCase cases[] = {
      {"target in msgWaitForMultiple", Pump::MsgWait},
      {"target in getMessage", Pump::GetMessage},
      {"target itself sending to the sender", Pump::SendingBack},
  };
  for (const auto& c : cases) {
    Event ready(Event::ManualReset), finish(Event::ManualReset), targetServed(Event::ManualReset);
    std::atomic<plat::HWND> target{0};
    std::atomic<std::uint32_t> procThread{0};
    std::atomic<std::uint32_t> waitResult{0};
    // The main thread owns a window too, for the case that sends back. Its
    // procedure runs inside the main thread's own send and holds the target
    // in its send until the target has served ours: so ours must be served
    // while the target waits in sendMessage.
    std::atomic<int> mainServed{0};
    // Only the SendingBack case calls this procedure. It runs on the main thread while the main
    // thread is inside its own send. It returns 11 only after the target has served the main
    // thread's send.
    plat::HWND mainWnd = plat::createWindow([&](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) {
      ++mainServed;
      return plat::LRESULT(plat::waitForSingle(targetServed, 10000) == WAIT_OBJECT_0 ? 11 : -1);
    });
    auto t = plat::Thread::start([&] {
      // The procedure records which thread runs it and signals that it served the send. It doubles
      // wParam for kPing.
      target = plat::createWindow([&](plat::HWND, std::uint32_t msg, plat::WPARAM w, plat::LPARAM) {
        procThread = plat::currentThreadId();
        targetServed.set();
        return plat::LRESULT(msg == kPing ? w * 2 : 0);
      });
      ready.set();
      plat::Waitable* objs[] = {&finish};
      Msg m;
      switch (c.pump) {
        case Pump::MsgWait:
          waitResult = plat::msgWaitForMultiple(objs, false, plat::INFINITE, plat::QS_ALLINPUT);
          break;
        case Pump::GetMessage:
          while (plat::getMessage(m) == plat::GetResult::Message) plat::dispatchMessage(m);
          break;
        case Pump::SendingBack:
          // The target blocks in its own send to mainWnd. waitResult receives that procedure's
          // reply.
          waitResult = static_cast<std::uint32_t>(plat::sendMessage(mainWnd, kPing, 0, 0));
          break;
      }
      return 0u;
    });
    ASSERT_EQ(plat::waitForSingle(ready, 10000), WAIT_OBJECT_0) << c.name;
    EXPECT_EQ(plat::sendMessage(target.load(), kPing, 21, 0), 42) << c.name;
    EXPECT_EQ(procThread.load(), t->id()) << c.name;
    switch (c.pump) {
      case Pump::MsgWait:
        finish.set();
        ASSERT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
        // The target is then released through finish.
        EXPECT_EQ(waitResult.load(), WAIT_OBJECT_0) << "a served send is not input";
        break;
      case Pump::GetMessage:
        // WM_QUIT makes getMessage stop returning Message, which ends the loop.
        plat::postThreadMessage(t->id(), plat::WM_QUIT, 0, 0);
        ASSERT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
        break;
      case Pump::SendingBack:
        // The target's send to us is served while we wait for our own.
        ASSERT_EQ(plat::msgWaitForMultiple(std::vector<plat::Waitable*>{t.get()}, false, 10000,
                                           plat::QS_SENDMESSAGE),
                  WAIT_OBJECT_0);
        EXPECT_EQ(waitResult.load(), 11u);
        EXPECT_EQ(mainServed.load(), 1);
        break;
    }
    // mainWnd is recreated in each iteration, so it is destroyed here each time.
    plat::destroyWindow(mainWnd);
  }
}

TEST(Windows, SendToAThreadThatEndsReturnsNothing) {
  // The target creates a window, then blocks in a wait that does not pump, so any send to it stays
  // queued.
  Event ready(Event::ManualReset), finish(Event::ManualReset);
  std::atomic<plat::HWND> target{0};
  auto t = plat::Thread::start([&] {
    target = plat::createWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(1); });
    ready.set();
    plat::waitForSingle(finish, 10000);  // not a pumping wait: the send stays queued
    return 0u;
  });
  ASSERT_EQ(plat::waitForSingle(ready, 10000), WAIT_OBJECT_0);
  // The ender checks this thread's kernel tid to know when the send below is parked.
  const pid_t self = zantest::currentThreadTid();
  std::atomic<bool> sending{false};
  auto ender = plat::Thread::start([&] {
    // The target ends while the send waits in its queue.
    eventually([&] { return sending.load() && zantest::threadWaits(self); });
    finish.set();
    return 0u;
  });
  sending = true;
  // An unserved send to a thread that ended yields no value.
  EXPECT_EQ(plat::sendMessageTimeout(target.load(), kPing, 0, 0, 10000), std::nullopt);
  EXPECT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
}

// The sender's 100 ms timeout runs on ManualClock. The target drains its queue only after that
// timeout has passed.
TEST(Windows, ASendThatTimesOutIsWithdrawn) {
  plat::ManualClock clock;
  Event ready(Event::ManualReset), finish(Event::ManualReset);
  std::atomic<plat::HWND> target{0};
  std::atomic<int> served{0};
  auto t = plat::Thread::start([&] {
    target = plat::createWindow([&](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) {
      ++served;
      return plat::LRESULT(1);
    });
    ready.set();
    plat::waitForSingle(finish, plat::INFINITE);
    Msg m;
    plat::peekMessage(m, plat::PM_REMOVE);  // serves whatever is still sent
    return 0u;
  });
  ASSERT_TRUE(eventually([&] { return target.load() != 0; }));
  std::atomic<int> sendResult{-1};
  auto sender = plat::Thread::start([&] {
    sendResult = plat::sendMessageTimeout(target.load(), kPing, 0, 0, 100).has_value() ? 1 : 0;
    return 0u;
  });
  // This waiter is the sender's timed send.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(100);
  ASSERT_TRUE(eventually([&] { return sendResult.load() != -1; }));
  EXPECT_EQ(sendResult.load(), 0);
  finish.set();
  // The target has ended, so its peek has run. served staying 0 shows the timed-out send was taken
  // out of the queue and never delivered.
  ASSERT_TRUE(eventually([&] { return t->exitCode().has_value(); }));
  EXPECT_EQ(served.load(), 0);
}

// ---- Timers ----

std::atomic<int> g_timerFires{0};
// A timer procedure is a plain function with no captures, so it reports through these globals.
std::atomic<std::uint32_t> g_timerThread{0};
// Only WM_TIMER is counted. The thread it ran on is recorded.
void countingTimerProc(plat::HWND, std::uint32_t msg, std::uintptr_t, std::uint32_t) {
  if (msg == plat::WM_TIMER) {
    ++g_timerFires;
    g_timerThread = plat::currentThreadId();
  }
}

// Asks the owner thread to kill the timer whose id is in wParam.
constexpr std::uint32_t kKillTimer = plat::WM_USER + 2;

TEST(Timers, AThreadTimerFiresOnItsOwnThreadOnlyAndResistsAForeignKill) {
  plat::ManualClock clock;
  g_timerFires = 0;
  g_timerThread = 0;
  std::atomic<std::uintptr_t> id{0};
  std::atomic<int> ownKill{-1};
  // The owner sets the timer and pumps its own queue. It kills the timer only when asked through
  // kKillTimer.
  auto owner = plat::Thread::start([&] {
    id = plat::setThreadTimer(100, countingTimerProc);
    Msg m;
    while (plat::getMessage(m) == plat::GetResult::Message) {
      if (m.message == kKillTimer) ownKill = plat::killThreadTimer(m.wParam) ? 1 : 0;
      plat::dispatchMessage(m);
    }
    return 0u;
  });
  ASSERT_TRUE(eventually([&] { return id.load() != 0; }));
  ASSERT_TRUE(clock.waitForClockWaiters(1));

  // At 99 ms nothing has fired. The next 1 ms reaches the 100 ms interval, and the timer fires on
  // the owner thread.
  clock.advance(99);
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  EXPECT_EQ(g_timerFires.load(), 0);
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return g_timerFires.load() == 1; }));
  EXPECT_EQ(g_timerThread.load(), owner->id());

  // Killing it from here fails as it would on Windows: it belongs to the
  // owner's queue, and it keeps firing there.
  EXPECT_FALSE(plat::killThreadTimer(id.load()));
  // The timer keeps running after the foreign kill. Another 100 ms gives the second firing.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(100);
  ASSERT_TRUE(eventually([&] { return g_timerFires.load() == 2; }));

  // The owner can kill it.
  plat::postThreadMessage(owner->id(), kKillTimer, id.load(), 0);
  ASSERT_TRUE(eventually([&] { return ownKill.load() != -1; }));
  EXPECT_EQ(ownKill.load(), 1);
  // After the owner's kill, 500 ms pass with no further firing. The count stays 2 when the loop
  // ends.
  clock.advance(500);
  plat::postThreadMessage(owner->id(), plat::WM_QUIT, 0, 0);
  ASSERT_TRUE(eventually([&] { return owner->exitCode().has_value(); }));
  EXPECT_EQ(g_timerFires.load(), 2);
}

// A timer on the calling thread. Pending firings do not pile up, and the next interval starts when
// the WM_TIMER is removed, not when it fell due.
TEST(Timers, ATimerIsPendingOnceAndRearmsWhenTaken) {
  plat::ManualClock clock;
  drain();
  g_timerFires = 0;
  const std::uintptr_t id = plat::setThreadTimer(50, countingTimerProc);
  ASSERT_NE(id, 0u);
  Msg m;
  EXPECT_FALSE(plat::peekMessage(m, plat::PM_REMOVE));
  EXPECT_EQ(plat::msgWaitForMultiple({}, false, 0, plat::QS_TIMER), WAIT_TIMEOUT);
  EXPECT_FALSE(clock.timerDue());
  // Ten intervals pass, but only one WM_TIMER is pending.
  clock.advance(500);  // ten intervals, still one WM_TIMER
  EXPECT_EQ(plat::msgWaitForMultiple({}, false, 0, plat::QS_TIMER), WAIT_OBJECT_0);
  ASSERT_TRUE(plat::peekMessage(m, plat::PM_NOREMOVE));
  // Due until taken: a look that leaves it in place does not take it.
  EXPECT_TRUE(clock.timerDue());
  ASSERT_TRUE(plat::peekMessage(m, plat::PM_REMOVE));
  // Removing the message takes it, which clears timerDue.
  EXPECT_FALSE(clock.timerDue());
  EXPECT_EQ(m.message, plat::WM_TIMER);
  EXPECT_EQ(m.wParam, id);
  plat::dispatchMessage(m);
  EXPECT_EQ(g_timerFires.load(), 1);
  EXPECT_FALSE(plat::peekMessage(m, plat::PM_REMOVE));
  // The timer was taken at 500 ms, so it is next due at 550. 49 ms later nothing is pending; the
  // 50th ms makes it pending.
  clock.advance(49);
  EXPECT_FALSE(plat::peekMessage(m, plat::PM_REMOVE));
  clock.advance(1);
  EXPECT_TRUE(plat::peekMessage(m, plat::PM_REMOVE));
  // A second kill of the same id fails.
  EXPECT_TRUE(plat::killThreadTimer(id));
  EXPECT_FALSE(plat::killThreadTimer(id));
}

TEST(Timers, AForgedTimerMessageCallsNothing) {
  drain();
  g_timerFires = 0;
  // This WM_TIMER is posted by hand, with countingTimerProc's address in lParam.
  plat::postMessage(0, plat::WM_TIMER, 12345, reinterpret_cast<plat::LPARAM>(&countingTimerProc));
  Msg m;
  ASSERT_TRUE(plat::peekMessage(m, plat::PM_REMOVE));
  plat::dispatchMessage(m);
  // Dispatching it does not call the procedure named in lParam.
  EXPECT_EQ(g_timerFires.load(), 0);
}

TEST(Timers, WindowTimersGoToTheWindowOrTheirProcedure) {
  plat::ManualClock clock;
  drain();
  std::vector<plat::WPARAM> windowTimers;
  plat::HWND w = plat::createWindow([&](plat::HWND, std::uint32_t msg, plat::WPARAM wp, plat::LPARAM) {
    if (msg == plat::WM_TIMER) windowTimers.push_back(wp);
    return plat::LRESULT(0);
  });
  g_timerFires = 0;
  // Timer 7 has no procedure, so its WM_TIMER goes to the window procedure. Timer 8 has a
  // procedure, which is called instead of the window being told.
  ASSERT_TRUE(plat::setWindowTimer(w, 7, 30, nullptr));
  ASSERT_TRUE(plat::setWindowTimer(w, 8, 30, countingTimerProc));
  // A handle with no window is refused.
  EXPECT_FALSE(plat::setWindowTimer(w + 1000, 7, 30, nullptr));
  // Both timers use 30 ms, so one advance makes both due.
  clock.advance(30);
  Msg m;
  while (plat::peekMessage(m, plat::PM_REMOVE)) plat::dispatchMessage(m);
  EXPECT_EQ(windowTimers, std::vector<plat::WPARAM>{7});
  EXPECT_EQ(g_timerFires.load(), 1);
  EXPECT_TRUE(plat::killWindowTimer(w, 7));
  plat::destroyWindow(w);  // takes timer 8 with it
  clock.advance(30);
  // Timer 7 was killed, and timer 8 went with the window. Another interval queues nothing.
  EXPECT_FALSE(plat::peekMessage(m, plat::PM_REMOVE));
}

}  // namespace

namespace {

// Whatever a window procedure captured may call the platform when it goes.
struct CallsBackWhenDestroyed {
  explicit CallsBackWhenDestroyed(std::atomic<int>* g) : gone(g) {}
  CallsBackWhenDestroyed(const CallsBackWhenDestroyed&) = delete;
  std::atomic<int>* gone;
  ~CallsBackWhenDestroyed() {
    (void)plat::isWindow(1);
    ++*gone;
  }
};

TEST(Windows, AProceduresCapturesGoOutsideThePlatformLock) {
  std::atomic<int> gone{0};
  {
    auto capture = std::make_shared<CallsBackWhenDestroyed>(&gone);
    // Once capture is reset, the procedure's copy is the only reference.
    plat::HWND h = plat::createWindow([capture](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) {
      return plat::LRESULT(0);
    });
    capture.reset();
    // destroyWindow releases the procedure, so the destructor, with its isWindow call, runs inside
    // this call. gone reaching 1 shows it ran and returned.
    EXPECT_TRUE(plat::destroyWindow(h));
  }
  EXPECT_EQ(gone.load(), 1);
  // Here the procedure is released when its thread ends rather than by destroyWindow. The
  // destructor must run on that path too, which makes gone 2.
  auto t = plat::Thread::start([&] {
    auto capture = std::make_shared<CallsBackWhenDestroyed>(&gone);
    plat::createWindow([capture](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
    return 0u;  // the window dies with the thread
  });
  ASSERT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(gone.load(), 2);
}

}  // namespace
