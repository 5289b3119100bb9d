// Montgomery exponentiation on 52-bit limbs with the vector multiply-add
// (eight lanes of 52 x 52 bits giving the low or the high 52 bits of each
// product, added to 64-bit lanes). The sums stay unnormalised through a
// multiplication and the results below 2m ("almost" Montgomery), with
// R = 2^(52L) above 4m; only the final result is reduced exactly.
#include "vumo/bignum/ifma.h"

#include <atomic>

#include "vumo/bignum/mont_engine.h"
#include "vumo/bignum/scratch.h"
#include "vumo/bignum/window.h"

#if defined(__x86_64__) && !defined(ZAN_CRYPTO_MODULE)
#include <immintrin.h>
#define VUMO_BN_IFMA 1
#endif

namespace vumo::bn::ifma {
namespace {

std::atomic<bool> g_disabled{false};

#ifdef VUMO_BN_IFMA

constexpr int kLimbBits = 52;
constexpr std::uint64_t kLimbMask = (std::uint64_t{1} << kLimbBits) - 1;
constexpr int kMaxVectors = (32 * kMaxWords + 2 + 8 * kLimbBits - 1) / (8 * kLimbBits);

bool cpuHasIfma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

// n words into `limbs` 52-bit limbs (the value must fit), zero-filled to
// `total`.
void toLimbs52(std::uint64_t* out, const Vumo_word* w, std::int32_t n, int total) {
  for (int j = 0; j < total; ++j) {
    const int bit = kLimbBits * j;
    const int word = bit / 32, shift = bit % 32;
    // Three words cover 52 bits from any offset.
    unsigned __int128 v = 0;
    for (int k = 2; k >= 0; --k) {
      v <<= 32;
      if (word + k < n) v |= w[word + k];
    }
    out[j] = static_cast<std::uint64_t>(v >> shift) & kLimbMask;
  }
}

// 52-bit limbs (normalised) into n words.
void fromLimbs52(Vumo_word* w, std::int32_t n, const std::uint64_t* limbs, int count) {
  for (std::int32_t i = 0; i < n; ++i) w[i] = 0;
  for (int j = 0; j < count; ++j) {
    const int bit = kLimbBits * j;
    for (int part = 0; part < 3; ++part) {
      const int word = bit / 32 + part;
      if (word >= n) break;
      const int shift = 32 * (bit / 32 + part) - bit;  // from -31 up
      const std::uint64_t piece = shift >= 0 ? (shift >= 64 ? 0 : limbs[j] >> shift) : limbs[j] << -shift;
      w[word] |= static_cast<Vumo_word>(piece);
    }
  }
}

// Lane k of a vector (k < 8).
template <int K>
__attribute__((target("avx512f,avx512ifma"))) inline std::uint64_t lane(__m512i v) {
  // (The zero-masked forms: the plain ones leave an operand undefined.)
  const __m128i part = _mm512_maskz_extracti32x4_epi32(0xF, v, K / 2);
  return static_cast<std::uint64_t>(K % 2 == 0 ? _mm_cvtsi128_si64(part) : _mm_extract_epi64(part, 1));
}

// Every lane one down, zero into the top.
template <int V>
__attribute__((target("avx512f,avx512ifma"))) inline void shiftDown(__m512i (&acc)[V]) {
#pragma GCC unroll 8
  for (int v = 0; v < V - 1; ++v) acc[v] = _mm512_maskz_alignr_epi64(0xFF, acc[v + 1], acc[v], 1);
  acc[V - 1] = _mm512_maskz_alignr_epi64(0xFF, _mm512_setzero_si512(), acc[V - 1], 1);
}

// The loops over the V vectors are unrolled so that the arrays of vectors
// live in registers: left as loops (which compilers do from five vectors
// up), they go through the stack at every step.
//
// r = a * b / 2^(52L) mod m, below 2m for a, b below 2m (a below R and b
// below m also will do). Operands hold 8V limbs, the ones above L zero; r may
// coincide with a or b.
//
// Each step adds a * b_i and u * m, u chosen to clear lane 0, and moves every
// lane down one (a division by 2^52). The products of a and of m accumulate
// apart, and lane 0 (all that u depends on) is followed in a scalar from the
// low limbs, so the vector work of one step overlaps the next step's u
// instead of waiting for it.
template <int V>
__attribute__((target("avx512f,avx512ifma"))) void mulAlmost(std::uint64_t* r, const std::uint64_t* a,
                                                             const std::uint64_t* b, const std::uint64_t* m, int L,
                                                             std::uint64_t k0) {
  using Wide = unsigned __int128;
  __m512i va[V], vm[V], accA[V], accM[V];
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) {
    va[v] = _mm512_loadu_si512(a + 8 * v);
    vm[v] = _mm512_loadu_si512(m + 8 * v);
    accA[v] = _mm512_setzero_si512();
    accM[v] = _mm512_setzero_si512();
  }
  const std::uint64_t a0 = a[0], a1 = a[1], m0 = m[0], m1 = m[1], m2 = m[2];
  std::uint64_t low = 0;    // lane 0 of the whole sum
  std::uint64_t mLane1 = 0;  // lane 1 of the products of m
  for (int i = 0; i < L; ++i) {
    const std::uint64_t bi = b[i];
    const __m512i vb = _mm512_set1_epi64(static_cast<long long>(bi));
    // What lane 1 holds before u is known (the sum moves down into lane 0).
    const Wide ab0 = static_cast<Wide>(a0) * bi;
    const std::uint64_t next = lane<1>(accA[0]) + ((a1 * bi) & kLimbMask) +
                               static_cast<std::uint64_t>(ab0 >> kLimbBits) + mLane1;
    const std::uint64_t mLane2 = lane<2>(accM[0]);
    const std::uint64_t t0 = low + (static_cast<std::uint64_t>(ab0) & kLimbMask);
    const std::uint64_t u = (t0 * k0) & kLimbMask;
    const __m512i vu = _mm512_set1_epi64(static_cast<long long>(u));
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) accA[v] = _mm512_madd52lo_epu64(accA[v], va[v], vb);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) accM[v] = _mm512_madd52lo_epu64(accM[v], vm[v], vu);
    // The high halves of the products sit one lane up: added after the move.
    shiftDown<V>(accA);
    shiftDown<V>(accM);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) accA[v] = _mm512_madd52hi_epu64(accA[v], va[v], vb);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) accM[v] = _mm512_madd52hi_epu64(accM[v], vm[v], vu);
    const Wide mu0 = static_cast<Wide>(m0) * u, mu1 = static_cast<Wide>(m1) * u;
    const std::uint64_t carry = (t0 + (static_cast<std::uint64_t>(mu0) & kLimbMask)) >> kLimbBits;
    low = next + (static_cast<std::uint64_t>(mu1) & kLimbMask) + static_cast<std::uint64_t>(mu0 >> kLimbBits) + carry;
    mLane1 = mLane2 + ((m2 * u) & kLimbMask) + static_cast<std::uint64_t>(mu1 >> kLimbBits);
  }
  alignas(64) std::uint64_t out[8 * V];
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) _mm512_store_si512(out + 8 * v, _mm512_add_epi64(accA[v], accM[v]));
  // The vectors' lane 0 lacks the carries out of the cleared lanes; the
  // scalar has them.
  out[0] = low;
  // Normalise; the value is below 2m < R, so nothing leaves limb L - 1.
  std::uint64_t carry = 0;
  for (int j = 0; j < 8 * V; ++j) {
    const std::uint64_t x = out[j] + carry;
    r[j] = x & kLimbMask;
    carry = x >> kLimbBits;
  }
}

