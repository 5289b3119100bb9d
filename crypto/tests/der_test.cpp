// The DER template engine: decoding, encoding, the bounds on every read, and
// encodings compared with OpenSSL's own from the same description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "openssl_runner.h"
#include "test_bytes.h"
#include "vumo/bignum.h"
#include "vumo/der.h"

namespace {

using vtest::Bytes;
using vtest::hex;
using vtest::unhex;

// With tag 0 and no writer, the encoder uses these bytes as the content exactly as given.
Vumo_slot slotOf(const Bytes& b) { return Vumo_slot{0, static_cast<std::int32_t>(b.size()), b.data(), nullptr}; }

// Vumo_derEncode fills the buffer from its end and returns where the encoding starts, so the tail
// from there is the result. A negative return, such as a buffer shortfall, gives an empty result.
Bytes encode(const char* templ, const Vumo_slot* slots, std::int32_t room = 4096) {
  Bytes out(static_cast<std::size_t>(room));
  std::int32_t start = Vumo_derEncode(templ, out.data(), room, slots);
  if (start < 0) {
    return {};
  }
  return Bytes(out.begin() + start, out.end());
}

TEST(DerDecode, MatchesAndRefusesByTable) {
  struct Case {
    const char* templ;
    const char* data;
    const char* result;
  } cases[] = {
      {"30(02[0]02[1])", "3006020101020102", "ok"},
      {"30(02[0]02[1])", "3009020101020102020103", "error"},  // one INTEGER too many
      {"30(02[0]02[1])", "3003020101", "error"},              // one missing
      {"30(02[0]02?[1])", "3003020101", "ok"},
      {"30(X[0]*[1])", "3006040100020100 01", "error"},       // trailing byte after the SEQUENCE
      {"30(X[0]*[1])", "30060401000201 00", "ok"},
      {"30(020100 0500)", "30050201000500", "ok"},            // literal bytes
      {"30(020100 0500)", "30050201010500", "error"},
      {"30(02:)", "3003020105", "ok"},
      {"30@(02[0])", "3080020105 0000", "ok"},                // indefinite where allowed
      {"30(02[0])", "3080020105 0000", "error"},              // and refused elsewhere
      {"04[0]", "0485000000000101", "error"},                 // five length bytes
      {"04[0]", "048480000000", "error"},                     // above 0x7FFFFFFF
      {"04[0]", "0482 0100 00", "error"},                     // runs past the data
      {"30(02[0]", "3003020101", "template"},
  };
  // Success consumes the whole input and returns its length. Data that departs from the template
  // gives VUMO_E_MISMATCH, and an unbalanced template gives VUMO_E_TEMPLATE. The X[0]*[1] rows
  // show that a byte after the outer SEQUENCE is refused, and indefinite length passes only where
  // the template has @.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " " + c.data);
    Bytes d = unhex(c.data);
    Vumo_slot s[8] = {};
    std::int32_t r = Vumo_derDecode(c.templ, d.data(), static_cast<std::int32_t>(d.size()), s);
    if (std::string(c.result) == "ok") {
      EXPECT_EQ(r, static_cast<std::int32_t>(d.size()));
    } else if (std::string(c.result) == "template") {
      EXPECT_EQ(r, VUMO_E_TEMPLATE);
    } else {
      EXPECT_EQ(r, VUMO_E_MISMATCH);
    }
  }
}

TEST(DerDecode, SlotsHoldContentOrWholeElement) {
  Bytes d = unhex("300a02020102a0040402aabb");
  Vumo_slot s[4] = {};
  // A plain [n] slot gets the content: s[0] points past 02 02, at offset 4, with length 2. A [n+]
  // slot gets the whole element: s[1] points at the A0 tag, at offset 6, and its length of 6
  // includes the header.
  ASSERT_EQ(Vumo_derDecode("30(02[0]A0[1+](04[2])A1?[3])", d.data(), static_cast<std::int32_t>(d.size()), s), 12);
  EXPECT_EQ(s[0].tag, 0x02);
  EXPECT_EQ(s[0].length, 2);
  EXPECT_EQ(s[0].data, d.data() + 4);
  EXPECT_EQ(s[1].tag, 0xA0);
  EXPECT_EQ(s[1].length, 6);
  EXPECT_EQ(s[1].data, d.data() + 6);
  EXPECT_EQ(hex(s[2].data, static_cast<std::size_t>(s[2].length)), "aabb");
  // The absent optional element.
  EXPECT_EQ(s[3].tag, -1);
  EXPECT_EQ(s[3].length, -1);
  EXPECT_EQ(s[3].data, nullptr);
}

