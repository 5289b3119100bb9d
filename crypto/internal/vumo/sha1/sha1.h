/*
 * SHA-1 described as a traits class for MdEngine: a five-word chaining value with a byte count,
 * 64-byte blocks and an 8-byte big-endian bit count in the padding. The engine drives init,
 * compress and output in that order. compress chooses between the SHA-instruction code and the
 * portable code on every call. The static_assert keeps the state within the size the public header
 * reserves.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#include "vumo/digest/md_engine.h"
#include "vumo/digest.h"
#include "vumo/object.h"

namespace vumo {

void sha1CompressPortable(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks);
// Uses the processor's SHA instructions; only call when they are available.
void sha1CompressShaNi(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks);


// The algorithm as the digest engine and the MAC see it.
struct Sha1 {
  struct State {
    std::uint32_t h[5];
    // Counts bytes, not bits; MdEngine::finish shifts the total left by 3 to get the bit length it
    // writes into the padding.
    std::uint64_t count;
  };
  static constexpr std::uint32_t kBlock = 64;
  static constexpr std::uint32_t kDigest = VUMO_SHA1_LENGTH;
  static constexpr std::uint32_t kLengthBytes = 8;
  static constexpr bool kBigEndian = true;
  static const Vumo_type* type() { return &Vumo_typeSha1; }
  static void init(State& s) {
    s.h[0] = 0x67452301u;
    s.h[1] = 0xEFCDAB89u;
    s.h[2] = 0x98BADCFEu;
    s.h[3] = 0x10325476u;
    s.h[4] = 0xC3D2E1F0u;
    s.count = 0;
  }
  static void compress(std::uint32_t* h, const std::uint8_t* p, std::size_t blocks) {
    // The switch is read again on every call, so a test that changes it affects the very next
    // compression.
    if (shaExtensionsAllowed()) {
      sha1CompressShaNi(h, p, blocks);
    } else {
      sha1CompressPortable(h, p, blocks);
    }
  }
  static void output(const std::uint32_t* h, std::uint8_t* out) {
    for (int i = 0; i < 5; ++i) storeBe32(out + 4 * i, h[i]);
  }
};
static_assert(sizeof(Sha1::State) <= VUMO_SHA1_STATE_SIZE);


}  // namespace vumo
