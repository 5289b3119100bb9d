#pragma once
// Tests on the kernel's own routing tables, each in a network namespace of its
// own: the test forks a child that enters a new network namespace (and a user
// namespace when not root) before it starts any thread, runs the body there
// and ends; the host's tables are never touched. Checks in the body are
// GoogleTest's; the child's failures are printed by the child and make its
// exit status non-zero, which the parent reports.
//
// Peers: `ip` reads the tables back (runIp), a second namespace holds the far
// end of a veth pair where a real neighbour must answer (Peer).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zantest/child_body.h"

namespace zantest {

// Writes a whole small file; false on failure.
inline bool writeProcFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Enters a new network namespace (with a user namespace when not root) and
// brings its loopback up. Empty on success, else why not. The calling process
// must have no other thread.
inline std::string enterNetns() {
  if (::geteuid() != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return std::string("unshare(user+net): ") + std::strerror(errno);
    writeProcFile("/proc/self/setgroups", "deny");
    if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map the user into its namespace";
  } else if (::unshare(CLONE_NEWNET) != 0) {
    return std::string("unshare(net): ") + std::strerror(errno);
  }
  return {};
}

// enterNetns for a program's main, before any thread: false, with the reason
// on stderr, where this machine gives no namespace.
inline bool enterNetnsOrSay() {
  const std::string refused = enterNetns();
  if (refused.empty()) return true;
  std::fprintf(stderr, "skipped: no network namespace here: %s\n", refused.c_str());
  return false;
}

struct RunResult {
  int status = -1;  // exit status; -1 when it could not run or timed out
  std::string out;
};

// Runs a program from its argument vector with its output through a pipe,
// for up to timeoutMs.
inline RunResult runProgram(const std::vector<std::string>& argv, int timeoutMs = 10000) {
  RunResult r;
  // Made before the fork: the child of a process with threads must not
  // allocate, another thread may have held the allocator's lock.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return r;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// A program with these arguments; its output. A failing command fails the
// test.
inline std::string runChecked(std::vector<std::string> argv) {
  RunResult r = runProgram(argv);
  std::string line;
  for (const std::string& a : argv) line += a + " ";
  EXPECT_EQ(r.status, 0) << line;
  return r.out;
}

// Running programs of that name that this process started (the outside
// commands of code under test, such as `ip`); zombies are not counted.
inline std::size_t childrenNamed(const std::string& name) {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string stat;
      std::getline(in, stat);
      const std::size_t open = stat.find('(');
      const std::size_t close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      char state = 0;
      long parent = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
      n += stat.substr(open + 1, close - open - 1) == name && parent == ::getpid() && state != 'Z';
    }
    ::closedir(d);
  }
  return n;
}

// `ip` with these (blank-separated) arguments.
inline std::string runIp(const std::string& args) {
  std::vector<std::string> argv{"ip"};
  for (std::string& w : words(args)) argv.push_back(std::move(w));
  return runChecked(argv);
}

// Runs body in a child in a network namespace of its own; skips the test,
// saying why, when the kernel refuses the namespace.
inline void inNetns(const std::function<void()>& body, int timeoutMs = 60000) {
  runInChild("namespace", "no network namespace here",
             [] {
               std::string refused = enterNetns();
               if (refused.empty()) runIp("link set lo up");
               return refused;
             },
             body, timeoutMs);
}

// The far end of a veth pair in a namespace of its own: a child process that
// enters a new network namespace and waits; the caller moves the link in and
// configures it through nsenter. Ends with the object.
class Peer {
 public:
  Peer() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold_, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold_[1]);
      const char ok = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
      if (::write(ready[1], &ok, 1) < 0) {
      }
      char c;
      while (::read(hold_[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    char ok = 0;
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) == 1 && ::read(ready[0], &ok, 1) == 1) ok_ = ok == 1;
    ::close(ready[0]);
  }
  ~Peer() {
    if (pid_ > 0) {
      ::close(hold_[1]);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool ok() const { return ok_; }
  int pid() const { return pid_; }
  // The peer's network namespace, as a path others can enter.
  std::string netPath() const { return "/proc/" + std::to_string(pid_) + "/ns/net"; }
  // `ip` with these arguments inside the peer's namespace.
  std::string ip(const std::string& args) const {
    std::vector<std::string> argv{"nsenter", "--net=" + netPath(), "ip"};
    for (std::string& w : words(args)) argv.push_back(std::move(w));
    return runChecked(argv);
  }

 private:
  int pid_ = -1;
  int hold_[2] = {-1, -1};
  bool ok_ = false;
};

}  // namespace zantest
