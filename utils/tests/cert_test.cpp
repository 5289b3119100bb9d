// The certificate classes: records made by hand and their PEM keys against
// `openssl rsa -traditional`, PKCS#12 files opened by name and password, the
// chain order whatever the order of the file, and the dialer's path: the own
// key signs a challenge that `openssl dgst -sha1 -verify` accepts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "openssl_runner.h"
#include "pfx_builder.h"
#include "pki_fixtures.h"
#include "vumo/digest.h"
#include "vumo/keys.h"
#include "vumo/rsa.h"
#include "zan/cert.h"
#include "zantest/trace_env.h"

namespace {

using vtest::Bytes;
using vtest::pkiFile;
using vtest::pkiPath;

struct Record {
  int type;
  std::string name;
  bool key;
};

std::vector<Record> describe(const CCertASN1Form* head) {
  std::vector<Record> out;
  for (; head != nullptr; head = head->getNext()) {
    std::u16string n = head->getName();
    out.push_back({head->getType(), std::string(n.begin(), n.end()), head->hasPrivateKey()});
  }
  return out;
}

bool operator==(const Record& a, const Record& b) { return a.type == b.type && a.name == b.name && a.key == b.key; }

const Record kRoot{CCertASN1Form::CERT_ROOT, "C=CA, O==56756D6F2054657374, CN==5465737420526F6F74", false};
const Record kCa{CCertASN1Form::CERT_CA, "C=CA, O=Vumo Test, OU=Issuing, CN=Test CA", false};
const Record kOwn{CCertASN1Form::CERT_OWN, "C=CA, ST=Ontario, L=Ottawa, O=Vumo Test, CN=Mobile Client 7", true};

TEST(CertRecord, MadeByHand) {
  CCertASN1Form plain;
  EXPECT_EQ(plain.getType(), CCertASN1Form::CERT_OWN);
  EXPECT_EQ(std::u16string(plain.getName()), u"");
  EXPECT_EQ(plain.getEncodedCert(), nullptr);
  EXPECT_FALSE(plain.hasPrivateKey());
  struct Case {
    const char16_t* typeName;
    CCertASN1Form::CERT_TYPE type;
  } cases[] = {{u"CA", CCertASN1Form::CERT_CA},   {u"ca", CCertASN1Form::CERT_CA},  {u"ROOT", CCertASN1Form::CERT_ROOT},
               {u"Root", CCertASN1Form::CERT_ROOT}, {u"Own", CCertASN1Form::CERT_OWN}, {u"CAx", CCertASN1Form::CERT_OWN},
               {nullptr, CCertASN1Form::CERT_OWN}};
  for (const auto& k : cases) {
    CCertASN1Form r(k.typeName, u"n");
    EXPECT_EQ(r.getType(), k.type);
  }
  Bytes der = pkiFile("ee.der");
  CCertASN1Form a(u"CA", u"Name", der.data(), static_cast<std::uint32_t>(der.size()));
  a.setIdCert(7);
  a.setIdSigner(3);
  a.setNext(new CCertASN1Form(u"Root", u"Next"));
  CCertASN1Form b(a);
  EXPECT_EQ(b.getNext(), nullptr);  // one record, not the list
  EXPECT_EQ(Bytes(b.getEncodedCert(), b.getEncodedCert() + b.getEncodedCertLen()), der);
  EXPECT_NE(b.getEncodedCert(), a.getEncodedCert());
  EXPECT_TRUE(a == b);
  b.setIdSigner(4);
  EXPECT_FALSE(a == b);
  CCertASN1Form byHand1, byHand2;
  EXPECT_FALSE(byHand1 == byHand2);  // identity 0 never compares equal
  b.setEncodedCert(nullptr, 5);
  EXPECT_EQ(b.getEncodedCert(), nullptr);
  EXPECT_EQ(b.getEncodedCertLen(), 0u);
  CCertASN1Form c;
  c = a;
  EXPECT_EQ(std::u16string(c.getName()), u"Name");
  EXPECT_EQ(c.getNext(), nullptr);
}

TEST(CertRecord, PemKeysMatchOpenSslTraditionalForm) {
  for (int bits : {512, 1024, 2048, 3072, 4096}) {
    std::string k = "rsa-" + std::to_string(bits);
    Bytes p8 = pkiFile(k + ".p8.der");
    CCertASN1Form r(nullptr, u"own", nullptr, 0, p8.data(), static_cast<std::uint32_t>(p8.size()));
    ASSERT_TRUE(r.hasPrivateKey()) << bits;
    EXPECT_EQ(Bytes(r.getPKCS8PrivateKey(), r.getPKCS8PrivateKey() + r.getPKCS8PrivateKeyLen()), p8);
    ASSERT_NE(r.getPEMPrivateKey(), nullptr) << bits;
    EXPECT_EQ(std::string(r.getPEMPrivateKey()), vtest::readText(pkiPath(k + ".rsa.pem"))) << bits;
  }
  // A DSA key keeps its PKCS#8 form and gets no PEM text.
  Bytes dsa = pkiFile("dsa-1024.p8.der");
  CCertASN1Form d(nullptr, u"own", nullptr, 0, dsa.data(), static_cast<std::uint32_t>(dsa.size()));
  EXPECT_TRUE(d.hasPrivateKey());
  EXPECT_EQ(d.getPEMPrivateKey(), nullptr);
  // A PKCS#8 key cut short gives no PEM text, whatever its headers claim.
  Bytes p8 = pkiFile("rsa-1024.p8.der");
  for (std::size_t n : {std::size_t{1}, std::size_t{10}, std::size_t{30}, p8.size() - 1}) {
    char* pem = CCertASN1Form::pkcs8ToPEM(p8.data(), static_cast<std::uint32_t>(n));
    EXPECT_EQ(pem, nullptr) << n;
    delete[] pem;
  }
}

TEST(CertRecord, PemLinesOfAKeyOfExactly1536Bytes) {
  // PrivateKeyInfo around an RSAPrivateKey element of 1536 bytes in all.
  Bytes key = {0x30, 0x82, 0x05, 0xFC};
  key.resize(1536, 0xAB);
  Bytes octets = {0x04, 0x82, 0x06, 0x00};
  octets.insert(octets.end(), key.begin(), key.end());
  Bytes body = {0x02, 0x01, 0x00, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  body.insert(body.end(), octets.begin(), octets.end());
  Bytes p8 = {0x30, 0x82, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
  p8.insert(p8.end(), body.begin(), body.end());
  char* pem = CCertASN1Form::pkcs8ToPEM(p8.data(), static_cast<std::uint32_t>(p8.size()));
  ASSERT_NE(pem, nullptr);
  std::string text(pem);
  delete[] pem;
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_EQ(lines.front(), "-----BEGIN RSA PRIVATE KEY-----");
  EXPECT_EQ(lines.back(), "-----END RSA PRIVATE KEY-----");
  for (std::size_t i = 1; i <= 32; ++i) {
    EXPECT_EQ(lines[i].size(), 64u) << i;
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST(CertBase, ByteHelpers) {
  unsigned char b[4];
  CCertBase::putLong(b, 0x0A0B0C0Du);
  EXPECT_EQ(b[0], 0x0A);
  EXPECT_EQ(b[3], 0x0D);
  EXPECT_EQ(CCertBase::getLong(b), 0x0A0B0C0Du);
  std::uint32_t native;
  std::memcpy(&native, b, 4);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CCertBase::getAddress(b)), native);
  std::uint8_t in[] = {1, 2, 3};
  Vumo_item src{in, 3}, out{nullptr, 0};
  CCertBase::invert_Vumo_item(out, src);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(out.length, 3);
  EXPECT_EQ(out.data[0], 3);
  EXPECT_EQ(out.data[2], 1);
  std::free(out.data);
  Vumo_item empty{in, 0}, untouched{nullptr, 9};
  CCertBase::invert_Vumo_item(untouched, empty);
  EXPECT_EQ(untouched.length, 9);
}

TEST(CertP12, ChainOrderedRootToOwnWhateverTheFile) {
  zantest::TraceEnv env;
  for (const char* file : {"ee-chain", "ee-chain-rev", "certpbe-none", "all-none"}) {
    SCOPED_TRACE(file);
    CCertP12 store(pkiPath(std::string(file) + ".p12").c_str(), "test1234");
    CCertASN1Form* all = store.getANS1FormList(CCertBase::LIST_ALL);
    EXPECT_EQ(describe(all), (std::vector<Record>{kRoot, kCa, kOwn}));
    // The records carry the certificates' DER and the signer links.
    ASSERT_NE(all, nullptr);
    Bytes root = pkiFile("root.der");
    EXPECT_EQ(Bytes(all->encodedCert, all->encodedCert + all->encodedCertLen), root);
    EXPECT_EQ(all->idCert, all->idSigner);
    EXPECT_EQ(all->next->idSigner, all->idCert);
    EXPECT_EQ(all->next->next->idSigner, all->next->idCert);
    delete all;
    CCertASN1Form* own = store.getANS1FormList(CCertBase::LIST_OWN);
    EXPECT_EQ(describe(own), (std::vector<Record>{kOwn}));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own->getPEMPrivateKey()), vtest::readText(pkiPath("ee.rsa.pem")));
    delete own;
    CCertASN1Form* chain = store.getASN1FormCertChain(nullptr);
    EXPECT_EQ(describe(chain), (std::vector<Record>{kRoot, kCa}));
    delete chain;
  }
  // Without keys, in all six orders of the file.
  Record ee = kOwn;
  ee.type = CCertASN1Form::CERT_CA;
  ee.key = false;
  for (const char* order : {"ee-ca-root", "ee-root-ca", "ca-ee-root", "ca-root-ee", "root-ee-ca", "root-ca-ee"}) {
    CCertP12 store(pkiPath(std::string("order-") + order + ".p12").c_str(), "test1234");
    CCertASN1Form* all = store.getANS1FormList(CCertBase::LIST_ALL);
    EXPECT_EQ(describe(all), (std::vector<Record>{kRoot, kCa, ee})) << order;
    delete all;
    EXPECT_EQ(store.getANS1FormList(CCertBase::LIST_OWN), nullptr);
  }
}

TEST(CertP12, LargeKeysStayOwnCertificates) {
  zantest::TraceEnv env;
  for (int bits : {512, 1024, 3072, 4096}) {
    CCertP12 store(pkiPath("own-" + std::to_string(bits) + ".p12").c_str(), "test1234");
    CCertASN1Form* all = store.getANS1FormList(CCertBase::LIST_ALL);
    std::vector<Record> got = describe(all);
    ASSERT_EQ(got.size(), 2u) << bits;
    EXPECT_EQ(got[0].type, CCertASN1Form::CERT_ROOT);
    EXPECT_EQ(got[1].type, CCertASN1Form::CERT_OWN) << bits;
    EXPECT_EQ(std::string(all->next->getPEMPrivateKey()),
              vtest::readText(pkiPath("rsa-" + std::to_string(bits) + ".rsa.pem")));
    delete all;
  }
  CCertP12 self(pkiPath("self-4096.p12").c_str(), "test1234");
  CCertASN1Form* all = self.getANS1FormList(CCertBase::LIST_ALL);
  ASSERT_EQ(describe(all).size(), 1u);
  EXPECT_EQ(all->getType(), CCertASN1Form::CERT_OWN);  // self-signed, but with its key
  EXPECT_EQ(all->idCert, all->idSigner);
  delete all;
  CCertP12 cas(pkiPath("ca-only.p12").c_str(), "test1234");
  all = cas.getANS1FormList(CCertBase::LIST_ALL);
  EXPECT_EQ(describe(all), (std::vector<Record>{kRoot, kCa}));
  delete all;
  void* key = reinterpret_cast<void*>(1);
  unsigned char* cert = reinterpret_cast<unsigned char*>(1);
  unsigned int certLen = 5;
  EXPECT_EQ(cas.getAssociatedHCryptProvAndCert(nullptr, &key, &cert, &certLen), 0u);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(certLen, 0u);
}

TEST(CertP12, PasswordsAndFailuresGiveEmptyStores) {
  zantest::TraceEnv env;
  vtest::TempDir dir;
  // A file larger than the read buffer whose PFX claims more than is held.
  Bytes big(30000, 0x00);
  big[0] = 0x30;
  big[1] = 0x82;
  big[2] = 0x75;
  big[3] = 0x2C;
  dir.write("big.p12", big);
  struct Case {
    std::string file;
    const char* password;
    bool opens;
  } cases[] = {
      {pkiPath("empty-password.p12"), "", true},
      {pkiPath("long-password.p12"), "(128 characters)", true},
      {pkiPath("ee-chain.p12"), "wrong", false},
      {pkiPath("nomac.p12"), "test1234", false},
      {pkiPath("openssl3.p12"), "test1234", false},
      {dir.file("missing.p12"), "test1234", false},
      {dir.file("big.p12"), "test1234", false},
      {pkiPath("ee-chain.p12"), nullptr, false},
  };
  std::string long128(128, 'p');
  for (const auto& k : cases) {
    std::string password = k.password != nullptr ? k.password : "";
    if (k.file.find("long-password") != std::string::npos) {
      password = long128;  // cut to its first 127 characters
    }
    CCertP12 store(k.file.c_str(), k.password != nullptr ? password.c_str() : nullptr);
    CCertASN1Form* all = store.getANS1FormList(CCertBase::LIST_ALL);
    EXPECT_EQ(all != nullptr, k.opens) << k.file;
    delete all;
    if (!k.opens) {
      EXPECT_EQ(store.getASN1FormCertChain(nullptr), nullptr);
      void* key = nullptr;
      unsigned char* cert = nullptr;
      unsigned int length = 0;
      EXPECT_EQ(store.getAssociatedHCryptProvAndCert(nullptr, &key, &cert, &length), 0u);
    }
  }
  CCertP12 none(nullptr, "x");
  EXPECT_EQ(none.getANS1FormList(CCertBase::LIST_ALL), nullptr);
}

TEST(CertP12, StoresShareOneTraceClient) {
  zantest::TraceEnv env;
  int before = CCertBase::m_ref_count;
  {
    CCertP12 a(nullptr, nullptr);
    EXPECT_EQ(CCertBase::m_ref_count, before + 1);
    ASSERT_NE(CCertBase::m_pTrace, nullptr);
    CTrace* shared = CCertBase::m_pTrace;
    CCertP12 b(nullptr, nullptr);
    EXPECT_EQ(CCertBase::m_pTrace, shared);
    EXPECT_EQ(CCertBase::m_ref_count, before + 2);
  }
  EXPECT_EQ(CCertBase::m_ref_count, before);
  if (before == 0) {
    EXPECT_EQ(CCertBase::m_pTrace, nullptr);
  }
}

// The dialer's certificate logon: the own certificate and key of the file,
// a 256-byte challenge signed with SHA-1 and PKCS#1 v1.5, and OpenSSL
// verifying the signature with the certificate's public key.
TEST(CertP12, DialerSignsAChallengeOpenSslVerifies) {
  zantest::TraceEnv env;
  vtest::TempDir dir;
  Bytes challenge(256);
  for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(i * 13 + 5);
  dir.write("challenge", challenge);
  struct Case {
    const char* file;
    const char* cert;
  } cases[] = {{"ee-chain.p12", "ee.der"}, {"own-4096.p12", "own-4096.der"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    CCertP12 store(pkiPath(k.file).c_str(), "test1234");
    void* key = nullptr;
    unsigned char* cert = nullptr;
    unsigned int certLen = 0;
    ASSERT_EQ(store.getAssociatedHCryptProvAndCert(u"ignored", &key, &cert, &certLen), 1u);
    Bytes der(cert, cert + certLen);
    delete[] cert;
    EXPECT_EQ(der, pkiFile(k.cert));
    std::int32_t flags = VUMO_RSA_HASH | VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA1;
    std::int32_t size = Vumo_rsaSign(key, flags, nullptr, challenge.data(), 256, nullptr);
    ASSERT_GT(size, 0);
    Bytes signature(static_cast<std::size_t>(size));
    ASSERT_EQ(Vumo_rsaSign(key, flags, nullptr, challenge.data(), 256, signature.data()), size);
    dir.write("signature", signature);
    dir.write("cert.der", der);
    auto pub = vtest::runOpenssl({"x509", "-inform", "DER", "-in", dir.file("cert.der"), "-pubkey", "-noout"});
    ASSERT_EQ(pub.status, 0) << pub.err;
    dir.write("pub.pem", pub.out);
    auto verify = vtest::runOpenssl({"dgst", "-sha1", "-verify", dir.file("pub.pem"), "-signature",
                                     dir.file("signature"), dir.file("challenge")});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(std::string(verify.out.begin(), verify.out.end()), "Verified OK\n");
    // A second call replaces the key object; the first one's copy is gone.
    void* again = nullptr;
    ASSERT_EQ(store.getAssociatedHCryptProvAndCert(nullptr, &again, &cert, &certLen), 1u);
    delete[] cert;
    Bytes second(static_cast<std::size_t>(size));
    ASSERT_EQ(Vumo_rsaSign(again, flags, nullptr, challenge.data(), 256, second.data()), size);
    EXPECT_EQ(second, signature);
  }
}

TEST(CertP12, DsaOwnCertificateHasItsKeyButNoPem) {
  zantest::TraceEnv env;
  CCertP12 store(pkiPath("dsa.p12").c_str(), "test1234");
  CCertASN1Form* own = store.getANS1FormList(CCertBase::LIST_OWN);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->hasPrivateKey());
  EXPECT_EQ(own->getPEMPrivateKey(), nullptr);
  delete own;
  void* key = nullptr;
  unsigned char* cert = nullptr;
  unsigned int certLen = 0;
  ASSERT_EQ(store.getAssociatedHCryptProvAndCert(nullptr, &key, &cert, &certLen), 1u);
  delete[] cert;
  EXPECT_TRUE(Vumo_isType(key, &Vumo_typeDsaPrivate));
}

}  // namespace

