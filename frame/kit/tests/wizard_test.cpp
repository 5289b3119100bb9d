// The wizard frame and its panels, driven as a person would through the
// script driver: Next, Back, Finish and Cancel, the modem panel's list of
// lines, the merge of a modem's profile, the chooser, help and the
// add-modem button.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/finishpanel.h"
#include "kit/modempanel.h"
#include "kit/rdnconfig.h"
#include "kit/selectdialog.h"
#include "kit_fixture.h"
#include "plat/tapi.h"
#include "plat/ui.h"
#include "plat/ui_input.h"
#include "rdn.h"
#include "zan/libservices.h"

using namespace kittest;
using zantest::TestScript;

namespace {
// What the test's driver puts into its wizard.
std::function<void(RDNConfigDialog&)> g_build;
}  // namespace

// The test itself defines the dialog's OnInitDialog, so each test chooses the panels through
// g_build; when g_build is empty, no panel is built.
void RDNConfigDialog::OnInitDialog() {
  if (g_build) g_build(*this);
}

namespace {

// A panel that records its saves and writes one key of its own.
class RecordingPanel : public WizardPanel {
 public:
  // The complete flag decides whether the frame enables Next or Finish while this panel shows.
  RecordingPanel(WizardDialog* owner, ZANConfig* config, int* saves, bool complete)
      : WizardPanel(kit::IDD_FINISH_PANEL, owner, GetResourceHandle()), config_(config), saves_(saves) {
    SetComplete(complete);
  }
  // Both the counter and the written key are needed: one shows that Save ran, the other that its
  // write reached the file.
  void Save() override {
    ++*saves_;
    config_->SetString(u"Recorded", "yes");
  }

 private:
  ZANConfig* config_;
  int* saves_;
};

// All panels are created before they are linked both ways. The base OnInitDialog is called
// explicitly because the test's override replaces it, and only after SetFirstPanel has named the
// head of the chain.
void chain(RDNConfigDialog& d, const std::vector<WizardPanel*>& panels) {
  for (WizardPanel* p : panels) p->CreatePanel();
  for (std::size_t i = 0; i + 1 < panels.size(); ++i) {
    panels[i]->SetNext(panels[i + 1]);
    panels[i + 1]->SetPrev(panels[i]);
  }
  d.SetFirstPanel(panels.front());
  d.WizardDialog::OnInitDialog();
  panels.front()->Show();
}

std::string nextCaption(plat::HWND dlg) { return plat::getDlgItemText(dlg, kit::IDC_WIZARD_NEXT); }
bool nextEnabled(plat::HWND dlg) { return plat::isWindowEnabled(plat::getDlgItem(dlg, kit::IDC_WIZARD_NEXT)); }

// The same read-back as for list boxes, through the combo box messages.
std::vector<std::string> comboItems(plat::HWND combo) {
  std::vector<std::string> out;
  const auto n = plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0);
  for (plat::LRESULT i = 0; i < n; ++i) {
    char text[256] = {};
    plat::sendMessage(combo, plat::CB_GETLBTEXT, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(text));
    out.emplace_back(text);
  }
  return out;
}

class Wizard : public KitEnv {
 protected:
  // Clearing g_build keeps a later test from building panels through a lambda that captured this
  // fixture.
  void TearDown() override {
    g_build = nullptr;
    KitEnv::TearDown();
  }
  // The modem panel of `kind` and a finish panel.
  void modemWizard(int kind = kit::kDataradio) {
    // The panels are kept in modem and finish so the steps can inspect their windows while the
    // wizard runs.
    g_build = [this, kind](RDNConfigDialog& d) {
      modem = new ModemPanel(d.GetConfig(), &d, kind, GetResourceHandle());
      finish = new FinishPanel(&d, kit::IDD_FINISH_PANEL, GetResourceHandle());
      chain(d, {modem, finish});
    };
  }
  // Runs the wizard on the interface's configuration (opened now unless a
  // test opened it) and closes it after, so the file holds what the wizard
  // wrote. The file is written only while no object has it open.
  int run() {
    // Tests that must write the INI first open cfg themselves; otherwise it is opened here.
    if (!cfg) cfg = config();
    int r = 0;
    {
      // The dialog lives in its own scope so it is destroyed before cfg is reset, and only then
      // does the file hold what the wizard wrote.
      RDNConfigDialog d(cfg.get(), nullptr);
      r = d.DoModal();
    }
    cfg.reset();
    return r;
  }
  // A key as the store holds it now, through an object of its own.
  std::string stored(const char* key) {
    // A second, separate object shows that the modem panel writes as soon as the combo changes,
    // while the wizard is still open.
    auto c = config();
    char value[512] = {};
    std::uint32_t size = sizeof value;
    return c->GetString(plat::utf8ToUtf16(key).c_str(), value, size) == ZANCFG_OK ? value : "<none>";
  }

