// The list of unanswered SDUs: expiry on the list clock, the growing chain,
// retries and throttle waits, and the hand-over of failures to the owner.
// Ticks are given one by one under the serializer's lock, and once through
// the tick timer on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "dtbasestate.h"
#include "dttimeout.h"
#include "plat/clock.h"
#include "zan/serializer.h"
#include "zan/trace.h"
#include "zantest/eventually.h"

using zantest::eventually;

namespace {

// A state whose Start does nothing; the tests only need its address, so they can check that
// ReportFailure hands back the same state pointer that was given to Add.
class NoState final : public DatatacState {
 public:
  NoState() : DatatacState("STE_Test", 77) {}
  void Start(DatatacDriver&) override {}
};

// Stands in for the list's owner: it records each frame written and each failure handed over.
// Tests set `throttled` to steer HandleRetryLogic, and the fixed 5000 ms congestion timeout is the
// throttle wait that AThrottledRetryWaitsTheCongestionTimeout counts in ticks.
class FakeOwner : public DTTimeoutOwner {
 public:
  explicit FakeOwner(Serializer& s) : s_(s) {}
  bool WriteFrame(const std::uint8_t* b, std::size_t n) override {
    writes.emplace_back(reinterpret_cast<const char*>(b), n);
    return true;
  }
  bool IsThrottled() const override { return throttled; }
  std::uint32_t CongestionTimeoutMs() const override { return 5000; }
  // `onFailure` runs inside ReportFailure, so a callback can add to the list while the list is
  // still expiring an entry. AFailedStateMaySendItsNextCommandIntoTheFreedSlot relies on this.
  void ReportFailure(DatatacState* st, const std::uint8_t* b, std::size_t n) override {
    failures.emplace_back(reinterpret_cast<const char*>(b), n);
    failedStates.push_back(st);
    ++failureCount;
    if (onFailure) onFailure();
  }
  // The list is given this serializer, on whose thread its tick timer runs; the tests hold its
  // lock around every direct call into the list.
  Serializer* TimeoutSerializer() override { return &s_; }