using MulFn = void (*)(std::uint64_t*, const std::uint64_t*, const std::uint64_t*, const std::uint64_t*, int,
                       std::uint64_t);

MulFn mulFor(int vectors) {
  switch (vectors) {
    case 1: return &mulAlmost<1>;
    case 2: return &mulAlmost<2>;
    case 3: return &mulAlmost<3>;
    case 4: return &mulAlmost<4>;
    default: return &mulAlmost<5>;
  }
}

static_assert(kMaxVectors == 5, "mulFor covers the vector counts up to the largest modulus");

#endif

}  // namespace

bool available() {
#ifdef VUMO_BN_IFMA
  static const bool has = cpuHasIfma();
  return has && !g_disabled.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void setDisabled(bool disabled) { g_disabled.store(disabled, std::memory_order_relaxed); }

std::int32_t modExp(Vumo_word* r, const Vumo_word* base, const Vumo_word* e, std::int32_t es, const Vumo_word* m,
                    std::int32_t n) {
#ifdef VUMO_BN_IFMA
  if (n <= 0 || n > kMaxWords || es <= 0 || (m[0] & 1) == 0) return VUMO_E_ARGUMENT;
  // R = 2^(52L) > 4m.
  const int L = (32 * n + 2 + kLimbBits - 1) / kLimbBits;
  const int V = (L + 7) / 8;
  const std::size_t stride = 8 * static_cast<std::size_t>(V);
  const MulFn mul = mulFor(V);
  const std::int32_t bits = Vumo_bnBitLength(e, es);
  const int w = fixedWindowBits(bits);
  const int tableSize = 1 << w;

  using Limbs = Scratch<std::uint64_t, 8 * kMaxVectors>;
  Limbs ml(stride), acc(stride), g(stride), r2(stride), one(stride), entry(stride);
  Scratch<std::uint64_t, 8 * kMaxVectors * 8> table(stride * static_cast<std::size_t>(tableSize));
  // R^2 mod m by long division of 2^(104L).
  const std::int32_t bigWords = (2 * kLimbBits * L) / 32 + 1;
  Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS + 2> big(static_cast<std::size_t>(bigWords));
  Scratch<Vumo_word, kMaxWords> words(static_cast<std::size_t>(n));
  if (!table.ok() || !big.ok()) return VUMO_E_MEMORY;
  Vumo_bnZero(big, bigWords);
  Vumo_bnSetBit(big, 2 * kLimbBits * L);
  std::int32_t rc = Vumo_bnDivMod(nullptr, words, big, bigWords, m, n);
  if (rc < 0) return rc;
  toLimbs52(r2, words, n, static_cast<int>(stride));
  toLimbs52(ml, m, n, static_cast<int>(stride));
  const std::uint64_t k0 = montInverse<std::uint64_t>(ml[0]) & kLimbMask;  // -m^-1 mod 2^52
  for (std::size_t j = 0; j < stride; ++j) one[j] = 0;
  one[0] = 1;

  // g = base * R mod m (below 2m): base < 2^(32n) < R and R^2 mod m < m.
  toLimbs52(g, base, n, static_cast<int>(stride));
  mul(g, g, r2, ml, L, k0);
  if (bits <= kShortExponentBits) {
    // Square and multiply, skipping the zero bits of a short exponent.
    for (std::size_t j = 0; j < stride; ++j) acc[j] = g[j];
    for (std::int32_t i = bits - 2; i >= 0; --i) {
      mul(acc, acc, acc, ml, L, k0);
      if (Vumo_bnTestBit(e, es, i)) mul(acc, acc, g, ml, L, k0);
    }
  } else {
    // table[i] = base^i * R mod m; table[0] = R mod m.
    mul(table, r2, one, ml, L, k0);
    for (std::size_t j = 0; j < stride; ++j) table[stride + j] = g[j];
    for (int i = 2; i < tableSize; ++i) mul(table + i * stride, table + (i - 1) * stride, g, ml, L, k0);
    std::int32_t pos = ((bits - 1) / w) * w;
    selectEntry<std::uint64_t>(acc, table, tableSize, stride, windowAt(e, es, pos, w));
    while (pos > 0) {
      pos -= w;
      for (int b = 0; b < w; ++b) mul(acc, acc, acc, ml, L, k0);
      selectEntry<std::uint64_t>(entry, table, tableSize, stride, windowAt(e, es, pos, w));
      mul(acc, acc, entry, ml, L, k0);
    }
  }
  // Out of Montgomery form: at most m, so one masked subtraction makes it
  // exact.
  mul(acc, acc, one, ml, L, k0);
  fromLimbs52(words, n, acc, L);
  Scratch<Vumo_word, kMaxWords> diff(static_cast<std::size_t>(n));
  detail::subtractIfAbove<Vumo_word>(r, words, 0, m, n, diff);
  return VUMO_OK;
#else
  (void)r, (void)base, (void)e, (void)es, (void)m, (void)n;
  return VUMO_E_ARGUMENT;
#endif
}

}  // namespace vumo::bn::ifma
