// The private-IP wizard through RDNUserConfig of the built plug-in, driven
// by the script driver: the profile of a new interface, LAN and dial-up
// chains, the gateway question, what the finish panel writes and into
// which connections, help, and the passwords.
#include <functional>

#include "pip_config_env.h"
#include "zan/zanconfig.h"

namespace {

using namespace piptest;

// Adds nothing to the shared environment, which already loads the plug-in and the phonebook.
class PipWizard : public PipConfigEnv {};

// A section with no SectionType gets the profile's defaults written even when the wizard is left
// at once; one with SectionType=INTERFACE keeps only what it had.
TEST_F(PipWizard, ANewInterfaceStartsFromTheProfileAnExistingOneDoesNot) {
  struct Case {
    const char* ini;
    Section want;
  };
  const Case cases[] = {
      {"[ConnInt1]\r\nGatewayAddress=gw\r\n",
       {{"GatewayAddress", "gw"}, {"SendPort", "8889"}, {"ReceivePort", "8889"}, {"Bandwidth", "19200"},
        {"NoStaticARP", "0"}, {"NetworkMTU", "1024"}, {"EnableWTLS", "0"}, {"EnableWTLSVerify", "1"},
        {"UseLan", "0"}, {"RasNumberOfRetries", "3"}, {"RasSecondsBetweenRetries", "1"}}},
      {"[ConnInt1]\r\nSectionType=INTERFACE\r\nGatewayAddress=gw\r\n",
       {{"SectionType", "INTERFACE"}, {"GatewayAddress", "gw"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    writeIni(c.ini);
    load();
    TestScript s;
    // The script is queued and then run by runWizard while the wizard's dialog is up.
    s.click(1248);  // Back on the first panel: nothing of the panels is saved
    EXPECT_EQ(runWizard(), RDN_CONFIG_BACK);
    EXPECT_EQ(unloadAndRead(), c.want);
  }
}

TEST_F(PipWizard, OverTheLanTheGatewayPanelLeadsToFinishAndSaves) {
  // Stored UseLan=0 makes the dial-up choice the one checked at start.
  writeIni(std::string("[ConnInt1]\r\nSectionType=INTERFACE\r\nUseLan=0\r\n") + kConnections);
  load();
  TestScript s;
  s.then([](plat::HWND dlg) {
     EXPECT_EQ(plat::getWindowText(dlg), "Private-IP Configuration");
     EXPECT_TRUE(panelWithControlShows(dlg, 1074));
     // Dial-up from the stored UseLan; nothing typed yet, so no Next.
     EXPECT_EQ(plat::isDlgButtonChecked(plat::getParent(panelControl(dlg, 1056)), 1056), plat::BST_CHECKED);
     // Next (1247) stays disabled while the gateway edit is empty and comes back as soon as text
     // is typed.
     EXPECT_FALSE(plat::isWindowEnabled(plat::getDlgItem(dlg, 1247)));
   })
      .type(1074, "10.1.2.3")
      .then([](plat::HWND dlg) { EXPECT_TRUE(plat::isWindowEnabled(plat::getDlgItem(dlg, 1247))); })
      .type(1074, "")
      .then([](plat::HWND dlg) { EXPECT_FALSE(plat::isWindowEnabled(plat::getDlgItem(dlg, 1247))); })
      .type(1074, "10.1.2.3")
      .click(1055)
      .click(1247)
      .then([](plat::HWND dlg) {
        EXPECT_FALSE(panelWithControlShows(dlg, 1074));
        EXPECT_FALSE(panelWithControlShows(dlg, 1057));
        // Choosing LAN rebuilds the chain, so the next panel is already the finish panel.
        EXPECT_EQ(plat::getDlgItemText(dlg, 1247), "Finish");
      })
      .click(1247);
  EXPECT_EQ(runWizard(), RDN_CONFIG_FINISHED);
  EXPECT_TRUE(s.boxes().empty());
  const Section got = unloadAndRead();
  EXPECT_EQ(got.at("GatewayAddress"), "10.1.2.3");
  EXPECT_EQ(got.at("UseLan"), "1");
  EXPECT_EQ(got.at("Bandwidth"), "19200");
  // The finish panel also writes tracing off and a trace file in the install folder.
  EXPECT_EQ(got.at("EnableWTLSTrace"), "0");
  EXPECT_EQ(got.at("WTLSTraceFile"), install + "/wtls_client.trc");
  // No SendPort: the section already had a type, so no profile was applied, and the LAN chain
  // never asks for ports.
  EXPECT_EQ(got.count("SendPort"), 0u);
  // Only the connection that names the interface as a whole item, whatever
  // the case of its type; WTLS is off, so encrypted by the connection.
  EXPECT_EQ(read("Office").at("Encryption"), "1");
  // Other lists only ConnInt12, Plain is an interface, and ZANDOR is not a connection, so none of
  // them is written.
  EXPECT_EQ(read("Other").count("Encryption"), 0u);
  EXPECT_EQ(read("Plain").count("Encryption"), 0u);
  EXPECT_EQ(read("ZANDOR").count("Encryption"), 0u);
}

TEST_F(PipWizard, ByDialUpTheEntryAndAccountPanelsFollowAndSave) {
  TestScript s;
  s.type(1074, "gateway.example")
      .click(1055)
      .click(1056)  // the chain is made again for the last choice
      .click(1247)
      .then([](plat::HWND dlg) {
        EXPECT_TRUE(panelWithControlShows(dlg, 1057));
        // The entry combo starts on the phonebook's first entry, so Next is enabled at once.
        EXPECT_EQ(plat::getWindowText(panelControl(dlg, 1057)), "Office line");
        EXPECT_TRUE(plat::isWindowEnabled(plat::getDlgItem(dlg, 1247)));
      })
      .pick(1057, 1)
      .click(1247)
      .then([](plat::HWND dlg) {
        EXPECT_TRUE(panelWithControlShows(dlg, 1073));
        EXPECT_TRUE(plat::getWindowLong(panelControl(dlg, 1073), plat::GWL_STYLE) & plat::ES_PASSWORD);
      })
      .type(1072, "alice")
      // Cut at 32 characters, what the store can scramble.
      .type(1073, std::string(32, 's') + "TAIL")
      .click(1247)
      .then([](plat::HWND dlg) { EXPECT_EQ(plat::getDlgItemText(dlg, 1247), "Finish"); })
      .click(1248)
      .click(1247)
      .click(1247);
  EXPECT_EQ(runWizard(), RDN_CONFIG_FINISHED);
  const Section got = unloadAndRead();
  EXPECT_EQ(got.at("GatewayAddress"), "gateway.example");
  EXPECT_EQ(got.at("UseLan"), "0");
  EXPECT_EQ(got.at("RasPhoneBookEntry"), "Home line");
  EXPECT_EQ(got.at("RasUserid"), "alice");
  ASSERT_EQ(got.count("RasPassword"), 1u);
  // A run of the password's characters in the raw text would mean it was stored in the clear.
  EXPECT_EQ(got.at("RasPassword").find("sss"), std::string::npos) << "stored in the clear";
  ZANConfig cfg(plat::utf8ToUtf16(install + "/ZANDOR.INI").c_str());
  cfg.SetSection("ConnInt1");
  char clear[80] = {};
  std::uint32_t size = sizeof clear;
  ASSERT_EQ(cfg.GetEncryptedString(u"RasPassword", clear, size), ZANCFG_OK);
  EXPECT_EQ(std::string(clear), std::string(32, 's'));
  // Never written in the clear anywhere, the trace included.
  for (const auto& e : std::filesystem::directory_iterator(install)) {
    if (e.is_regular_file() && e.path().extension() != ".so") {
      EXPECT_EQ(zantest::readFile(e.path().string()).find(std::string(32, 's')), std::string::npos) << e.path();
    }
  }
}

// With no entries, or with entries the back-end fails to list, nothing is chosen and Next waits
// until an entry is typed.
TEST_F(PipWizard, AnEmptyPhonebookOrOneThatFailsNeedsATypedEntry) {
  struct Case {
    std::vector<std::string> entries;
    plat::DWORD error;
  };
  // The second case has an entry, but the nonzero error means it is never offered.
  const Case cases[] = {{{}, 0}, {{"Office line"}, 623}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    phonebook.entries = c.entries;
    phonebook.enumError = c.error;
    TestScript s;
    s.type(1074, "gw")
        .click(1056)
        .click(1247)
        .then([](plat::HWND dlg) {
          EXPECT_TRUE(panelWithControlShows(dlg, 1057));
          EXPECT_FALSE(plat::isWindowEnabled(plat::getDlgItem(dlg, 1247)));
        })
        .type(1057, "Typed entry")
        .then([](plat::HWND dlg) { EXPECT_TRUE(plat::isWindowEnabled(plat::getDlgItem(dlg, 1247))); })
        .click(1247)
        .click(1247)
        .click(1247);
    EXPECT_EQ(runWizard(), RDN_CONFIG_FINISHED);
    EXPECT_EQ(unloadAndRead().at("RasPhoneBookEntry"), "Typed entry");
    // Reloads for the next case, since reading the file unloaded the plug-in.
    load();
  }
  // The phonebook is listed at least once per case.
  EXPECT_GE(phonebook.enumCalls, 2);
}

TEST_F(PipWizard, AGatewayStartingWithADigitThatIsNoAddressIsQuestioned) {
  struct Case {
    const char* text;
    int answer;  // 0: no question expected
    bool movesOn;
  };
  const Case cases[] = {
      {"1.2.3", plat::IDCANCEL, false}, {"1.2.3", plat::IDOK, true},      {"10.1.2.3", 0, true},
      {"1.2.3.4.5", plat::IDOK, true},  {"10.1.2.300", plat::IDOK, true}, {"3com-gw", plat::IDOK, true},
      {"gateway1", 0, true},            {"Gw.example", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TestScript s;
    if (c.answer != 0) s.answer(c.answer);
    const bool movesOn = c.movesOn;
    s.type(1074, c.text).click(1055).click(1247).then([movesOn](plat::HWND dlg) {
      EXPECT_EQ(panelWithControlShows(dlg, 1074), !movesOn);
      if (!movesOn) {
        // A refused gateway leaves the wizard on its panel with focus back in the gateway edit.
        EXPECT_EQ(plat::getFocus(), panelControl(dlg, 1074));
      }
    });
    // One Back leaves the first panel; a case that moved on needs a second Back from the finish
    // panel.
    s.click(1248);
    if (movesOn) s.click(1248);
    EXPECT_EQ(runWizard(), RDN_CONFIG_BACK);
    ASSERT_EQ(s.boxes().size(), c.answer != 0 ? 1u : 0u);
    if (c.answer != 0) {
      EXPECT_EQ(s.boxes()[0].caption, "Gateway address");
      // Even where the typed text does not contain it, the question mentions 10.1.2.3.
      EXPECT_NE(s.boxes()[0].text.find("10.1.2.3"), std::string::npos);
      EXPECT_EQ(s.boxes()[0].type, plat::MB_OKCANCEL | plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
    }
  }
}

// A profile that turns WTLS on stores its 8889 ports as 9889 whatever the library, but the
// connection's encryption is turned off only when the whole library is present.
TEST_F(PipWizard, WtlsFromTheProfileSetsItsPortAndEncryptionOnlyWhenUsable) {
  struct Case {
    const char* library;
    const char* encryption;
  };
  const Case cases[] = {{"whole", "0"}, {"dummy", "1"}, {nullptr, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library ? c.library : "no library");
    wtlsLibrary(c.library);
    zantest::writeFile(install + "/zanpip.pro", "EnableWTLS=1\r\nSendPort=8889\r\nReceivePort=8889\r\n");
    // No SectionType, so the profile is applied.
    writeIni(std::string("[ConnInt1]\r\n") + kConnections);
    load();
    TestScript s;
    s.type(1074, "10.1.2.3").click(1055).click(1247).click(1247);
    EXPECT_EQ(runWizard(), RDN_CONFIG_FINISHED);
    const Section got = unloadAndRead();
    EXPECT_EQ(got.at("SendPort"), "9889");
    EXPECT_EQ(got.at("ReceivePort"), "9889");
    EXPECT_EQ(read("Office").at("Encryption"), c.encryption);
    EXPECT_EQ(read("Other").count("Encryption"), 0u);
  }
}

TEST_F(PipWizard, HelpOnThePanelsNamesTheirControls) {
  TestScript s;
  s.help(1050).help(1074).help(1055).help(1056).help(1247).type(1074, "gw").click(1056).click(1247);
  s.help(1057).help(1152).click(1247).help(1063).help(1064).help(1072).help(1073).click(1248).click(1248).click(1248);
  EXPECT_EQ(runWizard(), RDN_CONFIG_BACK);
  // Eleven help requests give ten answers: the one on Next gives none, while the entry and account
  // panels answer each of their controls with their own template ids, 324 and 330.
  const std::uintptr_t want[] = {1074, 1074, 1055, 1056, 324, 324, 330, 330, 330, 330};
  const std::vector<zantest::HelpSeen> helps = env->takeHelp();
  ASSERT_EQ(helps.size(), std::size(want));
  for (std::size_t i = 0; i < helps.size(); ++i) {
    EXPECT_EQ(helps[i].command, plat::HELP_CONTEXTPOPUP) << i;
    EXPECT_EQ(helps[i].data, want[i]) << i;
  }
}

}  // namespace
