// DSA: the FIPS 186-2 seeded generation vector, reproducible parameters,
// and signatures checked both ways against the OpenSSL command line.
#include <gtest/gtest.h>

#include "vumo/dsa/group_key.h"
#include "der_build.h"
#include "handles.h"
#include "openssl_runner.h"
#include "vumo/digest.h"
#include "vumo/dsa.h"
#include "vumo/rng.h"

namespace vtest {
namespace {

// A file-wide generator with a fixed seed, so a given order of tests draws the same messages and
// keys.
std::mt19937 g_dsaRng(0xD5Au);

// Turns an n-word number into exactly `bytes` bytes via Vumo_bnToBytes, so hex comparisons use a
// fixed width.
Bytes words(const Vumo_word* w, int32_t n, int32_t bytes) {
  Bytes b(static_cast<size_t>(bytes));
  Vumo_bnToBytes(b.data(), bytes, w, n);
  return b;
}

// The item points into b's own bytes and is valid only while b lives; the const_cast just fits the
// item's pointer type.
Vumo_item item(const Bytes& b) { return {const_cast<uint8_t*>(b.data()), static_cast<int32_t>(b.size())}; }

Bytes field(const Record& r, const char* f) {
  std::string h = r.fields.at(f);
  // Odd-length hex gets a leading zero so it splits into whole bytes: "abc" becomes "0abc".
  return unhex(h.size() % 2 != 0 ? "0" + h : h);
}

TEST(Dsa, Fips186AppendixFiveSeededGeneration) {
  Ctx ctx;
  Obj params;
  Bytes seed = unhex("d5014e4b60ef2ba8b6211b4062ba3224e0427dd3");
  int32_t counter = -2;
  // Counter goes in and comes out. Generation from this seed at 512 bits leaves it at 105.
  ASSERT_EQ(Vumo_dsaNewParams(&params.h, ctx.c, 512, seed.data(), &counter), 0);
  EXPECT_EQ(counter, 105);
  auto& b = params.body();
  // q is read as 5 words into 20 bytes (160 bits), and p as 64 bytes (512 bits).
  EXPECT_EQ(hex(words(b.q, 5, 20)), "c773218c737ec8ee993b4f2ded30f48edace915f");
  EXPECT_EQ(hex(words(b.p(), b.pWords, 64)),
            "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac32ab7aac49693dfbf"
            "83724c2ec0736ee31c80291");
  // The call leaves the caller's seed bytes as they were.
  EXPECT_EQ(hex(seed), "d5014e4b60ef2ba8b6211b4062ba3224e0427dd3");
  // g generates the order-q subgroup: g^q = 1, g != 1.
  Vumo_word one[16];
  ASSERT_EQ(Vumo_bnModExp(one, b.g(), b.q, 5, b.p(), b.pWords, b.mont()), 0);
  EXPECT_EQ(Vumo_bnWordLength(one, 16), 1);
  EXPECT_EQ(one[0], 1u);
  // Checking the vector's seed and counter reproduces it; another counter
  // does not.
  Obj again, wrong;
  // Given the same seed and the counter 105 it wrote, generation rebuilds the same p.
  ASSERT_EQ(Vumo_dsaNewParams(&again.h, ctx.c, 512, seed.data(), &counter), 0);
  EXPECT_EQ(hex(words(again.body().p(), again.body().pWords, 64)), hex(words(b.p(), b.pWords, 64)));
  int32_t other = 104;
  // A counter of 104 does not match, so the call fails with VUMO_E_VERIFY and leaves the handle
  // null.
  EXPECT_EQ(Vumo_dsaNewParams(&wrong.h, ctx.c, 512, seed.data(), &other), VUMO_E_VERIFY);
  EXPECT_EQ(wrong.h, nullptr);
}

TEST(Dsa, ParameterSizesAndFreshSeeds) {
  Ctx ctx;
  Obj p;
  Bytes seed(20);
  int32_t counter = -1;
  // The 20-byte seed buffer and the counter -1 go in. The call leaves a counter of at least 0 and
  // a p of exactly 768 bits.
  ASSERT_EQ(Vumo_dsaNewParams(&p.h, ctx.c, 768, seed.data(), &counter), 0);
  EXPECT_GE(counter, 0);
  EXPECT_EQ(Vumo_bnBitLength(p.body().p(), p.body().pWords), 768);
  Obj check;
  // Passing back the seed buffer and counter as the first call left them reproduces the same p.
  EXPECT_EQ(Vumo_dsaNewParams(&check.h, ctx.c, 768, seed.data(), &counter), 0);
  EXPECT_EQ(hex(words(check.body().p(), check.body().pWords, 96)), hex(words(p.body().p(), p.body().pWords, 96)));
  Obj bad;
  // 800 is not a multiple of 64 and 1088 is above 1024, both outside the FIPS 186-2 sizes, so both
  // are refused.
  EXPECT_EQ(Vumo_dsaNewParams(&bad.h, ctx.c, 800, nullptr, nullptr), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_dsaNewParams(&bad.h, ctx.c, 1088, nullptr, nullptr), VUMO_E_ARGUMENT);
  // A seed without a counter is refused.
  EXPECT_EQ(Vumo_dsaNewParams(&bad.h, ctx.c, 512, seed.data(), nullptr), VUMO_E_ARGUMENT);
}

TEST(Dsa, SignaturesBothWaysWithOpenssl) {
  Ctx ctx;
  std::string dir = std::string(ZAN_SOURCE_DIR) + "/crypto/tests/data/dsa/";
  // The first record of keys.txt gives the PEM file name and p, q, g, y and x in hex.
  const Record r = readRecords(dir + "keys.txt").at(0);
  std::string pem = dir + r.fields.at("file");
  Bytes p = field(r, "p"), q = field(r, "q"), g = field(r, "g"), y = field(r, "y"), x = field(r, "x");
  Vumo_item ip = item(p), iq = item(q), ig = item(g), iy = item(y), ix = item(x);
  Obj key, pub;
  ASSERT_EQ(Vumo_dsaKeyFromParts(&key.h, ctx.c, &ip, &iq, &ig, &iy, &ix), 0);
  // The same numbers without x make a public-only key for the verification calls.
  ASSERT_EQ(Vumo_dsaKeyFromParts(&pub.h, ctx.c, &ip, &iq, &ig, &iy, nullptr), 0);
  for (int round = 0; round < 3; ++round) {
    Bytes msg = randomBytes(g_dsaRng, 50), h(20);
    // OpenSSL's pkeyutl works on the digest, so the SHA-1 of the message is what it gets in the
    // file "h".
    Vumo_sha1Digest(nullptr, msg.data(), 50, h.data());
    TempDir t;
    t.write("h", h);
    Bytes sig(40);
    // The signature is r in the first 20 bytes and s in the last 20, which derSignature wraps for
    // OpenSSL.
    ASSERT_EQ(Vumo_dsaSign(key.h, 1, nullptr, msg.data(), 50, sig.data()), 40);
    t.write("sig", derSignature(sig.data(), sig.data() + 20));
    ToolResult v = runOpenssl({"pkeyutl", "-verify", "-inkey", pem, "-in", t.file("h"), "-sigfile", t.file("sig")});
    EXPECT_EQ(v.status, 0) << v.err;
    // Flags 1 over the data and flags 0 over its digest agree.
    EXPECT_EQ(Vumo_dsaVerify(pub.h, 1, nullptr, msg.data(), 50, sig.data(), 40), 1);
    EXPECT_EQ(Vumo_dsaVerify(pub.h, 0, nullptr, h.data(), 20, sig.data(), 40), 1);
    ToolResult s = runOpenssl({"pkeyutl", "-sign", "-inkey", pem, "-in", t.file("h")});
    ASSERT_EQ(s.status, 0) << s.err;
    // OpenSSL's DER signature is turned back into the 40-byte r and s form that Vumo_dsaVerify
    // takes.
    Bytes theirs = rawSignature(s.out);
    ASSERT_EQ(theirs.size(), 40u);
    EXPECT_EQ(Vumo_dsaVerify(pub.h, 0, nullptr, h.data(), 20, theirs.data(), 40), 1);
    // One bit of the digest is flipped, so OpenSSL's signature must now fail and return 0, not an
    // error.
    h[3] ^= 1;
    EXPECT_EQ(Vumo_dsaVerify(pub.h, 0, nullptr, h.data(), 20, theirs.data(), 40), 0);
  }
}

TEST(Dsa, GeneratedKeysSignForOpenssl) {
  Ctx ctx;
  Obj key;
  ASSERT_EQ(Vumo_dsaNewKey(&key.h, ctx.c, nullptr, 512), 0);
  auto& b = key.body();
  EXPECT_TRUE(Vumo_isType(key.h, &Vumo_typeDsaPrivate));
  // The key size is 64 bytes for a 512-bit p.
  EXPECT_EQ(Vumo_keySize(key.h), 64);
  int32_t n = b.pWords;
  TempDir t;
  // The config writes the SEQUENCE of version 0, p, q, g, y, x that OpenSSL reads as a DSA private
  // key. asn1parse makes the DER from it and the dsa command turns that into PEM.
  t.write("key.cnf", "asn1=SEQUENCE:k\n[k]\nv=INTEGER:0\np=INTEGER:" + genconfInt(words(b.p(), n, 64)) +
                         "\nq=INTEGER:" + genconfInt(words(b.q, 5, 20)) + "\ng=INTEGER:" +
                         genconfInt(words(b.g(), n, 64)) + "\ny=INTEGER:" + genconfInt(words(b.y(), n, 64)) +
                         "\nx=INTEGER:" + genconfInt(words(b.x, 5, 20)) + "\n");
  ToolResult der = runOpenssl({"asn1parse", "-genconf", t.file("key.cnf"), "-out", t.file("key.der"), "-noout"});
  ASSERT_EQ(der.status, 0) << der.err;
  ToolResult pem = runOpenssl({"dsa", "-inform", "DER", "-in", t.file("key.der"), "-out", t.file("key.pem")});
  ASSERT_EQ(pem.status, 0) << pem.err;
  Bytes h = randomBytes(g_dsaRng, 20), sig(40);
  t.write("h", h);
  // Flags 0 signs the given 20-byte digest as is, the same bytes OpenSSL verifies from "h".
  ASSERT_EQ(Vumo_dsaSign(key.h, 0, nullptr, h.data(), 20, sig.data()), 40);
  t.write("sig", derSignature(sig.data(), sig.data() + 20));
  ToolResult v = runOpenssl({"pkeyutl", "-verify", "-inkey", t.file("key.pem"), "-in", t.file("h"), "-sigfile",
                             t.file("sig")});
  EXPECT_EQ(v.status, 0) << v.err;
  // A second key over the same parameters shares p, q, g.
  Obj params, second;
  ASSERT_EQ(Vumo_dsaNewParams(&params.h, ctx.c, 512, nullptr, nullptr), 0);
  // Given a parameters handle and size 0, the new key takes p, q and g from it. n from the first
  // key still fits, as both p are 512 bits.
  ASSERT_EQ(Vumo_dsaNewKey(&second.h, ctx.c, params.h, 0), 0);
  EXPECT_EQ(hex(words(second.body().p(), n, 64)), hex(words(params.body().p(), n, 64)));
  // Using the parameters handle as both the output slot and the source is refused.
  EXPECT_EQ(Vumo_dsaNewKey(&params.h, ctx.c, params.h, 0), VUMO_E_ARGUMENT);
}

TEST(Dsa, VerificationRefusesOutOfRangeValuesAndBadLengths) {
  Ctx ctx;
  Obj key;
  ASSERT_EQ(Vumo_dsaNewKey(&key.h, ctx.c, nullptr, 512), 0);
  Bytes h = randomBytes(g_dsaRng, 20), sig(40);
  ASSERT_EQ(Vumo_dsaSign(key.h, 0, nullptr, h.data(), 20, sig.data()), 40);
  // A null output makes the call report the signature size, 40, without signing into a buffer.
  EXPECT_EQ(Vumo_dsaSign(key.h, 0, nullptr, h.data(), 20, nullptr), 40);
  // A 39-byte signature makes verify return 0, not an error code.
  EXPECT_EQ(Vumo_dsaVerify(key.h, 0, nullptr, h.data(), 20, sig.data(), 39), 0);
  // A 19-byte digest and flags 2 are refused as arguments.
  EXPECT_EQ(Vumo_dsaSign(key.h, 0, nullptr, h.data(), 19, sig.data()), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_dsaSign(key.h, 2, nullptr, h.data(), 20, sig.data()), VUMO_E_ARGUMENT);
  Bytes q = words(key.body().q, 5, 20);
  struct Row {
    const char* what;
    Bytes r, s;
  };
  // r and s are split from the good signature so each row can replace one of them.
  Bytes r(sig.begin(), sig.begin() + 20), s(sig.begin() + 20, sig.end());
  // s + q would be the same residue; r = 0 or q and s = 0 are outside [1, q - 1].
  const Row rows[] = {{"r zero", Bytes(20, 0), s}, {"s zero", r, Bytes(20, 0)}, {"r = q", q, s}, {"s = q", r, q}};
  for (const auto& row : rows) {
    Bytes bad = row.r;
    bad.insert(bad.end(), row.s.begin(), row.s.end());
    EXPECT_EQ(Vumo_dsaVerify(key.h, 0, nullptr, h.data(), 20, bad.data(), 40), 0) << row.what;
  }
  // The untouched signature still verifies, so the rows failed on their bad values, not on the
  // key.
  EXPECT_EQ(Vumo_dsaVerify(key.h, 0, nullptr, h.data(), 20, sig.data(), 40), 1);
  // Private values stay in [1, q - 1].
  EXPECT_FALSE(Vumo_bnIsZero(key.body().x, 5));
  EXPECT_LT(Vumo_bnCompare(key.body().x, 5, key.body().q, 5), 0);
}

}  // namespace
}  // namespace vtest
