// RSA's raw operations: x^e mod n, and the private operation through the
// Chinese remainder theorem with Garner's recombination.
#include <cstring>

#include "vumo/bignum/scratch.h"
#include "vumo/rsa/rsa_key.h"
#include "vumo/rng.h"

namespace vumo::rsa {
namespace {

using Words = Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS / 8>;

std::int32_t load(Key& key, const std::uint8_t* in, Vumo_word* x) {
  if (Vumo_bnFromBytes(x, key.nWords, in, key.k) < 0 || Vumo_bnCompare(x, key.nWords, key.n(), key.nWords) >= 0) {
    return VUMO_E_DATA_LONG;
  }
  return VUMO_OK;
}

// r = n - r.
void complement(Key& key, Vumo_word* r) { Vumo_bnSub(r, key.n(), r, key.nWords); }

}  // namespace

std::int32_t completePublic(Key& key) {
  // Montgomery form instead of plain square-and-multiply for x^e mod n: one
  // division at key set-up against one per step.
  if ((key.n()[0] & 1) == 0) return VUMO_E_VERIFY;
  return Vumo_bnMontSetup(key.montN(), key.n(), key.nWords, 2);
}

std::int32_t completePrivate(Key& key) {
  const std::int32_t pw = key.pWords;
  Vumo_word* p = key.p();
  Vumo_word* q = key.q();
  if (Vumo_bnCompare(p, pw, q, pw) < 0) {
    // Keys from outside may list the smaller prime first.
    Words t(static_cast<size_t>(pw));
    Vumo_bnCopy(t, p, pw);
    Vumo_bnCopy(p, q, pw);
    Vumo_bnCopy(q, t, pw);
  }
  if ((p[0] & 1) == 0 || (q[0] & 1) == 0 || Vumo_bnCompare(p, pw, q, pw) == 0) {
    return VUMO_E_VERIFY;
  }
  Words pm1(static_cast<size_t>(pw)), qm1(static_cast<size_t>(pw));
  Vumo_bnSubWord(pm1, p, pw, 1);
  Vumo_bnSubWord(qm1, q, pw, 1);
  std::int32_t rc = Vumo_bnDivMod(nullptr, key.dp(), key.d(), key.nWords, pm1, pw);
  if (rc == VUMO_OK) rc = Vumo_bnDivMod(nullptr, key.dq(), key.d(), key.nWords, qm1, pw);
  if (rc == VUMO_OK) {
    rc = Vumo_bnModInverse(key.qinv(), q, pw, p, pw);
    rc = rc == 1 ? VUMO_OK : (rc == 0 ? VUMO_E_VERIFY : rc);
  }
  if (rc == VUMO_OK) rc = Vumo_bnMontSetup(key.montP(), p, pw, 3);
  if (rc == VUMO_OK) rc = Vumo_bnMontSetup(key.montQ(), q, pw, 3);
  return rc;
}

std::int32_t publicOp(Key& key, const std::uint8_t* in, std::uint8_t* out, bool iso) {
  Words x(static_cast<size_t>(key.nWords)), r(static_cast<size_t>(key.nWords));
  std::int32_t rc = load(key, in, x);
  if (rc == VUMO_OK) rc = Vumo_bnModExp(r, x, key.e(), key.eWords, key.n(), key.nWords, key.montN());
  if (rc < 0) return rc;
  if (iso && (r[0] & 0x0f) != 6) {
    complement(key, r);
  }
  Vumo_bnToBytes(out, key.k, r, key.nWords);
  return key.k;
}

std::int32_t privateOp(Key& key, const std::uint8_t* in, std::uint8_t* out, bool iso) {
  const std::int32_t pw = key.pWords, nw = key.nWords;
  Words x(static_cast<size_t>(nw)), xp(static_cast<size_t>(pw)), m1(static_cast<size_t>(pw)),
      m2(static_cast<size_t>(pw)), h(static_cast<size_t>(pw)), r(static_cast<size_t>(2 * pw + 1));
  std::int32_t rc = load(key, in, x);
  // m1 = x^dp mod p, m2 = x^dq mod q.
  if (rc == VUMO_OK) rc = Vumo_bnDivMod(nullptr, xp, x, nw, key.p(), pw);
  if (rc == VUMO_OK) rc = Vumo_bnModExp(m1, xp, key.dp(), pw, key.p(), pw, key.montP());
  if (rc == VUMO_OK) rc = Vumo_bnDivMod(nullptr, xp, x, nw, key.q(), pw);
  if (rc == VUMO_OK) rc = Vumo_bnModExp(m2, xp, key.dq(), pw, key.q(), pw, key.montQ());
  // h = qinv * (m1 - m2) mod p; m2 is reduced mod p first since the CRT
  // does not depend on p > q.
  if (rc == VUMO_OK) rc = Vumo_bnDivMod(nullptr, xp, m2, pw, key.p(), pw);
  if (rc < 0) return rc;
  if (Vumo_bnSub(h, m1, xp, pw) != 0) {
    Vumo_bnAdd(h, h, key.p(), pw);
  }
  rc = Vumo_bnModMul(h, h, key.qinv(), key.p(), pw);
  if (rc < 0) return rc;
  // x^d mod n = m2 + h * q.
  Vumo_bnMul(r, h, pw, key.q(), pw);
  r[2 * pw] = 0;
  Vumo_bnAddLong(r, r, 2 * pw + 1, m2, pw);
  Words res(static_cast<size_t>(nw));
  Vumo_bnZero(res, nw);
  Vumo_bnCopy(res, r, 2 * pw + 1 < nw ? 2 * pw + 1 : nw);
  if (iso) {
    // Of the result and n - result, keep the smaller.
    Words other(static_cast<size_t>(nw));
    Vumo_bnSub(other, key.n(), res, nw);
    if (Vumo_bnCompare(other, nw, res, nw) < 0) {
      Vumo_bnCopy(res, other, nw);
    }
  }
  Vumo_bnToBytes(out, key.k, res, nw);
  return key.k;
}

std::int32_t ownerRandom(void* key, std::uint8_t* out, std::int32_t length) {
  Vumo_ctx* owner = Vumo_ownerOf(key);
  if (!Vumo_isCtx(owner) || owner->rng == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  return Vumo_rngRandom(owner->rng, out, length);
}

}  // namespace vumo::rsa
