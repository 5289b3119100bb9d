// The dial-up wizard driven as a person would: the panel order forward and
// back, the tail the two choice panels rebuild, Next enabled only when a
// panel is complete, the keys Finish writes, Cancel, and help.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/kitids.h"
#include "kit/rdnconfig.h"
#include "kit/wizardpanel.h"
#include "plat/ui_input.h"
#include "plat/winconst.h"
#include "psconfigui.h"
#include "ui_fixture.h"

using namespace pstest;
using namespace dialup;
using zantest::TestScript;

namespace {

// dlg is the wizard frame handed to every script step. Next is the frame's button, not a panel's.
bool nextEnabled(plat::HWND dlg) { return plat::isWindowEnabled(plat::getDlgItem(dlg, kit::IDC_WIZARD_NEXT)); }
// The caption reads "Finish" on the last panel and "&Next >" on any other.
std::string nextCaption(plat::HWND dlg) { return plat::getDlgItemText(dlg, kit::IDC_WIZARD_NEXT); }

class DialWizard : public UiEnv {
 protected:
  void SetUp() override {
    UiEnv::SetUp();
    // A single configuration object per test, held by the fixture, so it outlives every dialog
    // built on it.
    cfg = config();
  }
  // The template ids of the chain, first to last.
  static std::vector<unsigned> chain(RDNConfigDialog& d) {
    std::vector<unsigned> out;
    // The panels form a list linked by GetNext. The choice panels splice panels into it or out of
    // it, so walking the list shows the current tail.
    for (WizardPanel* p = d.GetFirstPanel(); p != nullptr; p = p->GetNext()) out.push_back(p->GetDialogId());
    return out;
  }
  static unsigned current(RDNConfigDialog& d) {
    // Returns 0 when no panel is current.
    return d.GetCurrentPanel() != nullptr ? d.GetCurrentPanel()->GetDialogId() : 0;
  }
  // A step that checks the current panel.
  std::function<void(plat::HWND)> at(RDNConfigDialog& d, unsigned id) {
    // The step holds d by reference. It must run while the dialog exists, which holds here because
    // steps run inside DoModal.
    return [&d, id](plat::HWND) { EXPECT_EQ(current(d), id); };
  }
  std::unique_ptr<ZANConfig> cfg;
};

// Steps are queued on the script and run once DoModal starts. The first chain has five panels.
// Short hold "on" inserts the time panel, and call-back "on" inserts the local-number and
// force-local panels. Finish writes the typed keys together with the PSTN profile's other keys.
// The profile's short-hold, call-back and local_number values are replaced by the panels' values.
TEST_F(DialWizard, EveryPanelInOrderAndFinishWritesTheirKeys) {
  RDNConfigDialog d(cfg.get(), nullptr);
  TestScript s;
  s.then([&](plat::HWND dlg) {
    EXPECT_EQ(chain(d), (std::vector<unsigned>{kit::IDD_MODEM_PANEL, IDD_DIAL_NUMBER_PANEL,
                                               IDD_SHORT_HOLD_CHOICE_PANEL, IDD_CALL_BACK_CHOICE_PANEL,
                                               kit::IDD_FINISH_PANEL}));
    EXPECT_EQ(current(d), kit::IDD_MODEM_PANEL);
    // UiEnv adds exactly one line, so the modem panel starts complete.
    EXPECT_TRUE(nextEnabled(dlg)) << "the one line is chosen";
  });
  s.click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_DIAL_NUMBER_PANEL));
  // The dialing location fills the country and area codes.
  s.then([&](plat::HWND dlg) {
    EXPECT_EQ(plat::getDlgItemText(d.GetCurrentPanel()->m_hWnd, IDC_COUNTRY), "49");
    EXPECT_EQ(plat::getDlgItemText(d.GetCurrentPanel()->m_hWnd, IDC_AREA), "30");
    // Country and area come filled from the location, so focus lands on the number, the first
    // empty field.
    EXPECT_EQ(plat::getFocus(), plat::getDlgItem(d.GetCurrentPanel()->m_hWnd, IDC_NUMBER)) << "the first empty field";
    EXPECT_FALSE(nextEnabled(dlg));
  });
  // Next stays off until all three parts are filled, and emptying the area turns it off again.
  s.type(IDC_COUNTRY, "1").type(IDC_AREA, "613").then([](plat::HWND dlg) { EXPECT_FALSE(nextEnabled(dlg)); });
  s.type(IDC_NUMBER, "555 0100").then([](plat::HWND dlg) { EXPECT_TRUE(nextEnabled(dlg)); });
  s.type(IDC_AREA, "").then([](plat::HWND dlg) { EXPECT_FALSE(nextEnabled(dlg)); });
  s.type(IDC_AREA, "613").click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_SHORT_HOLD_CHOICE_PANEL));
  s.click(IDC_SHORT_HOLD_ON).click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_SHORT_HOLD_PANEL));
  s.then([&](plat::HWND) {
    EXPECT_EQ(chain(d), (std::vector<unsigned>{kit::IDD_MODEM_PANEL, IDD_DIAL_NUMBER_PANEL,
                                               IDD_SHORT_HOLD_CHOICE_PANEL, IDD_SHORT_HOLD_PANEL,
                                               IDD_CALL_BACK_CHOICE_PANEL, kit::IDD_FINISH_PANEL}));
  });
  s.type(IDC_SHORT_HOLD_TIME, "120").click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_CALL_BACK_CHOICE_PANEL));
  s.click(IDC_CALL_BACK_ON).click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_LOCAL_NUMBER_PANEL));
  s.then([&](plat::HWND) {
    EXPECT_EQ(plat::getDlgItemText(d.GetCurrentPanel()->m_hWnd, IDC_LOCAL_COUNTRY), "49");
    EXPECT_EQ(plat::getDlgItemText(d.GetCurrentPanel()->m_hWnd, IDC_LOCAL_AREA), "30");
  });
  // The dashes are not counted: "555-1234-567" holds 10 digits and is accepted, while the next
  // value holds 13 and is refused.
  s.type(IDC_LOCAL_COUNTRY, "1").type(IDC_LOCAL_AREA, "919").type(IDC_LOCAL_NUMBER, "555-1234-567");
  s.then([](plat::HWND dlg) { EXPECT_TRUE(nextEnabled(dlg)); });
  // Thirteen digits are more than the driver takes.
  s.type(IDC_LOCAL_NUMBER, "555-1234-567890").then([](plat::HWND dlg) { EXPECT_FALSE(nextEnabled(dlg)); });
  s.type(IDC_LOCAL_NUMBER, "5551234").click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_FORCE_LOCAL_PANEL));
  // Only force-country is clicked, which is why Finish writes force_local_cc as 1 and
  // force_local_ac as 0.
  s.click(IDC_FORCE_COUNTRY).click(kit::IDC_WIZARD_NEXT).then(at(d, kit::IDD_FINISH_PANEL));
  s.then([](plat::HWND dlg) {
    EXPECT_EQ(nextCaption(dlg), "Finish");
    EXPECT_TRUE(nextEnabled(dlg));
  });
  s.click(kit::IDC_WIZARD_NEXT);
  // DoModal returns 0 after Finish, whereas the cancel paths below return 4.
  EXPECT_EQ(d.DoModal(), 0);
  const Section k = section();
  const Section expected = {
      {"SectionType", "INTERFACE"}, {"SerialPort", "Dial Modem"},     {"DialString", "+1 (613) 555 0100"},
      {"short-hold-timeout", "120"}, {"enable-callback", "1"},         {"local_country_value", "1"},
      {"local_ac", "919"},           {"local_number", "5551234"},      {"force_local_cc", "1"},
      {"force_local_ac", "0"},       {"BaudRate", "57600"},            {"connection-timeout", "60"},
      {"connect-retry-interval", "5"}, {"connect-retries", "2"},       {"auto-reconnect", "0"},
      {"ModemCapabilities", "0xC1"},
  };
  // The whole section is compared, so any extra key written by the wizard would fail this check.
  EXPECT_EQ(k, expected);
}

