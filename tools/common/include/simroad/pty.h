#pragma once
// The pseudo-terminal a simulator plays its modem on: its master opened raw,
// and closed so that the terminal's number stays taken.
//
// A terminal's number is free again once its master and every descriptor of
// its slave side are closed, and the next terminal opened anywhere on the
// machine may get it. A driver that reopens its port by the old path after
// its modem vanished would then reach whatever plays on that new terminal,
// another test's modem for one. So a closed master leaves a descriptor of
// its slave side held: the path is gone (opening it fails), and the number
// is not handed out again while the process keeps the last kKeptNumbers.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace simroad {

inline std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Whether a read of the terminal would find bytes. Asked by poll, not by
// FIONREAD: bytes just written to the other side may still wait in the
// kernel's hand-over buffer, which FIONREAD does not count and poll first
// hands over. A simulator that judged itself idle by FIONREAD let a test
// move its clock past a frame still on its way.
inline bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Makes an open master non-blocking and raw (a cooked terminal would echo
// our bytes and rewrite line ends before the driver set up its side) and
// finds the path of its slave side.
inline bool prepareMaster(int fd, std::string* slavePath, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = errnoText(what);
    return false;
  };
  char name[128];
  if (::ptsname_r(fd, name, sizeof name) != 0) return fail("ptsname");
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return fail("fcntl");
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail("tcgetattr");
  ::cfmakeraw(&t);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail("tcsetattr");
  *slavePath = name;
  return true;
}

// Opens a new master, non-blocking and closed on exec, its terminal left as
// the system sets a new one up (the tests' pairs start from that); -1 (with
// the reason in *error) when none could be had.
inline int openPlainMaster(std::string* slavePath, std::string* error) {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = errnoText("posix_openpt");
    return -1;
  }
  char name[128];
  const bool unlocked = ::grantpt(fd) == 0 && ::unlockpt(fd) == 0;
  if (!unlocked || ::ptsname_r(fd, name, sizeof name) != 0) {
    if (error) *error = errnoText(unlocked ? "ptsname" : "unlockpt");
    ::close(fd);
    return -1;
  }
  *slavePath = name;
  return fd;
}

// Opens a new master, non-blocking, raw and closed on exec; -1 (with the
// reason in *error) when none could be had.
inline int openMaster(std::string* slavePath, std::string* error) {
  const int fd = openPlainMaster(slavePath, error);
  if (fd >= 0 && !prepareMaster(fd, slavePath, error)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the slave side of an open master for holding: through the master
// where the kernel allows it (no path, no exclusive mode in the way), else
// by its path; -1 if neither worked.
inline int openSlave(int masterFd, const std::string& slavePath) {
  constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
#ifdef TIOCGPTPEER
  const int fd = ::ioctl(masterFd, TIOCGPTPEER, kFlags);
  if (fd >= 0) return fd;
#endif
  return ::open(slavePath.c_str(), kFlags);
}

// Keeps a slave descriptor open, the last kKeptNumbers of them, for the
// process's life: long enough for every test that knew the path to be over.
inline void keepNumber(int slaveFd) {
  constexpr std::size_t kKeptNumbers = 64;
  static std::mutex m;
  static std::deque<int> kept;
  if (slaveFd < 0) return;
  std::lock_guard<std::mutex> g(m);
  kept.push_back(slaveFd);
  if (kept.size() > kKeptNumbers) {
    ::close(kept.front());
    kept.pop_front();
  }
}

// Closes a master, its terminal's number kept taken; *fd becomes -1.
inline void closeMaster(int* fd, const std::string& slavePath) {
  if (*fd < 0) return;
  keepNumber(openSlave(*fd, slavePath));
  ::close(*fd);
  *fd = -1;
}

}  // namespace simroad
