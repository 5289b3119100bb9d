#pragma once
// The exponent's side of the Montgomery exponentiations: the window width,
// the windows themselves and the table read that does not depend on them.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The largest table the fixed window builds (six bits).
constexpr int kMaxTableEntries = 64;

// out = the entry at index of a table of `entries` (up to kMaxTableEntries)
// entries, `stride` limbs apart, by reading every entry and keeping one
// under a mask: neither a branch nor the addresses read depend on the index.
// 64 bytes of out at a time are gathered over all the entries in vector
// registers and written once.
template <class Limb>
void selectEntry(Limb* out, const Limb* table, int entries, std::size_t stride, std::uint32_t index) {
  using Vec = std::uint64_t __attribute__((vector_size(16)));
  constexpr std::size_t kVecs = 4;  // as unrolled below
  constexpr std::size_t kChunk = kVecs * sizeof(Vec) / sizeof(Limb);
  Vec masks[kMaxTableEntries];
  for (int k = 0; k < entries; ++k) {
    std::uint32_t diff = static_cast<std::uint32_t>(k) ^ index;
    // All ones when diff is 0: (diff - 1) has its top bit set only then.
    const std::uint64_t mask = std::uint64_t{0} - ((std::uint64_t{diff} - 1) >> 63);
    masks[k] = Vec{mask, mask};
  }
  std::size_t j = 0;
  for (; j + kChunk <= stride; j += kChunk) {
    Vec acc[kVecs] = {};
    for (int k = 0; k < entries; ++k) {
      const Limb* entry = table + static_cast<std::size_t>(k) * stride + j;
      Vec v[kVecs];
      std::memcpy(v, entry, sizeof v);
      acc[0] |= v[0] & masks[k];
      acc[1] |= v[1] & masks[k];
      acc[2] |= v[2] & masks[k];
      acc[3] |= v[3] & masks[k];
    }
    std::memcpy(out + j, acc, sizeof acc);
  }
  for (; j < stride; ++j) {
    Limb acc = 0;
    for (int k = 0; k < entries; ++k) {
      acc |= table[static_cast<std::size_t>(k) * stride + j] & static_cast<Limb>(masks[k][0]);
    }
    out[j] = acc;
  }
}

}  // namespace vumo::bn
