// RSA keys, signatures and encryption against the OpenSSL command line, for
// 512- to 4096-bit keys, keys listing the smaller prime first, and keys we
// generate (which OpenSSL checks number by number).
#include <gtest/gtest.h>

#include "vumo/rsa/rsa_key.h"
#include "handles.h"
#include "openssl_runner.h"
#include "rsa_fixtures.h"
#include "vumo/digest.h"
#include "vumo/rng.h"
#include "vumo/rsa.h"

namespace vtest {
namespace {

// A fixed seed, so messages and challenges repeat from run to run.
std::mt19937 g_rsaRng(0x85Au);

// Owns a library handle and releases it at the end of its scope. body() reinterprets the handle as
// the RSA key structure, so it fits only handles made by the RSA key functions.
struct Key {
  void* h = nullptr;
  ~Key() { Vumo_release(&h); }
  vumo::rsa::Key& body() { return *static_cast<vumo::rsa::Key*>(h); }
};

// Borrows the vector's bytes without copying, so the vector must outlive the item; the const_cast
// only fits the item's non-const pointer.
Vumo_item rsaItem(const Bytes& b) { return {const_cast<uint8_t*>(b.data()), static_cast<int32_t>(b.size())}; }

// Imports a fixture from its big-endian parts; swapPrimes hands q in the p slot and p in the q
// slot. The ASSERT returns from this helper only, so the caller keeps running after a failed
// import.
void import(Key& key, Vumo_ctx* ctx, const RsaFixture& f, bool swapPrimes = false) {
  Vumo_item n = rsaItem(f.n), e = rsaItem(f.e), d = rsaItem(f.d), p = rsaItem(swapPrimes ? f.q : f.p),
            q = rsaItem(swapPrimes ? f.p : f.q);
  ASSERT_EQ(Vumo_rsaKeyFromParts(&key.h, ctx, &n, &e, &d, &p, &q), 0);
}

Bytes sign(Key& key, int32_t flags, const Bytes& data) {
  // Signs in two calls: a null output asks for the signature size, then the real call must write
  // exactly that many bytes.
  Bytes sig(static_cast<size_t>(Vumo_rsaSign(key.h, flags, nullptr, data.data(), 0, nullptr)));
  EXPECT_EQ(Vumo_rsaSign(key.h, flags, nullptr, data.data(), static_cast<int32_t>(data.size()), sig.data()),
            static_cast<int32_t>(sig.size()));
  return sig;
}

// For every fixture, our SHA-256 signature must pass OpenSSL's check, and OpenSSL's SHA-1
// signature must pass ours until one message bit changes.
TEST(Rsa, SignaturesBothWaysFrom512To4096Bits) {
  Ctx ctx;
  for (const auto& f : rsaFixtures()) {
    SCOPED_TRACE(f.bits);
    Key key;
    import(key, ctx.c, f);
    TempDir dir;
    Bytes msg = randomBytes(g_rsaRng, 300);
    dir.write("msg", msg);
    dir.write("sig", sign(key, 0x1024, msg));
    // -prverify takes the private key file and checks with its public half, so one PEM file serves
    // both directions.
    ToolResult v = runOpenssl({"dgst", "-sha256", "-prverify", f.pem, "-signature", dir.file("sig"), dir.file("msg")});
    EXPECT_EQ(v.status, 0) << v.err;
    ToolResult s = runOpenssl({"dgst", "-sha1", "-sign", f.pem, dir.file("msg")});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(Vumo_rsaVerify(key.h, 0x1023, nullptr, msg.data(), 300, s.out.data(), static_cast<int32_t>(s.out.size())),
              1);
    msg[0] ^= 1;
    EXPECT_EQ(Vumo_rsaVerify(key.h, 0x1023, nullptr, msg.data(), 300, s.out.data(), static_cast<int32_t>(s.out.size())),
              0);
  }
}

TEST(Rsa, HashedChallengeLongerThanTheKeySigns) {
  // The dialer's certificate logon: a 256-byte challenge hashed with SHA-1,
  // PKCS#1 v1.5 with DigestInfo, with a 1024-bit (128-byte) key.
  Ctx ctx;
  const auto& f = rsaFixture(1024);
  Key key;
  import(key, ctx.c, f);
  Bytes challenge = randomBytes(g_rsaRng, 256);
  TempDir dir;
  dir.write("msg", challenge);
  // Flags 0x1023 hash the challenge with SHA-1 first, matching the -sha1 check that OpenSSL runs
  // below.
  dir.write("sig", sign(key, 0x1023, challenge));
  ToolResult v = runOpenssl({"dgst", "-sha1", "-prverify", f.pem, "-signature", dir.file("sig"), dir.file("msg")});
  EXPECT_EQ(v.status, 0) << v.err;
  // Unhashed data longer than the key is still refused.
  Bytes out(128);
  // Flags 0x00 take the data as it is, and 256 bytes cannot fit a 128-byte block, so the call
  // returns VUMO_E_ARGUMENT.
  EXPECT_EQ(Vumo_rsaSign(key.h, 0x00, nullptr, challenge.data(), 256, out.data()), VUMO_E_ARGUMENT);
}

TEST(Rsa, OpensslSignaturesOfEveryDigestVerify) {
  Ctx ctx;
  const auto& f = rsaFixture(2048);
  Key key;
  import(key, ctx.c, f);
  TempDir dir;
  Bytes msg = randomBytes(g_rsaRng, 77);
  dir.write("msg", msg);
  // Each flag value is paired with the OpenSSL digest option that must give the same signature.
  const std::pair<int32_t, const char*> rows[] = {
      {0x1022, "-md5"}, {0x1023, "-sha1"}, {0x1024, "-sha256"}, {0x1025, "-sha384"}, {0x1026, "-sha512"}};
  for (auto [flags, md] : rows) {
    SCOPED_TRACE(md);
    ToolResult s = runOpenssl({"dgst", md, "-sign", f.pem, dir.file("msg")});
    ASSERT_EQ(s.status, 0) << s.err;
    // PKCS#1 v1.5 signing has no random part, so our signature must equal OpenSSL's byte for byte.
    EXPECT_EQ(hex(sign(key, flags, msg)), hex(s.out));
    EXPECT_EQ(Vumo_rsaVerify(key.h, flags, nullptr, msg.data(), 77, s.out.data(), f.k()), 1);
    // Dropping the last message byte changes the digest, so the same signature no longer verifies.
    EXPECT_EQ(Vumo_rsaVerify(key.h, flags, nullptr, msg.data(), 76, s.out.data(), f.k()), 0);
  }
}

TEST(Rsa, EncryptionBothWaysPkcs1AndOaep) {
  Ctx ctx;
  for (int bits : {1024, 2048}) {
    const auto& f = rsaFixture(bits);
    Key key;
    import(key, ctx.c, f);
    // Each flag value is paired with the pkeyutl padding mode it must work with in both
    // directions.
    for (auto [flags, mode] : {std::pair<int32_t, const char*>{0x20, "rsa_padding_mode:pkcs1"}, {0x60, "rsa_padding_mode:oaep"}}) {
      SCOPED_TRACE(std::to_string(bits) + " " + mode);
      Bytes data = randomBytes(g_rsaRng, 40);
      Bytes ct(static_cast<size_t>(f.k()));
      // Encryption returns the ciphertext length, which must be k.
      ASSERT_EQ(Vumo_rsaEncrypt(key.h, flags, nullptr, data.data(), 40, ct.data()), f.k());
      ToolResult d = runOpenssl({"pkeyutl", "-decrypt", "-inkey", f.pem, "-pkeyopt", mode}, ct);
      ASSERT_EQ(d.status, 0) << d.err;
      EXPECT_EQ(hex(d.out), hex(data));
      ToolResult e = runOpenssl({"pkeyutl", "-encrypt", "-inkey", f.pem, "-pkeyopt", mode}, data);
      ASSERT_EQ(e.status, 0) << e.err;
      Bytes out(static_cast<size_t>(f.k()));
      // Decryption returns the plaintext length; only the first 40 bytes of the k-byte buffer hold
      // the message.
      ASSERT_EQ(Vumo_rsaDecrypt(key.h, flags, nullptr, e.out.data(), f.k(), out.data()), 40);
      EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + 40)), hex(data));
    }
  }
}

