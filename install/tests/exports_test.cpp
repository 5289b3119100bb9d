// The library as the setup programs load it: the names they look up
// exported, plain C names all, and nothing else, the C++ library's names
// included; the utility library never loaded; and its own GetInstallPath
// and ZanShortCut called even where the utility library's are loaded first.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <set>

#include "fixture.h"
#include "plat/process.h"
#include "zan/zanconfig.h"

namespace zaninst_test {
namespace {

const std::string kLibrary = std::string(ZAN_INSTALL_DIR) + "/libzaninst.so";

// The names a shared object defines in its dynamic symbol table.
std::set<std::string> definedNames(const std::string& file) {
  const std::string image = readFile(file);
  std::set<std::string> out;
  if (image.size() < sizeof(Elf64_Ehdr)) return out;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  if (eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_shoff + eh->e_shnum * sizeof(Elf64_Shdr) > image.size()) return out;
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
  for (unsigned i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
    const Elf64_Shdr& strtab = sh[sh[i].sh_link];
    if (sh[i].sh_offset + sh[i].sh_size > image.size() || strtab.sh_offset + strtab.sh_size > image.size()) break;
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
    for (std::size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
      if (sym[k].st_shndx == SHN_UNDEF || sym[k].st_name >= strtab.sh_size) continue;
      const std::string name(image.data() + strtab.sh_offset + sym[k].st_name);
      if (name.empty() || name == "_init" || name == "_fini") continue;
      out.insert(name);
    }
  }
  return out;
}

TEST(ZaninstLibrary, ExportsTheNamesItIsCalledByAndNoOther) {
  const std::set<std::string> expected = {"NT2000InstallNdisDriver",  "NT2000RemoveNdisDriver",
                                          "CreateIoctlDriver",        "RemoveIoctlDriver",
                                          "QueryZandorINIComponents", "CreateShortCuts",
                                          "DeleteShortCuts",          "MigrateINIL_Encrypt",
                                          "ShowNetworkConfigPanel",   "UninstInitialize",
                                          "UninstUnInitialize",       "RemoveInstDriver",
                                          "GetInstallPath",           "ZanShortCut"};
  EXPECT_EQ(definedNames(kLibrary), expected);
  void* lib = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  for (const auto& name : expected) EXPECT_NE(::dlsym(lib, name.c_str()), nullptr) << name;
  EXPECT_EQ(::dlopen("libzanutils.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
  ::dlclose(lib);
}

// Called as the setup programs call them: looked up by their C names and
// called through C function types.
TEST_F(InstallerTest, ThePlainNamesDoWhatTheSetupProgramsExpect) {
  writeIni("[Office]\r\nSectionType=CONNECTION\r\n");
  void* lib = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  using GetInstallPathFn = int (*)(char*, unsigned long);
  using ZanShortCutFn = void (*)(const char*, int, int);
  using PanelFn = int (*)();
  auto getInstallPath = reinterpret_cast<GetInstallPathFn>(::dlsym(lib, "GetInstallPath"));
  auto zanShortCut = reinterpret_cast<ZanShortCutFn>(::dlsym(lib, "ZanShortCut"));
  auto panel = reinterpret_cast<PanelFn>(::dlsym(lib, "ShowNetworkConfigPanel"));
  ASSERT_NE(getInstallPath, nullptr);
  ASSERT_NE(zanShortCut, nullptr);
  ASSERT_NE(panel, nullptr);

  char folder[4096] = {};
  EXPECT_EQ(getInstallPath(folder, sizeof folder), 1);
  EXPECT_EQ(std::string(folder), install());
  char tiny[4] = {};
  EXPECT_EQ(getInstallPath(tiny, sizeof tiny), 0);

  const std::string link = home() + "/Desktop/Office.desktop";
  zanShortCut("Office", 0, 0);  // desktop, create
  EXPECT_TRUE(fs::exists(link));
  EXPECT_NE(ini().find("HasShortcut=1"), std::string::npos) << ini();
  zanShortCut("Office", 0, 1);  // desktop, delete
  EXPECT_FALSE(fs::exists(link));

  EXPECT_EQ(panel(), 1);
  ::dlclose(lib);
}

// A program that links the utility library loads the installer library and
// deletes the shortcuts: the utility library's ZanShortCut would record the
// desktop link's removal, the installer library's does not.
TEST_F(InstallerTest, ItsOwnShortcutFunctionEvenBesideTheUtilityLibrarys) {
  writeIni("[Office]\r\nSectionType=CONNECTION\r\nHasShortcut=1\r\n");
  fs::create_directories(home() + "/Desktop");
  writeFile(home() + "/Desktop/Office.desktop", "[Desktop Entry]\n");
  plat::Process loader;
  ASSERT_EQ(plat::Process::start({std::string(ZAN_TEST_BIN_DIR) + "/zaninst_loader", kLibrary, "DeleteShortCuts"},
                                 loader),
            plat::ERROR_SUCCESS);
  ASSERT_EQ(loader.wait(20000), plat::WAIT_OBJECT_0);
  EXPECT_EQ(loader.exitCode(), 1u);  // the export's result
  EXPECT_FALSE(fs::exists(home() + "/Desktop/Office.desktop"));
  EXPECT_NE(ini().find("HasShortcut=1"), std::string::npos) << ini();
}

}  // namespace
}  // namespace zaninst_test
