// Modular exponentiation: a fixed window in Montgomery form for odd moduli,
// and square-and-multiply with long division for the others.
#include "vumo/bignum/ifma.h"
#include "vumo/bignum/mont_engine.h"
#include "vumo/bignum/scratch.h"
#include "vumo/bignum/window.h"
#include "vumo/bignum.h"

namespace {

// The build of the cryptographic module works on 32-bit words throughout;
// zanutils uses 64-bit limbs where the compiler offers 128-bit products.
#if defined(ZAN_CRYPTO_MODULE) || !defined(__SIZEOF_INT128__)
using Limb = std::uint32_t;
#else
using Limb = std::uint64_t;
#endif
constexpr int kWordsPerLimb = sizeof(Limb) / 4;
constexpr int kMaxLimbs = VUMO_BN_MAX_WORDS / kWordsPerLimb;
using vumo::bn::fixedWindowBits;
using vumo::bn::kShortExponentBits;
using vumo::bn::windowAt;

std::int32_t windowBitsFor(std::int32_t significantWords) {
  std::int32_t e = 32 * (significantWords - 1) - 1;
  std::int32_t bytes = e / 8;
  if (bytes < 19) return 1;
  if (bytes < 32) return 2;
  if (bytes <= 64) return 5;
  if (bytes <= 256) return 6;
  return 7;
}

// x := R'^2 mod m for R' = 2^(32 * words), words = limbs * kWordsPerLimb.
std::int32_t squareOfR(Vumo_word* out, const Vumo_word* m, std::int32_t n, std::int32_t words) {
  vumo::Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS + 2> big(static_cast<std::size_t>(2 * words) + 1);
  Vumo_bnZero(big, 2 * words);
  big[2 * words] = 1;
  return Vumo_bnDivMod(nullptr, out, big, 2 * words + 1, m, n);
}

}  // namespace

std::int32_t Vumo_bnWindowBits(const Vumo_word* e, std::int32_t en) { return windowBitsFor(Vumo_bnWordLength(e, en)); }

std::int32_t Vumo_bnModExp(Vumo_word* r, const Vumo_word* base, const Vumo_word* e, std::int32_t en,
                           const Vumo_word* m, std::int32_t n, const Vumo_word* mont) {
  if (n <= 0 || en < 0) return VUMO_E_ARGUMENT;
  if (n > VUMO_BN_MAX_WORDS || en > VUMO_BN_MAX_WORDS) return VUMO_E_LENGTH;
  if ((m[0] & 1) == 0) return VUMO_E_ARGUMENT;
  std::int32_t es = Vumo_bnWordLength(e, en);
  if (es == 0) {
    // x^0 = 1 (for a modulus of 1, 0).
    Vumo_bnZero(r, n);
    r[0] = (Vumo_bnWordLength(m, n) == 1 && m[0] == 1) ? 0 : 1;
    return VUMO_OK;
  }
  if (n <= vumo::bn::ifma::kMaxWords && vumo::bn::ifma::available()) {
    return vumo::bn::ifma::modExp(r, base, e, es, m, n);
  }
  const int limbs = (n + kWordsPerLimb - 1) / kWordsPerLimb;
  const int paddedWords = limbs * kWordsPerLimb;
  const std::int32_t bits = Vumo_bnBitLength(e, es);
  const int w = fixedWindowBits(bits);
  const int tableSize = 1 << w;
  const auto montMul = vumo::montMulFor<Limb>(limbs);
  const auto montSqr = vumo::montSqrFor<Limb>(limbs);

  vumo::Scratch<Limb, kMaxLimbs> ml(static_cast<std::size_t>(limbs));
  vumo::Scratch<Limb, kMaxLimbs> acc(static_cast<std::size_t>(limbs));
  vumo::Scratch<Limb, kMaxLimbs> rk(static_cast<std::size_t>(limbs));
  vumo::Scratch<Limb, kMaxLimbs> one(static_cast<std::size_t>(limbs));
  vumo::Scratch<Limb, kMaxLimbs> entry(static_cast<std::size_t>(limbs));
  vumo::Scratch<Limb, 2 * kMaxLimbs> t(2 * static_cast<std::size_t>(limbs));
  vumo::Scratch<Limb, kMaxLimbs * 4> table(static_cast<std::size_t>(limbs) * tableSize);
  vumo::Scratch<Vumo_word, VUMO_BN_MAX_WORDS + 2> words(static_cast<std::size_t>(paddedWords) + 2);
  if (!table.ok()) return VUMO_E_MEMORY;
  toLimbs<Limb>(ml, m, n);
  const Limb mInv = vumo::montInverse<Limb>(ml[0]);

  // Into Montgomery form: x * R'^2 * R'^-1. With data for this very R
  // (k = 2 or more), R^k is at hand: k - 2 further reductions.
  int extraReductions = 0;
  if (mont != nullptr && paddedWords == n && mont[1] >= 2) {
    Vumo_bnCopy(words, Vumo_bnMontRk(mont, n), n);
    extraReductions = static_cast<int>(mont[1]) - 2;
  } else {
    std::int32_t rc = squareOfR(words, m, n, paddedWords);
    if (rc < 0) return rc;
  }
  Vumo_bnZero(words + n, paddedWords - n);
  toLimbs<Limb>(rk, words, paddedWords);
  for (int i = 0; i < limbs; ++i) one[i] = 0;
  one[0] = 1;
  auto toMontgomery = [&](Limb* out, const Vumo_word* x, std::int32_t xn) {
    Vumo_bnCopy(words, x, xn);
    Vumo_bnZero(words + xn, paddedWords - xn);
    toLimbs<Limb>(out, words, paddedWords);
    montMul(out, out, rk, ml, limbs, mInv, t);
    for (int i = 0; i < extraReductions; ++i) montMul(out, out, one, ml, limbs, mInv, t);
  };

  // table[i] = base^i in Montgomery form (table[0] is R mod m, the form's 1).
  Limb* g = table + limbs;
  toMontgomery(g, base, n);
  const std::size_t stride = static_cast<std::size_t>(limbs);
  if (bits <= kShortExponentBits) {
    // A short exponent (a public one, in practice): square and multiply,
    // skipping the zero bits.
    for (int j = 0; j < limbs; ++j) acc[j] = g[j];
    for (std::int32_t i = bits - 2; i >= 0; --i) {
      montSqr(acc, acc, ml, limbs, mInv, t);
      if (Vumo_bnTestBit(e, es, i)) montMul(acc, acc, g, ml, limbs, mInv, t);
    }
  } else {
    const Vumo_word oneWord[1] = {1};
    toMontgomery(table, oneWord, 1);
    for (int i = 2; i < tableSize; ++i) montMul(table + i * stride, table + (i - 1) * stride, g, ml, limbs, mInv, t);
    // Left to right in fixed windows of w bits, the lowest window ending at
    // bit 0: w squarings and one multiplication each, whatever the bits, the
    // entry read by a pass over the whole table.
    std::int32_t pos = ((bits - 1) / w) * w;
    vumo::bn::selectEntry<Limb>(acc, table, tableSize, stride, windowAt(e, es, pos, w));
    while (pos > 0) {
      pos -= w;
      for (int b = 0; b < w; ++b) montSqr(acc, acc, ml, limbs, mInv, t);
      vumo::bn::selectEntry<Limb>(entry, table, tableSize, stride, windowAt(e, es, pos, w));
      montMul(acc, acc, entry, ml, limbs, mInv, t);
    }
  }
  // Out of Montgomery form.
  montMul(acc, acc, one, ml, limbs, mInv, t);
  fromLimbs<Limb>(words, acc, paddedWords);
  Vumo_bnCopy(r, words, n);
  return VUMO_OK;
}

