// SHA-256 compression on the processor's SHA instructions: the same function
// as the portable one, two rounds per instruction.
#include "vumo/sha256/sha256.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <utility>

namespace vumo {
namespace {

#define VUMO_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

// state0 and state1 hold the eight working words split the way sha256rnds2 takes them, named ABEF
// and CDGH by the saves below. msg is a ring of four vectors of schedule words.
struct Sha256Regs {
  __m128i state0, state1, msg[4];
};

// One group of four rounds; I is the group number 0..15.
template <int I>
VUMO_SHA_TARGET void group(Sha256Regs& r, const std::uint8_t* p, __m128i mask) {
  if constexpr (I < 4) {
    r.msg[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * I)), mask);
  }
  // Adds the group's four round constants to its four message words, read with an aligned load
  // from kSha256K.
  __m128i m = _mm_add_epi32(r.msg[I % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * I)));
  // The first two rounds use the low two words. The 0x0E shuffle then moves the upper two words
  // down for the next two rounds, with the two state halves swapping roles.
  r.state1 = _mm_sha256rnds2_epu32(r.state1, r.state0, m);
  if constexpr (I >= 3 && I <= 14) {
    // alignr picks up the words four back to supply the w[i - 7] term before msg2 completes the
    // next vector. msg1 starts one group further ahead, and both stop once group 15 has its words.
    __m128i t = _mm_alignr_epi8(r.msg[I % 4], r.msg[(I + 3) % 4], 4);
    r.msg[(I + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(r.msg[(I + 1) % 4], t), r.msg[I % 4]);
  }
  m = _mm_shuffle_epi32(m, 0x0E);
  r.state0 = _mm_sha256rnds2_epu32(r.state0, r.state1, m);
  if constexpr (I >= 1 && I <= 12) r.msg[(I + 3) % 4] = _mm_sha256msg1_epu32(r.msg[(I + 3) % 4], r.msg[I % 4]);
}

template <int... I>
VUMO_SHA_TARGET void allGroups(Sha256Regs& r, const std::uint8_t* p, __m128i mask,
                               std::integer_sequence<int, I...>) {
  (group<I>(r, p, mask), ...);
}

}  // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void sha256CompressShaNi(std::uint32_t h[8], const std::uint8_t* p,
                                                                        std::size_t blocks) {
  // Byte-swaps each 32-bit word, because SHA-256 reads its message big-endian.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // These shuffles and blends rearrange h[0..7] into the two halves the instruction takes; the
  // ones after the loop undo them.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
  Sha256Regs r;
  r.state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
  r.state0 = _mm_alignr_epi8(tmp, r.state1, 8);
  r.state1 = _mm_blend_epi16(r.state1, tmp, 0xF0);
  for (; blocks > 0; --blocks, p += 64) {
    // Sixteen groups of four rounds make the 64 rounds, and the saved halves are then added back
    // as the feed-forward.
    __m128i abefSave = r.state0, cdghSave = r.state1;
    allGroups(r, p, mask, std::make_integer_sequence<int, 16>{});
    r.state0 = _mm_add_epi32(r.state0, abefSave);
    r.state1 = _mm_add_epi32(r.state1, cdghSave);
  }
  tmp = _mm_shuffle_epi32(r.state0, 0x1B);
  r.state1 = _mm_shuffle_epi32(r.state1, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(tmp, r.state1, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(r.state1, tmp, 8));
}

}  // namespace vumo

#else

namespace vumo {
// Builds that are not x86 route this name to the portable code.
void sha256CompressShaNi(std::uint32_t h[8], const std::uint8_t* p, std::size_t blocks) {
  sha256CompressPortable(h, p, blocks);
}
}  // namespace vumo

#endif
