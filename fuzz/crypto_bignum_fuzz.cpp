// Checks arithmetic identities of the big-number layer on fuzzed operands:
// quotient and remainder rebuild the dividend, (a*b) mod m agrees with
// separate reductions, Karatsuba agrees with the schoolbook product, the
// Montgomery and plain exponentiations agree, and an inverse inverts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto_fuzz.h"
#include "vumo/bignum.h"

namespace {

using Words = std::vector<Vumo_word>;

Words take(const std::uint8_t*& p, std::size_t& left, std::int32_t words) {
  Words w(static_cast<std::size_t>(words), 0);
  std::size_t bytes = std::min<std::size_t>(left, 4 * static_cast<std::size_t>(words));
  std::memcpy(w.data(), p, bytes);
  p += bytes;
  left -= bytes;
  return w;
}

bool equal(const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn) {
  return Vumo_bnCompare(a, an, b, bn) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::int32_t n = 1 + data[0] % 40;        // modulus words
  const std::int32_t an = 1 + data[1] % (2 * n);  // dividend words
  const std::int32_t en = 1 + data[2] % 4;        // exponent words
  const std::uint8_t* p = data + 3;
  std::size_t left = size - 3;
  Words a = take(p, left, an), b = take(p, left, n), m = take(p, left, n), e = take(p, left, en);
  if (Vumo_bnIsZero(m.data(), n)) m[0] = 1;

  // Division: q*m + r = a, r < m.
  Words q(static_cast<std::size_t>(an)), r(static_cast<std::size_t>(n));
  check(Vumo_bnDivMod(q.data(), r.data(), a.data(), an, m.data(), n) == 0);
  check(Vumo_bnCompare(r.data(), n, m.data(), n) < 0);
  Words back(static_cast<std::size_t>(an + n) + 1, 0);
  Vumo_bnMul(back.data(), q.data(), an, m.data(), n);
  Vumo_bnAddLong(back.data(), back.data(), an + n + 1, r.data(), n);
  check(equal(back.data(), an + n + 1, a.data(), an));

  // (a*b) mod m from the product and from the reduced operands.
  Words ab(static_cast<std::size_t>(an + n)), abm(static_cast<std::size_t>(n));
  Vumo_bnMul(ab.data(), a.data(), an, b.data(), n);
  check(Vumo_bnDivMod(nullptr, abm.data(), ab.data(), an + n, m.data(), n) == 0);
  Words bm(static_cast<std::size_t>(n)), viaReduced(static_cast<std::size_t>(n));
  check(Vumo_bnDivMod(nullptr, bm.data(), b.data(), n, m.data(), n) == 0);
  check(Vumo_bnModMul(viaReduced.data(), r.data(), bm.data(), m.data(), n) == 0);
  check(equal(abm.data(), n, viaReduced.data(), n));

  // Karatsuba against the schoolbook forms.
  Words k1(2 * static_cast<std::size_t>(n)), k2(2 * static_cast<std::size_t>(n));
  Words bb = b, mm = m;
  Vumo_bnKaratsubaMul(k1.data(), bb.data(), mm.data(), n);
  Vumo_bnMul(k2.data(), bb.data(), n, mm.data(), n);
  check(k1 == k2);
  Vumo_bnKaratsubaSquare(k1.data(), bb.data(), n);
  Vumo_bnSquare(k2.data(), bb.data(), n);
  check(k1 == k2);

  // Exponentiation: Montgomery (odd modulus) and plain agree.
  Words odd = m;
  odd[0] |= 1;
  Words mont(static_cast<std::size_t>(Vumo_bnMontWords(n))), x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  check(Vumo_bnMontSetup(mont.data(), odd.data(), n, 2 + (data[0] & 1)) == 0);
  check(Vumo_bnModExp(x.data(), b.data(), e.data(), en, odd.data(), n, mont.data()) == 0);
  check(Vumo_bnModExpPlain(y.data(), b.data(), e.data(), en, odd.data(), n) == 0);
  check(x == y);

  // An inverse inverts.
  Words inv(static_cast<std::size_t>(n));
  std::int32_t rc = Vumo_bnModInverse(inv.data(), b.data(), n, m.data(), n);
  check(rc == 0 || rc == 1);
  if (rc == 1) {
    Words one(static_cast<std::size_t>(n));
    check(Vumo_bnModMul(one.data(), inv.data(), bm.data(), m.data(), n) == 0);
    check(Vumo_bnWordLength(one.data(), n) == 1 && one[0] == 1);
  }
  return 0;
}
