// SHA-256 and SHA-224 (FIPS 180-4).
#include "vumo/sha256/sha256.h"

#include "vumo/digest/md_engine.h"

namespace vumo {

// Round constants, aligned to 16 bytes because the vector code reads them with aligned 16-byte
// loads.
alignas(16) const std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Runs the 64 SHA-256 rounds on each 64-byte block and adds the result into h, carrying the
// chaining value from one block to the next.
void sha256CompressPortable(std::uint32_t h[8], const std::uint8_t* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
// Computes schedule word i in place in a ring of 16 words. w[i & 15] holds word i - 16, and the
// offsets 14, 9 and 1 reach words i - 2, i - 7 and i - 15.
#define VUMO_S256_SCHED(i)                                                                           \
  (w[(i) & 15] += (rotr32(w[((i) + 14) & 15], 17) ^ rotr32(w[((i) + 14) & 15], 19) ^                \
                   (w[((i) + 14) & 15] >> 10)) +                                                    \
                  w[((i) + 9) & 15] +                                                               \
                  (rotr32(w[((i) + 1) & 15], 7) ^ rotr32(w[((i) + 1) & 15], 18) ^ (w[((i) + 1) & 15] >> 3)))
// t1 adds h, the rotations of e, the choice of f or g by e, the constant and the word. t2 adds the
// rotations of a and the majority. Only d and h are written, and the order of the arguments
// rotates the roles.
#define VUMO_S256_R(a, b, c, d, e, f, g, h, k, wi)                                           \
  {                                                                                          \
    std::uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + (g ^ (e & (f ^ g))) + \
                       (k) + (wi);                                                           \
    std::uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) | (c & (a | b))); \
    d += t1;                                                                                 \
    h = t1 + t2;                                                                             \
  }
// After eight rounds, the eight names are back in their starting roles.
#define VUMO_S256_8(j, W)                                                 \
  VUMO_S256_R(a, b, c, d, e, f, g, hh, kSha256K[j], W(j))                 \
  VUMO_S256_R(hh, a, b, c, d, e, f, g, kSha256K[j + 1], W(j + 1))         \
  VUMO_S256_R(g, hh, a, b, c, d, e, f, kSha256K[j + 2], W(j + 2))         \
  VUMO_S256_R(f, g, hh, a, b, c, d, e, kSha256K[j + 3], W(j + 3))         \
  VUMO_S256_R(e, f, g, hh, a, b, c, d, kSha256K[j + 4], W(j + 4))         \
  VUMO_S256_R(d, e, f, g, hh, a, b, c, kSha256K[j + 5], W(j + 5))         \
  VUMO_S256_R(c, d, e, f, g, hh, a, b, kSha256K[j + 6], W(j + 6))         \
  VUMO_S256_R(b, c, d, e, f, g, hh, a, kSha256K[j + 7], W(j + 7))
#define VUMO_S256_WI(i) w[i]
    // Rounds 0 to 15 use the loaded words. The loop then covers rounds 16 to 63 in three passes of
    // 16, with j = 16, 32 and 48.
    VUMO_S256_8(0, VUMO_S256_WI)
    VUMO_S256_8(8, VUMO_S256_WI)
    for (int j = 16; j < 64; j += 16) {
      VUMO_S256_8(j, VUMO_S256_SCHED)
      VUMO_S256_8(j + 8, VUMO_S256_SCHED)
    }
#undef VUMO_S256_WI
#undef VUMO_S256_8
#undef VUMO_S256_R
#undef VUMO_S256_SCHED
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

namespace {

// Holds what SHA-256 and SHA-224 share: one State layout, the block constants and the compression.
// The compression checks shaExtensionsAllowed() on every call to pick the vector or the portable
// code.
struct Sha256Base {
  struct State {
    std::uint32_t h[8];
    std::uint64_t count;
  };
  static constexpr std::uint32_t kBlock = 64;
  static constexpr std::uint32_t kLengthBytes = 8;
  static constexpr bool kBigEndian = true;
  static const Vumo_type* type() { return &Vumo_typeSha256; }
  static void compress(std::uint32_t* h, const std::uint8_t* p, std::size_t blocks) {
    if (shaExtensionsAllowed()) {
      sha256CompressShaNi(h, p, blocks);
    } else {
      sha256CompressPortable(h, p, blocks);
    }
  }
};

// Standard SHA-256 starting values; output writes all eight words big-endian, 32 bytes in all.
struct Sha256 : Sha256Base {
  static constexpr std::uint32_t kDigest = VUMO_SHA256_LENGTH;
  static void init(State& s) {
    static const std::uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int i = 0; i < 8; ++i) s.h[i] = iv[i];
    s.count = 0;
  }
  static void output(const std::uint32_t* h, std::uint8_t* out) {
    for (int i = 0; i < 8; ++i) storeBe32(out + 4 * i, h[i]);
  }
};

// The same compression with different starting values, and only the first seven words are written
// out, giving 28 bytes.
struct Sha224 : Sha256Base {
  static constexpr std::uint32_t kDigest = VUMO_SHA224_LENGTH;
  static void init(State& s) {
    static const std::uint32_t iv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                        0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
    for (int i = 0; i < 8; ++i) s.h[i] = iv[i];
    s.count = 0;
  }
  static void output(const std::uint32_t* h, std::uint8_t* out) {
    for (int i = 0; i < 7; ++i) storeBe32(out + 4 * i, h[i]);
  }
};

}  // namespace
}  // namespace vumo

std::int32_t Vumo_sha256Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out) {
  return vumo::MdEngine<vumo::Sha256>::digest(state, data, length, out);
}

// Only one-shot use is offered: any non-null state is refused with VUMO_E_ARGUMENT, and the hash
// always runs with a null state.
std::int32_t Vumo_sha224Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out) {
  // A SHA-256 state holds SHA-256's chaining value; SHA-224 has none of its own.
  if (state != nullptr) return VUMO_E_ARGUMENT;
  return vumo::MdEngine<vumo::Sha224>::digest(nullptr, data, length, out);
}
