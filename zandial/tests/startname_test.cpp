// Which connection a run is for, over a table of command lines and files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include "cmdline.h"
#include "startname.h"
#include "zan/zanconfig.h"
#include "zantest/child_body.h"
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

// Settings that cannot be read (here: no descriptor left to open the file)
// are not taken for a missing connection: the run is refused with its own
// exit code and the store's words, for a named connection and for the
// current one alike.
TEST(DialerStartNameUnreadable, IsNotTakenForAMissingConnection) {
#if defined(__SANITIZE_ADDRESS__)
  // That build's undefined-behaviour checks look at an object's type through
  // a pipe of their own, and fail in a process that has no descriptor left.
  GTEST_SKIP() << "the sanitizer's own type checks need the descriptors this test takes away";
#endif
  zantest::TempDir dir;
  const std::string file = dir / "ZANDOR.INI";
  zantest::writeFile(file, kFile);
  const std::u16string path(file.begin(), file.end());
  zantest::runInChild(
      "few-descriptors", "", [] { return std::string(); },
      [&] {
        for (const char* command : {"Office", ""}) {
          SCOPED_TRACE(command);
          rlimit old{};
          ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
          // The lowest free descriptor number as the limit: none is free.
          const int lowest = ::dup(0);
          ASSERT_GE(lowest, 0);
          ::close(lowest);
          const rlimit none{static_cast<rlim_t>(lowest), old.rlim_max};
          ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
          std::optional<zandial::StartName> s;
          {
            ZANConfig config(path.c_str());
            s = zandial::ResolveConnectionName(config, zandial::ParseCommandLine(command));
          }
          ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
          EXPECT_EQ(s->exitCode, zandial::kExitSettingsUnreadable);
          EXPECT_NE(s->exitCode, zandial::kExitNoConnection);
          EXPECT_EQ(s->name, "");
          EXPECT_NE(s->problem.find("ZANDOR.INI"), std::string::npos) << s->problem;
          EXPECT_NE(s->problem.find("is not known"), std::string::npos) << s->problem;
        }
      },
      20000);
}

}  // namespace
