// The change-settings dialog driven through the script driver: the number
// of a dial-up entry or of the interface's DialString shown through the
// current dialing location, the locations to choose from, what OK makes
// the run's override and what Cancel leaves alone, and the telephony and
// dial-up failures it only logs.
#include <gtest/gtest.h>

#include <string>

#include "changesettingsdlg.h"
#include "dialerapp.h"
#include "dialog_fixture.h"
#include "plat/dialingproperties.h"
#include "plat/help.h"
#include "plat/ras.h"
#include "plat/rasfake.h"
#include "plat/simtapi.h"
#include "plat/tapi.h"
#include "plat/tapilocation.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zantest/ini_readback.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

using zantest::TestScript;

namespace {

using zandial::CChangeSettingsDlg;

// Office and Home in Berlin and Munich; Office is current.
constexpr const char* kLocations =
    "[Location]\nName=Office\nCountry=49\nAreaCode=30\nLongDistancePrefix=0\nInternationalPrefix=00\n"
    "CancelCallWaiting=*43#\n"
    "[Location Home]\nName=Home\nCountry=49\nAreaCode=89\nLongDistancePrefix=0\nInternationalPrefix=00\n";

// Each test gets two locations in a telephony settings file, a simulated telephony provider with
// one line, a fake RAS phonebook, and a help recorder. The dialog writes dialOverride when the
// user accepts a number.
class ChangeSettingsDialog : public dialtest::DialogTest {
 protected:
  void SetUp() override {
    dialtest::DialogTest::SetUp();
    // The accepted number outlives each dialog for the whole run, so it is cleared before and
    // after every test to keep tests independent.
    CChangeSettingsDlg::ForgetAcceptedNumber();
    writeLocations(kLocations);
    plat::setTelephonySettingsPath(telephonyIni());
    sim = std::make_shared<plat::SimulatedTelephony>();
    // One line with default settings is enough for the dialog's telephony calls to succeed.
    sim->addLine(plat::SimulatedTelephony::LineSpec{});
    plat::setTelephonyProvider(sim);
    // The previous observer is kept so TearDown can restore it.
    previousHelp = plat::setHelpObserver([this](const plat::HelpRequest& r) { help.push_back(r); });
  }
  void TearDown() override {
    // Undoes every global hook that SetUp or a test installed, setTranslateDialog included, so no
    // hook leaks into the next test.
    plat::setHelpObserver(previousHelp);
    plat::setTranslateDialog(nullptr);
    plat::setTelephonyProvider(nullptr);
    plat::setTelephonySettingsPath("");
    CChangeSettingsDlg::ForgetAcceptedNumber();
    dialtest::DialogTest::TearDown();
  }
  std::string ini() const { return env.install() + "/ZANDOR.INI"; }
  std::string telephonyIni() const { return env.install() + "/telephony.ini"; }
  void writeLocations(const std::string& text) { zantest::writeFile(telephonyIni(), text); }
  // A connection whose preferred interface dials with the modem driver.
  void modemConnection(const std::string& dialString) {
    // The interface names a modem driver and carries its own DialString, so the number comes from
    // the INI file and not from the phonebook.
    zantest::writeFile(ini(),
                       "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=If\r\n"
                       "[If]\r\nNetworkDLL=zanmobps.dll\r\nDialString=" +
                           dialString + "\r\n");
  }
  // A connection whose preferred interface dials the phonebook entry "Work".
  void rasConnection(const plat::RasEntry& entry) {
    // UseLan=0 and RasPhoneBookEntry make the interface take its number from the fake phonebook's
    // "Work" entry.
    zantest::writeFile(ini(),
                       "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=If\r\n"
                       "[If]\r\nUseLan=0\r\nRasPhoneBookEntry=Work\r\n");
    ras.addEntry("Work", entry);
  }
  static std::string number(plat::HWND d) { return plat::getDlgItemText(d, zandial::IDC_SETTINGS_NUMBER); }
  // Reads the combo's items in order into a 64-character buffer each; the location names used here
  // are far shorter.
  static std::vector<std::string> locations(plat::HWND d) {
    std::vector<std::string> out;
    const plat::HWND combo = plat::getDlgItem(d, zandial::IDC_SETTINGS_LOCATION);
    const auto count = plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0);
    for (plat::LRESULT i = 0; i < count; ++i) {
      char text[64] = {};
      plat::sendMessage(combo, plat::CB_GETLBTEXT, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(text));
      out.push_back(text);
    }
    return out;
  }
  static std::string selectedLocation(plat::HWND d) {
    const auto i = plat::sendDlgItemMessage(d, zandial::IDC_SETTINGS_LOCATION, plat::CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives a negative index when nothing is selected, which is reported as "(none)".
    if (i < 0) return "(none)";
    return locations(d).at(static_cast<std::size_t>(i));
  }

  std::shared_ptr<plat::SimulatedTelephony> sim;
  plat::FakeRas ras;
  // Declared after ras, so the fake phonebook exists before it is installed, for the fixture's
  // whole lifetime.
  plat::ScopedRas rasInstalled{ras};
  // The dialog receives this by reference. It starts empty unless a test presets it.
  std::u16string dialOverride;
  std::vector<plat::HelpRequest> help;
  plat::HelpObserver previousHelp;
};

TEST_F(ChangeSettingsDialog, ShowsADialUpEntrysNumberThroughTheCurrentLocation) {
  struct Case {
    plat::RasEntry entry;
    const char* dialString;
    bool rules;
    const char* shown;
  };
  auto entry = [](bool codes, plat::DWORD country, const char* area, const char* local) {
    plat::RasEntry e;
    e.useCountryAndAreaCodes = codes;
    e.countryCode = country;
    e.areaCode = area;
    e.localPhoneNumber = local;
    return e;
  };
  // Calls are translated from Office, Berlin (country 49, area 30). Area 30 gives the bare local
  // number. Area 89 adds the long-distance prefix: "0 89 555123". Country 1 adds the international
  // prefix: "00 1 030 1234".
  const Case cases[] = {
      // Country 0 counts as 1: a call abroad from Berlin.
      {entry(true, 0, "030", "1234"), "+1 (030) 1234", true, "00 1 030 1234"},
      {entry(true, 49, "30", "555123"), "+49 (30) 555123", true, "555123"},
      {entry(true, 49, "89", "555123"), "+49 (89) 555123", true, "0 89 555123"},
      {entry(true, 49, "", "555123"), "+49 555123", true, "555123"},
      // No codes: the local number as it stands, no translation.
      {entry(false, 49, "89", "555 0100"), "555 0100", false, "555 0100"},
      // Too long for the field: nothing rather than another number.
      {entry(true, 49, "89", std::string(60, '5').c_str()), "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialString);
    // Each case rewrites the INI file and adds the entry again before building a new dialog.
    rasConnection(c.entry);
    // True for the phonebook-entry connections in this file and false for the modem ones.
    CChangeSettingsDlg dlg(nullptr, "Office", true, dialOverride);
    EXPECT_EQ(dlg.DialString(), c.dialString);
    EXPECT_EQ(dlg.UsesDialingRules(), c.rules);
    TestScript s;
    s.then([&](plat::HWND d) {
      EXPECT_EQ(number(d), c.shown);
      EXPECT_EQ(locations(d), (std::vector<std::string>{"Office", "Home"}));
      EXPECT_EQ(selectedLocation(d), "Office");
    });
    s.click(plat::IDOK);
    EXPECT_EQ(dlg.DoModal(), plat::IDOK);
    // OK on the unedited number takes nothing: the override and the accepted number both stay
    // empty.
    EXPECT_EQ(dialOverride, u"") << "the number was not changed";
    EXPECT_EQ(CChangeSettingsDlg::AcceptedNumber(), "");
  }
}

TEST_F(ChangeSettingsDialog, ChoosingAnotherLocationTranslatesAgainAndMakesItCurrent) {
  modemConnection("+49 (89) 555123");
  CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
  TestScript s;
  // From Berlin, Munich's area 89 needs the long-distance prefix.
  s.then([&](plat::HWND d) { EXPECT_EQ(number(d), "0 89 555123"); });
  s.pickText(zandial::IDC_SETTINGS_LOCATION, "Home");
  s.then([&](plat::HWND d) {
    // From Home, which is in Munich, the same number is local. The pick also makes location 2
    // current in the telephony settings.
    EXPECT_EQ(number(d), "555123");
    EXPECT_EQ(plat::readTelephonyLocations().currentId, 2u);
  });
  // Picking Office again sets location 1 back before Cancel. The final check therefore sees the
  // settings as they started.
  s.pickText(zandial::IDC_SETTINGS_LOCATION, "Office");
  s.then([&](plat::HWND d) { EXPECT_EQ(number(d), "0 89 555123"); });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);
  EXPECT_EQ(plat::readTelephonyLocations().currentId, 1u);
  EXPECT_EQ(dialOverride, u"");
}

TEST_F(ChangeSettingsDialog, AnEditedNumberBecomesTheOverrideForThisRunOnly) {
  modemConnection("+49 (89) 555123");
  {
    CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
    TestScript s;
    s.type(zandial::IDC_SETTINGS_NUMBER, "+49 (40) 777");
    s.click(plat::IDOK);
    EXPECT_EQ(dlg.DoModal(), plat::IDOK);
  }
  // Translated from Berlin; Office cancels call waiting.
  EXPECT_EQ(dialOverride, u"*43#040777");
  // The accepted number keeps the readable form that the next dialog shows.
  EXPECT_EQ(CChangeSettingsDlg::AcceptedNumber(), "0 40 777");
  EXPECT_EQ(zantest::iniValue(ini(), "If", "DialString"), "+49 (89) 555123") << "the file keeps its number";

  // Opened again in the same run: it starts from the number accepted. An
  // edit then cancelled changes nothing.
  {
    CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
    TestScript s;
    s.then([&](plat::HWND d) { EXPECT_EQ(number(d), "0 40 777"); });
    s.type(zandial::IDC_SETTINGS_NUMBER, "12345");
    s.click(plat::IDCANCEL);
    EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);
  }
  EXPECT_EQ(dialOverride, u"*43#040777");
  EXPECT_EQ(CChangeSettingsDlg::AcceptedNumber(), "0 40 777");

