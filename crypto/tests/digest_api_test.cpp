// The digest calling rules and the buffered layer's block boundaries.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "digest_algorithms.h"
#include "test_support.h"

namespace {

using namespace cryptotest;

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Only the data and length differ between the two calls. Five bytes with a null state and no out
// give VUMO_E_ARGUMENT, while null data of length 0 returns 64 instead.
TEST(DigestApi, NullStateNeedsOut) {
  std::uint8_t data[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(Vumo_sha1Digest(nullptr, data, 5, nullptr), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_sha1Digest(nullptr, nullptr, 0, nullptr), 64) << "length 0 without out asks the block size";
}

// Shows both modes of a state. Without out, a call takes whole blocks only and returns the bytes
// it absorbed. With out, it finishes over the tail and returns the digest length. Here 64 bytes
// are absorbed first and the 36-byte tail makes 100, the length of the one-shot message.
TEST(DigestApi, BlockStepAdvancesStateAndFinalLeavesIt) {
  auto msg = randomBytes(100, 1);
  void* st = nullptr;
  ASSERT_EQ(Vumo_sha1New(&st, nullptr), 20);
  EXPECT_EQ(Vumo_sha1Digest(st, msg.data(), 63, nullptr), VUMO_E_ARGUMENT) << "not a whole block";
  ASSERT_EQ(Vumo_sha1Digest(st, msg.data(), 64, nullptr), 64);
  std::uint8_t a[20], b[20], whole[20];
  ASSERT_EQ(Vumo_sha1Digest(st, msg.data() + 64, 36, a), 20);
  // This second final over the same tail must match the first, and both must equal the 100-byte
  // one-shot digest. That holds only if the first final left the 64-byte state untouched.
  ASSERT_EQ(Vumo_sha1Digest(st, msg.data() + 64, 36, b), 20);
  ASSERT_EQ(Vumo_sha1Digest(nullptr, msg.data(), 100, whole), 20);
  EXPECT_EQ(toHex(a, 20), toHex(whole, 20));
  EXPECT_EQ(toHex(b, 20), toHex(whole, 20)) << "digesting with out leaves the state where it was";
  Vumo_release(&st);
}

// A state made by MD5 is refused by every other algorithm's digest function, including sha224,
// which has no creating function in kDigests.
TEST(DigestApi, StateOfAnotherTypeIsRefused) {
  void* md5 = nullptr;
  ASSERT_EQ(Vumo_md5New(&md5, nullptr), 16);
  std::uint8_t out[64];
  const std::uint8_t d[1] = {0};
  EXPECT_EQ(Vumo_sha1Digest(md5, d, 1, out), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_sha512Digest(md5, d, 1, out), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_md2Digest(md5, d, 1, out), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_sha224Digest(md5, d, 1, out), VUMO_E_ARGUMENT);
  Vumo_release(&md5);
}

// Algorithms whose create is null, sha224 and sha256, are skipped. For the rest, create on a live
// state must reuse the same memory and return it to the starting point.
TEST(DigestApi, RecreatingResetsInPlace) {
  for (const auto& a : kDigests) {
    if (a.create == nullptr) continue;
    SCOPED_TRACE(a.name);
    void* st = nullptr;
    ASSERT_EQ(a.create(&st, nullptr), static_cast<std::int32_t>(a.length));
    void* first = st;
    auto block = randomBytes(a.block, 2);
    // Absorbing one whole block first moves the state away from a fresh one, so the comparison
    // below would catch a create that left it unchanged.
    ASSERT_EQ(a.digest(st, block.data(), a.block, nullptr), static_cast<std::int32_t>(a.block));
    ASSERT_EQ(a.create(&st, nullptr), static_cast<std::int32_t>(a.length));
    EXPECT_EQ(st, first) << "no reallocation";
    // 64 bytes is the largest length in kDigests (sha512), so any algorithm's digest fits.
    std::uint8_t fromReset[64], fresh[64];
    a.digest(st, nullptr, 0, fromReset);
    // A null state digests the empty message from scratch. The reset state must give the same
    // bytes.
    a.digest(nullptr, nullptr, 0, fresh);
    EXPECT_EQ(toHex(fromReset, a.length), toHex(fresh, a.length));
    Vumo_release(&st);
  }
}

TEST(DigestApi, KeySizesAndIds) {
  EXPECT_EQ(Vumo_digestForId(VUMO_DIGEST_SHA1), &Vumo_sha1Digest);
  EXPECT_EQ(Vumo_digestForId(VUMO_DIGEST_MD5), &Vumo_md5Digest);
  EXPECT_EQ(Vumo_digestForId(VUMO_DIGEST_SHA512), &Vumo_sha512Digest);
  // Ids 0, 1, 7 and -1 all map to no function; the length lookup likewise gives 0 for id 0.
  for (int none : {0, 1, 7, -1}) EXPECT_EQ(Vumo_digestForId(none), nullptr);
  EXPECT_EQ(Vumo_digestLengthForId(VUMO_DIGEST_SHA384), 48u);
  EXPECT_EQ(Vumo_digestLengthForId(0), 0u);
}

// Every split of messages around one and two blocks gives the one-shot digest.
TEST(DigestApi, BufferedSplitsAtEveryBoundary) {
  for (const auto& a : kDigests) {
    if (a.create == nullptr) continue;
    SCOPED_TRACE(a.name);
    // These lengths sit one short of, on, and one past one and two blocks, plus three blocks and
    // five. For md2's 16-byte block they are 15, 16, 17, 31, 32, 33 and 53.
    for (std::uint32_t len : {a.block - 1, a.block, a.block + 1, 2 * a.block - 1, 2 * a.block, 2 * a.block + 1, 3 * a.block + 5}) {
      auto msg = randomBytes(len, len);
      std::uint8_t expected[64];
      a.digest(nullptr, msg.data(), len, expected);
      for (std::uint32_t cut = 0; cut <= len; ++cut) {
        // While more than 3 bytes lie past cut2, it jumps by (len - cut) / 3 + 1, giving a few
        // second cuts spread over the rest. With at most 3 left it steps by one. For len 15 and
        // cut 0 this gives cut2 = 0, 6, 12, 13, 14, 15.
        for (std::uint32_t cut2 = cut; cut2 <= len; cut2 += (len - cut2 > 3 ? (len - cut) / 3 + 1 : 1)) {
          Vumo_digest d;
          ASSERT_EQ(Vumo_digestInit(&d, nullptr, a.create, a.digest), 0);
          ASSERT_EQ(Vumo_digestUpdate(&d, msg.data(), cut), 0);
          // Any of the three pieces may be empty, when cut is 0, cut2 equals cut, or cut2 is len.
          ASSERT_EQ(Vumo_digestUpdate(&d, msg.data() + cut, cut2 - cut), 0);
          ASSERT_EQ(Vumo_digestUpdate(&d, msg.data() + cut2, len - cut2), 0);
          std::uint8_t got[64];
          ASSERT_EQ(Vumo_digestFinal(&d, got), static_cast<std::int32_t>(a.length));
          ASSERT_EQ(toHex(got, a.length), toHex(expected, a.length)) << "len " << len << " cuts " << cut << "," << cut2;
          // Freed each time because init builds a new state on the next pass.
          Vumo_digestFree(&d);
        }
      }
    }
  }
}

TEST(DigestApi, UpdateWithNothingChangesNothingAndResetStartsOver) {
  auto msg = randomBytes(64, 9);
  Vumo_digest d;
  ASSERT_EQ(Vumo_digestInit(&d, nullptr, &Vumo_sha1New, &Vumo_sha1Digest), 0);
  // Init fills the block size and digest length from the functions it is given: 64 and 20 for
  // SHA-1.
  EXPECT_EQ(d.blockSize, 64u);
  EXPECT_EQ(d.digestLength, 20u);
  ASSERT_EQ(Vumo_digestUpdate(&d, msg.data(), 63), 0);
  // A null pointer with length 0 is accepted and adds nothing, so the split still covers exactly
  // the 64 bytes.
  ASSERT_EQ(Vumo_digestUpdate(&d, nullptr, 0), 0);
  ASSERT_EQ(Vumo_digestUpdate(&d, msg.data() + 63, 1), 0);
  std::uint8_t split[20], whole[20];
  ASSERT_EQ(Vumo_digestFinal(&d, split), 20);
  // Reset returns the digest length and starts the same object over, so the second run must match
  // the three-piece run.
  ASSERT_EQ(Vumo_digestReset(&d), 20);
  ASSERT_EQ(Vumo_digestUpdate(&d, msg.data(), 64), 0);
  ASSERT_EQ(Vumo_digestFinal(&d, whole), 20);
  EXPECT_EQ(toHex(split, 20), toHex(whole, 20));
  Vumo_digestFree(&d);
  // Freeing also clears the state pointer.
  EXPECT_EQ(d.state, nullptr);
}

}  // namespace
