// SHA-1 compression on the processor's SHA instructions: the same function
// as the portable one, four rounds per instruction.
#include "vumo/sha1/sha1.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <utility>

namespace vumo {
namespace {

#define VUMO_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

// abcd holds a to d with a in the top lane. e0 and e1 take turns as the E input of the four-round
// groups, and msg is a ring of four vectors of schedule words.
struct Sha1Regs {
  __m128i abcd, e0, e1, msg[4];
};

// One group of four rounds; I is the group number 0..19.
template <int I>
VUMO_SHA_TARGET void group(Sha1Regs& r, const std::uint8_t* p, __m128i mask) {
  // Even groups consume e0 and odd groups e1. Each group leaves the current abcd in the other
  // register, and the next group's sha1nexte derives its E from it.
  __m128i& cur = (I % 2 == 0) ? r.e0 : r.e1;
  __m128i& next = (I % 2 == 0) ? r.e1 : r.e0;
  // The first four groups load the block's 16 words and put their bytes in order; later groups use
  // words computed ahead of time.
  if constexpr (I < 4) {
    r.msg[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * I)), mask);
  }
  if constexpr (I == 0) {
    cur = _mm_add_epi32(cur, r.msg[0]);
  } else {
    cur = _mm_sha1nexte_epu32(cur, r.msg[I % 4]);
  }
  next = r.abcd;
  if constexpr (I >= 3 && I <= 18) r.msg[(I + 1) % 4] = _mm_sha1msg2_epu32(r.msg[(I + 1) % 4], r.msg[I % 4]);
  // I / 5 selects the round function and constant: groups 0 to 4 are rounds 0 to 19, and so on up
  // to selector 3.
  r.abcd = _mm_sha1rnds4_epu32(r.abcd, cur, I / 5);
  // msg1, the XOR and msg2 build message vectors a few groups early, and each range stops once
  // every group up to 19 has its words.
  if constexpr (I >= 1 && I <= 16) r.msg[(I + 3) % 4] = _mm_sha1msg1_epu32(r.msg[(I + 3) % 4], r.msg[I % 4]);
  if constexpr (I >= 2 && I <= 17) r.msg[(I + 2) % 4] = _mm_xor_si128(r.msg[(I + 2) % 4], r.msg[I % 4]);
}

template <int... I>
VUMO_SHA_TARGET void allGroups(Sha1Regs& r, const std::uint8_t* p, __m128i mask, std::integer_sequence<int, I...>) {
  (group<I>(r, p, mask), ...);
}

}  // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void sha1CompressShaNi(std::uint32_t h[5], const std::uint8_t* p,
                                                                      std::size_t blocks) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  Sha1Regs r;
  // Reverses the word order so that a sits in the top lane, as the SHA instructions expect; the
  // store after the loop undoes this.
  r.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  r.e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  r.e1 = _mm_setzero_si128();
  for (; blocks > 0; --blocks, p += 64) {
    __m128i abcdSave = r.abcd, e0Save = r.e0;
    allGroups(r, p, mask, std::make_integer_sequence<int, 20>{});
    // Feed-forward: the final E comes from the abcd saved before the last group, plus the E the
    // block started with.
    r.e0 = _mm_sha1nexte_epu32(r.e0, e0Save);
    r.abcd = _mm_add_epi32(r.abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(r.abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(r.e0, 3));
}

}  // namespace vumo

#else

namespace vumo {
// Builds that are not x86 route this name to the portable code.
void sha1CompressShaNi(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks) {
  sha1CompressPortable(h, p, blocks);
}
}  // namespace vumo

#endif
