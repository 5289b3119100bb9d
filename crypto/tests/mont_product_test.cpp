// The column products the Montgomery exponentiation runs on (multiplication
// and squaring, at the unrolled lengths and others, on 32- and 64-bit limbs)
// held to the plain row product and long division: for a, b below m the
// result r is below m and r * R = a * b (mod m), R = 2^(limb bits * limbs).
// Also the masked read of the window table, which gathers in vector-sized
// chunks with a tail.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vumo/bignum/mont_engine.h"
#include "vumo/bignum/window.h"
#include "bn_support.h"

namespace {

using namespace cryptotest;

Words modOf(const Words& x, const Words& m) {
  Words r(m.size());
  EXPECT_EQ(Vumo_bnDivMod(nullptr, r.data(), x.data(), static_cast<std::int32_t>(x.size()), m.data(),
                          static_cast<std::int32_t>(m.size())),
            0);
  return r;
}

// The plain row product a * b reduced by long division.
Words rowProductMod(const Words& a, const Words& b, const Words& m) {
  Words p(a.size() + b.size());
  Vumo_bnMul(p.data(), a.data(), static_cast<std::int32_t>(a.size()), b.data(), static_cast<std::int32_t>(b.size()));
  return modOf(p, m);
}

// Moduli that reach the edges: random, all ones, just above half of R, a
// short top limb, the top bit with a random low half.
Words modulus(std::mt19937_64& rng, std::int32_t words, int shape) {
  Words m(static_cast<std::size_t>(words), 0);
  for (auto& x : m) x = static_cast<Vumo_word>(rng());
  switch (shape) {
    case 1:
      for (auto& x : m) x = 0xFFFFFFFFu;
      break;
    case 2:
      for (auto& x : m) x = 0;
      m.back() = 0x80000000u;
      break;
    case 3:
      m.back() = 1 + static_cast<Vumo_word>(rng() % 7);
      break;
    case 4:
      for (std::size_t i = m.size() / 2; i < m.size(); ++i) m[i] = 0;
      m.back() = 0x80000000u;
      break;
    default:
      m.back() |= 0x80000000u;
      break;
  }
  m[0] |= 1;
  return m;
}

// Operands below m: random, m - 1, 0, 1 and 2^(32 words) - 1 reduced.
std::vector<Words> operands(std::mt19937_64& rng, const Words& m) {
  Words random(m.size()), ones(m.size(), 0xFFFFFFFFu), mMinus1 = m, zero(m.size(), 0), one(m.size(), 0);
  for (auto& x : random) x = static_cast<Vumo_word>(rng());
  mMinus1[0] -= 1;  // m is odd
  one[0] = 1;
  return {modOf(random, m), mMinus1, zero, one, modOf(ones, m)};
}

template <class Limb>
void checkLength(int len, std::mt19937_64& rng) {
  constexpr int kWordsPerLimb = sizeof(Limb) / 4;
  const std::int32_t words = len * kWordsPerLimb;
  const auto n = static_cast<std::size_t>(len);
  const auto mul = vumo::montMulFor<Limb>(len);
  const auto sqr = vumo::montSqrFor<Limb>(len);
  for (int shape = 0; shape < 5; ++shape) {
    const Words m = modulus(rng, words, shape);
    Words rWords(static_cast<std::size_t>(words) + 1, 0);
    rWords.back() = 1;
    const Words rModM = modOf(rWords, m);
    std::vector<Limb> ml(n), al(n), bl(n), prod(n), sq(n), inPlace(n), t(2 * n);
    vumo::toLimbs<Limb>(ml.data(), m.data(), words);
    const Limb mInv = vumo::montInverse<Limb>(ml[0]);
    ASSERT_EQ(static_cast<Limb>(mInv * ml[0]), static_cast<Limb>(~Limb{0})) << "mInv is -m^-1";
    const auto ops = operands(rng, m);
    for (std::size_t i = 0; i < ops.size(); ++i) {
      vumo::toLimbs<Limb>(al.data(), ops[i].data(), words);
      sqr(sq.data(), al.data(), ml.data(), len, mInv, t.data());
      inPlace = al;
      sqr(inPlace.data(), inPlace.data(), ml.data(), len, mInv, t.data());
      EXPECT_EQ(inPlace, sq) << "squaring in place, operand " << i;
      Words got(m.size());
      vumo::fromLimbs<Limb>(got.data(), sq.data(), words);
      EXPECT_LT(Vumo_bnCompare(got.data(), words, m.data(), words), 0) << "square not reduced, operand " << i;
      EXPECT_EQ(hexOf(rowProductMod(got, rModM, m)), hexOf(rowProductMod(ops[i], ops[i], m)))
          << "square of operand " << i << " mod " << hexOf(m);
      for (std::size_t j = 0; j < ops.size(); ++j) {
        vumo::toLimbs<Limb>(bl.data(), ops[j].data(), words);
        mul(prod.data(), al.data(), bl.data(), ml.data(), len, mInv, t.data());
        vumo::fromLimbs<Limb>(got.data(), prod.data(), words);
        EXPECT_LT(Vumo_bnCompare(got.data(), words, m.data(), words), 0) << "product not reduced";
        EXPECT_EQ(hexOf(rowProductMod(got, rModM, m)), hexOf(rowProductMod(ops[i], ops[j], m)))
            << "operands " << i << ", " << j << " mod " << hexOf(m);
        if (i == j) {
          EXPECT_EQ(prod, sq) << "product and square of operand " << i << " differ";
        }
      }
    }
  }
}

// The unrolled lengths (8 to 64 limbs) and general ones beside them.
const int kLengths[] = {1, 2, 3, 5, 7, 8, 9, 16, 17, 24, 31, 32, 33, 48, 64};

TEST(MontgomeryColumns, WordLimbsAgreeWithTheRowProduct) {
  std::mt19937_64 rng(32);
  for (int len : kLengths) {
    SCOPED_TRACE(testing::Message() << len << " limbs of 32 bits");
    checkLength<std::uint32_t>(len, rng);
  }
}

#if defined(__SIZEOF_INT128__)
TEST(MontgomeryColumns, DoubleWordLimbsAgreeWithTheRowProduct) {
  std::mt19937_64 rng(64);
  for (int len : kLengths) {
    SCOPED_TRACE(testing::Message() << len << " limbs of 64 bits");
    checkLength<std::uint64_t>(len, rng);
  }
}
#endif

// Every index of tables of 1 to 64 entries, at strides below, at and around
// the chunk sizes; entries are distinct in every limb and nothing beyond the
// entry is written.
template <class Limb>
void checkSelect() {
  for (int entries : {1, 2, 8, 32, 64}) {
    for (std::size_t stride : {1, 3, 7, 8, 9, 15, 16, 17, 24, 33, 40}) {
      std::vector<Limb> table(static_cast<std::size_t>(entries) * stride);
      for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<Limb>(0x9E3779B97F4A7C15ull * (i + 1));
      for (int index = 0; index < entries; ++index) {
        std::vector<Limb> out(stride + 1, static_cast<Limb>(0x5A5A5A5A5A5A5A5Aull));
        vumo::bn::selectEntry<Limb>(out.data(), table.data(), entries, stride, static_cast<std::uint32_t>(index));
        const std::vector<Limb> expected(table.begin() + static_cast<std::ptrdiff_t>(index * stride),
                                         table.begin() + static_cast<std::ptrdiff_t>((index + 1) * stride));
        EXPECT_EQ(std::vector<Limb>(out.begin(), out.end() - 1), expected)
            << entries << " entries, stride " << stride << ", index " << index;
        EXPECT_EQ(out.back(), static_cast<Limb>(0x5A5A5A5A5A5A5A5Aull)) << "written past the entry";
      }
    }
  }
}

TEST(MontgomeryWindow, MaskedReadReturnsTheIndexedEntry) {
  checkSelect<std::uint32_t>();
  checkSelect<std::uint64_t>();
}

}  // namespace
