// What the store says when it cannot reach its file: each refusal names the
// file and its own cause, and the trace carries the same sentence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../src/config/profile.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "zan/zanconfig.h"
#include "zantest/temp_dir.h"
#include "zantest/trace_env.h"

namespace {

using zantest::TraceEnv;
using zantest::writeFile;

class ConfigProblems : public ::testing::Test {
 protected:
  // The runtime folder is pointed into this test's own folder before any store is made, so the
  // shared objects land there; TearDown clears it again so that no later test inherits it.
  void SetUp() override { plat::setRuntimeDir(env_.dir() / "run"); }
  void TearDown() override { plat::setRuntimeDir(""); }
  std::string install(const std::string& name) const { return env_.install() + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(install(name), std::ios::binary) << text;
  }
  TraceEnv env_;
};

std::string inInstall(const TraceEnv& env, const std::string& name) { return env.install() + "/" + name; }

// A file of the configuration's shared objects, beside it.
std::string besideFile(const TraceEnv& env, const std::string& object) {
  // The shared object's file sits in the install folder: ".ZANDOR.INI." followed by the platform's
  // file name for the "shm" object, so a case can pre-create it with the wrong mode.
  return inInstall(env, ".ZANDOR.INI." + plat::runtimeObjectFileName("shm", object));
}

// setUp breaks a fresh environment in one way; every fragment in said must then appear somewhere
// in ZANConfigProblem()'s sentence.
struct ProblemCase {
  const char* name;
  std::function<void(const TraceEnv&)> setUp;
  std::vector<std::string> said;  // what the sentence must hold
};

TEST(ConfigProblemsTable, EachRefusalSaysWhatIsWrong) {
  // The profile text "[S]\nA=" plus big plus "\n" is 4 + 2 + kCapacity + 1 bytes, which is why the
  // expected count is big.size() + 7.
  const std::string big(ProfileImage::kCapacity, 'x');
  const ProblemCase cases[] = {
      {"too large", [&](const TraceEnv& e) { writeFile(inInstall(e, "ZANDOR.INI"), "[S]\nA=" + big + "\n"); },
       {"ZANDOR.INI\"", "is too large for the shared image", std::to_string(big.size() + 7) + " bytes"}},
      {"missing", [](const TraceEnv&) {}, {"ZANDOR.INI\"", "cannot be opened: No such file or directory"}},
      {"a folder", [](const TraceEnv& e) { std::filesystem::create_directory(inInstall(e, "ZANDOR.INI")); },
       {"ZANDOR.INI\"", "is not a regular file"}},
      {"mutex open to others",
       [](const TraceEnv& e) {
         writeFile(inInstall(e, "ZANDOR.INI"), "[S]\n");
         writeFile(besideFile(e, "mutex:ZANCFG_MUTEX"), "x");
         // Mode 0666 lets group and others read and write the mutex file, so the store refuses it.
         chmod(besideFile(e, "mutex:ZANCFG_MUTEX").c_str(), 0666);
       },
       {"ZANDOR.INI\"", "its mutex ZANCFG_MUTEX", "belongs to someone else or is open to others"}},
      {"image open to others",
       [](const TraceEnv& e) {
         writeFile(inInstall(e, "ZANDOR.INI"), "[S]\n");
         writeFile(besideFile(e, "image"), "x");
         // Mode 0646 lets others write the image file while the group may only read it; the store
         // still refuses it.
         chmod(besideFile(e, "image").c_str(), 0646);
       },
       {"ZANDOR.INI\"", "its shared image", "belongs to someone else or is open to others"}},
      {"no install path", [](const TraceEnv&) { TraceEnv::productKey().deleteValue("InstallPath"); },
       {"ZANDOR.INI", "the install folder is not set", "InstallPath"}},
      {"relative install path", [](const TraceEnv&) { TraceEnv::setInstallPath("install"); },
       {"ZANDOR.INI", "not an absolute path"}},
      {"hive open to others",
       [](const TraceEnv&) { chmod((plat::registryRoot() + "/HKLM.hive").c_str(), 0620); },
       {"registry hive", "HKLM.hive\"", "other users may write it"}},
      {"registry folder open to others", [](const TraceEnv&) { chmod(plat::registryRoot().c_str(), 0777); },
       {"registry folder", "other users may write it"}},
  };
  for (const auto& c : cases) {
    // This test has no fixture, so each case builds its own environment and must set the runtime
    // folder itself.
    TraceEnv env;  // a fresh install folder and registry for each case
    plat::setRuntimeDir(env.dir() / "run");
    c.setUp(env);
    {
      // The store is destroyed before the problem is read, so the sentence must outlive the object
      // that hit it.
      ZANConfig config;
      std::uint32_t value = 0;
      EXPECT_EQ(config.GetValue(u"A", value), ZANCFG_UNUSABLE) << c.name;
    }
    const std::string said = ZANConfigProblem();
    for (const auto& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << c.name << ": " << said;
    // Each case clears the runtime folder again, so the next case starts without it.
    plat::setRuntimeDir("");
  }
}

TEST_F(ConfigProblems, TheTraceCarriesTheSentence) {
  write("ZANDOR.INI", "[S]\nA=" + std::string(ProfileImage::kCapacity, 'x') + "\n");
  // At trace level 1 the refusal is written to the trace; only construction happens, so the
  // problem is reported as the store opens.
  TraceEnv::setLevel(1);
  ZANConfig config;
  EXPECT_TRUE(env_.logged("is too large for the shared image")) << env_.log();
  EXPECT_TRUE(env_.logged(install("ZANDOR.INI"))) << env_.log();
}

TEST_F(ConfigProblems, AProfileTooLargeOrNotAFileIsRefusedBeforeItIsRead) {
  write("ZANDOR.INI", "[S]\nA=1\n");
  const std::string fifo = install("fifo.ini");
  // Opening a FIFO to read blocks until a writer comes, so this case passes only if the file's
  // type is checked before it is read.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // "B=" plus the run of 'y' plus "\n" is kCapacity + 3 bytes, over the image's capacity on its
  // own.
  write("big.ini", "B=" + std::string(ProfileImage::kCapacity, 'y') + "\n");
  const struct {
    const char* file;
    const char* said;
  } cases[] = {
      {"big.ini", "is too large to add"},
      {"fifo.ini", "is not a regular file"},
      {"none.ini", "cannot be opened"},
  };
  for (const auto& c : cases) {
    ZANConfig config;
    const std::u16string file = plat::utf8ToUtf16(install(c.file));
    EXPECT_EQ(config.AppendSection(u"S", file.c_str()), ZANCFG_NOT_FOUND) << c.file;
    const std::string said = ZANConfigProblem();
    EXPECT_NE(said.find("profile file \"" + install(c.file) + "\""), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  // Nothing was added, and the file is as it was.
  ZANConfig config;
  config.SetSection(u"S");
  char16_t keys[64];
  std::uint32_t size = 64;
  // A null key asks for the key list, each name followed by '|'; "A|" means only the original key
  // is there.
  ASSERT_EQ(config.GetString(nullptr, keys, size), ZANCFG_OK);
  EXPECT_EQ(std::u16string(keys), u"A|");
}

// A configuration file that is a link is written through to its target: the
// link stays a link, and both ways to the file share one image.
TEST_F(ConfigProblems, ALinkedFileIsWrittenThroughToItsTarget) {
  std::filesystem::create_directory(install("real"));
  write("real/target.ini", "[S]\nA=1\n");
  // The link's relative target resolves against the link's own folder, the install folder.
  ASSERT_EQ(symlink("real/target.ini", install("ZANDOR.INI").c_str()), 0);
  {
    ZANConfig viaLink;
    viaLink.SetSection(u"S");
    ASSERT_EQ(viaLink.SetString(u"B", u"2"), ZANCFG_OK);
    // Opened by the target's path, this store must reach the same image as the one opened through
    // the link.
    ZANConfig viaTarget(plat::utf8ToUtf16(install("real/target.ini")).c_str());
    viaTarget.SetSection(u"S");
    char16_t value[8];
    std::uint32_t size = 8;
    ASSERT_EQ(viaTarget.GetString(u"B", value, size), ZANCFG_OK);  // the image, before any write-back
    EXPECT_EQ(std::u16string(value), u"2");
  }
  struct stat st {};
  // lstat rather than stat, so that it is the link itself, not its target, that is checked.
  ASSERT_EQ(lstat(install("ZANDOR.INI").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::ifstream in(install("real/target.ini"), std::ios::binary);
  // Write-back happens when both stores close at the end of the block; it rewrites the lines with
  // CRLF and keeps A beside the new B.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[S]\r\nA=1\r\nB=2\r\n");
}

}  // namespace
