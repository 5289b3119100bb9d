/*
 * Tests the module loader: Windows-style library names map to shared-object file names, a load
 * yields exported functions and variables, and failures report Win32 error codes together with a
 * message. It also checks that code is loaded only from absolute paths whose file and folders no
 * other user can write. Each load first copies the prebuilt sample module into a fresh temporary
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "plat/module.h"
#include "plat/winconst.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::TempDir;

const std::string kSample = std::string(ZAN_TEST_BIN_DIR) + "/modules/sample.so";

TEST(Module, WindowsNamesMapToSharedObjects) {
  struct Case {
    const char* name;
    const char* file;
  };
  // A .dll ending in any case becomes .so with its stem kept, and a .vxd ending also lowers the
  // file name but not its folder. Each backslash becomes a slash, and other endings pass through
  // unchanged.
  const Case cases[] = {
      {"zantrace.dll", "zantrace.so"},
      {"ZANMSG_DE.DLL", "ZANMSG_DE.so"},
      {"/opt/telvane\\zantrace.dll", "/opt/telvane/zantrace.so"},
      {"/opt/telvane/\\zanmobdt.Dll", "/opt/telvane//zanmobdt.so"},
      {"libplain.so", "libplain.so"},
      {"name.dllx", "name.dllx"},
      {"dll", "dll"},
      {"ZANIOCTL.vxd", "zanioctl.so"},
      {"/opt/TELVANE/ZanIoctl.VXD", "/opt/TELVANE/zanioctl.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::moduleFileName(c.name), c.file) << c.name;
}

TEST(Module, LoadsByWindowsNameAndFindsExports) {
  TempDir dir;
  std::filesystem::copy_file(kSample, dir / "sample.so");
  // Preset so that the check below proves the constructor itself writes ERROR_SUCCESS.
  std::uint32_t error = 99;
  // The backslash is mapped to a slash, so this loads the copied dir/sample.so.
  plat::Module m(dir.path() + "\\sample.dll", &error);
  ASSERT_TRUE(m) << plat::lastModuleError();
  EXPECT_EQ(error, plat::ERROR_SUCCESS);
  auto add = m.symbol<int (*)(int, int)>("sample_add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  auto* value = m.symbol<int*>("sample_value");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 41);
  EXPECT_EQ(plat::getProcAddress(m.get(), "no_such_symbol"), nullptr);
  EXPECT_EQ(plat::getProcAddress(nullptr, "sample_add"), nullptr);

  // Each load holds a reference of its own; moving hands it over.
  plat::Module second(dir / "sample.dll");
  ASSERT_TRUE(second);
  plat::Module moved(std::move(second));
  EXPECT_FALSE(second);
  EXPECT_EQ(moved.get(), m.get());
  moved.reset();
  // Releasing the moved-into handle drops only its own reference, so m's function stays callable.
  EXPECT_EQ(m.symbol<int (*)(int, int)>("sample_add")(1, 1), 2);
}

TEST(Module, FailuresGiveWin32Errors) {
  TempDir dir;
  zantest::writeFile(dir / "broken.so", "not a module");
  struct Case {
    std::string name;
    std::uint32_t error;
  };
  // The file holding text exists yet cannot be loaded, so it gets ERROR_BAD_EXE_FORMAT. A missing
  // path, a bare name found nowhere and an empty name all give ERROR_MOD_NOT_FOUND.
  const Case cases[] = {
      {dir / "missing.dll", plat::ERROR_MOD_NOT_FOUND},
      {"zan_no_such_module_anywhere.dll", plat::ERROR_MOD_NOT_FOUND},
      {dir / "broken.dll", plat::ERROR_BAD_EXE_FORMAT},
      {"", plat::ERROR_MOD_NOT_FOUND},
  };
  for (const auto& c : cases) {
    std::uint32_t error = 0;
    EXPECT_EQ(plat::loadLibrary(c.name, &error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_FALSE(plat::lastModuleError().empty());
  }
  EXPECT_FALSE(plat::freeLibrary(nullptr));
}

}  // namespace

namespace {

// Code is loaded only where no other user could have put it.
TEST(Module, CodeIsLoadedOnlyFromFoldersNoOneElseCanChange) {
  TempDir tmp;
  const std::string dir = tmp.path();
  std::filesystem::create_directories(dir + "/open");
  std::filesystem::create_directories(dir + "/sticky");
  std::filesystem::create_directories(dir + "/mine");
  for (const char* sub : {"open", "sticky", "mine"}) {
    std::filesystem::copy_file(kSample, dir + "/" + sub + "/sample.so");
  }
  // open/ gets 0777, and sticky/ gets 01777, which is the same plus the sticky bit. The lone file
  // gets 0664, so its group can write it.
  ASSERT_EQ(chmod((dir + "/open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir + "/sticky").c_str(), 01777), 0);
  std::filesystem::copy_file(kSample, dir + "/groupwritable.so");
  ASSERT_EQ(chmod((dir + "/groupwritable.so").c_str(), 0664), 0);
  ASSERT_EQ(symlink((dir + "/open/sample.so").c_str(), (dir + "/link.so").c_str()), 0);
  struct Case {
    std::string name;
    bool loads;
    const char* said;
  };
  const Case cases[] = {
      {dir + "/mine/sample.dll", true, ""},
      {dir + "/sticky/sample.dll", true, ""},  // only we may replace our entry there
      {dir + "/open/sample.dll", false, "/open\" can be written by other users"},
      {dir + "/groupwritable.dll", false, "groupwritable.so\" can be written by other users"},
      {dir + "/link.dll", false, "/open\" can be written by other users"},  // judged where it leads
      {"mine/sample.dll", false, "is not an absolute path"},
      {"./sample.dll", false, "is not an absolute path"},
  };
  for (const auto& c : cases) {
    std::uint32_t error = 0;
    plat::Module m(c.name, &error);
    EXPECT_EQ(static_cast<bool>(m), c.loads) << c.name << ": " << plat::lastModuleError();
    if (c.loads) continue;
    // Every refusal reports ERROR_ACCESS_DENIED; only the message tells the causes apart.
    EXPECT_EQ(error, plat::ERROR_ACCESS_DENIED) << c.name;
    EXPECT_NE(plat::lastModuleError().find(c.said), std::string::npos) << c.name << ": " << plat::lastModuleError();
  }
  // Giving a folder to another user needs root, so the rest runs only as root.
  if (geteuid() != 0) return;
  // A folder of another user is refused however closed it is.
  ASSERT_EQ(chown((dir + "/mine").c_str(), 4321, 4321), 0);
  EXPECT_NE(plat::codeFileProblem(dir + "/mine/sample.so").find("belongs to user 4321"), std::string::npos);
}

}  // namespace
