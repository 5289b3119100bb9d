/*
 * Tests named events: the first opener of a name fixes whether it resets manually or automatically
 * and whether it starts set, and later openers share that state. An automatic-reset set releases
 * one waiter, and the event is shared across a fork. The fixture points the runtime folder at a
 * fresh temporary folder for each test and clears it afterwards.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "plat/namedevent.h"
#include "plat/runtimedir.h"
#include "zantest/eventually.h"
#include "zantest/temp_dir.h"
#include "zantest/thread_state.h"

using zantest::eventually;

using namespace plat;

namespace {

class NamedEventTest : public ::testing::Test {
 protected:
  void SetUp() override { setRuntimeDir(dir.path()); }
  void TearDown() override { setRuntimeDir(""); }
  zantest::TempDir dir;
};

TEST_F(NamedEventTest, FirstOpenerDecidesKindAndState) {
  auto a = NamedEvent::open("ev", NamedEvent::ManualReset, true);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->created());
  // Asking for AutoReset and unset here changes nothing, since the event already exists.
  auto b = NamedEvent::open("ev", NamedEvent::AutoReset, false);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->created());
  // Manual reset and set, as the first opener made it.
  EXPECT_EQ(b->wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(b->wait(0), WAIT_OBJECT_0);
  a->reset();
  EXPECT_EQ(b->wait(0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, AutoResetReleasesOneWaiterPerSet) {
  auto a = NamedEvent::open("token", NamedEvent::AutoReset, true);
  auto b = NamedEvent::open("token", NamedEvent::AutoReset, true);
  // a's wait consumes the single set, so b finds the event unset even though it also asked for it
  // to start set.
  EXPECT_EQ(a->wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(b->wait(0), WAIT_TIMEOUT);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    tid = zantest::currentThreadTid();
    // Bounded only so that a set that wakes no one fails instead of hanging.
    EXPECT_EQ(b->wait(30000), WAIT_OBJECT_0);
    done = true;
  });
  // The set comes while the waiter is parked on the event, not before it began.
  EXPECT_TRUE(eventually([&] { return tid.load() != 0 && zantest::threadWaits(tid.load()); }));
  a->set();
  const bool released = eventually([&] { return done.load(); });
  t.join();
  EXPECT_TRUE(released);
  // The released thread used up the set, so the event is unset again.
  EXPECT_EQ(a->wait(0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, SharedWithAnotherProcess) {
  auto ev = NamedEvent::open("cross", NamedEvent::ManualReset, false);
  ASSERT_NE(ev, nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto child = NamedEvent::open("cross", NamedEvent::ManualReset, false);
    // Exit code 2 marks a child that could not join the existing event; _exit skips exit handlers
    // and static destructors inherited from the parent.
    if (!child || child->created()) ::_exit(2);
    child->set();
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ev->wait(10000), WAIT_OBJECT_0);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
