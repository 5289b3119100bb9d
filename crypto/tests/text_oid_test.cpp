// Object identifier hashes and texts, base64 (against OpenSSL's), and the
// text sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "openssl_runner.h"
#include "test_bytes.h"
#include "vumo/oid.h"
#include "vumo/text.h"

namespace {

using vtest::Bytes;
using vtest::unhex;

// Decodes content bytes under tag 6 into a buffer of room bytes prefilled with 'x'. It gives
// "text/length", or, when the result is negative, "error:" plus whatever text sits before the
// first zero byte.
std::string oidText(const std::string& content, std::int32_t room = 64) {
  Bytes c = unhex(content);
  Vumo_slot s{6, static_cast<std::int32_t>(c.size()), c.data(), nullptr};
  std::string out(static_cast<std::size_t>(room), 'x');
  std::int32_t n = Vumo_oidToText(&s, out.data(), room);
  if (n < 0) {
    return "error:" + std::string(out.c_str());
  }
  return out.c_str() + std::string("/") + std::to_string(n);
}

TEST(Oid, HashesOfKnownIdentifiers) {
  Bytes data = unhex("2a864886f70d010701");
  Bytes sha1 = unhex("2b0e03021a");
  EXPECT_EQ(Vumo_oidHash(data.data(), static_cast<std::int32_t>(data.size())), 0xCC830051u);
  EXPECT_EQ(Vumo_oidHash(sha1.data(), static_cast<std::int32_t>(sha1.size())), 0x23AD4EDFu);
  EXPECT_EQ(vumo::oid::kHashData, 0xCC830051u);
  EXPECT_EQ(vumo::oid::kHashSha1, 0x23AD4EDFu);
  EXPECT_STREQ(Vumo_oidName(data.data(), static_cast<std::int32_t>(data.size())), "data");
  // Eight of the nine bytes name nothing, because the lookup needs the whole identifier.
  EXPECT_EQ(Vumo_oidName(data.data(), 8), nullptr);
}

TEST(Oid, TextsByTable) {
  struct Case {
    const char* content;
    std::int32_t room;
    const char* text;
  } cases[] = {
      {"2a864886f70d", 64, "1.2.840.113549/14"},
      {"550403", 64, "2.5.4.3/7"},
      {"8837", 64, "2.999/5"},
      {"2a864886f70d", 6, "1.2.8/14"},  // cut, untruncated length returned
      {"2a864886f7", 64, "error:"},     // ends inside an arc
      {"2a9080808000", 64, "error:"},   // arc above 32 bits
      {"", 64, "error:"},
  };
  for (const auto& c : cases) {
    // The untruncated length lets a caller size a buffer after one cut call: it is 14 here, while
    // room 6 holds five characters and a zero.
    EXPECT_EQ(oidText(c.content, c.room), c.text) << c.content;
  }
  // The slots point at the content two bytes into kSha1: an equal slot gives 1, a different tag
  // gives 0 and a shorter length gives -1.
  Bytes item(vumo::oid::kSha1, vumo::oid::kSha1 + sizeof vumo::oid::kSha1);
  Vumo_slot same{6, 5, item.data() + 2, nullptr};
  Vumo_slot otherTag{4, 5, item.data() + 2, nullptr};
  Vumo_slot shorter{6, 4, item.data() + 2, nullptr};
  EXPECT_EQ(Vumo_oidEqual(&same, vumo::oid::kSha1), 1);
  EXPECT_EQ(Vumo_oidEqual(&otherTag, vumo::oid::kSha1), 0);
  EXPECT_EQ(Vumo_oidEqual(&shorter, vumo::oid::kSha1), -1);
}

TEST(Base64, EdgeCasesAndLineBreaks) {
  char out[16] = {};
  const std::uint8_t two[] = {0xFB, 0xFF};
  EXPECT_EQ(Vumo_base64Encode(two, 2, out), 4);
  EXPECT_EQ(std::string(out, 4), "+/8=");
  const std::uint8_t three[] = {'a', 'b', 'c'};
  EXPECT_EQ(Vumo_base64Encode(three, 3, out), 4);
  EXPECT_EQ(std::string(out, 4), "YWJj");
  // A null output only counts, and even one input byte takes four characters with padding.
  EXPECT_EQ(Vumo_base64Encode(three, 3, nullptr), 4);
  EXPECT_EQ(Vumo_base64Encode(three, 1, nullptr), 4);

  std::uint8_t bytes[16];
  EXPECT_EQ(Vumo_base64Decode("YWJj", -1, bytes), 3);
  // Length -1 reads up to the terminator, and the line break is skipped.
  EXPECT_EQ(Vumo_base64Decode("YW\nJj", -1, bytes), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "abc");
  EXPECT_EQ(Vumo_base64Decode("+/8=", 4, bytes), 2);
  EXPECT_EQ(Vumo_base64Decode("+/8=", 4, nullptr), 2);
  EXPECT_EQ(Vumo_base64Decode("YQ==", 4, nullptr), 1);
  // Three characters end inside a group, so nothing decodes.
  EXPECT_EQ(Vumo_base64Decode("YQ=", 3, nullptr), 0);
}

TEST(Base64, RandomDataMatchesOpenSsl) {
  std::mt19937 rng(1009);
  vtest::TempDir dir;
  // One file holding every message's encoding on its own line, encoded by
  // OpenSSL one message at a time would be slow; instead encode one long
  // message and compare, then cut it at every remainder of three.
  Bytes data = vtest::randomBytes(rng, 3000);
  dir.write("in", data);
  auto r = vtest::runOpenssl({"base64", "-A", "-in", dir.file("in")});
  ASSERT_EQ(r.status, 0);
  std::string expected(r.out.begin(), r.out.end());
  // OpenSSL ends its output with a line break, which our encoder does not add.
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
    expected.pop_back();
  }
  std::string ours(static_cast<std::size_t>(Vumo_base64Encode(data.data(), 3000, nullptr)), '\0');
  Vumo_base64Encode(data.data(), 3000, ours.data());
  EXPECT_EQ(ours, expected);
  // OpenSSL's line-broken form decodes to the same bytes.
  auto wrapped = vtest::runOpenssl({"base64", "-in", dir.file("in")});
  ASSERT_EQ(wrapped.status, 0);
  Bytes back(3000 + 3);
  std::string text(wrapped.out.begin(), wrapped.out.end());
  // The default OpenSSL output is split into lines, which the decoder must skip.
  EXPECT_EQ(Vumo_base64Decode(text.c_str(), static_cast<std::int32_t>(text.size()), back.data()), 3000);
  back.resize(3000);
  EXPECT_EQ(back, data);
  // Lengths 1 to 5 end with every remainder of three, so each padding form round-trips.
  for (std::int32_t n : {1, 2, 3, 4, 5}) {
    std::string part(static_cast<std::size_t>(Vumo_base64Encode(data.data(), n, nullptr)), '\0');
    Vumo_base64Encode(data.data(), n, part.data());
    Bytes dec(8);
    ASSERT_EQ(Vumo_base64Decode(part.c_str(), -1, dec.data()), n);
    EXPECT_TRUE(std::equal(dec.begin(), dec.begin() + n, data.begin()));
  }
}

