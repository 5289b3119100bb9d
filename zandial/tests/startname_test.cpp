// Which connection a run is for, over a table of command lines and files.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "cmdline.h"
#include "startname.h"
#include "zan/zanconfig.h"
#include "zantest/temp_dir.h"

namespace {

struct NameCase {
  std::string file;
  std::string line;
  std::string name;
  unsigned message;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

const std::string kLongest63(63, 'n');
const std::string kTooLong64(64, 'n');
// The store keeps 63 characters of a section name: the longer name would
// select this section.
const std::string kFile =
    "[ZANDOR]\r\nCurrentConnection=Home\r\n[Office]\r\nSectionType=connection\r\n"
    "[Home]\r\nSectionType=CONNECTION\r\n[Iface]\r\nSectionType=INTERFACE\r\n[" +
    kLongest63 + "]\r\nSectionType=CONNECTION\r\n";

class DialerStartName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DialerStartName, IsTheConnectionOrRefusedWithItsMessage) {
  const NameCase& c = GetParam();
  zantest::TempDir dir;
  const std::string file = dir / "ZANDOR.INI";
  zantest::writeFile(file, c.file);
  const std::u16string path(file.begin(), file.end());
  ZANConfig config(path.c_str());
  const auto line = zandial::ParseCommandLine(c.line);
  const zandial::StartName s = zandial::ResolveConnectionName(config, line);
  EXPECT_EQ(s.name, c.name);
  EXPECT_EQ(s.message, c.message);
  EXPECT_EQ(s.exitCode, c.message == 0 ? 0 : zandial::kExitNoConnection);
}

INSTANTIATE_TEST_SUITE_P(Table, DialerStartName,
                         ::testing::Values(NameCase{kFile, "Office", "Office", 0},
                                           NameCase{kFile, "/u:joe /x", "Home", 0},
                                           NameCase{"[ZANDOR]\r\n", "", "", zandial::IDS_NO_CONNECTION},
                                           NameCase{kFile, "Iface", "", zandial::IDS_NOT_A_CONNECTION},
                                           NameCase{kFile, "Nowhere", "", zandial::IDS_NOT_A_CONNECTION},
                                           NameCase{kFile, "Office /x", "", zandial::IDS_NOT_A_CONNECTION},
                                           NameCase{kFile, kLongest63, kLongest63, 0},
                                           NameCase{kFile, kTooLong64, "", zandial::IDS_NOT_A_CONNECTION}));

}  // namespace
