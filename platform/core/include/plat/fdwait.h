#pragma once
// Waiting for a descriptor on the process clock. Sockets are the system's
// own, but their time-outs must follow the one clock (plat/clock.h), so a
// test's manual clock moves them like every other wait.
#include <cstdint>

namespace plat {

enum class FdWait { Ready, Woken, TimedOut, Failed };

// Waits until fd is readable, wakeFd (an event descriptor, or -1) is
// readable, or timeoutMs of the clock passed (INFINITE: no time-out). The
// wake descriptor wins when both are ready, so a closer is never outrun by
// traffic. While it waits on a deadline the caller counts as a clock waiter
// (ManualClock::waitForClockWaiters).
FdWait waitReadable(int fd, int wakeFd, std::uint32_t timeoutMs);

}  // namespace plat
