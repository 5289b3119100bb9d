/*
 * Gives Unix seconds from the system clock, or a pinned value while a FixedWallClock lives. Each
 * clock saves the flag and value it found and restores them when destroyed, so nested clocks
 * unwind in reverse order.
 */
#include "plat/walltime.h"

#include <atomic>
#include <chrono>

namespace plat {
namespace {
std::atomic<bool> g_fixed{false};
std::atomic<std::int64_t> g_value{0};
}  // namespace

std::int64_t unixTime() {
  if (g_fixed.load(std::memory_order_acquire)) return g_value.load(std::memory_order_acquire);
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FixedWallClock::FixedWallClock(std::int64_t unixSeconds)
    : previousFixed_(g_fixed.load()), previous_(g_value.load()) {
  g_value.store(unixSeconds);
  g_fixed.store(true);
}

FixedWallClock::~FixedWallClock() {
  g_value.store(previous_);
  g_fixed.store(previousFixed_);
}

void FixedWallClock::set(std::int64_t unixSeconds) { g_value.store(unixSeconds); }

}  // namespace plat
