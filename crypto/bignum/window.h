#pragma once
// The exponent's side of the Montgomery exponentiations: the window width,
// the windows themselves and the table read that does not depend on them.
#include <cstddef>
#include <cstdint>

#include "vumo/bignum.h"

namespace vumo::bn {

// Exponents up to this length take plain square and multiply (public
// exponents, in practice); longer ones the fixed window.
constexpr std::int32_t kShortExponentBits = 32;

// The fixed window for an exponent of `bits` bits: fewer multiplications
// against a table (and a pass over it per window) that doubles per bit.
inline int fixedWindowBits(std::int32_t bits) {
  if (bits <= kShortExponentBits) return 1;
  if (bits <= 128) return 3;
  if (bits <= 384) return 4;
  if (bits <= 1536) return 5;
  return 6;
}

// The w bits of e (es words) from bit pos up; positions are public.
inline std::uint32_t windowAt(const Vumo_word* e, std::int32_t es, std::int32_t pos, int w) {
  std::int32_t word = pos / 32, shift = pos % 32;
  std::uint64_t v = e[word];
  if (word + 1 < es) v |= std::uint64_t{e[word + 1]} << 32;
  return static_cast<std::uint32_t>(v >> shift) & ((1u << w) - 1);
}

// out = the entry at index of a table of `entries` entries, `stride` limbs
// apart, by reading every entry and keeping one under a mask: neither a
// branch nor the addresses read depend on the index.
template <class Limb>
void selectEntry(Limb* out, const Limb* table, int entries, std::size_t stride, std::uint32_t index) {
  for (std::size_t j = 0; j < stride; ++j) out[j] = 0;
  for (int k = 0; k < entries; ++k) {
    std::uint32_t diff = static_cast<std::uint32_t>(k) ^ index;
    // All ones when diff is 0: (diff - 1) has its top bit set only then.
    const Limb mask = static_cast<Limb>(0) - static_cast<Limb>((std::uint64_t{diff} - 1) >> 63);
    const Limb* entry = table + static_cast<std::size_t>(k) * stride;
    for (std::size_t j = 0; j < stride; ++j) out[j] |= entry[j] & mask;
  }
}

}  // namespace vumo::bn