TEST(Rsa, PssBothWays) {
  // 1025 bits: the encoded message is one byte shorter than the modulus.
  Ctx ctx;
  for (int bits : {1025, 2048}) {
    SCOPED_TRACE(bits);
    const auto& f = rsaFixture(bits);
    Key key;
    import(key, ctx.c, f);
    TempDir dir;
    Bytes msg = randomBytes(g_rsaRng, 64);
    dir.write("msg", msg);
    // Our PSS signature must verify in OpenSSL with a 20-byte salt and SHA-1 as the mask hash.
    dir.write("sig", sign(key, 0x3084, msg));
    std::vector<std::string> pss{"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_mgf1_md:sha1", "-sigopt"};
    // Builds an OpenSSL command from the base arguments, then the PSS options, then an optional
    // -signature file, then the message file. The pss vector ends with -sigopt, so the salt length
    // pushed next is its value.
    auto args = [&](std::vector<std::string> a, const std::string& salt, const std::string& last) {
      a.insert(a.end(), pss.begin(), pss.end());
      a.push_back("rsa_pss_saltlen:" + salt);
      if (!last.empty()) a.insert(a.end(), {"-signature", last});
      a.push_back(dir.file("msg"));
      return a;
    };
    ToolResult v = runOpenssl(args({"dgst", "-sha256", "-prverify", f.pem}, "20", dir.file("sig")));
    EXPECT_EQ(v.status, 0) << v.err;
    // Verification with 0x1084 must accept OpenSSL signatures with salts of 0 and 32 bytes alike.
    for (const char* salt : {"0", "32"}) {
      ToolResult s = runOpenssl(args({"dgst", "-sha256", "-sign", f.pem}, salt, ""));
      ASSERT_EQ(s.status, 0) << s.err;
      EXPECT_EQ(Vumo_rsaVerify(key.h, 0x1084, nullptr, msg.data(), 64, s.out.data(), f.k()), 1) << salt;
    }
  }
}