namespace {

// Two own certificates (OpenSSL's command line puts one key in a file; this
// one is assembled, with OpenSSL making its MAC).
TEST(CertP12, TwoOwnCertificatesTheLaterFirst) {
  zantest::TraceEnv env;
  vtest::TempDir dir;
  Bytes pfx = vtest::makePfx({vtest::dataContent({vtest::certBag(pkiFile("root.der")), vtest::certBag(pkiFile("own-512.der")),
                                                  vtest::keyBag(pkiFile("rsa-512.p8.der")),
                                                  vtest::certBag(pkiFile("own-1024.der")),
                                                  vtest::keyBag(pkiFile("rsa-1024.p8.der"))})},
                             Bytes{1}, "pw");
  dir.write("two.p12", pfx);
  CCertP12 store(dir.file("two.p12").c_str(), "pw");
  CCertASN1Form* all = store.getANS1FormList(CCertBase::LIST_ALL);
  std::vector<Record> got = describe(all);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, CCertASN1Form::CERT_ROOT);
  EXPECT_EQ(got[1].name, "O=Vumo Test, CN=Own 512");
  EXPECT_EQ(got[2].name, "O=Vumo Test, CN=Own 1024");
  CCertASN1Form* own = store.getANS1FormList(CCertBase::LIST_OWN);
  std::vector<Record> owns = describe(own);
  ASSERT_EQ(owns.size(), 2u);
  EXPECT_EQ(owns[0].name, "O=Vumo Test, CN=Own 1024");
  EXPECT_EQ(owns[1].name, "O=Vumo Test, CN=Own 512");
  // Records of the same library certificate compare equal.
  EXPECT_TRUE(*own == *all->next->next);
  EXPECT_FALSE(*own == *all->next);
  delete own;
  delete all;
  void* key = nullptr;
  unsigned char* cert = nullptr;
  unsigned int certLen = 0;
  ASSERT_EQ(store.getAssociatedHCryptProvAndCert(nullptr, &key, &cert, &certLen), 1u);
  EXPECT_EQ(Bytes(cert, cert + certLen), pkiFile("own-1024.der"));
  delete[] cert;
}

}  // namespace
