// The Mobitex configuration wizard and property pages of the built plug-in,
// loaded with dlopen and driven through the script driver: the panel order
// both ways, the gateway MAN's edge cases on the panel and the page, what
// Finish and Cancel leave in ZANDOR.INI (read back apart from the store),
// and help on each control.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "kit/childpage.h"
#include "plat/ui.h"
#include "plat/ui_script.h"
#include "zansfc/zansfc.h"
#include "zantest/config_ui_env.h"

namespace {

using zantest::ConfigUiEnv;
using zantest::HelpSeen;

// These are the control ids of the Next and Back buttons, the modem combo and the gateway MAN
// edit. kInvalidText is the exact text the bad-MAN box must show.
constexpr int kNext = 1247, kBack = 1248;
constexpr int kModemCombo = 1250, kGwman = 1001;
constexpr const char* kInvalidText = "The gateway MAN is a number from 100000 to 16777215.";

std::map<std::string, std::string> files(const std::string& section) {
  return {{"ZANDOR.INI", "[ZANDOR]\nDefaultLanguage=en\n[ConnInt2]\nNetworkDLL=zanmobmt.dll\n" + section +
                             "[ConnInt9]\nGWMAN=200000\n"},
          {"telephony.ini", "Mobitex Modem = /dev/null\n"},
          {"modems.ini", "[MOBITEX]\nMobitex Modem=MOBI.PRO\n"},
          {"MOBI.PRO", "BaudRate=9600\nMpakQueueSize=5\n"}};
}

// Which panel the frame shows: 1 modem, 2 gateway MAN, 3 finish.
int panelShown(plat::HWND frame) {
  // The panel is told apart by its controls: the modem combo gives 1, the MAN edit gives 2,
  // neither gives 3, and no shown panel gives 0.
  const plat::HWND p = zantest::shownPanel(frame);
  if (p == 0) return 0;
  if (plat::getDlgItem(p, kModemCombo) != 0) return 1;
  if (plat::getDlgItem(p, kGwman) != 0) return 2;
  return 3;
}

class MbxWizard : public zantest::PluginWizardTest {
 protected:
  void start(const std::string& section = "") { open(files(section), "zanmobmt.so"); }
  // The wizard runs inside this call, so the queued script steps play during it. That is why the
  // tests check script.done() afterwards.
  int run() {
    const int r = env->userConfig()(0, u"ConnInt2");
    env->unload();
    return r;
  }
};

// Next starts disabled on an empty MAN and is still enabled after coming back from the finish
// panel. Leaving backwards from panel 1 returns RDN_CONFIG_BACK yet keeps the typed MAN.
TEST_F(MbxWizard, PanelsInOrderBothWays) {
  start();
  at([](plat::HWND f) {
    EXPECT_EQ(panelShown(f), 1);
    EXPECT_EQ(plat::getWindowText(f), "Mobitex Configuration");
  });
  script.click(kNext);
  at([](plat::HWND f) {
    EXPECT_EQ(panelShown(f), 2);
    EXPECT_FALSE(zantest::nextEnabled(f));
  });
  script.type(kGwman, "123456").click(kNext);
  at([](plat::HWND f) { EXPECT_EQ(panelShown(f), 3); });
  script.click(kBack);
  at([](plat::HWND f) {
    EXPECT_EQ(panelShown(f), 2);
    EXPECT_TRUE(zantest::nextEnabled(f));
  });
  script.click(kBack);
  at([](plat::HWND f) { EXPECT_EQ(panelShown(f), 1); });
  script.click(kBack);
  EXPECT_EQ(run(), RDN_CONFIG_BACK);
  EXPECT_TRUE(script.done());
  EXPECT_EQ(env->value("ConnInt2", "GWMAN"), "123456");  // leaving backwards saved it
}

// A MAN that is short but still all digits, such as "99999", or an empty one, disables Next
// without a box. "12345A", "099999" and "16777216" disable it and bring one box. "0100000" is
// accepted despite its leading zero.
TEST_F(MbxWizard, NextFollowsTheGatewayManAndOnlyABadOneBringsTheMessage) {
  const struct {
    const char* typed;
    bool next;
    bool message;
  } cases[] = {
      // Nine digits are cut to the edit's eight, a MAN in range.
      {"99999", false, false},    {"123456789", true, false},  {"12345A", false, true},
      {"099999", false, true},    {"16777216", false, true},   {"100000", true, false},
      {"16777215", true, false},  {"0100000", true, false},    {"", false, false},
  };
  start();
  script.click(kNext);
  std::size_t boxes = 0;
  for (const auto& c : cases) {
    script.type(kGwman, c.typed);
    // boxes is shared by reference, so each check counts only the boxes raised since the previous
    // check.
    at([&, c](plat::HWND f) {
      EXPECT_EQ(zantest::nextEnabled(f), c.next) << c.typed;
      const std::size_t now = script.boxes().size();
      EXPECT_EQ(now - boxes, c.message ? 1u : 0u) << c.typed;
      if (c.message && now > boxes) {
        EXPECT_EQ(script.boxes().back().text, kInvalidText);
        EXPECT_EQ(script.boxes().back().caption, "Gateway MAN");
        EXPECT_EQ(script.boxes().back().type, plat::MB_OK | plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
      }
      boxes = now;
    });
    // Dismissing the box lets the script go on to the next case.
    if (c.message) script.answer(plat::IDOK);
  }
  // Cancel needs a confirming Yes, and afterwards ConnInt2 holds no GWMAN at all.
  script.click(plat::IDCANCEL).answer(plat::IDYES);
  EXPECT_EQ(run(), RDN_CONFIG_CANCELLED);
  EXPECT_TRUE(script.done());
  EXPECT_EQ(env->value("ConnInt2", "GWMAN"), std::nullopt);
}

// Finish writes exactly five keys into ConnInt2: the chosen line, the profile values, GWMAN in
// decimal, and the NetworkDLL already present. ConnInt9 keeps its own GWMAN.
TEST_F(MbxWizard, FinishSavesTheLineTheProfileAndTheManAsDecimal) {
  start();
  script.click(kNext).type(kGwman, "0100000").click(kNext).click(kNext);
  EXPECT_EQ(run(), RDN_CONFIG_FINISHED);
  EXPECT_EQ(env->value("ConnInt2", "SerialPort"), "Mobitex Modem");
  EXPECT_EQ(env->value("ConnInt2", "MpakQueueSize"), "5");
  EXPECT_EQ(env->value("ConnInt2", "GWMAN"), "100000");  // never "0100000", which reads as octal
  EXPECT_EQ(env->value("ConnInt9", "GWMAN"), "200000");
  std::vector<std::string> keys = zantest::iniKeys(env->ini(), "ConnInt2");
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"BaudRate", "GWMAN", "MpakQueueSize", "NetworkDLL", "SerialPort"}));
}