TEST(DerDecode, CertificateTemplateWithAndWithoutVersion) {
  // Elements written with a colon fill no slot. X[3] and X[4] take the two one-byte UTCTimes (tag
  // 0x17) inside validity, and s[6] stays empty because there is no A3.
  const char* templ = "30(30(A0?:02[0]30:30[1+]30(X[3]X[4])30[2+]30[5+]A1?:A2?:A3?[6])30:03[7])";
  // tbsCertificate with or without [0] version, then algorithm and signature.
  std::string body = "020101" "3000" "3000" "3006170130" "170131" "3000" "3000";
  for (bool version : {true, false}) {
    std::string tbs = (version ? std::string("a003020102") : "") + body;
    // The length byte is half the hex digit count, which is valid only in the one-byte short form
    // that these bodies fit.
    std::string tbsElem = "30" + hex(Bytes{static_cast<std::uint8_t>(tbs.size() / 2)}) + tbs;
    std::string all = tbsElem + "3000" + "030100";
    std::string cert = "30" + hex(Bytes{static_cast<std::uint8_t>(all.size() / 2)}) + all;
    Bytes d = unhex(cert);
    Vumo_slot s[8] = {};
    ASSERT_EQ(Vumo_derDecode(templ, d.data(), static_cast<std::int32_t>(d.size()), s),
              static_cast<std::int32_t>(d.size()));
    EXPECT_EQ(s[0].length, 1);
    EXPECT_EQ(s[3].tag, 0x17);
    EXPECT_EQ(s[6].data, nullptr);  // no extensions
    EXPECT_EQ(s[7].length, 1);
  }
}

TEST(DerDecode, EveryTruncationOfAnEncodingIsRefused) {
  // The 300 content bytes force a three-byte length header, so prefixes end inside headers as well
  // as inside content. Every prefix shorter than the encoding must fail.
  Bytes big(300, 0x5A);
  Vumo_slot in[2] = {slotOf(big), slotOf(unhex("0102"))};
  Bytes d = encode("30(04[0]30(02[1]))", in);
  ASSERT_FALSE(d.empty());
  for (std::size_t n = 0; n < d.size(); ++n) {
    Vumo_slot s[2] = {};
    EXPECT_EQ(Vumo_derDecode("30(04[0]30(02[1]))", d.data(), static_cast<std::int32_t>(n), s), VUMO_E_MISMATCH)
        << n;
  }
}

TEST(DerLength, HeadersWithinTheLimit) {
  struct Case {
    const char* data;
    std::int32_t limit;
    std::int32_t result;
  } cases[] = {
      {"0400", 2, 0},          {"0403aabbcc", 5, 3},  {"0403aabbcc", 4, -2}, {"0481c8", 3, -2},
      {"0480", 2, -1},         {"04", 1, -2},         {"0485", 2, -2},       {"04848000000000", 7, -2},
      {"0482012c", 4 + 300, 300},
  };
  // Vumo_derLength returns the content length, or -1 for the indefinite 0x80 form. It returns -2
  // for a cut header, five length bytes, a length above 0x7FFFFFFF, or content past the limit:
  // 0481c8 announces 200 bytes under a limit of 3.
  for (const auto& c : cases) {
    Bytes d = unhex(c.data);
    // Padding the data out to the limit keeps every read the call may make inside the vector.
    d.resize(static_cast<std::size_t>(std::max<std::int32_t>(c.limit, static_cast<std::int32_t>(d.size()))));
    const std::uint8_t* p = d.data();
    EXPECT_EQ(Vumo_derLength(&p, c.limit), c.result) << c.data;
  }
  Bytes e = unhex("3003020105ff");
  // Header plus content is 2 + 3 = 5, and the trailing ff is ignored. A limit of 4 cuts the
  // element, which gives -1.
  EXPECT_EQ(Vumo_derSize(e.data(), 6), 5);
  EXPECT_EQ(Vumo_derSize(e.data(), 4), -1);
}

