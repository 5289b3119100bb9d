#pragma once
// Programs started from an argument vector: never through a shell, detached
// in a session of their own, with standard input and output on /dev/null and
// no other descriptor inherited. The system names its programs in their
// Windows form ("zanpopup.exe", or a folder, a backslash and such a name);
// this is the one place where that maps to the Linux program: backslashes
// become slashes and a ".exe" ending (any case) is dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The file a program name maps to.
std::string programFileName(std::string_view name);
// The running program's own file path.
std::string currentProgramPath();

// A started program. Closing it (or dropping it) does not stop the program;
// one that is still running is reaped later, so none is left a zombie.
class Process {
 public:
  Process() = default;
  ~Process() { close(); }
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] with the arguments that follow. A name without a folder
  // is looked for in the running program's folder, then in the absolute
  // folders of PATH. Returns ERROR_SUCCESS, or the Win32 error:
  // ERROR_FILE_NOT_FOUND for a missing program, ERROR_PATH_NOT_FOUND for a
  // missing folder, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ...
  static std::uint32_t start(const std::vector<std::string>& argv, Process& out);
  // As start, with the program's standard output on a pipe: *output receives
  // its read end (close-on-exec), which the caller closes.
  static std::uint32_t startPiped(const std::vector<std::string>& argv, Process& out, int* output);

  bool isOpen() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Waits up to timeoutMs (INFINITE for no limit) of the platform's clock
  // for the program to end: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. A
  // test's manual clock bounds it; the wait counts as one of the clock's
  // waiters.
  std::uint32_t wait(std::uint32_t timeoutMs);
  // Once ended: its exit status, or 128 + the signal that killed it.
  std::optional<std::uint32_t> exitCode() const;
  // Once ended by a signal: the signal; else 0.
  int termSignal() const { return ended_ ? termSignal_ : 0; }
  void close();
  // Kills the program and its process group, whatever it forked (SIGKILL);
  // false when it was not running.
  bool kill();
  // Kills every program of this process that is under way: started, not
  // seen to end, and not let go by close. For a program that ends in haste
  // and must not leave its commands running; safe whatever locks other
  // threads hold.
  static void killUnderWay();

 private:
  // Collects the status of an ended program; false while it runs.
  bool reap();

  int pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  std::uint32_t exitCode_ = 0;
  int termSignal_ = 0;
};

}  // namespace plat
