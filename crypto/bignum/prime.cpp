// Probabilistic primality tests and the prime searches: a small-prime sieve
// over an arithmetic progression, then Fermat or Miller-Rabin.
#include "vumo/bignum/scratch.h"
#include "vumo/bignum.h"

namespace {

constexpr std::int32_t kPrimes = VUMO_SMALL_PRIME_COUNT;
constexpr int kRedraws = 16;
using Words = vumo::Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS + 2>;

bool isOne(const Vumo_word* a, std::int32_t n) { return Vumo_bnWordLength(a, n) == 1 && a[0] == 1; }

// Fills residues[i] = a mod prime_i.
void residues(std::uint32_t* res, const Vumo_word* a, std::int32_t n) {
  for (std::int32_t i = 0; i < kPrimes; ++i) res[i] = Vumo_bnModWord(a, n, Vumo_smallPrimes[i]);
}

// True when a + delta (a small number, below 2^14) is itself a table prime.
bool isTablePrime(const Vumo_word* a, std::int32_t n, std::uint32_t delta, std::uint32_t prime) {
  return Vumo_bnWordLength(a, n) <= 1 && std::uint64_t{a[0]} + delta == prime;
}

// One test as the searches select it: t > 0 Fermat to base t, else
// Miller-Rabin with t = -t.
std::int32_t passes(std::int32_t test, const Vumo_word* n, std::int32_t words, Vumo_randomFn source, void* ctx) {
  if (test > 0) return Vumo_bnFermat(static_cast<Vumo_word>(test), n, words);
  return Vumo_bnMillerRabin(-test, n, words, source, ctx);
}

// A fresh random candidate with the bit length and the top two bits of the
// one it replaces.
std::int32_t redraw(Vumo_word* cand, std::int32_t words, std::int32_t bits, bool secondBit, Vumo_randomFn source,
                    void* ctx) {
  if (source == nullptr || bits < 2) return VUMO_E_ARGUMENT;
  std::int32_t rc = Vumo_bnRandom(cand, words, bits, source, ctx);
  if (rc < 0) return rc;
  Vumo_bnSetBit(cand, bits - 1);
  if (secondBit) Vumo_bnSetBit(cand, bits - 2);
  return VUMO_OK;
}

// One sieve-and-test pass from the candidate; 1 found, 0 stepped out of
// range (carry or too long), or a code.
std::int32_t searchFrom(Vumo_word* cand, std::int32_t words, std::int32_t maxBits, std::int32_t test, bool safe,
                        Vumo_randomFn source, void* ctx) {
  cand[0] |= safe ? 3 : 1;
  Words half(static_cast<std::size_t>(words));
  vumo::Scratch<std::uint32_t, kPrimes> res(kPrimes);
  auto sieveBase = [&]() {
    if (safe) {
      Vumo_bnShiftRight(half, cand, words, 1);  // (cand - 1) / 2, cand odd
      residues(res, half, words);
    } else {
      residues(res, cand, words);
    }
  };
  sieveBase();
  // For safe primes the sieve steps the half by 2 (the candidate by 4).
  std::uint32_t applied = 0;  // step already added to the candidate (in sieve units)
  for (std::uint32_t delta = 0;; delta += 2) {
    if (delta > 0xFFFFFFF0u) {
      // The offsets wrap: start the sieve again from where the candidate is.
      sieveBase();
      applied = 0;
      delta = 0;
    }
    bool composite = false;
    for (std::int32_t i = 0; i < kPrimes && !composite; ++i) {
      std::uint32_t p = Vumo_smallPrimes[i];
      std::uint64_t x = (std::uint64_t{res[i]} + (delta - applied)) % p;
      // Residues are of the number before the last applied step.
      if (x == 0 && !isTablePrime(safe ? half.get() : cand, words, delta - applied, p)) composite = true;
      if (safe && !composite && (2 * x + 1) % p == 0 && !isTablePrime(cand, words, 2 * (delta - applied), p)) {
        composite = true;
      }
    }
    if (composite) continue;
    // Move the candidate to this offset.
    std::uint32_t step = delta - applied;
    Vumo_word carry = Vumo_bnAddWord(cand, cand, words, safe ? 2 * step : step);
    if (safe) Vumo_bnAddWord(half, half, words, step);
    for (std::int32_t i = 0; i < kPrimes; ++i) res[i] = static_cast<std::uint32_t>((std::uint64_t{res[i]} + step) % Vumo_smallPrimes[i]);
    applied = delta;
    if (carry != 0 || Vumo_bnBitLength(cand, words) > maxBits) return 0;
    std::int32_t rc = passes(test, cand, words, source, ctx);
    if (rc < 0) return rc;
    if (rc == 1 && safe) {
      rc = passes(test, half, words, source, ctx);
      if (rc < 0) return rc;
    }
    if (rc == 1) return 1;
  }
}

}  // namespace

std::int32_t Vumo_bnFermat(Vumo_word base, const Vumo_word* n, std::int32_t words) {
  if (words <= 0 || words > VUMO_BN_MAX_WORDS) return 0;
  if (Vumo_bnWordLength(n, words) == 0) return 0;
  Words nm1(static_cast<std::size_t>(words)), b(static_cast<std::size_t>(words)), r(static_cast<std::size_t>(words));
  Vumo_bnSubWord(nm1, n, words, 1);
  Vumo_bnZero(b, words);
  b[0] = base;
  if (Vumo_bnModExpPlain(r, b, nm1, words, n, words) < 0) return 0;
  return isOne(r, words) ? 1 : 0;
}

