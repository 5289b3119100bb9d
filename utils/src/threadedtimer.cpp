#include "zan/threadedtimer.h"

#include <unordered_set>

#include "plat/message.h"
#include "plat/thread.h"
#include "zan/trace.h"
#include "libstate.h"

namespace {

// Every ThreadedTimer that exists. A 1990/1991 message carries a raw timer
// address; it is served only when that address is still in this set, and
// while it is served the timer cannot go away. Never destroyed, like the
// timer registry.
struct LiveTimers {
  plat::CriticalSection lock;
  std::unordered_set<const ThreadedTimer*> timers;
};

LiveTimers& live() {
  static auto* l = new LiveTimers;
  return *l;
}

plat::HWND mainWindow() { return zan::detail::libraryState().mainWindow.load(); }

bool onMainThread() {
  std::uint32_t main = zan::detail::libraryState().mainThreadId.load();  // as SetMainWindow took it
  return main != 0 && main == zan::detail::callingThreadId();
}

}  // namespace

ThreadedTimer::ThreadedTimer() {
  if (mainWindow() == 0) ZanLogAssertError(__FILE__, __LINE__);
  plat::Lock g(live().lock);
  live().timers.insert(this);
}

ThreadedTimer::~ThreadedTimer() {
  {
    // Waits for a request of this timer being served right now.
    plat::Lock g(live().lock);
    live().timers.erase(this);
  }
  if (isStarted()) ZanLogAssertError(__FILE__, __LINE__);
  stopForDelete();
}

bool ThreadedTimer::Start(std::uint32_t ms, bool periodic, TimerCallback callback, void* argument) {
  if (isStarted()) Stop();
  storeValues(ms, periodic, callback, argument);
  if (onMainThread()) return Timer::Start(ms, periodic, callback, argument);
  return postAndWait(StartMessage);
}

bool ThreadedTimer::Stop() {
  // Timer::Stop is safe from any thread while the system timer is not set:
  // it only keeps a running callback from restarting the timer and waits
  // for it. A set system timer can only be killed on the main thread.
  if (onMainThread() || !isStarted()) return Timer::Stop();
  return postAndWait(StopMessage);
}

bool ThreadedTimer::startHere() { return startStored(); }
bool ThreadedTimer::stopHere() { return Timer::Stop(); }

bool ThreadedTimer::complete(std::uint32_t msg, bool (ThreadedTimer::*action)()) {
  plat::Lock g(live().lock);
  // A request its sender gave up on (or never made) is not served: the
  // sender already returned false, and a late start would leave a timer
  // running that its owner believes stopped.
  if (pending_ != msg) return false;
  pending_ = 0;
  result_ = (this->*action)();
  served_.set();
  return result_;
}

bool ThreadedTimer::TimerThreadStart() { return complete(StartMessage, &ThreadedTimer::startHere); }

bool ThreadedTimer::TimerThreadStop() { return complete(StopMessage, &ThreadedTimer::stopHere); }

ThreadedTimer::Live::Live(plat::LPARAM lParam) {
  live().lock.lock();
  auto* timer = reinterpret_cast<const ThreadedTimer*>(lParam);
  if (live().timers.count(timer) != 0) timer_ = const_cast<ThreadedTimer*>(timer);
}

ThreadedTimer::Live::~Live() { live().lock.unlock(); }

bool ThreadedTimer::postAndWait(std::uint32_t msg) {
  plat::HWND window = mainWindow();
  if (window == 0) return false;
  {
    plat::Lock g(live().lock);
    pending_ = msg;
    result_ = false;
    served_.reset();
  }
  bool posted = plat::postMessage(window, msg, 0, reinterpret_cast<plat::LPARAM>(this));
  if (posted) plat::waitForSingle(served_, MainThreadWaitMs);
  plat::Lock g(live().lock);
  if (pending_ == msg) {
    pending_ = 0;  // withdrawn: not posted, or not served in time
    return false;
  }
  return result_;
}
