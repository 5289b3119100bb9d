/*
 * Serves the platform's time from the steady clock or, while a ManualClock lives, from the manual
 * time shared in detail::core(). A ManualClock saves the previous mode and time, switches to
 * manual and restores both when destroyed, so clocks can nest. Each change, advance() included, is
 * made under the core's mutex and followed by clockChangedLocked() so that waiters and timers see
 * it.
 */
#include <chrono>
#include <thread>

#include "core.h"
#include "plat/clock.h"

namespace plat {

// Casting to 32 bits makes this count wrap about every 49.7 days; tickCount64 does not wrap.
std::uint32_t tickCount() { return static_cast<std::uint32_t>(detail::nowMs()); }

std::uint64_t tickCount64() { return detail::nowMs(); }

std::uint64_t perfCounter() {
  detail::Core& c = detail::core();
  if (c.manual.load(std::memory_order_acquire))
    return c.manualNow.load(std::memory_order_acquire) * 1000000u;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t perfFrequency() { return 1000000000u; }

void sleep(std::uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  detail::waitLoop({{}, false, ms, 0, nullptr});
}

ManualClock::ManualClock(std::uint64_t startMs) {
  detail::Core& c = detail::core();
  std::lock_guard<std::mutex> g(c.mu);
  previousManual_ = c.manual.load();
  previousNow_ = c.manualNow.load();
  c.manualNow.store(startMs, std::memory_order_release);
  c.manual.store(true, std::memory_order_release);
  // The generation is bumped only when the mode switches, on construction and destruction, not by
  // advance().
  ++c.clockGeneration;
  detail::clockChangedLocked();
}

ManualClock::~ManualClock() {
  detail::Core& c = detail::core();
  std::lock_guard<std::mutex> g(c.mu);
  c.manualNow.store(previousNow_, std::memory_order_release);
  c.manual.store(previousManual_, std::memory_order_release);
  ++c.clockGeneration;
  detail::clockChangedLocked();
}

void ManualClock::advance(std::uint32_t ms) {
  detail::Core& c = detail::core();
  std::lock_guard<std::mutex> g(c.mu);
  c.manualNow.fetch_add(ms, std::memory_order_acq_rel);
  detail::clockChangedLocked();
}

std::uint64_t ManualClock::now() const { return detail::core().manualNow.load(std::memory_order_acquire); }

}  // namespace plat

namespace plat {

bool ManualClock::waitForClockWaiters(std::size_t n, std::uint32_t realTimeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(detail::core().mu);
      if (detail::core().clockWaiters >= n) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    // Polls once every real millisecond until clockWaiters reaches n or the real timeout passes;
    // the manual time plays no part here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ManualClock::timerDue() const {
  detail::Core& c = detail::core();
  std::lock_guard<std::mutex> g(c.mu);
  const std::uint64_t now = c.manualNow.load(std::memory_order_acquire);
  for (const auto& [id, ts] : c.threads) {
    // Only timers of threads still alive count, and each one's due time is compared with the
    // manual time, not real time.
    if (!ts->alive) continue;
    for (const auto& t : ts->timers)
      if (t.due <= now) return true;
  }
  return false;
}

}  // namespace plat
