// DSA parameter generation after FIPS 186-2: q and p from a seed through
// SHA-1, reproducible from the seed and the counter.
#include <cstring>

#include "vumo/bignum/scratch.h"
#include "vumo/cipher/wipe.h"
#include "vumo/dsa/dsa_internal.h"
#include "vumo/digest.h"
#include "vumo/rng.h"

namespace vumo::dsa {
namespace {

using Words = Scratch<Vumo_word, 2 * VUMO_BN_MAX_WORDS / 16>;
constexpr std::int32_t kSeed = 20;

// out = (seed + v) mod 2^160.
void addToSeed(std::uint8_t* out, const std::uint8_t* seed, std::uint32_t v) {
  std::uint32_t carry = v;
  for (std::int32_t i = kSeed - 1; i >= 0; --i) {
    std::uint32_t s = seed[i] + (carry & 0xff);
    out[i] = static_cast<std::uint8_t>(s);
    carry = (carry >> 8) + (s >> 8);
  }
}

void sha1(const std::uint8_t* in, std::uint8_t* out) { Vumo_sha1Digest(nullptr, in, kSeed, out); }

std::int32_t seedBits(const std::uint8_t* seed) {
  for (std::int32_t i = 0; i < kSeed; ++i) {
    if (seed[i] != 0) {
      std::int32_t b = 8;
      while ((seed[i] & (1u << (b - 1))) == 0) --b;
      return 8 * (kSeed - i - 1) + b;
    }
  }
  return 0;
}

// q from the seed: SHA-1(seed) XOR SHA-1(seed + 1), top and bottom bits set.
void makeQ(const std::uint8_t* seed, Vumo_word* q) {
  std::uint8_t a[20], b[20], next[kSeed];
  sha1(seed, a);
  addToSeed(next, seed, 1);
  sha1(next, b);
  for (int i = 0; i < 20; ++i) a[i] ^= b[i];
  a[0] |= 0x80;
  a[19] |= 0x01;
  Vumo_bnFromBytes(q, group::kQWords, a, 20);
}

// The candidate p for one counter value, or 0 when it is not L bits long.
bool makeP(const std::uint8_t* seed, std::int32_t counter, std::int32_t bits, const Vumo_word* q, Vumo_word* p,
           std::int32_t pw) {
  const std::int32_t blocks = (bits + 159) / 160;
  const std::int32_t ww = 5 * blocks;
  Words w(static_cast<size_t>(ww)), twoQ(static_cast<size_t>(group::kQWords + 1)),
      rem(static_cast<size_t>(group::kQWords + 1));
  std::uint32_t offset = 2 + static_cast<std::uint32_t>(counter) * static_cast<std::uint32_t>(blocks);
  for (std::int32_t k = 0; k < blocks; ++k) {
    std::uint8_t s[kSeed], v[20];
    addToSeed(s, seed, offset + static_cast<std::uint32_t>(k));
    sha1(s, v);
    Vumo_bnFromBytes(w + 5 * k, 5, v, 20);
  }
  // X = W mod 2^(L-1) + 2^(L-1).
  Vumo_bnZero(p, pw);
  Vumo_bnCopy(p, w, pw < ww ? pw : ww);
  for (std::int32_t bit = bits - 1; bit < 32 * pw; ++bit) Vumo_bnClearBit(p, bit);
  Vumo_bnSetBit(p, bits - 1);
  // p = X - (X mod 2q) + 1.
  twoQ[group::kQWords] = Vumo_bnShiftLeft(twoQ, q, group::kQWords, 1);
  if (Vumo_bnDivMod(nullptr, rem, p, pw, twoQ, group::kQWords + 1) < 0) return false;
  Vumo_bnSubLong(p, p, pw, rem, group::kQWords + 1);
  Vumo_bnAddWord(p, p, pw, 1);
  return Vumo_bnBitLength(p, pw) == bits;
}

// True when a table prime divides p: such a candidate is composite, and
// the remainders cost far less than one Miller-Rabin round (they turn away
// about seven candidates in eight).
bool hasTableFactor(const Vumo_word* p, std::int32_t pw) {
  for (std::int32_t i = 0; i < VUMO_SMALL_PRIME_COUNT; ++i) {
    if (Vumo_bnModWord(p, pw, Vumo_smallPrimes[i]) == 0) return true;
  }
  return false;
}

}  // namespace

std::int32_t generate(group::Key& key, Vumo_ctx* ctx, std::int32_t bits, std::uint8_t* seedBuf,
                      std::int32_t* counter) {
  Vumo_rng* rng = ctx->rng;
  const std::int32_t pw = key.pWords;
  const bool checking = counter != nullptr && *counter >= 0;
  const bool tested = counter != nullptr;
  std::uint8_t seed[kSeed];
  Words p(static_cast<size_t>(pw)), m(static_cast<size_t>(pw)), pm1(static_cast<size_t>(pw));
  Words pLinked(static_cast<size_t>(pw + group::kQWords + 1));
  Vumo_word q[group::kQWords];
  std::int32_t found = -1;
  bool fresh = !(checking || (counter != nullptr && *counter == -2));
  if (!fresh) std::memcpy(seed, seedBuf, kSeed);
  while (found < 0) {
    // Step 1: the seed.
    while (fresh || seedBits(seed) < 32) {
      if (checking) return VUMO_E_VERIFY;
      std::int32_t rc = Vumo_rngRandom(rng, seed, kSeed);
      if (rc < 0) return rc;
      fresh = false;
    }
    // Step 2: q, moving on to seed + 1 while it is not prime.
    makeQ(seed, q);
    if (tested) {
      std::int32_t rc = Vumo_bnMillerRabin(80, q, group::kQWords, Vumo_rngByte, rng);
      if (rc < 0) return rc;
      if (rc == 0) {
        if (checking) return VUMO_E_VERIFY;
        addToSeed(seed, seed, 1);
        continue;
      }
    }
    // Step 3: p for each counter value.
    std::int32_t first = checking ? *counter : 0, last = checking ? *counter : 4095;
    for (std::int32_t c = first; c <= last && found < 0; ++c) {
      if (!makeP(seed, c, bits, q, p, pw)) continue;
      if (tested) {
        if (hasTableFactor(p, pw)) continue;
        std::int32_t rc = Vumo_bnMillerRabin(12, p, pw, Vumo_rngByte, rng);
        if (rc < 0) return rc;
        if (rc == 1) found = c;
        continue;
      }
      // Without a record: a linked search from this p's multiplier finds q'
      // and p' = m q' + 1 that are both prime.
      Vumo_bnSubWord(pm1, p, pw, 1);
      Vumo_word qrem[group::kQWords];
      if (Vumo_bnDivMod(m, qrem, pm1, pw, q, group::kQWords) < 0) continue;
      std::int32_t mw = Vumo_bnWordLength(m, pw);
      Vumo_bnZero(pLinked, pw + group::kQWords + 1);
      std::int32_t rc = Vumo_bnPrimeSearchLinked(q, group::kQWords, 160, m, mw, pLinked, 12, 80, Vumo_rngByte, rng);
      if (rc < 0) return rc;
      if (rc == 1 && Vumo_bnBitLength(pLinked, group::kQWords + mw) == bits &&
          Vumo_bnBitLength(q, group::kQWords) == 160) {
        Vumo_bnCopy(p, pLinked, pw);
        found = c;
      } else {
        makeQ(seed, q);
      }
    }
    if (found < 0) {
      if (checking) return VUMO_E_VERIFY;
      fresh = true;  // step 4: a new seed
    }
  }
  if (tested && !checking) {
    *counter = found;
    std::memcpy(seedBuf, seed, kSeed);
  }
  Vumo_bnCopy(key.p(), p, pw);
  Vumo_bnCopy(key.q, q, group::kQWords);
  std::int32_t rc = Vumo_bnMontSetup(key.mont(), key.p(), pw, 2);
  if (rc < 0) return rc;
  // g = h^((p - 1) / q) mod p for h = a random odd 160-bit number plus 1, 2, ...
  Vumo_bnSubWord(pm1, key.p(), pw, 1);
  Words rem(static_cast<size_t>(group::kQWords)), h(static_cast<size_t>(pw));
  rc = Vumo_bnDivMod(m, rem, pm1, pw, key.q, group::kQWords);
  if (rc < 0) return rc;
  Vumo_bnZero(h, pw);
  rc = Vumo_bnRandom(h, group::kQWords, 160, Vumo_rngByte, rng);
  if (rc < 0) return rc;
  h[0] |= 1;
  std::int32_t mw = Vumo_bnWordLength(m, pw);
  for (;;) {
    Vumo_bnAddWord(h, h, pw, 1);
    rc = Vumo_bnModExp(key.g(), h, m, mw, key.p(), pw, key.mont());
    if (rc < 0) return rc;
    if (Vumo_bnWordLength(key.g(), pw) != 1 || key.g()[0] != 1) break;
  }
  wipe(seed, sizeof seed);
  return VUMO_OK;
}

}  // namespace vumo::dsa
