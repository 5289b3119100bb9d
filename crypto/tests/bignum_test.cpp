// Big-number rules and edges: conversions, window widths, Montgomery steps,
// size caps, Miller-Rabin rounds and the prime searches.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>

#include "bn_support.h"
#include "vumo/rng.h"

namespace {

using namespace cryptotest;

// A counting random source over a fixed-seed generator.
struct CountingSource {
  // Fixed seed, so every run draws the same bytes and the call counts checked below repeat.
  std::mt19937 rng{7};
  int calls = 0;
  // Random-source callback: reaches the struct through the opaque pointer, counts the call and
  // returns one byte (0..255) per draw; the Miller-Rabin test counts 16 calls per 4-word base, one
  // call per byte.
  static std::int32_t next(void* self) {
    auto* s = static_cast<CountingSource*>(self);
    ++s->calls;
    return static_cast<std::int32_t>(s->rng() & 0xFF);
  }
};

TEST(BigNum, FromBytesChecksRoom) {
  std::uint8_t bytes[21];
  for (int i = 0; i < 21; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  Vumo_word w[5];
  // Bytes 01..15 (hex) are 21 significant bytes, one more than the 20 that 5 words hold, so the
  // call refuses with -1.
  EXPECT_EQ(Vumo_bnFromBytes(w, 5, bytes, 21), -1);
  bytes[0] = 0;
  // With the leading byte zeroed only 20 significant bytes remain and they fit exactly; the input
  // is big-endian, so the last byte lands in the low word.
  ASSERT_EQ(Vumo_bnFromBytes(w, 5, bytes, 21), 0);
  EXPECT_EQ(hexOf(w, 5), "2030405060708090a0b0c0d0e0f101112131415");
  Vumo_word big[7];
  ASSERT_EQ(Vumo_bnFromBytes(big, 7, bytes, 3), 0);
  // Three bytes 00 02 03 in 7 words give 0x203; big[6] is checked so the words above the value are
  // known to be cleared, not left as they were.
  EXPECT_EQ(hexOf(big, 7), "203");
  EXPECT_EQ(big[6], 0u);
}

TEST(BigNum, ToBytesFixedAndMinimal) {
  Vumo_word v[2] = {0x80, 0};
  std::uint8_t buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // With length 0 the pointer is the end of the output and the return is where a minimal encoding
  // starts: 0x80 has its top bit set, so a 00 byte goes in front and two bytes are written.
  std::uint8_t* start = Vumo_bnToBytes(buf + 8, 0, v, 2);
  ASSERT_EQ(start, buf + 6);
  EXPECT_EQ(toHex(start, 2), "0080");
  // Nothing is written below the returned pointer.
  EXPECT_EQ(buf[5], 0xEE);
  Vumo_word small[1] = {0x7F01};
  start = Vumo_bnToBytes(buf + 8, 0, small, 1);
  // 0x7F01 has its top bit clear, so no extra byte is added.
  EXPECT_EQ(toHex(start, static_cast<std::size_t>(buf + 8 - start)), "7f01");
  Vumo_word zero[1] = {0};
  start = Vumo_bnToBytes(buf + 8, 0, zero, 1);
  // Zero still encodes as one 00 byte, not as nothing.
  EXPECT_EQ(toHex(start, static_cast<std::size_t>(buf + 8 - start)), "00");
  Vumo_word x[2] = {0x01020304, 0x05};
  // With a nonzero length the pointer is the start of a fixed field: 0x0501020304 is padded on the
  // left to 6 bytes.
  ASSERT_EQ(Vumo_bnToBytes(buf, 6, x, 2), buf);
  EXPECT_EQ(toHex(buf, 6), "000501020304");
  // Five significant bytes do not fit in 4, so the result is null.
  EXPECT_EQ(Vumo_bnToBytes(buf, 4, x, 2), nullptr);
}

TEST(BigNum, RandomKeepsLowBitsMostSignificantWordFirst) {
  std::vector<std::uint8_t> seq;
  auto src = [](void* self) -> std::int32_t {
    auto* s = static_cast<std::vector<std::uint8_t>*>(self);
    // Returns 1, 2, 3, ... in call order, so each output word shows which draws it received.
    std::uint8_t b = static_cast<std::uint8_t>(s->size() + 1);
    s->push_back(b);
    return b;
  };
  Vumo_word w[3];
  ASSERT_EQ(Vumo_bnRandom(w, 3, 0, src, &seq), 0);
  // Words are filled from the most significant down: w[2] takes draws 1..4, w[0] draws 9..12.
  EXPECT_EQ(w[2], 0x01020304u);
  EXPECT_EQ(w[0], 0x090a0b0cu);
  seq.clear();
  // A 40-bit cap still consumes all 12 draws (w[0] again gets 9..12), then clears bits above bit
  // 39: w[2] becomes 0 and w[1], which drew 05 06 07 08, keeps only its low 8 bits, 0x08.
  ASSERT_EQ(Vumo_bnRandom(w, 3, 40, src, &seq), 0);
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(w[1], 0x08u & 0xFF);
  EXPECT_EQ(w[0], 0x090a0b0cu);
  auto failing = [](void*) -> std::int32_t { return VUMO_E_RANDOM; };
  // An error from the source is passed back unchanged.
  EXPECT_EQ(Vumo_bnRandom(w, 3, 0, failing, nullptr), VUMO_E_RANDOM);
}

TEST(BigNum, WindowWidthSwitchesWithExponentSize) {
  const std::pair<std::int32_t, std::int32_t> table[] = {{1, 1}, {5, 1}, {6, 2}, {9, 2}, {10, 5},
                                                         {17, 5}, {18, 6}, {65, 6}, {66, 7}, {128, 7}};
  // Each row puts the value 1 in word words-1, so the exponent is 32*(words-1)+1 bits: up to 5
  // words gives width 1, 6..9 gives 2, 10..17 gives 5, 18..65 gives 6, 66 and more give 7.
  for (auto [words, width] : table) {
    // Two extra zero words at the top show that the width follows the significant length, not the
    // array length.
    Words e(static_cast<std::size_t>(words) + 2, 0);
    e[static_cast<std::size_t>(words) - 1] = 1;
    EXPECT_EQ(Vumo_bnWindowBits(e.data(), words + 2), width) << words << " words";
  }
}

TEST(BigNum, ZeroExponentGivesOne) {
  Vumo_word m[3] = {0x12345677, 0x9, 0x1};
  Vumo_word mont[Vumo_bnMontWords(3)];
  ASSERT_EQ(Vumo_bnMontSetup(mont, m, 3, 2), 0);
  // r starts as 9s so the checks see every word overwritten.
  Vumo_word base[3] = {5, 6, 7}, e[2] = {0, 0}, r[3] = {9, 9, 9};
  ASSERT_EQ(Vumo_bnModExp(r, base, e, 2, m, 3, mont), 0);
  EXPECT_EQ(hexOf(r, 3), "1");
  EXPECT_EQ(r[1], 0u);
  EXPECT_EQ(r[2], 0u);
  // Refilled so the plain path is shown to clear the upper words as well.
  r[1] = r[2] = 9;
  ASSERT_EQ(Vumo_bnModExpPlain(r, base, e, 2, m, 3), 0);
  EXPECT_EQ(hexOf(r, 3), "1");
}

TEST(BigNum, MontgomerySteps) {
  std::mt19937_64 rng(11);
  for (std::int32_t n : {1, 2, 7, 16, 33}) {
    // A full-width modulus made odd, since Montgomery setup refuses an even one (see the end of
    // this test).
    Words m = shapedOperand(rng, 32 * n, 0);
    m[0] |= 1;
    Words a = shapedOperand(rng, 32 * n - 1, 0), b = shapedOperand(rng, 32 * n - 2, 0);
    // Reduces a below m: the dividend is a temporary copy that lives to the end of the statement
    // while the remainder is written back into a; no quotient is asked for.
    Vumo_bnDivMod(nullptr, a.data(), Words(a).data(), n, m.data(), n);
    Vumo_bnDivMod(nullptr, b.data(), Words(b).data(), n, m.data(), n);
    Words mont(static_cast<std::size_t>(Vumo_bnMontWords(n)));
    ASSERT_EQ(Vumo_bnMontSetup(mont.data(), m.data(), n, 3), 0);
    // The product is truncated to 32 bits; all ones means mont[0] * m[0] is -1 modulo 2^32.
    EXPECT_EQ(static_cast<Vumo_word>(mont[0] * m[0]), 0xFFFFFFFFu) << "m' = -m^-1 mod 2^32";
    // aR * bR * R^-1 = abR; reducing abR gives ab.
    Words aR(m.size()), bR(m.size()), abR(m.size()), ab(m.size()), expected(m.size());
    const Vumo_word* R = Vumo_bnMontR(mont.data());
    // Multiplying by R mod m from the setup moves a and b into Montgomery form.
    ASSERT_EQ(Vumo_bnModMul(aR.data(), a.data(), R, m.data(), n), 0);
    ASSERT_EQ(Vumo_bnModMul(bR.data(), b.data(), R, m.data(), n), 0);
    Vumo_bnMontMul(abR.data(), aR.data(), bR.data(), m.data(), n, mont[0]);
    // The reduction takes a double-length input; with the top half zero it only divides abR by R.
    Words t(2 * m.size(), 0);
    std::copy(abR.begin(), abR.end(), t.begin());
    Vumo_bnMontReduce(ab.data(), t.data(), m.data(), n, mont[0]);
    ASSERT_EQ(Vumo_bnModMul(expected.data(), a.data(), b.data(), m.data(), n), 0);
    EXPECT_EQ(hexOf(ab), hexOf(expected)) << n << " words";
  }
  Vumo_word even[2] = {4, 1}, data[Vumo_bnMontWords(2)];
  // An even modulus has no inverse modulo 2^32, so setup refuses it.
  EXPECT_EQ(Vumo_bnMontSetup(data, even, 2, 2), VUMO_E_ARGUMENT);
}

// The vector path against the portable one (itself held to Python's
// integers) at every size it takes, with the shapes that reach the carries,
// bases above the modulus, and exponents across the window switches.
TEST(BigNum, VectorAndPortableExponentiationAgree) {
  if (!vumo::bn::ifma::available()) {
    GTEST_SKIP() << "no vector multiply-add on this processor";
  }
  std::mt19937_64 rng(21);
  const std::int32_t expBits[] = {1, 2, 17, 32, 33, 128, 129, 384, 385, 1024, 1536, 1537, 2048};
  int shape = 0;
  // Every size the vector path takes, two cases each; shape keeps counting across sizes, so the
  // five operand shapes and thirteen exponent lengths cycle through all n.
  for (std::int32_t n = 1; n <= vumo::bn::ifma::kMaxWords; ++n) {
    for (int k = 0; k < 2; ++k, ++shape) {
      SCOPED_TRACE(testing::Message() << n << " words, shape " << shape);
      // Every third shape makes the modulus 5 bits short of full width, still in n words.
      Words m = shapedOperand(rng, 32 * n - (shape % 3 == 2 ? 5 : 0), shape);
      m.resize(static_cast<std::size_t>(n), 0);
      m[0] |= 1;
      Words base = shapedOperand(rng, 32 * n, shape + 1);  // often above m
      // The exponent length cycles through expBits: shape 13, for example, picks index 0, a 1-bit
      // exponent.
      Words e = shapedOperand(rng, expBits[static_cast<std::size_t>(shape) % std::size(expBits)], shape + 2);
      const auto en = static_cast<std::int32_t>(e.size());
      Words mont(static_cast<std::size_t>(Vumo_bnMontWords(n))), vec(m.size()), portable(m.size());
      ASSERT_EQ(Vumo_bnMontSetup(mont.data(), m.data(), n, 2 + k), 0);
      ASSERT_EQ(Vumo_bnModExp(vec.data(), base.data(), e.data(), en, m.data(), n, mont.data()), 0);
      {
        // Scope guard: the vector path stays off until the closing brace turns it back on.
        PortablePathOnly only;
        ASSERT_EQ(Vumo_bnModExp(portable.data(), base.data(), e.data(), en, m.data(), n, mont.data()), 0);
      }
      EXPECT_EQ(hexOf(vec), hexOf(portable));
    }
  }
  // The modulus 1 gives 0 for any exponent; m - 1 squared is 1.
  for (bool vector : {true, false}) {
    SCOPED_TRACE(vector ? "vector" : "portable");
    std::optional<PortablePathOnly> only;
    if (!vector) only.emplace();
    Vumo_word one[2] = {1, 0}, base[2] = {7, 3}, e[1] = {5}, r[2] = {9, 9};
    // Modulus 1 held in two words, with no Montgomery data passed: the result must be 0.
    ASSERT_EQ(Vumo_bnModExp(r, base, e, 1, one, 2, nullptr), 0);
    EXPECT_EQ(hexOf(r, 2), "0");
    Vumo_word m[2] = {0xFFFFFFFFu, 0xFFFFFFFFu}, mMinus1[2] = {0xFFFFFFFEu, 0xFFFFFFFFu}, two[1] = {2};
    // m = 2^64 - 1 is odd and m - 1 is -1 mod m, so its square is 1.
    ASSERT_EQ(Vumo_bnModExp(r, mMinus1, two, 1, m, 2, nullptr), 0);
    EXPECT_EQ(hexOf(r, 2), "1");
  }
}

TEST(BigNum, OutsideSizesAreRefused) {
  const std::int32_t n = VUMO_BN_MAX_WORDS + 1;
  Words m(static_cast<std::size_t>(n), 0xFFFFFFFFu), r(static_cast<std::size_t>(n)), e(1, 3);
  Words mont(static_cast<std::size_t>(Vumo_bnMontWords(n)));
  EXPECT_EQ(Vumo_bnMontSetup(mont.data(), m.data(), n, 2), VUMO_E_LENGTH);
  EXPECT_EQ(Vumo_bnModExp(r.data(), m.data(), e.data(), 1, m.data(), n, nullptr), VUMO_E_LENGTH);
  EXPECT_EQ(Vumo_bnModExpPlain(r.data(), m.data(), e.data(), 1, m.data(), n), VUMO_E_LENGTH);
  EXPECT_EQ(Vumo_bnModInverse(r.data(), m.data(), n, m.data(), n), VUMO_E_LENGTH);
  EXPECT_EQ(Vumo_bnModMul(r.data(), m.data(), m.data(), m.data(), n), VUMO_E_LENGTH);
  // A 3n-word dividend over an n-word divisor, both above the cap.
  Words big(3 * static_cast<std::size_t>(n), 1);
  EXPECT_EQ(Vumo_bnDivMod(nullptr, r.data(), big.data(), 3 * n, m.data(), n), VUMO_E_LENGTH);
  // The largest allowed size works.
  const std::int32_t max = VUMO_BN_MAX_WORDS;
  m[0] = 0xFFFFFFF1u;
  // The same vectors, read as only their first max words, are accepted.
  ASSERT_EQ(Vumo_bnMontSetup(mont.data(), m.data(), max, 2), 0);
  ASSERT_EQ(Vumo_bnModExp(r.data(), m.data(), e.data(), 1, m.data(), max, mont.data()), 0);
  Words zero(1, 0);
  // A zero divisor is an argument error, not a length error.
  EXPECT_EQ(Vumo_bnDivMod(nullptr, r.data(), m.data(), 2, zero.data(), 1), VUMO_E_ARGUMENT);
}

TEST(BigNum, MillerRabinRoundsFollowT) {
  // 2^127 - 1 is prime: every round runs, each drawing one 4-word base.
  Vumo_word p[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF};
  // Rounds per t as the rows show: 80 gives 40, 12 gives 6, and both 1 and 0 still give one round.
  for (auto [t, rounds] : {std::pair{80, 40}, {12, 6}, {1, 1}, {0, 1}}) {
    CountingSource src;
    EXPECT_EQ(Vumo_bnMillerRabin(t, p, 4, &CountingSource::next, &src), 1);
    EXPECT_EQ(src.calls, rounds * 16) << "t = " << t;
  }
  Vumo_word carmichael[1] = {561};
  CountingSource src;
  // 561 = 3 * 11 * 17 passes Fermat to base 2 but Miller-Rabin rejects it.
  EXPECT_EQ(Vumo_bnMillerRabin(12, carmichael, 1, &CountingSource::next, &src), 0);
  EXPECT_EQ(Vumo_bnFermat(2, carmichael, 1), 1) << "a Carmichael number fools Fermat";
  Vumo_word small[1] = {3};
  EXPECT_EQ(Vumo_bnMillerRabin(2, small, 1, &CountingSource::next, &src), 1);
  small[0] = 1;
  EXPECT_EQ(Vumo_bnMillerRabin(2, small, 1, &CountingSource::next, &src), 0);
}

TEST(BigNum, PrimeSearchKeepsAPrimeCandidate) {
  Vumo_word p[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF};
  CountingSource src;
  // A candidate that is already prime is kept as it is.
  ASSERT_EQ(Vumo_bnPrimeSearch(p, 4, 127, -12, 0, &CountingSource::next, &src), 1);
  EXPECT_EQ(hexOf(p, 4), "7fffffffffffffffffffffffffffffff");
  Vumo_word q[2] = {0xFFFFFFC5u, 0xFFFFFFFFu};  // 2^64 - 59, the largest 64-bit prime
  ASSERT_EQ(Vumo_bnPrimeSearch(q, 2, 64, 2, 0, &CountingSource::next, &src), 1);
  EXPECT_EQ(hexOf(q, 2), "ffffffffffffffc5");
}

TEST(BigNum, PrimeSearchThatRunsOffTheTopDrawsAgain) {
  // Above the largest 64-bit prime the steps carry out of the words.
  Vumo_word c[2] = {0xFFFFFFC7u, 0xFFFFFFFFu};
  CountingSource src;
  // 2^64 - 57 is above the largest 64-bit prime, so stepping up overflows the two words; the
  // search draws a fresh 64-bit candidate and still returns 1.
  ASSERT_EQ(Vumo_bnPrimeSearch(c, 2, 64, -12, 0, &CountingSource::next, &src), 1);
  EXPECT_EQ(Vumo_bnBitLength(c, 2), 64);
  EXPECT_TRUE(Vumo_bnTestBit(c, 2, 62)) << "the fresh candidate keeps the top two bits";
  EXPECT_EQ(Vumo_bnMillerRabin(80, c, 2, &CountingSource::next, &src), 1);
  // Without a random source there is nothing to draw from.
  Vumo_word d[2] = {0xFFFFFFC7u, 0xFFFFFFFFu};
  EXPECT_EQ(Vumo_bnPrimeSearch(d, 2, 64, 2, 0, nullptr, nullptr), 0);
}

TEST(BigNum, SafePrimeSearch) {
  std::mt19937_64 rng(3);
  CountingSource src;
  Words c = shapedOperand(rng, 96, 0);
  // With the last flag 1 the result must be a safe prime, as the checks below confirm.
  ASSERT_EQ(Vumo_bnPrimeSearch(c.data(), 3, 96, -20, 1, &CountingSource::next, &src), 1);
  EXPECT_EQ(c[0] & 3, 3u);
  Words half(3);
  // c is odd, so shifting right by one gives (c - 1) / 2.
  Vumo_bnShiftRight(half.data(), c.data(), 3, 1);
  EXPECT_EQ(Vumo_bnMillerRabin(40, c.data(), 3, &CountingSource::next, &src), 1);
  EXPECT_EQ(Vumo_bnMillerRabin(40, half.data(), 3, &CountingSource::next, &src), 1);
}

TEST(BigNum, LinkedPrimeSearch) {
  std::mt19937_64 rng(5);
  CountingSource src;
  Words q = shapedOperand(rng, 160, 0);
  Words m = shapedOperand(rng, 352, 0);
  m[0] &= ~1u;  // p - 1 = m q is even
  Words p(q.size() + m.size());
  // q is 5 words of 160 bits and m is 11 words; p receives m q + 1, read below as 16 words.
  ASSERT_EQ(Vumo_bnPrimeSearchLinked(q.data(), 5, 160, m.data(), 11, p.data(), 12, 80, &CountingSource::next, &src), 1);
  EXPECT_EQ(Vumo_bnMillerRabin(40, q.data(), 5, &CountingSource::next, &src), 1);
  EXPECT_EQ(Vumo_bnMillerRabin(40, p.data(), 16, &CountingSource::next, &src), 1);
  Words mq(p.size());
  // Rebuilds m q + 1 on its own and compares it with p.
  Vumo_bnMul(mq.data(), q.data(), 5, m.data(), 11);
  Vumo_bnAddWord(mq.data(), mq.data(), 16, 1);
  EXPECT_EQ(hexOf(mq), hexOf(p));
}

TEST(BigNum, SmallPrimeTable) {
  // The table starts at 3, so 2 is not in it, ends at 8171 and has a 0 after the last entry.
  EXPECT_EQ(Vumo_smallPrimes[0], 3);
  EXPECT_EQ(Vumo_smallPrimes[VUMO_SMALL_PRIME_COUNT - 1], 8171);
  EXPECT_EQ(Vumo_smallPrimes[VUMO_SMALL_PRIME_COUNT], 0);
}

TEST(BigNum, GeneratorIsARandomSource) {
  Vumo_ctx* ctx = nullptr;
  ASSERT_EQ(Vumo_ctxNew(&ctx), 0);
  Vumo_word w[8];
  // The library's byte generator is the source, with the context's rng as its state; 250 bits in 8
  // words leaves the top 6 bits clear.
  ASSERT_EQ(Vumo_bnRandom(w, 8, 250, &Vumo_rngByte, ctx->rng), 0);
  EXPECT_LE(Vumo_bnBitLength(w, 8), 250);
  Vumo_release(&ctx);
}

}  // namespace
