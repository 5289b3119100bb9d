// The main frame: its place on the work area, the 3-second poll that
// follows the core through the client API on the manual clock, and the
// client API's events turned into the list's icons.
#include <gtest/gtest.h>

#include "aboutdlg.h"
#include "manager_fixture.h"
#include "plat/ui_menu.h"

using guitest::CoreWindow;
using guitest::GuiManager;

namespace {

using Strings = std::vector<std::string>;

// The frame is 600 by 250, centred: on 800 by 600 it starts at (100, 175), on 1024 by 768 at (212,
// 259); a smaller area, 500 by 200, is taken whole.
TEST_F(GuiManager, TheFrameIsCentredOnTheWorkAreaAtMostSixHundredByTwoHundredFifty) {
  struct Case {
    plat::Rect area;
    plat::Rect frame;
  };
  const Case cases[] = {{{0, 0, 800, 600}, {100, 175, 700, 425}},
                        {{0, 0, 1024, 768}, {212, 259, 812, 509}},
                        {{0, 0, 500, 200}, {0, 0, 500, 200}}};
  for (const Case& c : cases) {
    plat::setWorkArea(c.area);
    // The template is dropped each time so that a new frame is placed on the new area.
    tpl.reset();
    open(kThree);
    EXPECT_EQ(plat::getWindowRect(frame()->m_hWnd), c.frame);
  }
}

// The first open is refused, then retried; once open, the same tick asks for info, which gives the
// sequence open, open, info, info.
TEST_F(GuiManager, ThePollOpensTheApiSkipsOneTickAfterShutdownAndOpensItAgain) {
  open(kThree);
  tick();  // no core: nothing
  EXPECT_EQ(outside.api, Strings{});
  CoreWindow core(zangui::kCoreTitle);
  outside.openResult = eErrCoreNotStarted;
  tick();  // refused: tried again at the next tick
  EXPECT_FALSE(frame()->apiOpen_);
  outside.openResult = eOK;
  tick();
  EXPECT_TRUE(frame()->apiOpen_);
  tick();  // open: every tick asks for the connection
  EXPECT_EQ(outside.api, (Strings{"open", "open", "info", "info"}));
  outside.api.clear();
  // Shutdown closes the API and frees the event; the tick after it is skipped, and the one after
  // that opens again.
  event(guitest::makeEvent(eMsg_Shutdown, 0, {}));
  EXPECT_EQ(outside.api, Strings{"close"});
  EXPECT_FALSE(frame()->apiOpen_);
  tick();  // skipped
  EXPECT_EQ(outside.api, Strings{"close"});
  tick();  // the core's window is there: open again
  EXPECT_EQ(outside.api, (Strings{"close", "open", "info"}));
  EXPECT_TRUE(frame()->apiOpen_);
  EXPECT_EQ(outside.eventsFreed, 1);
}

TEST_F(GuiManager, ACoreThatVanishesWhileTheApiIsOpenIsLetGoAtTheNextTick) {
  open(kThree);
  auto core = std::make_unique<CoreWindow>(zangui::kCoreTitle);
  tick();
  select({2});
  // A logon event for Home raises its icon from 1 to 2.
  event(guitest::makeEvent(eMsg_Logon, eOK, guitest::wideAt(0, u"Home")));
  EXPECT_EQ(items()[2], "Home:2");
  core.reset();
  outside.api.clear();
  // The core's window is gone, so the next tick closes the API and drops Home's icon back to 1.
  tick();
  EXPECT_EQ(outside.api, Strings{"close"});
  EXPECT_FALSE(frame()->apiOpen_);
  EXPECT_EQ(items()[2], "Home:1");
  tick();  // nothing more while no core runs
  EXPECT_EQ(outside.api, Strings{"close"});
}

// Road is the ServiceConnection, so its icons are 3 and 4 where the others use 1 and 2.
TEST_F(GuiManager, WhileTheCoreRunsAsAServiceItsConnectionShowsRunningAndTheApiStaysClosed) {
  open(kThree);
  EXPECT_EQ(items(), (Strings{"New connection:0", "Office:1", "Home:1", "Road:3"}));
  CoreWindow interactive(zangui::kCoreTitle);
  auto service = std::make_unique<CoreWindow>(zangui::kServiceTitle);
  // While the service window exists the API is never opened, even with an interactive core
  // running.
  tick();
  EXPECT_EQ(items()[3], "Road:4");
  EXPECT_EQ(frame()->serviceRunning_, 1u);
  tick();
  EXPECT_EQ(outside.api, Strings{});
  service.reset();
  // Once the service is gone, the API opens only on the tick after the one that saw it leave.
  tick();  // the service is gone: idle again, and the API waits one more tick
  EXPECT_EQ(items()[3], "Road:3");
  EXPECT_EQ(frame()->serviceRunning_, 0u);
  EXPECT_EQ(outside.api, Strings{});
  tick();
  EXPECT_EQ(outside.api, (Strings{"open", "info"}));
}

TEST_F(GuiManager, EventsBecomeIconsAndEveryRecordIsGivenBack) {
  open(kThree);
  struct Case {
    const char* what;
    std::int32_t code;
    std::int32_t result;
    std::vector<std::uint8_t> data;
    Strings items;  // Office, Home, Road
    Strings api;
    bool connected;
  };
  // ConnectionInfo carries a state in the first four bytes and a name at byte 32; only state 2
  // marks the named connection up, matched ignoring case. Logoff and a failed logon ask for info
  // again; eErrBadState still shows Road as up; unknown codes change nothing.
  const Case cases[] = {
      {"262 logged on",
       eMsg_ConnectionInfo,
       0,
       guitest::wideAt(32, u"office", 2),
       {"Office:2", "Home:1", "Road:3"},
       {},
       true},
      {"273 logoff", eMsg_Logoff, 0, {}, {"Office:1", "Home:1", "Road:3"}, {"info"}, false},
      {"262 interface only",
       eMsg_ConnectionInfo,
       0,
       guitest::wideAt(32, u"Home", 1),
       {"Office:1", "Home:1", "Road:3"},
       {},
       false},
      {"272 failed",
       eMsg_Logon,
       eErrFailed,
       guitest::wideAt(0, u"Home"),
       {"Office:1", "Home:1", "Road:3"},
       {"info"},
       false},
      {"272 done", eMsg_Logon, eOK, guitest::wideAt(0, u"Home"), {"Office:1", "Home:2", "Road:3"}, {}, true},
      {"272 already",
       eMsg_Logon,
       eErrBadState,
       guitest::wideAt(0, u"Road"),
       {"Office:1", "Home:2", "Road:4"},
       {},
       true},
      {"295 shutdown", eMsg_Shutdown, 0, {}, {"Office:1", "Home:1", "Road:3"}, {"close"}, false},
      {"unknown", eMsg_SignalStrength, 0, guitest::wideAt(0, u"Office"), {"Office:1", "Home:1", "Road:3"}, {}, false},
  };
  int freed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    outside.api.clear();
    event(guitest::makeEvent(c.code, c.result, c.data));
    // Every event, the unknown one included, is freed exactly once.
    EXPECT_EQ(outside.eventsFreed, ++freed);
    const Strings all = items();
    EXPECT_EQ(Strings(all.begin() + 1, all.end()), c.items);
    EXPECT_EQ(outside.api, c.api);
    EXPECT_EQ(frame()->connected_, c.connected);
  }
}

