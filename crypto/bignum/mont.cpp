// Montgomery set-up, reduction and multiplication on 32-bit words.
#include "vumo/bignum/mont_engine.h"
#include "vumo/bignum/scratch.h"
#include "vumo/bignum.h"

// Fills data with montInverse(m[0]), then k, then R mod m from data + 2 and R^k mod m from data +
// 2 + n, with R = 2^(32n); data must hold 2 + 2n words. Even or zero moduli are refused before any
// write.
std::int32_t Vumo_bnMontSetup(Vumo_word* data, const Vumo_word* m, std::int32_t n, std::int32_t k) {
  if (n <= 0 || k < 1) return VUMO_E_ARGUMENT;
  if (n > VUMO_BN_MAX_WORDS) return VUMO_E_LENGTH;
  if ((m[0] & 1) == 0 || Vumo_bnWordLength(m, n) == 0) return VUMO_E_ARGUMENT;
  data[0] = vumo::montInverse<Vumo_word>(m[0]);
  data[1] = static_cast<Vumo_word>(k);
  Vumo_word* rModM = data + 2;
  Vumo_word* rk = data + 2 + n;
  // R mod m: divide 2^(32n).
  vumo::Scratch<Vumo_word, VUMO_BN_MAX_WORDS + 1> big(static_cast<std::size_t>(n) + 1);
  Vumo_bnZero(big, n);
  big[n] = 1;
  std::int32_t rc = Vumo_bnDivMod(nullptr, rModM, big, n + 1, m, n);
  if (rc < 0) return rc;
  Vumo_bnCopy(rk, rModM, n);
  // Each pass multiplies by R mod m once more: k = 3 leaves R^3 mod m, k = 1 a copy of R mod m.
  for (std::int32_t i = 1; i < k; ++i) {
    rc = Vumo_bnModMul(rk, rk, rModM, m, n);
    if (rc < 0) return rc;
  }
  return VUMO_OK;
}

// Step i adds u * m at word i, clearing t[i] when mInv is -m^-1 mod 2^32, so t + n ends as t /
// 2^(32n); t (2n words) is overwritten.
void Vumo_bnMontReduce(Vumo_word* r, Vumo_word* t, const Vumo_word* m, std::int32_t n, Vumo_word mInv) {
  Vumo_word top = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    Vumo_word u = t[i] * mInv;
    Vumo_word c = Vumo_bnMulAdd(t + i, m, n, u);
    // Carry into t[i + n ...]; what leaves the top is kept in `top`.
    top += Vumo_bnAddWord(t + i + n, t + i + n, n - i, c);
  }
  // Overflow past 2n words or an upper half of at least m takes one subtraction.
  if (top != 0 || Vumo_bnCompare(t + n, n, m, n) >= 0) {
    Vumo_bnSub(r, t + n, m, n);
  } else {
    Vumo_bnCopy(r, t + n, n);
  }
}

void Vumo_bnMontMul(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, const Vumo_word* m, std::int32_t n,
                    Vumo_word mInv) {
  vumo::Scratch<Vumo_word, VUMO_BN_MAX_WORDS + 2> t(static_cast<std::size_t>(n) + 2);
  vumo::montMul<Vumo_word>(r, a, b, m, n, mInv, t);
}
