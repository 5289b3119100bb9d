// The dialer's run: the command line, the connection chain with its
// backups, the logon dialog or the attempt at once, one dialer at a time,
// and the exit codes; each attempt is played by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectdlg.h"
#include "dialerapp.h"
#include "dialog_fixture.h"
#include "dlgitem.h"
#include "plat/handleblock.h"
#include "plat/message.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/zanconfig.h"
#include "zanapi/wire.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

using zantest::TestScript;

namespace {

// What one attempt was given.
struct Tried {
  std::string connection;
  std::string title;
  std::string account;
  std::string password;
  bool hasBackup = false;
  bool closeWhenDone = false;
};

// Fixture that records what each connection attempt and each logon dialog would have been given,
// instead of running them; `tried` and `logonShown` are what the tests check.
class DialerRun : public dialtest::DialogTest {
 protected:
  // Overwrites the install's ZANDOR.INI as a whole, so each call replaces whatever an earlier case
  // wrote.
  void write(const std::string& text) { zantest::writeFile(env.install() + "/ZANDOR.INI", text); }
  // Each attempt answers the next of `results` (2 once they ran out).
  void play(zandial::CDialerApp& app, std::vector<int> results) {
    // The results are moved in and the index is reset, so each call to play starts again at the
    // first result.
    results_ = std::move(results);
    next_ = 0;
    // The stub replaces the real attempt and captures `this`, so the fixture must outlive the app;
    // every app here is local to its test.
    app.SetAttempt([this](zandial::ConnectSetup& s) {
      tried.push_back({s.connection, s.title, s.logon.accountId, s.logon.password, s.hasBackup, s.closeWhenDone});
      // Example: play(app, {2, 1}) gives the first attempt 2 and the second 1; a third attempt
      // would get kConnectNotConnected.
      const int r = next_ < results_.size() ? results_[next_] : zandial::kConnectNotConnected;
      ++next_;
      return r;
    });
    // The logon stub only counts and returns 0, so no attempt runs through the dialog; when the
    // dialog comes first, `tried` stays empty.
    app.SetLogon([this](zandial::CLogonDlg&) {
      ++logonShown;
      return 0;
    });
  }
  // Not cleared by play; tests that loop over cases clear it themselves.
  std::vector<Tried> tried;
  int logonShown = 0;