// A packet event clears skipPoll_ only while no connection is up.
TEST_F(GuiManager, PacketEventsEndTheSkipOnlyWhileNoConnectionIsUp) {
  open(kThree);
  frame()->skipPoll_ = true;
  frame()->connected_ = true;
  event(guitest::makeEvent(eMsg_PacketReceived, 0, {}));
  EXPECT_TRUE(frame()->skipPoll_);
  frame()->connected_ = false;
  event(guitest::makeEvent(eMsg_PacketTransmitted, 0, {}));
  EXPECT_FALSE(frame()->skipPoll_);
}

TEST_F(GuiManager, AFileWithoutServiceConnectionGetsItEmpty) {
  // SectionType must be exactly "CONNECTION"; "connection" and INTERFACE sections are not listed,
  // and the missing ServiceConnection is written empty.
  open(
      "[ZANDOR]\r\nUserAuthorityLevel=1\r\n[Office]\r\nSectionType=CONNECTION\r\n"
      "[Lower]\r\nSectionType=connection\r\n[ConnInt1]\r\nSectionType=INTERFACE\r\n");
  EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "");
  // Only the exact type makes a connection.
  EXPECT_EQ(items(), (Strings{"New connection:0", "Office:1"}));
}

TEST_F(GuiManager, ExitAndCloseStopThePollAndEndTheLoop) {
  // Exit and close must both end the loop with 0, destroy the frame and close the API; a later
  // tick makes no more calls because the poll has stopped.
  for (const std::uint32_t how : {zangui::ID_EXIT, plat::WM_CLOSE}) {
    tpl.reset();
    open(kThree);
    const plat::HWND h = frame()->m_hWnd;
    CoreWindow core(zangui::kCoreTitle);
    tick();
    outside.api.clear();
    if (how == plat::WM_CLOSE)
      plat::postMessage(h, plat::WM_CLOSE, 0, 0);
    else
      plat::postMessage(h, plat::WM_COMMAND, how, 0);
    EXPECT_EQ(plat::runMessageLoop(), 0);
    EXPECT_FALSE(plat::isWindow(h));
    EXPECT_EQ(outside.api, Strings{"close"});
    EXPECT_EQ(CZanguiView::Instance(), view());
    tick();
    EXPECT_EQ(outside.api, Strings{"close"});
  }
}

