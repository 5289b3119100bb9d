/*
 * SHA-1 digest checks. A helper runs init, update in fixed-size pieces, final and destroy. The
 * tests compare its output with published vectors and with the openssl command on random data,
 * then probe output lengths, finished contexts and bad arguments.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "module_fixture.h"
#include "openssl_runner.h"

namespace {

using kpttest::Bytes;
using kpttest::CoreTest;
using vtest::hex;

class DigestTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    loginUser();
  }
  // Digests the message fed in pieces of `piece` bytes.
  std::string digest(const Bytes& message, std::size_t piece) {
    eCryptoDigestContext* d = nullptr;
    EXPECT_EQ(core.digestInit(&d, ECRYPTO_DIGEST_SHA1), 0);
    // Pieces need not divide the message: 10 bytes in pieces of 7 are fed as 7 then 3. An empty
    // message skips every update and goes straight to final.
    for (std::size_t at = 0; at < message.size(); at += piece) {
      std::size_t n = std::min(piece, message.size() - at);
      EXPECT_EQ(core.digestUpdate(d, message.data() + at, static_cast<std::uint32_t>(n)), 0);
    }
    std::uint8_t out[20] = {};
    EXPECT_EQ(core.digestFinal(d, out, 20), 0);
    EXPECT_EQ(core.destroyDigest(&d), 0);
    return hex(out, 20);
  }
};

TEST_F(DigestTest, PublishedVectorsInAnyPieces) {
  auto records = vtest::readRecords(kpttest::dataFile("sha1.txt"));
  ASSERT_EQ(records.size(), 5u);
  for (const auto& v : records) {
    SCOPED_TRACE(v.where);
    const std::string text = v.has("text") ? v.fields.at("text") : "";
    std::string message;
    // Each record's text is repeated "repeat" times, once when the field is absent; a record
    // without text gives the empty message.
    for (int i = 0; i < v.number("repeat", 1); ++i) message += text;
    const Bytes bytes(message.begin(), message.end());
    // Piece sizes below, at and just past the 64-byte SHA-1 block, plus one larger than any
    // message. Byte-by-byte feeding is skipped past 1000 bytes to keep the run short.
    for (std::size_t piece : {1u, 7u, 64u, 65u, 100000u}) {
      if (piece == 1 && bytes.size() > 1000) continue;
      EXPECT_EQ(digest(bytes, piece), v.fields.at("digest")) << piece;
    }
  }
}

TEST_F(DigestTest, RandomMessagesAgreeWithOpenssl) {
  std::mt19937 rng(180);
  // 55 and 56 straddle the point where the padding byte and 8-byte length stop fitting in the last
  // block, and 119 does the same one block later. The fixed seed keeps messages reproducible, and
  // 13-byte pieces never line up with blocks.
  for (std::size_t length : {0u, 55u, 56u, 63u, 64u, 119u, 1000u, 8192u}) {
    Bytes message = vtest::randomBytes(rng, length);
    auto theirs = vtest::runOpenssl({"dgst", "-sha1", "-binary"}, message);
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(digest(message, 13), hex(theirs.out)) << length;
  }
}

TEST_F(DigestTest, FinalLengthsAndAFinishedDigest) {
  eCryptoDigestContext* d = nullptr;
  ASSERT_EQ(core.digestInit(&d, ECRYPTO_DIGEST_SHA1), 0);
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(core.digestUpdate(d, abc, 3), 0);
  std::uint8_t out[21] = {};
  // More than the 20 digest bytes, or a null output, is refused without finishing the context. A
  // shorter output receives only the leading bytes, and the byte after them stays zero.
  EXPECT_EQ(core.digestFinal(d, out, 21), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.digestFinal(d, nullptr, 8), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.digestFinal(d, out, 8), 0);
  EXPECT_EQ(hex(out, 8), "a9993e364706816a");
  EXPECT_EQ(out[8], 0);
  // Finished: neither more data nor a second final.
  EXPECT_EQ(core.digestUpdate(d, abc, 3), ECRYPTO_E_NO_USER);
  EXPECT_EQ(core.digestFinal(d, out, 20), ECRYPTO_E_NO_USER);
  EXPECT_EQ(core.destroyDigest(&d), 0);
}

TEST_F(DigestTest, ArgumentsAndAlgorithms) {
  eCryptoDigestContext* d = nullptr;
  // Only algorithm 0 is accepted; refused inits leave d null.
  EXPECT_EQ(core.digestInit(&d, 1), ECRYPTO_E_ALGORITHM);
  EXPECT_EQ(core.digestInit(&d, -1), ECRYPTO_E_ALGORITHM);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(core.digestInit(nullptr, 0), ECRYPTO_E_ARGUMENT);
  ASSERT_EQ(core.digestInit(&d, 0), 0);
  EXPECT_EQ(core.digestUpdate(nullptr, nullptr, 0), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.digestUpdate(d, nullptr, 4), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.digestFinal(nullptr, nullptr, 0), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.destroyDigest(nullptr), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.destroyDigest(&d), 0);
}

}  // namespace