 private:
  std::vector<int> results_;
  std::size_t next_ = 0;
};

// Home's backup is spelled OFFICE, so the chain is expected to stop at a name already in it,
// compared without regard to case, leaving two entries whichever end it starts from.
TEST_F(DialerRun, TheBackupChainTriesEachConnectionOnceWhateverTheCase) {
  write("[Office]\r\nSectionType=CONNECTION\r\nBackup=Home\r\n[Home]\r\nSectionType=CONNECTION\r\nBackup=OFFICE\r\n");
  zandial::CDialerApp app;
  app.Values().connection = "Office";
  // A fresh driver is built for each check, so it reads the connection name as it stands at that
  // moment.
  EXPECT_EQ(zandial::ConnectDriver(app).Chain(), (std::vector<std::string>{"Office", "Home"}));
  app.Values().connection = "Home";
  EXPECT_EQ(zandial::ConnectDriver(app).Chain(), (std::vector<std::string>{"Home", "OFFICE"}));
  // The new file drops Office and Home; a section with no Backup key gives a chain of itself
  // alone.
  write("[Solo]\r\nSectionType=CONNECTION\r\n");
  app.Values().connection = "Solo";
  EXPECT_EQ(zandial::ConnectDriver(app).Chain(), std::vector<std::string>{"Solo"});
}

// Office stores the account joe and backs onto Home; Home requires an account and stores jo, then
// backs onto Far; Far requires an account but stores none.
TEST_F(DialerRun, EachAttemptOfTheChainDecidesWhetherTheNextRuns) {
  const std::string ini =
      "[Office]\r\nSectionType=CONNECTION\r\nBackup=Home\r\nAccountId=joe\r\n"
      "[Home]\r\nSectionType=CONNECTION\r\nAccountId=jo\r\nAccountIdRequired=1\r\nBackup=Far\r\n"
      "[Far]\r\nSectionType=CONNECTION\r\nAccountIdRequired=1\r\n";
  // `results` feeds play; exitCode -1 means that the exit code is left untouched.
  struct Case {
    const char* name;
    std::vector<int> results;
    int connect;   // what Connect returns
    int exitCode;  // beyond what the attempts set (none here)
    std::vector<std::string> tried;
  } cases[] = {
      {"first connects", {1}, 1, -1, {"Office"}},
      {"backup connects", {2, 1}, 1, -1, {"Office", "Home"}},
      {"stopped by the user", {37}, 37, zandial::kExitStopped, {"Office"}},
      {"the last backup lacks its account", {2, 2}, 2, zandial::kExitBackupLacksData, {"Office", "Home"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is rewritten and the record cleared for each case, so no case sees another's
    // attempts.
    write(ini);
    tried.clear();
    zandial::CDialerApp app;
    app.Values().connection = "Office";
    // The given account applies to Office; the check below expects the backup to use its own
    // stored jo instead.
    app.Values().logon.accountId = "joe";
    play(app, c.results);
    EXPECT_EQ(zandial::ConnectDriver(app).Connect(), c.connect);
    EXPECT_EQ(app.ExitCode(), c.exitCode);
    std::vector<std::string> names;
    for (const auto& t : tried) names.push_back(t.connection);
    EXPECT_EQ(names, c.tried);
    // Asserted before tried[0] is read below.
    ASSERT_FALSE(tried.empty());
    // Every attempt but the last has a backup and closes by itself.
    for (std::size_t i = 0; i < tried.size(); ++i) {
      EXPECT_TRUE(tried[i].hasBackup);
      EXPECT_TRUE(tried[i].closeWhenDone);
    }
    // The title is the IDS_CONNECT_TO resource text followed directly by the connection name.
    EXPECT_EQ(tried[0].title, zandial::CResString(zandial::IDS_CONNECT_TO).str() + "Office");
    // The backup is tried with its own stored values.
    if (tried.size() > 1) {
      EXPECT_EQ(tried[1].account, "jo");
    }
  }
}

// Everything after the options is taken as the name, space included. SectionType is lowercase here
// and is still expected to count as a connection.
TEST_F(DialerRun, OptionsBeforeTheNameConnectAtOnceAndExitAfterwards) {
  write("[My Office]\r\nSectionType=connection\r\nAuthentication=1\r\nEncryptedPassword=\r\n");
  zandial::CDialerApp app;
  play(app, {1});
  // Authentication=1 asks for a password and the stored one is empty; /p fills it, so the values
  // are complete and no dialog is expected.
  app.InitInstance("/u:joe /p:pw /x My Office");
  EXPECT_EQ(logonShown, 0);
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0].connection, "My Office");
  EXPECT_EQ(tried[0].account, "joe");
  EXPECT_EQ(tried[0].password, "pw");
  // The section has no Backup key.
  EXPECT_FALSE(tried[0].hasBackup);
  EXPECT_TRUE(tried[0].closeWhenDone);
  EXPECT_EQ(app.ExitInstance(), -1);  // the attempt itself sets the code
}

// `logon` true means that the dialog runs instead of an attempt. /s without /x does not connect.
// OneButtonConnect connects at once only when nothing required is missing. /u fills a required
// account. An empty line takes CurrentConnection and shows the dialog.
TEST_F(DialerRun, TheLogonDialogComesFirstUnlessTheValuesAreCompleteAndConnectingIsAsked) {
  struct Case {
    const char* name;
    const char* ini;
    const char* line;
    bool logon;
  } cases[] = {
      {"/s alone", "[Office]\r\nSectionType=CONNECTION\r\n", "/s Office", true},
      {"one-button connection", "[Office]\r\nSectionType=CONNECTION\r\nOneButtonConnect=1\r\n", "Office", false},
      {"one-button, password missing",
       "[Office]\r\nSectionType=CONNECTION\r\nOneButtonConnect=1\r\nAuthentication=1\r\n", "Office", true},
      {"/x with the account required and given", "[Office]\r\nSectionType=CONNECTION\r\nAccountIdRequired=1\r\n",
       "/u:joe /x Office", false},
      {"the current connection", "[ZANDOR]\r\nCurrentConnection=Office\r\n[Office]\r\nSectionType=CONNECTION\r\n", "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.ini);
    tried.clear();
    logonShown = 0;
    zandial::CDialerApp app;
    play(app, {1});
    app.InitInstance(c.line);
    EXPECT_EQ(logonShown, c.logon ? 1 : 0);
    EXPECT_EQ(tried.size(), c.logon ? 0u : 1u);
    // Ends each case's app before the next case builds its own.
    app.ExitInstance();
  }
}

// The [If] section is an INTERFACE, so naming it counts as naming no connection.
TEST_F(DialerRun, ANameThatIsNoConnectionIsRefusedWithCode30) {
  const std::string huge(10000, 'n');
  // A name too long for a message box is shown cut, and says so.
  const std::string hugeShown = std::string(zandial::kShownNameMax, 'n') + "...";
  struct Case {
    std::string line;
    std::string current;  // the product's CurrentConnection
    unsigned message;
    std::string shown;  // the name the message carries
  } cases[] = {
      {"Nowhere", "", zandial::IDS_NOT_A_CONNECTION, "Nowhere"},
      {"If", "", zandial::IDS_NOT_A_CONNECTION, "If"},
      {"", "", zandial::IDS_NO_CONNECTION, ""},
      // The name that was resolved, not the empty command line.
      {"", "If", zandial::IDS_NOT_A_CONNECTION, "If"},
      {"/x " + huge, "", zandial::IDS_NOT_A_CONNECTION, hugeShown},
      {"/x " + std::string(zandial::kShownNameMax, 'n'), "", zandial::IDS_NOT_A_CONNECTION,
       std::string(zandial::kShownNameMax, 'n')},
      // The cut falls inside a two-byte character: the whole character goes.
      {"/x " + std::string(zandial::kShownNameMax - 1, 'n') + "\xC3\xA9" + huge, "", zandial::IDS_NOT_A_CONNECTION,
       std::string(zandial::kShownNameMax - 1, 'n') + "..."},
  };
  for (const auto& c : cases) {
    // The trace is cut to 40 characters so that the 10000-character names do not flood the output.
    SCOPED_TRACE(c.line.substr(0, 40) + " / " + c.current);
    write("[If]\r\nSectionType=INTERFACE\r\n" +
          (c.current.empty() ? "" : "[ZANDOR]\r\nCurrentConnection=" + c.current + "\r\n"));
    zandial::CDialerApp app;
    play(app, {1});
    TestScript s;
    // Answers the single expected message box.
    s.answer(plat::IDOK);
    app.InitInstance(c.line);
    EXPECT_EQ(app.ExitInstance(), zandial::kExitNoConnection);
    EXPECT_TRUE(tried.empty());
    ASSERT_EQ(s.boxes().size(), 1u);
    std::string want = zandial::CResString(c.message).str();
    // Only the first %s is replaced; a message with none is compared as it stands.
    if (const auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, c.shown);
    EXPECT_EQ(s.boxes()[0].text, want);
    EXPECT_EQ(s.boxes()[0].caption, zandial::CResString(zandial::IDS_DIALER_TITLE).str());
    // The type bits must include the error icon.
    EXPECT_NE(s.boxes()[0].type & plat::MB_ICONERROR, 0u);
  }
}

TEST_F(DialerRun, ASecondDialerLeavesWith20UnlessTheCoreRuns) {
  write("[Office]\r\nSectionType=CONNECTION\r\n");
  // The first dialer's block, holding a handle that is no window.
  auto first = plat::HandleBlock::open(zandial::kDialerBlockName);
  ASSERT_TRUE(first);
  first->set(0x7FFF1);
  {
    zandial::CDialerApp app;
    play(app, {1});
    app.InitInstance("/x Office");
    // The second dialer leaves at once, with neither an attempt nor a dialog.
    EXPECT_EQ(app.ExitInstance(), zandial::kExitAnotherDialer);
    EXPECT_TRUE(tried.empty());
    EXPECT_EQ(logonShown, 0);
  }
  // With the interactive core running it connects at once.
  const plat::HWND core = plat::createWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) { return 0; },
                                             zanapi::wire::kCoreClass, zanapi::wire::kCoreTitle);
  ASSERT_NE(core, 0u);
  {
    zandial::CDialerApp app;
    play(app, {1});
    app.InitInstance("Office");
    // AutoConnect holds even though the line carries no /x.
    EXPECT_TRUE(app.AutoConnect());
    EXPECT_EQ(tried.size(), 1u);
    EXPECT_EQ(logonShown, 0);
    app.ExitInstance();
  }
  // Removed so that later tests do not see a running core.
  plat::destroyWindow(core);
}

}  // namespace