TEST(DerIndefinite, MeasuresFlattensAndCapsNesting) {
  // Constructed OCTET STRING in pieces, one of them indefinite itself.
  Bytes d = unhex("0402aabb 2480 0401cc 0000 0401dd 0000");
  // The bytes are the content of an outer indefinite string up to its end marker: 0402aabb, then a
  // nested indefinite piece holding 0401cc and its 0000, then 0401dd and the outer 0000, 14 bytes
  // in all. With a null output the call only measures and moves p past them.
  const std::uint8_t* p = d.data();
  EXPECT_EQ(Vumo_derIndefinite(nullptr, &p, static_cast<std::int32_t>(d.size())), 14);
  EXPECT_EQ(p, d.data() + d.size());
  std::uint8_t flat[8];
  p = d.data();
  ASSERT_EQ(Vumo_derIndefinite(flat, &p, static_cast<std::int32_t>(d.size())), 4);
  EXPECT_EQ(hex(flat, 4), "aabbccdd");
  // Missing end marker.
  Bytes open = unhex("0402aabb");
  p = open.data();
  EXPECT_EQ(Vumo_derIndefinite(nullptr, &p, 4), -1);
  // Nesting deeper than the cap.
  Bytes deep;
  for (int i = 0; i < VUMO_DER_MAX_DEPTH + 2; ++i) {
    deep.push_back(0x30);
    deep.push_back(0x80);
  }
  // MAX_DEPTH + 2 nested headers plus the outer level need MAX_DEPTH + 3 end markers, so no marker
  // is missing and only the depth cap can fail.
  for (int i = 0; i < VUMO_DER_MAX_DEPTH + 3; ++i) {
    deep.push_back(0);
    deep.push_back(0);
  }
  p = deep.data();
  EXPECT_EQ(Vumo_derIndefinite(nullptr, &p, static_cast<std::int32_t>(deep.size())), -1);
}

TEST(DerEncode, LengthHeadersAndShortBuffers) {
  Bytes c200(200, 1), c300(300, 2);
  Vumo_slot s200 = slotOf(c200), s300 = slotOf(c300);
  Bytes e200 = encode("04[0]", &s200);
  Bytes e300 = encode("04[0]", &s300);
  // 200 needs the long form with one length byte (81 c8), and 300 needs two (82 01 2c).
  EXPECT_EQ(hex(e200.data(), 3), "0481c8");
  EXPECT_EQ(hex(e300.data(), 4), "0482012c");
  std::vector<std::uint8_t> small(e300.size() - 10, 0xEE);
  // Ten bytes short returns -10, the shortfall, and the loop below checks that no byte was
  // written.
  EXPECT_EQ(Vumo_derEncode("04[0]", small.data(), static_cast<std::int32_t>(small.size()), &s300), -10);
  for (auto b : small) {
    ASSERT_EQ(b, 0xEE);  // nothing written
  }
  EXPECT_EQ(Vumo_derEncode("04[0", small.data(), 10, &s300), VUMO_E_TEMPLATE);
}

