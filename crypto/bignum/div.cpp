// Long division (Knuth's algorithm D) and the modular product built on it.
#include "vumo/bignum/product.h"
#include "vumo/bignum/scratch.h"
#include "vumo/bignum.h"

namespace {

// The dividend may be a double-length product plus two words; the divisor may be double length.
constexpr std::int32_t kMaxDividend = 2 * VUMO_BN_MAX_WORDS + 2;
constexpr std::int32_t kMaxDivisor = 2 * VUMO_BN_MAX_WORDS;

}  // namespace

// q, if given, needs an words and r needs mn words. When a < m, the remainder is a itself, padded
// with zeros.
std::int32_t Vumo_bnDivMod(Vumo_word* q, Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* m,
                           std::int32_t mn) {
  if (an < 0 || mn <= 0 || r == nullptr) return VUMO_E_ARGUMENT;
  if (an > kMaxDividend || mn > kMaxDivisor) return VUMO_E_LENGTH;
  std::int32_t ms = Vumo_bnWordLength(m, mn);
  if (ms == 0) return VUMO_E_ARGUMENT;
  std::int32_t as = Vumo_bnWordLength(a, an);
  if (q != nullptr) Vumo_bnZero(q, an);
  if (Vumo_bnCompare(a, as, m, ms) < 0) {
    Vumo_bnCopy(r, a, as);
    Vumo_bnZero(r + as, mn - as);
    return VUMO_OK;
  }
  // Single-word divisor: short division on the 64-bit numerator (rem << 32) | a[i]. Since rem <
  // m[0], each quotient word fits in 32 bits.
  if (ms == 1) {
    std::uint64_t rem = 0;
    for (std::int32_t i = as - 1; i >= 0; --i) {
      std::uint64_t cur = (rem << 32) | a[i];
      if (q != nullptr) q[i] = static_cast<Vumo_word>(cur / m[0]);
      rem = cur % m[0];
    }
    Vumo_bnZero(r, mn);
    r[0] = static_cast<Vumo_word>(rem);
    return VUMO_OK;
  }
  vumo::Scratch<Vumo_word, kMaxDividend + 1> u(static_cast<std::size_t>(as) + 1);
  vumo::Scratch<Vumo_word, kMaxDivisor> v(static_cast<std::size_t>(ms));
  // Shifting by the divisor's leading zeros sets the top bit of v, which keeps the qhat estimate
  // at most 2 too large. The bits shifted out of a fill the extra word u[as]. For example, a top
  // word of 0x00FF0000 gives s = 8.
  std::int32_t s = __builtin_clz(m[ms - 1]);
  Vumo_bnShiftLeft(v, m, ms, s);
  u[as] = Vumo_bnShiftLeft(u, a, as, s);
  const std::uint64_t vTop = v[ms - 1];
  const std::uint64_t vNext = v[ms - 2];
  for (std::int32_t j = as - ms; j >= 0; --j) {
    std::uint64_t num = (std::uint64_t{u[j + ms]} << 32) | u[j + ms - 1];
    std::uint64_t qhat = num / vTop;
    std::uint64_t rhat = num % vTop;
    // Refines qhat with the two top divisor words; once rhat exceeds 32 bits the test can no
    // longer hold, so the loop stops.
    while (qhat >> 32 != 0 || qhat * vNext > ((rhat << 32) | u[j + ms - 2])) {
      --qhat;
      rhat += vTop;
      if (rhat >> 32 != 0) break;
    }
    // u[j..j+ms] -= qhat * v.
    std::uint64_t carry = 0;
    std::uint64_t borrow = 0;
    // Multiply and subtract with separate carry and borrow; the borrow is bit 63 of the wrapped
    // 64-bit difference.
    for (std::int32_t i = 0; i < ms; ++i) {
      std::uint64_t p = vumo::mulWords(static_cast<Vumo_word>(qhat), v[i]) + carry;
      carry = p >> 32;
      std::uint64_t t = std::uint64_t{u[i + j]} - static_cast<Vumo_word>(p) - borrow;
      u[i + j] = static_cast<Vumo_word>(t);
      borrow = (t >> 63) & 1;
    }
    std::uint64_t t = std::uint64_t{u[j + ms]} - carry - borrow;
    u[j + ms] = static_cast<Vumo_word>(t);
    if ((t >> 63) & 1) {
      // qhat was one too large: add v back.
      --qhat;
      // The carry out of the add cancels the borrow left in the top word.
      u[j + ms] += Vumo_bnAdd(u + j, u + j, v, ms);
    }
    if (q != nullptr) q[j] = static_cast<Vumo_word>(qhat);
  }
  // The remainder is the low ms words of u, shifted back by s.
  Vumo_bnShiftRight(r, u, ms, s);
  Vumo_bnZero(r + ms, mn - ms);
  return VUMO_OK;
}

// Forms the 2n-word product and reduces it by m only when it is not already smaller, so a and b
// need not be reduced first.
std::int32_t Vumo_bnModMul(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, const Vumo_word* m, std::int32_t n) {
  if (n <= 0 || n > VUMO_BN_MAX_WORDS) return VUMO_E_LENGTH;
  vumo::Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS> prod(static_cast<std::size_t>(2 * n));
  Vumo_bnMul(prod, a, n, b, n);
  if (Vumo_bnCompare(prod, 2 * n, m, n) < 0) {
    Vumo_bnCopy(r, prod, n);
    return VUMO_OK;
  }
  return Vumo_bnDivMod(nullptr, r, prod, 2 * n, m, n);
}
