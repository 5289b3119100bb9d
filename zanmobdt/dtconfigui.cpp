/*
 * Puts the DataTAC user header and network version on screen twice: as a wizard panel that asks
 * for them once and as a property page that changes them later. Both read the keys into
 * dtui::Settings through load() when built, fill their controls through initControls, and write
 * back through saveControls, which passes the controls' text to save(). The panel reads PMR again
 * on every Show, because the modem chosen earlier may have changed it, and keeps Next enabled only
 * while the page is complete. The page reads PMR only when built. The two exported entry points
 * hand the panel to the modem wizard and the serial and DataTAC pages to the configuration frame.
 */
#include "dtconfigui.h"

#include <memory>
#include <string>
#include <vector>

#include "kit/dialogtools.h"
#include "kit/rdnconfig.h"
#include "kit/serialportpage.h"
#include "kit/wizarddialog.h"
#include "plat/types.h"
#include "plat/ui.h"
#include "rdn.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

using namespace dtui;

namespace {

// Fills the version list from kVersions, selects the stored version by exact text, caps the header
// edit at kUserHeaderChars and shows the stored header.
void initControls(plat::HWND dlg, const Settings& s) {
  for (const char* v : kVersions) {
    plat::sendDlgItemMessage(dlg, IDC_NETWORK_VERSION, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(v));
  }
  // A stored version the list does not offer selects nothing, and saving
  // then leaves it as it is.
  const std::string version = versionText(s.networkVersion);
  // A wParam of -1 searches from the first entry, and a negative result means no entry matched, so
  // the guard below leaves the list unselected.
  const plat::LRESULT i = plat::sendDlgItemMessage(dlg, IDC_NETWORK_VERSION, plat::CB_FINDSTRINGEXACT,
                                                   static_cast<plat::WPARAM>(-1),
                                                   reinterpret_cast<plat::LPARAM>(version.c_str()));
  if (i >= 0) plat::sendDlgItemMessage(dlg, IDC_NETWORK_VERSION, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(i), 0);
  kit::LimitText(dlg, IDC_USER_HEADER, kUserHeaderChars);
  // An empty stored header leaves the edit as the dialog template made it.
  if (s.userHeader[0] != '\0') plat::setDlgItemText(dlg, IDC_USER_HEADER, s.userHeader);
}

// The drop-down list shows every entry without scrolling.
void sizeDropDown(plat::HWND dlg) {
  // The list is opened tall enough for the edit part plus one row per entry: with 3 versions and a
  // closed height of 20 pixels it becomes 80 pixels.
  const plat::HWND combo = plat::getDlgItem(dlg, IDC_NETWORK_VERSION);
  const plat::LRESULT count = plat::sendDlgItemMessage(dlg, IDC_NETWORK_VERSION, plat::CB_GETCOUNT, 0, 0);
  const plat::Rect r = plat::getWindowRect(combo);
  // SWP_NOMOVE and SWP_NOZORDER keep the position and the stacking order, so only the size
  // changes.
  plat::setWindowPos(combo, 0, 0, r.width(), static_cast<int>(count + 1) * r.height(),
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER);
}

bool userHeaderEmpty(plat::HWND dlg) {
  // Only the length is asked for, so no text is copied to decide whether the page is complete.
  return plat::sendDlgItemMessage(dlg, IDC_USER_HEADER, plat::WM_GETTEXTLENGTH, 0, 0) == 0;
}

void saveControls(ZANConfig* cfg, plat::HWND dlg) {
  // Without a configuration or a window nothing is written and the keys stay as they were.
  if (cfg == nullptr || dlg == 0) return;
  // The buffer is exactly as large as Settings::userHeader, so a longer text is cut to what the
  // setting can hold.
  char header[sizeof(Settings{}.userHeader)];
  plat::getWindowText(plat::getDlgItem(dlg, IDC_USER_HEADER), header, sizeof header);
  char version[8];
  plat::getWindowText(plat::getDlgItem(dlg, IDC_NETWORK_VERSION), version, sizeof version);
  // save() receives both texts as typed, even when the version list had no selection.
  save(*cfg, header, version);
}

// The user header edit and its label share one topic, as do the version list and its label; 0
// means the control has no help here. The label is passed in because the panel and the page use
// different label controls.
std::uint32_t helpTopic(int control, int userHeaderLabel) {
  if (control == IDC_USER_HEADER || control == userHeaderLabel) return IDC_USER_HEADER;
  if (control == IDC_NETWORK_VERSION || control == IDC_NETWORK_VERSION_LABEL) return IDC_NETWORK_VERSION;
  return 0;
}

}  // namespace

// ---- The wizard panel ----

DTConfigPanel::DTConfigPanel(ZANConfig* configuration, WizardDialog* owner, plat::HMODULE resources)
    : SavingPanel(IDD_DT_PANEL, owner, resources), m_config(configuration) {
  // Without a configuration the defaults of dtui::Settings stay in place.
  if (m_config != nullptr) m_settings = load(*m_config);
}

void DTConfigPanel::OnInitDialog() {
  WizardPanel::OnInitDialog();
  // The base set-up runs first, so the controls exist when they are filled.
  initControls(m_hWnd, m_settings);
}

