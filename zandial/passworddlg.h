#pragma once
// The dialogs a connection attempt opens when the gateway asks for a
// password, a new password, or a user id and password. Each ends with 1
// for OK (the caller then reads its result) and 2 for Cancel; the results
// are wiped when the dialog goes.
#include <cstdint>
#include <string>

#include "zansfc/zansfc.h"

namespace zandial {

inline constexpr unsigned IDD_NEW_PASSWORD = 454;
inline constexpr unsigned IDD_PASSWORD = 459;
inline constexpr unsigned IDD_AUTHENTICATE = 461;

inline constexpr int IDC_NEWPW_NEW = 1164;
inline constexpr int IDC_NEWPW_CONFIRM = 1165;
inline constexpr int IDC_PROMPT = 1166;
inline constexpr int IDC_PASSWORD = 1176;
inline constexpr int IDC_AUTH_USER = 1183;
inline constexpr int IDC_AUTH_PASSWORD = 1184;
inline constexpr int IDC_AUTH_USER_LABEL = 1185;
inline constexpr int IDC_AUTH_PASSWORD_LABEL = 1186;

inline constexpr unsigned IDS_DIALER_TITLE = 424;
inline constexpr unsigned IDS_PASSWORDS_DIFFER = 432;

// Results end the dialog with these.
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

class CPasswordDlg : public CDialog {
 public:
  explicit CPasswordDlg(CWnd* parent);
  ~CPasswordDlg() override;
  void OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // UTF-8, at most 32 characters.
  const std::string& Password() const { return password_; }

 private:
  std::string password_;
};

class CNewPasswordDlg : public CDialog {
 public:
  explicit CNewPasswordDlg(CWnd* parent);
  ~CNewPasswordDlg() override;
  void OnInitDialog() override;
  // Two different entries keep the dialog open with both emptied.
  void OnOK() override;
  void OnCancel() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  const std::string& NewPassword() const { return password_; }

 private:
  std::string password_;
};

class CAuthenticateDlg : public CDialog {
 public:
  explicit CAuthenticateDlg(CWnd* parent);
  ~CAuthenticateDlg() override;
  // Shown above the fields; none keeps the template's text.
  void SetPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  void OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  const std::string& UserId() const { return userId_; }
  const std::string& Password() const { return password_; }

 private:
  std::string prompt_;
  std::string userId_;
  std::string password_;
};

}  // namespace zandial
