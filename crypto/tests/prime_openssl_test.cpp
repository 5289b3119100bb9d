// Primality against OpenSSL's command line: our primes are primes to it, and
// our verdicts on random odd numbers agree with its own.
#include <gtest/gtest.h>

#include "bn_support.h"
#include "vumo/rng.h"

namespace {

using namespace cryptotest;

// Counts a number as prime when openssl's output contains "is prime"; a nonzero exit is recorded
// as a test failure, but the output is still checked.
bool opensslCallsItPrime(const std::string& hex) {
  RunResult r = run({"openssl", "prime", "-hex", hex});
  EXPECT_EQ(r.status, 0);
  return r.out.find("is prime") != std::string::npos;
}

// Byte source with a fixed seed, handed to the library as a callback plus a self pointer; each
// call gives the low eight bits of one draw.
struct Source {
  std::mt19937 rng{99};
  static std::int32_t next(void* self) { return static_cast<std::int32_t>(static_cast<Source*>(self)->rng() & 0xFF); }
};

TEST(PrimeOpenSsl, SearchedPrimesArePrime) {
  std::mt19937_64 rng(21);
  Source src;
  struct Search {
    std::int32_t bits, test, safe;
  };
  std::vector<Search> searches = {{64, -12, 0}, {160, -80, 0}, {256, 2, 0}, {512, -12, 0}, {128, -12, 1}};
  if (!kSlowBuild) searches.push_back({1024, -12, 0});
  for (auto s : searches) {
    Words c = shapedOperand(rng, s.bits, 0);
    std::int32_t n = static_cast<std::int32_t>(c.size());
    ASSERT_EQ(Vumo_bnPrimeSearch(c.data(), n, s.bits, s.test, s.safe, &Source::next, &src), 1);
    EXPECT_TRUE(opensslCallsItPrime(hexOf(c))) << hexOf(c);
    // For a safe-prime search, (c-1)/2 is checked too, obtained by shifting the odd prime right by
    // one: 23 gives 11.
    if (s.safe) {
      Words half(c.size());
      Vumo_bnShiftRight(half.data(), c.data(), n, 1);
      EXPECT_TRUE(opensslCallsItPrime(hexOf(half)));
    }
  }
}

TEST(PrimeOpenSsl, VerdictsAgreeOnRandomNumbers) {
  std::mt19937_64 rng(22);
  Source src;
  int primes = 0;
  const int count = kSlowBuild ? 24 : 60;
  for (int i = 0; i < count; ++i) {
    std::int32_t bits = 16 + static_cast<std::int32_t>(rng() % 200);
    Words c = shapedOperand(rng, bits, 0);
    // Forced odd, so an even number never makes the verdict trivial.
    c[0] |= 1;
    std::int32_t n = static_cast<std::int32_t>(c.size());
    // Step to a number without small factors half the time, so primes occur.
    if (i % 2 == 0) {
      Words p = c;
      if (Vumo_bnPrimeSearch(p.data(), n, bits, 2, 0, &Source::next, &src) == 1) c = p;
    }
    bool ours = Vumo_bnMillerRabin(40, c.data(), n, &Source::next, &src) == 1;
    bool theirs = opensslCallsItPrime(hexOf(c));
    EXPECT_EQ(ours, theirs) << hexOf(c);
    primes += theirs;
  }
  // More than a quarter must be prime, for example over 15 of 60, so agreement is tested on prime
  // verdicts and not only on composites.
  EXPECT_GT(primes, count / 4);
}

}  // namespace