std::int32_t Vumo_bnMillerRabin(std::int32_t t, const Vumo_word* n, std::int32_t words, Vumo_randomFn source,
                                void* sourceCtx) {
  if (words <= 0 || words > VUMO_BN_MAX_WORDS) return 0;
  std::int32_t bits = Vumo_bnBitLength(n, words);
  if (bits <= 2) return (bits == 2) ? 1 : 0;  // 2 and 3 are prime; 0 and 1 are not
  if ((n[0] & 1) == 0) return 0;
  if (source == nullptr) return VUMO_E_ARGUMENT;
  std::int32_t rounds = (t + 1) / 2;
  if (rounds < 1) rounds = 1;
  Words nm1(static_cast<std::size_t>(words)), d(static_cast<std::size_t>(words)), a(static_cast<std::size_t>(words)),
      x(static_cast<std::size_t>(words)), prod(2 * static_cast<std::size_t>(words));
  Vumo_bnSubWord(nm1, n, words, 1);
  std::int32_t s = 0;
  while (!Vumo_bnTestBit(nm1, words, s)) ++s;
  Vumo_bnCopy(d, nm1, words);
  for (std::int32_t k = s; k > 0;) {
    std::int32_t by = k > 31 ? 31 : k;
    Vumo_bnShiftRight(d, d, words, by);
    k -= by;
  }
  for (std::int32_t round = 0; round < rounds; ++round) {
    // A base of bitlength(n) - 1 bits, never 0 or 1.
    do {
      std::int32_t rc = Vumo_bnRandom(a, words, bits - 1, source, sourceCtx);
      if (rc < 0) return rc;
    } while (Vumo_bnWordLength(a, words) == 0 || isOne(a, words));
    std::int32_t rc = Vumo_bnModExpPlain(x, a, d, words, n, words);
    if (rc < 0) return rc;
    if (isOne(x, words) || Vumo_bnCompare(x, words, nm1, words) == 0) continue;
    bool witness = true;
    for (std::int32_t j = 1; j < s && witness; ++j) {
      Vumo_bnSquare(prod, x, words);
      rc = Vumo_bnDivMod(nullptr, x, prod, 2 * words, n, words);
      if (rc < 0) return rc;
      if (Vumo_bnCompare(x, words, nm1, words) == 0) witness = false;
      if (isOne(x, words)) break;
    }
    if (witness) return 0;
  }
  return 1;
}

std::int32_t Vumo_bnPrimeSearch(Vumo_word* candidate, std::int32_t words, std::int32_t maxBits, std::int32_t test,
                                std::int32_t safe, Vumo_randomFn source, void* sourceCtx) {
  if (words <= 0) return VUMO_E_ARGUMENT;
  if (words > VUMO_BN_MAX_WORDS || maxBits > 32 * words) return VUMO_E_LENGTH;
  const std::int32_t bits = Vumo_bnBitLength(candidate, words);
  const bool secondBit = bits >= 2 && Vumo_bnTestBit(candidate, words, bits - 2);
  for (int attempt = 0;; ++attempt) {
    std::int32_t rc = searchFrom(candidate, words, maxBits, test, safe != 0, source, sourceCtx);
    if (rc != 0) return rc;
    // Stepped past the top: start again from a fresh candidate of the size.
    if (attempt == kRedraws) return 0;
    rc = redraw(candidate, words, bits, secondBit, source, sourceCtx);
    if (rc < 0) return 0;
  }
}

std::int32_t Vumo_bnPrimeSearchLinked(Vumo_word* q, std::int32_t qWords, std::int32_t qMaxBits, const Vumo_word* m,
                                      std::int32_t mWords, Vumo_word* p, std::int32_t qRounds, std::int32_t pRounds,
                                      Vumo_randomFn source, void* sourceCtx) {
  if (qWords <= 0 || mWords <= 0) return VUMO_E_ARGUMENT;
  if (qWords + mWords > VUMO_BN_MAX_WORDS) return VUMO_E_LENGTH;
  const std::int32_t pWords = qWords + mWords;
  q[0] |= 1;
  vumo::Scratch<std::uint32_t, kPrimes> qRes(kPrimes), mRes(kPrimes);
  residues(qRes, q, qWords);
  residues(mRes, m, mWords);
  std::uint32_t applied = 0;
  for (std::uint32_t delta = 0;; delta += 2) {
    if (delta > 0xFFFFFFF0u) {
      residues(qRes, q, qWords);
      applied = 0;
      delta = 0;
    }
    bool composite = false;
    for (std::int32_t i = 0; i < kPrimes && !composite; ++i) {
      std::uint32_t s = Vumo_smallPrimes[i];
      std::uint64_t qr = (std::uint64_t{qRes[i]} + (delta - applied)) % s;
      if (qr == 0 && !isTablePrime(q, qWords, delta - applied, s)) composite = true;
      if (!composite && (std::uint64_t{mRes[i]} * qr + 1) % s == 0) composite = true;
    }
    if (composite) continue;
    std::uint32_t step = delta - applied;
    Vumo_word carry = Vumo_bnAddWord(q, q, qWords, step);
    for (std::int32_t i = 0; i < kPrimes; ++i) qRes[i] = static_cast<std::uint32_t>((std::uint64_t{qRes[i]} + step) % Vumo_smallPrimes[i]);
    applied = delta;
    if (carry != 0 || Vumo_bnBitLength(q, qWords) > qMaxBits) return 0;
    Vumo_bnMul(p, q, qWords, m, mWords);
    if (Vumo_bnAddWord(p, p, pWords, 1) != 0) return 0;
    std::int32_t rc = Vumo_bnMillerRabin(qRounds, q, qWords, source, sourceCtx);
    if (rc < 0) return rc;
    if (rc == 0) continue;
    rc = Vumo_bnMillerRabin(pRounds, p, pWords, source, sourceCtx);
    if (rc < 0) return rc;
    if (rc == 1) return 1;
  }
}
