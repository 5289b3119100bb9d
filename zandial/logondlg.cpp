/*
 * The logon dialog. OnInitDialog asks the settings for a layout, hides the fields that layout
 * leaves out, and fills the rest from the run's values. OK reads the fields back into those values
 * and checks the required ones. It then stores the values, hides the dialog and runs the connect
 * callback. The dialog ends with 1 when the callback returns 1 or the run exits when done;
 * otherwise it is shown again for another try. The layout decided at init is reused by OK, the
 * settings button and the save check box.
 */
#include "logondlg.h"

#include "cmdline.h"
#include "dlgitem.h"
#include "passworddlg.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"
#include "plat/winconst.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

namespace zandial {
namespace {

// Allows 4 UTF-8 bytes per character.
constexpr std::size_t kLogonValueBytes = kLogonValueMax * 4;

}  // namespace

// The run's password is wiped when its values are destroyed.
DialerValues::~DialerValues() { WipeString(logon.password); }

CLogonDlg::CLogonDlg(CWnd* parent, DialerValues& values, Connect connect, ChangeSettings changeSettings)
    : CDialog(GetResourceHandle(), IDD_LOGON, parent),
      values_(values),
      connect_(std::move(connect)),
      changeSettings_(std::move(changeSettings)) {}

// Only hides controls; a shown control is left as the resource made it.
void CLogonDlg::showOrHide(int id, bool shown) {
  if (!shown) plat::showWindow(GetDlgItem(id), plat::SW_HIDE);
}

void CLogonDlg::OnInitDialog() {
  CenterWindow();
  plat::setWindowText(m_hWnd, CResString(IDS_CONNECT_TO).str() + values_.connection);
  {
    ZANConfig config;
    layout_ = DecideLogonLayout(config, values_.connection, values_.savePassword);
  }
  // References into values_, so the password is not copied to fill the fields.
  const struct {
    bool shown;
    int edit;
    int label;
    const std::string& value;
  } fields[] = {{layout_.domainShown, IDC_LOGON_ORGUNIT, IDC_LOGON_ORGUNIT_LABEL, values_.logon.orgUnit},
                {layout_.accountShown, IDC_LOGON_ACCOUNT, IDC_LOGON_ACCOUNT_LABEL, values_.logon.accountId},
                {layout_.passwordShown, IDC_LOGON_PASSWORD, IDC_LOGON_PASSWORD_LABEL, values_.logon.password}};
  for (const auto& f : fields) {
    showOrHide(f.edit, f.shown);
    showOrHide(f.label, f.shown);
    if (!f.shown) continue;
    // The limit is posted, so it can arrive after the text set on the next line.
    CDlgItem(this, f.edit).LimitText(kLogonValueMax);
    CDlgItem(this, f.edit).SetText(f.value);
  }
  showOrHide(IDC_LOGON_SAVE, layout_.saveBoxVisible);
  // With no saved choice, the check box keeps its resource state.
  if (layout_.saveChecked)
    plat::checkDlgButton(m_hWnd, IDC_LOGON_SAVE, *layout_.saveChecked ? plat::BST_CHECKED : plat::BST_UNCHECKED);
  showOrHide(IDC_LOGON_SETTINGS, layout_.changeSettingsShown);
}

plat::LRESULT CLogonDlg::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    const int id = HelpControl(lParam, {{IDC_LOGON_ORGUNIT_LABEL, IDC_LOGON_ORGUNIT},
                                        {IDC_LOGON_ACCOUNT_LABEL, IDC_LOGON_ACCOUNT},
                                        {IDC_LOGON_PASSWORD_LABEL, IDC_LOGON_PASSWORD}});
    // Help pops up only for OK, the settings button and the ids from ORGUNIT to SAVE. The message
    // counts as handled either way.
    if (id == plat::IDOK || id == IDC_LOGON_SETTINGS || (id >= IDC_LOGON_ORGUNIT && id <= IDC_LOGON_SAVE))
      ZanHelp(m_hWnd, kDialerHelpComponent, ZANHELP_CONTEXTPOPUP, static_cast<unsigned long>(id));
    return 1;
  }
  // The high word of wParam holds the notification and the low word the control id.
  if (message == plat::WM_COMMAND && (wParam >> 16) == plat::BN_CLICKED) {
    const int id = static_cast<int>(wParam & 0xFFFF);
    if (id == IDC_LOGON_SAVE) {
      ZANConfig config;
      // Each toggle is written to the settings at once, not only on OK.
      SaveBoxToggled(config, values_.connection, plat::isDlgButtonChecked(m_hWnd, IDC_LOGON_SAVE) != 0);
      return 1;
    }
    if (id == IDC_LOGON_SETTINGS) {
      if (changeSettings_) changeSettings_(this, layout_.rasMode);
      return 1;
    }
  }
  return CDialog::ProcessMessage(message, wParam, lParam);
}

void CLogonDlg::OnOK() {
  LogonValues read;
  read.orgUnit = CDlgItem(this, IDC_LOGON_ORGUNIT).GetText(kLogonValueBytes);
  read.accountId = CDlgItem(this, IDC_LOGON_ACCOUNT).GetText(kLogonValueBytes);
  read.password = CDlgItem(this, IDC_LOGON_PASSWORD).GetText(kLogonValueBytes);
  // The old password is wiped before being replaced. Then the moved-from read.password is wiped
  // too.
  WipeString(values_.logon.password);
  values_.logon = std::move(read);
  WipeString(read.password);
  {
    ZANConfig config;
    // A nonzero result is the message's string id. The box is shown and the dialog stays open for
    // a correction.
    if (const unsigned missing = MissingLogonValue(config, values_.connection, values_.logon)) {
      plat::messageBox(m_hWnd, CResString(missing).c_str(), CResString(IDS_DIALER_TITLE).c_str(),
                       plat::MB_OK | plat::MB_ICONERROR);
      return;
    }
    StoreLogonValues(config, values_.connection, layout_, values_.logon,
                     plat::isDlgButtonChecked(m_hWnd, IDC_LOGON_SAVE) != 0, values_.savePassword);
  }
  // Hidden while the attempts run. It is shown again when they fail and the run does not exit when
  // done.
  plat::showWindow(m_hWnd, plat::SW_HIDE);
  const int result = connect_ ? connect_() : 0;
  if (result == 1 || values_.exitWhenDone) {
    EndDialog(1);
    return;
  }
  plat::showWindow(m_hWnd, plat::SW_SHOW);
}

void CLogonDlg::OnCancel() {
  // Quits the help before the dialog ends with 0.
  ZanHelp(m_hWnd, kDialerHelpComponent, ZANHELP_QUIT, 0);
  EndDialog(0);
}

}  // namespace zandial
