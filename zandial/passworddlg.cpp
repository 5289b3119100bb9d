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

void toFront(CWnd& dlg) { plat::showWindow(dlg.m_hWnd, plat::SW_SHOW); }

}  // namespace

CPasswordDlg::CPasswordDlg(CWnd* parent) : CDialog(GetResourceHandle(), IDD_PASSWORD, parent) {}
CPasswordDlg::~CPasswordDlg() { WipeString(password_); }

void CPasswordDlg::OnInitDialog() {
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
  CDlgItem(this, IDC_NEWPW_NEW).LimitText(kLogonValueMax);
  CDlgItem(this, IDC_NEWPW_CONFIRM).LimitText(kLogonValueMax);
  toFront(*this);
  plat::setFocus(GetDlgItem(IDC_NEWPW_NEW));
}

void CNewPasswordDlg::OnOK() {
  std::string first = CDlgItem(this, IDC_NEWPW_NEW).GetText(kValueBytes);
  std::string second = CDlgItem(this, IDC_NEWPW_CONFIRM).GetText(kValueBytes);
  const bool same = first == second;
  WipeString(second);
  if (same) {
    WipeString(password_);
    password_ = std::move(first);
    EndDialog(kDialogOk);
    return;
  }
  WipeString(first);
  plat::messageBox(m_hWnd, CResString(IDS_PASSWORDS_DIFFER).c_str(), CResString(IDS_DIALER_TITLE).c_str(),
                   plat::MB_OK | plat::MB_ICONERROR);
  CDlgItem(this, IDC_NEWPW_NEW).SetText("");
  CDlgItem(this, IDC_NEWPW_CONFIRM).SetText("");
  toFront(*this);
  plat::setFocus(GetDlgItem(IDC_NEWPW_NEW));
}

void CNewPasswordDlg::OnCancel() { EndDialog(kDialogCancel); }

CAuthenticateDlg::CAuthenticateDlg(CWnd* parent) : CDialog(GetResourceHandle(), IDD_AUTHENTICATE, parent) {}
CAuthenticateDlg::~CAuthenticateDlg() { WipeString(password_); }

void CAuthenticateDlg::OnInitDialog() {
  CDlgItem(this, IDC_AUTH_USER).LimitText(kLogonValueMax);
  CDlgItem(this, IDC_AUTH_PASSWORD).LimitText(kLogonValueMax);
  toFront(*this);
  if (!prompt_.empty()) CDlgItem(this, IDC_PROMPT).SetText(prompt_);
}

void CAuthenticateDlg::OnOK() {
  userId_ = CDlgItem(this, IDC_AUTH_USER).GetText(kValueBytes);
  WipeString(password_);
  password_ = CDlgItem(this, IDC_AUTH_PASSWORD).GetText(kValueBytes);
  EndDialog(kDialogOk);
}

void CAuthenticateDlg::OnCancel() { EndDialog(kDialogCancel); }

}  // namespace zandial
