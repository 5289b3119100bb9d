/*
 * Implements the three questions a connection attempt asks: a password, a new password typed
 * twice, and a user id with a password. Each one centres itself over its parent, limits its edits
 * to kLogonValueMax characters and is then shown. On OK it copies the edits into members that the
 * caller reads once the dialog has ended with kDialogOk, while Cancel ends it with kDialogCancel
 * and leaves the members as they were. Each password member is wiped before it is replaced and
 * again in the destructor.
 */
#include "passworddlg.h"

#include "cmdline.h"
#include "dlgitem.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"
#include "plat/winconst.h"
#include "zan/libservices.h"

namespace zandial {
namespace {

// Bytes read from an edit limited to 32 characters of up to four bytes.
constexpr std::size_t kValueBytes = kLogonValueMax * 4;

// Called at the end of each OnInitDialog, after placing and limiting, and called again after the
// mismatch message.
void toFront(CWnd& dlg) { plat::showWindow(dlg.m_hWnd, plat::SW_SHOW); }

// Over the connect dialog's middle, so that its progress frames the
// question instead of its buttons showing beside it.
void place(CDialog& dlg) { dlg.CenterWindow(); }

}  // namespace

CPasswordDlg::CPasswordDlg(CWnd* parent) : CDialog(GetResourceHandle(), IDD_PASSWORD, parent) {}
CPasswordDlg::~CPasswordDlg() { WipeString(password_); }

void CPasswordDlg::OnInitDialog() {
  place(*this);
  CDlgItem(this, IDC_PASSWORD).LimitText(kLogonValueMax);
  toFront(*this);
  plat::setFocus(GetDlgItem(IDC_PASSWORD));
}

void CPasswordDlg::OnOK() {
  WipeString(password_);
  password_ = CDlgItem(this, IDC_PASSWORD).GetText(kValueBytes);
  EndDialog(kDialogOk);
}

void CPasswordDlg::OnCancel() { EndDialog(kDialogCancel); }

CNewPasswordDlg::CNewPasswordDlg(CWnd* parent) : CDialog(GetResourceHandle(), IDD_NEW_PASSWORD, parent) {}
CNewPasswordDlg::~CNewPasswordDlg() { WipeString(password_); }

void CNewPasswordDlg::OnInitDialog() {
  place(*this);
  CDlgItem(this, IDC_NEWPW_NEW).LimitText(kLogonValueMax);
  CDlgItem(this, IDC_NEWPW_CONFIRM).LimitText(kLogonValueMax);
  toFront(*this);
  plat::setFocus(GetDlgItem(IDC_NEWPW_NEW));
}

void CNewPasswordDlg::OnOK() {
  std::string first = CDlgItem(this, IDC_NEWPW_NEW).GetText(kValueBytes);
  std::string second = CDlgItem(this, IDC_NEWPW_CONFIRM).GetText(kValueBytes);
  // The outcome is kept in same because second is wiped before the branch.
  const bool same = first == second;
  WipeString(second);
  // On a match the first entry is moved into password_, so no separate copy of it is left behind.
  if (same) {
    WipeString(password_);
    password_ = std::move(first);
    EndDialog(kDialogOk);
    return;
  }
  // On a mismatch both local copies are wiped before the message, and the cleared edits with the
  // focus back on the first let the user type both again.
  WipeString(first);
  plat::messageBox(m_hWnd, CResString(IDS_PASSWORDS_DIFFER).c_str(), CResString(IDS_DIALER_TITLE).c_str(),
                   plat::MB_OK | plat::MB_ICONERROR);
  CDlgItem(this, IDC_NEWPW_NEW).SetText("");
  CDlgItem(this, IDC_NEWPW_CONFIRM).SetText("");
  toFront(*this);
  plat::setFocus(GetDlgItem(IDC_NEWPW_NEW));
}

void CNewPasswordDlg::OnCancel() { EndDialog(kDialogCancel); }

plat::LRESULT CNewPasswordDlg::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    // One topic covers the whole dialog.
    ZanHelp(m_hWnd, kDialerHelpComponent, ZANHELP_CONTEXTPOPUP, IDD_NEW_PASSWORD);
    return 1;
  }
  return CDialog::ProcessMessage(message, wParam, lParam);
}

CAuthenticateDlg::CAuthenticateDlg(CWnd* parent) : CDialog(GetResourceHandle(), IDD_AUTHENTICATE, parent) {}
CAuthenticateDlg::~CAuthenticateDlg() { WipeString(password_); }

void CAuthenticateDlg::OnInitDialog() {
  place(*this);
  CDlgItem(this, IDC_AUTH_USER).LimitText(kLogonValueMax);
  CDlgItem(this, IDC_AUTH_PASSWORD).LimitText(kLogonValueMax);
  toFront(*this);
  // prompt_ is read only here, so SetPrompt must come before the dialog is created to take effect.
  if (!prompt_.empty()) CDlgItem(this, IDC_PROMPT).SetText(prompt_);
}

void CAuthenticateDlg::OnOK() {
  userId_ = CDlgItem(this, IDC_AUTH_USER).GetText(kValueBytes);
  WipeString(password_);
  password_ = CDlgItem(this, IDC_AUTH_PASSWORD).GetText(kValueBytes);
  EndDialog(kDialogOk);
}

void CAuthenticateDlg::OnCancel() { EndDialog(kDialogCancel); }

plat::LRESULT CAuthenticateDlg::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    // HelpControl is given label-and-field pairs for the two fields; only those two field ids open
    // a topic.
    const int id =
        HelpControl(lParam, {{IDC_AUTH_USER_LABEL, IDC_AUTH_USER}, {IDC_AUTH_PASSWORD_LABEL, IDC_AUTH_PASSWORD}});
    if (id == IDC_AUTH_USER || id == IDC_AUTH_PASSWORD)
      ZanHelp(m_hWnd, kDialerHelpComponent, ZANHELP_CONTEXTPOPUP, static_cast<unsigned long>(id));
    // WM_HELP is answered with 1 for every control and is never passed on to CDialog, even when no
    // topic was shown.
    return 1;
  }
  return CDialog::ProcessMessage(message, wParam, lParam);
}

}  // namespace zandial
