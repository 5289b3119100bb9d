/*
 * DSA key pair tests on a logged-in core. Converters translate between the module's 40-byte r||s
 * signature and DER, and helpers wrap sign, verify, export and import. The tests trade keys and
 * signatures with the openssl command through a temporary directory. They also cover the lifetimes
 * of a pair's two halves, changed signatures and lengths, failed generation and non-DSA keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "module_fixture.h"
#include "openssl_runner.h"
#include "test_support.h"

namespace {

using kpttest::Bytes;
using kpttest::CoreTest;
using vtest::hex;

// DSA signatures: the module's r||s (20 bytes each) and the DER
// SEQUENCE { INTEGER r, INTEGER s } OpenSSL reads and writes.
Bytes derInteger(const std::uint8_t* p, std::size_t n) {
  // Leading zero bytes are dropped, but at least one byte is kept so a zero value still encodes.
  while (n > 1 && p[0] == 0) {
    ++p;
    --n;
  }
  Bytes out{0x02};
  // A set top bit would read as negative, so a zero byte goes in front. For example, 20 bytes
  // starting 00 00 9f give n 18, a pad, length 19 and the encoding 02 13 00 9f followed by the
  // rest.
  bool pad = (p[0] & 0x80) != 0;
  out.push_back(static_cast<std::uint8_t>(n + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), p, p + n);
  return out;
}

Bytes toDer(const Bytes& rs) {
  Bytes body = derInteger(rs.data(), 20);
  Bytes s = derInteger(rs.data() + 20, 20);
  body.insert(body.end(), s.begin(), s.end());
  // Each INTEGER is at most 2 + 21 bytes, so the body stays under 128 and the one-byte short
  // length always fits.
  Bytes out{0x30, static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes fromDer(const Bytes& der) {
  Bytes rs(40, 0);
  // Assumes a one-byte SEQUENCE length, so the first INTEGER starts at offset 2.
  std::size_t at = 2;  // SEQUENCE, short length
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(der.at(at), 0x02);
    std::size_t n = der.at(at + 1);
    const std::uint8_t* p = der.data() + at + 2;
    std::size_t m = n;
    // An INTEGER longer than 20 bytes carries a sign pad, and the extra leading bytes are skipped.
    // A shorter one is right-aligned: 19 bytes land at offset 1 of its 20-byte half, with the
    // constructor's zero filling the rest.
    while (m > 20) {
      ++p;
      --m;
    }
    std::copy(p, p + m, rs.begin() + 20 * i + (20 - static_cast<long>(m)));
    // Moves past tag, length byte and n content bytes to the next INTEGER.
    at += 2 + n;
  }
  return rs;
}

class PairsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    loginUser();
  }
  Bytes sign(eCryptoKeyPair* pair, const Bytes& data, int expected = 0) {
    // 64 bytes leave room for the 40-byte signature; on an expected failure the result is emptied.
    Bytes sig(64, 0);
    std::uint32_t n = static_cast<std::uint32_t>(sig.size());
    EXPECT_EQ(core.digitalSign(pair, 0, data.data(), static_cast<std::uint32_t>(data.size()), sig.data(), &n),
              expected);
    sig.resize(expected == 0 ? n : 0);
    return sig;
  }
  int verify(eCryptoKeyPair* pair, const Bytes& data, const Bytes& sig) {
    return core.digitalVerify(pair, 0, data.data(), static_cast<std::uint32_t>(data.size()), sig.data(),
                              static_cast<std::uint32_t>(sig.size()));
  }
  Bytes exportKey(eCryptoKeyPair* pair, bool privateHalf) {
    // 2048 bytes for either export; n comes back as the length used.
    Bytes out(2048, 0);
    std::uint32_t n = static_cast<std::uint32_t>(out.size());
    int r = privateHalf ? core.exportPrivateKey(pair, out.data(), &n) : core.exportPublicKey(pair, out.data(), &n);
    EXPECT_EQ(r, 0);
    out.resize(r == 0 ? n : 0);
    return out;
  }
  eCryptoKeyPair* import(const Bytes& der, bool privateHalf) {
    eCryptoKeyPair* p = nullptr;
    auto n = static_cast<std::uint32_t>(der.size());
    EXPECT_EQ(privateHalf ? core.importPrivateKey(&p, der.data(), n) : core.importPublicKey(&p, der.data(), n), 0);
    return p;
  }
  vtest::TempDir dir;
};

// The code a failed verification returns, which generation also returns when its pairwise check
// fails.
const int kVerifyFailed = ECRYPTO_LIBRARY_ERROR(0x80000005u);

// The module's signatures verified by OpenSSL on the exported public key.
TEST_F(PairsTest, GeneratedPairsSignForOpenssl) {
  std::vector<std::uint32_t> sizes = {512, 576};
  // 1024-bit keys are tried only when the build is not slow.
  if (!cryptotest::kSlowBuild) sizes.push_back(1024);
  for (std::uint32_t bits : sizes) {
    SCOPED_TRACE(bits);
    eCryptoKeyPair *pub = nullptr, *priv = nullptr;
    ASSERT_EQ(core.generateKeyPair(&pub, &priv, 0, bits), 0);
    // Generation hands back one handle for both halves.
    ASSERT_EQ(pub, priv);
    const Bytes data = {'m', 'o', 'd', 'u', 'l', 'e', ' ', 'd', 'a', 't', 'a'};
    Bytes sig = sign(priv, data);
    ASSERT_EQ(sig.size(), 40u);
    EXPECT_EQ(verify(pub, data, sig), 0);
    // The exported public key, the signature turned into DER and the data go to files, so openssl
    // dgst can check them with SHA-1.
    dir.write("pub.der", exportKey(pub, false));
    dir.write("sig.der", toDer(sig));
    dir.write("data", data);
    auto r = vtest::runOpenssl({"dgst", "-sha1", "-verify", dir.file("pub.der"), "-keyform", "DER", "-signature",
                                dir.file("sig.der"), dir.file("data")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The private half exports as PKCS#8 that OpenSSL reads.
    dir.write("key.p8", exportKey(priv, true));
    auto k = vtest::runOpenssl({"pkey", "-inform", "DER", "-in", dir.file("key.p8"), "-noout"});
    EXPECT_EQ(k.status, 0) << k.err;
    // Destroying both halves of the shared handle unregisters it, leaving no handles.
    EXPECT_EQ(core.destroyPrivateKey(&priv), 0);
    EXPECT_EQ(core.destroyPublicKey(&pub), 0);
  }
  EXPECT_EQ(core.handleCount(), 0u);
}

// OpenSSL's key, imported both ways; OpenSSL's signatures verified here.
TEST_F(PairsTest, OpensslKeysAndSignaturesImport) {
  const std::string pem = std::string(KPTCRYPTO_PKI_DIR) + "/user.key";
  // The PEM key is turned into PKCS#8 and SubjectPublicKeyInfo DER for the two imports.
  auto p8 = vtest::runOpenssl({"pkcs8", "-topk8", "-nocrypt", "-in", pem, "-outform", "DER"});
  auto spki = vtest::runOpenssl({"pkey", "-in", pem, "-pubout", "-outform", "DER"});
  ASSERT_EQ(p8.status, 0) << p8.err;
  ASSERT_EQ(spki.status, 0) << spki.err;
  eCryptoKeyPair* pub = import(spki.out, false);
  eCryptoKeyPair* priv = import(p8.out, true);
  ASSERT_NE(pub, nullptr);
  ASSERT_NE(priv, nullptr);
  const Bytes data = {1, 2, 3, 4, 5};
  dir.write("data", data);
  auto theirs = vtest::runOpenssl({"dgst", "-sha1", "-sign", pem, dir.file("data")});
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  // OpenSSL's DER signature, converted to r||s, verifies here.
  EXPECT_EQ(verify(pub, data, fromDer(theirs.out)), 0);
  // Ours with their private key, checked by our public import.
  EXPECT_EQ(verify(pub, data, sign(priv, data)), 0);
  // A private-only pair cannot verify, a public-only one cannot sign.
  EXPECT_EQ(verify(priv, data, fromDer(theirs.out)), ECRYPTO_E_ALGORITHM);
  sign(pub, data, ECRYPTO_E_ALGORITHM);
  // Exports give back what came in.
  EXPECT_EQ(hex(exportKey(pub, false)), hex(spki.out));
  Bytes out(64);
  std::uint32_t n = 64;
  // Each half-only pair refuses the export of the half it lacks.
  EXPECT_EQ(core.exportPrivateKey(pub, out.data(), &n), ECRYPTO_E_ALGORITHM);
  EXPECT_EQ(core.exportPublicKey(priv, out.data(), &n), ECRYPTO_E_ALGORITHM);
}

TEST_F(PairsTest, ChangedSignaturesAndLengths) {
  eCryptoKeyPair *pub = nullptr, *priv = nullptr;
  ASSERT_EQ(core.generateKeyPair(&pub, &priv, 0, 512), 0);
  const Bytes data(100, 0x3c);
  const Bytes sig = sign(priv, data);
  // The first and last byte of r (0 and 19) and of s (20 and 39).
  for (std::size_t i : {0u, 19u, 20u, 39u}) {
    Bytes changed = sig;
    changed[i] ^= 0x01;
    EXPECT_EQ(verify(pub, data, changed), kVerifyFailed) << i;
  }
  Bytes changedData = data;
  changedData[50] ^= 1;
  EXPECT_EQ(verify(pub, changedData, sig), kVerifyFailed);
  // A 39-byte signature also fails as a verification, not as an argument error.
  EXPECT_EQ(verify(pub, data, Bytes(sig.begin(), sig.begin() + 39)), kVerifyFailed);
  // An output of 39 bytes is too small and keeps its length.
  std::uint8_t out[40];
  std::uint32_t n = 39;
  // 39 bytes is one short of r||s; the error leaves n as it was.
  EXPECT_EQ(core.digitalSign(priv, 0, data.data(), 100, out, &n), ECRYPTO_E_BUFFER);
  EXPECT_EQ(n, 39u);
  n = 40;
  // Only algorithm 0 is accepted for signing and verifying.
  EXPECT_EQ(core.digitalSign(priv, 1, data.data(), 100, out, &n), ECRYPTO_E_ALGORITHM);
  EXPECT_EQ(core.digitalVerify(pub, 1, data.data(), 100, sig.data(), 40), ECRYPTO_E_ALGORITHM);
  // An export that does not fit says what it needs.
  n = 10;
  // On the buffer error n is set to the length a full export needs.
  EXPECT_EQ(core.exportPublicKey(pub, out, &n), ECRYPTO_E_BUFFER);
  EXPECT_EQ(n, exportKey(pub, false).size());
}

TEST_F(PairsTest, APairOutlivesItsPublicHalf) {
  eCryptoKeyPair *pub = nullptr, *priv = nullptr;
  ASSERT_EQ(core.generateKeyPair(&pub, &priv, 0, 512), 0);
  // The public half is gone, but the handle stays registered for the private half, which can still
  // sign.
  ASSERT_EQ(core.destroyPublicKey(&pub), 0);
  EXPECT_EQ(pub, nullptr);
  EXPECT_EQ(core.handleCount(), 1u);
  const Bytes data = {9};
  EXPECT_EQ(sign(priv, data).size(), 40u);
  eCryptoKeyPair* again = priv;
  ASSERT_EQ(core.destroyPrivateKey(&priv), 0);
  EXPECT_EQ(priv, nullptr);
  EXPECT_EQ(core.handleCount(), 0u);
  // Gone: the stale copy is refused and left as it is.
  EXPECT_EQ(core.destroyPrivateKey(&again), ECRYPTO_E_HANDLE);
  // The refused destroy leaves the stale pointer as it was.
  EXPECT_NE(again, nullptr);
}

TEST_F(PairsTest, AFailedGenerationHandsOutNothing) {
  eCryptoKeyPair *pub = nullptr, *priv = nullptr;
  // The seam makes the pairwise check fail after generation; neither pointer is filled and nothing
  // is registered.
  core.seams().failPairwiseTest = true;
  EXPECT_EQ(core.generateKeyPair(&pub, &priv, 0, 512), kVerifyFailed);
  EXPECT_EQ(pub, nullptr);
  EXPECT_EQ(priv, nullptr);
  EXPECT_EQ(core.handleCount(), 0u);
  core.seams().failPairwiseTest = false;
  EXPECT_EQ(core.generateKeyPair(&pub, &priv, 1, 512), ECRYPTO_E_ALGORITHM);
  // 500 bits is refused with a library code, and pub stays null on each of these failures.
  EXPECT_EQ(core.generateKeyPair(&pub, &priv, 0, 500), ECRYPTO_LIBRARY_ERROR(0x80000003u));
  EXPECT_EQ(pub, nullptr);
  EXPECT_EQ(core.generateKeyPair(nullptr, &priv, 0, 512), ECRYPTO_E_ARGUMENT);
  // None of these failures ends the user's login.
  EXPECT_EQ(core.state(), 7u);
}

TEST_F(PairsTest, OnlyDsaKeysImport) {
  auto rsa = vtest::runOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"});
  ASSERT_EQ(rsa.status, 0) << rsa.err;
  dir.write("rsa.pem", rsa.out);
  auto spki = vtest::runOpenssl({"pkey", "-in", dir.file("rsa.pem"), "-pubout", "-outform", "DER"});
  ASSERT_EQ(spki.status, 0);
  eCryptoKeyPair* p = nullptr;
  // An RSA public key is refused with the algorithm error, and p stays null.
  EXPECT_EQ(core.importPublicKey(&p, spki.out.data(), static_cast<std::uint32_t>(spki.out.size())),
            ECRYPTO_E_ALGORITHM);
  EXPECT_EQ(p, nullptr);
  const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x00};
  // A SEQUENCE holding INTEGER 0 is refused with a negative code, and a zero length is an argument
  // error.
  EXPECT_LT(core.importPublicKey(&p, junk.data(), 5), 0);
  EXPECT_EQ(core.importPrivateKey(&p, junk.data(), 0), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.handleCount(), 0u);
}

}  // namespace
