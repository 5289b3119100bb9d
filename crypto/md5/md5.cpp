// MD5 (RFC 1321).
#include "vumo/digest/md_engine.h"

namespace vumo {
namespace {

// Processes whole 64-byte blocks, each read as 16 little-endian words, and updates the four-word
// chaining value h in place.
void compressMd5(std::uint32_t* h, const std::uint8_t* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
// F picks y where x is set and z elsewhere, written as z ^ (x & (y ^ z)); G is the same choice
// driven by z, and H is plain parity.
#define VUMO_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define VUMO_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define VUMO_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define VUMO_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Each step is a = b + rotl(a + f(b, c, d) + word + constant, s). The steps rotate the roles of a
// to d by passing them in a different order, so no values are moved between steps.
#define VUMO_MD5_STEP(f, a, b, c, d, xk, s, t) a = b + rotl32(a + f(b, c, d) + (xk) + (t), s);
    // Round 1 takes words 0 to 15 in order with shifts 7, 12, 17, 22. Round 2 takes word (1 + 5i)
    // mod 16, round 3 takes (5 + 3i) mod 16, and round 4 takes 7i mod 16, each round with its own
    // four shifts and one constant per step.
    VUMO_MD5_STEP(VUMO_MD5_F, a, b, c, d, x[0], 7, 0xd76aa478)
    VUMO_MD5_STEP(VUMO_MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756)
    VUMO_MD5_STEP(VUMO_MD5_F, c, d, a, b, x[2], 17, 0x242070db)
    VUMO_MD5_STEP(VUMO_MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee)
    VUMO_MD5_STEP(VUMO_MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf)
    VUMO_MD5_STEP(VUMO_MD5_F, d, a, b, c, x[5], 12, 0x4787c62a)
    VUMO_MD5_STEP(VUMO_MD5_F, c, d, a, b, x[6], 17, 0xa8304613)
    VUMO_MD5_STEP(VUMO_MD5_F, b, c, d, a, x[7], 22, 0xfd469501)
    VUMO_MD5_STEP(VUMO_MD5_F, a, b, c, d, x[8], 7, 0x698098d8)
    VUMO_MD5_STEP(VUMO_MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af)
    VUMO_MD5_STEP(VUMO_MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1)
    VUMO_MD5_STEP(VUMO_MD5_F, b, c, d, a, x[11], 22, 0x895cd7be)
    VUMO_MD5_STEP(VUMO_MD5_F, a, b, c, d, x[12], 7, 0x6b901122)
    VUMO_MD5_STEP(VUMO_MD5_F, d, a, b, c, x[13], 12, 0xfd987193)
    VUMO_MD5_STEP(VUMO_MD5_F, c, d, a, b, x[14], 17, 0xa679438e)
    VUMO_MD5_STEP(VUMO_MD5_F, b, c, d, a, x[15], 22, 0x49b40821)
    VUMO_MD5_STEP(VUMO_MD5_G, a, b, c, d, x[1], 5, 0xf61e2562)
    VUMO_MD5_STEP(VUMO_MD5_G, d, a, b, c, x[6], 9, 0xc040b340)
    VUMO_MD5_STEP(VUMO_MD5_G, c, d, a, b, x[11], 14, 0x265e5a51)
    VUMO_MD5_STEP(VUMO_MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
    VUMO_MD5_STEP(VUMO_MD5_G, a, b, c, d, x[5], 5, 0xd62f105d)
    VUMO_MD5_STEP(VUMO_MD5_G, d, a, b, c, x[10], 9, 0x02441453)
    VUMO_MD5_STEP(VUMO_MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681)
    VUMO_MD5_STEP(VUMO_MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
    VUMO_MD5_STEP(VUMO_MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6)
    VUMO_MD5_STEP(VUMO_MD5_G, d, a, b, c, x[14], 9, 0xc33707d6)
    VUMO_MD5_STEP(VUMO_MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87)
    VUMO_MD5_STEP(VUMO_MD5_G, b, c, d, a, x[8], 20, 0x455a14ed)
    VUMO_MD5_STEP(VUMO_MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905)
    VUMO_MD5_STEP(VUMO_MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8)
    VUMO_MD5_STEP(VUMO_MD5_G, c, d, a, b, x[7], 14, 0x676f02d9)
    VUMO_MD5_STEP(VUMO_MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a)
    VUMO_MD5_STEP(VUMO_MD5_H, a, b, c, d, x[5], 4, 0xfffa3942)
    VUMO_MD5_STEP(VUMO_MD5_H, d, a, b, c, x[8], 11, 0x8771f681)
    VUMO_MD5_STEP(VUMO_MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122)
    VUMO_MD5_STEP(VUMO_MD5_H, b, c, d, a, x[14], 23, 0xfde5380c)
    VUMO_MD5_STEP(VUMO_MD5_H, a, b, c, d, x[1], 4, 0xa4beea44)
    VUMO_MD5_STEP(VUMO_MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9)
    VUMO_MD5_STEP(VUMO_MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60)
    VUMO_MD5_STEP(VUMO_MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70)
    VUMO_MD5_STEP(VUMO_MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6)
    VUMO_MD5_STEP(VUMO_MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa)
    VUMO_MD5_STEP(VUMO_MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085)
    VUMO_MD5_STEP(VUMO_MD5_H, b, c, d, a, x[6], 23, 0x04881d05)
    VUMO_MD5_STEP(VUMO_MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039)
    VUMO_MD5_STEP(VUMO_MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5)
    VUMO_MD5_STEP(VUMO_MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8)
    VUMO_MD5_STEP(VUMO_MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665)
    VUMO_MD5_STEP(VUMO_MD5_I, a, b, c, d, x[0], 6, 0xf4292244)
    VUMO_MD5_STEP(VUMO_MD5_I, d, a, b, c, x[7], 10, 0x432aff97)
    VUMO_MD5_STEP(VUMO_MD5_I, c, d, a, b, x[14], 15, 0xab9423a7)
    VUMO_MD5_STEP(VUMO_MD5_I, b, c, d, a, x[5], 21, 0xfc93a039)
    VUMO_MD5_STEP(VUMO_MD5_I, a, b, c, d, x[12], 6, 0x655b59c3)
    VUMO_MD5_STEP(VUMO_MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92)
    VUMO_MD5_STEP(VUMO_MD5_I, c, d, a, b, x[10], 15, 0xffeff47d)
    VUMO_MD5_STEP(VUMO_MD5_I, b, c, d, a, x[1], 21, 0x85845dd1)
    VUMO_MD5_STEP(VUMO_MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f)
    VUMO_MD5_STEP(VUMO_MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
    VUMO_MD5_STEP(VUMO_MD5_I, c, d, a, b, x[6], 15, 0xa3014314)
    VUMO_MD5_STEP(VUMO_MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1)
    VUMO_MD5_STEP(VUMO_MD5_I, a, b, c, d, x[4], 6, 0xf7537e82)
    VUMO_MD5_STEP(VUMO_MD5_I, d, a, b, c, x[11], 10, 0xbd3af235)
    VUMO_MD5_STEP(VUMO_MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
    VUMO_MD5_STEP(VUMO_MD5_I, b, c, d, a, x[9], 21, 0xeb86d391)
#undef VUMO_MD5_STEP
#undef VUMO_MD5_I
#undef VUMO_MD5_H
#undef VUMO_MD5_G
#undef VUMO_MD5_F
    h[0] += a;
    // Feed-forward: each of the four results is added mod 2^32 to the chaining value it started
    // from.
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
}

// The traits that MdEngine<Md5> is instantiated with: sizes, length encoding, type tag, starting
// values, compression and output.
struct Md5 {
  struct State {
    std::uint32_t h[4];
    std::uint64_t count;
  };
  static constexpr std::uint32_t kBlock = 64;
  static constexpr std::uint32_t kDigest = VUMO_MD5_LENGTH;
  // MD5 appends the message length as 8 bytes, little-endian.
  static constexpr std::uint32_t kLengthBytes = 8;
  static constexpr bool kBigEndian = false;
  static const Vumo_type* type() { return &Vumo_typeMd5; }
  static void init(State& s) {
    // The standard MD5 starting chaining value, which gives the same digest as any other MD5
    // implementation.
    s.h[0] = 0x67452301u;
    s.h[1] = 0xefcdab89u;
    s.h[2] = 0x98badcfeu;
    s.h[3] = 0x10325476u;
    s.count = 0;
  }
  static void compress(std::uint32_t* h, const std::uint8_t* p, std::size_t blocks) { compressMd5(h, p, blocks); }
  // The digest is the four chaining words, each written little-endian.
  static void output(const std::uint32_t* h, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, h[i]);
  }
};
// The state must fit in the size the public header gives for an MD5 state.
static_assert(sizeof(Md5::State) <= VUMO_MD5_STATE_SIZE);

}  // namespace
}  // namespace vumo

// Returns whatever MdEngine's create returns for an MD5 state.
std::int32_t Vumo_md5New(void** handle, Vumo_ctx* ctx) { return vumo::MdEngine<vumo::Md5>::create(handle, ctx); }

std::int32_t Vumo_md5Digest(void* state, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out) {
  return vumo::MdEngine<vumo::Md5>::digest(state, data, length, out);
}