void DTConfigPanel::Show() {
  // PMR may have come with the modem's profile merged on the panel before.
  m_settings.pmr = m_config != nullptr ? readPmr(*m_config) : 0;
  // A private network needs no user header; a modem of a public one,
  // chosen after going back, needs it again.
  plat::enableWindow(plat::getDlgItem(m_hWnd, IDC_USER_HEADER), m_settings.pmr == 0);
  // The label is enabled and disabled together with its edit.
  plat::enableWindow(plat::getDlgItem(m_hWnd, IDC_PANEL_USER_HEADER_LABEL), m_settings.pmr == 0);
  // The panel is complete on a private network, or when the header edit holds any text.
  SetComplete(m_settings.pmr != 0 || !userHeaderEmpty(m_hWnd));
  m_owner->EnableNext(m_complete);
  WizardPanel::Show();
  // Focus goes to the first control the user can still change: the version list on a private
  // network, the header otherwise.
  plat::setFocus(plat::getDlgItem(m_hWnd, m_settings.pmr != 0 ? IDC_NETWORK_VERSION : IDC_USER_HEADER));
}

plat::LRESULT DTConfigPanel::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_COMMAND) {
    // The low word of wParam is the control id and the high word is its notification code.
    const int id = static_cast<int>(wParam & 0xFFFF);
    const std::uint32_t code = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
    if (id == IDC_USER_HEADER && code == plat::EN_CHANGE) {
      // Every edit keeps completeness and the Next button in step, just as Show does.
      SetComplete(m_settings.pmr != 0 || !userHeaderEmpty(m_hWnd));
      m_owner->EnableNext(m_complete);
    } else if (id == IDC_NETWORK_VERSION && code == plat::CBN_DROPDOWN) {
      sizeDropDown(m_hWnd);
    }
    // Every WM_COMMAND is reported as handled, including those this panel ignores.
    return 1;
  }
  // lParam carries the help information, so a zero lParam is left to the default handling.
  if (message == plat::WM_HELP && lParam != 0) {
    // The frame's context help for this panel's controls.
    if (const std::uint32_t topic = helpTopic(kit::HelpControl(lParam), IDC_PANEL_USER_HEADER_LABEL); topic != 0) {
      ZanHelp(m_owner->m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, topic);
      return 1;
    }
  }
  // Returning 0 leaves other messages to the default processing.
  return 0;
}

void DTConfigPanel::Save() { saveControls(m_config, m_hWnd); }

// ---- The property page ----

DTConfigPage::DTConfigPage(ZANConfig* configuration, CWnd* host)
    : ChildPage(IDD_DT_PAGE, host, configuration, kit::Resources()) {
  // Read once, as in the panel; PMR is not read again while the page is open.
  if (m_config != nullptr) m_settings = load(*m_config);
}

void DTConfigPage::OnInitDialog() {
  ChildPage::OnInitDialog();
  initControls(m_hWnd, m_settings);
  // On a private network the header is shown but cannot be changed.
  if (m_settings.pmr != 0) {
    plat::enableWindow(plat::getDlgItem(m_hWnd, IDC_USER_HEADER), false);
    plat::enableWindow(plat::getDlgItem(m_hWnd, IDC_PAGE_USER_HEADER_LABEL), false);
  }
}

plat::LRESULT DTConfigPage::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  // The help button is handled before anything else.
  if (HelpButtonClicked(message, wParam)) return 1;
  if (message == plat::WM_HELP) {
    const int id = kit::HelpControl(lParam);
    // The page's own help button opens the page's topic, keyed by its template id.
    if (id == kit::IDC_PAGE_HELP) {
      ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXT, IDD_DT_PAGE);
    } else if (const std::uint32_t topic = helpTopic(id, IDC_PAGE_USER_HEADER_LABEL); topic != 0) {
      ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, topic);
    }
    // WM_HELP is consumed even for controls that have no topic.
    return 1;
  }
  if (message == plat::WM_COMMAND) {
    const int id = static_cast<int>(wParam & 0xFFFF);
    const std::uint32_t code = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
    if (id == IDC_NETWORK_VERSION && code == plat::CBN_DROPDOWN) sizeDropDown(m_hWnd);
    return 1;
  }
  return 0;
}

void DTConfigPage::Save() { saveControls(m_config, m_hWnd); }

// ---- The driver's part of the configuration dialog ----

void RDNConfigDialog::OnInitDialog() {
  std::vector<std::unique_ptr<WizardPanel>> own;
  // The panel is handed to the wizard, which owns it from then on.
  own.push_back(std::make_unique<DTConfigPanel>(m_config, this, kit::Resources()));
  ShowModemWizard(kit::kDatatac, std::move(own), IDS_WIZARD_TITLE);
}

RDN_EXPORT int GetPropertyPages(CWnd* parent, const char16_t* section, RDNPageEntry** pages) {
  // The factory runs for each configuration handed out: the serial page comes first, then the
  // DataTAC page, each with its title string.
  return kit::HandOutPages(section, pages, [parent](ZANConfig* cfg) {
    kit::TitledPages made;
    made.push_back({std::make_unique<SerialPortPage>(cfg, parent, kit::kDatatac), IDS_SERIAL_PAGE_TITLE});
    made.push_back({std::make_unique<DTConfigPage>(cfg, parent), IDS_DT_PAGE_TITLE});
    return made;
  });
}
