// The DataRadio configuration as the connection manager reaches it: the
// plug-in loaded with dlopen from a private install folder, its wizard run
// by RDNUserConfig through the script driver, and its property page from
// GetPropertyPages.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kit/serialportpage.h"
#include "plat/resource.h"
#include "plat/ui.h"
#include "rdn.h"
#include "zantest/config_ui_env.h"
#include "zantest/ui_recorder.h"

namespace {

using zantest::panelWithControlShows;
using zantest::Section;
using zantest::TestScript;

class DataRadioConfig : public ::testing::Test {
 protected:
  // A plug-in that fails to load stops the test here, with the loader's own message attached.
  void SetUp() override { ASSERT_TRUE(env.load("zanmobdr.so")) << ::dlerror(); }
  // Unloads the plug-in: its configuration object closes and writes the file.
  Section unloadAndRead() { return env.unloadAndRead(); }

  // The first list gives files written with their contents; the second names files placed in the
  // install folder.
  zantest::ConfigUiEnv env{
      {{"ZANDOR.INI", zantest::kPlainInterface}, {"telephony.ini", "DataRadio DMP Radio Modem = /dev/null\n"}},
      {"modems.ini", "drdmp.ini", "drdmp96.ini"}};
};

// Walks modem panel, Next, Back, Next and Finish, so both directions of the wizard are covered
// before the saved section is read back.
TEST_F(DataRadioConfig, TheWizardGoesFromTheModemPanelToFinishAndBackAndSaves) {
  const RDNUserConfigFn userConfig = env.userConfig();
  ASSERT_NE(userConfig, nullptr);
  TestScript s;
  // The steps are only built here; the userConfig call below runs the wizard, and the script acts
  // on its dialog.
  s.then([](plat::HWND dlg) {
     EXPECT_EQ(plat::getWindowText(dlg), "DataRadio Configuration");
     EXPECT_TRUE(panelWithControlShows(dlg, 1250));
     EXPECT_EQ(plat::getDlgItemText(dlg, 1247), "&Next >");
   })
      .click(1247)
      .then([](plat::HWND dlg) {
        // After Next, the modem panel still exists but is hidden, and control 1247 now reads
        // "Finish" because this is the last panel.
        EXPECT_NE(zantest::panelWithControl(dlg, 1250), 0u);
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
  // The two trailing clicks on 1247 go from the modem panel to the last panel and then press
  // Finish, which gives RDN_CONFIG_FINISHED.
  EXPECT_EQ(userConfig(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
  // The section can be read only after unloading, because the configuration object writes the file
  // when it closes.
  const Section got = unloadAndRead();
  // Every key the driver needs at its next start.
  for (const char* key : {"SerialPort", "BaudRate", "ModemConnectTimeout", "ModemResponseTimeout", "ModemCapabilities",
                          "ModemBufferSize", "InitStates", "ModemQueryTimeout", "ModemCharacterTimeout",
                          "ModemSendRetries"})
    EXPECT_EQ(got.count(key), 1u) << key;
  // The saved port is the modem line from telephony.ini, not the device path it maps to.
  EXPECT_EQ(got.at("SerialPort"), "DataRadio DMP Radio Modem");
  EXPECT_EQ(got.at("BaudRate"), "19200");
}

TEST_F(DataRadioConfig, BackAndCancelEndTheWizardWithTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(TestScript&)> steps;
    int result;
  };
  // Each case ends the wizard on its first panel; for Cancel, the Yes answer is queued before the
  // click so it answers the confirmation that Cancel raises.
  const Case cases[] = {
      {"Back on the modem panel", [](TestScript& s) { s.click(1248); }, RDN_CONFIG_BACK},
      {"Cancel, Yes", [](TestScript& s) { s.answer(plat::IDYES).click(plat::IDCANCEL); }, RDN_CONFIG_CANCELLED},
  };
  const RDNUserConfigFn userConfig = env.userConfig();
  ASSERT_NE(userConfig, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestScript s;
    c.steps(s);
    // Both cases run against the same loaded plug-in, so the check after the loop covers what the
    // two runs left together.
    EXPECT_EQ(userConfig(0, u"ConnInt1"), c.result);
  }
  // The modem panel wrote the line it showed; nothing else was merged.
  EXPECT_EQ(unloadAndRead(),
            (Section{{"SectionType", "INTERFACE"}, {"SerialPort", "DataRadio DMP Radio Modem"}}));
}

// A bare popup dialog stands in as the caller's window, which gives the wizard a known position
// and enabled state to check.
TEST_F(DataRadioConfig, TheWizardRunsOverTheCallersWindow) {
  plat::DialogTemplate t;
  t.cx = 200;
  t.cy = 100;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE;
  const plat::HWND parent = plat::createDialogIndirect(t, 0, {});
  ASSERT_NE(parent, 0u);
  // The wizard is expected at this window's left and top, 40 and 30, as the first step checks.
  plat::moveWindow(parent, {40, 30, 340, 192});
  const RDNUserConfigFn userConfig = env.userConfig();
  TestScript s;
  s.then([parent](plat::HWND dlg) {
     const plat::Rect r = plat::getWindowRect(dlg);
     EXPECT_EQ(r.left, 40);
     EXPECT_EQ(r.top, 30);
     EXPECT_FALSE(plat::isWindowEnabled(parent));
   }).click(1248);
  // Back ends the wizard; afterwards the parent must still exist and be enabled again, since it
  // was disabled while the wizard ran.
  EXPECT_EQ(userConfig(parent, u"ConnInt1"), RDN_CONFIG_BACK);
  EXPECT_TRUE(plat::isWindow(parent));
  EXPECT_TRUE(plat::isWindowEnabled(parent));
  plat::destroyWindow(parent);
}

// The page's classes live in the plug-in, where their type information
// stays hidden (the build checks this file's dynamic types not at all).
void checkSerialPortPage(ChildPage* base, const char* modemLine) {
  // The cast cannot be checked at run time; the page is taken to be a SerialPortPage only because
  // GetPropertyPages gives exactly one page.
  auto* page = static_cast<SerialPortPage*>(base);
  EXPECT_EQ(page->GetDialogId(), 105u);
  EXPECT_EQ(page->GetKind(), 2);
  // Creating the page leaves its window hidden; only Show makes it visible.
  page->CreatePage();
  EXPECT_FALSE(plat::isWindowVisible(page->m_hWnd));
  page->Show();
  EXPECT_TRUE(plat::isWindowVisible(page->m_hWnd));
  EXPECT_EQ(plat::getDlgItemText(page->m_hWnd, 1251), modemLine);
  // The caller owns each page object and must delete it.
  delete page;
}

TEST_F(DataRadioConfig, GetPropertyPagesGivesOneSerialPortPage) {
  // The section is written directly, so the page reads a known modem line without running the
  // wizard first.
  env.writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nSerialPort=DataRadio DMP Radio Modem\r\n");
  const GetPropertyPagesFn getPages = env.propertyPages();
  ASSERT_NE(getPages, nullptr);
  zantest::PageHost host;
  RDNPageEntry* pages = nullptr;
  // The return value is the page count, and the array is handed back through the out pointer.
  ASSERT_EQ(getPages(host.wnd(), u"ConnInt1", &pages), 1);
  ASSERT_NE(pages, nullptr);
  char title[64] = {};
  // The expected title comes from string 351 of zanmsg.so and is also compared with the literal
  // text, so a change to either one shows up.
  plat::LoadString(plat::Module(env.path("zanmsg.so")).get(), 351, title, sizeof title);
  EXPECT_EQ(std::u16string(pages[0].title), plat::utf8ToUtf16(title));
  EXPECT_EQ(std::u16string(pages[0].title), u"Modem");
  checkSerialPortPage(pages[0].page, "DataRadio DMP Radio Modem");
  // The caller frees the array with delete[] after deleting each page.
  delete[] pages;
  // With no out pointer, the call gives 0 pages.
  EXPECT_EQ(getPages(host.wnd(), u"ConnInt1", nullptr), 0);
}

}  // namespace
