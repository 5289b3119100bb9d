// The simulators' I/O thread: what a wait reports, a stop that ends a loop
// sleeping without a time-out, and commands handed over in order.
#include "simroad/io_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "simroad/pty.h"
#include "zantest/eventually.h"

using zantest::eventually;

namespace {

// A simulator's terminal with the driver's side held open.
struct Terminal {
  Terminal() {
    master = simroad::openMaster(&path, &error);
    if (master >= 0) slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Terminal() {
    if (slave >= 0) ::close(slave);
    simroad::closeMaster(&master, path);
  }
  bool ok() const { return master >= 0 && slave >= 0; }
  int master = -1;
  int slave = -1;
  std::string path;
  std::string error;
};

TEST(SimIoThreadTest, WaitReportsWhatEndedIt) {
  Terminal t;
  ASSERT_TRUE(t.ok()) << t.error;
  simroad::IoThread io;
  std::string error;
  // The thread ends at once; the waits below run on the test's thread.
  ASSERT_TRUE(io.start([] {}, &error)) << error;

  struct Case {
    const char* what;
    bool wake;
    bool bytes;
    bool woken;
    bool input;
  };
  const Case cases[] = {
      {"nothing: the time-out", false, false, false, false},
      {"a wake-up", true, false, true, false},
      {"bytes from the driver's side", false, true, false, true},
      {"both", true, true, true, true},
  };
  for (const Case& c : cases) {
    if (c.wake) io.wake();
    if (c.bytes) {
      ASSERT_EQ(::write(t.slave, "x", 1), 1);
    }
    const auto r = io.wait(t.master, POLLIN, c.wake || c.bytes ? 5000 : 10);
    EXPECT_FALSE(r.failed) << c.what;
    EXPECT_EQ(r.woken, c.woken) << c.what;
    EXPECT_EQ((r.revents & POLLIN) != 0, c.input) << c.what;
    char b;
    if (c.bytes) {
      ASSERT_EQ(::read(t.master, &b, 1), 1);
    }
    // A wake-up is taken by the wait that reported it.
    EXPECT_FALSE(io.wait(-1, 0, 0).woken) << c.what;
  }
}

TEST(SimIoThreadTest, StopEndsALoopThatSleepsWithoutTimeOut) {
  Terminal t;
  ASSERT_TRUE(t.ok()) << t.error;
  simroad::IoThread io;
  std::atomic<bool> ended{false};
  std::string error;
  ASSERT_TRUE(io.start(
      [&] {
        while (!io.quitting()) io.wait(t.master, POLLIN, -1);
        ended = true;
      },
      &error))
      << error;
  ASSERT_TRUE(eventually([&] { return io.waiting(); }));
  auto stopped = std::async(std::launch::async, [&] {
    io.stop();
    io.stop();  // a second stop finds nothing to join
  });
  const bool inTime = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Without the wake-up the loop would sleep for ever: bytes end the wait
  // so that a failing test still ends.
  if (!inTime) {
    [[maybe_unused]] ssize_t w = ::write(t.slave, "x", 1);
  }
  stopped.wait();
  EXPECT_TRUE(inTime);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(io.waiting());
}

TEST(SimIoThreadTest, CommandsReachTheLoopInOrder) {
  simroad::IoThread io;
  simroad::CommandQueue<int> commands(io);
  std::mutex m;
  std::vector<int> seen;
  std::string error;
  ASSERT_TRUE(io.start(
      [&] {
        while (!io.quitting()) {
          for (int c : commands.take()) {
            std::lock_guard<std::mutex> g(m);
            seen.push_back(c);
          }
          // No terminal and no time-out: only a post wakes it.
          io.wait(-1, 0, -1);
        }
      },
      &error))
      << error;
  // Each round is posted while the loop sleeps: only the posts wake it.
  constexpr std::size_t kRounds = 5;
  constexpr std::size_t kPerRound = 40;
  constexpr std::size_t kCommands = kRounds * kPerRound;
  for (std::size_t round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(eventually([&] { return io.waiting(); }));
    for (std::size_t i = 0; i < kPerRound; ++i) commands.post(static_cast<int>(round * kPerRound + i));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> g(m);
      return seen.size() == (round + 1) * kPerRound;
    })) << "round "
        << round;
  }
  io.stop();
  EXPECT_TRUE(commands.empty());
  for (std::size_t i = 0; i < kCommands; ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
}

}  // namespace
