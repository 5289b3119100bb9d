// Help from the dialogs that ask for logon values: which topic each control
// asks for (a label asks for its field), and what closes the help.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "certlogondlg.h"
#include "dialog_fixture.h"
#include "dlgitem.h"
#include "logondlg.h"
#include "passworddlg.h"
#include "plat/help.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

using zantest::TestScript;

namespace {

// Fixture whose current connection Office asks for a password and prefers the dial-up interface
// If, so the logon dialog has its settings button; every help request is recorded in `asked`.
class DialerDialogHelp : public dialtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    zantest::writeFile(env.install() + "/ZANDOR.INI",
                       "[ZANDOR]\r\nCurrentConnection=Office\r\n[Office]\r\nSectionType=CONNECTION\r\n"
                       "Authentication=1\r\nPreferredInterface=If\r\n[If]\r\nUseLan=0\r\n");
    // The earlier observer is kept and put back in TearDown, so tests after this one see help as
    // before.
    previous_ = plat::setHelpObserver([this](const plat::HelpRequest& r) { asked.emplace_back(r.command, r.data); });
  }
  void TearDown() override {
    plat::setHelpObserver(previous_);
    DialogTest::TearDown();
  }

  // Pairs of help command and data, in the order the dialogs asked for them.
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> asked;

 private:
  plat::HelpObserver previous_;
};

TEST_F(DialerDialogHelp, EachControlAsksForItsTopicAndALabelForItsField) {
  const std::uint32_t popup = plat::HELP_CONTEXTPOPUP;
  using Asked = std::vector<std::pair<std::uint32_t, std::uintptr_t>>;
  struct Case {
    const char* dialog;
    std::function<std::unique_ptr<CDialog>()> make;
    std::vector<int> helpOn;  // controls help is asked on, in turn
    Asked want;               // what the help was asked for, then Cancel's
  };
  zandial::DialerValues values;
  values.connection = "Office";
  // Logon labels ask for their fields' topics; every new-password control asks for the dialog's
  // own topic; in the authentication dialog, help on OK records nothing, so four controls give
  // three entries.
  const Case cases[] = {
      {"logon",
       [&] { return std::make_unique<zandial::CLogonDlg>(nullptr, values, zandial::CLogonDlg::Connect{}); },
       {zandial::IDC_LOGON_ORGUNIT_LABEL, zandial::IDC_LOGON_ACCOUNT_LABEL, zandial::IDC_LOGON_PASSWORD_LABEL,
        zandial::IDC_LOGON_ORGUNIT, zandial::IDC_LOGON_SAVE, zandial::IDC_LOGON_SETTINGS, plat::IDOK, plat::IDCANCEL},
       {{popup, zandial::IDC_LOGON_ORGUNIT},
        {popup, zandial::IDC_LOGON_ACCOUNT},
        {popup, zandial::IDC_LOGON_PASSWORD},
        {popup, zandial::IDC_LOGON_ORGUNIT},
        {popup, zandial::IDC_LOGON_SAVE},
        {popup, zandial::IDC_LOGON_SETTINGS},
        {popup, plat::IDOK},
        // Cancel closes the help the dialog opened.
        {plat::HELP_QUIT, 0}}},
      {"new password",
       [] { return std::make_unique<zandial::CNewPasswordDlg>(nullptr); },
       {zandial::IDC_NEWPW_NEW, zandial::IDC_NEWPW_CONFIRM, plat::IDOK},
       {{popup, zandial::IDD_NEW_PASSWORD}, {popup, zandial::IDD_NEW_PASSWORD}, {popup, zandial::IDD_NEW_PASSWORD}}},
      {"authentication",
       [] { return std::make_unique<zandial::CAuthenticateDlg>(nullptr); },
       {zandial::IDC_AUTH_USER_LABEL, zandial::IDC_AUTH_PASSWORD_LABEL, zandial::IDC_AUTH_USER, plat::IDOK},
       {{popup, zandial::IDC_AUTH_USER}, {popup, zandial::IDC_AUTH_PASSWORD}, {popup, zandial::IDC_AUTH_USER}}},
      {"certificate",
       [] { return std::make_unique<zandial::CCertLogonDlg>(nullptr); },
       {zandial::IDC_CERT_PASSWORD_LABEL, zandial::IDC_CERT_PASSWORD, zandial::IDC_CERT_PATH, zandial::IDC_CERT_BROWSE,
        zandial::IDC_CERT_TEXT},
       {{popup, zandial::IDC_CERT_PASSWORD},
        {popup, zandial::IDC_CERT_PASSWORD},
        {popup, zandial::IDC_CERT_PATH},
        {popup, zandial::IDC_CERT_BROWSE},
        {plat::HELP_CONTEXT, zandial::IDD_CERT_LOGON}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    asked.clear();
    auto dlg = c.make();
    TestScript s;
    // All help requests are queued first, then Cancel ends the modal loop that DoModal runs.
    for (int id : c.helpOn) s.help(id);
    s.click(plat::IDCANCEL);
    dlg->DoModal();
    // An empty failure list means that every scripted step found its control.
    EXPECT_TRUE(s.failures().empty());
    EXPECT_EQ(asked, c.want);
  }
}

}  // namespace
