/*
 * Tests the platform's Win32-style synchronisation layer: auto- and manual-reset events polled
 * with a zero timeout, waits on one or several waitables, threads that are themselves waitable and
 * report ids and exit codes, per-thread message queues, and a recursive critical section. Where a
 * worker thread is involved, a manual-reset event it waits on orders its steps against the main
 * thread's assertions. Every blocking wait is bounded at 10000 ms, so a hang fails the test
 * instead of stalling it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "zantest/eventually.h"

namespace {

using plat::Event;
using plat::WAIT_OBJECT_0;
using plat::WAIT_TIMEOUT;

// One table row. The event is built from kind and initial, then ops run in order, and each 'w'
// consumes the next entry of results, so results needs exactly one entry per 'w'.
struct EventCase {
  const char* name;
  Event::Kind kind;
  bool initial;
  std::vector<char> ops;  // 's' set, 'r' reset, 'w' poll (next expected result)
  std::vector<std::uint32_t> results;
};

// Worked row: "auto not set" polls and times out, sets, polls and is released (which clears the
// auto-reset event), then polls and times out again, giving three results for three 'w's.
TEST(Sync, EventsTable) {
  const EventCase cases[] = {
      {"auto initially set releases once", Event::AutoReset, true, {'w', 'w'}, {WAIT_OBJECT_0, WAIT_TIMEOUT}},
      {"auto not set", Event::AutoReset, false, {'w', 's', 'w', 'w'}, {WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_TIMEOUT}},
      {"auto set twice still releases once", Event::AutoReset, false, {'s', 's', 'w', 'w'}, {WAIT_OBJECT_0, WAIT_TIMEOUT}},
      {"manual stays set", Event::ManualReset, true, {'w', 'w', 'r', 'w'}, {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_TIMEOUT}},
      {"manual reset then set", Event::ManualReset, false, {'w', 's', 'w', 'w'}, {WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_OBJECT_0}},
      {"auto reset before wait", Event::AutoReset, true, {'r', 'w'}, {WAIT_TIMEOUT}},
  };
  for (const auto& c : cases) {
    Event ev(c.kind, c.initial);
    std::size_t next = 0;
    for (char op : c.ops) {
      if (op == 's') ev.set();
      if (op == 'r') ev.reset();
      if (op == 'w') {
        // Checks the index before reading results, so a row with too few results fails instead of
        // reading past the vector.
        ASSERT_LT(next, c.results.size()) << c.name;
        EXPECT_EQ(plat::waitForSingle(ev, 0), c.results[next++]) << c.name;
      }
    }
    // Catches the opposite table mistake, where results are left unconsumed.
    EXPECT_EQ(next, c.results.size()) << c.name;
  }
}

TEST(Sync, WaitAnyReturnsTheLowestSignalledObjectAndTakesOnlyIt) {
  Event a(Event::AutoReset, true), b(Event::AutoReset, true);
  plat::Waitable* objs[] = {&a, &b};
  // With wait-any, the result is WAIT_OBJECT_0 plus the index of the object taken. Both events are
  // set and a sits at index 0, so a wins and only a's auto-reset state is consumed, which leaves b
  // for the next call.
  EXPECT_EQ(plat::waitForMultiple(objs, false, 0), WAIT_OBJECT_0);
  EXPECT_EQ(plat::waitForMultiple(objs, false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(plat::waitForMultiple(objs, false, 0), WAIT_TIMEOUT);
}

TEST(Sync, WaitAllTakesEverythingAtOnceOrNothing) {
  Event a(Event::AutoReset, true), b(Event::AutoReset, false);
  plat::Waitable* objs[] = {&a, &b};
  // b is unset, so the wait-all times out, and the single poll of a then shows that it was left
  // signalled.
  EXPECT_EQ(plat::waitForMultiple(objs, true, 0), WAIT_TIMEOUT);
  EXPECT_EQ(plat::waitForSingle(a, 0), WAIT_OBJECT_0);  // a was not taken by the failed wait-all
  a.set();
  b.set();
  // Both events are set, so one wait-all takes both at once and each later single poll times out.
  EXPECT_EQ(plat::waitForMultiple(objs, true, 0), WAIT_OBJECT_0);
  EXPECT_EQ(plat::waitForSingle(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(plat::waitForSingle(b, 0), WAIT_TIMEOUT);
}

TEST(Sync, WaitAllIsReleasedByTheLastSignalFromOtherThreads) {
  // The worker sets a, then b. The wait-all can return only once both are set, and a, being
  // manual-reset, stays set while the waiter waits for b.
  Event a(Event::ManualReset), b(Event::AutoReset);
  plat::Waitable* objs[] = {&a, &b};
  auto t = plat::Thread::start([&] {
    a.set();
    b.set();
    return 0u;
  });
  EXPECT_EQ(plat::waitForMultiple(objs, true, 10000), WAIT_OBJECT_0);
}

TEST(Sync, BadObjectListsFail) {
  Event a(Event::ManualReset, true);
  // One entry more than MAXIMUM_WAIT_OBJECTS.
  std::vector<plat::Waitable*> tooMany(plat::MAXIMUM_WAIT_OBJECTS + 1, &a);
  struct Case {
    const char* name;
    std::vector<plat::Waitable*> objs;
    bool waitAll;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"null entry", {&a, nullptr}, false},
      {"duplicate in wait-all", {&a, &a}, true},
      {"too many", tooMany, false},
  };
  // Every malformed list fails outright with WAIT_FAILED instead of timing out.
  for (const auto& c : cases)
    EXPECT_EQ(plat::waitForMultiple(c.objs, c.waitAll, 0), plat::WAIT_FAILED) << c.name;
  // The same object twice is fine when any one will do.
  plat::Waitable* twice[] = {&a, &a};
  EXPECT_EQ(plat::waitForMultiple(twice, false, 0), WAIT_OBJECT_0);
}

TEST(Sync, ThreadsHaveIdsExitCodesAndAreWaitable) {
  // Atomic because the worker writes it and the main thread reads it after the worker finishes.
  std::atomic<std::uint32_t> seenId{0};
  Event go(Event::ManualReset);
  auto t = plat::Thread::start([&] {
    seenId = plat::currentThreadId();
    plat::waitForSingle(go, 10000);
    return 42u;
  });
  ASSERT_TRUE(t);
  EXPECT_NE(t->id(), 0u);
  EXPECT_NE(t->id(), plat::currentThreadId());
  // The worker is still blocked on go, so the thread is not yet signalled and has no exit code.
  EXPECT_EQ(plat::waitForSingle(*t, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(t->exitCode().has_value());
  go.set();
  // The thread object becomes signalled once its function returns, and the returned value becomes
  // its exit code.
  EXPECT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(seenId.load(), t->id());
  EXPECT_EQ(t->exitCode(), 42u);
}

TEST(Sync, AThreadGetsMessagesPostedBeforeItRuns) {
  Event go(Event::ManualReset);
  std::atomic<std::uint32_t> got{0};
  auto t = plat::Thread::start([&] {
    plat::waitForSingle(go, 10000);
    plat::Msg m;
    if (plat::peekMessage(m, plat::PM_REMOVE)) got = m.message;
    return 0u;
  });
  // The post happens before go is set, so the message is queued before the worker peeks. Its
  // success shows the thread's queue already exists when start returns.
  ASSERT_TRUE(plat::postThreadMessage(t->id(), plat::WM_USER + 5, 0, 0));
  go.set();
  ASSERT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(got.load(), plat::WM_USER + 5);
  EXPECT_FALSE(plat::postThreadMessage(t->id(), plat::WM_USER, 0, 0));  // the queue died with the thread
}

TEST(Sync, ThreadStartCanFail) {
  // Only the next start fails: it returns nullptr, and the start after it succeeds.
  plat::Thread::failNextStartForTest();
  EXPECT_EQ(plat::Thread::start([] { return 0u; }), nullptr);
  auto t = plat::Thread::start([] { return 1u; });
  ASSERT_TRUE(t);
  EXPECT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
}

TEST(Sync, AThreadMayDeleteItsOwnThreadObject) {
  std::unique_ptr<plat::Thread> t;
  Event haveIt(Event::ManualReset), done(Event::ManualReset);
  // haveIt makes sure the assignment to t is done before the worker resets t. Completion is
  // observed through done, because the thread object no longer exists to be waited on.
  t = plat::Thread::start([&] {
    plat::waitForSingle(haveIt, 10000);
    t.reset();
    done.set();
    return 0u;
  });
  haveIt.set();
  EXPECT_EQ(plat::waitForSingle(done, 10000), WAIT_OBJECT_0);
}

TEST(Sync, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  plat::CriticalSection cs;
  // Taken twice by the same thread. Another thread's try_lock must fail until both unlocks have
  // run, and must succeed after them.
  cs.lock();
  cs.lock();
  std::atomic<int> other{-1};
  auto t = plat::Thread::start([&] {
    other = cs.try_lock() ? 1 : 0;
    if (other == 1) cs.unlock();
    return 0u;
  });
  ASSERT_EQ(plat::waitForSingle(*t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(other.load(), 0);
  cs.unlock();
  cs.unlock();
  auto t2 = plat::Thread::start([&] {
    other = cs.try_lock() ? 1 : 0;
    if (other == 1) cs.unlock();
    return 0u;
  });
  ASSERT_EQ(plat::waitForSingle(*t2, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(other.load(), 1);
}

}  // namespace
