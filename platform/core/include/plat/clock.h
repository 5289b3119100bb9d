#pragma once
// The one clock of the process. Tick counts, the performance counter, thread
// timers, timed waits and sleeps all read it, so a test that installs a
// ManualClock controls every time-out in the process and never waits one out
// in real time.
#include <cstddef>
#include <cstdint>

namespace plat {

// Milliseconds since an arbitrary start, 32 bits, wrapping after ~49.7 days.
// Compare two tick counts only through their difference:
// (int32_t)(a - b) >= 0 means a is not earlier than b.
std::uint32_t tickCount();

// The same clock in 64 bits (does not wrap); the base of every deadline.
std::uint64_t tickCount64();

// High-resolution counter and its (fixed) frequency in counts per second.
std::uint64_t perfCounter();
std::uint64_t perfFrequency();

// Blocks the calling thread for ms milliseconds of the clock (INFINITE: for
// ever). It serves no messages. sleep(0) only yields.
void sleep(std::uint32_t ms);

// A clock that only moves when the test advances it. While one exists it is
// the process's clock; its destructor restores the one before (they nest).
// Installing, advancing and removing it wake every waiter, so each one whose
// deadline passed returns (timed waits, sleeps, thread timers, message waits).
// A wait that was already running when the clock changed restarts its
// time-out on the new clock: it may last longer, never shorter.
class ManualClock {
 public:
  // start: the initial 64-bit millisecond count; its low 32 bits are the
  // tick count, so a start near 0xFFFFFFFF puts the tick count at the wrap.
  explicit ManualClock(std::uint64_t startMs = 0x100000);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(std::uint32_t ms);
  std::uint64_t now() const;

  // Waits in real time, up to realTimeoutMs, until at least n threads are
  // blocked on a deadline of the clock (a timed wait, a sleep, a pending
  // timer), so that an advance reaches them. False when that did not happen.
  bool waitForClockWaiters(std::size_t n, std::uint32_t realTimeoutMs = 10000) const;
  // Some thread has a timer that is due on the clock and has not taken it
  // yet: after an advance, the timers it made due are on their way while
  // this holds.
  bool timerDue() const;

 private:
  bool previousManual_;
  std::uint64_t previousNow_;
};

}  // namespace plat
