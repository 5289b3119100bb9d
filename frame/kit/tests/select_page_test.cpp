// The section chooser, the chooser's label, the serial-port page and the
// install folder's modem list with its profiles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/childpage.h"
#include "kit/selectdialog.h"
#include "kit/serialportpage.h"
#include "kit_fixture.h"
#include "plat/resource.h"
#include "plat/ui.h"
#include "zan/libservices.h"

using namespace kittest;
using zantest::TestScript;

namespace {

// Reads every entry of a list box back, in list order, through LB_GETCOUNT and LB_GETTEXT; each
// entry must fit the 256-byte zeroed buffer.
std::vector<std::string> listItems(plat::HWND list) {
  std::vector<std::string> out;
  const auto n = plat::sendMessage(list, plat::LB_GETCOUNT, 0, 0);
  for (plat::LRESULT i = 0; i < n; ++i) {
    char text[256] = {};
    plat::sendMessage(list, plat::LB_GETTEXT, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(text));
    out.emplace_back(text);
  }
  return out;
}

// A negative LB_GETCURSEL means nothing is selected, and that case returns an empty string, so "no
// selection" compares equal to the "" the cases expect for an empty or absent section.
std::string selectedItem(plat::HWND list) {
  const auto sel = plat::sendMessage(list, plat::LB_GETCURSEL, 0, 0);
  if (sel < 0) return {};
  char text[256] = {};
  plat::sendMessage(list, plat::LB_GETTEXT, static_cast<plat::WPARAM>(sel), reinterpret_cast<plat::LPARAM>(text));
  return text;
}

class Chooser : public KitEnv {};

// The chooser lists a section's keys in file order but leaves out "default", preselects the first
// entry and gives the list the keyboard focus; OK and a double-click end with 1 and a selection,
// Cancel ends with 2 and none.
TEST_F(Chooser, ListsTheSectionsKeysButDefaultAndEndsAsChosen) {
  // DATARADIO holds a "default" key that must not be listed, EMPTY holds no keys, and the NOWHERE
  // section used below is not in the file at all.
  writeModems("[DATARADIO]\r\ndefault=a.ini\r\nModemA=a.ini\r\nModemB=b.ini\r\n[EMPTY]\r\n");
  struct Case {
    const char* name;
    const char* section;
    std::function<void(TestScript&)> steps;
    std::vector<std::string> listed;
    std::string selectedFirst;
    int result;
    const char* selection;
  };
  // OK on an empty list still ends with 1 but leaves the selection null, so callers must test the
  // selection and not only the result.
  const Case cases[] = {
      {"OK", "DATARADIO", [](TestScript& s) { s.click(plat::IDOK); }, {"ModemA", "ModemB"}, "ModemA", 1, "ModemA"},
      {"double-click on ModemB", "DATARADIO", [](TestScript& s) { s.doubleClick(kit::IDC_SELECT_LIST, 1); },
       {"ModemA", "ModemB"}, "ModemA", 1, "ModemB"},
      {"Cancel", "DATARADIO", [](TestScript& s) { s.click(plat::IDCANCEL); }, {"ModemA", "ModemB"}, "ModemA", 2,
       nullptr},
      {"empty section, OK", "EMPTY", [](TestScript& s) { s.click(plat::IDOK); }, {}, "", 1, nullptr},
      {"no such section, OK", "NOWHERE", [](TestScript& s) { s.click(plat::IDOK); }, {}, "", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens its own store so the section chosen by one case does not carry into the
    // next.
    ZANConfig modems((u"" + plat::utf8ToUtf16(install() + "/modems.ini")).c_str());
    modems.SetSection(c.section);
    SelectDialog chooser(nullptr, "Mystery", &modems);
    TestScript s;
    // This first step runs once the dialog is up, before any click or double-click of the case.
    s.then([&c](plat::HWND dlg) {
      const plat::HWND list = plat::getDlgItem(dlg, kit::IDC_SELECT_LIST);
      EXPECT_EQ(listItems(list), c.listed);
      EXPECT_EQ(selectedItem(list), c.selectedFirst);
      EXPECT_EQ(plat::getFocus(), list);
    });
    c.steps(s);
    // The queued steps drive the dialog while DoModal runs, so the result is only known after they
    // have all run.
    EXPECT_EQ(chooser.DoModal(), c.result);
    if (c.selection) EXPECT_STREQ(chooser.GetSelection(), c.selection);
    else EXPECT_EQ(chooser.GetSelection(), nullptr);
  }
}

// Sixty-five keys are written, Modem100 to Modem164; only the first 64 are kept, so the list ends
// at Modem163 and GetNameCount agrees.
TEST_F(Chooser, ListsAtMost64Keys) {
  std::string text = "[MANY]\r\n";
  for (int i = 0; i < 65; ++i) text += "Modem" + std::to_string(100 + i) + "=m.ini\r\n";
  writeModems(text);
  ZANConfig modems(plat::utf8ToUtf16(install() + "/modems.ini").c_str());
  modems.SetSection("MANY");
  SelectDialog chooser(nullptr, "Mystery", &modems);
  TestScript s;
  s.then([](plat::HWND dlg) {
     const auto items = listItems(plat::getDlgItem(dlg, kit::IDC_SELECT_LIST));
     ASSERT_EQ(items.size(), 64u);
     EXPECT_EQ(items.front(), "Modem100");
     EXPECT_EQ(items.back(), "Modem163");
   }).click(plat::IDCANCEL);
  EXPECT_EQ(chooser.DoModal(), 2);
  EXPECT_EQ(chooser.GetNameCount(), 64u);
}

// The label speaks of the modem whose type is not known, not of a file.
TEST_F(Chooser, ItsLabelNamesTheModemWithoutAType) {
  writeModems("[MANY]\r\nModem100=m.ini\r\n");
  ZANConfig modems(plat::utf8ToUtf16(install() + "/modems.ini").c_str());
  modems.SetSection("MANY");
  // The name given at construction is put into the label text, as the expected sentence shows.
  SelectDialog chooser(nullptr, "DataTAC Modem", &modems);
  TestScript s;
  s.then([](plat::HWND dlg) {
     EXPECT_EQ(plat::getDlgItemText(dlg, kit::IDC_SELECT_LABEL),
               "No type is known for the modem DataTAC Modem. Choose its type:");
   }).click(plat::IDCANCEL);
  EXPECT_EQ(chooser.DoModal(), 2);
}

// The dialog is widened to 155% of its template's outer width, and the OK and Cancel buttons are
// set half a caption height above the client bottom, centred at one third and two thirds of the
// client width.
TEST_F(Chooser, IsWidenedAndHelpsOnItsList) {
  writeModems("[DATARADIO]\r\nModemA=a.ini\r\n");
  ZANConfig modems(plat::utf8ToUtf16(install() + "/modems.ini").c_str());
  modems.SetSection("DATARADIO");
  SelectDialog chooser(nullptr, "Mystery", &modems);
  const auto& tpl = plat::moduleResources(GetResourceHandle())->dialogs.at(kit::IDD_SELECT);
  TestScript s;
  s.then([&tpl](plat::HWND dlg) {
     const plat::Rect d = plat::getWindowRect(dlg);
     const plat::Rect base = plat::dialogUnitsToPixels(0, 0, tpl.cx, tpl.cy);
     // Integer arithmetic: with a 200-pixel template and frames of 4 pixels, (200 + 8) * 155 / 100
     // gives 322.
     EXPECT_EQ(d.width(), (base.width() + 2 * plat::kFrame) * 155 / 100);
     const plat::Rect client = plat::getClientRect(dlg);
     for (const int id : {plat::IDOK, plat::IDCANCEL}) {
       const plat::Rect b = plat::getWindowRect(plat::getDlgItem(dlg, id));
       const plat::Rect c = plat::clientToScreen(dlg, client);
       EXPECT_EQ(b.bottom, c.bottom - plat::captionHeight() / 2) << id;
       const int centre = (b.left + b.right) / 2 - c.left;
       // A tolerance of one pixel absorbs the rounding of halving and thirding odd widths.
       EXPECT_NEAR(centre, id == plat::IDOK ? client.width() / 3 : client.width() * 2 / 3, 1) << id;
       EXPECT_LE(b.right, c.right) << id;
     }
   })
      .help(kit::IDC_SELECT_LIST)
      .click(plat::IDCANCEL);
  EXPECT_EQ(chooser.DoModal(), 2);
  ASSERT_EQ(helps.size(), 1u);
  // Help on the list asks a popup whose data is the dialog's own id, not the list control's id.
  EXPECT_EQ(helps[0].command, plat::HELP_CONTEXTPOPUP);
  EXPECT_EQ(helps[0].data, kit::IDD_SELECT);
}

// FormatLabel puts the name only at the first %s, turns %% into %, and copies every other
// specifier, including a second %s, as plain text; a name holding specifiers is never expanded.
// The size counts the terminator: 12 leaves 11 characters, "The file Ra". A two-byte UTF-8 letter
// never gets split: size 2 leaves one byte, too few for the first letter, so the result is empty,
// and size 4 leaves three bytes, the letter plus "t". A null text gives an empty string, and a
// null name leaves the text as it is.
TEST(ChooserLabel, TheNameIsAnArgumentNeverAFormat) {
  struct Case {
    const char* text;
    const char* name;
    std::size_t size;
    const char* out;
  };
  const Case cases[] = {
      {"The file %s is missing.", "Radio", 64, "The file Radio is missing."},
      {"The file %s is missing.", "%s%n%x", 64, "The file %s%n%x is missing."},
      {"%s and %s, 100%%", "A", 64, "A and %s, 100%"},
      {"%d %s", "B", 64, "%d B"},
      {"The file %s is missing.", "Radio", 12, "The file Ra"},
      {"%s", "\xC3\xA9t\xC3\xA9", 2, ""},  // never half a character
      {"%s", "\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t"},
      {nullptr, "x", 8, ""},
      {"no name here", nullptr, 64, "no name here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    char out[64];
    // Filling the buffer with '#' first makes any byte that FormatLabel neither writes nor
    // terminates show up in the comparison.
    std::memset(out, '#', sizeof out);
    kit::FormatLabel(c.text, c.name, out, c.size);
    EXPECT_STREQ(out, c.out);
  }
}

// AddString widens the horizontal scroll extent only when a text is wider than the list: it then
// becomes the text width plus one average character width, and a narrower text added later leaves
// it unchanged.
TEST_F(Chooser, TheListGrowsItsScrollExtentWithTheWidestText) {
  plat::DialogTemplate t;
  t.cx = 100;
  t.cy = 60;
  t.style = plat::WS_POPUP;
  t.controls = {zantest::control("LISTBOX", 127, "", 4, 4, 60, 40, 0)};
  const plat::HWND dlg = plat::createDialogIndirect(t, 0, {});
  ASSERT_NE(dlg, 0u);
  // The wrapper is placed on a list created from an in-memory template, so only AddString's own
  // sizing is tested.
  ListBoxWnd list(plat::getDlgItem(dlg, 127));
  const int width = list.GetWidth();
  const auto extent = [&] { return plat::sendMessage(list.GetHwnd(), plat::LB_GETHORIZONTALEXTENT, 0, 0); };
  list.AddString("ab");
  EXPECT_EQ(extent(), 0);
  // With a list 90 pixels wide and an average width of 6, this gives 17 'W's, wider than the list.
  const std::string wide((width / plat::kDialogFont.averageWidth) + 2, 'W');
  list.AddString(wide.c_str());
  EXPECT_EQ(extent(), plat::textWidth(wide) + plat::kDialogFont.averageWidth);
  list.AddString("c");
  EXPECT_EQ(extent(), plat::textWidth(wide) + plat::kDialogFont.averageWidth);
  EXPECT_EQ(plat::sendMessage(list.GetHwnd(), plat::LB_GETCOUNT, 0, 0), 3);
  plat::destroyWindow(dlg);
}

class Page : public KitEnv {};

TEST_F(Page, StaysHiddenUntilShowPlacesItAndShowsTheModemLine) {
  // kSerialPortChars is the longest line name the page reads back; one character more makes the
  // key unreadable, and the page then shows nothing, just as for a missing key.
  const std::string longest(kit::kSerialPortChars, 'P');
  struct Case {
    std::string ini;
    std::string shown;
  };
  const Case cases[] = {
      {"SerialPort=Radio Modem\r\n", "Radio Modem"},
      {"", ""},
      {"SerialPort=" + longest + "\r\n", longest},
      {"SerialPort=" + longest + "X\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\n" + c.ini);
    // The section is read before the page opens, then compared once every object holding the file
    // is gone.
    const Section written = section();
    {
      auto cfg = config();
      zantest::PageHost host;
      SerialPortPage page(cfg.get(), host.wnd(), kit::kDataradio);
      EXPECT_EQ(page.GetKind(), kit::kDataradio);
      // The page is filled and parented to the host when created, but it stays hidden until Show.
      page.CreatePage();
      ASSERT_NE(page.m_hWnd, 0u);
      EXPECT_EQ(plat::getParent(page.m_hWnd), host.hwnd());
      EXPECT_FALSE(plat::isWindowVisible(page.m_hWnd));
      EXPECT_EQ(plat::getDlgItemText(page.m_hWnd, kit::IDC_SERIAL_PORT_NAME), c.shown);
      // Show places the page's top-left corner at kPageX, kPageY in the host's client coordinates.
      page.Show();
      EXPECT_TRUE(plat::isWindowVisible(page.m_hWnd));
      const plat::Rect r = plat::getWindowRect(page.m_hWnd);
      const plat::Rect at = plat::clientToScreen(host.hwnd(), {kit::kPageX, kit::kPageY, kit::kPageX, kit::kPageY});
      EXPECT_EQ(r.left, at.left);
      EXPECT_EQ(r.top, at.top);
      page.Hide();
      EXPECT_FALSE(plat::isWindowVisible(page.m_hWnd));
      // The page has nothing to check, so Validate gives 0; Apply and Save are called to show that
      // they write nothing.
      EXPECT_EQ(page.Validate(), 0);
      page.Apply();
      page.Save();
    }
    // The page only shows the line: once its configuration closed, the
    // section is as it was written.
    EXPECT_EQ(section(), written);
  }
}

// F1 on the help button and a click on it both ask HELP_CONTEXT with the page's dialog id, while
// F1 on the name field asks a popup carrying the field's own id.
TEST_F(Page, HelpAndTheHelpButton) {
  auto cfg = config();
  zantest::PageHost host;
  SerialPortPage page(cfg.get(), host.wnd(), kit::kDataradio);
  page.CreatePage();
  page.Show();
  TestScript s;
  // With no modal loop to drive them, the steps are aimed at the page window and run at once by
  // runSteps.
  s.setTarget(page.m_hWnd);
  s.help(kit::IDC_PAGE_HELP).help(kit::IDC_SERIAL_PORT_NAME).click(kit::IDC_PAGE_HELP);
  EXPECT_TRUE(s.runSteps());
  struct Want {
    std::uint32_t command;
    std::uintptr_t data;
  };
  const Want want[] = {{plat::HELP_CONTEXT, kit::IDD_SERIAL_PORT_PAGE},
                       {plat::HELP_CONTEXTPOPUP, static_cast<std::uintptr_t>(kit::IDC_SERIAL_PORT_NAME)},
                       {plat::HELP_CONTEXT, kit::IDD_SERIAL_PORT_PAGE}};
  ASSERT_EQ(helps.size(), std::size(want));
  for (std::size_t i = 0; i < helps.size(); ++i) {
    EXPECT_EQ(helps[i].command, want[i].command) << i;
    EXPECT_EQ(helps[i].data, want[i].data) << i;
  }
}

class ModemProfiles : public KitEnv {};

// Checks the shipped modems.ini: each network kind has a non-empty section with a "default" key,
// and each profile it names is a plain file name of an existing profile that sets BaudRate.
TEST_F(ModemProfiles, EveryNetworkHasASectionWhoseProfilesArePlainFilesOfTheInstallFolder) {
  const std::string modems = install() + "/modems.ini";
  for (const int kind : {kit::kDatatac, kit::kMobitex, kit::kDataradio, kit::kNorcom, kit::kPstn}) {
    const char* name = kit::ModemSectionName(kind);
    SCOPED_TRACE(name);
    const Section listed = iniSection(modems, name);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.count("default"), 1u);
    for (const auto& [modem, profile] : listed) {
      EXPECT_TRUE(kit::IsPlainFileName(profile)) << modem;
      const Section keys = readProfile(install() + "/" + profile);
      EXPECT_FALSE(keys.empty()) << profile;
      EXPECT_TRUE(keys.count("BaudRate")) << profile;
    }
  }
  // A kind outside the ones listed has no section, and the lookup returns null.
  EXPECT_EQ(kit::ModemSectionName(5), nullptr);
}

// Reading each key through ZANConfig must give the same profile name as the test's own INI reader.
TEST_F(ModemProfiles, TheStoreReadsWhatTheWizardLooksUp) {
  ZANConfig modems(plat::utf8ToUtf16(install() + "/modems.ini").c_str());
  for (const int kind : {kit::kDatatac, kit::kMobitex, kit::kDataradio, kit::kNorcom, kit::kPstn}) {
    const char* name = kit::ModemSectionName(kind);
    SCOPED_TRACE(name);
    modems.SetSection(name);
    for (const auto& [modem, profile] : iniSection(install() + "/modems.ini", name)) {
      char value[191] = {};
      std::uint32_t size = sizeof value;
      ASSERT_EQ(modems.GetString(plat::utf8ToUtf16(modem).c_str(), value, size), ZANCFG_OK) << modem;
      EXPECT_EQ(value, profile);
    }
  }
}

// Refused: empty, ".", "..", any name holding a slash or backslash, a drive-relative "C:", and a
// newline. "..ini" is accepted because it is a whole name, not a parent folder, and spaces are
// allowed.
TEST(PlainFileName, RefusesEveryWayOutOfTheFolder) {
  struct Case {
    const char* name;
    bool plain;
  };
  const Case cases[] = {{"drdmp.ini", true}, {"modem 9600.ini", true}, {"", false},  {".", false},
                        {"..", false},       {"../x.ini", false},      {"/x", false}, {"a\\b", false},
                        {"C:x", false},      {"a\nb", false},          {"..ini", true}};
  for (const auto& c : cases) EXPECT_EQ(kit::IsPlainFileName(c.name), c.plain) << c.name;
}

}  // namespace
