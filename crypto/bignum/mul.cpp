// Products: multiply-accumulate, schoolbook multiply and square, Karatsuba.
#include "vumo/bignum/product.h"
#include "vumo/bignum/scratch.h"
#include "vumo/bignum.h"

namespace {

using vumo::mulWords;

// The 64-bit sum cannot overflow: (2^32 - 1)^2 + 2(2^32 - 1) is exactly 2^64 - 1.
inline Vumo_word mulAddStep(Vumo_word& r, Vumo_word a, Vumo_word w, Vumo_word carry) {
  std::uint64_t t = mulWords(a, w) + r + carry;
  r = static_cast<Vumo_word>(t);
  return static_cast<Vumo_word>(t >> 32);
}

}  // namespace

// Adds a * w into r[0..n) and returns the word carried out; n a multiple of 16 runs fully unrolled
// blocks, other lengths blocks of four and a tail, and n = 0 returns 0.
Vumo_word Vumo_bnMulAdd(Vumo_word* r, const Vumo_word* a, std::int32_t n, Vumo_word w) {
  Vumo_word carry = 0;
  std::int32_t i = 0;
  if (n % 16 == 0) {
    for (; i < n; i += 16) {
#pragma GCC unroll 16
      for (int k = 0; k < 16; ++k) carry = mulAddStep(r[i + k], a[i + k], w, carry);
    }
  } else {
    for (; i + 4 <= n; i += 4) {
      carry = mulAddStep(r[i], a[i], w, carry);
      carry = mulAddStep(r[i + 1], a[i + 1], w, carry);
      carry = mulAddStep(r[i + 2], a[i + 2], w, carry);
      carry = mulAddStep(r[i + 3], a[i + 3], w, carry);
    }
    for (; i < n; ++i) carry = mulAddStep(r[i], a[i], w, carry);
  }
  return carry;
}

void Vumo_bnMul(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn) {
  Vumo_bnZero(r, an + bn);
  // Row j writes r[j..j+an) and its carry into r[an + j], which no earlier row reached, so
  // assigning is enough; r is zeroed first, so it must not overlap a or b.
  for (std::int32_t j = 0; j < bn; ++j) r[an + j] = Vumo_bnMulAdd(r + j, a, an, b[j]);
}

void Vumo_bnSquare(Vumo_word* r, const Vumo_word* a, std::int32_t n) {
  Vumo_bnZero(r, 2 * n);
  if (n <= 0) return;
  // Cross products a[i]*a[j] for i < j, doubled, plus the diagonal.
  for (std::int32_t i = 0; i < n - 1; ++i) r[n + i] = Vumo_bnMulAdd(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  // Doubling cannot lose a bit: the doubled cross sum plus the squares is a^2, which fits 2n
  // words.
  Vumo_bnShiftLeft(r, r, 2 * n, 1);
  std::uint64_t carry = 0;
  // The diagonal squares land at r[2i], r[2i+1], with the carry rippling pair to pair; for n = 1,
  // a = 5 no rows run and this gives 25.
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint64_t sq = vumo::mulWords(a[i], a[i]);
    std::uint64_t lo = std::uint64_t{r[2 * i]} + static_cast<Vumo_word>(sq) + carry;
    r[2 * i] = static_cast<Vumo_word>(lo);
    std::uint64_t hi = std::uint64_t{r[2 * i + 1]} + (sq >> 32) + (lo >> 32);
    r[2 * i + 1] = static_cast<Vumo_word>(hi);
    carry = hi >> 32;
  }
}

namespace {

// |x - y| of h words into d; true when x < y.
bool absDiff(Vumo_word* d, const Vumo_word* x, const Vumo_word* y, std::int32_t h) {
  if (Vumo_bnCompare(x, h, y, h) >= 0) {
    Vumo_bnSub(d, x, y, h);
    return false;
  }
  Vumo_bnSub(d, y, x, h);
  return true;
}

// Adds the middle term (z0 + z2 +/- t, n words plus carry) into r at h.
void addMiddle(Vumo_word* r, std::int32_t n, const Vumo_word* t, bool subtract) {
  std::int32_t h = n / 2;
  vumo::Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS + 2> u(static_cast<std::size_t>(n) + 1);
  u[n] = Vumo_bnAdd(u, r, r + n, n);
  if (subtract) {
    u[n] -= Vumo_bnSub(u, u, t, n);
  } else {
    u[n] += Vumo_bnAdd(u, u, t, n);
  }
  Vumo_bnAddLong(r + h, r + h, 2 * n - h, u, n + 1);
}

void karatsubaMul(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, std::int32_t n) {
  if (n < VUMO_BN_KARATSUBA_MUL_WORDS || n % 2 != 0) {
    Vumo_bnMul(r, a, n, b, n);
    return;
  }
  std::int32_t h = n / 2;
  vumo::Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS> t(static_cast<std::size_t>(2 * n));
  Vumo_word* da = t + n;
  Vumo_word* db = t + n + h;
  // With a0 = 3, a1 = 5, b0 = 7, b1 = 2 both differences are flagged negative, the signs agree, so
  // 2 * 5 is added: 21 + 10 + 10 = 41 = 3*2 + 5*7.
  bool negA = absDiff(da, a, a + h, h);
  bool negB = absDiff(db, b + h, b, h);
  // The halves' products go straight into r and r + n; t[0..n) takes the differences' product,
  // clear of da and db in t[n..2n).
  karatsubaMul(r, a, b, h);
  karatsubaMul(r + n, a + h, b + h, h);
  karatsubaMul(t, da, db, h);
  // z1 = z0 + z2 + (a0 - a1)(b1 - b0).
  addMiddle(r, n, t, negA != negB);
}

void karatsubaSquare(Vumo_word* r, const Vumo_word* a, std::int32_t n) {
  if (n < VUMO_BN_KARATSUBA_SQUARE_WORDS || n % 2 != 0) {
    Vumo_bnSquare(r, a, n);
    return;
  }
  std::int32_t h = n / 2;
  vumo::Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS> t(static_cast<std::size_t>(2 * n));
  Vumo_word* d = t + n;
  // The sign is not needed: (a0 - a1)^2 is never negative, and 2 a0 a1 = a0^2 + a1^2 - (a0 -
  // a1)^2.
  absDiff(d, a, a + h, h);
  karatsubaSquare(r, a, h);
  karatsubaSquare(r + n, a + h, h);
  karatsubaSquare(t, d, h);
  // z1 = z0 + z2 - (a0 - a1)^2.
  addMiddle(r, n, t, true);
}

}  // namespace

void Vumo_bnKaratsubaMul(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, std::int32_t n) {
  // Each level halves n and falls back on an odd half: 24 goes to 12, 6 and at most 3.
  if (n < VUMO_BN_KARATSUBA_MUL_WORDS || n % 2 != 0 || n > 2 * VUMO_BN_MAX_WORDS) {
    Vumo_bnMul(r, a, n, b, n);
    return;
  }
  karatsubaMul(r, a, b, n);
}

void Vumo_bnKaratsubaSquare(Vumo_word* r, const Vumo_word* a, std::int32_t n) {
  if (n < VUMO_BN_KARATSUBA_SQUARE_WORDS || n % 2 != 0 || n > 2 * VUMO_BN_MAX_WORDS) {
    Vumo_bnSquare(r, a, n);
    return;
  }
  karatsubaSquare(r, a, n);
}
