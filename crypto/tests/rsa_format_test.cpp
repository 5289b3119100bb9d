// Signature and encryption block formats by flags, the RSA operation done by
// OpenSSL on our blocks.
#include <gtest/gtest.h>

#include "../rsa/rsa_format.h"
#include "openssl_runner.h"
#include "rsa_fixtures.h"
#include "vumo/digest.h"
#include "vumo/errors.h"

namespace vtest {
namespace {

using namespace vumo::rsafmt;

std::mt19937 g_rng(0xF0Eu);

int32_t testRandom(void*, uint8_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(g_rng());
  return 0;
}

Bytes raw(const RsaFixture& key, bool privateOp, const Bytes& block) {
  ToolResult r = runOpenssl({"pkeyutl", privateOp ? "-decrypt" : "-encrypt", "-inkey", key.pem, "-pkeyopt",
                             "rsa_padding_mode:none"},
                            block);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

Bytes sign(const RsaFixture& key, int32_t flags, const Bytes& data, int32_t* rc = nullptr) {
  Bytes block(static_cast<size_t>(key.k()));
  int32_t r = signatureBlock(flags, data.data(), static_cast<int32_t>(data.size()), block.data(), key.k(), key.bits,
                             testRandom, nullptr);
  if (rc) *rc = r;
  EXPECT_TRUE(rc != nullptr || r == 0) << r;
  return r == 0 ? raw(key, true, block) : Bytes{};
}

TEST(RsaFormat, HashedChallengeLongerThanTheKeySignsAndOpensslVerifies) {
  // The dialer's certificate logon: a 256-byte challenge, SHA-1 first,
  // PKCS#1 v1.5 with DigestInfo, with a 1024-bit (128-byte) key.
  const auto& key = rsaFixture(1024);
  Bytes challenge = randomBytes(g_rng, 256);
  Bytes sig = sign(key, 0x1023, challenge);
  ASSERT_EQ(sig.size(), 128u);
  TempDir dir;
  dir.write("msg", challenge);
  dir.write("sig", sig);
  ToolResult v = runOpenssl({"dgst", "-sha1", "-prverify", key.pem, "-signature", dir.file("sig"), dir.file("msg")});
  EXPECT_EQ(v.status, 0) << v.err;
  // The same signature from the digest itself with flags 0x23.
  Bytes h(20);
  Vumo_sha1Digest(nullptr, challenge.data(), 256, h.data());
  EXPECT_EQ(hex(sign(key, 0x23, h)), hex(sig));
  // Unhashed data longer than the key is still refused.
  int32_t rc = 0;
  sign(key, 0x00, challenge, &rc);
  EXPECT_EQ(rc, VUMO_E_ARGUMENT);
}

TEST(RsaFormat, OpensslSignaturesCheckAndTamperedOnesDoNot) {
  const auto& key = rsaFixture(2048);
  TempDir dir;
  Bytes msg = randomBytes(g_rng, 77);
  dir.write("msg", msg);
  struct Row {
    int32_t flags;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {0x1024, {"dgst", "-sha256", "-sign", key.pem, dir.file("msg")}},
      {0x1026, {"dgst", "-sha512", "-sign", key.pem, dir.file("msg")}},
      {0x1022, {"dgst", "-md5", "-sign", key.pem, dir.file("msg")}},
      {0x1083, {"dgst", "-sha1", "-sign", key.pem, "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                "rsa_pss_saltlen:20", dir.file("msg")}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flags);
    ToolResult s = runOpenssl(r.args);
    ASSERT_EQ(s.status, 0) << s.err;
    Bytes block = raw(key, false, s.out);
    EXPECT_EQ(checkSignatureBlock(r.flags, msg.data(), 77, block.data(), key.k(), key.bits), 1);
    block = raw(key, false, s.out);
    Bytes other = msg;
    other[5] ^= 0x40;
    EXPECT_EQ(checkSignatureBlock(r.flags, other.data(), 77, block.data(), key.k(), key.bits), 0);
  }
}

TEST(RsaFormat, OurPssAndRawSignaturesVerifyWithOpenssl) {
  const auto& key = rsaFixture(1024);
  TempDir dir;
  Bytes msg = randomBytes(g_rng, 40);
  dir.write("msg", msg);
  dir.write("sig", sign(key, 0x3083, msg));
  ToolResult v = runOpenssl({"dgst", "-sha1", "-prverify", key.pem, "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                             "rsa_pss_saltlen:20", "-sigopt", "rsa_mgf1_md:sha1", "-signature", dir.file("sig"),
                             dir.file("msg")});
  EXPECT_EQ(v.status, 0) << v.err;
  // Raw: the data zero-padded on the left is what the public operation gives back.
  Bytes opened = raw(key, false, sign(key, 0x00, msg));
  EXPECT_EQ(hex(Bytes(opened.end() - 40, opened.end())), hex(msg));
  EXPECT_EQ(checkSignatureBlock(0x00, msg.data(), 40, opened.data(), key.k(), key.bits), 1);
}

TEST(RsaFormat, Iso9796RoundTripAndLimits) {
  for (int bits : {512, 1025, 2048}) {
    const auto& key = rsaFixture(bits);
    int32_t k = key.k();
    int32_t most = (bits + 4) / 16;
    for (int32_t len : {1, 7, most}) {
      SCOPED_TRACE(std::to_string(bits) + "/" + std::to_string(len));
      Bytes data = randomBytes(g_rng, static_cast<size_t>(len));
      Bytes block(static_cast<size_t>(k));
      ASSERT_EQ(signatureBlock(0x40, data.data(), len, block.data(), k, bits, testRandom, nullptr), 0);
      EXPECT_EQ(block[static_cast<size_t>(k - 1)] & 0x0f, 6);
      EXPECT_EQ(checkSignatureBlock(0x40, data.data(), len, block.data(), k, bits), 1);
      data[0] ^= 1;
      EXPECT_EQ(checkSignatureBlock(0x40, data.data(), len, block.data(), k, bits), 0);
    }
    Bytes big(static_cast<size_t>(most + 1), 1), block(static_cast<size_t>(k));
    EXPECT_EQ(signatureBlock(0x40, big.data(), most + 1, block.data(), k, bits, testRandom, nullptr),
              VUMO_E_DATA_LONG);
    EXPECT_EQ(checkSignatureBlock(0x40, big.data(), most + 1, block.data(), k, bits), VUMO_E_DATA_LONG);
  }
}

TEST(RsaFormat, FlagErrors) {
  Bytes data(20, 3), block(64);
  struct Row {
    const char* what;
    int32_t flags;
    int32_t length;
  };
  const Row rows[] = {
      {"prefix announces 20 bytes, 19 given", 0x23, 19},
      {"id without digest", 0x21, 20},
      {"hash with id 0", 0x1020, 20},
      {"PSS without digest id", 0x80, 20},
      {"padding value 0xA0", 0xA0, 20},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(signatureBlock(r.flags, data.data(), r.length, block.data(), 64, 512, testRandom, nullptr),
              VUMO_E_ARGUMENT)
        << r.what;
  }
  EXPECT_EQ(encryptionBlock(0x21, data.data(), 20, block.data(), 64, testRandom, nullptr), VUMO_E_ARGUMENT);
  EXPECT_EQ(encryptionBlock(0x40, data.data(), 20, block.data(), 64, testRandom, nullptr), VUMO_E_ARGUMENT);
  EXPECT_EQ(encryptionBlock(0x00, data.data(), 65, block.data(), 64, testRandom, nullptr), VUMO_E_DATA_LONG);
}

TEST(RsaFormat, DecryptionOfABadBlockIsAnErrorNotAnEmptyPlaintext) {
  const auto& key = rsaFixture(1024);
  Bytes data = randomBytes(g_rng, 30);
  for (int32_t flags : {0x20, 0x60}) {
    Bytes block(static_cast<size_t>(key.k()));
    ASSERT_EQ(encryptionBlock(flags, data.data(), 30, block.data(), key.k(), testRandom, nullptr), 0);
    Bytes opened = raw(key, true, raw(key, false, block));
    Bytes out(opened.size());
    EXPECT_EQ(openDecryptedBlock(flags, opened.data(), key.k(), out.data()), 30);
    EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + 30)), hex(data));
    // A ciphertext that opens to garbage.
    Bytes garbage = randomBytes(g_rng, static_cast<size_t>(key.k()));
    garbage[0] = 0;
    Bytes bad = raw(key, true, garbage);
    EXPECT_EQ(openDecryptedBlock(flags, bad.data(), key.k(), out.data()), VUMO_E_VERIFY) << flags;
  }
}

}  // namespace
}  // namespace vtest
