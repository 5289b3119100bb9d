#pragma once
// The plain peer the cross-process benchmarks measure against: a Unix-domain
// seqpacket socket (abstract name) in another process that sends each frame
// back, and the ping-pong over it.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

namespace benchpeer {

constexpr std::size_t kFrame = 40;  // about the size of a message on the wire

inline sockaddr_un address(const std::string& name, socklen_t& len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

// Starts the echo on a detached thread of the peer process; false when the
// socket cannot be had.
inline bool startEcho(const std::string& name) {
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  socklen_t len = 0;
  const sockaddr_un a = address(name, len);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&a), len) != 0 || ::listen(listener, 4) != 0) return false;
  std::thread([listener] {
    for (;;) {
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      char buf[kFrame];
      ssize_t n;
      while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) ::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      ::close(c);
    }
  }).detach();
  return true;
}

// One frame there and back per iteration.
inline void pingPong(benchmark::State& state, const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  socklen_t len = 0;
  const sockaddr_un a = address(name, len);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), len) != 0) {
    state.SkipWithError("no peer socket");
    ::close(fd);
    return;
  }
  char buf[kFrame] = {};
  for (auto _ : state) {
    ::send(fd, buf, sizeof buf, MSG_NOSIGNAL);
    benchmark::DoNotOptimize(::recv(fd, buf, sizeof buf, 0));
  }
  ::close(fd);
}

}  // namespace benchpeer
