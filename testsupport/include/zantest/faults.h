#pragma once
// Real faults for the fatal-signal tests, one per kind. The sanitizers must
// not catch them first, so they are kept out of their checks.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#define ZAN_NO_SANITIZE __attribute__((noinline, no_sanitize("address", "undefined", "thread")))

namespace zantest {

inline volatile std::uintptr_t g_lowAddress = 0x10;
ZAN_NO_SANITIZE inline void writeToLowAddress() {
  *reinterpret_cast<volatile int*>(g_lowAddress) = 1;
}

ZAN_NO_SANITIZE inline void divideByZero() {
  volatile int zero = 0;
  volatile int r = 10 / zero;
  (void)r;
}

ZAN_NO_SANITIZE inline void illegalInstruction() {
  __builtin_trap();
}

ZAN_NO_SANITIZE inline void breakpoint() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("int3");
#elif defined(__aarch64__)
  asm volatile("brk #0");
#else
  ::raise(SIGTRAP);
#endif
}

inline volatile int g_depth = 0;
ZAN_NO_SANITIZE inline int recurse(int n) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(n);
  g_depth = g_depth + 1;
  if (g_depth < 0) return pad[0];  // never: unbounded, but not provably so
  return recurse(n + 1) + pad[0];
}

inline void overflowStack() {
  recurse(0);
}

// Reading a mapped page that lies beyond the end of its file. The file has
// no name: the process dies here, and a named one would be left behind.
ZAN_NO_SANITIZE inline void pageError() {
  int fd = ::memfd_create("empty", 0);
  void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  volatile char c = *static_cast<volatile char*>(p);
  (void)c;
}

}  // namespace zantest
