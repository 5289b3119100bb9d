// The store with the rest of the library: the install folder from the
// registry, failures logged through the trace library, and the scramble's
// constants as settings.
#include <gtest/gtest.h>

#include <fstream>

#include "../src/config/profile.h"
#include "plat/runtimedir.h"
#include "zan/zanconfig.h"
#include "zantest/trace_env.h"

namespace {

using zantest::TraceEnv;
using zantest::TraceLibrary;

// Fixture that points the runtime directory at a folder inside the trace environment's own
// directory before each test. TearDown hands an empty path back, so no later test inherits the
// folder.
class ZANConfigInstall : public ::testing::Test {
 protected:
  void SetUp() override { plat::setRuntimeDir(env_.dir() / "run"); }
  void TearDown() override { plat::setRuntimeDir(""); }
  void writeConfig(const std::string& name, const std::string& text) {
    // Writes in binary mode into the install folder the environment reports, so the "\n" line ends
    // reach the disk exactly as given.
    std::ofstream(env_.install() + "/" + name, std::ios::binary) << text;
  }
  TraceEnv env_;
};

// The file is written with a lower-case name while the default object looks for its configuration
// file. The read still succeeding shows the name is matched whatever its case.
TEST_F(ZANConfigInstall, TheDefaultFileIsInTheInstallFolderWhateverItsCase) {
  writeConfig("zandor.ini", "[ZANDOR]\nDefaultLanguage=fr\n");
  ZANConfig c;
  c.SetSection("ZANDOR");
  // Eight bytes hold "fr" and its terminator easily, so the read answers ZANCFG_OK.
  char lang[8];
  std::uint32_t size = sizeof lang;
  ASSERT_EQ(c.GetString(u"DefaultLanguage", lang, size), ZANCFG_OK);
  EXPECT_STREQ(lang, "fr");
}

TEST_F(ZANConfigInstall, WithoutAnInstallPathTheObjectIsUnusable) {
  writeConfig("ZANDOR.INI", "[ZANDOR]\n");
  // With the InstallPath value gone from the product key, the default constructor has no folder to
  // look in. Every call then answers ZANCFG_UNUSABLE, even though the file itself is present.
  env_.productKey().deleteValue("InstallPath");
  ZANConfig c;
  char16_t names[16];
  std::uint32_t size = sizeof names;
  EXPECT_EQ(c.EnumSections(names, size), ZANCFG_UNUSABLE);
}

TEST_F(ZANConfigInstall, FailuresAreLoggedAsFailedSystemCalls) {
  ZANConfig missing;  // no ZANDOR.INI in the install folder
  std::uint32_t v = 0;
  EXPECT_EQ(missing.GetValue(u"X", v), ZANCFG_UNUSABLE);
  EXPECT_TRUE(env_.logged("EVENT 0x80020003")) << env_.log();
  EXPECT_TRUE(env_.logged("CreateFile")) << env_.log();

  // The file takes all but 43 bytes of ProfileImage::kCapacity: 7 bytes of markup plus kCapacity -
  // 50 x's. A key with a 100-character value cannot fit, so SetString refuses with
  // ZANCFG_NOT_FOUND and the failed regeneration is logged.
  writeConfig("ZANDOR.INI", "[S]\nA=" + std::string(ProfileImage::kCapacity - 50, 'x') + "\n");
  ZANConfig full;
  full.SetSection(u"S");
  EXPECT_EQ(full.SetString(u"B", std::u16string(100, u'y').c_str()), ZANCFG_NOT_FOUND);
  EXPECT_TRUE(env_.logged("Regenerate")) << env_.log();
}

TEST_F(ZANConfigInstall, SecretsNeverReachTheTrace) {
  writeConfig("ZANDOR.INI", "[S]\n");
  // Raises the trace level for the whole block, so the checks below cover everything logged at
  // level 3.
  TraceEnv::setLevel(3);
  {
    ZANConfig c;
    c.SetSection(u"S");
    ASSERT_EQ(c.SetEncryptedString(u"EncryptedPassword", "hunter2-topsecret"), ZANCFG_OK);
    // Forty characters is more than the stored form holds, so the call is refused. The refused
    // value must stay out of the log as well.
    EXPECT_EQ(c.SetEncryptedString(u"EncryptedPassword", std::string(40, 's').c_str()), ZANCFG_NOT_FOUND);
    char out[33];
    std::uint32_t size = sizeof out;
    ASSERT_EQ(c.GetEncryptedString(u"EncryptedPassword", out, size), ZANCFG_OK);
    std::filesystem::remove(env_.install() + "/ZANDOR.INI");  // the write-back fails and is logged
  }
  // Runs after the object is gone, so its failed write-back is in the log; neither clear-text
  // value may appear there.
  EXPECT_TRUE(env_.logged("0x80020003")) << env_.log();
  EXPECT_FALSE(env_.logged("hunter2")) << env_.log();
  EXPECT_FALSE(env_.logged("ssssssss")) << env_.log();
}

TEST_F(ZANConfigInstall, TheScrambleConstantsAreSettings) {
  writeConfig("ZANDOR.INI", "[S]\n");
  ZANConfig c;
  c.SetSection(u"S");
  ASSERT_EQ(c.SetEncryptedString(u"Default", "secret"), ZANCFG_OK);
  // The same object c uses the changed DWORDs for its next write. The settings are therefore read
  // after construction, and the two stored forms of "secret" differ.
  env_.productKey().setDword("ScrambleMultiplier", 7);
  env_.productKey().setDword("ScrambleStart", 0x3C);
  ASSERT_EQ(c.SetEncryptedString(u"Custom", "secret"), ZANCFG_OK);
  char16_t a[80];
  char16_t b[80];
  std::uint32_t sa = 80;
  std::uint32_t sb = 80;
  ASSERT_EQ(c.GetString(u"Default", a, sa), ZANCFG_OK);
  ASSERT_EQ(c.GetString(u"Custom", b, sb), ZANCFG_OK);
  // With no scramble settings present, the stored text equals the one checked in ScrambledSecrets
  // in zanconfig_test.cpp.
  EXPECT_EQ(std::u16string(a), u"d646ff0c1d56547921a20cd5d1fea421914a4c7d21a614c9c1f2ac25914e4471");
  EXPECT_NE(std::u16string(a), std::u16string(b));
  char out[33];
  std::uint32_t size = sizeof out;
  ASSERT_EQ(c.GetEncryptedString(u"Custom", out, size), ZANCFG_OK);
  EXPECT_STREQ(out, "secret");
}

}  // namespace
