#pragma once
// The logon dialog: the connection's logon values, shown and stored as the
// product's switches and the connection's keys allow, before the
// connection is tried.
#include <functional>
#include <string>

#include "logonrules.h"
#include "zansfc/zansfc.h"

namespace zandial {

inline constexpr unsigned IDD_LOGON = 452;
inline constexpr int IDC_LOGON_ORGUNIT = 1159;
inline constexpr int IDC_LOGON_ACCOUNT = 1160;
inline constexpr int IDC_LOGON_PASSWORD = 1161;
inline constexpr int IDC_LOGON_SAVE = 1162;
inline constexpr int IDC_LOGON_ORGUNIT_LABEL = 1170;
inline constexpr int IDC_LOGON_ACCOUNT_LABEL = 1171;
inline constexpr int IDC_LOGON_PASSWORD_LABEL = 1172;
inline constexpr int IDC_LOGON_SETTINGS = 426;
inline constexpr unsigned IDS_CONNECT_TO = 445;

// The run's logon values, shared with the connection attempts.
struct DialerValues {
  DialerValues() = default;
  DialerValues(const DialerValues&) = delete;
  DialerValues& operator=(const DialerValues&) = delete;
  ~DialerValues();
  std::string connection;
  LogonValues logon;          // the password is wiped with the object
  bool savePassword = false;  // "/s"
  bool exitWhenDone = false;  // "/x"
};

class CLogonDlg : public CDialog {
 public:
  // Tries the connection and its backups; 1 when connected.
  using Connect = std::function<int()>;
  // Opens the change-settings dialog over the logon dialog; rasMode tells
  // which kind of number it edits.
  using ChangeSettings = std::function<void(CWnd* parent, bool rasMode)>;

  CLogonDlg(CWnd* parent, DialerValues& values, Connect connect, ChangeSettings changeSettings = {});

  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnInitDialog() override;
  // A missing required value keeps the dialog open with its message; else
  // the values are stored as allowed and the connection tried: connected
  // (or "/x") ends the dialog with 1, otherwise it shows again.
  void OnOK() override;
  // Ends with 0.
  void OnCancel() override;

  const LogonLayout& Layout() const { return layout_; }

 private:
  void showOrHide(int id, bool shown);

  DialerValues& values_;
  Connect connect_;
  ChangeSettings changeSettings_;
  LogonLayout layout_;
};

}  // namespace zandial
