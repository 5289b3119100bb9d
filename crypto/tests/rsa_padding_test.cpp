// RSA block formats checked against OpenSSL, which does the raw RSA
// operation on our blocks and makes the blocks we decode: PKCS#1 v1.5 for
// signatures and encryption, OAEP and PSS, with key sizes whose top byte is
// full, partial and holding a single bit.
#include <gtest/gtest.h>

#include "../rsa/rsa_padding.h"
#include "openssl_runner.h"
#include "rsa_fixtures.h"
#include "vumo/digest.h"
#include "vumo/errors.h"

namespace vtest {
namespace {

using namespace vumo::rsapad;

std::mt19937 g_rng(0x9ADu);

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

Bytes digestOf(int32_t id, const Bytes& msg) {
  Bytes d(Vumo_digestLengthForId(id));
  Vumo_digestForId(id)(nullptr, msg.data(), static_cast<uint32_t>(msg.size()), d.data());
  return d;
}

const int kBits[] = {512, 1025, 2048};

TEST(RsaPadding, Pkcs1SignaturesBothWays) {
  for (int bits : kBits) {
    const auto& key = rsaFixture(bits);
    for (auto [id, name] : {std::pair<int32_t, const char*>{VUMO_DIGEST_SHA1, "-sha1"}, {VUMO_DIGEST_SHA256, "-sha256"}}) {
      SCOPED_TRACE(std::to_string(bits) + name);
      TempDir dir;
      Bytes msg = randomBytes(g_rng, 100);
      dir.write("msg", msg);
      Bytes h = digestOf(id, msg);
      Bytes block(static_cast<size_t>(key.k()));
      ASSERT_EQ(encodeType1(block.data(), key.k(), digestInfo(id), h.data(), static_cast<int32_t>(h.size())), 0);
      dir.write("sig", raw(key, true, block));
      ToolResult v = runOpenssl({"dgst", name, "-prverify", key.pem, "-signature", dir.file("sig"), dir.file("msg")});
      EXPECT_EQ(v.status, 0) << v.err;
      // OpenSSL's signature opens to exactly our block.
      ToolResult s = runOpenssl({"dgst", name, "-sign", key.pem, dir.file("msg")});
      ASSERT_EQ(s.status, 0) << s.err;
      EXPECT_EQ(hex(raw(key, false, s.out)), hex(block));
    }
  }
}

TEST(RsaPadding, Pkcs1AndOaepEncryptionBothWays) {
  for (int bits : kBits) {
    const auto& key = rsaFixture(bits);
    for (bool oaep : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (oaep ? " OAEP" : " PKCS#1"));
      int32_t k = key.k();
      Bytes data = randomBytes(g_rng, static_cast<size_t>(oaep ? k - 42 : k - 11 - 1));
      Bytes block(static_cast<size_t>(k));
      int32_t len = static_cast<int32_t>(data.size());
      ASSERT_EQ(oaep ? encodeOaep(block.data(), k, data.data(), len, testRandom, nullptr)
                     : encodeType2(block.data(), k, data.data(), len, testRandom, nullptr),
                0);
      std::string mode = oaep ? "rsa_padding_mode:oaep" : "rsa_padding_mode:pkcs1";
      ToolResult d = runOpenssl({"pkeyutl", "-decrypt", "-inkey", key.pem, "-pkeyopt", mode}, raw(key, false, block));
      ASSERT_EQ(d.status, 0) << d.err;
      EXPECT_EQ(hex(d.out), hex(data));
      ToolResult e = runOpenssl({"pkeyutl", "-encrypt", "-inkey", key.pem, "-pkeyopt", mode}, data);
      ASSERT_EQ(e.status, 0) << e.err;
      Bytes opened = raw(key, true, e.out);
      ASSERT_EQ(opened.size(), static_cast<size_t>(k));
      int32_t at = oaep ? decodeOaep(opened.data(), k) : decodeType2(opened.data(), k);
      ASSERT_GT(at, 0);
      EXPECT_EQ(hex(Bytes(opened.begin() + at, opened.end())), hex(data));
    }
  }
}

TEST(RsaPadding, PssBothWaysWithAndWithoutSalt) {
  for (int bits : kBits) {
    const auto& key = rsaFixture(bits);
    for (int32_t salt : {0, 20}) {
      auto [id, md] = bits == 512 ? std::pair<int32_t, const char*>{VUMO_DIGEST_SHA1, "sha1"}
                                  : std::pair<int32_t, const char*>{VUMO_DIGEST_SHA256, "sha256"};
      SCOPED_TRACE(std::to_string(bits) + " salt " + std::to_string(salt));
      TempDir dir;
      Bytes h = digestOf(id, randomBytes(g_rng, 50));
      dir.write("h", h);
      int32_t k = key.k();
      Bytes block(static_cast<size_t>(k));
      ASSERT_EQ(encodePss(block.data(), k, bits, id, h.data(), static_cast<int32_t>(h.size()), salt, testRandom,
                          nullptr),
                0);
      dir.write("sig", raw(key, true, block));
      std::vector<std::string> opts{"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", std::string("digest:") + md,
                                    "-pkeyopt", "rsa_mgf1_md:sha1"};
      auto args = [&](std::vector<std::string> a, const std::string& saltOpt) {
        a.insert(a.end(), opts.begin(), opts.end());
        a.insert(a.end(), {"-pkeyopt", "rsa_pss_saltlen:" + saltOpt});
        return a;
      };
      ToolResult v = runOpenssl(args({"pkeyutl", "-verify", "-inkey", key.pem, "-in", dir.file("h"), "-sigfile",
                                      dir.file("sig")},
                                     "auto"));
      EXPECT_EQ(v.status, 0) << v.err;
      ToolResult s = runOpenssl(args({"pkeyutl", "-sign", "-inkey", key.pem, "-in", dir.file("h")},
                                     std::to_string(salt)));
      ASSERT_EQ(s.status, 0) << s.err;
      Bytes opened = raw(key, false, s.out);
      EXPECT_EQ(verifyPss(opened.data(), k, bits, id, h.data(), static_cast<int32_t>(h.size())), 1);
      // A different digest does not verify.
      Bytes reopened = raw(key, false, s.out);
      h[0] ^= 1;
      EXPECT_EQ(verifyPss(reopened.data(), k, bits, id, h.data(), static_cast<int32_t>(h.size())), 0);
    }
  }
}

TEST(RsaPadding, Type2DecodingRefusesEveryMalformedBlock) {
  const int32_t k = 64;
  auto good = [&] {
    Bytes b(k, 0x5A);
    b[0] = 0;
    b[1] = 2;
    b[40] = 0;
    return b;
  };
  struct Row {
    const char* what;
    int at;
    uint8_t value;
    int32_t expect;
  };
  const Row rows[] = {
      {"well formed", 0, 0, 41},
      {"first byte not zero", 0, 1, VUMO_E_VERIFY},
      {"block type 1", 1, 1, VUMO_E_VERIFY},
      {"separator at index 9", 9, 0, VUMO_E_VERIFY},
      {"separator at index 10", 10, 0, 11},
      {"separator at the last byte", 63, 0, 41},
  };
  for (const auto& r : rows) {
    Bytes b = good();
    if (r.at != 0 || r.value != 0) b[static_cast<size_t>(r.at)] = r.value;
    EXPECT_EQ(decodeType2(b.data(), k), r.expect) << r.what;
  }
  Bytes none = good();
  none[40] = 0x11;
  EXPECT_EQ(decodeType2(none.data(), k), VUMO_E_VERIFY) << "no separator";
}

TEST(RsaPadding, SizeLimits) {
  Bytes block(64), data(64, 1);
  Prefix sha1 = digestInfo(VUMO_DIGEST_SHA1);
  EXPECT_EQ(encodeType1(block.data(), 64, sha1, data.data(), 20), 0);
  // 512-bit key: 00 01, 26 FF, 00, 15 prefix bytes, 20 digest bytes.
  EXPECT_EQ(hex(Bytes(block.begin(), block.begin() + 29)), "0001" + std::string(52, 'f') + "00");
  EXPECT_EQ(encodeType1(block.data(), 64, {nullptr, 0, 0}, data.data(), 52), 0);
  EXPECT_EQ(encodeType1(block.data(), 64, {nullptr, 0, 0}, data.data(), 53), VUMO_E_DATA_LONG);
  EXPECT_EQ(encodeType2(block.data(), 64, data.data(), 52, testRandom, nullptr), 0);
  EXPECT_EQ(encodeType2(block.data(), 64, data.data(), 53, testRandom, nullptr), VUMO_E_DATA_LONG);
  EXPECT_EQ(encodeOaep(block.data(), 64, data.data(), 22, testRandom, nullptr), 0);
  EXPECT_EQ(encodeOaep(block.data(), 64, data.data(), 23, testRandom, nullptr), VUMO_E_LENGTH);
  EXPECT_EQ(encodePss(block.data(), 64, 512, VUMO_DIGEST_SHA512, data.data(), 64, 0, testRandom, nullptr),
            VUMO_E_ARGUMENT);
  EXPECT_EQ(encodePss(block.data(), 64, 512, 7, data.data(), 20, 0, testRandom, nullptr), VUMO_E_ARGUMENT);
  EXPECT_EQ(encodeIso9796(block.data(), 64, 512, data.data(), 32), 0);
  EXPECT_EQ(encodeIso9796(block.data(), 64, 512, data.data(), 33), VUMO_E_DATA_LONG);
}

}  // namespace
}  // namespace vtest
