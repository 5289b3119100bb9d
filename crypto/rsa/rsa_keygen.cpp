// RSA key generation and keys built from their numbers.
#include <utility>

#include "vumo/bignum/scratch.h"
#include "vumo/rsa/rsa_key.h"
#include "vumo/rng.h"
#include "vumo/rsa.h"

namespace {

using vumo::rsa::Key;
using Words = vumo::Scratch<Vumo_word, VUMO_BN_MAX_WORDS / 4>;

// Rounds up to 32-bit words: 5 bytes give 2 words, and 8 bytes give 2.
std::int32_t words(std::int32_t bytes) { return (bytes + 3) / 4; }

// Allocates a key body for the given sizes; the handle keeps its old object
// until then.
Key* newKey(void** handle, Vumo_ctx* ctx, bool priv, std::int32_t k, std::int32_t eWords, std::int32_t pWords,
            std::int32_t* rc) {
  // n gets enough words for k bytes. A public key reserves no prime words, so pWords is 0 there.
  std::int32_t nWords = words(k);
  auto* key = static_cast<Key*>(Vumo_alloc(handle, ctx, priv ? &Vumo_typeRsaPrivate : &Vumo_typeRsaPublic,
                                           vumo::rsa::bodySize(nWords, eWords, priv ? pWords : 0)));
  if (key == nullptr) {
    *rc = VUMO_E_MEMORY;
    return nullptr;
  }
  key->k = k;
  key->nWords = nWords;
  key->eWords = eWords;
  key->pWords = priv ? pWords : 0;
  *rc = VUMO_OK;
  return key;
}

// A private exponent from outside must undo e: e d = 1 modulo p - 1 and
// modulo q - 1, so modulo their least common multiple. A damaged d would
// otherwise make a key that signs wrongly without a word. Needs dp and dq.
bool exponentsMatch(Key& key) {
  // For each pair (p, dp) and (q, dq), it computes e times the exponent modulo the prime minus one
  // and demands 1. product has ew + pw words to hold the full product.
  const std::int32_t pw = key.pWords;
  const std::int32_t ew = key.eWords;
  Words primeMinusOne(static_cast<size_t>(pw)), product(static_cast<size_t>(ew + pw)), rest(static_cast<size_t>(pw)),
      one(static_cast<size_t>(pw));
  for (std::int32_t i = 0; i < pw; ++i) one[i] = 0;
  one[0] = 1;
  const std::pair<Vumo_word*, Vumo_word*> parts[] = {{key.p(), key.dp()}, {key.q(), key.dq()}};
  for (const auto& [prime, exponent] : parts) {
    Vumo_bnSubWord(primeMinusOne, prime, pw, 1);
    Vumo_bnMul(product, key.e(), ew, exponent, pw);
    if (Vumo_bnDivMod(nullptr, rest, product, ew + pw, primeMinusOne, pw) != VUMO_OK ||
        Vumo_bnCompare(rest, pw, one, pw) != 0) {
      return false;
    }
  }
  return true;
}

// One prime of `bits` bits with its two top bits set and gcd(e, p - 1) = 1.
std::int32_t findPrime(Vumo_word* p, std::int32_t pw, std::int32_t bits, const Vumo_word* e, std::int32_t ew,
                       Vumo_rng* rng) {
  const std::int32_t test = bits < 512 ? -80 : -12;
  Words pm1(static_cast<size_t>(pw));
  for (;;) {
    std::int32_t rc = Vumo_bnRandom(p, pw, bits, Vumo_rngByte, rng);
    if (rc < 0) return rc;
    // Setting the two top bits makes the product of two such primes fill all `bits` bits. For
    // 512-bit halves, each is at least 0.75 times 2^512, so the product is at least 0.5625 times
    // 2^1024, above 2^1023.
    Vumo_bnSetBit(p, bits - 1);
    Vumo_bnSetBit(p, bits - 2);
    rc = Vumo_bnPrimeSearch(p, pw, bits, test, 0, Vumo_rngByte, rng);
    if (rc < 0) return rc;
    // The search may move p. A result of 0, or one that lost its length or second-top bit, starts
    // again from fresh random bits.
    if (rc == 0 || Vumo_bnBitLength(p, pw) != bits || !Vumo_bnTestBit(p, pw, bits - 2)) continue;
    Vumo_bnSubWord(pm1, p, pw, 1);
    // e must be coprime to p - 1, or e has no inverse modulo phi.
    rc = Vumo_bnCoprime(e, ew, pm1, pw);
    if (rc < 0) return rc;
    if (rc == 1) return VUMO_OK;
  }
}

std::int32_t generate(Key& key, std::int32_t bits, Vumo_rng* rng) {
  const std::int32_t pw = key.pWords, nw = key.nWords, half = bits / 2;
  Vumo_word* p = key.p();
  Vumo_word* q = key.q();
  std::int32_t rc = findPrime(p, pw, half, key.e(), key.eWords, rng);
  // q is redrawn until it differs from p.
  do {
    if (rc == VUMO_OK) rc = findPrime(q, pw, half, key.e(), key.eWords, rng);
  } while (rc == VUMO_OK && Vumo_bnCompare(p, pw, q, pw) == 0);
  if (rc < 0) return rc;
  // It puts the larger prime in p, the order completePrivate also enforces before building the CRT
  // values.
  if (Vumo_bnCompare(p, pw, q, pw) < 0) {
    Words t(static_cast<size_t>(pw));
    Vumo_bnCopy(t, p, pw);
    Vumo_bnCopy(p, q, pw);
    Vumo_bnCopy(q, t, pw);
  }
  // phi = (p - 1)(q - 1), d = e^-1 mod phi, n = p q.
  Words pm1(static_cast<size_t>(pw)), qm1(static_cast<size_t>(pw)), phi(static_cast<size_t>(2 * pw)),
      nn(static_cast<size_t>(2 * pw));
  Vumo_bnSubWord(pm1, p, pw, 1);
  Vumo_bnSubWord(qm1, q, pw, 1);
  Vumo_bnMul(phi, pm1, pw, qm1, pw);
  Vumo_bnMul(nn, p, pw, q, pw);
  // nn has 2 * pw words, which may be one more than nw. For example, bits 1056 give nw 33 and pw
  // 17, but p q has exactly 1056 bits, so 33 words hold it.
  Vumo_bnCopy(key.n(), nn, nw);
  Words dd(static_cast<size_t>(2 * pw));
  // A return of 1 means the inverse exists. Any other non-negative value is turned into
  // VUMO_E_VERIFY.
  rc = Vumo_bnModInverse(dd, key.e(), key.eWords, phi, 2 * pw);
  if (rc != 1) return rc < 0 ? rc : VUMO_E_VERIFY;
  Vumo_bnCopy(key.d(), dd, nw);
  // This sets up the Montgomery data for n, then dp, dq, qinv and the data for the primes.
  rc = vumo::rsa::completePublic(key);
  return rc < 0 ? rc : vumo::rsa::completePrivate(key);
}

}  // namespace