TEST(TextSink, MeasuresCutsAndTerminates) {
  char buf[6];
  Vumo_text t{buf, 0, 6};
  Vumo_textPutString(&t, "ab");
  Vumo_textPutCodePoint(&t, 0x20AC);  // three bytes: fits (5 of 5)
  Vumo_textPutCodePoint(&t, 0xE9);    // two bytes: does not fit
  Vumo_textPutByte(&t, 'z');          // would fit by size, but the text is already cut
  // length counts every byte asked for, 2 + 3 + 2 + 1 = 8, even the dropped ones. Terminate adds
  // one for the zero and returns 9, the buffer size that would have held everything.
  EXPECT_EQ(t.length, 8);
  EXPECT_EQ(Vumo_textTerminate(&t), 9);
  // The zero lands right after the five bytes that fit.
  EXPECT_STREQ(buf, "ab\xE2\x82\xAC");

  // A null buffer only measures: 4294967295 has 10 digits.
  Vumo_text measure{nullptr, 0, 0};
  Vumo_textPutNumber(&measure, 4294967295u);
  EXPECT_EQ(measure.length, 10);
  EXPECT_EQ(Vumo_textTerminate(&measure), 11);

  char one[1] = {'x'};
  Vumo_text tiny{one, 0, 1};
  Vumo_textPutString(&tiny, "abc");
  // None of "abc" fits beside the terminator in one byte, so the only byte written is the zero.
  EXPECT_EQ(Vumo_textTerminate(&tiny), 4);
  EXPECT_EQ(one[0], '\0');

  char rev[8];
  Vumo_text r{rev, 0, 8};
  Vumo_textPutString(&r, "x123");
  // Reverses the bytes from index 1 on, leaving the x in place.
  Vumo_textReverseFrom(&r, 1);
  Vumo_textTerminate(&r);
  EXPECT_STREQ(rev, "x321");
}

TEST(TextSink, BmpToUtf8AndCopies) {
  Bytes bmp = unhex("0041 00e9 20ac 0000 0042");
  // Big-endian two-byte units become a malloc'd UTF-8 string, freed with std::free: 00e9 gives C3
  // A9 and 20ac gives E2 82 AC.
  char* s = Vumo_bmpToUtf8(bmp.data(), static_cast<std::int32_t>(bmp.size()));
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "A\xC3\xA9\xE2\x82\xAC");
  std::free(s);
  s = Vumo_bmpToUtf8(bmp.data(), 3);  // odd length: the last byte is ignored
  EXPECT_STREQ(s, "A");
  std::free(s);
  // -1: up to the 00 00 terminator; a character with a zero byte (01 00)
  // does not end the text.
  struct Case {
    const char* hex;
    const char* utf8;
  };
  for (const Case& c : {Case{"0041 00e9 20ac 0000 0042", "A\xC3\xA9\xE2\x82\xAC"}, Case{"0000", ""},
                        Case{"0100 0041 0000", "\xC4\x80" "A"}}) {
    const Bytes b = unhex(c.hex);
    s = Vumo_bmpToUtf8(b.data(), -1);
    ASSERT_NE(s, nullptr) << c.hex;
    EXPECT_STREQ(s, c.utf8) << c.hex;
    std::free(s);
  }
  // A negative length other than -1 yields an empty string rather than null.
  s = Vumo_bmpToUtf8(bmp.data(), -2);
  EXPECT_STREQ(s, "");
  std::free(s);
  char* copy = Vumo_strdup("text");
  EXPECT_STREQ(copy, "text");
  std::free(copy);
  // A null source gives null rather than failing.
  EXPECT_EQ(Vumo_strdup(nullptr), nullptr);
}

}  // namespace