TEST_F(GuiManager, TheTraceCommandStartsTheViewerOfTheInstallFolder) {
  open(kThree);
  plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, zangui::ID_TRACE, 0);
  // The viewer is started by its install-folder path, with nothing else recorded.
  EXPECT_EQ(outside.programs, (std::vector<Strings>{{install("zantrace.exe")}}));
}

TEST(GuiAboutDate, EightDigitsFromTheCompilersDate) {
  struct Case {
    const char* in;
    const char* out;
  };
  // "Mmm dd yyyy" turns into yyyymmdd, a space-padded day getting its zero; an unknown month, a
  // non-digit year, any extra character, an empty string or null give "".
  const Case cases[] = {{"Dec 16 2026", "20261216"},
                        {"Jan  3 2025", "20250103"},
                        {"Sep 30 1999", "19990930"},
                        {"Foo 16 2026", ""},
                        {"Dec 16 20x6", ""},
                        {"Dec 16 2026 ", ""},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(zangui::BuildDateDigits(c.in), c.out) << c.in;
  EXPECT_EQ(zangui::BuildDateDigits(nullptr), "");
}

TEST_F(GuiManager, TheAboutBoxNamesTheProductAndTheBuildAndHidesTheStrongLineWithoutThatLibrary) {
  open(kThree);
  zantest::TestScript s;
  // The script checks the modal dialog once it is up, then clicks OK to close it.
  s.then([](plat::HWND dlg) {
    EXPECT_EQ(plat::getDlgItemText(dlg, zangui::IDC_ABOUT_TITLE), "About Vrk Telvane");
    const std::string build = plat::getDlgItemText(dlg, zangui::IDC_ABOUT_BUILD);
    EXPECT_EQ(build, "Build " + zangui::BuildDateDigits(__DATE__));
    // "Build " plus eight digits is 14 characters.
    EXPECT_EQ(build.size(), 14u);
    EXPECT_FALSE(plat::isWindowVisible(plat::getDlgItem(dlg, zangui::IDC_ABOUT_STRONG)));
  });
  s.click(plat::IDOK);
  plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, zangui::ID_APP_ABOUT, 0);
  EXPECT_TRUE(s.done());
}

}  // namespace
