// PKCS#12: the key derivation against `openssl kdf`, HMAC against `openssl
// mac`, files made by `openssl pkcs12` opened with every scheme, order and
// password form, the refusals, and the store's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vumo/p12/store.h"
#include "openssl_runner.h"
#include "pfx_builder.h"
#include "pki_fixtures.h"
#include "rsa_fixtures.h"
#include "vumo/der.h"
#include "vumo/keys.h"
#include "vumo/oid.h"
#include "vumo/p12.h"
#include "vumo/x509.h"

namespace {

using vtest::Bytes;
using vtest::Context;
using vtest::hex;
using vtest::Object;
using vtest::pkiFile;
using vtest::unhex;
using vtest::bmp;
using vtest::derEncode;
using vtest::itemSlot;
using vtest::makePfx;
using vtest::opensslKdf;

Vumo_slot slot(const Bytes& b, Vumo_derWriter writer = nullptr) { return vtest::slotOf(b, writer); }

const char kPassword[] = "test1234";

// Keeps only the hex digits of OpenSSL's text, lower-cased, so the trailing newline disappears and
// the result compares directly with hex().
std::string hexOfOpenssl(const std::string& openssl) {
  std::string h;
  for (char c : openssl) {
    if (std::isxdigit(static_cast<unsigned char>(c))) h += static_cast<char>(std::tolower(c));
  }
  return h;
}

// pfx is taken by non-const reference because a successful parse leaves the buffer all zeros, as
// the file tests check.
std::int32_t parse(Object& store, Vumo_ctx* ctx, Bytes& pfx, const Bytes& password) {
  return Vumo_p12Parse(&store.h, ctx, pfx.data(), static_cast<std::int32_t>(pfx.size()), password.data(),
                       static_cast<std::int32_t>(password.size()));
}

TEST(P12Kdf, PublishedVectors) {
  Bytes smeg = bmp("smeg"), salt = unhex("0A58CF64530D823F");
  std::uint8_t out[24];
  // Asks for 24 bytes with one iteration and id 1. The length 10 is the whole of bmp("smeg"): four
  // two-byte characters followed by a two-byte zero.
  ASSERT_EQ(Vumo_p12Kdf(out, 24, 1, 1, smeg.data(), 10, salt.data(), 8, nullptr, 0), 24);
  EXPECT_EQ(hex(out, 24), "8aaae6297b6cb04642ab5b077851284eb7128f1a2a7fbca3");
  // Id 2 with the same password and salt, asking for only 8 bytes.
  ASSERT_EQ(Vumo_p12Kdf(out, 8, 1, 2, smeg.data(), 10, salt.data(), 8, nullptr, 0), 8);
  EXPECT_EQ(hex(out, 8), "79993dfe048d3b76");
}

TEST(P12Kdf, AgreesWithOpenSslKdf) {
  Bytes salt8 = unhex("05DEC959ACFF72F7"), salt65(65, 0xA5);
  struct Case {
    Bytes password;
    const Bytes* salt;
    int iterations;
    int id;
    int length;
  } cases[] = {
      {bmp(""), &salt8, 1, 1, 24},
      {bmp("queeg"), &salt8, 1000, 1, 24},
      {bmp(std::string(127, 'p')), &salt8, 2048, 2, 8},  // password over several blocks
      {bmp("x"), &salt65, 3, 1, 61},                     // salt over two blocks, four rounds
      {Bytes{}, &salt8, 2, 2, 20},                       // no password at all
  };
  // Each case is derived both here and by openssl kdf. The trace shows the password's BMP size,
  // since the cases have no names.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.password.size());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(k.length));
    ASSERT_EQ(Vumo_p12Kdf(out.data(), k.length, k.iterations, k.id, k.password.data(),
                          static_cast<std::int32_t>(k.password.size()), k.salt->data(),
                          static_cast<std::int32_t>(k.salt->size()), nullptr, 0),
              k.length);
    EXPECT_EQ(hex(out), opensslKdf(k.password, *k.salt, k.iterations, k.id, k.length));
  }
  // Iteration counts below 1 count as 1.
  std::uint8_t a[20], b[20];
  Bytes pw = bmp("a");
  Vumo_p12Kdf(a, 20, 0, 1, pw.data(), 4, salt8.data(), 8, nullptr, 0);
  Vumo_p12Kdf(b, 20, 1, 1, pw.data(), 4, salt8.data(), 8, nullptr, 0);
  EXPECT_EQ(hex(a, 20), hex(b, 20));
  // Ids 1 to 3 are the ones this file derives with; id 4 is refused.
  EXPECT_EQ(Vumo_p12Kdf(a, 20, 1, 4, pw.data(), 4, salt8.data(), 8, nullptr, 0), VUMO_E_ARGUMENT);
}

