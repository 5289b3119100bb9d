#pragma once
// Secrets (key schedules, plaintext blocks held in scratch buffers) are wiped
// with a store the optimiser may not drop, so nothing lingers in freed or
// reused memory.
#include <cstddef>
#include <cstring>

namespace vumo {

inline void wipe(void* p, size_t n) {
  if (p != nullptr && n != 0) {
    explicit_bzero(p, n);
  }
}

}  // namespace vumo
