/*
 * Tests ManualClock, which while alive supplies the time read by tickCount, tickCount64 and
 * perfCounter, and makes sleeps and timed waits end only when advance reaches their deadlines.
 * Before advancing, the tests call waitForClockWaiters(1), so the worker thread is known to be
 * blocked on the clock and the advance counts toward its deadline. Manual clocks nest, a replaced
 * clock restarts pending timeouts, and destroying the last one brings back the real clock.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "zantest/eventually.h"

using zantest::eventually;

namespace {

TEST(Clock, ManualClockDrivesTickCountAndPerformanceCounter) {
  plat::ManualClock clock(1000);
  EXPECT_EQ(plat::tickCount(), 1000u);
  clock.advance(250);
  EXPECT_EQ(plat::tickCount(), 1250u);
  EXPECT_EQ(plat::tickCount64(), 1250u);
  EXPECT_EQ(plat::perfFrequency(), 1000000000u);
  // perfCounter is derived from the ticks: 1250 ms at the 1,000,000,000 Hz frequency gives
  // 1,250,000,000 counts.
  EXPECT_EQ(plat::perfCounter(), 1250u * plat::perfFrequency() / 1000);
}

TEST(Clock, TickCountWrapsAt32Bits) {
  plat::ManualClock clock(0xFFFFFFF0u);
  EXPECT_EQ(plat::tickCount(), 0xFFFFFFF0u);
  clock.advance(0x20);
  // 0xFFFFFFF0 + 0x20 = 0x100000010: the 32-bit count keeps the low bits 0x10, while the 64-bit
  // count keeps the carry.
  EXPECT_EQ(plat::tickCount(), 0x10u);
  EXPECT_EQ(plat::tickCount64(), 0x100000010u);
  // The difference stays right across the wrap.
  EXPECT_EQ(static_cast<std::int32_t>(plat::tickCount() - 0xFFFFFFF0u), 0x20);
}

TEST(Clock, ManualClocksNestAndTheRealClockComesBack) {
  {
    plat::ManualClock outer(500);
    {
      plat::ManualClock inner(9000);
      EXPECT_EQ(plat::tickCount(), 9000u);
    }
    EXPECT_EQ(plat::tickCount(), 500u);
  }
  const std::uint64_t a = plat::tickCount64();
  const std::uint64_t pa = plat::perfCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // This checks against 4 ms rather than 5, leaving room for tick granularity on the real clock.
  EXPECT_GE(plat::tickCount64(), a + 4);
  EXPECT_GT(plat::perfCounter(), pa);
}

TEST(Clock, RealClockTimedWaitEnds) {
  plat::Event never(plat::Event::ManualReset);
  EXPECT_EQ(plat::waitForSingle(never, 20), plat::WAIT_TIMEOUT);
  const std::uint64_t before = plat::tickCount64();
  plat::sleep(20);
  EXPECT_GE(plat::tickCount64(), before + 20);
}

TEST(Clock, SleepEndsExactlyWhenTheManualClockReachesItsDeadline) {
  plat::ManualClock clock;
  std::atomic<bool> woke{false};
  auto t = plat::Thread::start([&] {
    plat::sleep(100);
    woke = true;
    return 0u;
  });
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(99);
  // The second wait confirms the sleeper is still blocked after 99 of its 100 ms.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  EXPECT_FALSE(woke.load());
  clock.advance(1);
  EXPECT_TRUE(eventually([&] { return woke.load(); }));
}

struct TimedWaitCase {
  std::uint32_t timeoutMs;
  std::uint32_t advanceMs;
  bool signalAfterAdvance;
  std::uint32_t expected;
};

TEST(Clock, TimedWaitsOnTheManualClock) {
  // Reaching the timeout exactly or overshooting it times out; a signal 1 ms before the deadline
  // wins.
  const TimedWaitCase cases[] = {
      {100, 100, false, plat::WAIT_TIMEOUT},
      {100, 250, false, plat::WAIT_TIMEOUT},
      {100, 99, true, plat::WAIT_OBJECT_0},
      {5000, 4999, true, plat::WAIT_OBJECT_0},
  };
  for (const auto& c : cases) {
    plat::ManualClock clock;
    plat::Event ev(plat::Event::AutoReset);
    // 0xDEAD marks "no result yet" and is none of the expected codes.
    std::atomic<std::uint32_t> result{0xDEAD};
    auto t = plat::Thread::start([&] {
      result = plat::waitForSingle(ev, c.timeoutMs);
      return 0u;
    });
    ASSERT_TRUE(clock.waitForClockWaiters(1));
    clock.advance(c.advanceMs);
    if (c.signalAfterAdvance) {
      // This confirms the waiter is still blocked after the advance before it is signalled.
      ASSERT_TRUE(clock.waitForClockWaiters(1));
      ev.set();
    }
    ASSERT_TRUE(eventually([&] { return result.load() != 0xDEAD; })) << c.timeoutMs;
    EXPECT_EQ(result.load(), c.expected) << c.timeoutMs << " " << c.advanceMs;
  }
}

TEST(Clock, ZeroTimeoutOnlyPolls) {
  plat::ManualClock clock;
  plat::Event ev(plat::Event::ManualReset);
  EXPECT_EQ(plat::waitForSingle(ev, 0), plat::WAIT_TIMEOUT);
  ev.set();
  EXPECT_EQ(plat::waitForSingle(ev, 0), plat::WAIT_OBJECT_0);
}

TEST(Clock, AWaitRestartsItsTimeoutWhenTheClockIsReplaced) {
  plat::ManualClock outer;
  std::atomic<bool> woke{false};
  auto t = plat::Thread::start([&] {
    plat::sleep(100);
    woke = true;
    return 0u;
  });
  ASSERT_TRUE(outer.waitForClockWaiters(1));
  outer.advance(60);
  {
    plat::ManualClock inner;
    // The sleeper re-registers with the inner clock, and its 100 ms starts again there.
    ASSERT_TRUE(inner.waitForClockWaiters(1));
    inner.advance(60);  // 120 since the start, but only 60 on this clock
    ASSERT_TRUE(inner.waitForClockWaiters(1));
    EXPECT_FALSE(woke.load());
    inner.advance(40);
    EXPECT_TRUE(eventually([&] { return woke.load(); }));
  }
}

}  // namespace
