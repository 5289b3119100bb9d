/*
 * Checks RunProgram started from an argument vector or from a fixed command line, with and without
 * a Process to hand back. It also checks how command lines split into arguments by the Windows
 * rules: quotes group blanks, and backslashes are literal except before a quote. A missing program
 * fails with ERROR_FILE_NOT_FOUND.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/cmdline.h"
#include "plat/process.h"
#include "plat/winconst.h"
#include "zan/install.h"

namespace {

TEST(RunProgram, StartsFromAnArgumentVector) {
  plat::Process p;
  // The path written with a backslash and .exe still starts plat_child, and its exit code 6 comes
  // back through the process.
  ASSERT_EQ(RunProgram({std::string(ZAN_TEST_BIN_DIR) + "\\plat_child.exe", "exit", "6"}, &p), plat::ERROR_SUCCESS);
  ASSERT_TRUE(p.isOpen());
  ASSERT_EQ(p.wait(30000), plat::WAIT_OBJECT_0);
  EXPECT_EQ(p.exitCode(), 6u);
  // Without a process to hand back, the program runs on unwatched.
  EXPECT_EQ(RunProgram({std::string(ZAN_TEST_BIN_DIR) + "/plat_child", "exit", "0"}, nullptr), plat::ERROR_SUCCESS);
}

TEST(RunProgram, MissingProgramGivesFileNotFoundAndNoProcess) {
  plat::Process p;
  ASSERT_EQ(RunProgram({std::string(ZAN_TEST_BIN_DIR) + "/plat_child", "exit", "0"}, &p), plat::ERROR_SUCCESS);
  // The failed start leaves p closed, although it held the earlier process.
  EXPECT_EQ(RunProgram({std::string(ZAN_TEST_BIN_DIR) + "\\no_such_program.exe"}, &p), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(p.isOpen());
}

TEST(RunProgram, FixedCommandLinesAreSplitByWindowsRules) {
  plat::Process p;
  ASSERT_EQ(RunProgram("plat_child.exe exit 5", &p), plat::ERROR_SUCCESS);
  ASSERT_EQ(p.wait(30000), plat::WAIT_OBJECT_0);
  EXPECT_EQ(p.exitCode(), 5u);
}

TEST(RunProgram, CommandLineSplitting) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  // Backslashes count only before a quote: 2n of them give n and the quote still opens or closes
  // quoting, while 2n+1 give n and a literal quote. Two quotes inside quotes give one quote, and
  // an unterminated quote runs to the end of the line.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"zansvc.exe /exit", {"zansvc.exe", "/exit"}},
      {"  a\tb   c  ", {"a", "b", "c"}},
      {"\"C:\\Program Files\\Vrk\\zansvc.exe\" /start", {"C:\\Program Files\\Vrk\\zansvc.exe", "/start"}},
      {"C:\\dir\\prog.exe x", {"C:\\dir\\prog.exe", "x"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p \"\"", {"p", ""}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p ab\"c d\"e", {"p", "abc de"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"\"prog\"x y", {"progx", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(zan::detail::splitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
