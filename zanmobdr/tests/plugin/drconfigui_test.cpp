// The DataRadio configuration as the connection manager reaches it: the
// plug-in loaded with dlopen from a private install folder, its wizard run
// by RDNUserConfig through the script driver, and its property page from
// GetPropertyPages.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "../../../include/rdn.h"
#include "kit/serialportpage.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/runtimedir.h"
#include "plat/simtapi.h"
#include "plat/telephony.h"
#include "plat/ui.h"
#include "zan/install.h"
#include "zansfc/zansfc.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

namespace {

using testing_support::TestScript;
using Section = std::map<std::string, std::string>;

// One section of an INI file, read without the configuration store.
Section readSection(const std::string& file, const std::string& name) {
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

class DataRadioConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    install = dir / "install";
    std::filesystem::create_directories(install);
    for (const char* f : {"zanmobdr.so", "zantrace.so", "zanmsg.so", "modems.ini", "drdmp.ini", "drdmp96.ini"})
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install + "/" + f);
    plat::setRegistryRoot(dir / "registry");
    plat::setRuntimeDir(dir / "run");
    plat::RegKey key;
    ASSERT_EQ(plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key), plat::ERROR_SUCCESS);
    ASSERT_EQ(key.setString("InstallPath", install), plat::ERROR_SUCCESS);
    testing_support::writeFile(install + "/ZANDOR.INI", "[ConnInt1]\r\nSectionType=INTERFACE\r\n");
    sim = std::make_shared<plat::SimulatedTelephony>();
    plat::SimulatedTelephony::LineSpec line;
    line.info.name = "DataRadio DMP Radio Modem";
    line.devicePath = "/dev/null";
    sim->addLine(line);
    plat::setTelephonyProvider(sim);
    plugin = plat::Module(install + "/zanmobdr.so");
    ASSERT_TRUE(plugin) << plat::lastModuleError();
  }
  void TearDown() override {
    plugin.reset();
    plat::setTelephonyProvider(nullptr);
    plat::setRuntimeDir("");
    plat::setRegistryRoot("");
  }
  // Unloads the plug-in: its configuration object closes and writes the file.
  Section unloadAndRead() {
    plugin.reset();
    const std::string file = install + "/zanmobdr.so";
    EXPECT_EQ(::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << "the plug-in stays loaded";
    return readSection(install + "/ZANDOR.INI", "ConnInt1");
  }

  testing_support::TempDir dir;
  std::string install;
  std::shared_ptr<plat::SimulatedTelephony> sim;
  plat::Module plugin;
};

// The panel of the wizard that holds the control, and whether it shows.
bool panelWithControlShows(plat::HWND dlg, int id) {
  for (plat::HWND child : plat::childWindows(dlg))
    if (plat::className(child) == "#32770" && plat::getDlgItem(child, id)) return plat::isWindowVisible(child);
  ADD_FAILURE() << "no panel with control " << id;
  return false;
}

