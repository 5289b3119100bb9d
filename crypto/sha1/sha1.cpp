// SHA-1 (FIPS 180-4).
#include "vumo/sha1/sha1.h"

#include "vumo/digest/md_engine.h"

namespace vumo {

// Runs the 80 SHA-1 rounds on each 64-byte block in turn and adds the result into h, so h carries
// the chaining value from one block to the next. Message words are read big-endian.
void sha1CompressPortable(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
// Computes schedule word i in place in a ring of 16 words. w[i & 15] still holds word i - 16, and
// the offsets 13, 8 and 2 reach words i - 3, i - 8 and i - 14.
#define VUMO_SHA1_W(i) \
  (w[(i) & 15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// One round changes only e and b. The callers rotate the roles of the registers through the order
// of the arguments instead of moving values.
#define VUMO_SHA1_R(a, b, c, d, e, f, k, wi)  \
  e += rotl32(a, 5) + (f) + (k) + (wi);       \
  b = rotl32(b, 30);
// F0 picks bits of c or d according to b, F1 is parity (used for rounds 20 to 39 and 60 to 79),
// and F2 is majority (used for rounds 40 to 59).
#define VUMO_SHA1_F0(b, c, d) (d ^ (b & (c ^ d)))
#define VUMO_SHA1_F1(b, c, d) (b ^ c ^ d)
#define VUMO_SHA1_F2(b, c, d) ((b & c) | (d & (b | c)))
#define VUMO_SHA1_5(i, F, K, W)                          \
  VUMO_SHA1_R(a, b, c, d, e, F(b, c, d), K, W(i))         \
  VUMO_SHA1_R(e, a, b, c, d, F(a, b, c), K, W(i + 1))     \
  VUMO_SHA1_R(d, e, a, b, c, F(e, a, b), K, W(i + 2))     \
  VUMO_SHA1_R(c, d, e, a, b, F(d, e, a), K, W(i + 3))     \
  VUMO_SHA1_R(b, c, d, e, a, F(c, d, e), K, W(i + 4))
// Rounds 0 to 15 read the loaded words directly; from round 16 on, each word comes from the
// schedule macro.
#define VUMO_SHA1_WI(i) w[i]
    VUMO_SHA1_5(0, VUMO_SHA1_F0, 0x5A827999u, VUMO_SHA1_WI)
    VUMO_SHA1_5(5, VUMO_SHA1_F0, 0x5A827999u, VUMO_SHA1_WI)
    VUMO_SHA1_5(10, VUMO_SHA1_F0, 0x5A827999u, VUMO_SHA1_WI)
    VUMO_SHA1_R(a, b, c, d, e, VUMO_SHA1_F0(b, c, d), 0x5A827999u, w[15])
    VUMO_SHA1_R(e, a, b, c, d, VUMO_SHA1_F0(a, b, c), 0x5A827999u, VUMO_SHA1_W(16))
    VUMO_SHA1_R(d, e, a, b, c, VUMO_SHA1_F0(e, a, b), 0x5A827999u, VUMO_SHA1_W(17))
    VUMO_SHA1_R(c, d, e, a, b, VUMO_SHA1_F0(d, e, a), 0x5A827999u, VUMO_SHA1_W(18))
    VUMO_SHA1_R(b, c, d, e, a, VUMO_SHA1_F0(c, d, e), 0x5A827999u, VUMO_SHA1_W(19))
    VUMO_SHA1_5(20, VUMO_SHA1_F1, 0x6ED9EBA1u, VUMO_SHA1_W)
    VUMO_SHA1_5(25, VUMO_SHA1_F1, 0x6ED9EBA1u, VUMO_SHA1_W)
    VUMO_SHA1_5(30, VUMO_SHA1_F1, 0x6ED9EBA1u, VUMO_SHA1_W)
    VUMO_SHA1_5(35, VUMO_SHA1_F1, 0x6ED9EBA1u, VUMO_SHA1_W)
    VUMO_SHA1_5(40, VUMO_SHA1_F2, 0x8F1BBCDCu, VUMO_SHA1_W)
    VUMO_SHA1_5(45, VUMO_SHA1_F2, 0x8F1BBCDCu, VUMO_SHA1_W)
    VUMO_SHA1_5(50, VUMO_SHA1_F2, 0x8F1BBCDCu, VUMO_SHA1_W)
    VUMO_SHA1_5(55, VUMO_SHA1_F2, 0x8F1BBCDCu, VUMO_SHA1_W)
    VUMO_SHA1_5(60, VUMO_SHA1_F1, 0xCA62C1D6u, VUMO_SHA1_W)
    VUMO_SHA1_5(65, VUMO_SHA1_F1, 0xCA62C1D6u, VUMO_SHA1_W)
    VUMO_SHA1_5(70, VUMO_SHA1_F1, 0xCA62C1D6u, VUMO_SHA1_W)
    VUMO_SHA1_5(75, VUMO_SHA1_F1, 0xCA62C1D6u, VUMO_SHA1_W)
#undef VUMO_SHA1_WI
#undef VUMO_SHA1_5
#undef VUMO_SHA1_F2
#undef VUMO_SHA1_F1
#undef VUMO_SHA1_F0
#undef VUMO_SHA1_R
#undef VUMO_SHA1_W
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

}  // namespace vumo

std::int32_t Vumo_sha1New(void** handle, Vumo_ctx* ctx) { return vumo::MdEngine<vumo::Sha1>::create(handle, ctx); }

std::int32_t Vumo_sha1Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out) {
  return vumo::MdEngine<vumo::Sha1>::digest(state, data, length, out);
}