TEST(Rsa, KeysWithTheSmallerPrimeFirstSignTheSame) {
  Ctx ctx;
  for (int bits : {512, 1025}) {
    const auto& f = rsaFixture(bits);
    Key normal, swapped;
    import(normal, ctx.c, f);
    import(swapped, ctx.c, f, true);
    Bytes msg = randomBytes(g_rsaRng, 20);
    // Primes in either order must give the same key, so the signatures over the same 20 bytes
    // match.
    EXPECT_EQ(hex(sign(swapped, 0x23, msg)), hex(sign(normal, 0x23, msg)));
    // After import from the swapped order, the stored p still compares above q.
    EXPECT_GT(Vumo_bnCompare(swapped.body().p(), swapped.body().pWords, swapped.body().q(), swapped.body().pWords), 0);
  }
}

TEST(Rsa, CrtPathNormalisesWhateverOrderThePrimesHave) {
  // A key body whose p < q (as a key built elsewhere might hold) still gives
  // the right private operation.
  Ctx ctx;
  const auto& f = rsaFixture(1024);
  Key key;
  import(key, ctx.c, f);
  auto& b = key.body();
  Bytes x = randomBytes(g_rsaRng, static_cast<size_t>(f.k()));
  // Clearing the top byte keeps x below the 1024-bit modulus, whose top byte is not zero.
  x[0] = 0;
  Bytes ref(x.size()), got(x.size());
  // The reference result is taken while the body still holds the primes as imported.
  ASSERT_EQ(Vumo_rsaCrypt(key.h, VUMO_RSA_PRIVATE, x.data(), ref.data()), f.k());
  int32_t pw = b.pWords;
  // Swaps p with q and dp with dq, recomputes qinv as the inverse of the new q modulo the new p,
  // and swaps the Montgomery areas. This leaves a consistent body whose p is now the smaller
  // prime.
  std::vector<Vumo_word> t(b.p(), b.p() + pw);
  std::copy(b.q(), b.q() + pw, b.p());
  std::copy(t.begin(), t.end(), b.q());
  std::swap_ranges(b.dp(), b.dp() + pw, b.dq());
  ASSERT_EQ(Vumo_bnModInverse(b.qinv(), b.q(), pw, b.p(), pw), 1);
  std::vector<Vumo_word> m(b.montP(), b.montP() + Vumo_bnMontWords(pw));
  std::copy(b.montQ(), b.montQ() + Vumo_bnMontWords(pw), b.montP());
  std::copy(m.begin(), m.end(), b.montQ());
  ASSERT_EQ(Vumo_rsaCrypt(key.h, VUMO_RSA_PRIVATE, x.data(), got.data()), f.k());
  // The private operation must not depend on which prime comes first.
  EXPECT_EQ(hex(got), hex(ref));
}

// Writes n words as 4n big-endian bytes in hex with a 0x prefix, the INTEGER form that asn1parse
// takes; leading zero bytes do not change the value.
std::string wordsHex(const Vumo_word* w, int32_t n) {
  Bytes b(static_cast<size_t>(4 * n));
  Vumo_bnToBytes(b.data(), 4 * n, w, n);
  return "0x" + hex(b);
}

