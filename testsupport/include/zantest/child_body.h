#pragma once
// A test body that must run in a process of its own (one that enters a
// namespace, or mounts): the test forks, the child prepares itself and runs
// the body, the parent waits with a bound. Checks in the body are
// GoogleTest's; the child prints its own failures and its exit status says
// whether there were any. A child that cannot prepare itself skips the test
// with the reason it gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace zantest {

// The child's exit status when prepare() refused.
constexpr int kChildBodySkip = 77;

// prepare runs first in the child and answers empty, or why it cannot; `what`
// names the child in messages, `skipSays` opens the skip's message.
inline void runInChild(const char* what, const char* skipSays, const std::function<std::string()>& prepare,
                       const std::function<void()>& body, int timeoutMs) {
  int why[2];
  ASSERT_EQ(::pipe2(why, O_CLOEXEC), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(why[0]);
    const std::string refused = prepare();
    if (!refused.empty()) {
      if (::write(why[1], refused.data(), refused.size()) < 0) {
      }
      ::_exit(kChildBodySkip);
    }
    ::close(why[1]);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ::close(why[1]);
  int st = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pid_t done;
  while ((done = ::waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    ::close(why[0]);
    FAIL() << "the " << what << " child did not end within " << timeoutMs << " ms";
  }
  char reason[256] = {};
  const ssize_t n = ::read(why[0], reason, sizeof reason - 1);
  ::close(why[0]);
  ASSERT_TRUE(WIFEXITED(st)) << "the " << what << " child was killed by signal " << WTERMSIG(st) << " ("
                             << strsignal(WTERMSIG(st)) << ")";
  if (WEXITSTATUS(st) == kChildBodySkip) GTEST_SKIP() << skipSays << ": " << (n > 0 ? reason : "");
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the " << what << " child failed (its messages are above)";
}

}  // namespace zantest
