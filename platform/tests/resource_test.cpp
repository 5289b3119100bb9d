// The resource-script parser.
#include <gtest/gtest.h>

#include "plat/resource.h"

namespace {

TEST(ResourceScript, StringTables) {
  struct Case {
    const char* what;
    const char* script;
    std::map<std::uint32_t, std::string> strings;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one table", "STRINGTABLE\nBEGIN\n  1, \"one\"\n  2 \"two\"\nEND\n", {{1, "one"}, {2, "two"}}},
      {"braces and options", "STRINGTABLE DISCARDABLE { 0x10, \"hex\" }", {{16, "hex"}}},
      {"comments and directives",
       "#include \"ids.h\"\n// a comment\nLANGUAGE LANG_FRENCH, SUBLANG_FRENCH\n/* more\n */ STRINGTABLE BEGIN 3, \"x\" END",
       {{3, "x"}}},
      {"escapes and joined strings", "STRINGTABLE BEGIN 4, \"a\"\"b\\n\\t\\\\\" \"c\" END", {{4, "a\"b\n\t\\c"}}},
      {"UTF-8 text", "STRINGTABLE BEGIN 5, \"À propos\" END", {{5, "À propos"}}},
      {"two tables", "STRINGTABLE BEGIN 1, \"a\" END STRINGTABLE BEGIN 2, \"b\" END", {{1, "a"}, {2, "b"}}},
      {"a long number", "STRINGTABLE BEGIN 7L, \"seven\" END", {{7, "seven"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto parsed = plat::parseResourceScript(c.script, &error);
    ASSERT_TRUE(parsed.has_value()) << error;
    EXPECT_EQ(parsed->strings, c.strings);
  }
}

TEST(ResourceScript, ErrorsNameTheLine) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"STRINGTABLE\nBEGIN\n 1, \"open\n END", "line 3: unterminated string"},
      {"STRINGTABLE BEGIN 1, \"a\"", "line 1: expected a string id"},
      {"STRINGTABLE 1, \"a\" END", "line 1: STRINGTABLE without BEGIN"},
      {"STRINGTABLE BEGIN\n1, \"a\"\n1, \"b\" END", "line 3: string 1 twice"},
      {"STRINGTABLE BEGIN 70000, \"a\" END", "line 1: string id beyond 65535"},
      {"STRINGTABLE BEGIN 1, 2 END", "line 1: expected the text of string 1"},
      {"STRINGTABLE BEGIN 12x, \"a\" END", "line 1: bad number 12x"},
      {"\n\nMENU", "line 3: expected a statement, got 'MENU'"},
      {"STRINGTABLE BEGIN 1, \"a\\q\" END", "line 1: unknown escape"},
      {"@", "line 1: unexpected character '@'"},
      {"STRINGTABLE BEGIN 99999999999, \"a\" END", "line 1: number out of range 99999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::string error;
    EXPECT_FALSE(plat::parseResourceScript(c.script, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
