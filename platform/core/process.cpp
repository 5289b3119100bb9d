#include "plat/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "plat/errors.h"
#include "plat/filename.h"
#include "plat/sync.h"
#include "plat/types.h"
#include "plat/winconst.h"

extern char** environ;

namespace plat {
namespace {

// Programs closed while still running; reaped whenever a program is started
// or closed, so an ended one does not linger as a zombie.
std::mutex g_orphanMutex;
std::vector<int> g_orphans;

// The programs under way: started, not yet seen to end, and still held by
// their Process. Slots hold a pid or 0; lock-free, so a program ending in
// haste can read them whatever other threads hold.
constexpr std::size_t kUnderWaySlots = 256;
std::atomic<int> g_underWay[kUnderWaySlots];

void markUnderWay(int pid) {
  for (auto& slot : g_underWay) {
    int none = 0;
    if (slot.compare_exchange_strong(none, pid)) return;
  }
  // Full: this one is not ended by killUnderWay, only by its own kill.
}

void unmarkUnderWay(int pid) {
  for (auto& slot : g_underWay) {
    int mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// SIGKILL to the program's process group, which it leads: it was started in
// a session of its own, so whatever it forked goes with it. A program that
// moved to another group is still reached by its own pid.
bool killGroup(int pid) {
  const bool group = ::kill(-pid, SIGKILL) == 0;
  const bool self = ::kill(pid, SIGKILL) == 0;
  return group || self;
}

void reapOrphans() {
  std::lock_guard lock(g_orphanMutex);
  std::erase_if(g_orphans, [](int pid) {
    int status = 0;
    int rc = ::waitpid(pid, &status, WNOHANG);
    return rc == pid || (rc < 0 && errno == ECHILD);
  });
}

bool isFile(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// A bare name: the program's own folder first, as Windows searches, then
// PATH. Relative PATH entries are skipped: what runs must not depend on the
// current folder.
std::string searchProgram(const std::string& name) {
  std::string own = folderOf(currentProgramPath());
  if (!own.empty() && isFile(own + "/" + name)) return own + "/" + name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!dir.empty() && dir[0] == '/' && isFile(dir + "/" + name)) return dir + "/" + name;
  }
  return {};
}

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

std::string programFileName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (out.size() >= 4 && equalsNoCase(std::string_view(out).substr(out.size() - 4), ".exe"))
    out.resize(out.size() - 4);
  return out;
}

std::string currentProgramPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      ended_(o.ended_),
      exitCode_(o.exitCode_),
      termSignal_(o.termSignal_) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    close();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    ended_ = o.ended_;
    exitCode_ = o.exitCode_;
    termSignal_ = o.termSignal_;
  }
  return *this;
}

std::uint32_t Process::start(const std::vector<std::string>& argv, Process& out) {
  return startPiped(argv, out, nullptr);
}

std::uint32_t Process::startPiped(const std::vector<std::string>& argv, Process& out, int* output) {
  out.close();
  reapOrphans();
  if (argv.empty() || argv[0].empty()) return ERROR_INVALID_PARAMETER;
  std::string file = programFileName(argv[0]);
  if (file.find('/') == std::string::npos) {
    file = searchProgram(file);
    if (file.empty()) return ERROR_FILE_NOT_FOUND;
  }

  std::vector<std::string> args(argv);
  args[0] = file;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipeFds[2] = {-1, -1};
  if (output) {
    *output = -1;
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) rc = errno;
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, file.c_str(), &actions, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  if (rc != 0 && pipeFds[0] >= 0) ::close(pipeFds[0]);
  if (rc == 0 && output) *output = pipeFds[0];
  if (rc == ENOENT && !folderOf(file).empty() && !isFile(folderOf(file))) return ERROR_PATH_NOT_FOUND;
  if (rc != 0) return win32ErrorFromErrno(rc);

  out.pid_ = pid;
  out.pidfd_ = openPidfd(pid);
  markUnderWay(pid);
  return ERROR_SUCCESS;
}

bool Process::kill() {
  // Not once reaped: the number may belong to another program by then.
  if (pid_ <= 0 || ended_) return false;
  return killGroup(pid_);
}

void Process::killUnderWay() {
  for (auto& slot : g_underWay) {
    const int pid = slot.load();
    if (pid > 0) killGroup(pid);
  }
}

bool Process::reap() {
  for (;;) {
    int status = 0;
    const int rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
      ended_ = true;
      unmarkUnderWay(pid_);
      if (WIFSIGNALED(status)) {
        termSignal_ = WTERMSIG(status);
        exitCode_ = 128u + static_cast<std::uint32_t>(termSignal_);
      } else {
        exitCode_ = static_cast<std::uint32_t>(WEXITSTATUS(status));
      }
      return true;
    }
    if (rc == 0) return false;
    if (errno == EINTR) continue;
    // Reaped elsewhere (SIGCHLD ignored): it has ended, its status is lost.
    if (errno == ECHILD) {
      ended_ = true;
      unmarkUnderWay(pid_);
    }
    return ended_;
  }
}

std::uint32_t Process::wait(std::uint32_t timeoutMs) {
  if (pid_ <= 0) return WAIT_FAILED;
  if (ended_ || reap()) return WAIT_OBJECT_0;
  if (timeoutMs == 0) return WAIT_TIMEOUT;
  // A watcher turns the program's end into an event, so that the wait itself
  // is one of the platform's and its time-out runs on the one clock. The
  // watcher only looks (WNOWAIT); the status is collected here.
  Event ended(Event::ManualReset);
  const int stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) return WAIT_FAILED;
  const int pid = pid_;
  const int pidfd = pidfd_;
  std::thread watcher([&ended, stopFd, pid, pidfd] {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
      if (info.si_pid == pid) break;
      // Readable once the program has ended; without a pidfd, look again
      // every 10 ms.
      pollfd fds[2] = {{stopFd, POLLIN, 0}, {pidfd, POLLIN, 0}};
      ::poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 10);
      if (fds[0].revents & POLLIN) return;
    }
    ended.set();
  });
  const std::uint32_t result = waitForSingle(ended, timeoutMs);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stopFd, &one, sizeof one);
  watcher.join();
  ::close(stopFd);
  if (reap()) return WAIT_OBJECT_0;
  return result == WAIT_FAILED ? WAIT_FAILED : WAIT_TIMEOUT;
}

std::optional<std::uint32_t> Process::exitCode() const {
  if (!ended_) return std::nullopt;
  return exitCode_;
}

void Process::close() {
  if (pid_ > 0 && !ended_ && wait(0) != WAIT_OBJECT_0) {
    // Let go: it runs on detached, no longer a command under way.
    unmarkUnderWay(pid_);
    std::lock_guard lock(g_orphanMutex);
    g_orphans.push_back(pid_);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  ended_ = false;
  exitCode_ = 0;
  termSignal_ = 0;
  reapOrphans();
}

}  // namespace plat