// A stored hex GWMAN, 0x1E240, is shown as 123456 and counts as valid.
TEST_F(MbxWizard, AStoredManIsShownInDecimalAndAllowsNext) {
  start("GWMAN=0x1E240\n");
  script.click(kNext);
  at([](plat::HWND f) {
    EXPECT_TRUE(zantest::nextEnabled(f));
    EXPECT_EQ(plat::getWindowText(plat::getFocus()), "123456");
  });
  script.click(plat::IDCANCEL).answer(plat::IDYES);
  EXPECT_EQ(run(), RDN_CONFIG_CANCELLED);
  EXPECT_TRUE(script.done());
}

// The label 1000 and the edit 1001 share the same context popup, 108, while Next and Back bring no
// help.
TEST_F(MbxWizard, HelpOnEachControlOfTheGatewayPanel) {
  start();
  script.click(kNext);
  helpSteps({
      {1000, {{plat::HELP_CONTEXTPOPUP, 108}}},
      {1001, {{plat::HELP_CONTEXTPOPUP, 108}}},
      {kNext, {}},
      {kBack, {}},
  });
  script.click(plat::IDCANCEL).answer(plat::IDYES);
  EXPECT_EQ(run(), RDN_CONFIG_CANCELLED);
  EXPECT_TRUE(script.done());
}