  // OK on the number carried over takes it again: the shown form,
  // translated as it stands (the same digits).
  {
    CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
    TestScript s;
    s.click(plat::IDOK);
    EXPECT_EQ(dlg.DoModal(), plat::IDOK);
  }
  // The carried-over text "0 40 777" is translated as it stands, spaces included, and gets the
  // call-waiting prefix again.
  EXPECT_EQ(dialOverride, u"*43#0 40 777");
  EXPECT_EQ(zantest::iniValue(ini(), "If", "DialString"), "+49 (89) 555123");
}

// The dialer's logon dialog opens this dialog unless told otherwise, and
// the number accepted there is what the run's interface dials.
TEST_F(ChangeSettingsDialog, TheDialersOwnButtonOpensItAndTheRunDialsTheNumberAccepted) {
  modemConnection("+49 (89) 555123");
  zandial::CDialerApp app;
  app.Values().connection = "Office";
  // A non-empty callable means the app offers the settings button. Calling it later runs the
  // dialog under script s.
  ASSERT_TRUE(app.ChangeSettings());
  TestScript s;
  s.type(zandial::IDC_SETTINGS_NUMBER, "+49 (40) 777");
  s.click(plat::IDOK);
  app.ChangeSettings()(nullptr, false);
  EXPECT_EQ(app.DialOverride(), "*43#040777");
}

