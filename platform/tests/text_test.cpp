/*
 * Checks the plat text helpers: UTF-8 and UTF-16 conversion in both directions, U+FFFD in place of
 * malformed input, copies cut only at character boundaries, and case-insensitive comparison that
 * folds ASCII letters only.
 */
#include <gtest/gtest.h>

#include "plat/types.h"

namespace {

struct RoundTrip {
  std::string utf8;
  std::u16string utf16;
};

TEST(Text, ConvertsBothWays) {
  // Each pair must convert both ways, from empty input to a four-byte UTF-8 sequence, which
  // becomes a surrogate pair in UTF-16.
  const RoundTrip cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(plat::utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Text, MalformedInputBecomesReplacementCharacter) {
  EXPECT_EQ(plat::utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(plat::utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");     // overlong NUL
  EXPECT_EQ(plat::utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(plat::utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");     // cut short
  EXPECT_EQ(plat::utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, TruncatedCopyNeverSplitsACharacter) {
  char buf[4];
  // A buffer of 4 holds 3 bytes and a terminator; "ab" plus the three-byte sequence would need 5,
  // so the copy stops after "ab" and returns 2.
  EXPECT_EQ(plat::copyUtf8Truncated(buf, sizeof buf, "ab\xE2\x82\xAC"), 2u);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(plat::copyUtf8Truncated(buf, sizeof buf, "abc"), 3u);
  EXPECT_STREQ(buf, "abc");
  // With a size of 1 only the terminator fits, so the result is an empty string and 0.
  EXPECT_EQ(plat::copyUtf8Truncated(buf, 1, "abc"), 0u);
  EXPECT_STREQ(buf, "");
}

TEST(Text, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(plat::equalsNoCase("ZANDOR.INI", "zandor.ini"));
  EXPECT_FALSE(plat::equalsNoCase("\xC3\x89", "\xC3\xA9"));  // É and é stay distinct
  EXPECT_TRUE(plat::equalsNoCase(u"ActiveRDN", u"ACTIVERDN"));
  EXPECT_LT(plat::compareNoCase("abc", "ABD"), 0);
  EXPECT_GT(plat::compareNoCase("abcd", "ABC"), 0);
  EXPECT_EQ(plat::asciiUpper("datatac x"), "DATATAC X");
}

}  // namespace
