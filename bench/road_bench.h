#pragma once
// What the road benchmarks share: the payload, the process's CPU time, the
// rates kept for the closing ratios and whole reads and writes on a
// pseudo-terminal for the plain-echo peer.
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <string>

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

}  // namespace roadbench
