// The installer's build of the store: the same file, image and mutex as the
// utility library's, without scrambled values and with shorter limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "../configtestutil.h"
#include "zan/zanconfig.h"

// Needed to copy this process's environment into the spawned helper's environment below.
extern char** environ;

namespace {
std::string g_installPath;
}

// The installer library exports its own; the test stands in for it.
bool GetInstallPath(char* buffer, std::uint32_t size) {
  // The buffer must take the path and its terminator, so a 6-character folder needs size 7; an
  // empty path counts as not installed.
  if (g_installPath.empty() || g_installPath.size() + 1 > size) return false;
  std::memcpy(buffer, g_installPath.c_str(), g_installPath.size() + 1);
  return true;
}

namespace {

// True only when both scrambled-value accessors compile for T, so the static_assert below breaks
// the build if the installer's ZANConfig gains either one.
template <typename T>
constexpr bool kHasScrambledValues = requires(T& c, char* out, std::uint32_t& size) {
  c.GetEncryptedString(u"k", out, size);
  c.SetEncryptedString(u"k", "v");
};
static_assert(!kHasScrambledValues<ZANConfig>, "the installer's store has no scrambled values");

class InstallerConfig : public ConfigTest {
 protected:
  // Writes ZANDOR.INI into the test folder and makes that folder the install path, so a ZANConfig
  // built without a file name opens this file.
  void SetUp() override {
    ConfigTest::SetUp();
    write("ZANDOR.INI", "[Conn]\nName=Office\n");
    g_installPath = dir_;
  }
  void TearDown() override {
    // Cleared before the base tear-down so no later test sees this folder as installed.
    g_installPath.clear();
    ConfigTest::TearDown();
  }
};

TEST_F(InstallerConfig, ReadsAndWritesTheInstallFoldersFile) {
  {
    ZANConfig c;
    c.SetSection(u"Conn");
    char name[16];
    std::uint32_t size = sizeof name;
    ASSERT_EQ(c.GetString(u"Name", name, size), ZANCFG_OK);
    EXPECT_STREQ(name, "Office");
    ASSERT_EQ(c.SetValue(u"Migrated", std::uint32_t{1}), ZANCFG_OK);
  }
  // The write-back uses CRLF line ends and adds the new key at the end of its section.
  EXPECT_EQ(read("ZANDOR.INI"), "[Conn]\r\nName=Office\r\nMigrated=1\r\n");
  g_installPath.clear();
  ZANConfig none;
  std::uint32_t v = 0;
  // Without an install path a default ZANConfig has no file, so access reports ZANCFG_UNUSABLE.
  EXPECT_EQ(none.GetValue(u"Migrated", v), ZANCFG_UNUSABLE);
}

TEST_F(InstallerConfig, ShorterLimits) {
  ZANConfig c(plat::utf8ToUtf16(path("ZANDOR.INI")).c_str());
  char16_t name[80];
  // A 70-character section name is cut to 64 characters, whether given as UTF-16 or as narrow
  // text; further down, a 600-character value comes back with size 512.
  c.SetSection(std::u16string(70, u's').c_str());
  ASSERT_EQ(c.GetCurrentSectionName(name, 80), ZANCFG_OK);
  EXPECT_EQ(std::u16string(name).size(), 64u);
  c.SetSection(std::string(70, 'n').c_str());
  ASSERT_EQ(c.GetCurrentSectionName(name, 80), ZANCFG_OK);
  EXPECT_EQ(std::u16string(name).size(), 64u);
  c.SetSection(u"Conn");
  ASSERT_EQ(c.SetString(u"Long", std::string(600, 'v').c_str()), ZANCFG_OK);
  char16_t value[700];
  std::uint32_t size = 700;
  ASSERT_EQ(c.GetString(u"Long", value, size), ZANCFG_OK);
  EXPECT_EQ(size, 512u);
}

TEST_F(InstallerConfig, SharesTheFileWithTheUtilityLibrarysProcesses) {
  std::string helper = std::string(ZAN_TEST_BIN_DIR) + "/config_helper";
  std::string file = path("ZANDOR.INI");
  std::string envRuntime = "ZAN_RUNTIME_DIR=" + dir_ + "/run";
  std::vector<char*> envp{envRuntime.data()};
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  // The helper writes U_0 to U_19, one object per key, while this process writes I_0 to I_19 the
  // same way at the same time.
  std::vector<std::string> args{helper, "write", file, "Conn", "U", "20"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  for (int i = 0; i < 20; ++i) {
    ZANConfig c(plat::utf8ToUtf16(file).c_str());
    c.SetSection(u"Conn");
    ASSERT_EQ(c.SetValue(plat::utf8ToUtf16("I_" + std::to_string(i)).c_str(), std::int32_t{i}), ZANCFG_OK);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // All 40 keys must be in the file, which shows that neither process's write-back dropped the
  // other's keys.
  std::string text = read("ZANDOR.INI");
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(text.find("\r\nU_" + std::to_string(i) + "="), std::string::npos) << i;
    EXPECT_NE(text.find("\r\nI_" + std::to_string(i) + "="), std::string::npos) << i;
  }
}

}  // namespace