TEST_F(ChangeSettingsDialog, AnEntryWithoutCodesTakesTheTypedNumberAsItStands) {
  plat::RasEntry e;
  e.localPhoneNumber = "555 0100";
  rasConnection(e);
  CChangeSettingsDlg dlg(nullptr, "Office", true, dialOverride);
  TestScript s;
  s.type(zandial::IDC_SETTINGS_NUMBER, "555 0199");
  s.click(plat::IDOK);
  EXPECT_EQ(dlg.DoModal(), plat::IDOK);
  // No country and area codes means no translation, so Office's *43# is not added either.
  EXPECT_EQ(dialOverride, u"555 0199");
  EXPECT_EQ(CChangeSettingsDlg::AcceptedNumber(), "555 0199");
}

TEST_F(ChangeSettingsDialog, ANumberThatDoesNotTranslateIsNotTakenOnOk) {
  modemConnection("+49 (89) 555123");
  // Preset so the test can show that a failed translation leaves an earlier override in place.
  dialOverride = u"0401";
  CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
  TestScript s;
  // An unfinished number that the translate call rejects. OK still closes the dialog with IDOK.
  s.type(zandial::IDC_SETTINGS_NUMBER, "+49 (40");
  s.click(plat::IDOK);
  EXPECT_EQ(dlg.DoModal(), plat::IDOK);
  EXPECT_EQ(dialOverride, u"0401");
  EXPECT_EQ(CChangeSettingsDlg::AcceptedNumber(), "");
  EXPECT_TRUE(env.logged("System call lineTranslateAddress failed with error 80000010")) << env.log();
}

