/*
 * Lets the user enter the gateway MAN, both as a wizard panel and as a property page. Both read
 * the stored value from ZANConfig when built and fill the edit when the dialog starts. On Save,
 * each writes the text only when gwman::check calls it Good and gwman::save succeeds. The panel
 * checks every change and enables Next only for a Good text, while the page checks only in
 * Validate. RDNConfigDialog adds the panel to the modem wizard, and GetPropertyPages hands out the
 * serial-port page and the MAN page.
 */
#include "mbxconfigui.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gwman.h"
#include "kit/dialogtools.h"
#include "kit/rdnconfig.h"
#include "kit/serialportpage.h"
#include "kit/wizarddialog.h"
#include "plat/types.h"
#include "plat/ui.h"
#include "plat/ui_answer.h"
#include "rdn.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

using namespace mbxui;

namespace {

// The edit's text, bounded by its limit.
std::string gwmanText(plat::HWND dlg) {
  // One char beyond the edit limit holds the terminator, and the copy is bounded by the buffer
  // size.
  char text[gwman::kEditChars + 1];
  plat::getWindowText(plat::getDlgItem(dlg, IDC_GWMAN), text, sizeof text);
  return text;
}

void initEdit(plat::HWND dlg, std::uint32_t man) {
  kit::LimitText(dlg, IDC_GWMAN, gwman::kEditChars);
  // A zero MAN leaves the edit empty.
  if (man != 0) plat::setDlgItemText(dlg, IDC_GWMAN, gwman::text(man));
}

// Only a MAN the driver accepts is written (and kept as saved); an
// unfinished edit leaves the key as it was.
void saveEdit(ZANConfig* cfg, plat::HWND dlg, std::uint32_t& saved) {
  // Without a configuration or a window, nothing is written and saved keeps its value.
  if (cfg == nullptr || dlg == 0) return;
  std::uint32_t man = 0;
  const std::string text = gwmanText(dlg);
  if (gwman::check(text, &man) == gwman::Check::Good && gwman::save(*cfg, text)) saved = man;
}

// The resource texts are the box's whole text: nothing the user typed is
// formatted into them.
void showInvalid(plat::HWND owner) {
  const std::string text = kit::LoadResourceString(IDS_GWMAN_INVALID, 255);
  const std::string caption = kit::LoadResourceString(IDS_GWMAN_CAPTION, 255);
  plat::messageBox(owner, text, caption, plat::MB_OK | plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
}

}  // namespace

// ---- The wizard panel ----

GwmanPanel::GwmanPanel(ZANConfig* configuration, WizardDialog* owner, plat::HMODULE resources)
    : SavingPanel(IDD_GWMAN_PANEL, owner, resources), m_config(configuration) {
  // Without a configuration, m_gatewayMan keeps its default.
  if (m_config != nullptr) m_gatewayMan = gwman::read(*m_config);
}

void GwmanPanel::OnInitDialog() {
  WizardPanel::OnInitDialog();
  // m_loading covers the fill, so a change notice caused by setting the text does not pop up the
  // invalid box.
  m_loading = true;
  initEdit(m_hWnd, m_gatewayMan);
  m_loading = false;
}

void GwmanPanel::Show() {
  // Completeness is recomputed from the current text each time the panel is shown, before Next is
  // set.
  SetComplete(gwman::check(gwmanText(m_hWnd)) == gwman::Check::Good);
  m_owner->EnableNext(m_complete);
  WizardPanel::Show();
  plat::setFocus(plat::getDlgItem(m_hWnd, IDC_GWMAN));
}

plat::LRESULT GwmanPanel::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP && lParam != 0) {
    // The frame's context help while this panel is current.
    const int id = kit::HelpControl(lParam);
    if (id == IDC_GWMAN || id == IDC_GWMAN_LABEL) {
      ZanHelp(m_owner->m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, IDD_GWMAN_PANEL);
    }
    return 1;
  }
  if (message != plat::WM_COMMAND) return 0;
  // The low word is the control id and the high word the notification code.
  const int id = static_cast<int>(wParam & 0xFFFF);
  const std::uint32_t code = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
  if (id != IDC_GWMAN || code != plat::EN_CHANGE) return 1;
  const gwman::Check c = gwman::check(gwmanText(m_hWnd));
  // Only Invalid shows the box; any other result that is not Good just keeps Next disabled.
  if (c == gwman::Check::Invalid && !m_loading) showInvalid(m_hWnd);
  SetComplete(c == gwman::Check::Good);
  m_owner->EnableNext(m_complete);
  return 0;
}

void GwmanPanel::Save() { saveEdit(m_config, m_hWnd, m_gatewayMan); }

// ---- The property page ----

GwmanPage::GwmanPage(ZANConfig* configuration, CWnd* host)
    : ChildPage(IDD_GWMAN_PAGE, host, configuration, kit::Resources()) {
  if (m_config != nullptr) m_gatewayMan = gwman::read(*m_config);
}

void GwmanPage::OnInitDialog() {
  ChildPage::OnInitDialog();
  initEdit(m_hWnd, m_gatewayMan);
}

plat::LRESULT GwmanPage::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (HelpButtonClicked(message, wParam)) return 1;
  if (message != plat::WM_HELP) return 0;
  const int id = kit::HelpControl(lParam);
  if (id == kit::IDC_PAGE_HELP) {
    ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXT, IDD_GWMAN_PAGE);
  } else if (id == IDC_GWMAN || id == IDC_GWMAN_LABEL) {
    ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, IDD_GWMAN_PANEL);
  }
  return 1;
}

int GwmanPage::Validate() {
  // Returns 0 for a Good text; otherwise it shows the box and returns 1.
  if (gwman::check(gwmanText(m_hWnd)) == gwman::Check::Good) return 0;
  showInvalid(m_hWnd);
  return 1;
}

void GwmanPage::Save() { saveEdit(m_config, m_hWnd, m_gatewayMan); }

// ---- The driver's part of the configuration dialog ----

void RDNConfigDialog::OnInitDialog() {
  std::vector<std::unique_ptr<WizardPanel>> own;
  own.push_back(std::make_unique<GwmanPanel>(m_config, this, kit::Resources()));
  ShowModemWizard(kit::kMobitex, std::move(own), IDS_WIZARD_TITLE);
}

RDN_EXPORT int GetPropertyPages(CWnd* parent, const char16_t* section, RDNPageEntry** pages) {
  // The factory builds the pages in order, serial port first and then the MAN page, each paired
  // with its title string id.
  return kit::HandOutPages(section, pages, [parent](ZANConfig* cfg) {
    kit::TitledPages made;
    made.push_back({std::make_unique<SerialPortPage>(cfg, parent, kit::kMobitex), IDS_SERIAL_PAGE_TITLE});
    made.push_back({std::make_unique<GwmanPage>(cfg, parent), IDS_GWMAN_PAGE_TITLE});
    return made;
  });
}
