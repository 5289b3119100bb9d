// Descriptor waits on the process clock, and the settable wall clock.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "plat/clock.h"
#include "plat/fdwait.h"
#include "plat/walltime.h"
#include "plat/winconst.h"
#include "zantest/eventually.h"
#include "zantest/thread_state.h"

using zantest::eventually;

namespace {

// Two non-blocking eventfds: data stands for the descriptor being waited on, and wake is the one
// that interrupts the wait. Both are closed when the object goes.
struct Fds {
  int data = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ~Fds() {
    ::close(data);
    ::close(wake);
  }
  // Adding 1 to an eventfd counter makes it readable. The write must transfer all 8 bytes.
  static void signal(int fd) {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), ssize_t(sizeof one));
  }
};

// Timeouts here are measured on ManualClock, so only advance() moves them. A timeout of 0 returns
// at once.
TEST(FdWait, ReadyWokenAndTimedOutOnTheManualClock) {
  plat::ManualClock clock;
  Fds f;
  EXPECT_EQ(plat::waitReadable(f.data, f.wake, 0), plat::FdWait::TimedOut);
  Fds::signal(f.data);
  EXPECT_EQ(plat::waitReadable(f.data, f.wake, 5000), plat::FdWait::Ready);
  // The wake descriptor wins over data.
  Fds::signal(f.wake);
  // At this point data is signalled as well, yet Woken is reported.
  EXPECT_EQ(plat::waitReadable(f.data, f.wake, 5000), plat::FdWait::Woken);

  Fds quiet;
  std::atomic<int> result{-1};
  std::thread t([&] { result = int(plat::waitReadable(quiet.data, quiet.wake, 5000)); });
  // The wait must be registered with the clock before time moves; otherwise the advance could be
  // missed.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(4999);
  // After 4999 of the 5000 ms, the thread must be parked again rather than finished, so result is
  // still -1. The final 1 ms reaches 5000 and gives TimedOut.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  EXPECT_EQ(result.load(), -1);
  clock.advance(1);
  t.join();
  EXPECT_EQ(result.load(), int(plat::FdWait::TimedOut));
}

// With an INFINITE timeout, only the wake descriptor can end this wait.
TEST(FdWait, AWakeEndsAWaitWithoutATimeOut) {
  plat::ManualClock clock;
  Fds f;
  std::atomic<int> result{-1};
  std::atomic<pid_t> tid{0};
  std::thread t([&] {
    tid = zantest::currentThreadTid();
    result = int(plat::waitReadable(f.data, f.wake, plat::INFINITE));
  });
  // The wake comes while the wait is parked in poll, not before it began.
  EXPECT_TRUE(eventually([&] { return tid.load() != 0 && zantest::threadWaits(tid.load()); }));
  Fds::signal(f.wake);
  const bool ended = eventually([&] { return result.load() != -1; });
  if (!ended) Fds::signal(f.data);  // lets a wait deaf to its wake end, so the test does not hang
  t.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(result.load(), int(plat::FdWait::Woken));
}

// Each FixedWallClock replaces unixTime() while it lives. When an inner one goes, the outer one's
// value returns, and after both go the real clock returns.
TEST(WallTime, FixedClocksNest) {
  const std::int64_t real = plat::unixTime();
  // Any real reading exceeds this bound, so it cannot be mistaken for the fixed values 1000 to
  // 3000 used below.
  EXPECT_GT(real, 1700000000);
  {
    plat::FixedWallClock a(1000);
    EXPECT_EQ(plat::unixTime(), 1000);
    {
      plat::FixedWallClock b(2000);
      EXPECT_EQ(plat::unixTime(), 2000);
      // set() changes the innermost clock's value in place.
      b.set(3000);
      EXPECT_EQ(plat::unixTime(), 3000);
    }
    EXPECT_EQ(plat::unixTime(), 1000);
  }
  EXPECT_GE(plat::unixTime(), real);
}

}  // namespace
