#pragma once
// Writing to the non-blocking descriptor of a pseudo-terminal's side.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace zantest {

// Writes all n bytes, waiting while the terminal is full, for at most
// timeoutMs; false on an error or the time-out.
inline bool writeAllTo(int fd, const void* data, std::size_t n, int timeoutMs = 10000) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t off = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (off < n) {
    const ssize_t w = ::write(fd, p + off, n - off);
    if (w > 0) {
      off += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd pf{fd, POLLOUT, 0};
    ::poll(&pf, 1, 20);
  }
  return true;
}

}  // namespace zantest
