#pragma once
// The few operating-system services the crypto library needs: wiping secrets,
// the timing sources its entropy collection samples, and the kernel's own
// random bytes as the fallback that is always there.
#include <cstddef>
#include <cstdint>

namespace plat {

// Overwrites memory with zeros in a way the compiler cannot drop.
void secureWipe(void* p, std::size_t n);

// Milliseconds of real time since an arbitrary start, as the Windows run-time
// library's clock() counts them (Linux clock() counts CPU time instead, which
// does not advance while a thread waits).
std::uint32_t runtimeClockMs();

// The processor's time-stamp counter; where there is none, a nanosecond
// monotonic clock stands in.
std::uint64_t cycleCounter();

// Fills buf with bytes from the kernel's random source (getrandom). Returns
// false only when the kernel cannot give them.
bool osRandom(void* buf, std::size_t n);

}  // namespace plat
