#pragma once
// The 32x32-bit word product. The cryptographic module's build forms it from
// 16-bit halves; both forms give the same 64-bit result.
#include <cstdint>

namespace vumo {

inline std::uint64_t mulWords(std::uint32_t a, std::uint32_t b) {
#if defined(ZAN_CRYPTO_MODULE)
  std::uint32_t al = a & 0xFFFF, ah = a >> 16, bl = b & 0xFFFF, bh = b >> 16;
  std::uint64_t ll = std::uint64_t{al * bl};
  std::uint64_t lh = std::uint64_t{al * bh};
  std::uint64_t hl = std::uint64_t{ah * bl};
  std::uint64_t hh = std::uint64_t{ah * bh};
  return ll + ((lh + hl) << 16) + (hh << 32);
#else
  return std::uint64_t{a} * b;
#endif
}

}  // namespace vumo
