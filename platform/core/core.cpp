/*
 * Keeps the process-wide registry of thread states and windows, the clock helpers, and the wait
 * loop, all changed under core().mu. A thread gets its state lazily through selfShared, or ahead
 * of time through newThreadState followed by adoptThreadState. Retiring a state, explicitly or
 * from the thread-local destructor, removes its windows, finishes pending sent messages and drops
 * its queue. It returns a Retired whose destructor releases procedures and runs disposers after
 * the lock is gone. waitLoop checks objects, sent messages and queue input in one locked pass,
 * then sleeps on the thread's condition variable until the time-out or the soonest timer.
 */
#include "core.h"

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace plat::detail {

Core& core() {
  // Never destroyed: threads and thread-local destructors may reach it
  // while the process exits.
  static Core* c = new Core;
  return *c;
}

namespace {

// Holds the thread's state in the thread-local slot; when the thread ends without retiring, its
// destructor retires the state.
struct StateHolder {
  std::shared_ptr<ThreadState> st;
  ~StateHolder() {
    if (!st) return;
    // Declared before the guard, so it is destroyed after the guard releases core().mu: its
    // destructor releases procedures and calls disposers, which may lock again.
    Retired retired;
    std::lock_guard<std::mutex> g(core().mu);
    retired = retireLocked(*st);
  }
};
thread_local StateHolder t_state;

// Caller holds core().mu. Skips 0 and ids still registered, so after nextThreadId wraps
// (0xFFFFFFFF, 0, 1) no live thread's id is handed out twice.
std::shared_ptr<ThreadState> registerNewLocked() {
  Core& c = core();
  auto st = std::make_shared<ThreadState>();
  do {
    st->id = c.nextThreadId++;
  } while (st->id == 0 || c.threads.count(st->id));
  c.threads[st->id] = st;
  return st;
}

}  // namespace

ThreadState& self() { return *selfShared(); }

// The returned shared_ptr keeps the state alive for a waiter even if the thread retires meanwhile.
std::shared_ptr<ThreadState> selfShared() {
  if (!t_state.st) {
    std::lock_guard<std::mutex> g(core().mu);
    t_state.st = registerNewLocked();
  }
  return t_state.st;
}

std::shared_ptr<ThreadState> newThreadState() {
  std::lock_guard<std::mutex> g(core().mu);
  return registerNewLocked();
}

// Any state already in the slot is replaced, not retired.
void adoptThreadState(std::shared_ptr<ThreadState> st) { t_state.st = std::move(st); }

void retireCurrentThread() {
  if (!t_state.st) return;
  {
    Retired retired;
    {
      std::lock_guard<std::mutex> g(core().mu);
      retired = retireLocked(*t_state.st);
    }
  }
  t_state.st.reset();
}

Retired::~Retired() {
  // Window procedures are released first, with no lock held, since what they captured may call
  // back into the platform.
  procs.clear();
  for (const Msg& m : dropped) {
    PostedDisposer d = nullptr;
    {
      std::lock_guard<std::mutex> g(core().mu);
      const auto it = core().disposers.find(m.message);
      if (it != core().disposers.end()) d = it->second;
    }
    if (d) d(m);
  }
}

// Unmatched messages keep their order; matched ones without a registered disposer are erased with
// no further call.
void dropPostedLocked(std::deque<Msg>& posted, const std::function<bool(const Msg&)>& match, Retired& out) {
  const auto& disposers = core().disposers;
  for (auto it = posted.begin(); it != posted.end();) {
    if (!match(*it)) {
      ++it;
      continue;
    }
    if (disposers.count(it->message)) out.dropped.push_back(*it);
    it = posted.erase(it);
  }
}

Retired retireLocked(ThreadState& st) {
  Core& c = core();
  Retired out;
  auto& procs = out.procs;
  // A second retire of the same state returns an empty record, so the thread-local destructor and
  // retireCurrentThread can both run.
  if (!st.alive) return out;
  st.alive = false;
  c.threads.erase(st.id);
  for (auto it = c.windows.begin(); it != c.windows.end();) {
    if (it->second.threadId == st.id) {
      procs.push_back(std::move(it->second.proc));
      it = c.windows.erase(it);
    } else {
      ++it;
    }
  }
  // Each pending sent message is finished unserved (done set, served false), which releases its
  // sender or runs its onDone.
  for (auto& sm : st.sent) finishSentLocked(*sm);
  st.sent.clear();
  dropPostedLocked(st.posted, [](const Msg&) { return true; }, out);
  st.timers.clear();
  return out;
}

std::uint64_t nowMs() {
  Core& c = core();
  // Both branches give milliseconds on one base; steady_clock's count is the same base that
  // waitLoop's wait_until converts back.
  if (c.manual.load(std::memory_order_acquire)) return c.manualNow.load(std::memory_order_acquire);
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void clockChangedLocked() {
  Core& c = core();
  // Resetting clockWaiters lets a test count only threads that slept after this change; the wake
  // makes each waiter recompute its deadline.
  ++c.clockEpoch;
  c.clockWaiters = 0;
  for (auto& [id, st] : core().threads) wakeQueueLocked(*st);
}

ThreadState::~ThreadState() {
  if (eventFd >= 0) ::close(eventFd);
}

void wakeQueueLocked(ThreadState& ts) {
  ts.cv.notify_all();
  if (ts.eventFd >= 0) {
    const std::uint64_t one = 1;
    // An eventfd takes an 8-byte counter increment; the result of the write is ignored.
    [[maybe_unused]] auto n = ::write(ts.eventFd, &one, sizeof one);
  }
}

WindowRecord* findWindowLocked(HWND hwnd) {
  auto& w = core().windows;
  auto it = w.find(hwnd);
  // A window marked dying is treated as already gone.
  return it == w.end() || it->second.dying ? nullptr : &it->second;
}

void serveOneSentLocked(std::unique_lock<std::mutex>& lk, ThreadState& ts) {
  // Taken off the queue before the procedure runs, so a nested wait inside the procedure serves
  // the next message, not this one.
  std::shared_ptr<SentMessage> sm = ts.sent.front();
  ts.sent.pop_front();
  sm->started = true;
  std::shared_ptr<WndProc> proc;
  // Runs only if the window exists and belongs to this thread; otherwise the message completes
  // with result 0 and served false.
  if (WindowRecord* w = findWindowLocked(sm->hwnd); w && w->threadId == ts.id) proc = w->proc;
  LRESULT result = 0;
  const bool served = proc != nullptr;
  if (proc) {
    lk.unlock();
    result = (*proc)(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
    proc.reset();  // perhaps the last reference: not under the lock
    lk.lock();
  }
  sm->result = result;
  sm->served = served;
  finishSentLocked(*sm);
}

void finishSentLocked(SentMessage& sm) {
  sm.done = true;
  if (sm.sender) sm.sender->cv.notify_all();
  if (sm.onDone) sm.onDone(sm);
}

void queueSentLocked(ThreadState& ts, std::shared_ptr<SentMessage> sm) {
  ts.sent.push_back(std::move(sm));
  wakeQueueLocked(ts);
  if (ts.sendWakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(ts.sendWakeFd, &one, sizeof one);
  }
}

bool insertWindowLocked(HWND hwnd, std::uint32_t threadId, WndProc proc, std::string_view className,
                        std::string_view title) {
  auto& c = core();
  // Rejects handle 0, an empty procedure, and any handle already in the table, dying or not.
  if (hwnd == 0 || !proc || c.windows.count(hwnd)) return false;
  WindowRecord w;
  w.threadId = threadId;
  w.proc = std::make_shared<WndProc>(std::move(proc));
  w.className = className;
  w.title = title;
  c.windows.emplace(hwnd, std::move(w));
  return true;
}

bool inputPendingLocked(const ThreadState& ts, std::uint32_t wakeMask, std::uint64_t now) {
  // A pending quit counts as posted input even with an empty queue.
  if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!ts.posted.empty() || ts.quit))
    return true;
  if (wakeMask & QS_TIMER) {
    for (const auto& t : ts.timers)
      if (t.due <= now) return true;
  }
  return false;
}

std::uint32_t waitLoop(const WaitRequest& rq) {
  const std::shared_ptr<ThreadState> tsp = selfShared();
  ThreadState& ts = *tsp;
  Core& c = core();
  std::unique_lock<std::mutex> lk(c.mu);
  // Registering on every object first lets a signal on any of them notify this thread.
  for (Waitable* w : rq.objects) WaitAccess::add(w, tsp);

  const auto count = static_cast<std::uint32_t>(rq.objects.size());
  std::uint64_t generation = c.clockGeneration;
  std::uint64_t start = nowMs();
  std::uint32_t result = WAIT_TIMEOUT;
  for (;;) {
    if (rq.untilDone && rq.untilDone->done) {
      result = kWaitDone;
      break;
    }
    // Sent messages are served first, one per pass; the loop then starts over because serving
    // released the lock.
    if ((rq.wakeMask & QS_SENDMESSAGE) && !ts.sent.empty()) {
      serveOneSentLocked(lk, ts);
      continue;
    }
    const std::uint64_t now = nowMs();
    const bool input = rq.wakeMask != 0 && inputPendingLocked(ts, rq.wakeMask, now);
    if (rq.waitAll && count > 0) {
      const bool all = std::all_of(rq.objects.begin(), rq.objects.end(),
                                   [](const Waitable* w) { return WaitAccess::signaled(w); });
      const bool needsInput = (rq.wakeMask & ~QS_SENDMESSAGE) != 0;
      if (all && (!needsInput || input)) {
        for (Waitable* w : rq.objects) WaitAccess::acquire(w);
        // With two objects and QS_POSTMESSAGE, the wait returns WAIT_OBJECT_0 + 2 once both are
        // signaled and a message is posted. With no input bits besides QS_SENDMESSAGE it returns
        // WAIT_OBJECT_0.
        result = needsInput ? WAIT_OBJECT_0 + count : WAIT_OBJECT_0;
        break;
      }
    } else {
      // The lowest signaled index wins, and only that object is acquired. With objects 0 and 2 of
      // three signaled, the result is WAIT_OBJECT_0. Input with none signaled gives WAIT_OBJECT_0
      // + 3.
      std::uint32_t hit = count;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (WaitAccess::signaled(rq.objects[i])) {
          hit = i;
          break;
        }
      }
      if (hit < count) {
        WaitAccess::acquire(rq.objects[hit]);
        result = WAIT_OBJECT_0 + hit;
        break;
      }
      if (input) {
        result = WAIT_OBJECT_0 + count;
        break;
      }
    }
    if (c.clockGeneration != generation) {
      // The clock was replaced under us: the old deadline means nothing on
      // the new one, so the time-out starts again.
      generation = c.clockGeneration;
      start = now;
    }
    // timeoutMs 0 returns WAIT_TIMEOUT on the first pass in which nothing was ready.
    if (rq.timeoutMs != INFINITE && now - start >= rq.timeoutMs) {
      result = WAIT_TIMEOUT;
      break;
    }
    std::uint64_t wakeAt = rq.timeoutMs == INFINITE ? UINT64_MAX : start + rq.timeoutMs;
    if (rq.wakeMask & QS_TIMER) {
      for (const auto& t : ts.timers) wakeAt = std::min(wakeAt, t.due);
    }
    if (wakeAt == UINT64_MAX) {
      ts.cv.wait(lk);
    } else {
      const std::uint64_t epoch = c.clockEpoch;
      ++c.clockWaiters;
      if (c.manual.load(std::memory_order_relaxed))
        ts.cv.wait(lk);  // a manual clock wakes us itself when it moves
      else
        ts.cv.wait_until(lk, std::chrono::steady_clock::time_point(std::chrono::milliseconds(wakeAt)));
      // Decrement only within the same epoch: a clock change meanwhile already reset the count to
      // 0.
      if (c.clockEpoch == epoch) --c.clockWaiters;
    }
  }
  for (Waitable* w : rq.objects) WaitAccess::remove(w, &ts);
  return result;
}

}  // namespace plat::detail