// When the telephony settings file is missing, or has no location section, both number panels
// start empty. Focus goes to their first field, and Next stays off.
TEST_F(DialWizard, WithoutADialingLocationTheNumberFieldsStartEmpty) {
  const std::pair<const char*, std::string> cases[] = {
      {"no settings file", ""},
      {"a settings file without a location", "[Other]\r\nCountry=49\r\n"},
  };
  for (const auto& [name, settings] : cases) {
    SCOPED_TRACE(name);
    if (settings.empty()) {
      // The path points at a file that is never written into the install folder.
      plat::setTelephonySettingsPath(install() + "/missing.ini");
    } else {
      setLocation(settings);
    }
    RDNConfigDialog d(cfg.get(), nullptr);
    // The step checks that each listed field is empty and that focus sits on the first. ids is
    // captured by value, so it survives after the call that built the step returns.
    const auto empty = [&](std::vector<int> ids) {
      return [&d, ids](plat::HWND dlg) {
        for (const int id : ids) EXPECT_EQ(plat::getDlgItemText(d.GetCurrentPanel()->m_hWnd, id), "") << id;
        EXPECT_EQ(plat::getFocus(), plat::getDlgItem(d.GetCurrentPanel()->m_hWnd, ids.front()));
        EXPECT_FALSE(nextEnabled(dlg));
      };
    };
    TestScript s;
    s.click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_DIAL_NUMBER_PANEL));
    s.then(empty({IDC_COUNTRY, IDC_AREA, IDC_NUMBER}));
    s.type(IDC_COUNTRY, "1").type(IDC_AREA, "613").type(IDC_NUMBER, "555 0100").click(kit::IDC_WIZARD_NEXT);
    s.click(IDC_SHORT_HOLD_OFF).click(kit::IDC_WIZARD_NEXT);
    s.click(IDC_CALL_BACK_ON).click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_LOCAL_NUMBER_PANEL));
    s.then(empty({IDC_LOCAL_COUNTRY, IDC_LOCAL_AREA, IDC_LOCAL_NUMBER}));
    // YES is queued before the Cancel click so that it answers the confirmation box that Cancel
    // raises.
    s.answer(plat::IDYES).click(plat::IDCANCEL);
    EXPECT_EQ(d.DoModal(), 4);
  }
}

