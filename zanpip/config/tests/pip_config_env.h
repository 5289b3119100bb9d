#pragma once
// A private install folder for the private-IP configuration: the built
// plug-in, the resource and trace libraries, "zanpip.pro", a ZANDOR.INI with
// one interface section and connections that list it, a phonebook back-end
// answering from a list, and help requests recorded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../include/rdn.h"
#include "kit/childpage.h"
#include "plat/help.h"
#include "plat/module.h"
#include "plat/ras.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/ui.h"
#include "zan/install.h"
#include "zansfc/zansfc.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

namespace piptest {

using testing_support::TestScript;
using Section = std::map<std::string, std::string>;

// One section of an INI file, read without the configuration store.
inline Section readSection(const std::string& file, const std::string& name) {
  Section out;
  std::istringstream in(testing_support::readFile(file));
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inside = line == "[" + name + "]";
      continue;
    }
    const auto eq = line.find('=');
    if (inside && !line.empty() && line.front() != ';' && eq != std::string::npos)
      out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The phonebook as the dial-up library's back-end answers it; nothing is
// dialled here.
class Phonebook : public plat::RasBackend {
 public:
  std::vector<std::string> entries;
  plat::DWORD enumError = 0;
  int enumCalls = 0;

  plat::DWORD dial(const plat::RasDialExtensions*, const plat::RasDialParams&, plat::RASDIALFUNC1,
                   plat::HRASCONN&) override {
    return 623;
  }
  plat::DWORD enumConnections(std::vector<plat::RasConnection>& out) override {
    out.clear();
    return 0;
  }
  plat::DWORD connectStatus(plat::HRASCONN, plat::RasConnStatus&) override { return 6; }
  plat::DWORD hangUp(plat::HRASCONN) override { return 6; }
  plat::DWORD entryProperties(const std::string&, plat::RasEntry&) override { return 623; }
  plat::DWORD enumEntries(std::vector<std::string>& out) override {
    ++enumCalls;
    if (enumError != 0) return enumError;
    out = entries;
    return 0;
  }
};

// The connections: one lists the interface after a longer name that
// starts with it, one lists only the longer name, one is no connection.
inline const char* kConnections =
    "[ZANDOR]\r\nCurrentConnection=Office\r\n"
    "[Office]\r\nSectionType=Connection\r\nInterfaceList=ConnInt12,ConnInt1\r\n"
    "[Other]\r\nSectionType=CONNECTION\r\nInterfaceList=ConnInt12\r\n"
    "[Plain]\r\nSectionType=INTERFACE\r\nInterfaceList=ConnInt1\r\n";

class PipConfigEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    install = dir / "install";
    std::filesystem::create_directories(install);
    for (const char* f : {"zanpip.so", "zantrace.so", "zanmsg.so", "zanpip.pro"})
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install + "/" + f);
    plat::setRegistryRoot(dir / "registry");
    plat::setRuntimeDir(dir / "run");
    plat::RegKey key;
    ASSERT_EQ(plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key), plat::ERROR_SUCCESS);
    ASSERT_EQ(key.setString("InstallPath", install), plat::ERROR_SUCCESS);
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\n");
    phonebook.entries = {"Office line", "Home line"};
    ras = std::make_unique<plat::ScopedRas>(phonebook);
    plat::setHelpObserver([this](const plat::HelpRequest& r) { helps.push_back(r); });
    load();
  }
  void TearDown() override {
    plugin.reset();
    plat::setHelpObserver(nullptr);
    ras.reset();
    plat::setRuntimeDir("");
    plat::setRegistryRoot("");
  }
  void load() {
    plugin = plat::Module(install + "/zanpip.so");
    ASSERT_TRUE(plugin) << plat::lastModuleError();
  }
  void writeIni(const std::string& text) { testing_support::writeFile(install + "/ZANDOR.INI", text); }
  // The WTLS port library in one of its forms ("whole", "dummy"), or none.
  void wtlsLibrary(const char* variant) {
    std::filesystem::remove(install + "/zanwtlsport.so");
    if (variant != nullptr)
      std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/pipwtls_" + variant + ".so",
                                 install + "/zanwtlsport.so");
  }
  // Unloads the plug-in, so its configuration object lets go of the file.
  Section unloadAndRead(const std::string& name = "ConnInt1") {
    plugin.reset();
    const std::string file = install + "/zanpip.so";
    EXPECT_EQ(::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << "the plug-in stays loaded";
    return readSection(install + "/ZANDOR.INI", name);
  }
  Section read(const std::string& name) const { return readSection(install + "/ZANDOR.INI", name); }
  int runWizard() {
    auto userConfig = plugin.symbol<RDNUserConfigFn>("RDNUserConfig");
    EXPECT_NE(userConfig, nullptr);
    return userConfig != nullptr ? userConfig(0, u"ConnInt1") : -1;
  }

  // The property pages in a host window.
  struct Pages {
    CWnd host;
    RDNPageEntry* entries = nullptr;
    int count = 0;
    ~Pages() {
      for (int i = 0; i < count; ++i) delete entries[i].page;
      delete[] entries;
      if (host.m_hWnd != 0) plat::destroyWindow(host.Detach());
    }
    ChildPage* find(unsigned id) const {
      for (int i = 0; i < count; ++i)
        if (entries[i].page->GetDialogId() == id) return entries[i].page;
      return nullptr;
    }
  };
  std::unique_ptr<Pages> pages() {
    auto p = std::make_unique<Pages>();
    plat::DialogTemplate t;
    t.cx = 240;
    t.cy = 160;
    t.style = plat::WS_POPUP | plat::WS_VISIBLE;
    EXPECT_TRUE(p->host.Attach(plat::createDialogIndirect(t, 0, {})));
    auto getPages = plugin.symbol<GetPropertyPagesFn>("GetPropertyPages");
    EXPECT_NE(getPages, nullptr);
    if (getPages != nullptr) p->count = getPages(&p->host, u"ConnInt1", &p->entries);
    return p;
  }
  // A page made and shown, for the script to act on.
  ChildPage* shown(Pages& p, unsigned id) {
    ChildPage* page = p.find(id);
    EXPECT_NE(page, nullptr) << id;
    if (page == nullptr) return nullptr;
    page->CreatePage();
    page->Show();
    return page;
  }

  testing_support::TempDir dir;
  std::string install;
  Phonebook phonebook;
  std::unique_ptr<plat::ScopedRas> ras;
  std::vector<plat::HelpRequest> helps;
  plat::Module plugin;
};

// The panel of the wizard that holds the control, and whether it shows.
inline bool panelWithControlShows(plat::HWND dlg, int id) {
  for (plat::HWND child : plat::childWindows(dlg))
    if (plat::className(child) == "#32770" && plat::getDlgItem(child, id)) return plat::isWindowVisible(child);
  return false;
}

inline plat::HWND panelControl(plat::HWND dlg, int id) {
  for (plat::HWND child : plat::childWindows(dlg))
    if (plat::className(child) == "#32770" && plat::isWindowVisible(child))
      if (const plat::HWND c = plat::getDlgItem(child, id)) return c;
  return 0;
}

}  // namespace piptest