std::int32_t Vumo_bnModExpPlain(Vumo_word* r, const Vumo_word* base, const Vumo_word* e, std::int32_t en,
                                const Vumo_word* m, std::int32_t n) {
  if (n <= 0 || en < 0) return VUMO_E_ARGUMENT;
  if (n > VUMO_BN_MAX_WORDS || en > VUMO_BN_MAX_WORDS) return VUMO_E_LENGTH;
  if (Vumo_bnWordLength(m, n) == 0) return VUMO_E_ARGUMENT;
  vumo::Scratch<Vumo_word, VUMO_BN_MAX_WORDS> b(static_cast<std::size_t>(n));
  vumo::Scratch<Vumo_word, VUMO_BN_MAX_WORDS> acc(static_cast<std::size_t>(n));
  vumo::Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS> prod(static_cast<std::size_t>(2 * n));
  std::int32_t rc = Vumo_bnDivMod(nullptr, b, base, n, m, n);
  if (rc < 0) return rc;
  // 1 mod m.
  Vumo_bnZero(acc, n);
  acc[0] = 1;
  if (Vumo_bnWordLength(m, n) == 1 && m[0] == 1) acc[0] = 0;
  const bool karatsubaMul = n % 2 == 0 && n >= VUMO_BN_KARATSUBA_MUL_WORDS;
  const bool karatsubaSquare = n % 2 == 0 && n >= VUMO_BN_KARATSUBA_SQUARE_WORDS;
  bool started = false;
  for (std::int32_t i = Vumo_bnBitLength(e, en) - 1; i >= 0; --i) {
    if (started) {
      if (karatsubaSquare) {
        Vumo_bnKaratsubaSquare(prod, acc, n);
      } else {
        Vumo_bnSquare(prod, acc, n);
      }
      rc = Vumo_bnDivMod(nullptr, acc, prod, 2 * n, m, n);
      if (rc < 0) return rc;
    }
    if (Vumo_bnTestBit(e, en, i)) {
      if (!started) {
        Vumo_bnCopy(acc, b, n);
        started = true;
        continue;
      }
      if (karatsubaMul) {
        Vumo_bnKaratsubaMul(prod, acc, b, n);
      } else {
        Vumo_bnMul(prod, acc, n, b, n);
      }
      rc = Vumo_bnDivMod(nullptr, acc, prod, 2 * n, m, n);
      if (rc < 0) return rc;
    }
  }
  Vumo_bnCopy(r, acc, n);
  return VUMO_OK;
}