TEST_F(DataRadioConfig, TheWizardGoesFromTheModemPanelToFinishAndBackAndSaves) {
  auto userConfig = plugin.symbol<RDNUserConfigFn>("RDNUserConfig");
  ASSERT_NE(userConfig, nullptr);
  TestScript s;
  s.then([](plat::HWND dlg) {
     EXPECT_EQ(plat::getWindowText(dlg), "DataRadio Configuration");
     EXPECT_TRUE(panelWithControlShows(dlg, 1250));
     EXPECT_EQ(plat::getDlgItemText(dlg, 1247), "&Next >");
   })
      .click(1247)
      .then([](plat::HWND dlg) {
        EXPECT_FALSE(panelWithControlShows(dlg, 1250));
        EXPECT_EQ(plat::getDlgItemText(dlg, 1247), "Finish");
      })
      .click(1248)
      .then([](plat::HWND dlg) {
        EXPECT_TRUE(panelWithControlShows(dlg, 1250));
        EXPECT_EQ(plat::getDlgItemText(dlg, 1247), "&Next >");
      })
      .click(1247)
      .click(1247);
  EXPECT_EQ(userConfig(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
  const Section got = unloadAndRead();
  // Every key the driver needs at its next start.
  for (const char* key : {"SerialPort", "BaudRate", "ModemConnectTimeout", "ModemResponseTimeout", "ModemCapabilities",
                          "ModemBufferSize", "InitStates", "ModemQueryTimeout", "ModemCharacterTimeout",
                          "ModemSendRetries"})
    EXPECT_EQ(got.count(key), 1u) << key;
  EXPECT_EQ(got.at("SerialPort"), "DataRadio DMP Radio Modem");
  EXPECT_EQ(got.at("BaudRate"), "19200");
}

TEST_F(DataRadioConfig, BackAndCancelEndTheWizardWithTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(TestScript&)> steps;
    int result;
  };
  const Case cases[] = {
      {"Back on the modem panel", [](TestScript& s) { s.click(1248); }, RDN_CONFIG_BACK},
      {"Cancel, Yes", [](TestScript& s) { s.answer(plat::IDYES).click(plat::IDCANCEL); }, RDN_CONFIG_CANCELLED},
  };
  auto userConfig = plugin.symbol<RDNUserConfigFn>("RDNUserConfig");
  ASSERT_NE(userConfig, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestScript s;
    c.steps(s);
    EXPECT_EQ(userConfig(0, u"ConnInt1"), c.result);
  }
  // The modem panel wrote the line it showed; nothing else was merged.
  EXPECT_EQ(unloadAndRead(),
            (Section{{"SectionType", "INTERFACE"}, {"SerialPort", "DataRadio DMP Radio Modem"}}));
}

TEST_F(DataRadioConfig, TheWizardRunsOverTheCallersWindow) {
  plat::DialogTemplate t;
  t.cx = 200;
  t.cy = 100;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE;
  const plat::HWND parent = plat::createDialogIndirect(t, 0, {});
  ASSERT_NE(parent, 0u);
  plat::moveWindow(parent, {40, 30, 340, 192});
  auto userConfig = plugin.symbol<RDNUserConfigFn>("RDNUserConfig");
  TestScript s;
  s.then([parent](plat::HWND dlg) {
     const plat::Rect r = plat::getWindowRect(dlg);
     EXPECT_EQ(r.left, 40);
     EXPECT_EQ(r.top, 30);
     EXPECT_FALSE(plat::isWindowEnabled(parent));
   }).click(1248);
  EXPECT_EQ(userConfig(parent, u"ConnInt1"), RDN_CONFIG_BACK);
  EXPECT_TRUE(plat::isWindow(parent));
  EXPECT_TRUE(plat::isWindowEnabled(parent));
  plat::destroyWindow(parent);
}

// The page's classes live in the plug-in, where their type information
// stays hidden (the build checks this file's dynamic types not at all).
void checkSerialPortPage(ChildPage* base, const char* modemLine) {
  auto* page = static_cast<SerialPortPage*>(base);
  EXPECT_EQ(page->GetDialogId(), 105u);
  EXPECT_EQ(page->GetKind(), 2);
  page->CreatePage();
  EXPECT_FALSE(plat::isWindowVisible(page->m_hWnd));
  page->Show();
  EXPECT_TRUE(plat::isWindowVisible(page->m_hWnd));
  EXPECT_EQ(plat::getDlgItemText(page->m_hWnd, 1251), modemLine);
  delete page;
}

TEST_F(DataRadioConfig, GetPropertyPagesGivesOneSerialPortPage) {
  testing_support::writeFile(install + "/ZANDOR.INI",
                             "[ConnInt1]\r\nSectionType=INTERFACE\r\nSerialPort=DataRadio DMP Radio Modem\r\n");
  auto getPages = plugin.symbol<GetPropertyPagesFn>("GetPropertyPages");
  ASSERT_NE(getPages, nullptr);
  plat::DialogTemplate t;
  t.cx = 240;
  t.cy = 160;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE;
  CWnd host;
  ASSERT_TRUE(host.Attach(plat::createDialogIndirect(t, 0, {})));
  RDNPageEntry* pages = nullptr;
  ASSERT_EQ(getPages(&host, u"ConnInt1", &pages), 1);
  ASSERT_NE(pages, nullptr);
  char title[64] = {};
  plat::LoadString(plat::Module(install + "/zanmsg.so").get(), 351, title, sizeof title);
  EXPECT_EQ(std::u16string(pages[0].title), plat::utf8ToUtf16(title));
  EXPECT_EQ(std::u16string(pages[0].title), u"Modem");
  checkSerialPortPage(pages[0].page, "DataRadio DMP Radio Modem");
  delete[] pages;
  plat::destroyWindow(host.Detach());
  EXPECT_EQ(getPages(&host, u"ConnInt1", nullptr), 0);
}

}  // namespace
