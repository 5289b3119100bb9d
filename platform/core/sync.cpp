/*
 * Events and the wait entry points, all guarded by the core's single mutex. Event::set marks the
 * event set and gathers its waiters while holding that lock, then wakes them after releasing it.
 * An auto-reset event is cleared again when a wait takes it. validObjects refuses a list that is
 * too long, holds a null, or (for wait-all) names one object twice.
 */
#include <algorithm>

#include "core.h"
#include "plat/sync.h"

namespace plat {

Waitable::~Waitable() = default;

std::mutex& Waitable::waitLock() { return detail::core().mu; }

void Waitable::wakeWaitersLocked() { detail::WaitAccess::wake(this); }

Event::Event(Kind kind, bool initiallySet) : kind_(kind), signaled_(initiallySet) {}

void Event::set() {
  // Waiters are gathered under the lock but woken only after it is dropped.
  detail::WakeList wake;
  {
    std::lock_guard<std::mutex> g(waitLock());
    // Already set: its waiters were woken when it was set.
    if (signaled_) return;
    signaled_ = true;
    detail::WaitAccess::collect(this, wake);
  }
  wake.wake();
}

void Event::reset() {
  std::lock_guard<std::mutex> g(waitLock());
  // Clearing wakes no one, so it needs no wake list.
  signaled_ = false;
}

void Event::acquireLocked() {
  // A manual-reset event stays set, so every waiter can pass until reset is called.
  if (kind_ == AutoReset) signaled_ = false;
}

namespace detail {

bool validObjects(std::span<Waitable* const> objects, bool waitAll) {
  if (objects.size() > MAXIMUM_WAIT_OBJECTS) return false;
  if (std::find(objects.begin(), objects.end(), nullptr) != objects.end()) return false;
  if (waitAll) {
    std::vector<Waitable*> sorted(objects.begin(), objects.end());
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts duplicates next to each other: {a, b, a} becomes {a, a, b}, and adjacent_find
    // rejects it.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  }
  return true;
}

}  // namespace detail

std::uint32_t waitForMultiple(std::span<Waitable* const> objects, bool waitAll,
                              std::uint32_t timeoutMs) {
  if (objects.empty() || !detail::validObjects(objects, waitAll)) return WAIT_FAILED;
  return detail::waitLoop({objects, waitAll, timeoutMs, 0, nullptr});
}

std::uint32_t waitForSingle(Waitable& object, std::uint32_t timeoutMs) {
  // A one-element wait-any; a reference cannot be null, so validObjects is skipped.
  Waitable* one[] = {&object};
  return detail::waitLoop({one, false, timeoutMs, 0, nullptr});
}

}  // namespace plat
