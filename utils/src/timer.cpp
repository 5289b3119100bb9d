#include "zan/timer.h"

#include "plat/message.h"
#include "plat/thread.h"
#include "zan/trace.h"

namespace {

// The registry of started timers and the state of every tick live under one
// lock. It is never destroyed: a tick or a timer may still be around while
// static objects are torn down.
plat::CriticalSection& registryLock() {
  static auto* lock = new plat::CriticalSection;
  return *lock;
}

// The started timers, newest first. Created by the first Timer, deleted by
// the last (under registryLock).
struct Registry final : Queue {};
Registry* registry = nullptr;
int instances = 0;

// How long a stop waits for a callback running on another thread before it
// reports it: a callback that waits for a lock the stopping thread holds
// would otherwise hold both threads for ever.
constexpr std::uint32_t kCallbackWaitMs = 5000;

}  // namespace

Timer::Timer() {
  plat::Lock g(registryLock());
  if (instances++ == 0) registry = new Registry;
}

Timer::~Timer() {
  stopForDelete();
  plat::Lock g(registryLock());
  if (--instances == 0) {
    delete registry;
    registry = nullptr;
  }
}

void Timer::storeValues(std::uint32_t ms, bool periodic, TimerCallback callback, void* argument) {
  plat::Lock g(registryLock());
  interval_ = ms;
  periodic_ = periodic;
  callback_ = callback;
  argument_ = argument;
}

bool Timer::startStored() {
  std::uint32_t ms;
  bool periodic;
  TimerCallback callback;
  void* argument;
  {
    plat::Lock g(registryLock());
    ms = interval_;
    periodic = periodic_;
    callback = callback_;
    argument = argument_;
  }
  return Timer::Start(ms, periodic, callback, argument);
}

bool Timer::Start(std::uint32_t ms, bool periodic, TimerCallback callback, void* argument) {
  if (started_) Stop();  // a derived timer stops its own way
  plat::Lock g(registryLock());
  interval_ = ms;
  periodic_ = periodic;
  callback_ = callback;
  argument_ = argument;
  std::uintptr_t id = plat::setThreadTimer(ms, &Timer::InternalTimerCB);
  if (id == 0) return false;
  timerId_ = id;
  ownerThread_ = plat::currentThreadId();
  started_ = true;
  registry->putFirst(this);
  return true;
}

// Under the registry lock. Returns through mustWait whether a callback runs
// on another thread right now.
bool Timer::stopLocked(bool& mustWait) {
  stoppedInCallback_ = true;
  if (started_) {
    // Fails from any thread but the owner's; the owner's next tick then
    // finds no timer and kills it there.
    if (!plat::killThreadTimer(timerId_)) ZanLogAssertError(__FILE__, __LINE__);
    started_ = false;
    registry->remove(this);
  }
  mustWait = callbackThread_ != 0 && callbackThread_ != plat::currentThreadId();
  return true;
}

bool Timer::Stop() {
  bool mustWait;
  {
    plat::Lock g(registryLock());
    stopLocked(mustWait);
  }
  if (mustWait) waitForCallback(false);
  return true;
}

void Timer::stopForDelete() {
  bool mustWait;
  {
    plat::Lock g(registryLock());
    deleting_ = true;
    // Deleted from inside its own callback: the ticks on this stack end
    // without touching the timer again.
    if (callbackThread_ == plat::currentThreadId()) {
      for (Frame* f = frame_; f; f = f->outer) f->deleted = true;
    }
    stopLocked(mustWait);
  }
  if (mustWait) waitForCallback(true);
}

void Timer::waitForCallback(bool forDelete) {
  for (;;) {
    if (plat::waitForSingle(callbackDone_, kCallbackWaitMs) == plat::WAIT_OBJECT_0) {
      plat::Lock g(registryLock());
      if (callbackThread_ == 0) return;
      continue;
    }
    ZanLogAssertError(__FILE__, __LINE__);
    // A stop may give up; a delete may not, or the callback would run on
    // freed memory.
    if (!forDelete) return;
  }
}

std::uintptr_t Timer::GetTimerId() const {
  plat::Lock g(registryLock());
  return timerId_;
}

void Timer::InternalTimerCB(plat::HWND, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  const std::uint32_t self = plat::currentThreadId();
  Frame frame;
  Timer* found = nullptr;
  {
    plat::Lock g(registryLock());
    QueueItem* item = nullptr;
    if (registry && registry->peekFirst(item)) {
      for (; item; item = item->getNext()) {
        auto* t = static_cast<Timer*>(item);
        if (t->timerId_ == id && t->ownerThread_ == self && t->started_) {
          found = t;
          break;
        }
      }
    }
    if (found) found->enterTick(frame);
  }
  // Stopped from another thread (or every timer is gone): end it here, on
  // the thread that owns it.
  if (!found) {
    plat::killThreadTimer(id);
    return;
  }
  found->runTick(frame);
}

void Timer::TimerEvent() {
  Frame frame;
  {
    plat::Lock g(registryLock());
    enterTick(frame);
  }
  runTick(frame);
}

// Under the registry lock.
void Timer::enterTick(Frame& frame) {
  if (callbackDepth_++ == 0) {
    callbackThread_ = plat::currentThreadId();
    callbackDone_.reset();
  }
  frame.outer = frame_;
  frame_ = &frame;
}

// Under the registry lock.
void Timer::leaveTick(Frame& frame) {
  frame_ = frame.outer;
  if (--callbackDepth_ == 0) {
    callbackThread_ = 0;
    callbackDone_.set();
  }
}

void Timer::runTick(Frame& frame) {
  Stop();  // every tick is one-shot at the system level
  TimerCallback callback;
  void* argument;
  {
    plat::Lock g(registryLock());
    stoppedInCallback_ = false;
    callback = callback_;
    argument = argument_;
  }
  if (callback) callback(argument);
  if (frame.deleted) return;
  plat::Lock g(registryLock());
  // Restarted under the lock, so that a stop from another thread either
  // comes first (and is seen here) or finds the timer started again.
  if (periodic_ && !stoppedInCallback_ && !deleting_) Start(interval_, periodic_, callback_, argument_);
  leaveTick(frame);
}
