#pragma once
// The driver's end of a simulator's pseudo-terminal, played by hand: the
// test opens the slave device raw, writes the bytes a driver would write
// and reads what the modem answers, every read bounded in time.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "zantest/write_all.h"

namespace zantest {

class RawSide {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit RawSide(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
      termios t{};
      ::tcgetattr(fd_, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~RawSide() { close(); }
  RawSide(const RawSide&) = delete;
  RawSide& operator=(const RawSide&) = delete;

  bool ok() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool write(const std::uint8_t* p, std::size_t n) { return writeAllTo(fd_, p, n); }
  bool write(const Bytes& b) { return write(b.data(), b.size()); }
  bool write(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return write(b);
  }

  // Reads until n bytes came or the time-out passed.
  Bytes read(std::size_t n, int timeoutMs = 10000) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t buf[4096];
    for (;;) {
      while (out.size() < n) {
        ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
      }
      if (out.size() >= n) return out;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
  }

 protected:
  int fd_ = -1;
};

}  // namespace zantest
