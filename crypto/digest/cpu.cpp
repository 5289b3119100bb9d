/*
 * Decides whether the SHA instruction path may run. CPU support for SSSE3, SSE4.1 and the SHA
 * extensions, read from CPUID leaves 1 and 7, is probed once and cached. A relaxed atomic switch
 * can turn the path off at run time, and other architectures report no support.
 */
#include <atomic>

#include "vumo/digest/md_engine.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vumo {
namespace {

bool detect() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  bool sha = (b >> 29) & 1;
  return ssse3 && sse41 && sha;
#else
  return false;
#endif
}

std::atomic<bool> g_allowed{true};

}  // namespace

bool shaExtensionsAvailable() {
  static const bool available = detect();
  return available;
}

void setShaExtensionsAllowed(bool allowed) { g_allowed.store(allowed, std::memory_order_relaxed); }
bool shaExtensionsAllowed() { return g_allowed.load(std::memory_order_relaxed) && shaExtensionsAvailable(); }

}  // namespace vumo
