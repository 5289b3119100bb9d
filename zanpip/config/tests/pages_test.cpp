// The private-IP property pages from GetPropertyPages of the built plug-in:
// which pages for which interface, and each page's checks, saving and help,
// driven by the script driver.
#include "pip_config_env.h"
#include "plat/resource.h"
#include "zan/zanconfig.h"

namespace {

using namespace piptest;

// Adds nothing to the shared environment, whose SetUp already loads zanpip.so, so every test here
// starts with the plug-in loaded on the plain interface section.
class PipPages : public PipConfigEnv {};

// The gateway and bandwidth pages always come first, then the dial-up page unless UseLan is 1,
// then the WTLS page only with the "whole" port library; a "dummy" library counts the same as no
// library at all.
TEST_F(PipPages, TheCountFollowsTheLinkAndWhetherWtlsIsUsable) {
  struct Case {
    const char* useLan;
    const char* library;
    std::vector<unsigned> ids;
  };
  // A worked case: with no UseLan key and no library, the third row gives gateway (327), bandwidth
  // (334) and dial-up (329), so a missing key is read as dial-up.
  const Case cases[] = {
      {"UseLan=1\r\n", nullptr, {327, 334}},
      {"UseLan=1\r\n", "dummy", {327, 334}},
      {"", nullptr, {327, 334, 329}},
      {"UseLan=1\r\n", "whole", {327, 334, 321}},
      {"UseLan=0\r\n", "whole", {327, 334, 329, 321}},
  };
  // Each case swaps the library and the file before loading, and releases its pages before
  // unloading the plug-in that made them.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.useLan) + (c.library ? c.library : "no library"));
    wtlsLibrary(c.library);
    writeIni(std::string("[ConnInt1]\r\nSectionType=INTERFACE\r\n") + c.useLan);
    load();
    auto p = pages();
    ASSERT_EQ(p->count(), static_cast<int>(c.ids.size()));
    for (std::size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(p->entry(i).page->GetDialogId(), c.ids[i]) << i;
    p.reset();
    unload();
  }
  // The last case's file (UseLan=0) is still in place, so with the whole library all four pages
  // are expected, in the order their titles are checked.
  load();
  wtlsLibrary("whole");
  auto p = pages();
  ASSERT_EQ(p->count(), 4);
  const char16_t* titles[] = {u"Gateway", u"Bandwidth", u"Dial-up", u"WTLS"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::u16string(p->entry(i).title), titles[i]) << i;
  // Called directly with a null third argument, GetPropertyPages must answer 0.
  const GetPropertyPagesFn getPages = env->propertyPages();
  EXPECT_EQ(getPages(p->host().wnd(), u"ConnInt1", nullptr), 0);
}

// Validate answers 0 to accept and 1 to refuse: an empty gateway or a port outside decimal 1 to
// 65535 brings one information box, and a gateway that begins like an address but is not one is
// asked about first.
TEST_F(PipPages, TheGatewayPageAcceptsOnlyWhatTheDriverCanStartWith) {
  struct Case {
    const char* gateway;
    const char* send;
    const char* receive;
    int answer;  // to the gateway question; 0: none asked
    int result;
    bool missingBox;
  };
  // Worked rows: "65536" and "0" fall outside 1 to 65535, so each gives 1 and a box; "1.2.3" is
  // questioned, and OK takes it (0) while Cancel refuses it (1) with no further box.
  const Case cases[] = {
      {"10.1.2.3", "9000", "9001", 0, 0, false},       {"gw.example", "1", "65535", 0, 0, false},
      {"10.1.2.3", "", "9001", 0, 1, true},            {"10.1.2.3", "9000", "", 0, 1, true},
      {"10.1.2.3", "65536", "9001", 0, 1, true},       {"10.1.2.3", "0", "9001", 0, 1, true},
      {"", "9000", "9001", 0, 1, true},                {"1.2.3", "9000", "9001", plat::IDCANCEL, 1, false},
      {"1.2.3", "9000", "9001", plat::IDOK, 0, false},
  };
  // The stored values let the first checks confirm that the page starts from the file.
  writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nUseLan=1\r\nGatewayAddress=old.example\r\n"
           "SendPort=8889\r\nReceivePort=8889\r\n");
  load();
  auto p = pages();
  ChildPage* page = p->shown(327);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(plat::getDlgItemText(page->m_hWnd, 1074), "old.example");
  EXPECT_EQ(plat::getDlgItemText(page->m_hWnd, 1058), "8889");
  EXPECT_EQ(plat::getDlgItemText(page->m_hWnd, 1059), "8889");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gateway) + " " + c.send + " " + c.receive);
    TestScript s;
    s.setTarget(page->m_hWnd);
    // Typing replaces each edit's whole text, so no case carries over into the next.
    s.type(1074, c.gateway).type(1058, c.send).type(1059, c.receive);
    ASSERT_TRUE(s.runSteps());
    // Answers are queued before Validate because the boxes it raises are modal and take their
    // replies from this queue.
    if (c.answer != 0) s.answer(c.answer);
    if (c.missingBox) s.answer(plat::IDOK);
    EXPECT_EQ(page->Validate(), c.result);
    // One box per question asked plus one per missing or bad field: the "1.2.3" row with Cancel
    // expects exactly one.
    std::size_t boxes = (c.answer != 0 ? 1u : 0u) + (c.missingBox ? 1u : 0u);
    ASSERT_EQ(s.boxes().size(), boxes);
    if (c.missingBox) {
      // The missing-field box uses the "Settings" caption and a system-modal information style
      // with OK only.
      EXPECT_EQ(s.boxes().back().caption, "Settings");
      EXPECT_EQ(s.boxes().back().type, plat::MB_OK | plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
    }
  }
  TestScript s;
  s.setTarget(page->m_hWnd);
  // Save runs here without Validate, so the empty receive port reaches it unchecked and must leave
  // the stored 8889 alone.
  s.type(1074, "gw.example").type(1058, "9000").type(1059, "");
  ASSERT_TRUE(s.runSteps());
  page->Save();
  // The pages go before the plug-in is unloaded and the file is read back.
  p.reset();
  const Section got = unloadAndRead();
  EXPECT_EQ(got.at("GatewayAddress"), "gw.example");
  EXPECT_EQ(got.at("SendPort"), "9000");
  EXPECT_EQ(got.at("ReceivePort"), "8889");  // an empty field keeps what is stored
}

