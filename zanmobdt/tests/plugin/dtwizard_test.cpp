// The DataTAC configuration wizard and property pages of the built plug-in,
// loaded with dlopen and driven through the script driver as a person would:
// the panel order both ways, when Next is allowed, what Finish and Cancel
// leave in ZANDOR.INI (read back apart from the store), help on each
// control, and the two property pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "kit/childpage.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/ui.h"
#include "plat/ui_script.h"
#include "zansfc/zansfc.h"
#include "zantest/config_ui_env.h"

namespace {

using zantest::ConfigUiEnv;
using zantest::HelpSeen;
using zantest::panelControl;

// Control ids on the wizard frame and on the DataTAC panel, used for clicks, typing and lookups.
constexpr int kNext = 1247, kBack = 1248;
constexpr int kModemCombo = 1250, kUserHeader = 1081, kVersion = 1082;

// Builds the install files. `section` is appended to [ConnInt1]. [ConnInt9] lets tests confirm
// that only ConnInt1 changes. modems.ini maps "Radio Modem" to RADIO.PRO, whose keys and any extra
// `profile` lines are copied into the section on Finish.
std::map<std::string, std::string> files(const std::string& section, const std::string& profile) {
  return {{"ZANDOR.INI", "[ZANDOR]\nDefaultLanguage=en\n[ConnInt1]\nNetworkDLL=zanmobdt.dll\n" + section +
                             "[ConnInt9]\nUserHeader=OTHER\n"},
          {"telephony.ini", "Radio Modem = /dev/null\n"},
          {"modems.ini", "[DATATAC]\nRadio Modem=RADIO.PRO\n"},
          {"RADIO.PRO", "ProfileFilename=RADIO.PRO\nDatatacMTU=1500\n" + profile}};
}

// Which panel the frame shows: 1 modem, 2 DataTAC, 3 finish.
int panelShown(plat::HWND frame) {
  // The panel is recognised by which control it holds: the modem combo means 1, the user header
  // means 2, anything else means 3. It returns 0 when no panel is shown.
  const plat::HWND p = zantest::shownPanel(frame);
  if (p == 0) return 0;
  if (plat::getDlgItem(p, kModemCombo) != 0) return 1;
  if (plat::getDlgItem(p, kUserHeader) != 0) return 2;
  return 3;
}

// The Next button's caption, which reads "Finish" on the last panel.
std::string nextCaption(plat::HWND frame) { return plat::getWindowText(plat::getDlgItem(frame, kNext)); }

class DTWizard : public zantest::PluginWizardTest {
 protected:
  void start(const std::string& section = "", const std::string& profile = "") {
    open(files(section, profile), "zanmobdt.so");
  }
};

// Next on the DataTAC panel follows the user header: it is disabled while the header is empty and
// enabled once text is typed. The version defaults to 4000, and the edit is limited to 64
// characters.
TEST_F(DTWizard, PanelsInOrderBothWaysAndNextFollowsTheUserHeader) {
  start();
  at([](plat::HWND f) {
    EXPECT_EQ(panelShown(f), 1);
    EXPECT_TRUE(zantest::nextEnabled(f));  // the listed line is chosen
    EXPECT_EQ(plat::getWindowText(f), "DataTAC Configuration");
  });
  script.click(kNext);
  at([](plat::HWND f) {
    EXPECT_EQ(panelShown(f), 2);
    EXPECT_FALSE(zantest::nextEnabled(f));
    EXPECT_EQ(plat::getWindowText(panelControl(f, kVersion)), "4000");
    EXPECT_EQ(plat::sendMessage(panelControl(f, kUserHeader), plat::EM_GETLIMITTEXT, 0, 0), 64);
  });
  script.type(kUserHeader, "TE7");
  at([](plat::HWND f) { EXPECT_TRUE(zantest::nextEnabled(f)); });
  script.type(kUserHeader, "");
  at([](plat::HWND f) { EXPECT_FALSE(zantest::nextEnabled(f)); });
  script.type(kUserHeader, "TE7").click(kNext);
  at([](plat::HWND f) {
    EXPECT_EQ(panelShown(f), 3);
    EXPECT_EQ(nextCaption(f), "Finish");
  });
  script.click(kBack);
  at([](plat::HWND f) {
    EXPECT_EQ(panelShown(f), 2);
    EXPECT_EQ(nextCaption(f), "&Next >");
    EXPECT_EQ(plat::getWindowText(panelControl(f, kUserHeader)), "TE7");
  });
  script.click(kBack);
  at([](plat::HWND f) { EXPECT_EQ(panelShown(f), 1); });
  script.click(kBack);
  // The queued script and checks run inside this call. Its result tells how the wizard ended; Back
  // from the first panel gives RDN_CONFIG_BACK.
  EXPECT_EQ(env->userConfig()(0, u"ConnInt1"), RDN_CONFIG_BACK);
  env->unload();
  EXPECT_TRUE(script.done());
  // Leaving the panel backwards saved it.
  EXPECT_EQ(env->value("ConnInt1", "UserHeader"), "TE7");
}

TEST_F(DTWizard, FinishSavesTheChosenLineTheProfileAndThePanel) {
  start();
  // Next to the DataTAC panel, fill it in, Next to the finish panel, then Next again, which is now
  // Finish.
  script.click(kNext).type(kUserHeader, "192.168.1.7").pickText(kVersion, "5000").click(kNext).click(kNext);
  EXPECT_EQ(env->userConfig()(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
  env->unload();
  EXPECT_TRUE(script.done());
  EXPECT_EQ(env->value("ConnInt1", "SerialPort"), "Radio Modem");
  EXPECT_EQ(env->value("ConnInt1", "ProfileFilename"), "RADIO.PRO");
  EXPECT_EQ(env->value("ConnInt1", "UserHeader"), "192.168.1.7");
  EXPECT_EQ(env->value("ConnInt1", "NetworkVersion"), "5000");
  EXPECT_EQ(env->value("ConnInt1", "NetworkDLL"), "zanmobdt.dll");
  // The exact set of keys: DatatacMTU and ProfileFilename come from RADIO.PRO, and PMR is absent
  // because that profile has none.
  std::vector<std::string> keys = zantest::iniKeys(env->ini(), "ConnInt1");
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"DatatacMTU", "NetworkDLL", "NetworkVersion", "ProfileFilename",
                                            "SerialPort", "UserHeader"}));
  // The other section keeps its header and gains no version.
  EXPECT_EQ(env->value("ConnInt9", "UserHeader"), "OTHER");
  EXPECT_EQ(env->value("ConnInt9", "NetworkVersion"), std::nullopt);
}