  std::unique_ptr<ZANConfig> cfg;
  ModemPanel* modem = nullptr;
  FinishPanel* finish = nullptr;
  int saves = 0;
};

// With a single panel, the Next button reads "Finish"; clicking it saves that panel once and
// DoModal returns 0.
TEST_F(Wizard, OnePanelShowsFinishAndFinishSavesAndEndsWithZero) {
  g_build = [this](RDNConfigDialog& d) { chain(d, {new RecordingPanel(&d, d.GetConfig(), &saves, true)}); };
  TestScript s;
  s.then([](plat::HWND dlg) {
     EXPECT_EQ(nextCaption(dlg), "Finish");
     EXPECT_TRUE(nextEnabled(dlg));
   }).click(kit::IDC_WIZARD_NEXT);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(section()["Recorded"], "yes");
}

// Back on the first panel ends with 1 and asks nothing. Cancel and the close box ask for
// confirmation: No keeps the wizard, Yes ends with 4. No path saves a panel, and the section keeps
// only SectionType.
TEST_F(Wizard, BackOnTheFirstPanelAndCancelEndWithoutSaving) {
  struct Case {
    const char* name;
    std::function<void(TestScript&)> steps;
    int result;
    int boxes;
  };
  const Case cases[] = {
      {"Back on the first panel", [](TestScript& s) { s.click(kit::IDC_WIZARD_BACK); }, 1, 0},
      {"Cancel, No keeps the wizard; then Back",
       [](TestScript& s) {
         // The reply is queued before the click that raises the box; the next step then checks
         // that the wizard is still modal.
         s.answer(plat::IDNO).click(plat::IDCANCEL).then([](plat::HWND dlg) { EXPECT_TRUE(plat::isModalRunning(dlg)); });
         s.click(kit::IDC_WIZARD_BACK);
       },
       1, 1},
      {"Cancel, Yes", [](TestScript& s) { s.answer(plat::IDYES).click(plat::IDCANCEL); }, 4, 1},
      {"close box, Yes", [](TestScript& s) { s.answer(plat::IDYES).close(); }, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saves = 0;
    g_build = [this](RDNConfigDialog& d) {
      chain(d, {new RecordingPanel(&d, d.GetConfig(), &saves, true), new RecordingPanel(&d, d.GetConfig(), &saves, true)});
    };
    TestScript s;
    c.steps(s);
    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(section(), (Section{{"SectionType", "INTERFACE"}}));
    // Only the Cancel and close paths raise the box, and each raises it exactly once.
    ASSERT_EQ(s.boxes().size(), static_cast<std::size_t>(c.boxes));
    for (const auto& box : s.boxes()) {
      EXPECT_EQ(box.text, "Do you want to stop configuring this interface? The interface will not be added.");
      EXPECT_EQ(box.caption, "Cancel configuration");
      EXPECT_EQ(box.type, plat::MB_ICONERROR | plat::MB_YESNO);
    }
  }
}

// Even on Cancel, the SerialPort key the modem panel wrote on opening stays, while other sections
// are untouched.
TEST_F(Wizard, CancelLeavesOnlyWhatTheModemPanelWrote) {
  addLine("DataRadio DMP Radio Modem");
  modemWizard();
  TestScript s;
  s.answer(plat::IDYES).click(plat::IDCANCEL);
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(section(), (Section{{"SectionType", "INTERFACE"}, {"SerialPort", "DataRadio DMP Radio Modem"}}));
  EXPECT_EQ(section("Other"), (Section{{"SerialPort", "Elsewhere"}}));
}

// Before the last panel, the Next button reads "&Next >"; on the last it reads "Finish", and Back
// restores the earlier caption and panel. The last two clicks move on and then finish, which
// merges the chosen modem's profile, so BaudRate comes from it.
TEST_F(Wizard, NextShowsTheFinishPanelAndBackRestoresNext) {
  addLine("DataRadio DMP Radio Modem");
  modemWizard();
  TestScript s;
  s.then([this](plat::HWND dlg) {
     EXPECT_EQ(nextCaption(dlg), "&Next >");
     EXPECT_TRUE(nextEnabled(dlg));
     EXPECT_TRUE(plat::isWindowVisible(modem->m_hWnd));
     EXPECT_FALSE(plat::isWindowVisible(finish->m_hWnd));
     const plat::Rect r = plat::getWindowRect(modem->m_hWnd);
     const plat::Rect origin = plat::clientToScreen(dlg, {kit::kPanelX, kit::kPanelY, kit::kPanelX, kit::kPanelY});
     EXPECT_EQ(r.left, origin.left);
     EXPECT_EQ(r.top, origin.top);
     EXPECT_EQ(plat::getParent(modem->m_hWnd), dlg);
   })
      .click(kit::IDC_WIZARD_NEXT)
      .then([this](plat::HWND dlg) {
        EXPECT_EQ(nextCaption(dlg), "Finish");
        EXPECT_FALSE(plat::isWindowVisible(modem->m_hWnd));
        EXPECT_TRUE(plat::isWindowVisible(finish->m_hWnd));
      })
      .click(kit::IDC_WIZARD_BACK)
      .then([this](plat::HWND dlg) {
        EXPECT_EQ(nextCaption(dlg), "&Next >");
        EXPECT_TRUE(nextEnabled(dlg));
        EXPECT_TRUE(plat::isWindowVisible(modem->m_hWnd));
        EXPECT_FALSE(plat::isWindowVisible(finish->m_hWnd));
      })
      .click(kit::IDC_WIZARD_NEXT)
      .click(kit::IDC_WIZARD_NEXT);
  EXPECT_EQ(run(), 0);
  const Section got = section();
  EXPECT_EQ(got.at("SerialPort"), "DataRadio DMP Radio Modem");
  EXPECT_EQ(got.at("BaudRate"), "19200");
}

// With no telephony line, the combo starts empty and Next is disabled; each edit writes SerialPort
// at once, and an empty text writes "" and disables Next again.
TEST_F(Wizard, TypingEnablesNextAndClearingDisablesIt) {
  modemWizard();  // no telephony line at all
  TestScript s;
  s.then([](plat::HWND dlg) { EXPECT_FALSE(nextEnabled(dlg)); })
      .type(kit::IDC_MODEM_COMBO, "My Radio")
      .then([this](plat::HWND dlg) {
        EXPECT_TRUE(nextEnabled(dlg));
        EXPECT_EQ(stored("SerialPort"), "My Radio");
      })
      .type(kit::IDC_MODEM_COMBO, "")
      .then([this](plat::HWND dlg) {
        EXPECT_FALSE(nextEnabled(dlg));
        EXPECT_EQ(stored("SerialPort"), "");
      })
      .answer(plat::IDYES)
      .click(plat::IDCANCEL);
  EXPECT_EQ(run(), 4);
}

TEST_F(Wizard, HelpOnTheModemPanelNamesItsControls) {
  addLine("DataRadio DMP Radio Modem");
  // Appending a SETUP section with a full program path makes the add-modem button present, so help
  // can be asked on it.
  writeModems(zantest::readFile(std::string(ZAN_INSTALL_DIR) + "/modems.ini") + "[SETUP]\r\nProgram=/bin/true\r\n");
  modemWizard();
  TestScript s;
  s.help(kit::IDC_MODEM_LABEL)
      .help(kit::IDC_MODEM_COMBO)
      .help(kit::IDC_ADD_MODEM)
      .help(kit::IDC_WIZARD_NEXT)
      .help(kit::IDC_WIZARD_BACK)
      .help(plat::IDCANCEL)
      .answer(plat::IDYES)
      .click(plat::IDCANCEL);
  EXPECT_EQ(run(), 4);
  std::vector<std::uintptr_t> data;
  for (const auto& h : helps) {
    EXPECT_EQ(h.command, plat::HELP_CONTEXTPOPUP);
    data.push_back(h.data);
  }
  // The label and combo share one help id, and the add button has another; the frame's Next, Back
  // and Cancel ask no help at all.
  EXPECT_EQ(data, (std::vector<std::uintptr_t>{1250, 1250, 1253}));
}

TEST_F(Wizard, TheModemListHoldsExactlyTheDataModemLines) {
  // Turns ASCII into UTF-16LE bytes by putting a zero after each character, as a Unicode-format
  // provider would report it.
  auto wide = [](const std::string& s) {
    std::string out;
    for (char c : s) out += std::string{c, '\0'};
    return out;
  };
  // Only lines with the data-modem media mode are kept, including one that also has voice; a
  // voice-only line and a binary-format name are left out, and the Unicode and DBCS names are read
  // as text.
  addLine("Radio A");
  addLine("Voice Line", plat::LINEMEDIAMODE_INTERACTIVEVOICE);
  addLine(wide("Radio U"), plat::LINEMEDIAMODE_DATAMODEM, plat::STRINGFORMAT_UNICODE);
  addLine("Raw Name", plat::LINEMEDIAMODE_DATAMODEM, plat::STRINGFORMAT_BINARY);
  addLine("Radio D", plat::LINEMEDIAMODE_DATAMODEM | plat::LINEMEDIAMODE_INTERACTIVEVOICE, plat::STRINGFORMAT_DBCS);
  // A device that speaks no version in the range ends the list.
  plat::SimulatedTelephony::LineSpec future;
  // This line's only supported version lies outside the range asked for, so the list stops there
  // and "After Future" is never reached.
  future.info.name = "Future";
  future.info.apiLow = 0x00030000;
  future.info.apiHigh = 0x00030000;
  future.devicePath = "/dev/null";
  sim->addLine(future);
  addLine("After Future");
  modemWizard();
  TestScript s;
  s.then([this](plat::HWND dlg) {
     EXPECT_EQ(comboItems(plat::getDlgItem(modem->m_hWnd, kit::IDC_MODEM_COMBO)),
               (std::vector<std::string>{"Radio A", "Radio U", "Radio D"}));
     // The first listed line is preselected and becomes the panel's modem name.
     EXPECT_STREQ(modem->GetModemName(), "Radio A");
     EXPECT_TRUE(nextEnabled(dlg));
   })
      .pick(kit::IDC_MODEM_COMBO, 2)
      .then([this](plat::HWND) { EXPECT_EQ(stored("SerialPort"), "Radio D"); })
      .answer(plat::IDYES)
      .click(plat::IDCANCEL);
  EXPECT_EQ(run(), 4);
}

// A provider that reports a line's name outside what it filled in: past
// the end of the filled part, or over the fixed fields. Such a line is left
// out, never listed under bytes that are not its name.
TEST_F(Wizard, TheModemListReadsNamesOnlyInsideTheFilledPart) {
  addLine("Radio A");
  // nameOffsetShift moves the reported name offset away from where the name was really written.
  const auto faulty = [this](const std::string& name, std::int32_t shift) {
    plat::SimulatedTelephony::LineSpec spec;
    spec.info.name = name;
    spec.info.nameOffsetShift = shift;
    spec.devicePath = "/dev/null";
    sim->addLine(spec);
  };
  // The name starts right after the fixed fields; moved on by five, its
  // last letter and terminator stay inside and the rest lies past the end.
  faulty("Past Z", 5);
  // Moved back onto the media modes field, whose low byte is not zero.
  faulty("Header", static_cast<std::int32_t>(offsetof(plat::LINEDEVCAPS, dwMediaModes)) -
                       static_cast<std::int32_t>(sizeof(plat::LINEDEVCAPS)));
  addLine("Still Listed");
  // DataModemLines is called outside any wizard; a faulty line is skipped without ending the list,
  // so the line after it still shows.
  EXPECT_EQ(kit::DataModemLines(nullptr), (std::vector<std::string>{"Radio A", "Still Listed"}));
}

// A listed line takes its own profile; a line not in the section opens the chooser, and the type
// chosen there gives the profile. Every profile key then lands in the section.
TEST_F(Wizard, TheChosenModemsProfileLandsInTheSection) {
  struct Case {
    const char* name;
    const char* line;
    bool chooser;
    const char* profile;
  };
  const Case cases[] = {
      {"listed modem", "DataRadio DMP Radio Modem", false, "drdmp.ini"},
      {"unknown modem, chosen in the chooser", "Mystery Modem", true, "drdmp96.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\n");
    cfg = config();
    // A fresh provider per case keeps the previous case's line out of the list.
    sim = std::make_shared<plat::SimulatedTelephony>();
    plat::setTelephonyProvider(sim);
    addLine(c.line);
    modemWizard();
    TestScript s;
    s.click(kit::IDC_WIZARD_NEXT);
    if (c.chooser) {
      s.then([](plat::HWND dlg) {
         EXPECT_EQ(plat::getDlgItemText(dlg, kit::IDC_SELECT_LABEL), "No type is known for the modem Mystery Modem. Choose its type:");
       })
          .pickText(kit::IDC_SELECT_LIST, "DataRadio DMP Radio Modem 9600")
          .click(plat::IDOK);
    }
    s.then([this](plat::HWND) { EXPECT_TRUE(plat::isWindowVisible(finish->m_hWnd)); }).click(kit::IDC_WIZARD_NEXT);
    EXPECT_EQ(run(), 0);
    const Section got = section();
    const Section profile = readProfile(install() + "/" + c.profile);
    ASSERT_FALSE(profile.empty());
    for (const auto& [k, v] : profile) {
      ASSERT_TRUE(got.count(k)) << k;
      EXPECT_EQ(got.at(k), v) << k;
    }
    EXPECT_EQ(got.at("SerialPort"), c.line);
    // The two extra keys are SectionType and SerialPort, so the merge adds nothing beyond the
    // profile.
    EXPECT_EQ(got.size(), profile.size() + 2);
  }
}

// Cancel in the chooser leaves the wizard on the modem panel, and no profile is merged.
TEST_F(Wizard, CancellingTheChooserKeepsTheModemPanel) {
  addLine("Mystery Modem");
  modemWizard();
  TestScript s;
  s.click(kit::IDC_WIZARD_NEXT)
      .click(plat::IDCANCEL)
      .then([this](plat::HWND) {
        EXPECT_TRUE(plat::isWindowVisible(modem->m_hWnd));
        EXPECT_FALSE(plat::isWindowVisible(finish->m_hWnd));
      })
      .answer(plat::IDYES)
      .click(plat::IDCANCEL);
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(section(), (Section{{"SectionType", "INTERFACE"}, {"SerialPort", "Mystery Modem"}}));
}

// Each value names a profile outside the install folder: a parent path, an absolute path, a
// subfolder with either separator, ".." and a drive-relative name. None of them is merged, the
// wizard still finishes with 0, and the event is logged.
TEST_F(Wizard, AProfileOutsideTheInstallFolderIsNotMerged) {
  const std::string outside = env.dir() / "evil.ini";
  zantest::writeFile(outside, "Evil=1\r\n");
  std::filesystem::create_directory(install() + "/sub");
  zantest::writeFile(install() + "/sub/evil.ini", "Evil=1\r\n");
  const std::string cases[] = {"../evil.ini", outside, "sub/evil.ini", "sub\\evil.ini", "..", "C:evil.ini"};
  for (const auto& value : cases) {
    SCOPED_TRACE(value);
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\n");
    writeModems("[DATARADIO]\r\nRadio X=" + value + "\r\n");
    cfg = config();
    sim = std::make_shared<plat::SimulatedTelephony>();
    plat::setTelephonyProvider(sim);
    addLine("Radio X");
    modemWizard();
    // Only the log lines written after this mark belong to the case.
    const std::size_t mark = env.log().size();
    TestScript s;
    s.click(kit::IDC_WIZARD_NEXT).click(kit::IDC_WIZARD_NEXT);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(section(), (Section{{"SectionType", "INTERFACE"}, {"SerialPort", "Radio X"}}));
    const std::string log = env.log().substr(mark);
    EXPECT_NE(log.find("EVENT 0x800200CF"), std::string::npos) << log;
  }
}

// For PSTN, only the "default" key counts. A section that lists the line by name but has no
// default keeps the wizard on the modem panel, logs the event and merges no BaudRate.
TEST_F(Wizard, PstnTakesTheDefaultProfileOrStays) {
  addLine("Hayes Modem");
  struct Case {
    const char* name;
    const char* modems;
    bool moves;
  };
  const Case cases[] = {
      {"default listed", "[PSTN]\r\ndefault=pstn.ini\r\n", true},
      {"no default", "[PSTN]\r\nHayes Modem=pstn.ini\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\n");
    writeModems(c.modems);
    cfg = config();
    modemWizard(kit::kPstn);
    const std::size_t mark = env.log().size();
    TestScript s;
    s.click(kit::IDC_WIZARD_NEXT)
        .then([this, &c](plat::HWND) { EXPECT_EQ(plat::isWindowVisible(finish->m_hWnd), c.moves); })
        .answer(plat::IDYES)
        .click(plat::IDCANCEL);
    EXPECT_EQ(run(), 4);
    const std::string log = env.log().substr(mark);
    EXPECT_EQ(section().count("BaudRate"), c.moves ? 1u : 0u);
    EXPECT_EQ(log.find("EVENT 0x800200CF") != std::string::npos, !c.moves) << log;
  }
}

// A stored name of 127 characters shows whole. One of 128 cannot be read, so the first line is
// offered and written back instead. Typing 200 characters keeps only 127.
TEST_F(Wizard, TheModemNameKeepsItsFull127Characters) {
  const std::string longest(kit::kSerialPortChars, 'L');
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {longest, longest},
      // Longer is no line's name: the first line is offered instead.
      {longest + "X", "Radio A"},
  };
  addLine("Radio A");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.size());
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nSerialPort=" + c.stored + "\r\n");
    cfg = config();
    modemWizard();
    TestScript s;
    s.then([this, &c](plat::HWND) {
       EXPECT_EQ(plat::getWindowText(plat::getDlgItem(modem->m_hWnd, kit::IDC_MODEM_COMBO)), c.shown);
       EXPECT_EQ(stored("SerialPort"), c.shown);
     })
        .type(kit::IDC_MODEM_COMBO, std::string(200, 'T'))
        .then([](plat::HWND) {})
        .answer(plat::IDYES)
        .click(plat::IDCANCEL);
    EXPECT_EQ(run(), 4);
    // What can be typed stops at the limit, and what is kept is what shows.
    EXPECT_EQ(section()["SerialPort"], std::string(kit::kSerialPortChars, 'T'));
  }
}