TEST_F(DialWizard, ChoicePanelsRebuildTheTailAndBackKeepsWhatWasTyped) {
  RDNConfigDialog d(cfg.get(), nullptr);
  WizardPanel* local = nullptr;
  TestScript s;
  s.click(kit::IDC_WIZARD_NEXT)
      .type(IDC_COUNTRY, "44")
      .type(IDC_AREA, "20")
      .type(IDC_NUMBER, "7946 0000")
      .click(kit::IDC_WIZARD_NEXT);
  // Short hold on, then off again: the time panel goes.
  s.click(IDC_SHORT_HOLD_ON).click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_SHORT_HOLD_PANEL));
  // Back returns to the choice panel. Choosing "off" then removes the time panel, leaving the
  // five-panel chain.
  s.click(kit::IDC_WIZARD_BACK).then(at(d, IDD_SHORT_HOLD_CHOICE_PANEL));
  s.click(IDC_SHORT_HOLD_OFF).click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_CALL_BACK_CHOICE_PANEL));
  s.then([&](plat::HWND) {
    EXPECT_EQ(chain(d), (std::vector<unsigned>{kit::IDD_MODEM_PANEL, IDD_DIAL_NUMBER_PANEL,
                                               IDD_SHORT_HOLD_CHOICE_PANEL, IDD_CALL_BACK_CHOICE_PANEL,
                                               kit::IDD_FINISH_PANEL}));
  });
  // Call-back on, Next, Back, on again, Next: the same number panel, its text kept.
  s.click(IDC_CALL_BACK_ON).click(kit::IDC_WIZARD_NEXT).then(at(d, IDD_LOCAL_NUMBER_PANEL));
  // The panel object is kept so it can be compared after going back and choosing "on" again.
  s.type(IDC_LOCAL_NUMBER, "777").then([&](plat::HWND) { local = d.GetCurrentPanel(); });
  // Going back and choosing "on" again reuses the same number panel, as the following step checks,
  // so its typed "777" is still there.
  s.click(kit::IDC_WIZARD_BACK).click(IDC_CALL_BACK_ON).click(kit::IDC_WIZARD_NEXT);
  s.then([&](plat::HWND) {
    EXPECT_EQ(d.GetCurrentPanel(), local);
    EXPECT_EQ(plat::getDlgItemText(local->m_hWnd, IDC_LOCAL_NUMBER), "777");
  });
  // Off: the finish panel alone follows, and going back from it reads Next.
  s.click(kit::IDC_WIZARD_BACK).click(IDC_CALL_BACK_OFF).click(kit::IDC_WIZARD_NEXT);
  s.then([&](plat::HWND dlg) {
    EXPECT_EQ(chain(d).back(), kit::IDD_FINISH_PANEL);
    EXPECT_EQ(chain(d).size(), 5u);
    EXPECT_EQ(nextCaption(dlg), "Finish");
  });
  // Back from the finish panel reaches the call-back choice, whose Next caption reads "&Next >"
  // again.
  s.click(kit::IDC_WIZARD_BACK).then([](plat::HWND dlg) { EXPECT_EQ(nextCaption(dlg), "&Next >"); });
  // The first Next returns to the finish panel, and the second acts as Finish.
  s.click(kit::IDC_WIZARD_NEXT).click(kit::IDC_WIZARD_NEXT);
  EXPECT_EQ(d.DoModal(), 0);
  const Section k = section();
  // The three typed parts are joined as "+country (area) number".
  EXPECT_EQ(k.at("DialString"), "+44 (20) 7946 0000");
  EXPECT_EQ(k.at("short-hold-timeout"), "0");
  EXPECT_EQ(k.at("enable-callback"), "0");
}