// A stored header of 70 characters is shown cut to 64, and 80 typed characters are saved as 64.
TEST_F(DTWizard, StoredValuesAreShownAndALongHeaderIsCutToTheEdit) {
  start("UserHeader=" + std::string(70, 'U') + "\nNetworkVersion=6000\n");
  script.click(kNext);
  at([](plat::HWND f) {
    EXPECT_EQ(plat::getWindowText(panelControl(f, kUserHeader)), std::string(64, 'U'));
    EXPECT_EQ(plat::getWindowText(panelControl(f, kVersion)), "6000");
    EXPECT_TRUE(zantest::nextEnabled(f));
  });
  script.type(kUserHeader, std::string(80, 'V')).click(kNext).click(kNext);
  EXPECT_EQ(env->userConfig()(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
  env->unload();
  EXPECT_EQ(env->value("ConnInt1", "UserHeader"), std::string(64, 'V'));
  EXPECT_EQ(env->value("ConnInt1", "NetworkVersion"), "6000");
}

// PMR=1 in the profile disables the header and control 1085, enables Next at once and puts focus
// on the version. On Finish, UserHeader is saved as an empty value, the version as the default
// 4000, and PMR is copied.
TEST_F(DTWizard, APrivateNetworkFromTheProfileNeedsNoUserHeader) {
  start("", "PMR=1\n");
  script.click(kNext);
  at([](plat::HWND f) {
    EXPECT_EQ(panelShown(f), 2);
    EXPECT_TRUE(zantest::nextEnabled(f));
    EXPECT_FALSE(plat::isWindowEnabled(panelControl(f, kUserHeader)));
    EXPECT_FALSE(plat::isWindowEnabled(panelControl(f, 1085)));
    EXPECT_EQ(plat::getFocus(), panelControl(f, kVersion));
  });
  script.click(kNext).click(kNext);
  EXPECT_EQ(env->userConfig()(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
  env->unload();
  EXPECT_EQ(env->value("ConnInt1", "PMR"), "1");
  EXPECT_EQ(env->value("ConnInt1", "UserHeader"), "");
  EXPECT_EQ(env->value("ConnInt1", "NetworkVersion"), "4000");
}

// Changing from a PMR=1 modem to a PMR=0 one re-enables the header and control 1085. It also
// disables Next until a header is typed and moves focus back to the header.
TEST_F(DTWizard, AModemOfAPublicNetworkAfterAPrivateOneNeedsTheUserHeaderAgain) {
  auto f = files("", "PMR=1\n");
  f["telephony.ini"] = "Radio Modem = /dev/null\nPublic Modem = /dev/null\n";
  f["modems.ini"] = "[DATATAC]\nRadio Modem=RADIO.PRO\nPublic Modem=PUBLIC.PRO\n";
  f["PUBLIC.PRO"] = "ProfileFilename=PUBLIC.PRO\nPMR=0\n";
  open(f, "zanmobdt.so");
  script.pickText(kModemCombo, "Radio Modem").click(kNext);
  at([](plat::HWND f) {
    EXPECT_FALSE(plat::isWindowEnabled(panelControl(f, kUserHeader)));
    EXPECT_TRUE(zantest::nextEnabled(f));
  });
  script.click(kBack).pickText(kModemCombo, "Public Modem").click(kNext);
  at([](plat::HWND f) {
    EXPECT_EQ(panelShown(f), 2);
    EXPECT_TRUE(plat::isWindowEnabled(panelControl(f, kUserHeader)));
    EXPECT_TRUE(plat::isWindowEnabled(panelControl(f, 1085)));
    EXPECT_FALSE(zantest::nextEnabled(f)) << "the user header is needed again";
    EXPECT_EQ(plat::getFocus(), panelControl(f, kUserHeader));
  });
  script.type(kUserHeader, "TE7");
  at([](plat::HWND f) { EXPECT_TRUE(zantest::nextEnabled(f)); });
  script.click(kNext).click(kNext);
  EXPECT_EQ(env->userConfig()(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
  env->unload();
  EXPECT_TRUE(script.done());
  EXPECT_EQ(env->value("ConnInt1", "UserHeader"), "TE7");
}

// Cancel asks first: No stays on the DataTAC panel, Yes ends with RDN_CONFIG_CANCELLED. Two boxes
// are shown, and neither the header nor the version is written.
TEST_F(DTWizard, CancelAsksAndYesEndsWithoutSavingThePanel) {
  start();
  script.click(kNext).type(kUserHeader, "TE9").click(plat::IDCANCEL).answer(plat::IDNO);
  at([](plat::HWND f) { EXPECT_EQ(panelShown(f), 2); });
  script.click(plat::IDCANCEL).answer(plat::IDYES);
  EXPECT_EQ(env->userConfig()(0, u"ConnInt1"), RDN_CONFIG_CANCELLED);
  env->unload();
  ASSERT_EQ(script.boxes().size(), 2u);
  EXPECT_EQ(env->value("ConnInt1", "UserHeader"), std::nullopt);
  EXPECT_EQ(env->value("ConnInt1", "NetworkVersion"), std::nullopt);
}

// Each control gives the help expected for it: 1085 shares the topic of 1081, 1084 shares the
// topic of 1082, and Next and Back give none.
TEST_F(DTWizard, HelpOnEachControlOfTheDataTACPanel) {
  start();
  script.click(kNext);
  helpSteps({
      {1081, {{plat::HELP_CONTEXTPOPUP, 1081}}}, {1085, {{plat::HELP_CONTEXTPOPUP, 1081}}},
      {1082, {{plat::HELP_CONTEXTPOPUP, 1082}}}, {1084, {{plat::HELP_CONTEXTPOPUP, 1082}}},
      {kNext, {}},                               {kBack, {}},
  });
  script.click(plat::IDCANCEL).answer(plat::IDYES);
  EXPECT_EQ(env->userConfig()(0, u"ConnInt1"), RDN_CONFIG_CANCELLED);
  env->unload();
  EXPECT_TRUE(script.done());
}

// ---- Property pages ----

class DTPages : public zantest::PluginPagesTest {
 protected:
  // The pages are opened on the ConnInt1 section.
  void start(const std::string& section) { open(files(section, ""), "zanmobdt.so", u"ConnInt1"); }
};

TEST_F(DTPages, TwoPagesInOrderWithTheirTitles) {
  start("SerialPort=Radio Modem\n");
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(pages->entry(0).page->GetDialogId(), 105u);
  EXPECT_EQ(std::u16string(pages->entry(0).title), u"Modem");
  EXPECT_EQ(pages->entry(1).page->GetDialogId(), 346u);
  EXPECT_EQ(std::u16string(pages->entry(1).title), u"DataTAC");
  ChildPage* serial = page(0);
  // The Modem page shows the stored SerialPort line.
  EXPECT_EQ(plat::getDlgItemText(serial->m_hWnd, 1251), "Radio Modem");
}

TEST_F(DTPages, ThePageLoadsAndSavesTheDriversRepresentation) {
  start("UserHeader=TE1\nNetworkVersion=05000\n");
  ASSERT_EQ(count(), 2);
  ChildPage* p = page(1);
  EXPECT_EQ(plat::getParent(p->m_hWnd), pages->host().hwnd());
  // The page is visible unless its host window itself is hidden.
  EXPECT_TRUE(plat::isWindowVisible(p->m_hWnd) || !plat::isWindowVisible(pages->host().hwnd()));
  EXPECT_EQ(plat::getDlgItemText(p->m_hWnd, kUserHeader), "TE1");
  EXPECT_EQ(plat::getDlgItemText(p->m_hWnd, kVersion), "5000");  // read as the driver reads it
  EXPECT_EQ(p->Validate(), 0);
  plat::UiScript s;
  s.setTarget(p->m_hWnd);
  s.type(kUserHeader, "200.2").pickText(kVersion, "6000");
  ASSERT_TRUE(s.runSteps());
  // Save writes into the store; the file is read back only after close.
  p->Save();
  close();
  EXPECT_EQ(env->value("ConnInt1", "UserHeader"), "200.2");
  EXPECT_EQ(env->value("ConnInt1", "NetworkVersion"), "6000");
}

// A stored 4500 that the list does not offer leaves the combo empty, and saving keeps 4500 rather
// than clearing it.
TEST_F(DTPages, AVersionTheListDoesNotOfferIsKept) {
  start("UserHeader=TE1\nNetworkVersion=4500\n");
  ChildPage* p = page(1);
  EXPECT_EQ(plat::getDlgItemText(p->m_hWnd, kVersion), "");
  p->Save();
  close();
  EXPECT_EQ(env->value("ConnInt1", "NetworkVersion"), "4500");
}

// With PMR=1, the header and control 1083 are disabled while the version stays usable.
TEST_F(DTPages, PrivateNetworkDisablesTheUserHeader) {
  start("PMR=1\nUserHeader=TE1\n");
  ChildPage* p = page(1);
  EXPECT_FALSE(plat::isWindowEnabled(plat::getDlgItem(p->m_hWnd, kUserHeader)));
  EXPECT_FALSE(plat::isWindowEnabled(plat::getDlgItem(p->m_hWnd, 1083)));
  EXPECT_TRUE(plat::isWindowEnabled(plat::getDlgItem(p->m_hWnd, kVersion)));
}

// Control 578 gives the page's own help topic 346; every other control gives a popup as on the
// wizard panel.
TEST_F(DTPages, HelpOnEachControlOfThePage) {
  start("");
  ChildPage* p = page(1);
  expectHelp(p, {
      {578, {plat::HELP_CONTEXT, 346}},
      {1081, {plat::HELP_CONTEXTPOPUP, 1081}},
      {1083, {plat::HELP_CONTEXTPOPUP, 1081}},
      {1082, {plat::HELP_CONTEXTPOPUP, 1082}},
      {1084, {plat::HELP_CONTEXTPOPUP, 1082}},
  });
}

TEST_F(DTPages, TheVersionListDropsDownToShowEveryEntry) {
  start("");
  ChildPage* p = page(1);
  plat::UiScript s;
  s.setTarget(p->m_hWnd);
  s.dropDown(kVersion);
  ASSERT_TRUE(s.runSteps());
  const plat::HWND combo = plat::getDlgItem(p->m_hWnd, kVersion);
  plat::Rect dropped;
  plat::sendMessage(combo, plat::CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<plat::LPARAM>(&dropped));
  // The dropped list is four times the combo's own height.
  EXPECT_EQ(dropped.height(), 4 * plat::getWindowRect(combo).height());
}

// Two sheets are open on different sections at once, and their saves are interleaved. Each writes
// only its own section, and ConnInt1, which had no version, gets the default 4000 shown on its
// page.
TEST_F(DTPages, TwoSheetsOpenAtOnceEachSaveIntoTheirOwnSection) {
  start("UserHeader=TE1\n");
  auto other = std::make_unique<zantest::PluginPages>(env->propertyPages(), u"ConnInt9");
  ASSERT_EQ(other->count(), 2);
  ChildPage* first = page(1);
  ChildPage* second = other->page(1);
  EXPECT_EQ(plat::getDlgItemText(first->m_hWnd, kUserHeader), "TE1");
  EXPECT_EQ(plat::getDlgItemText(second->m_hWnd, kUserHeader), "OTHER");
  plat::UiScript s;
  s.setTarget(first->m_hWnd);
  s.type(kUserHeader, "ONE");
  ASSERT_TRUE(s.runSteps());
  s.setTarget(second->m_hWnd);
  s.type(kUserHeader, "NINE").pickText(kVersion, "6000");
  ASSERT_TRUE(s.runSteps());
  first->Save();  // the sheet opened first is applied last but one
  second->Save();
  first->Save();
  other.reset();
  close();
  EXPECT_EQ(env->value("ConnInt1", "UserHeader"), "ONE");
  EXPECT_EQ(env->value("ConnInt1", "NetworkVersion"), "4000");
  EXPECT_EQ(env->value("ConnInt9", "UserHeader"), "NINE");
  EXPECT_EQ(env->value("ConnInt9", "NetworkVersion"), "6000");
}

// WndCount counts only the program's own windows: the plug-in's pages add none, and closing them
// posts no quit. A dialog the program makes itself is counted, and destroying this last window
// posts WM_QUIT.
TEST(DTProgramWindows, TheProgramsLastWindowEndsItsLoopAfterThePlugInsPagesWereUsed) {
  // The program's application object, made before the plug-in is used.
  CWinApp program;
  program.SetNoAutoExit(0);
  plat::Module language(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so");
  ASSERT_TRUE(language);
  // Removes every queued message and reports whether any of them was WM_QUIT, so each check sees
  // only the messages posted since the one before.
  const auto quitPosted = [] {
    plat::Msg m;
    bool quit = false;
    while (plat::peekMessage(m, plat::PM_REMOVE)) quit = quit || m.message == plat::WM_QUIT;
    return quit;
  };
  {
    zantest::ConfigUiEnv env(files("", ""));
    ASSERT_TRUE(env.load("zanmobdt.so")) << ::dlerror();
    {
      zantest::PluginPages pages(env.propertyPages(), u"ConnInt1");
      ASSERT_EQ(pages.count(), 2);
      EXPECT_EQ(program.WndCount(), 0u) << "the plug-in's pages are the plug-in's";
      pages.page(1)->Save();
    }
    EXPECT_FALSE(quitPosted()) << "closing the plug-in's pages leaves the program running";
    {
      CDialog own(language.get(), 109, nullptr);
      ASSERT_TRUE(own.Create(109, nullptr));
      EXPECT_EQ(program.WndCount(), 1u);
      EXPECT_FALSE(quitPosted());
    }
    EXPECT_TRUE(quitPosted()) << "the program's last window ends its loop";
    env.unload();
  }
}

TEST_F(DTPages, TheHelpButtonOfEachPageShowsThePagesHelp) {
  start("");
  // On both pages the help button's topic equals that page's dialog id: 105 and 346.
  const std::pair<int, std::uintptr_t> cases[] = {{0, 105}, {1, 346}};
  for (const auto& [index, topic] : cases) {
    ChildPage* p = page(index);
    plat::UiScript s;
    s.setTarget(p->m_hWnd);
    s.click(578);
    ASSERT_TRUE(s.runSteps());
    EXPECT_EQ(env->takeHelp(), (std::vector<HelpSeen>{{plat::HELP_CONTEXT, topic}})) << "page " << topic;
  }
}

}  // namespace
