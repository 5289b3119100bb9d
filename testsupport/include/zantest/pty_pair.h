#pragma once
// A pseudo-terminal for tests: the test keeps the far side (the master) and
// plays the modem; the system opens the near side by its path, as it would
// open a serial port. Opened and closed as the simulators' (simroad/pty.h),
// but its terminal keeps the settings a new one has.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "simroad/pty.h"
#include "zantest/write_all.h"

extern char** environ;

namespace zantest {

class PtyPair {
 public:
  PtyPair() { master_ = simroad::openPlainMaster(&path_, nullptr); }
  ~PtyPair() { closeMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !path_.empty(); }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // The modem vanishes; the terminal's number stays taken (see
  // simroad/pty.h), so no other terminal answers at this path.
  void closeMaster() { simroad::closeMaster(&master_, path_); }

  // Writes everything, waiting while the pseudo-terminal is full.
  bool writeAll(const std::string& data, int timeoutMs = 10000) {
    return writeAllTo(master_, data.data(), data.size(), timeoutMs);
  }

  // Reads until n bytes arrived or the time-out passed.
  std::string readSome(size_t n, int timeoutMs = 10000) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (r > 0) out.append(buf, static_cast<size_t>(r));
      else if (r < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// What is wrong with the terminal at `path` once its modem vanished (its
// master closed), or "" when nothing is: the path must open no more, and
// the terminals opened after it must not get its number, which a driver
// reopening the path would reach. New terminals take the lowest free
// number, so a number given back shows at once.
inline std::string vanishedTerminalProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return path + " still opens";
  }
  PtyPair later[4];
  for (const auto& p : later) {
    if (p.path() == path) return path + " was given to a new terminal";
  }
  return {};
}

// Runs a program from an argument vector (no shell) and returns its
// standard output.
inline std::string runCapture(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[1024];
    ssize_t r;
    while ((r = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
    int st;
    ::waitpid(pid, &st, 0);
  }
  ::close(fds[0]);
  return out;
}

// The words of `stty -a -F path`.
inline std::vector<std::string> sttyWords(const std::string& path) {
  std::string out = runCapture({"stty", "-a", "-F", path});
  std::vector<std::string> words;
  std::string w;
  for (char c : out) {
    if (c == ' ' || c == '\n' || c == ';') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

}  // namespace zantest