// The add-modem button is offered only when SETUP names its program by a full path. That program
// receives Arg1 as one argument: the file named with "$(id); echo x" is created literally, and no
// stray "x" appears, which a shell would have made.
TEST_F(Wizard, AddModemRunsTheConfiguredArgumentVectorOnly) {
  const std::string odd = env.dir() / "made by $(id); echo x";
  struct Case {
    const char* name;
    std::string setup;
    bool runs;
  };
  const Case cases[] = {
      {"nothing configured", "", false},
      {"a program by bare name", "[SETUP]\r\nProgram=touch\r\nArg1=" + odd + "\r\n", false},
      {"a program by full path", "[SETUP]\r\nProgram=/usr/bin/touch\r\nArg1=" + odd + "\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(odd);
    sim = std::make_shared<plat::SimulatedTelephony>();
    plat::setTelephonyProvider(sim);
    addLine("Radio A");
    writeModems(zantest::readFile(std::string(ZAN_INSTALL_DIR) + "/modems.ini") + c.setup);
    modemWizard();
    TestScript s;
    s.then([this, &c](plat::HWND) {
      // A new line is added before the click, so the list refreshed after the program runs holds
      // two entries.
      addLine("Radio New");
      // The button and its sentence are offered exactly when the button works.
      for (const int id : {kit::IDC_ADD_MODEM, kit::IDC_ADD_MODEM_NOTE}) {
        const plat::HWND h = plat::getDlgItem(modem->m_hWnd, id);
        ASSERT_NE(h, 0u) << id;
        EXPECT_EQ(plat::isWindowVisible(h), c.runs) << id;
        EXPECT_EQ(plat::isWindowEnabled(h), c.runs) << id;
      }
      // A person cannot reach a button that is not there; the model refuses it too.
      EXPECT_EQ(plat::userClick(plat::getDlgItem(modem->m_hWnd, kit::IDC_ADD_MODEM)), c.runs);
    });
    s.then([this, &c](plat::HWND) {
       const auto items = comboItems(plat::getDlgItem(modem->m_hWnd, kit::IDC_MODEM_COMBO));
       EXPECT_EQ(items.size(), c.runs ? 2u : 1u);
     })
        .answer(plat::IDYES)
        .click(plat::IDCANCEL);
    EXPECT_EQ(run(), 4);
    // The argument reached the program as it stands, never through a shell.
    EXPECT_EQ(std::filesystem::exists(odd), c.runs);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(env.dir().path())) names.push_back(e.path().filename());
    EXPECT_EQ(std::count(names.begin(), names.end(), "x"), 0);
  }
}

}  // namespace

