#include "plat/winsock.h"

#include <atomic>

#include "plat/winconst.h"

namespace plat {

namespace {
constexpr std::uint16_t kHighest = makeWord(2, 2);
std::atomic<int> g_started{0};

// Versions compare by major, then minor (the low byte is the major).
int rank(std::uint16_t v) { return (v & 0xFF) * 256 + (v >> 8); }
}  // namespace

int WSAStartup(std::uint16_t requested, WSADATA* data) {
  if ((requested & 0xFF) == 0) return static_cast<int>(WSAVERNOTSUPPORTED);
  if (data != nullptr) {
    data->wVersion = rank(requested) < rank(kHighest) ? requested : kHighest;
    data->wHighVersion = kHighest;
  }
  g_started.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int n = g_started.load();
  while (n > 0 && !g_started.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0 ? 0 : static_cast<int>(WSANOTINITIALISED);
}

}  // namespace plat