TEST(DerEncode, SlotsWritersOptionalsAndLiterals) {
  Vumo_word words[2] = {0x80000000u, 0};
  Bytes alg = unhex("300d06092a864886f70d0101010500");
  Bytes raw = unhex("0080ff");
  const char* oidText = "2.5.4.3";
  Vumo_slot s[6] = {};
  // The BigNum writer takes length as a word count, low word first. {0x80000000, 0} is the value
  // 0x80000000: its zero top word is dropped and a 00 sign byte is added, giving 02 05 00 80 00 00
  // 00.
  s[0] = {0, 2, reinterpret_cast<const std::uint8_t*>(words), Vumo_derWriteBigNum};
  s[1] = {0, static_cast<std::int32_t>(raw.size()), raw.data(), Vumo_derWriteBytes};
  s[2] = {0, static_cast<std::int32_t>(alg.size()), alg.data(), nullptr};
  s[3] = {0, 7, reinterpret_cast<const std::uint8_t*>(oidText), Vumo_derWriteOidText};
  s[4] = {0x13, 2, reinterpret_cast<const std::uint8_t*>("hi"), nullptr};
  s[5] = {0, 0, nullptr, nullptr};  // optional, absent
  // The & slots get their content from their writers, and X[2+] writes the slot's bytes as a whole
  // element. X[4] takes tag 0x13 from its slot, and A0? is left out because s[5] is empty.
  Bytes e = encode("30(020100 02[0&]02[1&]X[2+]06[3&]X[4]A0?[5])", s);
  EXPECT_EQ(hex(e), "3027" "020100" "02050080000000" "02030080ff" "300d06092a864886f70d0101010500" "0603550403"
                    "13026869");
}

