// Certificates: decoding checked against `openssl x509`, issuer checks
// against `openssl verify`, names as text, and signed structures and
// requests we make, checked by OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "openssl_runner.h"
#include "pki_fixtures.h"
#include "vumo/der.h"
#include "vumo/digest.h"
#include "vumo/dsa.h"
#include "vumo/keys.h"
#include "vumo/oid.h"
#include "vumo/rsa.h"
#include "vumo/text.h"
#include "vumo/x509.h"

namespace {

using vtest::Bytes;
using vtest::Context;
using vtest::hex;
using vtest::Object;
using vtest::pkiFile;
using vtest::unhex;

// Decodes into the Object's handle slot. On success the object held there is released and
// replaced; on failure the slot keeps its old value, which the malformed-input checks below rely
// on.
std::int32_t decode(Object& cert, Vumo_ctx* ctx, const Bytes& der) {
  return Vumo_certDecode(&cert.h, ctx, der.data(), static_cast<std::int32_t>(der.size()));
}

// Prefills the buffer with 0x7f so bytes the call does not write cannot pass for text. The result
// ends at the first terminator the call writes, and a negative return becomes the word "error",
// which the name table compares against.
std::string nameText(const std::uint8_t* name, std::int32_t length, std::int32_t room = 1024) {
  std::string out(static_cast<std::size_t>(room), '\x7f');
  std::int32_t n = Vumo_nameToText(name, length, out.data(), room);
  if (n < 0) {
    return "error";
  }
  return out.c_str();
}

// "Dec 14 20:12:13 2026 GMT" as 20261214201213.
std::string opensslDate(const std::string& text) {
  // Parses OpenSSL's "Mon day hh:mm:ss yyyy GMT": the stream skips the doubled space OpenSSL
  // writes before a one-digit day, and %02d pads that day, so "Jan  5" gives "05". The zone word
  // after the year is never read, and an unknown month makes months.at throw.
  static const std::map<std::string, std::string> months = {
      {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
      {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
  std::istringstream in(text);
  std::string mon, time, year;
  int day = 0;
  in >> mon >> day >> time >> year;
  char d[3];
  std::snprintf(d, sizeof d, "%02d", day);
  return year + months.at(mon) + d + time.substr(0, 2) + time.substr(3, 2) + time.substr(6, 2);
}

// Runs `openssl x509` with RFC 2253 escaping and ", " between parts, so its names match our text.
// Each output line is split at its first '=' into keys such as subject, issuer, serial, notBefore
// and notAfter; splitting at the first '=' keeps a value like "O==..." whole.
std::map<std::string, std::string> opensslFields(const std::string& name) {
  auto r = vtest::runOpenssl({"x509", "-in", vtest::pkiPath(name + ".pem"), "-noout", "-subject", "-issuer",
                              "-serial", "-dates", "-nameopt", "esc_2253,esc_ctrl,utf8,sep_comma_plus_space"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> fields;
  std::istringstream lines(std::string(r.out.begin(), r.out.end()));
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// For each fixture, the subject and issuer text, serial, both validity times and stored DER must
// equal what OpenSSL reports from the PEM copy of the same certificate.
TEST(Certificates, DecodingAgreesWithOpenSsl) {
  Context c;
  // Certificates whose names are PrintableString or T61String, which
  // OpenSSL writes the way we do.
  for (const char* name : {"ee", "own-4096", "dsa-ee", "odd-name", "multi-rdn"}) {
    SCOPED_TRACE(name);
    Bytes der = pkiFile(std::string(name) + ".der");
    Object cert;
    ASSERT_EQ(decode(cert, c.ctx, der), 0);
    auto f = opensslFields(name);
    std::int32_t n = 0;
    const std::uint8_t* subject = Vumo_certSubject(cert, &n);
    EXPECT_EQ(nameText(subject, n), f["subject"]);
    const std::uint8_t* issuer = Vumo_certIssuer(cert, &n);
    if (std::string(name) != "own-4096") {  // issued by the root, whose names are UTF8String
      EXPECT_EQ(nameText(issuer, n), f["issuer"]);
    }
    const std::uint8_t* serial = nullptr;
    std::int32_t serialLength = Vumo_certSerial(cert, &serial);
    std::string serialHex = hex(serial, static_cast<std::size_t>(serialLength));
    // OpenSSL prints the serial in uppercase hex, while hex() gives lowercase.
    for (auto& ch : serialHex) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(serialHex, f["serial"]);
    const char *from = nullptr, *to = nullptr;
    ASSERT_EQ(Vumo_certValidity(cert, &from, &to), 0);
    EXPECT_EQ(from, opensslDate(f["notBefore"]));
    EXPECT_EQ(to, opensslDate(f["notAfter"]));
    std::int32_t derLength = 0;
    const std::uint8_t* copy = Vumo_certDer(cert, &derLength);
    // The stored DER equals the input but lives elsewhere: decoding copies it into the
    // certificate's own allocation, so the object does not depend on the caller's buffer.
    EXPECT_EQ(Bytes(copy, copy + derLength), der);
    EXPECT_NE(copy, der.data());
  }
  // The root's UTF8String values are written in hex after a second '='.
  Object root;
  ASSERT_EQ(decode(root, c.ctx, pkiFile("root.der")), 0);
  std::int32_t n = 0;
  const std::uint8_t* subject = Vumo_certSubject(root, &n);
  // Each UTF8String value appears as '=' followed by its bytes in uppercase hex, so this text is
  // spelled out here rather than taken from OpenSSL.
  EXPECT_EQ(nameText(subject, n), "C=CA, O==56756D6F2054657374, CN==5465737420526F6F74");
  const char* to = nullptr;
  // A null output pointer is skipped, so only notAfter is read.
  Vumo_certValidity(root, nullptr, &to);
  EXPECT_EQ(to, opensslDate(opensslFields("root")["notAfter"]));  // a GeneralizedTime
}

TEST(Certificates, PublicKeysAreTheKeysOfTheFixtures) {
  Context c;
  struct Case {
    const char* cert;
    const char* pub;
  } cases[] = {{"own-512", "rsa-512"}, {"own-3072", "rsa-3072"}, {"self-4096", "rsa-4096"}, {"dsa-root", "dsa-1024"}};
  for (const auto& k : cases) {
    Object cert;
    ASSERT_EQ(decode(cert, c.ctx, pkiFile(std::string(k.cert) + ".der")), 0);
    Bytes pub = pkiFile(std::string(k.pub) + ".pub.der");
    Bytes out(pub.size());
    EXPECT_EQ(Vumo_keyExport(Vumo_certPublicKey(cert), VUMO_KEY_SPKI, out.data(), static_cast<std::int32_t>(out.size())),
              static_cast<std::int32_t>(pub.size()));
    EXPECT_EQ(out, pub) << k.cert;
  }
}

TEST(Certificates, IssuerChecksAgreeWithOpenSslVerify) {
  Context c;
  // operator[] creates an empty Object for each name, which the decode then fills.
  std::map<std::string, Object> certs;
  for (const char* name : {"root", "ca", "ee", "own-1024", "dsa-root", "dsa-ee", "sha256"}) {
    ASSERT_EQ(decode(certs[name], c.ctx, pkiFile(std::string(name) + ".der")), 0) << name;
  }
  // ours is the expected Vumo_certCheckIssuer result: 1 when the first certificate is confirmed as
  // issuer of the second, 0 otherwise.
  struct Case {
    const char* issuer;
    const char* cert;
    std::int32_t ours;
  } cases[] = {
      {"root", "ca", 1},      {"ca", "ee", 1},          {"root", "own-1024", 1}, {"dsa-root", "dsa-ee", 1},
      {"root", "ee", 0},      {"ca", "root", 0},        {"ee", "ca", 0},         {"dsa-root", "ee", 0},
      {"root", "dsa-ee", 0},  {"sha256", "sha256", 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Vumo_certCheckIssuer(certs[k.issuer], certs[k.cert]), k.ours) << k.issuer << " -> " << k.cert;
  }
  // The same questions to OpenSSL, one run per issuer trusted alone. It
  // checks more than issuer and signature, and refuses SHA-256 only where
  // we do by algorithm, so the self-signed SHA-256 case is ours alone.
  std::map<std::string, std::vector<const Case*>> byIssuer;
  // Cases are grouped by issuer so that one verify run checks every certificate against that
  // issuer alone. Pointers into cases stay valid because the array outlives the map.
  for (const auto& k : cases) {
    if (std::string(k.cert) != "sha256") {
      byIssuer[k.issuer].push_back(&k);
    }
  }
  for (const auto& [issuer, list] : byIssuer) {
    // -auth_level 0 accepts small keys and old digests, -partial_chain lets a CA file that is not
    // self-signed serve as the anchor, and -no_check_time ignores validity periods, so the outcome
    // rests on issuer and signature.
    std::vector<std::string> args = {"verify", "-auth_level", "0", "-partial_chain", "-no_check_time", "-CAfile",
                                     vtest::pkiPath(issuer + ".pem")};
    for (const Case* k : list) {
      args.push_back(vtest::pkiPath(std::string(k->cert) + ".pem"));
    }
    auto r = vtest::runOpenssl(args);
    std::string out(r.out.begin(), r.out.end());
    for (const Case* k : list) {
      bool ok = out.find(vtest::pkiPath(std::string(k->cert) + ".pem") + ": OK") != std::string::npos;
      EXPECT_EQ(ok, k->ours == 1) << issuer << " -> " << k->cert << "\n" << out << r.err;
    }
  }
  // A confirmed check records the issuer on the issued certificate, so ee now links to ca's
  // handle.
  EXPECT_EQ(Vumo_certIssuerCert(certs["ee"]), certs["ca"].h);
  std::int32_t shaLength = 0;
  const std::uint8_t* shaDer = Vumo_certDer(certs["sha256"], &shaLength);
  // The self-signed SHA-256 certificate is refused by its algorithm rather than by a bad
  // signature, which is why its check in the table gives 0.
  EXPECT_EQ(Vumo_verifySigned(certs["sha256"], shaDer, shaLength), VUMO_E_ALGORITHM);
  // A null issued certificate is a type error, not a plain 0.
  EXPECT_EQ(Vumo_certCheckIssuer(certs["root"], nullptr), VUMO_E_TYPE);
}

TEST(Certificates, SelfSignedLinksToItselfAndLoopsAreRefused) {
  Context c;
  Object root;
  ASSERT_EQ(decode(root, c.ctx, pkiFile("root.der")), 0);
  // A self-signed certificate links to itself without taking a reference on itself; the destructor
  // likewise skips releasing an issuer that is the certificate itself.
  ASSERT_EQ(Vumo_certCheckIssuer(root, root), 1);
  EXPECT_EQ(Vumo_certIssuerCert(root), root.h);
  EXPECT_EQ(Vumo_refCount(root), 1);  // no reference on itself
  // Each of these two is issued by the other: the second link would close a
  // loop and is refused.
  Object a, b;
  ASSERT_EQ(decode(a, c.ctx, pkiFile("cross-a.der")), 0);
  ASSERT_EQ(decode(b, c.ctx, pkiFile("cross-b.der")), 0);
  // Confirming b as a's issuer makes a hold a reference to b, raising b's count to 2. The reverse
  // link is then refused, so b's issuer stays null.
  EXPECT_EQ(Vumo_certCheckIssuer(b, a), 1);
  EXPECT_EQ(Vumo_certCheckIssuer(a, b), 0);
  EXPECT_EQ(Vumo_certIssuerCert(b), nullptr);
  EXPECT_EQ(Vumo_refCount(b), 2);
  // A tampered signature is not confirmed.
  Bytes ee = pkiFile("ee.der");
  // Flips one bit near the end of the DER, inside the signature value. Decoding still succeeds
  // because it does not verify the signature.
  ee[ee.size() - 5] ^= 1;
  Object tampered, ca;
  ASSERT_EQ(decode(tampered, c.ctx, ee), 0);
  ASSERT_EQ(decode(ca, c.ctx, pkiFile("ca.der")), 0);
  EXPECT_EQ(Vumo_certCheckIssuer(ca, tampered), 0);
}

// A private key attaches only to the certificate whose public key it matches. The certificate then
// holds a reference to it, which raises the key's count to 2.
TEST(Certificates, KeysAttachToTheirCertificates) {
  Context c;
  Object cert, key, other, pub;
  ASSERT_EQ(decode(cert, c.ctx, pkiFile("own-1024.der")), 0);
  Bytes p8 = pkiFile("rsa-1024.p8.der"), p8other = pkiFile("rsa-512.p8.der");
  ASSERT_EQ(Vumo_keyImport(&key.h, c.ctx, VUMO_KEY_PKCS8, p8.data(), static_cast<std::int32_t>(p8.size())), 0);
  ASSERT_EQ(Vumo_keyImport(&other.h, c.ctx, VUMO_KEY_PKCS8, p8other.data(), static_cast<std::int32_t>(p8other.size())),
            0);
  EXPECT_EQ(Vumo_keyMatchesPublic(key, Vumo_certPublicKey(cert)), 1);
  // A private key given as the public side does not match.
  EXPECT_EQ(Vumo_keyMatchesPublic(key, key), 0);
  EXPECT_EQ(Vumo_certAttachKey(cert, other), 0);
  // Neither another key pair nor the certificate's own public key is accepted. Attaching to
  // something that is not a certificate is a type error.
  EXPECT_EQ(Vumo_certAttachKey(cert, Vumo_certPublicKey(cert)), 0);
  EXPECT_EQ(Vumo_certAttachKey(cert, key), 1);
  EXPECT_EQ(Vumo_certPrivateKey(cert), key.h);
  EXPECT_EQ(Vumo_refCount(key), 2);
  EXPECT_EQ(Vumo_certAttachKey(key, key), VUMO_E_TYPE);
  // Identity of items.
  Object cert2;
  ASSERT_EQ(decode(cert2, c.ctx, pkiFile("own-1024.der")), 0);
  // Two decodes of the same DER are the same item, and so are two nulls; a null and a certificate
  // are not.
  EXPECT_EQ(Vumo_sameItem(cert, cert2), 1);
  EXPECT_EQ(Vumo_sameItem(nullptr, nullptr), 1);
  EXPECT_EQ(Vumo_sameItem(cert, nullptr), 0);
  EXPECT_EQ(Vumo_sameItem(key, other), 0);
  EXPECT_EQ(Vumo_sameItem(key, Vumo_certPublicKey(cert)), 0);  // types differ
  Bytes pubDer = pkiFile("rsa-1024.pub.der");
  ASSERT_EQ(Vumo_keyImport(&pub.h, c.ctx, VUMO_KEY_SPKI, pubDer.data(), static_cast<std::int32_t>(pubDer.size())), 0);
  // A public key imported separately counts as the same item as the certificate's public key.
  EXPECT_EQ(Vumo_sameItem(pub, Vumo_certPublicKey(cert)), 1);
}

// Builds minimal certificates around chosen time values and checks the validity texts that
// decoding stores. It then checks short and empty input, a context that is not one, and null
// handles.
TEST(Certificates, ValidityTextsAndMalformedCertificates) {
  Context c;
  // A certificate assembled around the given validity (decoding does not
  // check the signature).
  Bytes spki = pkiFile("rsa-512.pub.der");
  Bytes name = unhex("3010310e300c06035504030c05746573742e");
  // Slots 0 and 3 pass whole encodings with tag 0: the name, used for both issuer and subject, and
  // the public key. Slots 1 and 2 carry the time values under the tags being tested. The encoding
  // ends at the buffer's end and starts at the returned offset.
  auto make = [&](std::uint8_t tag1, const std::string& t1, std::uint8_t tag2, const std::string& t2) {
    Vumo_slot s[6] = {};
    s[0] = {0, static_cast<std::int32_t>(name.size()), name.data(), nullptr};
    s[1] = {tag1, static_cast<std::int32_t>(t1.size()), reinterpret_cast<const std::uint8_t*>(t1.data()), nullptr};
    s[2] = {tag2, static_cast<std::int32_t>(t2.size()), reinterpret_cast<const std::uint8_t*>(t2.data()), nullptr};
    s[3] = {0, static_cast<std::int32_t>(spki.size()), spki.data(), nullptr};
    Bytes out(1024);
    std::int32_t start = Vumo_derEncode(
        "30(30(A0(020102)020105 30(06092a864886f70d0101050500) X[0+] 30(X[1]X[2]) X[0+] X[3+])"
        "30(06092a864886f70d0101050500) 03(00 0102))",
        out.data(), 1024, s);
    return Bytes(out.begin() + start, out.end());
  };
  // from and to are the expected texts. For "0101010000+0100", its first twelve characters follow
  // "20"; because its eleventh character '+' is not a digit, "00" overwrites from position 12,
  // giving "20010101000000". A first character of '5' or more gives "19", as in "5-12-31".
  struct Case {
    std::uint8_t tag1;
    const char* t1;
    std::uint8_t tag2;
    const char* t2;
    const char* from;  // null: refused
    const char* to;
  } cases[] = {
      {0x17, "010101000000Z", 0x17, "491231235959Z", "20010101000000", "20491231235959"},
      {0x17, "500101000000Z", 0x18, "20510101120000Z", "19500101000000", "20510101120000"},
      {0x17, "0101010000Z", 0x17, "0101010000+0100", "20010101000000", "20010101000000"},
      // Unusual texts are kept as they are, within their field.
      {0x17, "01010100Z", 0x17, "4912312359XZ", "2001010100Z", "20491231235900"},
      {0x18, "2051010112Z", 0x18, "2051O10112000OZ", "2051010112Z", "2051O10112000O"},
      {0x17, "", 0x17, "5-12-31", "20", "195-12-31"},
      {0x04, "010101000000Z", 0x17, "491231235959Z", nullptr, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.t1);
    Bytes der = make(k.tag1, k.t1, k.tag2, k.t2);
    Object cert;
    std::int32_t rc = decode(cert, c.ctx, der);
    // A null from marks a refused time type: tag 0x04 is neither UTCTime (0x17) nor
    // GeneralizedTime (0x18), so decoding reports a mismatch.
    if (k.from == nullptr) {
      EXPECT_EQ(rc, VUMO_E_MISMATCH);
      continue;
    }
    ASSERT_EQ(rc, 0);
    const char *from = nullptr, *to = nullptr;
    Vumo_certValidity(cert, &from, &to);
    EXPECT_STREQ(from, k.from);
    EXPECT_STREQ(to, k.to);
  }
  Bytes ee = pkiFile("ee.der");
  Object cert;
  // Input one byte shorter than the DER's declared size fails the size check, and so does zero
  // length.
  EXPECT_EQ(Vumo_certDecode(&cert.h, c.ctx, ee.data(), static_cast<std::int32_t>(ee.size()) - 1), VUMO_E_MISMATCH);
  EXPECT_EQ(Vumo_certDecode(&cert.h, c.ctx, ee.data(), 0), VUMO_E_MISMATCH);
  void* notCtx = nullptr;
  // A pointer to a null pointer is not a context, and the context is checked before the data. The
  // handle stays null because a failed decode never writes it.
  EXPECT_EQ(Vumo_certDecode(&cert.h, reinterpret_cast<Vumo_ctx*>(&notCtx), ee.data(), 100), VUMO_E_ARGUMENT);
  EXPECT_EQ(cert.h, nullptr);
  // Accessors given null return null or VUMO_E_TYPE.
  EXPECT_EQ(Vumo_certPublicKey(nullptr), nullptr);
  EXPECT_EQ(Vumo_certSerial(nullptr, nullptr), VUMO_E_TYPE);
}

// Names built from (tag, value) pairs per RDN.
Bytes makeName(const std::vector<std::vector<std::pair<std::string, Bytes>>>& rdns) {
  // Every length is written as a single byte, so each piece must stay under 128 bytes. For {cn,
  // "a"}, the pair 06 03 <3 OID bytes> 13 01 61 is 8 bytes; it is wrapped as 30 08, the set as 31
  // 0A and the name as 30 0C.
  Bytes content;
  for (const auto& rdn : rdns) {
    Bytes set;
    for (const auto& [oidAndTag, value] : rdn) {
      // "oidhex/tag"
      auto slash = oidAndTag.find('/');
      Bytes oid = unhex(oidAndTag.substr(0, slash));
      // The tag after '/' is read as hex.
      auto tag = static_cast<std::uint8_t>(std::stoi(oidAndTag.substr(slash + 1), nullptr, 16));
      Bytes pair = {0x06, static_cast<std::uint8_t>(oid.size())};
      pair.insert(pair.end(), oid.begin(), oid.end());
      pair.push_back(tag);
      pair.push_back(static_cast<std::uint8_t>(value.size()));
      pair.insert(pair.end(), value.begin(), value.end());
      set.push_back(0x30);
      set.push_back(static_cast<std::uint8_t>(pair.size()));
      set.insert(set.end(), pair.begin(), pair.end());
    }
    content.push_back(0x31);
    content.push_back(static_cast<std::uint8_t>(set.size()));
    content.insert(content.end(), set.begin(), set.end());
  }
  Bytes out = {0x30, static_cast<std::uint8_t>(content.size())};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each raw name must give the listed text: UTF8String as '=' plus hex, BMPString and T61String
// bytes as UTF-8, control bytes as a backslash and two hex digits, and unlisted OIDs in dotted
// form. Input that is not a SEQUENCE of SETs gives "error".
TEST(Names, TextsByTable) {
  const std::string cn = "550403/13", c = "550406/13", o = "55040a/13", ou = "55040b/16";
  struct Case {
    const char* what;
    Bytes name;
    const char* text;
  } cases[] = {
      {"escapes", makeName({{{c, str("CA")}}, {{o, str("A+B")}}, {{cn, str("x,y")}}}), "C=CA, O=A\\+B, CN=x\\,y"},
      {"UTF8String", makeName({{{"550403/0c", str("AB")}}}), "CN==4142"},
      {"multi-valued", makeName({{{cn, str("a")}, {ou, str("b")}}}), "CN=a + OU=b"},
      {"BMPString", makeName({{{"550403/1e", unhex("00e920ac")}}}), "CN=\xC3\xA9\xE2\x82\xAC"},
      {"T61String byte", makeName({{{"550403/14", unhex("e9")}}}), "CN=\xC3\xA9"},
      {"control bytes", makeName({{{cn, str("a\nb\x01")}}}), "CN=a\\0Ab\\01"},
      {"backslash, quote, semicolon", makeName({{{cn, str("a\\b\";")}}}), "CN=a\\\\b\\\"\\;"},
      {"other types", makeName({{{"55042a/13", str("x")}}, {{"2a864886f70d010901/16", str("m@x")}}}),
       "OID.2.5.4.42=x, EMAIL=m@x"},
      {"named types", makeName({{{"550404/13", str("s")}, {"550405/13", str("1")}, {"550407/13", str("l")},
                                 {"550408/13", str("st")}, {"550409/13", str("w")}, {"55040c/13", str("t")},
                                 {"550411/13", str("z")}}}),
       "SN=s + SERIAL=1 + L=l + ST=st + STREET=w + TITLE=t + ZIP=z"},
      {"empty name", unhex("3000"), ""},
      {"not a name", unhex("3103020101"), "error"},
      {"bad pair", unhex("30053103020101"), "error"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(nameText(k.name.data(), static_cast<std::int32_t>(k.name.size())), k.text) << k.what;
  }
  // Cut texts report the full length plus one.
  Bytes name = makeName({{{cn, str("abcdef")}}});
  char one[1] = {'x'};
  EXPECT_EQ(Vumo_nameToText(name.data(), static_cast<std::int32_t>(name.size()), one, 1), 10);
  EXPECT_EQ(one[0], '\0');
  char five[5];
  EXPECT_EQ(Vumo_nameToText(name.data(), static_cast<std::int32_t>(name.size()), five, 5), 10);
  EXPECT_STREQ(five, "CN=a");
  char small[8] = "xxxxxxx";
  // Malformed input also leaves an empty string in place of the old contents.
  EXPECT_EQ(Vumo_nameToText(unhex("3103").data(), 2, small, 8), VUMO_E_MISMATCH);
  EXPECT_STREQ(small, "");
}

// Searches the whole certificate DER for the index-th value of a dotted OID, counting from 0 in
// DER order; the return is the text length plus one.
TEST(Names, AttributeTextsFoundInCertificates) {
  Bytes ee = pkiFile("ee.der");
  auto n = static_cast<std::int32_t>(ee.size());
  char out[64];
  // The issuer's names come first in the DER.
  ASSERT_EQ(Vumo_findAttributeText(ee.data(), n, "2.5.4.3", 0, out, sizeof out), 8);
  EXPECT_STREQ(out, "Test CA");
  // "Test CA" is 7 characters and returned 8; this value is 15 characters and returns 16. Index 2
  // is past the last match.
  ASSERT_EQ(Vumo_findAttributeText(ee.data(), n, "2.5.4.3", 1, out, sizeof out), 16);
  EXPECT_STREQ(out, "Mobile Client 7");
  EXPECT_EQ(Vumo_findAttributeText(ee.data(), n, "2.5.4.3", 2, out, sizeof out), VUMO_E_NOT_FOUND);
  EXPECT_EQ(Vumo_findAttributeText(ee.data(), n, "2.5.4.99", 0, out, sizeof out), VUMO_E_NOT_FOUND);
  EXPECT_EQ(Vumo_findAttributeText(ee.data(), n, "9.9", 0, out, sizeof out), VUMO_E_LENGTH);
  Bytes bmp = makeName({{{"550403/1e", unhex("0041000a")}}});
  // A BMPString value holding a control character is converted and escaped the way names are: four
  // characters plus the terminator gives 5.
  ASSERT_EQ(Vumo_findAttributeText(bmp.data(), static_cast<std::int32_t>(bmp.size()), "2.5.4.3", 0, out, sizeof out), 5);
  EXPECT_STREQ(out, "A\\0A");
}

TEST(SignedStructures, CertificateResignedMatchesOpenSsl) {
  // PKCS#1 v1.5 signatures are deterministic: re-signing OpenSSL's
  // to-be-signed part with the root's key gives OpenSSL's certificate.
  Context c;
  Object rootKey;
  Bytes p8 = pkiFile("rsa-2048.p8.der");
  ASSERT_EQ(Vumo_keyImport(&rootKey.h, c.ctx, VUMO_KEY_PKCS8, p8.data(), static_cast<std::int32_t>(p8.size())), 0);
  Bytes own = pkiFile("own-1024.der");
  Vumo_slot s[1] = {};
  // The template captures the whole to-be-signed SEQUENCE, tag and length included, in slot 0.
  ASSERT_GT(Vumo_derDecode("30(30[0+]30:03:)", own.data(), static_cast<std::int32_t>(own.size()), s), 0);
  Bytes out(4096);
  std::int32_t start = Vumo_signStructure(rootKey, VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA1, nullptr, s[0].data, s[0].length,
                                          out.data(), 4096);
  ASSERT_GE(start, 0);
  EXPECT_EQ(hex(Bytes(out.begin() + start, out.end())), hex(own));
  // With this key, SHA-256 and PSS are refused as arguments.
  EXPECT_EQ(Vumo_signStructure(rootKey, VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA256, nullptr, s[0].data, s[0].length,
                               out.data(), 4096),
            VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_signStructure(rootKey, VUMO_RSA_PSS | VUMO_DIGEST_SHA1, nullptr, s[0].data, s[0].length, out.data(),
                               4096),
            VUMO_E_ARGUMENT);
  Object cert;
  ASSERT_EQ(Vumo_certDecode(&cert.h, c.ctx, own.data(), static_cast<std::int32_t>(own.size())), 0);
  // A certificate handle cannot sign.
  EXPECT_EQ(Vumo_signStructure(cert, VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA1, nullptr, s[0].data, s[0].length, out.data(),
                               4096),
            VUMO_E_TYPE);
  // Too small a buffer reports the missing bytes.
  EXPECT_EQ(Vumo_signStructure(rootKey, VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA1, nullptr, s[0].data, s[0].length, out.data(),
                               static_cast<std::int32_t>(own.size()) - 3),
            -3);
}

// Requests made here for two RSA keys and one DSA key must pass `openssl req -verify`, name the
// expected signature algorithm, and parse back to the same key and subject. A one-bit change in
// the subject makes parsing fail and clears every output.
TEST(SignedStructures, RequestsWeMakeVerifyWithOpenSsl) {
  Context c;
  vtest::TempDir dir;
  Bytes subject = makeName({{{"550406/13", str("CA")}}, {{"550403/13", str("Request")}}});
  Bytes attributes = unhex("301006092a864886f70d010907310313017a");  // challengePassword "z"
  struct Case {
    const char* key;
    // 0 for the DSA key, which OpenSSL then reports as dsaWithSHA1.
    std::int32_t flags;
    const char* signature;
  } cases[] = {{"rsa-1024", VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA1, "sha1WithRSAEncryption"},
               {"rsa-512", VUMO_RSA_PKCS1 | VUMO_DIGEST_MD5, "md5WithRSAEncryption"},
               {"dsa-1024", 0, "dsaWithSHA1"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key);
    Object key;
    Bytes p8 = pkiFile(std::string(k.key) + ".p8.der");
    ASSERT_EQ(Vumo_keyImport(&key.h, c.ctx, VUMO_KEY_PKCS8, p8.data(), static_cast<std::int32_t>(p8.size())), 0);
    Bytes out(2048);
    // The request is written to the end of the buffer and starts at the returned offset.
    std::int32_t start = Vumo_p10Create(key, k.flags, nullptr, subject.data(), static_cast<std::int32_t>(subject.size()),
                                        attributes.data(), static_cast<std::int32_t>(attributes.size()), out.data(),
                                        2048);
    ASSERT_GE(start, 0);
    Bytes req(out.begin() + start, out.end());
    std::string file = std::string(k.key) + ".req";
    dir.write(file, req);
    auto r = vtest::runOpenssl({"req", "-verify", "-inform", "DER", "-in", dir.file(file), "-noout", "-text"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text(r.out.begin(), r.out.end());
    EXPECT_NE(text.find(k.signature), std::string::npos) << text;
    EXPECT_NE(text.find("Request"), std::string::npos);
    // And read back here.
    Object pub;
    const std::uint8_t *subj = nullptr, *attrs = nullptr;
    ASSERT_EQ(Vumo_p10Parse(&pub.h, c.ctx, &subj, &attrs, req.data(), static_cast<std::int32_t>(req.size())), 1);
    EXPECT_EQ(Vumo_keyMatchesPublic(key, pub), 1);
    EXPECT_EQ(hex(subj, subject.size()), hex(subject));
    // The attributes pointer starts at the context-specific [0] tag that wraps them.
    EXPECT_EQ(attrs[0], 0xA0);
    // A changed byte in the subject breaks the signature.
    Bytes bad = req;
    // The first match of the subject bytes is the subject field; flipping the last bit of the
    // match changes the value's final character.
    auto pos = std::search(bad.begin(), bad.end(), subject.begin(), subject.end());
    ASSERT_NE(pos, bad.end());
    pos[subject.size() - 1] ^= 1;
    Object none;
    // A broken signature gives 0 and leaves the key handle and both pointers null.
    EXPECT_EQ(Vumo_p10Parse(&none.h, c.ctx, &subj, &attrs, bad.data(), static_cast<std::int32_t>(bad.size())), 0);
    EXPECT_EQ(none.h, nullptr);
    EXPECT_EQ(subj, nullptr);
    EXPECT_EQ(attrs, nullptr);
  }
}

// Requests made by OpenSSL with SHA-1 for an RSA key and a DSA key must parse here, and the parsed
// public key must verify the request's own signature.
TEST(SignedStructures, OpenSslRequestsVerifyHere) {
  Context c;
  for (const char* key : {"rsa-2048", "dsa-1024"}) {
    auto r = vtest::runOpenssl({"req", "-new", "-sha1", "-key", vtest::pkiPath(std::string(key) + ".pem"), "-subj",
                                "/CN=from openssl", "-outform", "DER"});
    ASSERT_EQ(r.status, 0) << r.err;
    Object pub;
    const std::uint8_t *subj = nullptr, *attrs = nullptr;
    EXPECT_EQ(Vumo_p10Parse(&pub.h, c.ctx, &subj, &attrs, r.out.data(), static_cast<std::int32_t>(r.out.size())), 1)
        << key;
    EXPECT_EQ(Vumo_verifySigned(pub, r.out.data(), static_cast<std::int32_t>(r.out.size())), 1);
  }
}

}  // namespace
