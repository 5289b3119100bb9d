#pragma once
// Socket start-up as callers negotiate it: a version request answered with
// the version they get (the lower of theirs and 2.2) and the highest there
// is. Sockets themselves are the system's own.
#include <cstdint>

namespace plat {

struct WSADATA {
  std::uint16_t wVersion = 0;
  std::uint16_t wHighVersion = 0;
};

constexpr std::uint16_t makeWord(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | (high << 8));
}

// 0, or WSAVERNOTSUPPORTED for a request below 1.0 (nothing started).
int WSAStartup(std::uint16_t requested, WSADATA* data);
// 0, or WSANOTINITIALISED when there is no start-up left to end.
int WSACleanup();

}  // namespace plat
