// What every simulator program reads alike: the numbers its options give.
#include "simroad/program.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

TEST(SimProgramTest, NumbersAreWholeAndInRange) {
  struct Case {
    const char* text;
    long long low, high;
    int base;
    bool ok;
    long long value;  // when ok
  };
  // 0x prefixes and leading zeros count only in base 0 ("010" is 8). In base 10, "0xC0" stops
  // after "0", so the whole-text check fails. The 23-digit text sets ERANGE in strtoll and fails
  // before the range is even looked at.
  const Case cases[] = {
      {"0", 0, 255, 10, true, 0},
      {"255", 0, 255, 10, true, 255},
      {"256", 0, 255, 10, false, 0},
      {"-1", 0, 255, 10, false, 0},
      {"0xC0", 0, 255, 0, true, 0xC0},
      {"0xC0", 0, 255, 10, false, 0},  // "0" and then words
      {"010", 0, 255, 0, true, 8},
      {"", 0, 255, 0, false, 0},
      {"12abc", 0, 255, 10, false, 0},
      {"abc", 0, 255, 10, false, 0},
      {"99999999999999999999999", 0, 0xFFFFFFFFll, 10, false, 0},
      {"4294967295", 1, 0xFFFFFFFFll, 10, true, 0xFFFFFFFFll},
      {"4294967296", 1, 0xFFFFFFFFll, 10, false, 0},
  };
  for (const Case& c : cases) {
    // -7 is never a valid result, so it shows that a failed parse leaves out as it was.
    std::int64_t out = -7;
    EXPECT_EQ(simroad::parseNumber(c.text, c.low, c.high, out, c.base), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : -7) << c.text;
  }
  // The range is checked as long long before the cast, so the largest value still fits a uint32_t.
  std::uint32_t narrow = 0;
  ASSERT_TRUE(simroad::parseNumber("4294967295", 1, 0xFFFFFFFFll, narrow));
  EXPECT_EQ(narrow, 0xFFFFFFFFu);
  int none = 3;
  EXPECT_FALSE(simroad::parseNumber(nullptr, 0, 9, none));
  EXPECT_EQ(none, 3);
}

TEST(SimProgramTest, FilesAreReadWhole) {
  char path[] = "/tmp/simroad_program_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // Binary, as a DER certificate is: a NUL and line ends kept as they are.
  const std::string bytes("ab\0\r\ncd\xFF", 8);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  EXPECT_EQ(simroad::readWholeFile(path), bytes);
  ::unlink(path);
  // Once unlinked, the stream fails to open and the iterator range is empty.
  EXPECT_EQ(simroad::readWholeFile(path), "") << "a file that is not there reads as nothing";
}

}  // namespace
