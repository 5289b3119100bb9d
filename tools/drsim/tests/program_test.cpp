// zandrsim as the main job runs it: a separate process that prints the
// driver's device path first, then the traffic, and ends on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "driver_side.h"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace {

using drsim::Bytes;
using drsim_test::DriverSide;

// Runs the zandrsim binary with the given arguments, its standard output on a pipe. The destructor
// kills and reaps a child that is still running, then closes the read end.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 onto descriptor 1 makes a new
    // descriptor without the flag, so only stdout survives the exec. On failure both members stay
    // -1 and started() is false.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    args.insert(args.begin(), ZANDRSIM_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed spawn leaves pid_ at -1 while out_ is still set, so the destructor only closes the
    // pipe.
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0 && out_ >= 0; }

  // Output up to and including the line that contains `what`; empty on
  // time-out or end of output.
  std::string readUntil(const std::string& what, int timeoutMs = 10000) {
    // text_ keeps output that has been read but not yet returned. Everything up to the end of the
    // matching line is handed back, earlier lines included: with text_ "a\n/dev/pts/3\nrest" and
    // what "/dev/", it returns "a\n/dev/pts/3\n" and keeps "rest".
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      auto at = text_.find(what);
      if (at != std::string::npos) {
        auto eol = text_.find('\n', at);
        // A match whose newline has not arrived yet waits for more output.
        if (eol != std::string::npos) {
          std::string got = text_.substr(0, eol + 1);
          text_.erase(0, eol + 1);
          return got;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      // A poll time-out or interruption loops back to check the match and the deadline again.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      ssize_t r = ::read(out_, buf, sizeof buf);
      if (r <= 0) return {};
      text_.append(buf, static_cast<std::size_t>(r));
    }
  }

  // Exit status after SIGTERM, -1 when it did not end within the time-out.
  int terminate(int timeoutMs = 10000) {
    ::kill(pid_, SIGTERM);
    return wait(timeoutMs);
  }
  // Polls every 5 ms without blocking. A death by signal maps to 128 plus the signal number, so
  // SIGKILL gives 137. pid_ becomes -1 so the destructor does not signal a process already reaped.
  int wait(int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

using drsim_test::B;

TEST(Zandrsim, PrintsTheDevicePathEchoesAndEndsOnSigterm) {
  Program prog({"--gateway", "AP"});
  ASSERT_TRUE(prog.started());
  // The path line is expected to be the first output; readUntil returns it with its newline.
  std::string path = prog.readUntil("/dev/");
  ASSERT_FALSE(path.empty());
  path.pop_back();  // the line end
  DriverSide drv(path);
  ASSERT_TRUE(drv.ok()) << path;

  ASSERT_TRUE(drv.write({0x15}));
  EXPECT_EQ(drsim::hex(drv.read(7)), "01 50 2E 30 72 04 39");  // 'r' from "P.0"
  ASSERT_TRUE(drv.write({0x06}));
  // 'q' "hi" without an address; answers come from station "AP".
  ASSERT_TRUE(drv.write({0x01, 0x71, 0x10, 0x02, 0x68, 0x69, 0x10, 0x04, 0x77}));
  // The frame written is SOH 'q' DLE STX "hi" DLE EOT with check 0x77. The answer is ACK, then 'a'
  // from "AP" with check 0x75.
  EXPECT_EQ(drsim::hex(drv.read(7)), "06 01 41 50 61 04 75");
  ASSERT_TRUE(drv.write({0x06}));
  auto echo = drv.next();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->frame, (drsim::Frame{"AP", 's', B({'h', 'i'})}));
  ASSERT_TRUE(drv.write({0x06}));

  // Each readUntil consumes output up to its line, so these lines must be checked in the order
  // they are printed.
  EXPECT_FALSE(prog.readUntil("drsim: <- frame 'q' [] 2 bytes \"hi\"").empty());
  EXPECT_FALSE(prog.readUntil("drsim: -> frame 's' [AP] 2 bytes \"hi\"").empty());
  EXPECT_EQ(prog.terminate(), 0);
}

TEST(Zandrsim, RefusesBadArguments) {
  // Each of these is expected to exit with status 2, while the lower-case gateway address below
  // exits with 1.
  for (auto args : std::vector<std::vector<std::string>>{
           {"--quality", "300"}, {"--rssi", "x"}, {"--bogus"}, {"--gateway"}}) {
    Program prog(args);
    ASSERT_TRUE(prog.started());
    EXPECT_EQ(prog.wait(), 2) << args[0];
  }
  Program prog({"--gateway", "lower"});
  ASSERT_TRUE(prog.started());
  EXPECT_EQ(prog.wait(), 1);
}

}  // namespace