TEST(Rsa, GeneratedKeysPassOpensslsKeyCheck) {
  Ctx ctx;
  const uint8_t f4[] = {0x02, 0x03, 0x01, 0x00, 0x01};
  for (int bits : {512, 1024}) {
    SCOPED_TRACE(bits);
    Key key;
    ASSERT_EQ(Vumo_rsaNewKey(&key.h, ctx.c, bits, f4), 0);
    auto& b = key.body();
    // k is the modulus size in bytes: 64 for 512 bits and 128 for 1024.
    ASSERT_EQ(b.k, bits / 8);
    EXPECT_EQ(Vumo_bnBitLength(b.n(), b.nWords), bits);
    for (Vumo_word* prime : {b.p(), b.q()}) {
      EXPECT_EQ(Vumo_bnBitLength(prime, b.pWords), bits / 2);
      // Each prime has exactly bits/2 bits with the next bit also set, so each is at least 1.5 *
      // 2^(bits/2 - 1). Their product is therefore at least 2.25 * 2^(bits - 2), which has the
      // full bit length.
      EXPECT_TRUE(Vumo_bnTestBit(prime, b.pWords, bits / 2 - 2));
    }
    // Generated keys keep the larger prime as p, like imported ones.
    EXPECT_GT(Vumo_bnCompare(b.p(), b.pWords, b.q(), b.pWords), 0);
    TempDir dir;
    int32_t nw = b.nWords, pw = b.pWords;
    // An asn1parse config holding a SEQUENCE of version 0 and the eight numbers in PKCS#1
    // RSAPrivateKey order; asn1parse turns it into DER for openssl rsa -check.
    dir.write("key.cnf", "asn1=SEQUENCE:k\n[k]\nv=INTEGER:0\nn=INTEGER:" + wordsHex(b.n(), nw) + "\ne=INTEGER:" +
                             wordsHex(b.e(), b.eWords) + "\nd=INTEGER:" + wordsHex(b.d(), nw) + "\np=INTEGER:" +
                             wordsHex(b.p(), pw) + "\nq=INTEGER:" + wordsHex(b.q(), pw) + "\ndp=INTEGER:" +
                             wordsHex(b.dp(), pw) + "\ndq=INTEGER:" + wordsHex(b.dq(), pw) + "\nqi=INTEGER:" +
                             wordsHex(b.qinv(), pw) + "\n");
    ToolResult der = runOpenssl({"asn1parse", "-genconf", dir.file("key.cnf"), "-out", dir.file("key.der"), "-noout"});
    ASSERT_EQ(der.status, 0) << der.err;
    ToolResult check = runOpenssl({"rsa", "-inform", "DER", "-in", dir.file("key.der"), "-check", "-noout"});
    EXPECT_EQ(check.status, 0) << check.err;
    // Status 0 alone is not enough; the ok message the check prints must be there too.
    EXPECT_NE(std::string(check.out.begin(), check.out.end()).find("RSA key ok"), std::string::npos) << check.err;
  }
}

