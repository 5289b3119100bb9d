// Inverses and greatest common divisors by repeated division.
#include "vumo/bignum/scratch.h"
#include "vumo/bignum.h"

namespace {

constexpr std::size_t kCap = VUMO_BN_MAX_WORDS + 1;

}  // namespace

std::int32_t Vumo_bnModInverse(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* m,
                               std::int32_t mn) {
  if (an < 0 || mn <= 0) return VUMO_E_ARGUMENT;
  if (an > VUMO_BN_MAX_WORDS || mn > VUMO_BN_MAX_WORDS) return VUMO_E_LENGTH;
  if (Vumo_bnWordLength(m, mn) == 0) return VUMO_E_ARGUMENT;
  const std::int32_t n = mn;
  // Remainders r0 = m, r1 = a mod m and the magnitudes of the cofactors of
  // a: s_i alternate in sign, |s_{i+1}| = |s_{i-1}| + q_i |s_i|, all <= m.
  vumo::Scratch<Vumo_word, kCap> r0(n), r1(n), rem(n), s0(n), s1(n), sNext(n), q(kCap), prod(2 * kCap);
  Vumo_bnCopy(r0, m, n);
  std::int32_t rc = Vumo_bnDivMod(nullptr, r1, a, an, m, n);
  if (rc < 0) return rc;
  Vumo_bnZero(s0, n);
  Vumo_bnZero(s1, n);
  s1[0] = 1;
  bool odd = false;  // sign of s1: negative after an odd number of steps
  if (Vumo_bnIsZero(r1, n)) {
    Vumo_bnZero(r, n);
    return 0;
  }
  while (!(Vumo_bnWordLength(r1, n) == 1 && r1[0] == 1)) {
    rc = Vumo_bnDivMod(q, rem, r0, n, r1, n);
    if (rc < 0) return rc;
    if (Vumo_bnIsZero(rem, n)) {
      // gcd(a, m) = r1 > 1: no inverse.
      Vumo_bnZero(r, n);
      return 0;
    }
    std::int32_t qn = Vumo_bnWordLength(q, n);
    Vumo_bnMul(prod, s1, n, q, qn);
    Vumo_bnAdd(sNext, s0, prod, n);  // bounded by m: the high words of prod are 0
    Vumo_bnCopy(s0, s1, n);
    Vumo_bnCopy(s1, sNext, n);
    Vumo_bnCopy(r0, r1, n);
    Vumo_bnCopy(r1, rem, n);
    odd = !odd;
  }
  if (odd) {
    Vumo_bnSub(r, m, s1, n);
  } else {
    Vumo_bnCopy(r, s1, n);
  }
  return 1;
}

std::int32_t Vumo_bnGcd(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn) {
  if (an < 0 || bn < 0) return VUMO_E_ARGUMENT;
  if (an > VUMO_BN_MAX_WORDS || bn > VUMO_BN_MAX_WORDS) return VUMO_E_LENGTH;
  const std::int32_t n = an > bn ? an : bn;
  if (n == 0) return VUMO_OK;
  vumo::Scratch<Vumo_word, kCap> x(n), y(n), rem(n);
  Vumo_bnZero(x, n);
  Vumo_bnZero(y, n);
  Vumo_bnCopy(x, a, an);
  Vumo_bnCopy(y, b, bn);
  while (!Vumo_bnIsZero(y, n)) {
    std::int32_t rc = Vumo_bnDivMod(nullptr, rem, x, n, y, n);
    if (rc < 0) return rc;
    Vumo_bnCopy(x, y, n);
    Vumo_bnCopy(y, rem, n);
  }
  Vumo_bnCopy(r, x, n);
  return VUMO_OK;
}

std::int32_t Vumo_bnCoprime(const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn) {
  const std::int32_t n = an > bn ? an : bn;
  if (n <= 0) return 0;
  if (n > VUMO_BN_MAX_WORDS) return VUMO_E_LENGTH;
  vumo::Scratch<Vumo_word, kCap> g(n);
  std::int32_t rc = Vumo_bnGcd(g, a, an, b, bn);
  if (rc < 0) return rc;
  return (Vumo_bnWordLength(g, n) == 1 && g[0] == 1) ? 1 : 0;
}
