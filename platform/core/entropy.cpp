/*
 * Thin wrappers over the kernel and processor for the crypto library: zeroing memory, two timing
 * sources, and kernel random bytes.
 */
#include "plat/entropy.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace plat {

void secureWipe(void* p, std::size_t n) {
  // A null pointer or zero length does nothing.
  if (p != nullptr && n > 0) explicit_bzero(p, n);
}

std::uint32_t runtimeClockMs() {
  using namespace std::chrono;
  // Truncated to 32 bits, so it wraps after about 49.7 days.
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint64_t cycleCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}

bool osRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // getrandom may return fewer bytes than asked or fail with EINTR; the loop asks again for the
    // rest until n reaches 0.
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace plat