TEST(Rsa, EdgeCases) {
  Ctx ctx;
  const auto& f = rsaFixture(512);
  Key key, pub;
  import(key, ctx.c, f);
  Vumo_item n = rsaItem(f.n), e = rsaItem(f.e);
  // A public-only key, built with null d, p and q.
  ASSERT_EQ(Vumo_rsaKeyFromParts(&pub.h, ctx.c, &n, &e, nullptr, nullptr, nullptr), 0);
  Bytes data(100, 7), out(64);
  // Size query without a generator draw; a public key cannot sign or decrypt.
  EXPECT_EQ(Vumo_rsaSign(key.h, 0x1023, nullptr, data.data(), 100, nullptr), 64);
  EXPECT_EQ(Vumo_rsaSign(pub.h, 0x1023, nullptr, data.data(), 100, out.data()), VUMO_E_TYPE);
  EXPECT_EQ(Vumo_rsaDecrypt(pub.h, 0x20, nullptr, out.data(), 64, out.data()), VUMO_E_TYPE);
  // Passing a context handle in place of a key is a type error too.
  EXPECT_EQ(Vumo_rsaSign(ctx.c, 0x1023, nullptr, data.data(), 100, out.data()), VUMO_E_TYPE);
  // 0x23 over the digest equals 0x1023 over the data.
  Bytes h(20);
  Vumo_sha1Digest(nullptr, data.data(), 100, h.data());
  EXPECT_EQ(hex(sign(key, 0x23, h)), hex(sign(key, 0x1023, data)));
  // Public keys verify; a signature one byte short is invalid.
  Bytes sig = sign(key, 0x1023, data);
  EXPECT_EQ(Vumo_rsaVerify(pub.h, 0x1023, nullptr, data.data(), 100, sig.data(), 64), 1);
  // A wrong signature length gives 0, a failed check, not an error code.
  EXPECT_EQ(Vumo_rsaVerify(pub.h, 0x1023, nullptr, data.data(), 100, sig.data(), 63), 0);
  // k - 11 bytes do not fit PKCS#1 v1.5 encryption, k - 12 do.
  EXPECT_EQ(Vumo_rsaEncrypt(pub.h, 0x20, nullptr, data.data(), 53, out.data()), VUMO_E_DATA_LONG);
  EXPECT_EQ(Vumo_rsaEncrypt(pub.h, 0x20, nullptr, data.data(), 52, out.data()), 64);
  // Flags 0x21 are refused for encryption, as in the format test.
  EXPECT_EQ(Vumo_rsaEncrypt(pub.h, 0x21, nullptr, data.data(), 52, out.data()), VUMO_E_ARGUMENT);
  // A decryption that opens to a bad block is an error, not an empty result.
  Bytes junk = randomBytes(g_rsaRng, 64);
  junk[0] = 0;
  // With this seed the random block does not decode as type 2, so decryption returns
  // VUMO_E_VERIFY.
  EXPECT_EQ(Vumo_rsaDecrypt(key.h, 0x20, nullptr, junk.data(), 64, out.data()), VUMO_E_VERIFY);
  // A ciphertext shorter than k bytes returns VUMO_E_DATA_LONG.
  EXPECT_EQ(Vumo_rsaDecrypt(key.h, 0x20, nullptr, junk.data(), 63, out.data()), VUMO_E_DATA_LONG);
  // ISO/IEC 9796-1 signatures round trip through the raw operation's rules.
  Bytes iso = sign(key, 0x40, Bytes(32, 0x3C));
  EXPECT_EQ(Vumo_rsaVerify(pub.h, 0x40, nullptr, Bytes(32, 0x3C).data(), 32, iso.data(), 64), 1);
  EXPECT_EQ(Vumo_rsaVerify(pub.h, 0x40, nullptr, Bytes(32, 0x3D).data(), 32, iso.data(), 64), 0);
  // Key generation arguments.
  Key bad;
  const uint8_t f4[] = {0x02, 0x03, 0x01, 0x00, 0x01}, even[] = {0x02, 0x01, 0x04};
  // Sizes of 33 and 513 bits are refused, while 512 and 1024 work above; the exponent even and a
  // null context are refused too.
  EXPECT_EQ(Vumo_rsaNewKey(&bad.h, ctx.c, 33, f4), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_rsaNewKey(&bad.h, ctx.c, 513, f4), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_rsaNewKey(&bad.h, ctx.c, 512, even), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_rsaNewKey(&bad.h, nullptr, 512, f4), VUMO_E_ARGUMENT);
  // Numbers that do not make a key.
  Bytes wrongN = f.n;
  // Flipping bit 1 of the last byte keeps n odd, but n is no longer p times q, so import fails and
  // leaves the handle null.
  wrongN.back() ^= 2;
  Vumo_item wn = rsaItem(wrongN), d = rsaItem(f.d), p = rsaItem(f.p), q = rsaItem(f.q);
  EXPECT_EQ(Vumo_rsaKeyFromParts(&bad.h, ctx.c, &wn, &e, &d, &p, &q), VUMO_E_VERIFY);
  EXPECT_EQ(bad.h, nullptr);
  // A private exponent that does not invert e, low or high bits damaged,
  // or e changed under it.
  Bytes lowD = f.d, highD = f.d;
  lowD.back() ^= 0x02;
  highD[1] ^= 0x40;
  const Bytes otherE = {0x01, 0x00, 0x03};
  // Each pair keeps n, p and q sound, so the failure can come only from the d and e check, and the
  // handle must stay null.
  for (const auto& [dBytes, eBytes] : {std::pair(lowD, f.e), std::pair(highD, f.e), std::pair(f.d, otherE)}) {
    Vumo_item dd = rsaItem(dBytes), ee = rsaItem(eBytes);
    EXPECT_EQ(Vumo_rsaKeyFromParts(&bad.h, ctx.c, &n, &ee, &dd, &p, &q), VUMO_E_VERIFY);
    EXPECT_EQ(bad.h, nullptr);
  }
  // The sound numbers, p and q in either order, make a key that signs so
  // its public half verifies.
  Key sound;
  ASSERT_EQ(Vumo_rsaKeyFromParts(&sound.h, ctx.c, &n, &e, &d, &q, &p), 0);
  Bytes s2 = sign(sound, 0x1023, data);
  EXPECT_EQ(Vumo_rsaVerify(pub.h, 0x1023, nullptr, data.data(), 100, s2.data(), 64), 1);
}

}  // namespace
}  // namespace vtest
