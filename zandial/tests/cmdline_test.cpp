// The dialer's command line: a table of lines and what they give, the
// password's absence from the notes, and its wipe from the arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cmdline.h"

using zandial::CommandLine;
using zandial::ParseCommandLine;

namespace {

// One table row: the command line, the values and name expected from it, and the expected flags.
struct LineCase {
  const char* line;
  const char* name;
  const char* account;
  const char* password;
  const char* org;
  bool autoConnect;
  bool exitWhenDone;
  bool savePassword;
  bool refused;
  bool nameTooLong;
};
// Lets gtest show a row as its quoted command line.
void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

const std::string k32(32, 'a');
const std::string k33(33, 'a');
const std::string k63(63, 'n');
const std::string k64(64, 'n');
// 16 + 14 letters plus one four-byte UTF-8 sequence, which takes two UTF-16 units: 16 + 2 + 14 =
// 32 units, though it is 34 bytes. kWide33 adds one letter to reach 33.
const std::string kWide32 = std::string(16, 'a') + "\xF0\x9F\x98\x80" + std::string(14, 'b');  // 32 wide
const std::string kWide33 = std::string(17, 'a') + "\xF0\x9F\x98\x80" + std::string(14, 'b');  // 33 wide

class DialerCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DialerCommandLine, GivesTheValuesSwitchesAndName) {
  const LineCase& c = GetParam();
  const CommandLine p = ParseCommandLine(c.line);
  EXPECT_EQ(p.name, c.name);
  EXPECT_EQ(p.accountId, c.account);
  EXPECT_EQ(p.password, c.password);
  EXPECT_EQ(p.orgUnit, c.org);
  EXPECT_EQ(p.autoConnect, c.autoConnect);
  EXPECT_EQ(p.exitWhenDone, c.exitWhenDone);
  EXPECT_EQ(p.savePassword, c.savePassword);
  EXPECT_EQ(p.valueRefused, c.refused);
  EXPECT_EQ(p.nameTooLong, c.nameTooLong);
}

// 33 characters is one more than the 32 an account value may hold.
const std::string kLongAccount = "/u:" + k33 + " Office";
const std::string kFullAccount = "/u:" + k32 + " Office";
const std::string kWideOk = "/o:" + kWide32 + " Office";
const std::string kWideLong = "/o:" + kWide33 + " Office";
// With other options on the line, a refused value still sends the user to
// the logon dialog.
const std::string kLongPasswordAmong = "/u:joe /p:" + k33 + " /x Office";
const std::string kLongOrgAmong = "/o:" + k33 + " /u:joe /p:pw Office";
const std::string kLongAccountAmong = "/p:pw /s /u:" + k33 + " Office";
// A 63-character name fits; kName64 is one longer.
const std::string kName63 = "/x " + k63;
const std::string kName64 = "/x " + k64;

// Fields after the org value: autoConnect, exitWhenDone, savePassword, refused, nameTooLong. Any
// accepted /u, /p or /o value sets autoConnect. A refused value clears it even with other options
// present.
INSTANTIATE_TEST_SUITE_P(
    Table, DialerCommandLine,
    ::testing::Values(LineCase{"", "", "", "", "", false, false, false, false, false},
                      LineCase{"Office", "Office", "", "", "", false, false, false, false, false},
                      LineCase{"/u:joe /x Office", "Office", "joe", "", "", true, true, false, false, false},
                      LineCase{"/u:joe /p:pw /o:sales Office", "Office", "joe", "pw", "sales", true, false, false,
                               false, false},
                      // Options in any order, the last of a kind wins.
                      LineCase{"/o:a /u:b /u:c Office", "Office", "c", "", "a", true, false, false, false, false},
                      // A password holding an option's letters is one password.
                      LineCase{"/p:ab/xcd Office", "Office", "", "ab/xcd", "", true, false, false, false, false},
                      LineCase{"/p:/u:joe Office", "Office", "", "/u:joe", "", true, false, false, false, false},
                      // Names with blanks need no quotes; inner blanks stay, outer ones go.
                      LineCase{"My Office", "My Office", "", "", "", false, false, false, false, false},
                      LineCase{"  /x   My  Office  ", "My  Office", "", "", "", true, true, false, false, false},
                      // "/s" alone does not connect at once.
                      LineCase{"/s Office", "Office", "", "", "", false, false, true, false, false},
                      LineCase{"/s", "", "", "", "", false, false, true, false, false},
                      // After the name nothing is an option.
                      LineCase{"Office /x /u:joe", "Office /x /u:joe", "", "", "", false, false, false, false, false},
                      // Only the exact prefixes are options.
                      LineCase{"/xy Office", "/xy Office", "", "", "", false, false, false, false, false},
                      LineCase{"/U:joe Office", "/U:joe Office", "", "", "", false, false, false, false, false},
                      LineCase{"x/u:joe Office", "x/u:joe Office", "", "", "", false, false, false, false, false},
                      LineCase{"/u Office", "/u Office", "", "", "", false, false, false, false, false},
                      // An empty value is given all the same.
                      LineCase{"/u: Office", "Office", "", "", "", true, false, false, false, false},
                      // 32 characters fit; 33 are refused and the logon dialog asks.
                      LineCase{kFullAccount.c_str(), "Office", k32.c_str(), "", "", true, false, false, false, false},
                      LineCase{kLongAccount.c_str(), "Office", "", "", "", false, false, false, true, false},
                      LineCase{kWideOk.c_str(), "Office", "", "", kWide32.c_str(), true, false, false, false, false},
                      LineCase{kWideLong.c_str(), "Office", "", "", "", false, false, false, true, false},
                      LineCase{kLongPasswordAmong.c_str(), "Office", "joe", "", "", false, true, false, true, false},
                      LineCase{kLongOrgAmong.c_str(), "Office", "joe", "pw", "", false, false, false, true, false},
                      LineCase{kLongAccountAmong.c_str(), "Office", "", "pw", "", false, false, true, true, false},
                      // A name the store would cut is refused, never shortened.
                      LineCase{kName63.c_str(), k63.c_str(), "", "", "", true, true, false, false, false},
                      LineCase{kName64.c_str(), "", "", "", "", true, true, false, false, true}));

