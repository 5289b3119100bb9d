/*
 * Per-thread message queues kept in core() and guarded by core().mu. A post appends to the target
 * thread's posted queue and wakes that thread. A send from another thread queues a SentMessage and
 * blocks in waitLoop until the owner takes it, and it is withdrawn if it times out first.
 * peekMessage serves queued sends before anything else, then hands out posted messages, then the
 * quit flag, then overdue timers. Odd handles that this process does not know go to another
 * process through remotePost and remoteSend, always after the lock is released.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "core.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "remote_windows.h"

namespace plat {

using detail::core;

namespace {

// The caller must hold core().mu. Returns null for an unknown thread id.
detail::ThreadState* threadLocked(std::uint32_t id) {
  auto& t = core().threads;
  auto it = t.find(id);
  return it == t.end() ? nullptr : it->second.get();
}

// Queues m for the thread and wakes it after the lock is released.
bool post(std::uint32_t threadId, HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  const Msg m{hwnd, msg, wParam, lParam, tickCount()};
  std::shared_ptr<detail::ThreadState> target;
  bool remote = false;  // a shared window of another process
  {
    std::lock_guard<std::mutex> g(core().mu);
    // A window handle overrides threadId with the thread that owns the window.
    if (hwnd != 0) {
      detail::WindowRecord* w = detail::findWindowLocked(hwnd);
      if (!w) {
        // An unknown odd handle is taken to be another process's shared window. An unknown even
        // handle, or an odd one that is still in this process's window table, makes the post fail.
        remote = isSharedWindowHandle(hwnd) && !core().windows.count(hwnd);
        if (!remote) return false;
      } else {
        threadId = w->threadId;
      }
    }
    if (!remote) {
      auto it = core().threads.find(threadId);
      if (it == core().threads.end()) return false;
      target = it->second;
      target->posted.push_back(m);
      // wakeQueueLocked is called here only for a thread that has an event descriptor. The
      // condition variable below wakes the thread in every case.
      if (target->eventFd >= 0) detail::wakeQueueLocked(*target);
    }
  }
  if (remote) return detail::remotePost(hwnd, msg, wParam, lParam);
  // The notify comes after the lock is released. The target shared_ptr keeps the thread state
  // alive until the notify is done.
  target->cv.notify_all();
  return true;
}

}  // namespace

bool postMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // With hwnd 0, the message is posted to the calling thread's own queue.
  return post(hwnd == 0 ? currentThreadId() : 0, hwnd, msg, wParam, lParam);
}

bool postThreadMessage(std::uint32_t threadId, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return post(threadId, 0, msg, wParam, lParam);
}

std::optional<LRESULT> sendMessageTimeout(HWND hwnd, std::uint32_t msg, WPARAM wParam,
                                          LPARAM lParam, std::uint32_t timeoutMs) {
  auto me = detail::selfShared();
  auto& c = core();
  std::unique_lock<std::mutex> lk(c.mu);
  detail::WindowRecord* w = detail::findWindowLocked(hwnd);
  if (!w) {
    if (!isSharedWindowHandle(hwnd) || c.windows.count(hwnd)) return std::nullopt;
    lk.unlock();
    return detail::remoteSend(hwnd, msg, wParam, lParam, timeoutMs);
  }
  // A send from the owning thread calls the procedure directly, without queueing. The shared_ptr
  // copy keeps the procedure alive if the window is destroyed during the call, and the lock is
  // released so the procedure can post or send.
  if (w->threadId == me->id) {
    std::shared_ptr<WndProc> proc = w->proc;
    lk.unlock();
    return (*proc)(hwnd, msg, wParam, lParam);
  }
  detail::ThreadState* target = threadLocked(w->threadId);
  // The owning thread has ended, so no one can serve the message.
  if (!target) return std::nullopt;
  auto sm = std::make_shared<detail::SentMessage>();
  sm->hwnd = hwnd;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  sm->sender = me;
  detail::queueSentLocked(*target, sm);
  lk.unlock();

  detail::waitLoop({{}, false, timeoutMs, QS_SENDMESSAGE, sm.get()});
  lk.lock();
  // This check runs under the lock, so the target cannot start the message between the check and
  // its withdrawal.
  if (!sm->done && !sm->started) {
    // Not taken yet: withdraw it, so it never runs after we gave up.
    for (auto& [id, st] : c.threads) {
      auto it = std::find(st->sent.begin(), st->sent.end(), sm);
      if (it != st->sent.end()) {
        st->sent.erase(it);
        break;
      }
    }
    return std::nullopt;
  }
  // A message that has already started cannot be withdrawn. The caller waits without limit until
  // the procedure returns, even past its own time-out.
  if (!sm->done) {
    lk.unlock();
    detail::waitLoop({{}, false, INFINITE, QS_SENDMESSAGE, sm.get()});
    lk.lock();
  }
  // When served is not set there is no reply to return; sendMessage turns that case into 0.
  if (!sm->served) return std::nullopt;
  return sm->result;
}

LRESULT sendMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return sendMessageTimeout(hwnd, msg, wParam, lParam, INFINITE).value_or(0);
}

bool peekMessage(Msg& msg, std::uint32_t removeFlag) {
  detail::ThreadState& ts = detail::self();
  std::unique_lock<std::mutex> lk(core().mu);
  while (!ts.sent.empty()) detail::serveOneSentLocked(lk, ts);
  const bool remove = (removeFlag & PM_REMOVE) != 0;
  if (!ts.posted.empty()) {
    msg = ts.posted.front();
    if (remove) ts.posted.pop_front();
    return true;
  }
  // WM_QUIT is a flag, not a queue entry, so it arrives only after every posted message. Repeated
  // postQuitMessage calls still give a single WM_QUIT.
  if (ts.quit) {
    msg = Msg{0, WM_QUIT, static_cast<WPARAM>(ts.quitCode), 0, tickCount()};
    if (remove) ts.quit = false;
    return true;
  }
  const std::uint64_t now = detail::nowMs();
  detail::TimerEntry* due = nullptr;
  for (auto& t : ts.timers)
    if (t.due <= now && (!due || t.due < due->due)) due = &t;
  if (due) {
    msg = Msg{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc),
              static_cast<std::uint32_t>(now)};
    // The next due time counts from now, not from the old due time, so missed periods merge. With
    // an interval of 100, due at 1000 and peeked at 1350, one WM_TIMER is returned and the next
    // one is due at 1450. Without PM_REMOVE the timer stays due and is returned again.
    if (remove) due->due = now + due->intervalMs;
    return true;
  }
  return false;
}

GetResult getMessage(Msg& msg, std::uint32_t timeoutMs) {
  std::uint64_t start = tickCount64();
  for (;;) {
    if (peekMessage(msg, PM_REMOVE)) return msg.message == WM_QUIT ? GetResult::Quit : GetResult::Message;
    std::uint32_t remaining = INFINITE;
    if (timeoutMs != INFINITE) {
      const std::uint64_t now = tickCount64();
      // When the clock has gone back, the elapsed time counts again from this moment.
      if (now < start) start = now;  // the clock was replaced
      if (now - start >= timeoutMs) return GetResult::TimedOut;
      // For example, with a 500 ms limit and 200 ms already passed, the next wait gets 300 ms.
      remaining = static_cast<std::uint32_t>(timeoutMs - (now - start));
    }
    // Any wait result other than WAIT_TIMEOUT loops back to peek.
    if (detail::waitLoop({{}, false, remaining, QS_ALLINPUT, nullptr}) == WAIT_TIMEOUT)
      return GetResult::TimedOut;
  }
}

LRESULT dispatchMessage(const Msg& msg) {
  detail::ThreadState& ts = detail::self();
  std::unique_lock<std::mutex> lk(core().mu);
  // A timer whose procedure is null arrives with lParam 0 and goes to the window procedure like
  // any other message.
  if (msg.message == WM_TIMER && msg.lParam != 0) {
    // Only a timer this thread owns may name a procedure to call: a posted
    // WM_TIMER carrying an arbitrary address is ignored.
    const auto proc = reinterpret_cast<TimerProc>(msg.lParam);
    const bool owned = std::any_of(ts.timers.begin(), ts.timers.end(), [&](const detail::TimerEntry& t) {
      return t.hwnd == msg.hwnd && t.id == msg.wParam && t.proc == proc;
    });
    lk.unlock();
    if (owned) proc(msg.hwnd, WM_TIMER, msg.wParam, tickCount());
    return 0;
  }
  if (msg.hwnd == 0) return 0;
  detail::WindowRecord* w = detail::findWindowLocked(msg.hwnd);
  // Dead windows, and windows of another thread, are not forwarded; the result is 0.
  if (!w || w->threadId != ts.id) return 0;
  std::shared_ptr<WndProc> proc = w->proc;
  lk.unlock();
  return (*proc)(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

int queueEventFd() {
  detail::ThreadState& ts = detail::self();
  std::lock_guard<std::mutex> g(core().mu);
  if (ts.eventFd < 0) {
    // The descriptor is made once per thread. Because it is nonblocking, the read in
    // clearQueueEvent never stalls.
    ts.eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Whatever is already waiting is news to the loop that asks now.
    if (ts.eventFd >= 0) detail::wakeQueueLocked(ts);
  }
  return ts.eventFd;
}

void clearQueueEvent() {
  detail::ThreadState& ts = detail::self();
  int fd;
  {
    std::lock_guard<std::mutex> g(core().mu);
    fd = ts.eventFd;
  }
  std::uint64_t n;
  // The read drains the eventfd counter. When nothing has been signalled it returns at once
  // instead of blocking.
  if (fd >= 0) [[maybe_unused]] auto r = ::read(fd, &n, sizeof n);
}

std::optional<std::uint32_t> nextTimerDueIn() {
  detail::ThreadState& ts = detail::self();
  std::lock_guard<std::mutex> g(core().mu);
  if (ts.timers.empty()) return std::nullopt;
  std::uint64_t due = UINT64_MAX;
  for (const auto& t : ts.timers) due = std::min(due, t.due);
  const std::uint64_t now = detail::nowMs();
  // Due at 1500 and now 1200 gives 300. An overdue timer gives 0, and the result never exceeds
  // 0x7FFFFFFF.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(due > now ? due - now : 0, 0x7FFFFFFF));
}

void setPostedMessageDisposer(std::uint32_t msg, PostedDisposer disposer) {
  std::lock_guard<std::mutex> g(core().mu);
  // An empty disposer removes the one registered for that message.
  if (disposer)
    core().disposers[msg] = disposer;
  else
    core().disposers.erase(msg);
}

void postQuitMessage(int exitCode) {
  detail::ThreadState& ts = detail::self();
  std::lock_guard<std::mutex> g(core().mu);
  ts.quit = true;
  // A later call replaces the exit code of an earlier one that has not been taken yet.
  ts.quitCode = exitCode;
  detail::wakeQueueLocked(ts);
}

std::uint32_t msgWaitForMultiple(std::span<Waitable* const> objects, bool waitAll,
                                 std::uint32_t timeoutMs, std::uint32_t wakeMask) {
  if (!detail::validObjects(objects, waitAll)) return WAIT_FAILED;
  return detail::waitLoop({objects, waitAll, timeoutMs, wakeMask, nullptr});
}

std::uintptr_t setThreadTimer(std::uint32_t intervalMs, TimerProc proc) {
  detail::ThreadState& ts = detail::self();
  auto& c = core();
  std::lock_guard<std::mutex> g(c.mu);
  std::uintptr_t id;
  // The counter is shared by all threads and skips 0, even after it wraps, so that 0 never names a
  // thread timer.
  do {
    id = c.nextTimerId++;
  } while (id == 0);
  // hwnd 0 marks this as a thread timer; killThreadTimer matches on that same 0.
  ts.timers.push_back({0, id, intervalMs, detail::nowMs() + intervalMs, proc});
  detail::wakeQueueLocked(ts);
  return id;
}

bool killThreadTimer(std::uintptr_t id) { return killWindowTimer(0, id); }

bool setWindowTimer(HWND hwnd, std::uintptr_t id, std::uint32_t intervalMs, TimerProc proc) {
  detail::ThreadState& ts = detail::self();
  std::lock_guard<std::mutex> g(core().mu);
  detail::WindowRecord* w = detail::findWindowLocked(hwnd);
  // Only the thread that owns the window may set its timers.
  if (!w || w->threadId != ts.id) return false;
  const std::uint64_t due = detail::nowMs() + intervalMs;
  for (auto& t : ts.timers) {
    // Setting the same (hwnd, id) again replaces the interval and procedure and restarts the
    // countdown from now.
    if (t.hwnd == hwnd && t.id == id) {
      t.intervalMs = intervalMs;
      t.due = due;
      t.proc = proc;
      detail::wakeQueueLocked(ts);
      return true;
    }
  }
  ts.timers.push_back({hwnd, id, intervalMs, due, proc});
  detail::wakeQueueLocked(ts);
  return true;
}

bool killWindowTimer(HWND hwnd, std::uintptr_t id) {
  detail::ThreadState& ts = detail::self();
  std::lock_guard<std::mutex> g(core().mu);
  // Only the calling thread's own timers are reachable from here.
  return std::erase_if(ts.timers, [&](const detail::TimerEntry& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

}  // namespace plat