  Serializer& s_;
  bool throttled = false;
  std::vector<std::string> writes, failures;
  std::vector<DatatacState*> failedStates;
  // Atomic because the timer test reads it without the lock while the serializer's thread may be
  // reporting a failure.
  std::atomic<int> failureCount{0};
  std::function<void()> onFailure;
};

// Copies the text into a new Packet whose ownership passes to the list through Add.
std::unique_ptr<Packet> frame(const std::string& text) {
  return std::make_unique<Packet>(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

class DTTimeoutTest : public ::testing::Test {
 protected:
  // The serializer must be initialised and running before any test takes a SerializerLock or the
  // list arms its timer.
  void SetUp() override {
    ASSERT_NE(serializer.init(), 0);
    serializer.start();
  }
  // The list is destroyed first, while the serializer it was given is still running.
  void TearDown() override {
    list.reset();
    serializer.exit();
  }
  // Drives the list clock by hand in place of the tick timer: n ticks, all under one lock.
  void ticks(int n) {
    SerializerLock g(serializer);
    for (int i = 0; i < n; ++i) list->Tick();
  }

  plat::ManualClock clock;
  Serializer serializer;
  CTrace trace{"DatatacDriver"};
  FakeOwner owner{serializer};
  NoState state;
  // Declared last, so it is built after the owner and trace it is given and destroyed before them.
  std::unique_ptr<DT_Timeout> list = std::make_unique<DT_Timeout>(owner, trace);
};

// One tick is 1000 ms, and an entry expires on the first tick that takes the list clock past its
// timeout. For 1500, the first tick reaches 1000 with no expiry and the second reaches 2000 and
// expires it. A timeout of 0 expires on the very first tick.
TEST_F(DTTimeoutTest, ExpiryOnTheTickAfterTheDeadlineAndTheClockRestarts) {
  struct Case {
    std::uint32_t timeout;
    int silentTicks;  // ticks that pass without expiry
  } cases[] = {{20000, 20}, {1000, 1}, {1500, 1}, {0, 0}, {5000, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    // The list is reused across cases, so each case must leave it empty with its clock at zero;
    // the checks at the end of the loop confirm that.
    owner.failures.clear();
    {
      SerializerLock g(serializer);
      list->Add(frame("sdu"), 9, c.timeout, &state, 0);
      EXPECT_TRUE(list->ticking());
    }
    ticks(c.silentTicks);
    EXPECT_TRUE(owner.failures.empty());
    ticks(1);
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0], "sdu");
    EXPECT_EQ(owner.failedStates[0], &state);
    EXPECT_EQ(list->outstanding(), 0);
    EXPECT_FALSE(list->ticking());
    EXPECT_EQ(list->clock(), 0u);
  }
}

// Ten slots are not a limit: entries 10 and 11 are chained on behind and keep counting up in
// index.
TEST_F(DTTimeoutTest, TheChainGrowsBehindTheTenthAndFreedSlotsAreReused) {
  SerializerLock g(serializer);
  std::vector<DT_Timeout::Entry*> e;
  for (int i = 0; i < 12; ++i) e.push_back(list->Add(frame(std::to_string(i)), static_cast<std::uint16_t>(100 + i), 20000, &state, 0));
  EXPECT_EQ(list->entries(), 12u);
  EXPECT_EQ(list->indexOf(e[10]), 10u);
  EXPECT_EQ(list->indexOf(e[11]), 11u);
  list->Remove(e[4]);
  // A freed slot is filled before the chain grows, so the count of entries stays at 12.
  EXPECT_EQ(list->Add(frame("again"), 200, 20000, &state, 0), e[4]);
  EXPECT_EQ(list->entries(), 12u);
  EXPECT_EQ(list->outstanding(), 12);
  // A freed tag finds nothing.
  list->Remove(e[5]);
  EXPECT_EQ(list->Find(105), nullptr);
  list->RemoveAll();
  EXPECT_EQ(list->outstanding(), 0);
  EXPECT_FALSE(list->ticking());
  EXPECT_EQ(list->entries(), 12u);  // never shrinks
}

// Two entries share tag 1; Remove works on the pointer it is given, so the earlier entry stays
// live and Find still returns it.
TEST_F(DTTimeoutTest, RemoveClearsTheEntryGivenNotTheFirstWithItsTag) {
  SerializerLock g(serializer);
  DT_Timeout::Entry* a = list->Add(frame("a"), 1, 20000, &state, 0);
  DT_Timeout::Entry* b = list->Add(frame("b"), 1, 20000, &state, 0);
  list->Remove(b);
  EXPECT_TRUE(a->inUse());
  EXPECT_FALSE(b->inUse());
  EXPECT_EQ(list->Find(1), a);
}

// Each retryable failure writes the frame again until the allowance is used; the next one is
// reported as a failure. With allowance 2, three failures give two rewrites and one failure. With
// allowance 0, the first failure is reported at once.
TEST_F(DTTimeoutTest, RetriesWriteAgainUntilTheAllowanceIsUsed) {
  struct Case {
    std::uint16_t allowance;
    int retryableFailures;
    std::size_t rewrites;
    std::size_t failures;
  } cases[] = {{2, 3, 2, 1}, {2, 2, 2, 0}, {0, 1, 0, 1}, {5, 3, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowance);
    owner.writes.clear();
    owner.failures.clear();
    SerializerLock g(serializer);
    list->Add(frame("data"), 42, 20000, &state, c.allowance);
    for (int i = 0; i < c.retryableFailures; ++i) list->HandleRetryLogic(list->Find(42), true);
    EXPECT_EQ(owner.writes.size(), c.rewrites);
    for (const auto& w : owner.writes) EXPECT_EQ(w, "data");
    EXPECT_EQ(owner.failures.size(), c.failures);
    // Every case reuses tag 42, so the list is emptied before the next Find could return an older
    // entry.
    list->RemoveAll();
  }
}

// While throttled, HandleRetryLogic writes nothing and marks the entry as waiting. The wait ends
// on the first tick past the 5000 ms congestion timeout; if the throttle has lifted by then, the
// frame is written again.
TEST_F(DTTimeoutTest, AThrottledRetryWaitsTheCongestionTimeout) {
  owner.throttled = true;
  {
    SerializerLock g(serializer);
    list->Add(frame("data"), 42, 20000, &state, 3);
    list->HandleRetryLogic(list->Find(42), false);
    EXPECT_TRUE(list->Find(42)->waitingForThrottle);
    EXPECT_TRUE(owner.writes.empty());
  }
  ticks(5);  // 5000 ms: not yet past the deadline
  EXPECT_TRUE(owner.writes.empty());
  owner.throttled = false;
  ticks(1);
  ASSERT_EQ(owner.writes.size(), 1u);  // sent again once the throttle lifted
  EXPECT_FALSE(list->Find(42)->waitingForThrottle);
  // Still throttled when the wait ends with the allowance used: given up.
  owner.throttled = true;
  {
    SerializerLock g(serializer);
    list->HandleRetryLogic(list->Find(42), false);  // retry 3 of 3 counts, no wait left
  }
  EXPECT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(list->outstanding(), 0);
}

// The new command is added from inside ReportFailure. It lands in the slot just freed by the
// expired entry and keeps the list ticking. With a 1000 ms timeout, the first entry expires on the
// second tick.
TEST_F(DTTimeoutTest, AFailedStateMaySendItsNextCommandIntoTheFreedSlot) {
  DT_Timeout::Entry* first = nullptr;
  owner.onFailure = [&] { list->Add(frame("next"), 8, 3000, &state, 0); };
  {
    SerializerLock g(serializer);
    first = list->Add(frame("first"), 7, 1000, &state, 0);
  }
  ticks(2);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(list->outstanding(), 1);
  EXPECT_EQ(list->Find(8), first);  // the same slot, now the new command's
  EXPECT_TRUE(first->inUse());
  EXPECT_TRUE(list->ticking());
}

// Here the real tick timer, armed on the serializer's thread, drives the list from the manual
// clock. Each round moves the clock by one tick and waits up to 200 for the list clock to move or
// the failure to arrive. Twenty rounds bound a 1000 ms entry that should expire on the second
// tick.
TEST_F(DTTimeoutTest, TheTickTimerRunsOnTheManualClockOnlyWhileEntriesExist) {
  {
    SerializerLock g(serializer);
    list->Add(frame("x"), 3, 1000, &state, 0);
  }
  // The timer is armed on the serializer's thread: seconds are given until
  // the entry expires, each once the list saw the one before.
  std::uint32_t seen = 0;
  for (int i = 0; i < 20 && owner.failureCount.load() == 0; ++i) {
    clock.advance(DT_Timeout::kTickMs);
    eventually(
        [&] {
          SerializerLock g(serializer);
          return list->clock() > seen || owner.failureCount.load() > 0;
        },
        200);
    SerializerLock g(serializer);
    seen = list->clock();
  }
  ASSERT_EQ(owner.failureCount.load(), 1);
  SerializerLock g(serializer);
  EXPECT_FALSE(list->ticking());
  EXPECT_EQ(list->clock(), 0u);
}

}  // namespace