TEST_F(ChangeSettingsDialog, TheNumberFieldTakesNoMoreThanItsSize) {
  plat::RasEntry e;
  e.localPhoneNumber = "555 0100";
  rasConnection(e);
  CChangeSettingsDlg dlg(nullptr, "Office", true, dialOverride);
  TestScript s;
  // 300 digits are typed into a field that holds kSettingsNumberMax.
  s.type(zandial::IDC_SETTINGS_NUMBER, std::string(300, '5'));
  // Refused as typed, not cut when read: what is shown is what is taken.
  s.then([&](plat::HWND d) { EXPECT_EQ(number(d).size(), zandial::kSettingsNumberMax); });
  s.click(plat::IDOK);
  EXPECT_EQ(dlg.DoModal(), plat::IDOK);
  // Without codes the field's text is taken untranslated, so the override is exactly the digits
  // kept.
  EXPECT_EQ(dialOverride, std::u16string(zandial::kSettingsNumberMax, u'5'));
}

TEST_F(ChangeSettingsDialog, DialingPropertiesRefillTheLocationsAndTranslateAgain) {
  modemConnection("+49 (89) 555123");
  plat::HWND owner = 0;
  std::string address;
  CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
  TestScript s;
  // A dialing-properties dialog that fails: only logged.
  s.then([](plat::HWND) {
    // Installed from inside the script, so it applies only to the first properties click.
    plat::setTranslateDialog([](plat::HWND, const std::string&) { return plat::LINEERR_OPERATIONUNAVAIL; });
  });
  s.click(zandial::IDC_SETTINGS_PROPERTIES);
  s.then([&](plat::HWND d) {
    // The failed properties dialog leaves the number as it was.
    EXPECT_EQ(number(d), "0 89 555123");
    EXPECT_TRUE(env.logged("System call lineTranslateDialog failed with error 80000049")) << env.log();
    // One where the user adds a location and makes it current.
    plat::setTranslateDialog([&](plat::HWND o, const std::string& a) -> plat::LONG {
      owner = o;
      address = a;
      // The hook acts like a user adding Hamburg and making it current, by rewriting the settings
      // file that the dialog reads again.
      writeLocations(std::string(kLocations) +
                     "[Location Hamburg]\nName=Hamburg\nCountry=49\nAreaCode=40\n"
                     "LongDistancePrefix=0\n[Locations]\nCurrent=3\n");
      return 0;
    });
  });
  s.click(zandial::IDC_SETTINGS_PROPERTIES);
  s.then([&](plat::HWND d) {
    // The hook is given the settings dialog as owner and the interface's DialString as the
    // address.
    EXPECT_EQ(owner, d);
    EXPECT_EQ(address, "+49 (89) 555123");
    EXPECT_EQ(locations(d), (std::vector<std::string>{"Office", "Home", "Hamburg"}));
    EXPECT_EQ(selectedLocation(d), "Hamburg");
    // Hamburg's area 40 still calls area 89 long distance, so the shown text is unchanged.
    EXPECT_EQ(number(d), "0 89 555123");
  });
  // The lowercase "home" still selects Home, and the number then shows as local.
  s.pickText(zandial::IDC_SETTINGS_LOCATION, "home");
  s.then([&](plat::HWND d) { EXPECT_EQ(number(d), "555123"); });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);
}

TEST_F(ChangeSettingsDialog, DialingPropertiesOpenTheSystemsDialogWhereALocationIsChosen) {
  modemConnection("+49 (89) 555123");
  CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
  plat::HWND settings = 0;
  TestScript s;
  // The handle is saved so the next step can tell the system dialog apart from this one.
  s.then([&](plat::HWND d) { settings = d; });
  s.click(zandial::IDC_SETTINGS_PROPERTIES);
  s.then([&](plat::HWND d) {
    EXPECT_NE(d, settings);
    EXPECT_EQ(plat::getWindowText(d), "Dialing Properties");
    EXPECT_FALSE(plat::isWindowEnabled(settings)) << "modal over the dialog that opened it";
  });
  // The script's next steps act on the system dialog while it is on top.
  s.pickText(plat::kDialingLocation, "Home").click(plat::IDOK);
  s.then([&](plat::HWND d) {
    EXPECT_EQ(d, settings);
    EXPECT_EQ(selectedLocation(d), "Home");
    EXPECT_EQ(number(d), "555123");
  });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);
  // Cancel does not undo the location chosen in the system dialog. The file keeps Current=2
  // appended.
  EXPECT_EQ(zantest::readFile(telephonyIni()), std::string(kLocations) + "[Locations]\nCurrent=2\n");
}