// OpenSSL builds DER from a textual description; our encoder must give the
// same bytes from the same values.
TEST(DerEncode, MatchesOpenSslGenconf) {
  vtest::TempDir dir;
  Bytes big(300, 0x41);
  dir.write("conf",
            "asn1 = SEQUENCE:top\n"
            "[top]\n"
            "a = INTEGER:0x00FF\n"
            "b = OID:1.2.840.113549.1.1.1\n"
            "c = FORMAT:HEX,OCTETSTRING:" + hex(big) + "\n"
            "d = EXPLICIT:0,SEQUENCE:inner\n"
            "e = NULL\n"
            "[inner]\n"
            "x = INTEGER:0x8000000000\n"
            "y = UTF8String:ab\n");
  auto r = vtest::runOpenssl({"asn1parse", "-genconf", dir.file("conf"), "-noout", "-out", dir.file("der")});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes expected = dir.read("der");

  Bytes ff = unhex("ff");
  Bytes x = unhex("8000000000");
  const char* oid = "1.2.840.113549.1.1.1";
  Vumo_slot s[5] = {};
  // The bytes writer adds the 00 sign byte that genconf's 0x00FF and 0x8000000000 also carry, as
  // the decoded 00ff and 008000000000 show.
  s[0] = {0, 1, ff.data(), Vumo_derWriteBytes};
  s[1] = {0, static_cast<std::int32_t>(std::strlen(oid)), reinterpret_cast<const std::uint8_t*>(oid),
          Vumo_derWriteOidText};
  s[2] = slotOf(big);
  s[3] = {0, 5, x.data(), Vumo_derWriteBytes};
  s[4] = {0x0C, 2, reinterpret_cast<const std::uint8_t*>("ab"), nullptr};
  EXPECT_EQ(hex(encode("30(02[0&]06[1&]04[2]A0(30(02[3&]X[4]))0500)", s)), hex(expected));

  // And our decoder reads OpenSSL's bytes back into the same pieces.
  Vumo_slot d[6] = {};
  ASSERT_EQ(Vumo_derDecode("30(02[0]06[1]04[2]A0(30(02[3]0C[4]))05[5])", expected.data(),
                           static_cast<std::int32_t>(expected.size()), d),
            static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(hex(d[0].data, 2), "00ff");
  EXPECT_EQ(d[2].length, 300);
  EXPECT_EQ(hex(d[3].data, static_cast<std::size_t>(d[3].length)), "008000000000");
  EXPECT_EQ(d[5].length, 0);
}

TEST(DerNumbers, IntWordsSmallIntsAndOidTexts) {
  struct IntCase {
    const char* content;
    std::int32_t words;
  } ints[] = {{"00", 0}, {"01", 1}, {"00ffffffff", 1}, {"0100000000", 2}, {"0000000001", 1}};
  for (const auto& c : ints) {
    Bytes b = unhex(c.content);
    Vumo_slot s = slotOf(b);
#if defined(ZAN_CRYPTO_MODULE)
    // The count here is the content length after one leading zero byte, rounded up to whole words.
    // For example, 00ffffffff gives (5 - 1 + 3) / 4 = 1, and this formula matches the table for
    // every row.
    std::int32_t expected = static_cast<std::int32_t>((b.size() - (b[0] == 0 ? 1 : 0) + 3) / 4);
#else
    std::int32_t expected = c.words;
#endif
    EXPECT_EQ(Vumo_derIntWords(&s), expected) << c.content;
  }
  struct SmallCase {
    const char* item;
    std::int32_t value;
  } smalls[] = {{"020100", 0},         {"02017f", 127},         {"020180", -128},       {"02020800", 2048},
                {"0204ffffffff", -1},  {"02047fffffff", INT32_MAX}, {"02050100000000", INT32_MAX},
                {"0205ff00000000", INT32_MIN}, {"020500000000ff", 255}};
  // Vumo_derSmallInt reads a whole INTEGER item and clamps the value to int32. So 2^32 gives
  // INT32_MAX, ff00000000 gives INT32_MIN, and 00000000ff still gives 255.
  for (const auto& c : smalls) {
    EXPECT_EQ(Vumo_derSmallInt(unhex(c.item).data()), c.value) << c.item;
  }
  struct OidCase {
    const char* text;
    const char* content;  // empty: refused
  } oids[] = {{"1.2.840.113549", "2a864886f70d"}, {"2.5.4.3", "550403"}, {"2.999", "8837"},
              {"1.40", ""},                       {"3.1", ""},           {"1", ""},
              {"1.2.", ""},                       {"1..2", ""},          {"1.2.4294967296", ""},
              {"1.2.4294967295", "2a8fffffff7f"}};
  // These are refused: arc 40 under first arc 1, a first arc above 2, a lone arc, empty arcs, and
  // an arc above 2^32 - 1. 2.999 encodes 80 + 999 = 1079 = 8 * 128 + 55 as 88 37.
  for (const auto& c : oids) {
    std::uint8_t out[32];
    std::int32_t n = Vumo_oidFromText(c.text, static_cast<std::int32_t>(std::strlen(c.text)), out, 32);
    if (std::string(c.content).empty()) {
      EXPECT_EQ(n, -1) << c.text;
    } else {
      ASSERT_GT(n, 0) << c.text;
      EXPECT_EQ(hex(out, static_cast<std::size_t>(n)), c.content) << c.text;
    }
  }
}

TEST(DerAttributes, FindsAttributeAndValue) {
  // Two attributes: friendlyName with two values, localKeyId with one.
  Bytes list = unhex(
      "3015 06092a864886f70d010914 3108 1e020041 1e020042"
      "3011 06092a864886f70d010915 3104 04020102");
  Bytes friendly = unhex("06092a864886f70d010914");
  Bytes unknown = unhex("06092a864886f70d010916");
  const std::uint8_t* out = nullptr;
  auto n = static_cast<std::int32_t>(list.size());
  // Index 1 is the second value in friendlyName's set, giving length 4 with out at 1e020042. Index
  // 2 is past the two values, so it gives -1.
  ASSERT_EQ(Vumo_derFindAttribute(list.data(), n, friendly.data(), 1, &out), 4);
  EXPECT_EQ(hex(out, 4), "1e020042");
  EXPECT_EQ(Vumo_derFindAttribute(list.data(), n, friendly.data(), 2, &out), -1);
  // Index -1 returns the whole attribute instead: 0x17 = 23 bytes, starting at the list's first
  // byte.
  ASSERT_EQ(Vumo_derFindAttribute(list.data(), n, friendly.data(), -1, &out), 0x17);
  EXPECT_EQ(out, list.data());
  // An absent OID gives -2, even when the list is one byte short.
  EXPECT_EQ(Vumo_derFindAttribute(list.data(), n, unknown.data(), 0, &out), -2);
  EXPECT_EQ(Vumo_derFindAttribute(list.data(), n - 1, unknown.data(), 0, &out), -2);
}

}  // namespace