// ---- Property pages ----

class MbxPages : public zantest::PluginPagesTest {
 protected:
  void start(const std::string& section) { open(files(section), "zanmobmt.so", u"ConnInt2"); }
};

// The Modem page (dialog 105) comes before the Mobitex page (151). The MAN edit is limited to 8
// characters.
TEST_F(MbxPages, TwoPagesInOrderWithTheirTitles) {
  start("SerialPort=Mobitex Modem\nGWMAN=123456\n");
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(pages->entry(0).page->GetDialogId(), 105u);
  EXPECT_EQ(std::u16string(pages->entry(0).title), u"Modem");
  EXPECT_EQ(pages->entry(1).page->GetDialogId(), 151u);
  EXPECT_EQ(std::u16string(pages->entry(1).title), u"Mobitex");
  EXPECT_EQ(plat::getDlgItemText(page(0)->m_hWnd, 1251), "Mobitex Modem");
  ChildPage* gw = page(1);
  EXPECT_EQ(plat::getDlgItemText(gw->m_hWnd, kGwman), "123456");
  EXPECT_EQ(plat::sendMessage(plat::getDlgItem(gw->m_hWnd, kGwman), plat::EM_GETLIMITTEXT, 0, 0), 8);
}

// Every case reopens fresh pages over GWMAN=654321. A bad MAN makes Validate return 1 with one box
// answered OK, and the stored value stays. A good one is saved in decimal with leading zeros
// dropped, so "00123456" becomes 123456.
TEST_F(MbxPages, ValidationAndSaveOfTheGatewayMan) {
  const struct {
    const char* typed;
    int validate;
    const char* stored;
  } cases[] = {
      {"99999", 1, "654321"},      {"12345A", 1, "654321"},   {"16777216", 1, "654321"},
      {"100000", 0, "100000"},     {"16777215", 0, "16777215"}, {"00123456", 0, "123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    start("GWMAN=654321\n");
    ASSERT_EQ(count(), 2);
    ChildPage* p = page(1);
    plat::UiScript s;
    s.setTarget(p->m_hWnd);
    s.type(kGwman, c.typed);
    if (c.validate != 0) s.answer(plat::IDOK);
    ASSERT_TRUE(s.runSteps());
    EXPECT_EQ(p->Validate(), c.validate);
    EXPECT_EQ(s.boxes().size(), c.validate != 0 ? 1u : 0u);
    if (c.validate == 0) p->Save();
    close();
    EXPECT_EQ(env->value("ConnInt2", "GWMAN"), c.stored);
    // The reset gives the next case's start a new environment and files.
    env.reset();
  }
}

// Button 578 gives the page's own HELP_CONTEXT 151, while both gateway controls give popup 108.
TEST_F(MbxPages, HelpOnEachControlOfThePage) {
  start("");
  ChildPage* p = page(1);
  expectHelp(p, {
      {578, {plat::HELP_CONTEXT, 151}},
      {1000, {plat::HELP_CONTEXTPOPUP, 108}},
      {1001, {plat::HELP_CONTEXTPOPUP, 108}},
  });
}

// Clicking 578 must record exactly one help call, HELP_CONTEXT 151.
TEST_F(MbxPages, TheHelpButtonShowsThePagesHelp) {
  start("");
  ChildPage* p = page(1);
  plat::UiScript s;
  s.setTarget(p->m_hWnd);
  s.click(578);
  ASSERT_TRUE(s.runSteps());
  EXPECT_EQ(env->takeHelp(), (std::vector<zantest::HelpSeen>{{plat::HELP_CONTEXT, 151}}));
}

}  // namespace