TEST_F(ChangeSettingsDialog, FailuresAreLoggedAndTheDialogStillShowsTheNumber) {
  // Without telephony: the number untranslated, nothing taken on OK.
  modemConnection("+49 (89) 555123");
  plat::setTelephonyProvider(nullptr);
  // A settings path with no file behind it, together with no provider, makes both the line setup
  // and the location listing fail.
  plat::setTelephonySettingsPath(env.install() + "/missing.ini");
  {
    CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
    TestScript s;
    s.then([&](plat::HWND d) {
      // Without telephony the DialString is shown untranslated and the location list is empty.
      EXPECT_EQ(number(d), "+49 (89) 555123");
      EXPECT_TRUE(locations(d).empty());
    });
    s.click(plat::IDOK);
    EXPECT_EQ(dlg.DoModal(), plat::IDOK);
  }
  EXPECT_TRUE(env.logged("System call lineInitialize failed with error 80000049")) << env.log();
  EXPECT_TRUE(env.logged("System call lineGetTranslateCaps failed with error 80000049")) << env.log();
  EXPECT_EQ(dialOverride, u"");

  plat::setTelephonySettingsPath(telephonyIni());
  plat::setTelephonyProvider(sim);
  // The entry cannot be read: no number.
  zantest::writeFile(ini(), "[Office]\r\nPreferredInterface=If\r\n[If]\r\nUseLan=0\r\nRasPhoneBookEntry=Gone\r\n");
  {
    CChangeSettingsDlg dlg(nullptr, "Office", true, dialOverride);
    EXPECT_EQ(dlg.DialString(), "");
  }
  EXPECT_TRUE(env.logged("System call RasGetEntryProperties failed with error 623")) << env.log();

  // A DialString longer than the field is not cut to another number.
  modemConnection("+49 (89) " + std::string(60, '5'));
  {
    CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
    TestScript s;
    s.then([&](plat::HWND d) { EXPECT_EQ(number(d), ""); });
    s.click(plat::IDCANCEL);
    EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);
  }

  // The locations cannot be listed: the list stays empty, the number shows.
  modemConnection("+49 (89) 555123");
  // Only the listing call fails once. Translation still works, so the number is translated while
  // the list stays empty.
  sim->failNext(plat::TapiFunction::GetTranslateCaps, plat::LINEERR_NOMEM);
  {
    CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
    TestScript s;
    s.then([&](plat::HWND d) {
      EXPECT_TRUE(locations(d).empty());
      EXPECT_EQ(number(d), "0 89 555123");
    });
    s.click(plat::IDCANCEL);
    EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);
  }
  EXPECT_TRUE(env.logged("System call lineGetTranslateCaps failed with error 80000044")) << env.log();
}

TEST_F(ChangeSettingsDialog, TheListOpensToItsEntriesAndHelpNamesTheControl) {
  modemConnection("+49 (89) 555123");
  CChangeSettingsDlg dlg(nullptr, "Office", false, dialOverride);
  TestScript s;
  s.dropDown(zandial::IDC_SETTINGS_LOCATION);
  s.then([&](plat::HWND d) {
    plat::Rect r;
    plat::sendDlgItemMessage(d, zandial::IDC_SETTINGS_LOCATION, plat::CB_GETDROPPEDCONTROLRECT, 0,
                             reinterpret_cast<plat::LPARAM>(&r));
    // Three closed-combo heights: the field plus the two locations.
    EXPECT_EQ(r.height(), 3 * plat::kComboClosedHeight) << "two locations and the field";
  });
  s.dropDown(zandial::IDC_SETTINGS_LOCATION, false);
  // Help on a label names the control it labels: the location label gives the location combo and
  // the number label gives the number field.
  s.help(zandial::IDC_SETTINGS_LOCATION_LABEL);
  s.help(zandial::IDC_SETTINGS_NUMBER_LABEL);
  s.help(zandial::IDC_SETTINGS_PROPERTIES);
  s.help(plat::IDOK);
  s.click(plat::IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);
  ASSERT_EQ(help.size(), 4u);
  const std::uintptr_t want[] = {zandial::IDC_SETTINGS_LOCATION, zandial::IDC_SETTINGS_NUMBER,
                                 zandial::IDC_SETTINGS_PROPERTIES};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(help[i].command, plat::HELP_CONTEXTPOPUP);
    EXPECT_EQ(help[i].data, want[i]);
  }
  // Help on OK records nothing. The fourth request is the HELP_QUIT that Cancel sends.
  EXPECT_EQ(help[3].command, plat::HELP_QUIT) << "no help for OK; Cancel closes the help";
}

}  // namespace
