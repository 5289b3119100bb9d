#pragma once
// What the road benchmarks share: the payload, the process's CPU time, the
// rates kept for the closing ratios, whole reads and writes on a
// pseudo-terminal, and the plain echo over a pseudo-terminal pair that each
// road is measured against.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <thread>

#include "simroad/pty.h"

namespace roadbench {

// Every byte value, so a driver's escaping has work.
inline std::string payload(std::size_t size) {
  std::string p(size, '\0');
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return p;
}

inline double cpuSeconds() {
  rusage r;
  ::getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

inline std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

inline bool readFull(int fd, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

inline bool writeFull(int fd, const void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(fd, static_cast<const char*>(buf) + done, n - done);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// Wall time and CPU of a measured stretch; report() also keeps the rate
// under a name for the closing ratios.
struct Measure {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpuSeconds();
  void report(benchmark::State& state, const char* name) const {
    const double n = static_cast<double>(state.iterations());
    const double rt = n / std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    state.counters["rt_per_s"] = rt;
    state.counters["cpu_us_per_rt"] = (cpuSeconds() - cpu) * 1e6 / n;
    rates()[name] = rt;
  }
};

inline void setRaw(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
}

// The side of a simulator's pseudo-terminal a driver opens, blocking and
// raw, for a one-thread program speaking the protocol; -1 if it did not
// open.
inline int openRawBlocking(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) setRaw(fd);
  return fd;
}

// How a one-thread program's round trip went: back, not sent (the run ends
// there), or the line broke (the run is failed).
enum class Trip { Back, NotSent, Broke };

// A one-thread program's round trips over fd, one per iteration, reported
// under `name`; fd is closed after.
template <class RoundTrip>
void plainRounds(benchmark::State& state, const char* name, int fd, RoundTrip roundTrip) {
  Trip last = Trip::Back;
  const Measure start;
  for (auto _ : state) {
    last = roundTrip();
    if (last != Trip::Back) break;
  }
  start.report(state, name);
  ::close(fd);
  if (last == Trip::Broke) state.SkipWithError("the line broke");
}

// A raw pseudo-terminal, both sides blocking: the far side (master) is the
// benchmark's, the near side is opened by its path as a serial device is,
// or by openNear().
struct RawPty {
  RawPty() {
    std::string error;
    master = simroad::openPlainMaster(&path, &error);
    if (master < 0) return;
    const int fl = ::fcntl(master, F_GETFL);
    if (fl >= 0) ::fcntl(master, F_SETFL, fl & ~O_NONBLOCK);
    setRaw(master);
  }
  ~RawPty() {
    hangUp();
    if (master >= 0) ::close(master);
  }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;
  bool ok() const { return master >= 0 && !path.empty(); }
  bool openNear() {
    near = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (near >= 0) setRaw(near);
    return near >= 0;
  }
  // Closing the near side ends a read on the far side.
  void hangUp() {
    if (near >= 0) ::close(near);
    near = -1;
  }
  int master = -1;
  int near = -1;
  std::string path;
};

// size bytes written to one side of a raw pseudo-terminal pair and read
// back, echoed by a thread on the other side; reported as "echo".
inline void plainEcho(benchmark::State& state, std::size_t size) {
  RawPty pty;
  if (!pty.ok() || !pty.openNear()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // Ends when the near side hangs up (the read fails).
  std::thread echo([&] {
    std::string buf(size, '\0');
    while (readFull(pty.master, buf.data(), size) && writeFull(pty.master, buf.data(), size)) {
    }
  });
  const std::string data = payload(size);
  std::string back(size, '\0');
  const Measure start;
  for (auto _ : state) {
    if (!writeFull(pty.near, data.data(), size) || !readFull(pty.near, back.data(), size)) break;
  }
  start.report(state, "echo");
  pty.hangUp();
  echo.join();
}

}  // namespace roadbench