namespace {

// Without the language library, RDNUserConfig reports RDN_CONFIG_CANCELLED, builds no panel and
// leaves the section untouched.
TEST_F(Wizard, AWizardThatCannotOpenIsReportedAsCancelledNotFinished) {
  // Without the language library there is no frame to show.
  std::filesystem::remove(install() + "/zanmsg.so");
  g_build = [](RDNConfigDialog&) { ADD_FAILURE() << "no wizard should be built"; };
  EXPECT_EQ(RDNUserConfig(0, u"ConnInt1"), RDN_CONFIG_CANCELLED);
  EXPECT_EQ(section(), (Section{{"SectionType", "INTERFACE"}}));
}

}  // namespace

namespace {

TEST_F(Wizard, OpeningTheModemListSizesItToItsEntries) {
  addLine("Radio A");
  addLine("Radio B");
  addLine("Radio C");
  modemWizard();
  int before = 0;
  TestScript s;
  s.then([this, &before](plat::HWND) {
     before = plat::getWindowRect(plat::getDlgItem(modem->m_hWnd, kit::IDC_MODEM_COMBO)).height();
   })
      .dropDown(kit::IDC_MODEM_COMBO)
      .then([this, &before](plat::HWND) {
        plat::Rect dropped;
        plat::sendMessage(plat::getDlgItem(modem->m_hWnd, kit::IDC_MODEM_COMBO), plat::CB_GETDROPPEDCONTROLRECT, 0,
                          reinterpret_cast<plat::LPARAM>(&dropped));
        // For three entries, the dropped rectangle is four times the closed height: the edit part
        // plus one row per entry, each as tall as the closed combo.
        EXPECT_EQ(dropped.height(), 4 * before);
      })
      .dropDown(kit::IDC_MODEM_COMBO, false)
      .answer(plat::IDYES)
      .click(plat::IDCANCEL);
  EXPECT_EQ(run(), 4);
  EXPECT_GT(before, 0);
}

}  // namespace
