// The password, new-password and authentication dialogs driven through the
// script driver.
#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"
#include "dlgitem.h"
#include "passworddlg.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zantest/ui_recorder.h"

using zantest::TestScript;

namespace {

class DialerPasswordDialogs : public dialtest::DialogTest {};

// Typed text is cut to 32 characters, so 40 typed give the first 32.
const std::string kText40(40, 'k');
const std::string kText32(32, 'k');

TEST_F(DialerPasswordDialogs, PasswordDialogGivesAtMost32CharactersOnOk) {
  zandial::CPasswordDlg dlg(nullptr);
  TestScript s;
  // The password field holds the focus once the dialog opens.
  s.then([](plat::HWND d) { EXPECT_EQ(plat::getFocus(), plat::getDlgItem(d, zandial::IDC_PASSWORD)); });
  s.type(zandial::IDC_PASSWORD, kText40);
  s.click(plat::IDOK);
  EXPECT_EQ(dlg.DoModal(), zandial::kDialogOk);
  EXPECT_EQ(dlg.Password(), kText32);

  // Cancel is expected to give an empty password even though one was typed.
  zandial::CPasswordDlg cancelled(nullptr);
  TestScript c;
  c.type(zandial::IDC_PASSWORD, "pw");
  c.click(plat::IDCANCEL);
  EXPECT_EQ(cancelled.DoModal(), zandial::kDialogCancel);
  EXPECT_EQ(cancelled.Password(), "");
}

TEST_F(DialerPasswordDialogs, NewPasswordMustBeEnteredTwiceAlike) {
  zandial::CNewPasswordDlg dlg(nullptr);
  TestScript s;
  s.type(zandial::IDC_NEWPW_NEW, "New1");
  s.type(zandial::IDC_NEWPW_CONFIRM, "New2");
  // The answer is queued before the click whose mismatch raises the box.
  s.answer(plat::IDOK);
  s.click(plat::IDOK);
  // After the mismatch, both fields are emptied and the focus returns to the first.
  s.then([](plat::HWND d) {
    EXPECT_EQ(plat::getDlgItemText(d, zandial::IDC_NEWPW_NEW), "");
    EXPECT_EQ(plat::getDlgItemText(d, zandial::IDC_NEWPW_CONFIRM), "");
    EXPECT_EQ(plat::getFocus(), plat::getDlgItem(d, zandial::IDC_NEWPW_NEW));
  });
  s.type(zandial::IDC_NEWPW_NEW, "New1");
  s.type(zandial::IDC_NEWPW_CONFIRM, "New1");
  s.click(plat::IDOK);
  EXPECT_EQ(dlg.DoModal(), zandial::kDialogOk);
  EXPECT_EQ(dlg.NewPassword(), "New1");
  ASSERT_EQ(s.boxes().size(), 1u);
  EXPECT_EQ(s.boxes()[0].text, zandial::CResString(zandial::IDS_PASSWORDS_DIFFER).str());
  EXPECT_EQ(s.boxes()[0].caption, zandial::CResString(zandial::IDS_DIALER_TITLE).str());
  // Keeps the text comparison above from passing on two empty strings.
  EXPECT_FALSE(s.boxes()[0].text.empty());
}

TEST_F(DialerPasswordDialogs, AuthenticationShowsThePromptAndGivesBothValues) {
  zandial::CAuthenticateDlg dlg(nullptr);
  // The prompt is set before DoModal so that it is in place when the dialog opens.
  dlg.SetPrompt("Token code please");
  TestScript s;
  s.then([](plat::HWND d) { EXPECT_EQ(plat::getDlgItemText(d, zandial::IDC_PROMPT), "Token code please"); });
  s.type(zandial::IDC_AUTH_USER, kText40);
  s.type(zandial::IDC_AUTH_PASSWORD, "pw");
  s.click(plat::IDOK);
  EXPECT_EQ(dlg.DoModal(), zandial::kDialogOk);
  // The user id is cut to 32 characters as well.
  EXPECT_EQ(dlg.UserId(), kText32);
  EXPECT_EQ(dlg.Password(), "pw");

  // Without a prompt the template's text stays.
  zandial::CAuthenticateDlg plain(nullptr);
  TestScript p;
  p.then([](plat::HWND d) { EXPECT_FALSE(plat::getDlgItemText(d, zandial::IDC_PROMPT).empty()); });
  p.click(plat::IDCANCEL);
  EXPECT_EQ(plain.DoModal(), zandial::kDialogCancel);
}

}  // namespace
