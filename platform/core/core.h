#pragma once
// The heart of the platform's threading: one process-wide lock under which
// every waitable object, every thread's message queue, the window table and
// the clock state change. One lock makes a wait on several objects (and on
// the message queue) check and take them in one step, and lets the clock
// wake every waiter when a test advances it. Each thread sleeps on a
// condition variable of its own, so a signal wakes only its waiters.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/message.h"
#include "plat/sync.h"
#include "plat/window.h"

namespace plat::detail {

struct ThreadState;

// A message sent to another thread's window, waiting to be served there.
struct SentMessage {
  HWND hwnd = 0;
  std::uint32_t msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool started = false;  // the target took it off its queue
  bool done = false;     // served, or given up (window or thread gone)
  bool served = false;   // the window procedure ran
  // The waiting thread of this process, or null for a message that came
  // from another process: that one is answered by onDone instead.
  std::shared_ptr<ThreadState> sender;
  // Runs under the lock once the message is done; must not block.
  std::function<void(const SentMessage&)> onDone;
};

// Marks a sent message done and tells whoever waits for it. Under the lock.
void finishSentLocked(SentMessage& sm);

struct TimerEntry {
  HWND hwnd = 0;  // 0 for a thread timer
  std::uintptr_t id = 0;
  std::uint32_t intervalMs = 0;
  std::uint64_t due = 0;  // on the 64-bit clock
  TimerProc proc = nullptr;
};

struct ThreadState {
  std::uint32_t id = 0;
  std::condition_variable cv;
  bool alive = true;
  std::deque<Msg> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<TimerEntry> timers;
  bool quit = false;
  int quitCode = 0;
  // While the thread waits for another process to answer its send: an
  // eventfd written whenever a message is sent to it, so that it serves
  // sent messages during that wait as it does during any other.
  int sendWakeFd = -1;
  // The descriptor an outer event loop watches (queueEventFd); -1 until
  // asked for. Closed with the state.
  int eventFd = -1;
  ThreadState() = default;
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
  ~ThreadState();
};

// Wakes the thread: its waits, and an outer loop watching its descriptor.
// Under the lock.
void wakeQueueLocked(ThreadState& ts);

// Queues a message sent to ts and wakes the thread. Under the lock.
void queueSentLocked(ThreadState& ts, std::shared_ptr<SentMessage> sm);

struct WindowRecord {
  std::uint32_t threadId = 0;
  std::shared_ptr<WndProc> proc;
  std::string className;
  std::string title;
  bool dying = false;
};

struct Core {
  std::mutex mu;
  std::unordered_map<std::uint32_t, std::shared_ptr<ThreadState>> threads;
  std::map<HWND, WindowRecord> windows;  // ordered: lookups find the oldest first
  HWND nextHwnd = 0x00010010;
  std::uintptr_t nextTimerId = 1;
  std::uint32_t nextThreadId = 1;
  std::unordered_map<std::uint32_t, PostedDisposer> disposers;
  // The clock: a manual clock when one is installed, else the monotonic
  // system clock. The generation changes whenever the clock is replaced.
  std::atomic<bool> manual{false};
  std::atomic<std::uint64_t> manualNow{0};
  std::uint64_t clockGeneration = 0;
  // Threads blocked until a deadline (time-out or timer) that went to sleep
  // after the clock last changed, so they have seen its current time: what
  // a test advancing a manual clock waits for. Every change of the clock
  // starts a new epoch and the count again from 0.
  std::uint64_t clockEpoch = 0;
  std::size_t clockWaiters = 0;
};

Core& core();

// The calling thread's state, made (and given an id) on first use.
ThreadState& self();
std::shared_ptr<ThreadState> selfShared();
// A registered state for a thread about to be started, so that its id is
// known and messages can be posted to it before it runs.
std::shared_ptr<ThreadState> newThreadState();
// Makes st the calling thread's state (first thing on a new thread).
void adoptThreadState(std::shared_ptr<ThreadState> st);
// Ends the calling thread's queue: its windows, timers and messages go,
// senders waiting on it are released. Later use makes a fresh state.
void retireCurrentThread();
// What a retired thread or a destroyed window leaves to be let go after the
// lock is released: window procedures (what they captured may call back
// into the platform) and the posted messages that have a disposer, which
// it gets on destruction of this record.
struct Retired {
  std::vector<std::shared_ptr<WndProc>> procs;
  std::vector<Msg> dropped;
  Retired() = default;
  Retired(Retired&&) = default;
  Retired& operator=(Retired&&) = default;
  ~Retired();
};
// Under the lock: moves the posted messages of the queue that match into
// out, those with a disposer kept for it.
void dropPostedLocked(std::deque<Msg>& posted, const std::function<bool(const Msg&)>& match, Retired& out);
// Under the lock.
[[nodiscard]] Retired retireLocked(ThreadState& st);

std::uint64_t nowMs();
// The clock changed: wakes every thread and starts a new epoch.
void clockChangedLocked();

// Serves one message sent to ts (its queue must not be empty); releases the
// lock while the window procedure runs.
void serveOneSentLocked(std::unique_lock<std::mutex>& lk, ThreadState& ts);
bool inputPendingLocked(const ThreadState& ts, std::uint32_t wakeMask, std::uint64_t now);

struct WaitRequest {
  std::span<Waitable* const> objects;
  bool waitAll = false;
  std::uint32_t timeoutMs = INFINITE;
  // 0: no messages. Else the input that ends the wait (QS_POSTMESSAGE,
  // QS_ALLPOSTMESSAGE, QS_TIMER) and whether sent messages are served
  // (QS_SENDMESSAGE).
  std::uint32_t wakeMask = 0;
  // Also end the wait (with kWaitDone) when this sent message is done.
  const SentMessage* untilDone = nullptr;
};
constexpr std::uint32_t kWaitDone = 0xFFFF0000u;

// Checks a caller's object list: size, no null, no duplicate in a wait-all.
bool validObjects(std::span<Waitable* const> objects, bool waitAll);

// The one wait of the platform. Objects are not validated here.
std::uint32_t waitLoop(const WaitRequest& rq);

// Access to a waitable's private parts for the wait loop.
struct WaitAccess {
  static bool signaled(const Waitable* w) { return w->signaledLocked(); }
  static void acquire(Waitable* w) { w->acquireLocked(); }
  static void add(Waitable* w, const std::shared_ptr<ThreadState>& ts) { w->waiters_.push_back(ts); }
  static void remove(Waitable* w, const ThreadState* ts) {
    auto it = std::find_if(w->waiters_.begin(), w->waiters_.end(),
                           [&](const std::shared_ptr<ThreadState>& p) { return p.get() == ts; });
    if (it != w->waiters_.end()) w->waiters_.erase(it);
  }
  static void wake(Waitable* w) {
    for (auto& ts : w->waiters_) ts->cv.notify_all();
  }
  static void collect(Waitable* w, class WakeList& out);
};

// Threads to wake once the lock is released, so that a woken thread does
// not run straight into the lock its waker still holds. Collected under the
// lock; the references keep each thread's state alive until the wake.
class WakeList {
 public:
  void add(const std::shared_ptr<ThreadState>& ts) {
    if (n_ < kInline)
      inline_[n_++] = ts;
    else
      more_.push_back(ts);
  }
  void wake() {
    for (std::size_t i = 0; i < n_; ++i) inline_[i]->cv.notify_all();
    for (auto& ts : more_) ts->cv.notify_all();
  }

 private:
  static constexpr std::size_t kInline = 4;
  std::shared_ptr<ThreadState> inline_[kInline];
  std::size_t n_ = 0;
  std::vector<std::shared_ptr<ThreadState>> more_;
};

inline void WaitAccess::collect(Waitable* w, WakeList& out) {
  for (auto& ts : w->waiters_) out.add(ts);
}

// Window table helpers, under the lock.
WindowRecord* findWindowLocked(HWND hwnd);
// Enters a window under a handle chosen by the caller; false when the
// handle is taken.
bool insertWindowLocked(HWND hwnd, std::uint32_t threadId, WndProc proc, std::string_view className,
                        std::string_view title);

}  // namespace plat::detail