TEST(DialerCommandLineNotes, SayWhichOptionsCameButNeverThePassword) {
  const std::string longPassword = "/p:" + std::string(40, 'q') + " Office";
  // The refused password line is included too, to show that a rejected value is also kept out of
  // the notes.
  for (const std::string& line : {std::string("/u:joe /p:Secret9 /o:sales /x /s Office"), longPassword}) {
    const CommandLine p = ParseCommandLine(line);
    std::string all;
    for (const auto& n : p.notes) all += n + "\n";
    EXPECT_NE(all.find("/p detected"), std::string::npos) << all;
    EXPECT_EQ(all.find("Secret9"), std::string::npos) << all;
    EXPECT_EQ(all.find("qqqq"), std::string::npos) << all;
  }
  const CommandLine p = ParseCommandLine("/u:joe /p:Secret9 /o:sales /x /s Office");
  // One note per option, in the order they appear on the line.
  EXPECT_EQ(p.notes,
            (std::vector<std::string>{"/u detected", "/p detected", "/o detected", "/x detected", "/s detected"}));
  const CommandLine refused = ParseCommandLine(longPassword);
  EXPECT_EQ(refused.notes, (std::vector<std::string>{"/p detected", "/p value too long, ignored"}));
}

TEST(DialerCommandLineWipe, ClearsOnlyThePasswordValuesBeforeTheName) {
  // A copy of a process's argument block: contiguous, zero-separated.
  const std::vector<std::string> args = {"zandial", "/u:joe", "/p:Secret9", "/x /p:Two22", "My", "/p:kept"};
  std::vector<char> block;
  std::vector<std::size_t> starts;
  for (const auto& a : args) {
    starts.push_back(block.size());
    block.insert(block.end(), a.begin(), a.end());
    block.push_back('\0');
  }
  std::vector<char*> argv;
  // Every argv pointer points into the one block, so the wipe can be checked across the whole
  // buffer afterwards.
  for (std::size_t s : starts) argv.push_back(block.data() + s);
  const std::string line = zandial::JoinArguments(static_cast<int>(argv.size()), argv.data());
  // argv[0] is left out and the rest are joined with single blanks.
  EXPECT_EQ(line, "/u:joe /p:Secret9 /x /p:Two22 My /p:kept");
  {
    const CommandLine p = ParseCommandLine(line);
    // The later /p wins. "/p:kept" after the name is part of the name, not an option.
    EXPECT_EQ(p.password, "Two22");
    EXPECT_EQ(p.name, "My /p:kept");
  }
  // Two values are cleared, Secret9 and Two22. The /p after the name is left as it is.
  EXPECT_EQ(zandial::WipePasswordArguments(static_cast<int>(argv.size()), argv.data()), 2);
  const std::string_view whole(block.data(), block.size());
  EXPECT_EQ(whole.find("Secret9"), std::string_view::npos);
  EXPECT_EQ(whole.find("Two22"), std::string_view::npos);
  // Everything else is as it was, the option prefixes too.
  EXPECT_STREQ(argv[0], "zandial");
  EXPECT_STREQ(argv[1], "/u:joe");
  EXPECT_STREQ(argv[2], "/p:");
  EXPECT_STREQ(argv[3], "/x /p:");
  EXPECT_STREQ(argv[4], "My");
  EXPECT_STREQ(argv[5], "/p:kept");
  // Secret9's seven bytes after the "/p:" prefix are now zero.
  EXPECT_EQ(std::memcmp(argv[2] + 3, "\0\0\0\0\0\0\0", 7), 0);
}

TEST(DialerCommandLineWipe, WipeStringZeroesTheBytesInPlace) {
  // The text is longer than typical short-string storage, so its characters sit in a separately
  // allocated buffer.
  std::string s = "a long enough secret not to be held in place";
  const char* data = s.data();
  const std::size_t n = s.size();
  zandial::WipeString(s);
  EXPECT_TRUE(s.empty());
  // Reads through the pointer taken before the call. Every former byte must be zero, not just the
  // length reset.
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(data[i], '\0') << i;
}

}  // namespace