// The combo shows the first choice that is at least the stored value, and 19200 (index 3) when the
// key is missing.
TEST_F(PipPages, TheBandwidthPageShowsTheRangeAndStoresItsValue) {
  struct Shown {
    const char* stored;
    int index;
  };
  // Worked rows: 4801 is above 4800, so the next choice, 9600 (index 1), is shown; 56001 goes past
  // 56000 to 10000000 (index 7); -5 lands on the first choice.
  const Shown shownCases[] = {{nullptr, 3}, {"-5", 0},    {"4800", 0},  {"4801", 1},     {"19200", 3},
                              {"19201", 4}, {"56000", 6}, {"56001", 7}, {"10000000", 7}};
  for (const auto& c : shownCases) {
    SCOPED_TRACE(c.stored ? c.stored : "missing");
    writeIni(std::string("[ConnInt1]\r\nSectionType=INTERFACE\r\nUseLan=1\r\n") +
             (c.stored ? std::string("Bandwidth=") + c.stored + "\r\n" : ""));
    load();
    auto p = pages();
    ChildPage* page = p->shown(334);
    ASSERT_NE(page, nullptr);
    const plat::HWND combo = plat::getDlgItem(page->m_hWnd, 1067);
    // Eight items, one per stored bandwidth value.
    EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0), 8);
    EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), c.index);
    p.reset();
    unload();
  }
  struct Saved {
    int index;
    const char* bandwidth;
    const char* keepAlive;
  };
  // Only the last choice, 10000000, writes a keep-alive of 30 into the connections; every other
  // choice writes 0.
  const Saved savedCases[] = {{7, "10000000", "30"}, {0, "4800", "0"}, {2, "14400", "0"}, {6, "56000", "0"}};
  for (const auto& c : savedCases) {
    SCOPED_TRACE(c.index);
    // The connections are added so the keep-alive has connections to land in.
    writeIni(std::string("[ConnInt1]\r\nSectionType=INTERFACE\r\nUseLan=1\r\n") + kConnections);
    load();
    auto p = pages();
    ChildPage* page = p->shown(334);
    ASSERT_NE(page, nullptr);
    const plat::HWND combo = plat::getDlgItem(page->m_hWnd, 1067);
    // The closed combo's height is the unit for measuring the opened list.
    const int before = plat::getWindowRect(combo).height();
    TestScript s;
    s.setTarget(page->m_hWnd);
    s.dropDown(1067);
    ASSERT_TRUE(s.runSteps());
    // Opened, the list shows all eight choices.
    plat::Rect dropped;
    plat::sendMessage(combo, plat::CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<plat::LPARAM>(&dropped));
    EXPECT_GT(before, 0);
    // An exact multiple pins the dropped height, so a list height changed in the template fails
    // here.
    EXPECT_EQ(dropped.height(), 9 * before);
    // The list is closed before the case's index is picked.
    s.dropDown(1067, false).pick(1067, c.index);
    ASSERT_TRUE(s.runSteps());
    page->Save();
    p.reset();
    EXPECT_EQ(unloadAndRead().at("Bandwidth"), c.bandwidth);
    EXPECT_EQ(read("Office").at("ALPKeepAliveInterval"), c.keepAlive);
    // Other lists only ConnInt12, and Plain is not a connection, so neither gets the key.
    EXPECT_EQ(read("Other").count("ALPKeepAliveInterval"), 0u);
    EXPECT_EQ(read("Plain").count("ALPKeepAliveInterval"), 0u);
  }
}

