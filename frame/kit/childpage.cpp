/*
 * Builds driver property pages as hidden child dialogs placed below the host's tab strip, plus the
 * serial-port page that shows the configured modem line. A page on the module's configuration
 * holds it open for the page's lifetime and, when the current section name can be read, works
 * through a private ZANConfig bound to that section. The destructor drops that copy before
 * releasing the hold.
 */
#include "kit/childpage.h"

#include <cstring>
#include <memory>
#include <string>

#include "kit/dialogtools.h"
#include "kit/rdnconfig.h"
#include "kit/serialportpage.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

ChildPage::ChildPage(unsigned templateId, CWnd* host, ZANConfig* configuration, plat::HMODULE resources)
    : CDialog(resources, templateId, nullptr), m_config(configuration), m_host(host), m_dialogId(templateId) {
  // A window of this library is counted under its application object.
  if (const plat::HMODULE own = kit::ModuleInstance()) m_hInstance = own;
  // A page on the module's configuration keeps it open until it is deleted,
  // and reads and writes through an object of its own on the section it was
  // made for: the module's moves on to the section of the next sheet a
  // program opens, while this one may still be open.
  if (kit::IsModuleConfig(m_config)) {
    kit::HoldModuleConfig();
    m_holdsModuleConfig = true;
    // The name is read into 128 char16_t; if it cannot be read, m_config stays the module's
    // object, which the hold keeps open.
    char16_t section[128] = {};
    if (m_config->GetCurrentSectionName(section, 128) == ZANCFG_OK) {
      m_ownConfig = std::make_unique<ZANConfig>();
      m_ownConfig->SetSection(section);
      m_config = m_ownConfig.get();
    }
  }
}

ChildPage::ChildPage(unsigned templateId, CWnd* host, plat::HMODULE resources)
    : ChildPage(templateId, host, nullptr, resources) {}

ChildPage::~ChildPage() {
  // m_config is cleared before the private copy it may point at is destroyed, and the module's
  // hold is released only after that.
  m_config = nullptr;
  m_ownConfig.reset();
  if (m_holdsModuleConfig) kit::ReleaseModuleConfig();
}

int ChildPage::Create(const char*, const char*, std::uint32_t, const plat::Rect&, CWnd*, unsigned) { return 0; }

void ChildPage::Show() {
  plat::setWindowPos(m_hWnd, kit::kPageX, kit::kPageY, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
  plat::showWindow(m_hWnd, plat::SW_SHOW);
}

void ChildPage::Hide() { plat::showWindow(m_hWnd, plat::SW_HIDE); }
void ChildPage::EndDialog(int result) { CDialog::EndDialog(result); }
void ChildPage::OnInitDialog() { CDialog::OnInitDialog(); }
int ChildPage::Validate() { return 0; }
void ChildPage::Apply() {}
void ChildPage::Save() {}

bool ChildPage::HelpButtonClicked(std::uint32_t message, plat::WPARAM wParam) {
  // WM_COMMAND carries the control id in wParam's low 16 bits and the notification code in its
  // high 16 bits; only BN_CLICKED from IDC_PAGE_HELP passes.
  if (message != plat::WM_COMMAND || static_cast<int>(wParam & 0xFFFF) != kit::IDC_PAGE_HELP ||
      ((wParam >> 16) & 0xFFFF) != plat::BN_CLICKED)
    return false;
  plat::HELPINFO info;
  info.iCtrlId = kit::IDC_PAGE_HELP;
  info.hItemHandle = GetDlgItem(kit::IDC_PAGE_HELP);
  plat::sendMessage(m_hWnd, plat::WM_HELP, 0, reinterpret_cast<plat::LPARAM>(&info));
  return true;
}

void ChildPage::CreatePage() {
  const plat::HWND focus = plat::getFocus();
  // The focus is read first and set back at the end, so creating the page leaves it where it was.
  if (!CDialog::Create(m_dialogId, nullptr)) return;
  plat::showWindow(m_hWnd, plat::SW_HIDE);
  auto style = static_cast<std::uint32_t>(plat::getWindowLong(m_hWnd, plat::GWL_STYLE));
  // Whatever the template says, the popup bit is cleared and the child bit set before the window
  // is reparented into the host.
  style = (style & ~(plat::WS_POPUP | plat::WS_CHILD)) | plat::WS_CHILD;
  plat::setWindowLong(m_hWnd, plat::GWL_STYLE, static_cast<plat::LPARAM>(style));
  if (m_host != nullptr && m_host->m_hWnd != 0) plat::setParent(m_hWnd, m_host->m_hWnd);
  plat::setWindowPos(m_hWnd, kit::kPageCreateX, kit::kPageY, 0, 0,
                     plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE | plat::SWP_HIDEWINDOW);
  if (focus != 0) plat::setFocus(focus);
}

// ---- SerialPortPage ----

SerialPortPage::SerialPortPage(ZANConfig* configuration, CWnd* host, int kind)
    : ChildPage(kit::IDD_SERIAL_PORT_PAGE, host, configuration, GetResourceHandle()), m_kind(kind) {
  if (m_config == nullptr) return;
  // One byte past kSerialPortChars, so a 127-character name still fits with its terminator.
  char name[kit::kSerialPortChars + 1] = {};
  std::uint32_t size = sizeof name;
  // A longer value is no line's name: shown as none rather than cut.
  if (m_config->GetString(u"SerialPort", name, size) == ZANCFG_OK) std::memcpy(m_modemName, name, sizeof name);
}

void SerialPortPage::OnInitDialog() {
  ChildPage::OnInitDialog();
  if (m_modemName[0] != '\0') SetWindowTextA(GetDlgItem(kit::IDC_SERIAL_PORT_NAME), m_modemName);
}

plat::LRESULT SerialPortPage::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    const int id = kit::HelpControl(lParam);
    // The Help button opens the page's topic; any other control but Cancel, Next and Back gets the
    // port name's popup help.
    if (id == kit::IDC_PAGE_HELP) ZanHelp(m_hWnd, kit::kHelpComponent, ZANHELP_CONTEXT, kit::IDD_SERIAL_PORT_PAGE);
    else if (id != plat::IDCANCEL && id != kit::IDC_WIZARD_NEXT && id != kit::IDC_WIZARD_BACK)
      ZanHelp(m_hWnd, kit::kHelpComponent, ZANHELP_CONTEXTPOPUP, kit::IDC_SERIAL_PORT_NAME);
    return 1;
  }
  if (message == plat::WM_COMMAND) {
    HelpButtonClicked(message, wParam);
    return 1;
  }
  return 0;
}
