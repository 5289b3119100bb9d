// The NORCOM wizard and settings page, driven through the script driver:
// panel order, Next only for values the driver accepts, the keys Finish
// writes, the page's check and save, help, and GetPropertyPages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/kitids.h"
#include "kit/rdnconfig.h"
#include "kit/serialportpage.h"
#include "kit/wizardpanel.h"
#include "norcomconfigui.h"
#include "plat/ui_input.h"
#include "plat/winconst.h"
#include "rdn.h"
#include "ui_fixture.h"

using namespace nrtest;
using namespace norcom;
using zantest::TestScript;

namespace {

// True when the wizard's Next button is enabled; the tests read whether a panel's values are
// accepted from this state.
bool nextEnabled(plat::HWND dlg) { return plat::isWindowEnabled(plat::getDlgItem(dlg, kit::IDC_WIZARD_NEXT)); }

// Gives 0 when no panel is current, so a comparison fails instead of dereferencing null.
unsigned current(RDNConfigDialog& d) { return d.GetCurrentPanel() ? d.GetCurrentPanel()->GetDialogId() : 0; }

// MAN texts and whether the driver takes them (6 to 8 characters of a
// number in the driver's bases: 0x hexadecimal, a leading 0 octal, else
// decimal; at most 16777215).
struct ManCase {
  const char* text;
  bool ok;
};
// Each text is tried in both MAN fields, in the wizard and on the page. For example, "12345" has
// five characters; "16777216" is one past 16777215; "0789012" starts with 0, so it is read as
// octal, where 8 and 9 are no digits; "0XabCDe" is read as hexadecimal with seven characters.
const ManCase kMans[] = {
    {"12345", false},    {"123456", true},    {"1234567", true},  {"16777215", true},
    {"16777216", false}, {"99999999", false}, {"0000007", true},  {"12a456", false},
    {"0x1234", true},    {"", false},         {"0xFFFFFF", true}, {"0XabCDe", true},
    {"0789012", false},  {"0x12G4", false},   {"-123456", false}, {"12 3456", false},
};

class NorcomUi : public UiEnv {
 public:
  void SetUp() override {
    UiEnv::SetUp();
    // Made after the base SetUp, so the configuration reads the files the fixture wrote there.
    cfg = config();
  }
  std::unique_ptr<ZANConfig> cfg;
};

// Script steps are queued first and played against the running dialog once DoModal starts it.
TEST_F(NorcomUi, WizardOrderNextRulesAndFinish) {
  RDNConfigDialog d(cfg.get(), nullptr);
  TestScript s;
  s.then([&](plat::HWND dlg) {
    std::vector<unsigned> ids;
    for (WizardPanel* p = d.GetFirstPanel(); p; p = p->GetNext()) ids.push_back(p->GetDialogId());
    EXPECT_EQ(ids, (std::vector<unsigned>{kit::IDD_MODEM_PANEL, IDD_MAN_PANEL, IDD_X121_PANEL, kit::IDD_FINISH_PANEL}));
    EXPECT_EQ(plat::getWindowText(dlg), "NORCOM Configuration");
  });
  s.click(kit::IDC_WIZARD_NEXT).then([&](plat::HWND dlg) {
    EXPECT_EQ(current(d), IDD_MAN_PANEL);
    EXPECT_FALSE(nextEnabled(dlg));
  });
  // The other field always holds a valid MAN first, so Next's state depends only on the tried
  // text; both fields are tried since either can hold Next back.
  for (const auto& gw : kMans) {
    s.type(IDC_TERMINAL_MAN, "7654321").type(IDC_GATEWAY_MAN, gw.text).then([&gw](plat::HWND dlg) {
      EXPECT_EQ(nextEnabled(dlg), gw.ok) << "gateway " << gw.text;
    });
    s.type(IDC_GATEWAY_MAN, "7654321").type(IDC_TERMINAL_MAN, gw.text).then([&gw](plat::HWND dlg) {
      EXPECT_EQ(nextEnabled(dlg), gw.ok) << "terminal " << gw.text;
    });
  }
  // Digits only, and no ninth character.
  s.type(IDC_GATEWAY_MAN, "123456789").then([&](plat::HWND) {
    // Read from the current panel's window, where the edit lives, not from the wizard frame.
    EXPECT_EQ(plat::getDlgItemText(d.GetCurrentPanel()->m_hWnd, IDC_GATEWAY_MAN), "12345678");
  });
  s.type(IDC_GATEWAY_MAN, "1000001").type(IDC_TERMINAL_MAN, "2000002").click(kit::IDC_WIZARD_NEXT);
  s.then([&](plat::HWND dlg) {
    EXPECT_EQ(current(d), IDD_X121_PANEL);
    EXPECT_FALSE(nextEnabled(dlg));
  });
  // Five and thirteen characters are refused while twelve and fourteen are accepted, so acceptance
  // is not one range of lengths.
  for (const auto& [text, ok] : std::vector<std::pair<const char*, bool>>{
           {"31102", false}, {"311020000001", true}, {"3110200000012", false}, {"31102000000123", true}}) {
    // The bindings are copied into the lambda: the vector is a temporary that is gone before the
    // script runs.
    s.type(IDC_X121, text).then([text = text, ok = ok](plat::HWND dlg) { EXPECT_EQ(nextEnabled(dlg), ok) << text; });
  }
  // The second Next is clicked on the finish panel and ends the wizard, so DoModal returns 0.
  s.type(IDC_X121, "311020000001").click(kit::IDC_WIZARD_NEXT).click(kit::IDC_WIZARD_NEXT);
  EXPECT_EQ(d.DoModal(), 0);
  const Section k = section();
  // SerialPort and BaudRate come from the modem panel's default and its profile, which the fixture
  // sets to 9600.
  EXPECT_EQ(k, (Section{{"SectionType", "INTERFACE"}, {"SerialPort", "NORCOM Modem"}, {"BaudRate", "9600"},
                        {"GatewayMAN", "1000001"}, {"TerminalMAN", "2000002"}, {"X121Address", "311020000001"}}));
}

TEST_F(NorcomUi, ReopenedWizardShowsTheStoredValuesInPlaceAndCancelKeepsThem) {
  // The old configuration is released before the file it read is replaced, and a new one reads the
  // stored section.
  cfg.reset();
  writeIni("[ConnInt1]\r\nSerialPort=NORCOM Modem\r\nGatewayMAN=1000001\r\nTerminalMAN=2000002\r\nX121Address=311020000001\r\n");
  cfg = config();
  RDNConfigDialog d(cfg.get(), nullptr);
  TestScript s;
  s.click(kit::IDC_WIZARD_NEXT).then([&](plat::HWND dlg) {
    const plat::HWND panel = d.GetCurrentPanel()->m_hWnd;
    EXPECT_EQ(plat::getDlgItemText(panel, IDC_GATEWAY_MAN), "1000001");
    EXPECT_EQ(plat::getDlgItemText(panel, IDC_TERMINAL_MAN), "2000002");
    EXPECT_TRUE(nextEnabled(dlg));
  });
  // Yes answers the box Cancel raises; the dialog closes with 4 and the changed gateway MAN is not
  // written.
  s.type(IDC_GATEWAY_MAN, "3000003").answer(plat::IDYES).click(plat::IDCANCEL);
  EXPECT_EQ(d.DoModal(), 4);
  EXPECT_EQ(section()["GatewayMAN"], "1000001");
}

TEST_F(NorcomUi, WizardHelp) {
  RDNConfigDialog d(cfg.get(), nullptr);
  struct Ask {
    int control;
    std::uintptr_t id;  // 0: none
  };
  std::vector<std::uintptr_t> want;
  TestScript s;
  const auto asks = [&](std::initializer_list<Ask> list) {
    for (const Ask& a : list) {
      // The control is copied because the initializer list is gone before the step runs.
      s.then([&d, control = a.control](plat::HWND dlg) {
        plat::HWND in = plat::getDlgItem(d.GetCurrentPanel()->m_hWnd, control);
        // Looked up on the panel first, else on the wizard frame, where the Next, Back and Cancel
        // buttons are.
        EXPECT_TRUE(plat::userHelp(in != 0 ? in : plat::getDlgItem(dlg, control))) << control;
      });
      // Entries with 0 still need userHelp to return true but add no expected help id.
      if (a.id != 0) want.push_back(a.id);
    }
  };
  asks({{kit::IDC_MODEM_LABEL, kit::IDC_MODEM_COMBO}});
  s.click(kit::IDC_WIZARD_NEXT);
  asks({{IDC_GATEWAY_MAN, 1134}, {IDC_GATEWAY_LABEL, 1134}, {IDC_TERMINAL_MAN, 1133}, {IDC_TERMINAL_LABEL, 1133},
        {kit::IDC_WIZARD_NEXT, 0}, {kit::IDC_WIZARD_BACK, 0}, {plat::IDCANCEL, 0}});
  s.type(IDC_GATEWAY_MAN, "1000001").type(IDC_TERMINAL_MAN, "2000002").click(kit::IDC_WIZARD_NEXT);
  asks({{IDC_X121, 1135}, {IDC_X121_LABEL, 1135}});
  s.answer(plat::IDYES).click(plat::IDCANCEL);
  EXPECT_EQ(d.DoModal(), 4);
  EXPECT_EQ(takeHelps(), want);
}

class NorcomPage : public zantest::PageTest<UiEnv> {};

TEST_F(NorcomPage, LoadsChecksAndSaves) {
  auto& p = open<NorcomSettingsPage>("GatewayMAN=1000001\r\nTerminalMAN=2000002\r\nX121Address=311020000001\r\n");
  EXPECT_EQ(text(IDC_GATEWAY_MAN), "1000001");
  EXPECT_EQ(text(IDC_TERMINAL_MAN), "2000002");
  EXPECT_EQ(text(IDC_X121), "311020000001");
  EXPECT_EQ(plat::getFocus(), plat::getDlgItem(p.m_hWnd, IDC_GATEWAY_MAN));
  for (const auto& m : kMans) {
    for (const int control : {IDC_GATEWAY_MAN, IDC_TERMINAL_MAN}) {
      SCOPED_TRACE(std::string(m.text) + " in " + std::to_string(control));
      // Both fields are reset to valid values before one is overwritten, so each result comes from
      // that text alone.
      act([&](TestScript& s) { s.type(IDC_GATEWAY_MAN, "1000001").type(IDC_TERMINAL_MAN, "2000002").type(control, m.text); });
      TestScript box;
      // The box Validate shows on a refused value needs an answer; acceptance returns 0 and shows
      // no box.
      if (!m.ok) box.answer(plat::IDOK);
      EXPECT_EQ(p.Validate(), m.ok ? 0 : 1);
      ASSERT_EQ(box.boxes().size(), m.ok ? 0u : 1u);
      if (!m.ok) {
        EXPECT_EQ(box.boxes()[0].caption, "NORCOM settings");
      }
    }
  }
  // Every value is valid except the 13-character address, so it alone makes Validate fail.
  act([](TestScript& s) { s.type(IDC_GATEWAY_MAN, "16777215").type(IDC_TERMINAL_MAN, "000123").type(IDC_X121, "3110200000012"); });
  {
    TestScript box;
    box.answer(plat::IDOK);
    EXPECT_EQ(p.Validate(), 1) << "13 characters of address";
  }
  act([](TestScript& s) { s.type(IDC_X121, "31102000000123"); });
  EXPECT_EQ(p.Validate(), 0);
  p.Save();
  const Section k = section();
  EXPECT_EQ(k.at("GatewayMAN"), "16777215");
  // Saved as typed: the leading zeros of "000123" are kept, not a parsed number.
  EXPECT_EQ(k.at("TerminalMAN"), "000123");
  EXPECT_EQ(k.at("X121Address"), "31102000000123");
}

TEST_F(NorcomPage, HelpAndAnUnreadableKeyLeavesTheTemplate) {
  auto& p = open<NorcomSettingsPage>("");
  EXPECT_EQ(text(IDC_GATEWAY_MAN), "");
  const std::vector<std::pair<int, std::uintptr_t>> asks = {{578, 385},  {1133, 1133}, {1139, 1133}, {1134, 1134},
                                                            {1140, 1134}, {1135, 1135}, {1141, 1135}};
  act([&](TestScript& s) {
    for (const auto& a : asks) s.help(a.first);
  });
  ASSERT_EQ(helps.size(), asks.size());
  for (std::size_t i = 0; i < asks.size(); ++i) {
    EXPECT_EQ(helps[i].data, asks[i].second) << asks[i].first;
    EXPECT_EQ(helps[i].command, asks[i].first == 578 ? plat::HELP_CONTEXT : plat::HELP_CONTEXTPOPUP);
    EXPECT_EQ(helps[i].owner, p.m_hWnd);
  }
}

TEST_F(NorcomPage, TheHelpButtonShowsThePagesHelp) {
  auto& p = open<NorcomSettingsPage>("");
  act([](TestScript& s) { s.click(578); });
  ASSERT_EQ(helps.size(), 1u);
  EXPECT_EQ(helps[0].data, 385u);
  EXPECT_EQ(helps[0].command, plat::HELP_CONTEXT);
  EXPECT_EQ(helps[0].owner, p.m_hWnd);
}

TEST_F(NorcomPage, GetPropertyPagesGivesTwoInOrder) {
  RDNPageEntry* pages = nullptr;
  ASSERT_EQ(GetPropertyPages(host->wnd(), u"ConnInt1", &pages), 2);
  ASSERT_NE(pages, nullptr);
  EXPECT_NE(dynamic_cast<SerialPortPage*>(pages[0].page), nullptr);
  EXPECT_NE(dynamic_cast<NorcomSettingsPage*>(pages[1].page), nullptr);
  EXPECT_EQ(std::u16string(pages[0].title), u"Modem");
  EXPECT_EQ(std::u16string(pages[1].title), u"NORCOM settings");
  // The caller owns the result: each page is deleted, then the array with delete[].
  for (int i = 0; i < 2; ++i) delete pages[i].page;
  delete[] pages;
}

}  // namespace