// Answering NO to the cancel box keeps the wizard on the number panel. YES closes it with 4, after
// two boxes in all, and no DialString is saved. Back, however, saves the panel it leaves straight
// away, so a later cancel leaves that key written.
TEST_F(DialWizard, CancelConfirmedSavesNoPanelAndBackSavesAtOnce) {
  {
    RDNConfigDialog d(cfg.get(), nullptr);
    TestScript s;
    s.click(kit::IDC_WIZARD_NEXT).type(IDC_COUNTRY, "1").type(IDC_AREA, "613").type(IDC_NUMBER, "5550100");
    s.answer(plat::IDNO).click(plat::IDCANCEL).then(at(d, IDD_DIAL_NUMBER_PANEL));
    s.answer(plat::IDYES).click(plat::IDCANCEL);
    EXPECT_EQ(d.DoModal(), 4);
    EXPECT_EQ(s.boxes().size(), 2u);
  }
  // The section is read only after the dialog's block has closed.
  EXPECT_EQ(section().count("DialString"), 0u);
  {
    // Back from a panel writes its keys; the cancel after does not undo them.
    RDNConfigDialog d(cfg.get(), nullptr);
    TestScript s;
    s.click(kit::IDC_WIZARD_NEXT).type(IDC_COUNTRY, "1").type(IDC_AREA, "613").type(IDC_NUMBER, "5550100");
    s.click(kit::IDC_WIZARD_BACK).answer(plat::IDYES).click(plat::IDCANCEL);
    EXPECT_EQ(d.DoModal(), 4);
  }
  EXPECT_EQ(section()["DialString"], "+1 (613) 5550100");
}