TEST(P12Kdf, MacIsHmacSha1UnderTheDerivedKey) {
  vtest::TempDir dir;
  Bytes pw = bmp(kPassword), salt = unhex("0102030405060708");
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  dir.write("data", data);
  // Id 3 with 20 bytes gives the MAC key, and OpenSSL then computes HMAC-SHA1 of the data file
  // under that key.
  std::string key = opensslKdf(pw, salt, 2048, 3, 20);
  auto r = vtest::runOpenssl({"mac", "-digest", "SHA1", "-macopt", "hexkey:" + key, "-in", dir.file("data"), "HMAC"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::uint8_t mac[20];
  // Given data, Vumo_p12Kdf derives the same id-3 key and returns the HMAC of the data rather than
  // the key; this must match OpenSSL's output.
  ASSERT_EQ(Vumo_p12Kdf(mac, 20, 2048, 3, pw.data(), static_cast<std::int32_t>(pw.size()), salt.data(), 8,
                        data.data(), static_cast<std::int32_t>(data.size())),
            20);
  EXPECT_EQ(hex(mac, 20), hexOfOpenssl(std::string(r.out.begin(), r.out.end())));
}

TEST(P12Pbe, ModeAndSchemeRefusals) {
  Context c;
  std::uint8_t data[16] = {};
  std::int32_t scheme = 99;
  Bytes pw = bmp("a");
  // scheme starts at 99 so the later checks show that it gets written.
  EXPECT_EQ(Vumo_pbeDecrypt(c.ctx, &scheme, vumo::oid::kHashPbe[2], 0, 1, data, 16, data, 8, pw.data(), 4),
            VUMO_E_NOT_OFFERED);
  // A plain hash OID names no PBE scheme, so the call is refused as an algorithm error and scheme
  // is set to -1.
  EXPECT_EQ(Vumo_pbeDecrypt(c.ctx, &scheme, vumo::oid::kHashSha1, 1, 1, data, 16, data, 8, pw.data(), 4),
            VUMO_E_ALGORITHM);
  EXPECT_EQ(scheme, -1);
  // The fifth PBE OID is reported as scheme 5 even though this call, given 12 bytes of data
  // instead of 16, fails.
  EXPECT_EQ(Vumo_pbeDecrypt(c.ctx, &scheme, vumo::oid::kHashPbe[5], 1, 1, data, 12, data, 8, pw.data(), 4),
            VUMO_E_RANDOM);
  EXPECT_EQ(scheme, 5);
}

// Holds the store's counts and the two schemes it reports. A scheme of -1 means that part was not
// encrypted, as the "none" files show.
struct Opened {
  std::int32_t certs, keys, contentScheme, keyScheme;
};

TEST(P12Files, OpenedWithEverySchemeAndPassword) {
  Context c;
  std::string long127(127, 'p');
  struct Case {
    const char* file;
    std::string password;
    Opened expect;
  } cases[] = {
      {"ee-chain", kPassword, {3, 0, 5, 2}},      {"ee-chain-rev", kPassword, {3, 0, 5, 2}},
      {"certpbe-none", kPassword, {3, 0, -1, 2}}, {"all-none", kPassword, {3, 0, -1, -1}},
      {"rc4", kPassword, {1, 0, 1, 0}},           {"rc2-2des", kPassword, {1, 0, 4, 3}},
      {"empty-password", "", {3, 0, 5, 2}},       {"long-password", long127, {1, 0, 5, 2}},
      {"own-4096", kPassword, {2, 0, 5, 2}},      {"self-4096", kPassword, {1, 0, 5, 2}},
      {"dsa", kPassword, {2, 0, 5, 2}},           {"ca-only", kPassword, {2, 0, 5, -1}},
      {"key-only", kPassword, {0, 1, -1, 2}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    Bytes pfx = pkiFile(std::string(k.file) + ".p12");
    Object store;
    ASSERT_EQ(parse(store, c.ctx, pfx, bmp(k.password)), 0);
    EXPECT_EQ(pfx, Bytes(pfx.size(), 0));  // decrypted contents wiped
    Opened got{};
    got.certs = Vumo_storeCertificates(store, nullptr, 0);
    got.keys = Vumo_storeKeyEntries(store, nullptr, 0);
    std::int32_t iterations = 0;
    // storeInfo reports the certificate contents' scheme, the key's scheme and the iteration
    // count; every fixture was made with 2048 iterations.
    ASSERT_EQ(Vumo_storeInfo(store, &got.contentScheme, &got.keyScheme, &iterations), 0);
    EXPECT_EQ(got.certs, k.expect.certs);
    EXPECT_EQ(got.keys, k.expect.keys);
    EXPECT_EQ(got.contentScheme, k.expect.contentScheme);
    EXPECT_EQ(got.keyScheme, k.expect.keyScheme);
    EXPECT_EQ(iterations, 2048);
    // Exactly one certificate has a key when the file has both.
    void* certs[4] = {};
    // The loop stops at four entries whatever count comes back; each certificate must point back
    // to the store that parsed it.
    std::int32_t n = Vumo_storeCertificates(store, certs, 4);
    int withKey = 0;
    for (std::int32_t i = 0; i < n && i < 4; ++i) {
      withKey += Vumo_certPrivateKey(certs[i]) != nullptr ? 1 : 0;
      EXPECT_EQ(Vumo_itemStore(certs[i]), store.h);
    }
    // ca-only holds certificates but no key, and key-only has no certificate to hold its key.
    EXPECT_EQ(withKey, got.certs > 0 && std::string(k.file) != "ca-only" ? 1 : 0);
  }
}

// The issuer of each certificate, by the CN of its subject.
std::string chainOf(void* store) {
  // The links are sorted so the string does not depend on the order in which the store lists
  // certificates; a missing issuer shows as "?".
  void* certs[8] = {};
  std::int32_t n = Vumo_storeCertificates(store, certs, 8);
  std::vector<std::string> links;
  for (std::int32_t i = 0; i < n; ++i) {
    auto cn = [](void* cert) {
      std::int32_t length = 0;
      const std::uint8_t* der = Vumo_certDer(cert, &length);
      char text[64];
      // The subject's CN is the second CN of the DER (the issuer's comes first).
      Vumo_findAttributeText(der, length, "2.5.4.3", 1, text, sizeof text);
      return std::string(text);
    };
    void* issuer = Vumo_certIssuerCert(certs[i]);
    links.push_back(cn(certs[i]) + "<-" + (issuer != nullptr ? cn(issuer) : "?"));
  }
  std::sort(links.begin(), links.end());
  std::string out;
  for (const auto& l : links) out += l + ";";
  return out;
}

TEST(P12Files, IssuerLinksDoNotDependOnTheOrderOfTheBags) {
  Context c;
  // The root is self-signed, so it links to itself.
  const std::string expected = "Mobile Client 7<-Test CA;Test CA<-Test Root;Test Root<-Test Root;";
  // All six orders of the end-entity, CA and root bags.
  for (const char* order : {"ee-ca-root", "ee-root-ca", "ca-ee-root", "ca-root-ee", "root-ee-ca", "root-ca-ee"}) {
    Bytes pfx = pkiFile(std::string("order-") + order + ".p12");
    Object store;
    ASSERT_EQ(parse(store, c.ctx, pfx, bmp(kPassword)), 0) << order;
    EXPECT_EQ(chainOf(store), expected) << order;
  }
}

// Recomputes a PFX's MAC with OpenSSL's key derivation and HMAC, after a
// test changed its contents.
void remac(Bytes& pfx, const std::string& password) {
  // The slots point into pfx. As their uses below show, slot 2 is the content the MAC covers, 4 is
  // the stored MAC, 5 the salt and 6 the iteration count.
  Vumo_slot s[8] = {};
  ASSERT_GT(Vumo_derDecode("30(02[0]30(06[1+]A0(04[2](30[7])))30(30(30(06[3+]X?:)04[4])04[5]02?[6+]))", pfx.data(),
                           static_cast<std::int32_t>(pfx.size()), s),
            0);
  vtest::TempDir dir;
  dir.write("authsafe", Bytes(s[2].data, s[2].data + s[2].length));
  std::string key = opensslKdf(bmp(password), Bytes(s[5].data, s[5].data + s[5].length),
                               Vumo_derSmallInt(s[6].data), 3, 20);
  auto r = vtest::runOpenssl({"mac", "-digest", "SHA1", "-macopt", "hexkey:" + key, "-in", dir.file("authsafe"), "HMAC"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes mac = unhex(hexOfOpenssl(std::string(r.out.begin(), r.out.end())));
  ASSERT_EQ(mac.size(), 20u);
  // The new MAC is written straight into the pfx bytes through the slot, so every length stays
  // unchanged.
  std::memcpy(const_cast<std::uint8_t*>(s[4].data), mac.data(), 20);
}

bool opensslAccepts(const Bytes& pfx, const std::string& password) {
  vtest::TempDir dir;
  dir.write("f.p12", pfx);
  // openssl pkcs12 checks the MAC with the given password. -legacy loads OpenSSL's legacy provider
  // so the older ciphers are available, and the error text is printed to help explain a refusal.
  auto r = vtest::runOpenssl({"pkcs12", "-in", dir.file("f.p12"), "-passin", "pass:" + password, "-info", "-noout",
                              "-legacy"});
  if (r.status != 0) std::fprintf(stderr, "openssl: %s\n", r.err.c_str());
  return r.status == 0;
}

TEST(P12Files, KeyBagBeforeCertificateBagPairsTheSame) {
  Context c;
  Bytes pfx = pkiFile("all-none.p12");
  // Swap the two ContentInfos of the AuthenticatedSafe (certificates, key).
  Vumo_slot s[8] = {};
  ASSERT_GT(Vumo_derDecode("30(02[0]30(06[1+]A0(04[2](30[7])))30:)", pfx.data(), static_cast<std::int32_t>(pfx.size()),
                           s),
            0);
  auto* p = const_cast<std::uint8_t*>(s[7].data);
  // first is the encoded size of the first ContentInfo. Both halves are copied out before the
  // buffer is rewritten, so b and then a can be written back in place even though their sizes
  // differ.
  std::int32_t first = Vumo_derSize(p, s[7].length);
  Bytes a(p, p + first), b(p + first, p + s[7].length);
  std::copy(b.begin(), b.end(), p);
  std::copy(a.begin(), a.end(), p + b.size());
  // The MAC covers the swapped bytes, so it must be recomputed before either parser accepts the
  // file.
  remac(pfx, kPassword);
  ASSERT_TRUE(opensslAccepts(pfx, kPassword));
  Object store;
  ASSERT_EQ(parse(store, c.ctx, pfx, bmp(kPassword)), 0);
  // Although the key now arrives before its certificate, it still pairs with exactly one
  // certificate and nothing is left in the key list.
  EXPECT_EQ(Vumo_storeKeyEntries(store, nullptr, 0), 0);
  void* certs[3] = {};
  ASSERT_EQ(Vumo_storeCertificates(store, certs, 3), 3);
  int withKey = 0;
  for (void* cert : certs) withKey += Vumo_certPrivateKey(cert) != nullptr ? 1 : 0;
  EXPECT_EQ(withKey, 1);
}

// An encryptedData ContentInfo (RC2-40) with the given iteration count.
Bytes encryptedData(const Bytes& count) {
  Bytes salt = unhex("0102030405060708"), content(16, 0x5A);
  Vumo_slot s[6] = {itemSlot(vumo::oid::kEncryptedData), itemSlot(vumo::oid::kData), itemSlot(vumo::oid::kPbeSha1Rc2_40),
                    slot(salt), slot(count, Vumo_derWriteBytes), slot(content)};
  return derEncode("30(X[0+]A0(30(020100 30(X[1+]30(X[2+]30(04[3]02[4&]))80[5]))))", s);
}

// A data ContentInfo with one shrouded key bag of the given count.
Bytes shroudedKey(const Bytes& count) {
  Bytes salt = unhex("0102030405060708"), content(16, 0x5A);
  Vumo_slot s[6] = {itemSlot(vumo::oid::kData), itemSlot(vumo::oid::kShroudedKeyBag), itemSlot(vumo::oid::kPbeSha1Des3),
                    slot(salt), slot(count, Vumo_derWriteBytes), slot(content)};
  return derEncode("30(X[0+]A0(04(30(30(X[1+]A0(30(30(X[2+]30(04[3]02[4&]))04[5])))))))", s);
}

TEST(P12Files, IterationCountsAboveTheCapAreRefused) {
  Context c;
  Bytes one = {1}, above = {0x98, 0x96, 0x81};  // 10,000,001
  Bytes emptyData = unhex("3011 06092a864886f70d010701 a004 0402 3000");
  // The frame itself is sound: OpenSSL and we open it.
  Bytes plain = makePfx({emptyData}, one, kPassword);
  ASSERT_TRUE(opensslAccepts(plain, kPassword));
  Object store;
  // As a control, one iteration everywhere opens here as well as in OpenSSL.
  ASSERT_EQ(parse(store, c.ctx, plain, bmp(kPassword)), 0);
  struct Case {
    const char* what;
    Bytes pfx;
    std::int32_t code;
  } cases[] = {
      {"MAC", makePfx({emptyData}, above, kPassword), VUMO_E_LENGTH},
      {"encrypted contents", makePfx({encryptedData(above)}, one, kPassword), VUMO_E_LENGTH},
      {"shrouded key bag", makePfx({shroudedKey(above)}, one, kPassword), VUMO_E_LENGTH},
  };
  // Each place that carries a count gets the large value on its own, with the others at 1; each
  // refusal must leave the handle null.
  for (auto& k : cases) {
    Object refused;
    EXPECT_EQ(parse(refused, c.ctx, k.pfx, bmp(kPassword)), k.code) << k.what;
    EXPECT_EQ(refused.h, nullptr);
  }
}

TEST(P12Files, AKeyWhosePrivateExponentIsDamagedIsRefused) {
  Context c;
  const Bytes p8 = pkiFile("rsa-512.p8.der");
  const Bytes& d = vtest::rsaFixture(512).d;
  const auto at = std::search(p8.begin(), p8.end(), d.begin(), d.end());
  ASSERT_NE(at, p8.end()) << "the key file holds the fixture's d";
  Bytes damaged = p8;
  // Flips one bit of d's last byte, which keeps the DER well-formed and its length unchanged.
  damaged[static_cast<std::size_t>(at - p8.begin()) + d.size() - 1] ^= 0x02;
  struct Case {
    const char* what;
    const Bytes& key;
    std::int32_t code;
  };
  for (const Case& k : {Case{"sound", p8, 0}, Case{"damaged d", damaged, VUMO_E_VERIFY}}) {
    Bytes pfx = makePfx({vtest::dataContent({vtest::keyBag(k.key)})}, Bytes{1}, kPassword);
    // makePfx computes a MAC over whatever bags it is given, so OpenSSL accepts both files and the
    // damaged one cannot be refused for its MAC.
    ASSERT_TRUE(opensslAccepts(pfx, kPassword)) << k.what << ": the MAC is good";
    Object store;
    EXPECT_EQ(parse(store, c.ctx, pfx, bmp(kPassword)), k.code) << k.what;
    EXPECT_EQ(store.h != nullptr, k.code == 0) << k.what;
  }
}

TEST(P12Files, RefusalsByTable) {
  Context c;
  Bytes truncated = pkiFile("ee-chain.p12");
  // Half of a valid file, which cuts the outer structure short.
  truncated.resize(truncated.size() / 2);
  Bytes version = pkiFile("ee-chain.p12");
  version[6] = 2;  // 30 82 xx xx 02 01 03
  struct Case {
    const char* what;
    Bytes pfx;
    std::string password;
    std::int32_t code;
  } cases[] = {
      {"wrong password", pkiFile("ee-chain.p12"), "test1235", VUMO_E_INTEGRITY},
      {"password cut short", pkiFile("long-password.p12"), std::string(126, 'p'), VUMO_E_INTEGRITY},
      {"no MacData", pkiFile("nomac.p12"), kPassword, VUMO_E_MISMATCH},
      {"OpenSSL 3 defaults", pkiFile("openssl3.p12"), kPassword, VUMO_E_ALGORITHM},
      {"truncated", truncated, kPassword, VUMO_E_MISMATCH},
      {"version 2", version, kPassword, VUMO_E_VERSION},
  };
  for (auto& k : cases) {
    Object store;
    Bytes before = k.pfx;
    EXPECT_EQ(parse(store, c.ctx, k.pfx, bmp(k.password)), k.code) << k.what;
    EXPECT_EQ(store.h, nullptr) << k.what;
    EXPECT_EQ(k.pfx, before) << k.what;  // nothing decrypted, nothing changed
  }
  Object store;
  Bytes pfx = pkiFile("ee-chain.p12");
  void* notCtx = nullptr;
  // The address of a local pointer is passed where a context is expected, and the call refuses it
  // as an argument error.
  EXPECT_EQ(Vumo_p12Parse(&store.h, reinterpret_cast<Vumo_ctx*>(&notCtx), pfx.data(), 100, nullptr, 0),
            VUMO_E_ARGUMENT);
}

TEST(P12Files, SecretsAndKeysWithoutCertificatesFromBuiltFiles) {
  Context c;
  Bytes type = unhex("2a0304"), value = vtest::Bytes{'v', 'a', 'l'};
  // own-1024's certificate and rsa-1024's key share the first data content. rsa-512's key has no
  // certificate, and the root sits alone in a second data content.
  Bytes pfx = makePfx({vtest::dataContent({vtest::secretBag(type, value), vtest::certBag(pkiFile("own-1024.der")),
                                           vtest::keyBag(pkiFile("rsa-1024.p8.der")),
                                           vtest::keyBag(pkiFile("rsa-512.p8.der"))}),
                       vtest::dataContent({vtest::certBag(pkiFile("root.der"))})},
                      Bytes{1}, kPassword);
  ASSERT_TRUE(opensslAccepts(pfx, kPassword));
  Object store;
  ASSERT_EQ(parse(store, c.ctx, pfx, bmp(kPassword)), 0);
  void* certs[2] = {};
  ASSERT_EQ(Vumo_storeCertificates(store, certs, 2), 2);
  EXPECT_NE(Vumo_certPrivateKey(certs[0]), nullptr);      // own-1024 took its key
  EXPECT_EQ(Vumo_certIssuerCert(certs[0]), certs[1]);     // the root came later
  EXPECT_EQ(Vumo_certIssuerCert(certs[1]), certs[1]);
  void* keys[1] = {};
  ASSERT_EQ(Vumo_storeKeyEntries(store, keys, 1), 1);     // rsa-512 has no certificate
  EXPECT_EQ(Vumo_itemStore(keys[0]), store.h);
  void* secrets[1] = {};
  ASSERT_EQ(Vumo_storeSecrets(store, secrets, 1), 1);
  const std::uint8_t* t = nullptr;
  // secretType returns the type's length and points t at its bytes.
  ASSERT_EQ(Vumo_secretType(secrets[0], &t), 3);
  EXPECT_EQ(hex(t, 3), "2a0304");
  // Secrets leave their own list when removed.
  void* secret = secrets[0];
  ASSERT_EQ(Vumo_storeRemove(store, &secret), 0);
  EXPECT_EQ(Vumo_storeSecrets(store, nullptr, 0), 0);
  EXPECT_EQ(Vumo_storeKeyEntries(store, nullptr, 0), 1);
}

TEST(P12Files, FriendlyNamesComeFromTheBags) {
  Context c;
  Bytes pfx = pkiFile("ee-chain-rev.p12");
  Object store;
  ASSERT_EQ(parse(store, c.ctx, pfx, bmp(kPassword)), 0);
  void* certs[3] = {};
  ASSERT_EQ(Vumo_storeCertificates(store, certs, 3), 3);
  int named = 0;
  for (void* cert : certs) {
    // In this file only the certificate paired with the key carries a friendly name.
    if (const char* name = Vumo_itemFriendlyName(cert)) {
      EXPECT_STREQ(name, "Mobile key");
      EXPECT_NE(Vumo_certPrivateKey(cert), nullptr);
      ++named;
    }
  }
  EXPECT_EQ(named, 1);
}

TEST(P12Store, AddingKeysCertificatesAndSecrets) {
  Context c;
  Object store, other, cert, dup, key, key2;
  // Two stores, so membership in another store can be tested.
  ASSERT_EQ(vumo::p12::createStore(&store.h, c.ctx, 1), 0);
  ASSERT_EQ(vumo::p12::createStore(&other.h, c.ctx, 1), 0);
  Bytes der = pkiFile("own-1024.der"), p8 = pkiFile("rsa-1024.p8.der");
  ASSERT_EQ(Vumo_certDecode(&cert.h, c.ctx, der.data(), static_cast<std::int32_t>(der.size())), 0);
  ASSERT_EQ(Vumo_certDecode(&dup.h, c.ctx, der.data(), static_cast<std::int32_t>(der.size())), 0);
  ASSERT_EQ(Vumo_keyImport(&key.h, c.ctx, VUMO_KEY_PKCS8, p8.data(), static_cast<std::int32_t>(p8.size())), 0);
  // key and key2 import the same PKCS#8 file, and dup decodes the same DER as cert, so the
  // duplicate checks below have matching material.
  ASSERT_EQ(Vumo_keyImport(&key2.h, c.ctx, VUMO_KEY_PKCS8, p8.data(), static_cast<std::int32_t>(p8.size())), 0);

  // A key without its certificate waits in the key list.
  void* out = nullptr;
  ASSERT_EQ(Vumo_storeAddKey(&out, store, key), 0);
  EXPECT_EQ(Vumo_itemStore(out), store.h);
  // key2 matches the key already waiting in the list, so it is refused.
  EXPECT_EQ(Vumo_storeAddKey(&out, store, key2), VUMO_E_KEY_IN_STORE);
  // The certificate takes it from there.
  ASSERT_EQ(Vumo_storeAddCert(store, cert), 1);
  EXPECT_EQ(Vumo_storeKeyEntries(store, nullptr, 0), 0);
  EXPECT_EQ(Vumo_certPrivateKey(cert), key.h);
  // The matching certificate now holds the key, so key2 is refused for that reason instead.
  EXPECT_EQ(Vumo_storeAddKey(&out, store, key2), VUMO_E_CERT_IN_STORE);
  // A certificate already in a store, whether this one or another, is refused. A separate object
  // with the same DER counts as the same certificate, and a key is no certificate at all.
  EXPECT_EQ(Vumo_storeAddCert(store, cert), VUMO_E_STORE_MEMBER);
  EXPECT_EQ(Vumo_storeAddCert(other, cert), VUMO_E_STORE_MEMBER);
  EXPECT_EQ(Vumo_storeAddCert(store, dup), VUMO_E_CERT_IN_STORE);
  EXPECT_EQ(Vumo_storeAddCert(store, key), VUMO_E_TYPE);

  // Secrets have a list of their own, and leave it when removed.
  const std::uint8_t type[] = {0x2A, 0x03};
  const std::uint8_t value[] = {1, 2, 3, 4};
  void* secret = nullptr;
  ASSERT_EQ(Vumo_storeAddSecret(&secret, store, type, 2, value, 4), 0);
  const std::uint8_t* t = nullptr;
  EXPECT_EQ(Vumo_secretType(secret, &t), 2);
  EXPECT_EQ(hex(t, 2), "2a03");
  EXPECT_EQ(Vumo_storeSecrets(store, nullptr, 0), 1);
  void* stranger = secret;
  // Removing through a store that does not hold the secret is refused.
  EXPECT_EQ(Vumo_storeRemove(other, &stranger), VUMO_E_STORE_MEMBER);
  ASSERT_EQ(Vumo_storeRemove(store, &secret), 0);
  // A successful removal clears the caller's pointer.
  EXPECT_EQ(secret, nullptr);
  EXPECT_EQ(Vumo_storeSecrets(store, nullptr, 0), 0);
  EXPECT_EQ(Vumo_storeCertificates(store, nullptr, 0), 1);

  // A certificate leaves its list, and the list's reference goes with it:
  // the test's own reference keeps it.
  void* held = cert.h;
  // One reference belongs to the test and the other to the store's list.
  EXPECT_EQ(Vumo_refCount(cert), 2);
  ASSERT_EQ(Vumo_storeRemove(store, &held), 0);
  EXPECT_EQ(Vumo_refCount(cert), 1);
  EXPECT_EQ(Vumo_storeCertificates(store, nullptr, 0), 0);
  EXPECT_EQ(Vumo_itemStore(cert), nullptr);
  // cert is not a store, so storeInfo refuses it by type.
  EXPECT_EQ(Vumo_storeInfo(cert, nullptr, nullptr, nullptr), VUMO_E_TYPE);
}

}  // namespace
