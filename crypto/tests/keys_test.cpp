// Key encodings: imported from OpenSSL's DER and exported again byte for
// byte, the component codec, and the refusals of each kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "openssl_runner.h"
#include "pki_fixtures.h"
#include "vumo/der.h"
#include "vumo/digest.h"
#include "vumo/dsa.h"
#include "vumo/keys.h"
#include "vumo/rsa.h"
#include "vumo/text.h"

namespace {

using vtest::Bytes;
using vtest::Context;
using vtest::hex;
using vtest::Object;
using vtest::pkiFile;

// A size query with no buffer returns minus the needed size. A non-negative answer yields empty
// bytes, so the hex comparison that follows fails visibly. For example, a need of -600 gives a
// 600-byte buffer and the second call must return 600.
Bytes exportKey(void* key, std::int32_t kind) {
  std::int32_t need = Vumo_keyExport(key, kind, nullptr, 0);
  if (need >= 0) {
    return {};
  }
  Bytes out(static_cast<std::size_t>(-need));
  std::int32_t n = Vumo_keyExport(key, kind, out.data(), static_cast<std::int32_t>(out.size()));
  EXPECT_EQ(n, -need);
  return out;
}

std::int32_t import(Object& o, Vumo_ctx* ctx, std::int32_t kind, const Bytes& der) {
  return Vumo_keyImport(&o.h, ctx, kind, der.data(), static_cast<std::int32_t>(der.size()));
}

TEST(KeyEncodings, RsaFormsMatchOpenSslByteForByte) {
  Context c;
  for (int bits : {512, 1024, 2048, 3072, 4096}) {
    SCOPED_TRACE(bits);
    std::string k = "rsa-" + std::to_string(bits);
    Bytes p8 = pkiFile(k + ".p8.der"), rsa = pkiFile(k + ".rsa.der"), pub = pkiFile(k + ".pub.der");
    Object fromP8, fromRsa, fromPub;
    // Each key size is imported from OpenSSL's PKCS#8, RSAPrivateKey and public key files. Exports
    // in every form must then equal those files byte for byte.
    ASSERT_EQ(import(fromP8, c.ctx, VUMO_KEY_PKCS8, p8), 0);
    ASSERT_EQ(import(fromRsa, c.ctx, VUMO_KEY_RSA_PRIVATE, rsa), 0);
    ASSERT_EQ(import(fromPub, c.ctx, VUMO_KEY_SPKI, pub), 0);
    EXPECT_EQ(hex(exportKey(fromP8, VUMO_KEY_PKCS8)), hex(p8));
    EXPECT_EQ(hex(exportKey(fromP8, VUMO_KEY_RSA_PRIVATE)), hex(rsa));
    EXPECT_EQ(hex(exportKey(fromP8, VUMO_KEY_SPKI)), hex(pub));
    EXPECT_EQ(hex(exportKey(fromRsa, VUMO_KEY_PKCS8)), hex(p8));
    EXPECT_EQ(hex(exportKey(fromPub, VUMO_KEY_SPKI)), hex(pub));
    // A public-only key has no PKCS#8 form, and an RSA key has no parameters form; both report
    // VUMO_E_NO_PART.
    EXPECT_EQ(Vumo_keyExport(fromPub, VUMO_KEY_PKCS8, nullptr, 0), VUMO_E_NO_PART);
    EXPECT_EQ(Vumo_keyExport(fromP8, VUMO_KEY_PARAMETERS, nullptr, 0), VUMO_E_NO_PART);
    // Size queries and short buffers write nothing.
    auto size = static_cast<std::int32_t>(p8.size());
    EXPECT_EQ(Vumo_keyExport(fromP8, VUMO_KEY_PKCS8, nullptr, 0), -size);
    Bytes shorter(p8.size() - 1, 0xEE);
    // A buffer one byte short returns -1, not the needed size, and the check below shows none of
    // its 0xEE bytes changed.
    EXPECT_EQ(Vumo_keyExport(fromP8, VUMO_KEY_PKCS8, shorter.data(), size - 1), -1);
    EXPECT_EQ(shorter, Bytes(p8.size() - 1, 0xEE));
  }
}

TEST(KeyEncodings, ImportedRsaKeySignsLikeOpenSsl) {
  Context c;
  Object key;
  ASSERT_EQ(import(key, c.ctx, VUMO_KEY_PKCS8, pkiFile("rsa-2048.p8.der")), 0);
  vtest::TempDir dir;
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  dir.write("data", data);
  // OpenSSL signs the same 1000 bytes (byte i is i * 7 mod 256) with SHA-1 and PKCS#1 v1.5. That
  // scheme has no randomness, so the signatures must match exactly.
  auto r = vtest::runOpenssl({"dgst", "-sha1", "-sign", vtest::pkiPath("rsa-2048.pem"), dir.file("data")});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes sig(256);
  // 256 bytes is the signature length of a 2048-bit key.
  ASSERT_EQ(Vumo_rsaSign(key, VUMO_RSA_HASH | VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA1, nullptr, data.data(), 1000,
                         sig.data()),
            256);
  EXPECT_EQ(hex(sig), hex(r.out));
}

TEST(KeyEncodings, GeneratedKeyRoundTripsThroughPkcs8) {
  Context c;
  Object key, back;
  const std::uint8_t e[] = {0x02, 0x03, 0x01, 0x00, 0x01};
  ASSERT_EQ(Vumo_rsaNewKey(&key.h, c.ctx, 768, e), 0);
  Bytes p8 = exportKey(key, VUMO_KEY_PKCS8);
  ASSERT_EQ(import(back, c.ctx, VUMO_KEY_PKCS8, p8), 0);
  const std::uint8_t msg[] = "challenge";
  // 96 bytes fits a 768-bit key's signature.
  Bytes s1(96), s2(96);
  std::int32_t flags = VUMO_RSA_HASH | VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA1;
  ASSERT_EQ(Vumo_rsaSign(key, flags, nullptr, msg, 9, s1.data()), 96);
  ASSERT_EQ(Vumo_rsaSign(back, flags, nullptr, msg, 9, s2.data()), 96);
  // PKCS#1 v1.5 signing is deterministic, so equal signatures show the PKCS#8 round trip kept the
  // private key intact.
  EXPECT_EQ(s1, s2);
  // OpenSSL reads our PKCS#8 back and writes the same bytes.
  vtest::TempDir dir;
  dir.write("k.der", p8);
  // OpenSSL re-encodes the unencrypted PKCS#8 it reads. Identical output means our bytes are
  // exactly what OpenSSL would write.
  auto r = vtest::runOpenssl({"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", dir.file("k.der"), "-outform", "DER"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex(p8));
}

TEST(KeyEncodings, DsaFormsMatchOpenSsl) {
  Context c;
  Bytes p8 = pkiFile("dsa-1024.p8.der"), pub = pkiFile("dsa-1024.pub.der");
  Object priv, pubKey, fromCert, params;
  ASSERT_EQ(import(priv, c.ctx, VUMO_KEY_PKCS8, p8), 0);
  ASSERT_EQ(import(pubKey, c.ctx, VUMO_KEY_SPKI, pub), 0);
  EXPECT_TRUE(Vumo_isType(priv, &Vumo_typeDsaPrivate));
  EXPECT_TRUE(Vumo_isType(pubKey, &Vumo_typeDsaPublic));
  EXPECT_EQ(hex(exportKey(priv, VUMO_KEY_PKCS8)), hex(p8));
  // y computed from x on import equals OpenSSL's.
  EXPECT_EQ(hex(exportKey(priv, VUMO_KEY_SPKI)), hex(pub));
  EXPECT_EQ(hex(exportKey(pubKey, VUMO_KEY_SPKI)), hex(pub));
  EXPECT_EQ(Vumo_keyExport(pubKey, VUMO_KEY_PKCS8, nullptr, 0), VUMO_E_NO_PART);
  EXPECT_EQ(Vumo_keyExport(priv, VUMO_KEY_RSA_PRIVATE, nullptr, 0), VUMO_E_NO_PART);
  // The AlgorithmIdentifier with the parameters is the SPKI's first element.
  Vumo_slot s[2] = {};
  ASSERT_GT(Vumo_derDecode("30(30[0+]03[1])", pub.data(), static_cast<std::int32_t>(pub.size()), s), 0);
  // The slot points into pub, so the AlgorithmIdentifier is copied out before pub could change.
  Bytes alg(s[0].data, s[0].data + s[0].length);
  EXPECT_EQ(hex(exportKey(priv, VUMO_KEY_PARAMETERS)), hex(alg));
  ASSERT_EQ(import(params, c.ctx, VUMO_KEY_PARAMETERS, alg), 0);
  EXPECT_TRUE(Vumo_isType(params, &Vumo_typeDsaParams));
  EXPECT_EQ(Vumo_keyExport(params, VUMO_KEY_SPKI, nullptr, 0), VUMO_E_NO_PART);
  // On export from a parameters object, kind 0 gives the same bytes as the parameters form,
  // although import refuses kind 0.
  EXPECT_EQ(hex(exportKey(params, 0)), hex(alg));
  // The key of a certificate.
  ASSERT_EQ(import(fromCert, c.ctx, VUMO_KEY_CERTIFICATE, pkiFile("dsa-root.der")), 0);
  EXPECT_EQ(hex(exportKey(fromCert, VUMO_KEY_SPKI)), hex(pub));
  // The imported key signs what the public key verifies.
  const std::uint8_t msg[] = "dsa";
  std::uint8_t sig[40];
  // Flags 1 signs the message itself rather than a given digest.
  ASSERT_EQ(Vumo_dsaSign(priv, 1, nullptr, msg, 3, sig), 40);
  EXPECT_EQ(Vumo_dsaVerify(pubKey, 1, nullptr, msg, 3, sig, 40), 1);
}

TEST(KeyEncodings, DhKeysAgreeWithOpenSsl) {
  Context c;
  Bytes p8 = pkiFile("dh-512.p8.der"), pub = pkiFile("dh-512.pub.der");
  Object priv, pubKey;
  ASSERT_EQ(import(priv, c.ctx, VUMO_KEY_PKCS8, p8), 0);
  ASSERT_EQ(import(pubKey, c.ctx, VUMO_KEY_SPKI, pub), 0);
  EXPECT_TRUE(Vumo_isType(priv, &Vumo_typeDhPrivate));
  EXPECT_TRUE(Vumo_isType(pubKey, &Vumo_typeDhPublic));
  // OpenSSL's file carries the private value length among the parameters,
  // which this library does not write: compare the numbers.
  Vumo_item theirs[8], ours[8];
  // Decoding reports the format it found, here the DH public form, and fills the components.
  ASSERT_EQ(Vumo_keyDecodeComponents(pub.data(), static_cast<std::int32_t>(pub.size()), theirs), VUMO_KEYFMT_DH_PUBLIC);
  Bytes mine = exportKey(priv, VUMO_KEY_SPKI);
  ASSERT_EQ(Vumo_keyDecodeComponents(mine.data(), static_cast<std::int32_t>(mine.size()), ours), VUMO_KEYFMT_DH_PUBLIC);
  // Only the first three decoded components are compared, as OpenSSL's parameters also carry the
  // private value length.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hex(ours[i].data, static_cast<std::size_t>(ours[i].length)),
              hex(theirs[i].data, static_cast<std::size_t>(theirs[i].length)))
        << i;
  }
  // OpenSSL reads our PKCS#8 back unchanged.
  vtest::TempDir dir;
  Bytes ourP8 = exportKey(priv, VUMO_KEY_PKCS8);
  dir.write("k.der", ourP8);
  // The same OpenSSL re-encoding check as for RSA: our DH PKCS#8 must come back unchanged.
  auto r = vtest::runOpenssl({"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", dir.file("k.der"), "-outform", "DER"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex(ourP8));
}

TEST(KeyEncodings, RequestsAndSignedPublicKeysAndCertificates) {
  Context c;
  vtest::TempDir dir;
  // OpenSSL writes a DER certificate request to standard output for the same key as
  // rsa-1024.pub.der.
  auto csr = vtest::runOpenssl({"req", "-new", "-key", vtest::pkiPath("rsa-1024.pem"), "-subj", "/CN=x", "-outform",
                                "DER"});
  ASSERT_EQ(csr.status, 0) << csr.err;
  auto spkac = vtest::runOpenssl({"spkac", "-key", vtest::pkiPath("rsa-1024.pem"), "-challenge", "hello"});
  ASSERT_EQ(spkac.status, 0) << spkac.err;
  std::string text(spkac.out.begin(), spkac.out.end());
  // The spkac output must start with "SPKAC=". The base64 after it is the signed public key.
  ASSERT_EQ(text.rfind("SPKAC=", 0), 0u);
  text = text.substr(6);
  Bytes signedKey(static_cast<std::size_t>(Vumo_base64Decode(text.c_str(), -1, nullptr)));
  // The first decode with no output gives the buffer size. The second returns the count actually
  // written, which trims the buffer.
  signedKey.resize(static_cast<std::size_t>(Vumo_base64Decode(text.c_str(), -1, signedKey.data())));
  Bytes pub = pkiFile("rsa-1024.pub.der");
  struct Case {
    std::int32_t kind;
    Bytes der;
  } cases[] = {{VUMO_KEY_PKCS10, csr.out}, {VUMO_KEY_SPKAC, signedKey}, {VUMO_KEY_CERTIFICATE, pkiFile("own-1024.der")}};
  for (const auto& k : cases) {
    Object key;
    ASSERT_EQ(import(key, c.ctx, k.kind, k.der), 0) << k.kind;
    // A request, a signed public key and a certificate for that key must each export to the key's
    // own public key file.
    EXPECT_EQ(hex(exportKey(key, VUMO_KEY_SPKI)), hex(pub)) << k.kind;
  }
}

TEST(KeyEncodings, RefusalsByTable) {
  Context c;
  Bytes rsaP8 = pkiFile("rsa-512.p8.der"), dsaP8 = pkiFile("dsa-1024.p8.der"), rsaPub = pkiFile("rsa-512.pub.der");
  Bytes version1 = rsaP8;
  version1[6] = 1;  // 30 82 xx xx 02 01 00: the PKCS#8 version
  Bytes otherAlg = rsaPub;
  otherAlg[14] = 0x0B;  // rsaEncryption becomes sha224WithRSAEncryption
  Bytes truncated(rsaP8.begin(), rsaP8.end() - 1);
  // A DSA public key with a 1088-bit p and one with a 161-bit q.
  Bytes p1088(136, 0xFF), p1024(128, 0xFF), q160(20, 0x80), q161(21, 0x01), g(1, 2), y(1, 3);
  // Builds a DSA public key DER from p, q and fixed one-byte g and y. The encoder's return is the
  // offset where the encoding starts, and it runs to the end of the 400-byte buffer.
  auto dsaPub = [](const Bytes& p, const Bytes& q) {
    Vumo_item parts[4] = {vtest::itemOf(p), vtest::itemOf(q), vtest::itemOf(Bytes(1, 2)), vtest::itemOf(Bytes(1, 3))};
    Bytes out(400);
    std::int32_t start = Vumo_keyEncodeComponents(VUMO_KEYFMT_DSA_PUBLIC, out.data(), 400, parts);
    return Bytes(out.begin() + start, out.end());
  };
  // 136 bytes of 0xFF make p 1088 bits. A 21-byte q led by 0x01 is 161 bits, while 20 bytes led by
  // 0x80 are 160.
  Bytes bigP = dsaPub(p1088, q160), bigQ = dsaPub(p1024, q161);
  struct Case {
    const char* what;
    std::int32_t kind;
    const Bytes* der;
    std::int32_t code;
  } cases[] = {
      {"kind 0", 0, &rsaP8, VUMO_E_ARGUMENT},
      {"kind 8", 8, &rsaP8, VUMO_E_ARGUMENT},
      {"RSAPrivateKey from a DSA key", VUMO_KEY_RSA_PRIVATE, &dsaP8, VUMO_E_ARGUMENT},
      {"parameters of RSA", VUMO_KEY_PARAMETERS, &rsaP8, VUMO_E_MISMATCH},
      {"PKCS#8 version 1", VUMO_KEY_PKCS8, &version1, VUMO_E_VERSION},
      {"unknown algorithm", VUMO_KEY_SPKI, &otherAlg, VUMO_E_ALGORITHM},
      {"truncated", VUMO_KEY_PKCS8, &truncated, VUMO_E_MISMATCH},
      {"DSA p of 1088 bits", VUMO_KEY_SPKI, &bigP, VUMO_E_LENGTH},
      {"DSA q of 161 bits", VUMO_KEY_SPKI, &bigQ, VUMO_E_VERIFY},
  };
  for (const auto& k : cases) {
    Object key;
    // Every refusal must return its own code and leave the handle null.
    EXPECT_EQ(import(key, c.ctx, k.kind, *k.der), k.code) << k.what;
    EXPECT_EQ(key.h, nullptr) << k.what;
  }
  Object key;
  void* notCtx = nullptr;
  // A pointer to a local null pointer, passed as the context, is refused before the DER is read.
  EXPECT_EQ(Vumo_keyImport(&key.h, reinterpret_cast<Vumo_ctx*>(&notCtx), 2, rsaP8.data(), 10), VUMO_E_ARGUMENT);
  ASSERT_EQ(import(key, c.ctx, VUMO_KEY_PKCS8, rsaP8), 0);
  // A negative buffer size is refused as an argument, unlike the size query with 0.
  EXPECT_EQ(Vumo_keyExport(key, VUMO_KEY_PKCS8, nullptr, -1), VUMO_E_ARGUMENT);
  Object digest;
  ASSERT_GT(Vumo_sha1New(&digest.h, c.ctx), 0);
  // A SHA-1 state is an object but not a key, so export reports VUMO_E_NOT_KEY.
  EXPECT_EQ(Vumo_keyExport(digest, VUMO_KEY_PKCS8, nullptr, 0), VUMO_E_NOT_KEY);
  // The AlgorithmIdentifier of an RSA key is no parameters form.
  Vumo_slot s[2] = {};
  ASSERT_GT(Vumo_derDecode("30(30[0+]03[1])", rsaPub.data(), static_cast<std::int32_t>(rsaPub.size()), s), 0);
  Bytes rsaAlg(s[0].data, s[0].data + s[0].length);
  Object params;
  // Importing the RSA AlgorithmIdentifier as parameters gives VUMO_E_ARGUMENT. Asking for RSA
  // parameters from a PKCS#8 file gives VUMO_E_MISMATCH instead.
  EXPECT_EQ(import(params, c.ctx, VUMO_KEY_PARAMETERS, rsaAlg), VUMO_E_ARGUMENT);
}

TEST(KeyComponents, FormsOfOpenSslFilesAndBack) {
  struct Case {
    const char* file;
    std::int32_t format;
    // Parenthetical from the start: -1 marks the DH files, which are only decoded, never encoded
    // again.
    std::int32_t encodeAs;  // -1: not re-encoded
  } cases[] = {
      {"rsa-1024.rsa.der", 0, VUMO_KEYFMT_RSA_PRIVATE}, {"rsa-1024.p8.der", 0, VUMO_KEYFMT_RSA_PKCS8},
      {"rsa-1024.pub.der", 1, VUMO_KEYFMT_RSA_PUBLIC},  {"dsa-1024.p8.der", 16, VUMO_KEYFMT_DSA_PKCS8},
      {"dsa-1024.pub.der", 17, VUMO_KEYFMT_DSA_PUBLIC}, {"dh-512.p8.der", 32, -1},
      {"dh-512.pub.der", 33, -1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    Bytes der = pkiFile(k.file);
    Vumo_item parts[8];
    // Decoding returns the format number, and the components are filled in the order the encoder
    // expects back.
    ASSERT_EQ(Vumo_keyDecodeComponents(der.data(), static_cast<std::int32_t>(der.size()), parts), k.format);
    if (k.encodeAs >= 0) {
      Bytes out(der.size());
      // The encoder fills from the end of the buffer, so a buffer of exactly the DER's size gives
      // a start of 0 and the same bytes as the file.
      ASSERT_EQ(Vumo_keyEncodeComponents(k.encodeAs, out.data(), static_cast<std::int32_t>(out.size()), parts), 0);
      EXPECT_EQ(hex(out), hex(der));
    }
  }
  Bytes junk = vtest::unhex("3003020101");
  Vumo_item parts[8];
  // A short DER value that matches no key form gives VUMO_E_VERIFY, and format 2 is refused by the
  // encoder.
  EXPECT_EQ(Vumo_keyDecodeComponents(junk.data(), 5, parts), VUMO_E_VERIFY);
  EXPECT_EQ(Vumo_keyEncodeComponents(2, junk.data(), 5, parts), VUMO_E_ARGUMENT);
  // DSA and DH parameters forms.
  Bytes p(64, 0xC1), q(20, 0x91), g(1, 2);
  Vumo_item dsa[3] = {vtest::itemOf(p), vtest::itemOf(q), vtest::itemOf(g)};
  Bytes out(200);
  // A non-negative start is where the encoding begins in out. The decode reads from there to the
  // end of the buffer.
  std::int32_t start = Vumo_keyEncodeComponents(VUMO_KEYFMT_DSA_PARAMS, out.data(), 200, dsa);
  ASSERT_GE(start, 0);
  EXPECT_EQ(Vumo_keyDecodeComponents(out.data() + start, 200 - start, parts), VUMO_KEYFMT_DSA_PARAMS);
  Vumo_item dh[2] = {vtest::itemOf(p), vtest::itemOf(g)};
  start = Vumo_keyEncodeComponents(VUMO_KEYFMT_DH_PARAMS, out.data(), 200, dh);
  ASSERT_GE(start, 0);
  EXPECT_EQ(Vumo_keyDecodeComponents(out.data() + start, 200 - start, parts), VUMO_KEYFMT_DH_PARAMS);
  // The second DH parameter was the one-byte g, so the decoded second component has length 1.
  EXPECT_EQ(parts[1].length, 1);
}

}  // namespace
