#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/module.h"
#include "plat/winconst.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

const std::string kSample = std::string(ZAN_TEST_BIN_DIR) + "/modules/sample.so";

TEST(Module, WindowsNamesMapToSharedObjects) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"zantrace.dll", "zantrace.so"},
      {"ZANMSG_DE.DLL", "ZANMSG_DE.so"},
      {"/opt/telvane\\zantrace.dll", "/opt/telvane/zantrace.so"},
      {"/opt/telvane/\\zanmobdt.Dll", "/opt/telvane//zanmobdt.so"},
      {"libplain.so", "libplain.so"},
      {"name.dllx", "name.dllx"},
      {"dll", "dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::moduleFileName(c.name), c.file) << c.name;
}

TEST(Module, LoadsByWindowsNameAndFindsExports) {
  TempDir dir;
  std::filesystem::copy_file(kSample, dir / "sample.so");
  std::uint32_t error = 99;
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
  EXPECT_EQ(m.symbol<int (*)(int, int)>("sample_add")(1, 1), 2);
}

TEST(Module, FailuresGiveWin32Errors) {
  TempDir dir;
  testing_support::writeFile(dir / "broken.so", "not a module");
  struct Case {
    std::string name;
    std::uint32_t error;
  };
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
