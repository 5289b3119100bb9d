#pragma once
// Locks, events and waits on several objects.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "plat/winconst.h"

namespace plat {

namespace detail {
struct ThreadState;
struct WaitAccess;
}  // namespace detail

// A recursive lock: the owning thread may enter it again (handlers re-enter
// their serializer's lock). Satisfies Lockable, so std::lock_guard works.
// It spins briefly before it sleeps: the system's locks guard a few pointer
// moves, and a thread put to sleep on one pays a whole reschedule.
class CriticalSection {
 public:
  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      if (m_.try_lock()) return;
      pause();
    }
    m_.lock();
  }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }
  // Waits up to ms for the lock, woken by its release rather than polling.
  // The deadline is on the system clock so the wait is a plain timed mutex
  // lock, which the sanitizers follow.
  bool try_lock_for_ms(std::uint32_t ms) {
    if (try_lock()) return true;
    return m_.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(ms));
  }

 private:
  static constexpr int kSpins = 100;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::recursive_timed_mutex m_;
};

using Lock = std::lock_guard<CriticalSection>;

// Something a thread can wait for: an event, a thread's end. All waitable
// state lives under one process-wide lock so that a wait on several objects
// checks and takes them in one step. An object must outlive every wait on it.
class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

 protected:
  Waitable() = default;
  // Called under the process-wide wait lock.
  virtual bool signaledLocked() const = 0;
  // Called under the lock when a wait is satisfied by this object; an
  // auto-reset event clears itself here.
  virtual void acquireLocked() {}
  // Wakes the threads waiting on this object; call under the lock after the
  // state changed.
  void wakeWaitersLocked();
  // The process-wide wait lock, for derived objects that change state.
  static std::mutex& waitLock();

 private:
  friend struct detail::WaitAccess;
  std::vector<std::shared_ptr<detail::ThreadState>> waiters_;
};

// An event, auto-reset (one waiter released per set) or manual-reset (stays
// set until reset).
class Event final : public Waitable {
 public:
  enum Kind { AutoReset, ManualReset };
  explicit Event(Kind kind, bool initiallySet = false);

  void set();
  void reset();

 private:
  bool signaledLocked() const override { return signaled_; }
  void acquireLocked() override;

  const Kind kind_;
  bool signaled_;
};

// Waits until one object (waitAll false) or all of them at once (true) are
// signalled, or timeoutMs of the clock passed (INFINITE: no time-out).
// Returns WAIT_OBJECT_0 + index (for wait-all, WAIT_OBJECT_0), WAIT_TIMEOUT,
// or WAIT_FAILED for no objects, more than MAXIMUM_WAIT_OBJECTS, a null
// entry, or the same object twice in a wait-all. Serves no messages.
std::uint32_t waitForMultiple(std::span<Waitable* const> objects, bool waitAll,
                              std::uint32_t timeoutMs);
std::uint32_t waitForSingle(Waitable& object, std::uint32_t timeoutMs);

}  // namespace plat
