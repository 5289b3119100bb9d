// The bit-swap form of DES's initial and final permutations, held to the
// published permutation table bit by bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "vumo/des/des.h"
#include "vumo/des/des_tables.h"

namespace {

using vumo::des::finalPermutation;
using vumo::des::initialPermutation;
using vumo::des::kIP;

// Bits numbered 1..64 from the most significant bit of the first word.
std::uint64_t join(std::uint32_t l, std::uint32_t r) { return (std::uint64_t{l} << 32) | r; }
std::uint64_t bit(int number) { return std::uint64_t{1} << (64 - number); }

std::uint64_t ip(std::uint64_t v) {
  auto l = static_cast<std::uint32_t>(v >> 32), r = static_cast<std::uint32_t>(v);
  initialPermutation(l, r);
  return join(l, r);
}

std::uint64_t fp(std::uint64_t v) {
  auto l = static_cast<std::uint32_t>(v >> 32), r = static_cast<std::uint32_t>(v);
  finalPermutation(l, r);
  return join(l, r);
}

TEST(DesPermutation, InitialPermutationMovesEveryBitAsTheTableSays) {
  // Output bit k takes input bit kIP[k - 1].
  for (int k = 1; k <= 64; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ip(bit(kIP[k - 1])), bit(k));
  }
}

TEST(DesPermutation, FinalPermutationUndoesTheInitialOneEitherWayRound) {
  for (int k = 1; k <= 64; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(fp(bit(k)), bit(kIP[k - 1]));
  }
  std::mt19937_64 rng(0xDE5);
  for (int i = 0; i < 1000; ++i) {
    std::uint64_t v = rng();
    EXPECT_EQ(fp(ip(v)), v);
    EXPECT_EQ(ip(fp(v)), v);
  }
}

}  // namespace