std::int32_t Vumo_rsaNewKey(void** handle, Vumo_ctx* ctx, std::int32_t bits, const std::uint8_t* exponent) {
  // bits must be even, since each prime gets half, and the context must own a generator for the
  // primes.
  if (handle == nullptr || !Vumo_isCtx(ctx) || ctx->rng == nullptr || bits < 34 || bits % 2 != 0 ||
      bits > VUMO_BN_MAX_BITS || exponent == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  // The exponent: tag, length, big-endian bytes; odd and at least 3.
  std::int32_t eLength = exponent[1];
  const std::uint8_t* eBytes = exponent + 2;
  // An odd last byte makes e odd.
  if (eLength < 1 || (eBytes[eLength - 1] & 1) == 0) {
    return VUMO_E_ARGUMENT;
  }
  std::int32_t ew = words(eLength);
  Words e(static_cast<size_t>(ew));
  Vumo_bnFromBytes(e, ew, eBytes, eLength);
  // With e odd, two or more bits means e is at least 3. e must also be shorter than the modulus.
  if (Vumo_bnBitLength(e, ew) < 2 || Vumo_bnBitLength(e, ew) >= bits) {
    return VUMO_E_ARGUMENT;
  }
  // The word count is trimmed to e's significant words, so the key stores no leading zero words of
  // e.
  ew = Vumo_bnWordLength(e, ew);
  // k is bits / 8 rounded up, and pw is the words for one half-size prime.
  std::int32_t k = bits / 8 + (bits % 8 != 0 ? 1 : 0);
  std::int32_t pw = (bits / 2 + 31) / 32;
  // n is built from p q, which may need one word more than n's own length.
  std::int32_t rc;
  Key* key = newKey(handle, ctx, true, k, ew, pw, &rc);
  if (key == nullptr) {
    return rc;
  }
  Vumo_bnCopy(key->e(), e, ew);
  rc = generate(*key, bits, ctx->rng);
  if (rc < 0) {
    // Nothing half-made stays behind; release wipes the body.
    Vumo_release(handle);
  }
  return rc < 0 ? rc : VUMO_OK;
}

// It builds into fresh and replaces *handle only once every check has passed, so a failure leaves
// the caller's key untouched. The key is private only when d, p and q are all given.
std::int32_t Vumo_rsaKeyFromParts(void** handle, Vumo_ctx* ctx, const Vumo_item* n, const Vumo_item* e,
                                  const Vumo_item* d, const Vumo_item* p, const Vumo_item* q) {
  if (handle == nullptr || !Vumo_isCtx(ctx) || n == nullptr || e == nullptr || n->data == nullptr ||
      e->data == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  bool priv = d != nullptr && p != nullptr && q != nullptr;
  // Counts the bytes after the leading zeros: 00 00 01 00 gives 2.
  auto significant = [](const Vumo_item* it) {
    std::int32_t i = 0;
    while (i < it->length && it->data[i] == 0) ++i;
    return it->length - i;
  };
  std::int32_t k = significant(n);
  std::int32_t eBytes = significant(e);
  // n must have 5 to the maximum bytes, and e must be non-empty and no longer than n.
  if (k < 5 || k > VUMO_BN_MAX_WORDS * 4 || eBytes < 1 || eBytes > k) {
    return VUMO_E_VERIFY;
  }
  std::int32_t pw = 0;
  if (priv) {
    std::int32_t pb = significant(p), qb = significant(q);
    // The longer prime sets the prime width. 2 * pw above words(k) + 1 could not multiply out to
    // n.
    pw = words(pb > qb ? pb : qb);
    if (pb < 1 || qb < 1 || 2 * pw > words(k) + 1 || significant(d) > k) {
      return VUMO_E_VERIFY;
    }
  }
  void* fresh = nullptr;
  std::int32_t rc;
  Key* key = newKey(&fresh, ctx, priv, k, words(eBytes), pw, &rc);
  if (key == nullptr) {
    return rc;
  }
  // Each item is read at its full length, leading zeros included, into the word width the body
  // reserved.
  Vumo_bnFromBytes(key->n(), key->nWords, n->data, n->length);
  Vumo_bnFromBytes(key->e(), key->eWords, e->data, e->length);
  rc = vumo::rsa::completePublic(*key);
  if (rc == VUMO_OK && priv) {
    Vumo_bnFromBytes(key->d(), key->nWords, d->data, d->length);
    Vumo_bnFromBytes(key->p(), pw, p->data, p->length);
    Vumo_bnFromBytes(key->q(), pw, q->data, q->length);
    // n must be p q.
    Words pq(static_cast<size_t>(2 * pw));
    Vumo_bnMul(pq, key->p(), pw, key->q(), pw);
    // Compares across different widths; p q must equal n exactly.
    rc = Vumo_bnCompare(pq, 2 * pw, key->n(), key->nWords) == 0 ? VUMO_OK : VUMO_E_VERIFY;
    // completePrivate orders the primes and derives dp and dq, which exponentsMatch needs.
    if (rc == VUMO_OK) rc = vumo::rsa::completePrivate(*key);
    if (rc == VUMO_OK && !exponentsMatch(*key)) rc = VUMO_E_VERIFY;
  }
  if (rc < 0) {
    Vumo_release(&fresh);
    return rc;
  }
  // The old object goes only after the new one has passed every check.
  Vumo_release(handle);
  *handle = fresh;
  return VUMO_OK;
}
