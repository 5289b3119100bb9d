#pragma once
// In-memory RSA key: a small header with the sizes, then all numbers as word
// arrays in one allocation. Montgomery constants are cached alongside n (and
// p, q for private keys, kept with p > q) so no operation redoes the setup.
#include <cstdint>

#include "vumo/bignum.h"
#include "vumo/object.h"

namespace vumo::rsa {

struct Key {
  std::int32_t k;       // modulus length in bytes
  std::int32_t nWords;  // modulus length in words
  std::int32_t eWords;  // public exponent length in words
  std::int32_t pWords;  // prime length in words; 0 in a public key

  Vumo_word* n() { return reinterpret_cast<Vumo_word*>(this + 1); }
  Vumo_word* e() { return n() + nWords; }
  Vumo_word* montN() { return e() + eWords; }
  Vumo_word* d() { return montN() + Vumo_bnMontWords(nWords); }
  Vumo_word* p() { return d() + nWords; }
  Vumo_word* q() { return p() + pWords; }
  Vumo_word* dp() { return q() + pWords; }
  Vumo_word* dq() { return dp() + pWords; }
  Vumo_word* qinv() { return dq() + pWords; }
  Vumo_word* montP() { return qinv() + pWords; }
  Vumo_word* montQ() { return montP() + Vumo_bnMontWords(pWords); }
};

inline std::uint32_t bodySize(std::int32_t nWords, std::int32_t eWords, std::int32_t pWords) {
  std::int32_t words = nWords + eWords + Vumo_bnMontWords(nWords);
  if (pWords > 0) {
    words += nWords + 5 * pWords + 2 * Vumo_bnMontWords(pWords);
  }
  return static_cast<std::uint32_t>(sizeof(Key) + sizeof(Vumo_word) * static_cast<std::uint32_t>(words));
}

inline bool isPrivate(const void* key) { return Vumo_isType(key, &Vumo_typeRsaPrivate); }
inline bool isRsa(const void* key) { return Vumo_isKind(key, &Vumo_kindRsa); }

// Fills the Montgomery data of n. 0 or a code (VUMO_E_VERIFY for an even n).
std::int32_t completePublic(Key& key);

// Fills the derived private parts (dp, dq, qinv, Montgomery data) from n, e,
// d, p and q already in the key, swapping p and q first when p < q. 0 or a
// code (VUMO_E_VERIFY when q has no inverse mod p).
std::int32_t completePrivate(Key& key);

// The raw operations on k-byte blocks; the input must be below n
// (VUMO_E_DATA_LONG otherwise). iso applies the ISO/IEC 9796-1 result rule.
std::int32_t publicOp(Key& key, const std::uint8_t* in, std::uint8_t* out, bool iso);
std::int32_t privateOp(Key& key, const std::uint8_t* in, std::uint8_t* out, bool iso);

// Randomness for padding, taken from the key's own context.
std::int32_t ownerRandom(void* key, std::uint8_t* out, std::int32_t length);

}  // namespace vumo::rsa