TEST_F(DialWizard, HelpOnEveryPanelsControls) {
  struct Ask {
    int control;
    std::uintptr_t id;  // 0: none
  };
  RDNConfigDialog d(cfg.get(), nullptr);
  // Labels of several panels share ids: help is asked on the shown panel's
  // control (the frame's own buttons are the frame's).
  const auto asks = [&d](TestScript& s, std::vector<std::uintptr_t>& want, std::initializer_list<Ask> list) {
    for (const Ask& a : list) {
      s.then([&d, control = a.control](plat::HWND dlg) {
        plat::HWND in = plat::getDlgItem(d.GetCurrentPanel()->m_hWnd, control);
        EXPECT_TRUE(plat::userHelp(in != 0 ? in : plat::getDlgItem(dlg, control))) << control;
      });
      if (a.id != 0) want.push_back(a.id);
    }
  };
  std::vector<std::uintptr_t> want;
  TestScript s;
  s.click(kit::IDC_WIZARD_NEXT);
  asks(s, want, {{IDC_LABEL_A, 1120}, {IDC_AREA, 1120}, {IDC_LABEL_B, 1119}, {IDC_COUNTRY, 1119},
                 {IDC_LABEL_C, 1121}, {IDC_NUMBER, 1121}, {kit::IDC_WIZARD_NEXT, 0}});
  s.type(IDC_COUNTRY, "1").type(IDC_AREA, "613").type(IDC_NUMBER, "5550100").click(kit::IDC_WIZARD_NEXT);
  // Both radio buttons and the label of the short-hold choice panel share topic 364.
  asks(s, want, {{IDC_SHORT_HOLD_ON, 364}, {IDC_SHORT_HOLD_OFF, 364}, {IDC_LABEL_B, 364}});
  s.click(IDC_SHORT_HOLD_ON).click(kit::IDC_WIZARD_NEXT);
  asks(s, want, {{IDC_SHORT_HOLD_TIME, 577}, {IDC_SHORT_HOLD_SPIN, 577}, {IDC_LABEL_SHORT_HOLD_PANEL, 577}});
  s.click(kit::IDC_WIZARD_NEXT);
  asks(s, want, {{IDC_CALL_BACK_ON, 373}, {IDC_CALL_BACK_OFF, 373}, {IDC_LABEL_CALL_BACK_PANEL, 373}});
  s.click(IDC_CALL_BACK_ON).click(kit::IDC_WIZARD_NEXT);
  asks(s, want, {{IDC_LABEL_A, 1097}, {IDC_LOCAL_AREA, 1097}, {IDC_LOCAL_COUNTRY, 1096}, {IDC_LABEL_B, 1096},
                 {IDC_LOCAL_NUMBER, 1098}, {IDC_LABEL_C, 1098}});
  s.type(IDC_LOCAL_COUNTRY, "1").type(IDC_LOCAL_AREA, "919").type(IDC_LOCAL_NUMBER, "5551234");
  s.click(kit::IDC_WIZARD_NEXT);
  asks(s, want, {{IDC_LABEL_A, 1103}, {IDC_FORCE_AREA, 1103}, {IDC_FORCE_COUNTRY, 1108}, {IDC_LABEL_B, 1108}});
  plat::HWND frame = 0;
  // The frame handle is kept so the owner of each recorded request can be compared with it
  // afterwards.
  s.then([&](plat::HWND dlg) { frame = dlg; });
  s.answer(plat::IDYES).click(plat::IDCANCEL);
  EXPECT_EQ(d.DoModal(), 4);
  // Every recorded request must be a popup owned by the frame window, not by the panel's window.
  for (const auto& h : helps) {
    EXPECT_EQ(h.command, plat::HELP_CONTEXTPOPUP);
    EXPECT_EQ(h.owner, frame) << "help is given on the frame's window";
  }
  // takeHelps must list the topics in exactly the order the requests were made.
  EXPECT_EQ(takeHelps(), want);
}

}  // namespace