TEST_F(PipPages, TheDialUpPageShowsTheStoredAccountAndKeepsAnEmptiedPassword) {
  {
    // Written through a separate configuration object, with the password stored encrypted.
    ZANConfig cfg(plat::utf8ToUtf16(install + "/ZANDOR.INI").c_str());
    cfg.SetSection("ConnInt1");
    cfg.SetString(u"RasPhoneBookEntry", "Home line");
    cfg.SetString(u"RasUserid", "alice");
    ASSERT_EQ(cfg.SetEncryptedString(u"RasPassword", "first secret"), ZANCFG_OK);
  }
  struct Case {
    const char* password;  // typed; null: left as shown
    const char* stored;
  };
  // The cases run in order: the untouched and the emptied password must both keep the first
  // secret, so the case that replaces it comes last.
  const Case cases[] = {{nullptr, "first secret"}, {"", "first secret"}, {"second secret", "second secret"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password ? c.password : "as shown");
    load();
    auto p = pages();
    ChildPage* page = p->shown(329);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(plat::getDlgItemText(page->m_hWnd, 1078), "Home line");
    EXPECT_EQ(plat::getDlgItemText(page->m_hWnd, 1072), "alice");
    const plat::HWND password = plat::getDlgItem(page->m_hWnd, 1073);
    EXPECT_TRUE(plat::getWindowLong(password, plat::GWL_STYLE) & plat::ES_PASSWORD);
    TestScript s;
    s.setTarget(page->m_hWnd);
    if (c.password != nullptr) s.type(1073, c.password);
    // Index 0 is "Office line", the phonebook's first entry, so the combo lists the entries in the
    // phonebook's order.
    s.pick(1078, 0);
    ASSERT_TRUE(s.runSteps());
    page->Save();
    p.reset();
    const Section got = unloadAndRead();
    EXPECT_EQ(got.at("RasPhoneBookEntry"), "Office line");
    // The raw stored text must not hold the clear password.
    EXPECT_EQ(got.at("RasPassword").find("secret"), std::string::npos);
    ZANConfig cfg(plat::utf8ToUtf16(install + "/ZANDOR.INI").c_str());
    cfg.SetSection("ConnInt1");
    char clear[80] = {};
    std::uint32_t size = sizeof clear;
    ASSERT_EQ(cfg.GetEncryptedString(u"RasPassword", clear, size), ZANCFG_OK);
    EXPECT_EQ(std::string(clear), c.stored);
    // Puts the stored entry back so the next case again sees "Home line" shown.
    cfg.SetString(u"RasPhoneBookEntry", "Home line");
  }
}

// The verify box and every certificate control are disabled until WTLS is checked.
TEST_F(PipPages, TheWtlsPageEnablesItsCertificateWithWtlsAndBrowsesForAnExistingFile) {
  wtlsLibrary("whole");
  writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nUseLan=1\r\nEnableWTLS=0\r\nEnableWTLSVerify=1\r\n");
  load();
  const std::string cert = install + "/client.p12";
  zantest::writeFile(cert, "certificate");
  auto p = pages();
  ChildPage* page = p->shown(321);
  ASSERT_NE(page, nullptr);
  const plat::HWND dlg = page->m_hWnd;
  // The boxes start from the stored EnableWTLS=0 and EnableWTLSVerify=1.
  EXPECT_EQ(plat::isDlgButtonChecked(dlg, 1077), plat::BST_UNCHECKED);
  EXPECT_EQ(plat::isDlgButtonChecked(dlg, 1080), plat::BST_CHECKED);
  auto enabled = [dlg](bool on) {
    for (const int id : {1080, 1254, 1255, 1256, 1257})
      EXPECT_EQ(plat::isWindowEnabled(plat::getDlgItem(dlg, id)), on) << id;
  };
  enabled(false);
  TestScript s;
  s.setTarget(dlg);
  s.click(1077);
  ASSERT_TRUE(s.runSteps());
  enabled(true);
  // Browsing: an existing file is taken (".p12" added when no extension
  // was given); a missing one or a cancel leaves the field.
  s.answerFile(install + "/client").click(1255);
  ASSERT_TRUE(s.runSteps());
  EXPECT_EQ(plat::getDlgItemText(dlg, 1254), cert);
  // A missing file and a cancelled dialog both leave the name from the first browse; all three
  // browses are recorded.
  s.answerFile(install + "/missing.p12").click(1255).answerFile(std::nullopt).click(1255);
  ASSERT_TRUE(s.runSteps());
  EXPECT_EQ(plat::getDlgItemText(dlg, 1254), cert);
  ASSERT_EQ(s.fileDialogs().size(), 3u);
  const plat::OpenFileRequest& request = s.fileDialogs()[0];
  // The request offers the certificate filter first and all files second.
  EXPECT_EQ(request.title, "Open");
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].second, "*.p12");
  EXPECT_EQ(request.filters[1].second, "*.*");
  // Clicking the checked verify box clears it, which is why "0" is expected after saving.
  s.type(1257, "cert secret").click(1080);
  ASSERT_TRUE(s.runSteps());
  page->Save();
  p.reset();
  const Section got = unloadAndRead();
  EXPECT_EQ(got.at("EnableWTLS"), "1");
  EXPECT_EQ(got.at("EnableWTLSVerify"), "0");
  EXPECT_EQ(got.at("WTLSCertName"), cert);
  EXPECT_EQ(got.at("WTLSCertPW").find("secret"), std::string::npos);
  ZANConfig cfg(plat::utf8ToUtf16(install + "/ZANDOR.INI").c_str());
  cfg.SetSection("ConnInt1");
  char clear[80] = {};
  std::uint32_t size = sizeof clear;
  ASSERT_EQ(cfg.GetEncryptedString(u"WTLSCertPW", clear, size), ZANCFG_OK);
  EXPECT_EQ(std::string(clear), "cert secret");
}

// Help on a label names its control (1070 gives 1058), help on a control names itself, and the
// Help button (578) asks for the page's help by its template id.
TEST_F(PipPages, HelpOnEachPageNamesItsControlOrThePage) {
  wtlsLibrary("whole");
  struct Case {
    unsigned page;
    std::vector<int> controls;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> want;
  };
  constexpr std::uint32_t kPop = plat::HELP_CONTEXTPOPUP;
  constexpr std::uint32_t kPage = plat::HELP_CONTEXT;
  const Case cases[] = {
      {327,
       {1058, 1070, 1059, 1071, 1069, 1074, 578},
       {{kPop, 1058}, {kPop, 1058}, {kPop, 1059}, {kPop, 1059}, {kPop, 1074}, {kPop, 1074}, {kPage, 327}}},
      {334, {1067, 1068, 578}, {{kPop, 1067}, {kPop, 1067}, {kPage, 334}}},
      {329,
       {1072, 1075, 1073, 1076, 1078, 1152, 578},
       {{kPop, 1072}, {kPop, 1072}, {kPop, 1073}, {kPop, 1073}, {kPop, 1078}, {kPop, 1078}, {kPage, 329}}},
      {321,
       {1077, 1080, 1257, 1254, 1255, 578},
       {{kPop, 1077}, {kPop, 1080}, {kPop, 1257}, {kPop, 1254}, {kPop, 1254}, {kPage, 321}}},
  };
  auto p = pages();
  ASSERT_EQ(p->count(), 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // Emptying the record first makes each page's requests start from nothing.
    env->takeHelp();
    ChildPage* page = p->shown(c.page);
    ASSERT_NE(page, nullptr);
    TestScript s;
    s.setTarget(page->m_hWnd);
    for (const int id : c.controls) s.help(id);
    s.click(578);  // the Help button shows the page's help too
    ASSERT_TRUE(s.runSteps());
    const std::vector<zantest::HelpSeen> helps = env->takeHelp();
    // One more than wanted: the closing click on 578 adds its own page-help request after those of
    // the listed controls.
    ASSERT_EQ(helps.size(), c.want.size() + 1);
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(helps[i].command, c.want[i].first) << i;
      EXPECT_EQ(helps[i].data, c.want[i].second) << i;
    }
    EXPECT_EQ(helps.back().command, kPage);
    EXPECT_EQ(helps.back().data, c.page);
    // Hidden so that the next shown page is the only one on screen.
    page->Hide();
  }
}

}  // namespace
