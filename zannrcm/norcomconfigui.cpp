// The NORCOM driver's configuration wizard and settings page.
#include "norcomconfigui.h"

#include <cstring>
#include <memory>
#include <new>

#include "kit/finishpanel.h"
#include "kit/modempanel.h"
#include "kit/rdnconfig.h"
#include "kit/serialportpage.h"
#include "kit/wizarddialog.h"
#include "norcomsettings.h"
#include "plat/types.h"
#include "plat/ui_answer.h"
#include "plat/winconst.h"
#include "rdn.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

namespace norcom {
namespace {

// Values are read back as at most this many characters.
constexpr std::size_t kValueChars = 31;

void show(ZANConfig* cfg, plat::HWND dlg, const char16_t* key, int control) {
  if (cfg == nullptr) return;
  char value[kValueChars + 1] = {};
  std::uint32_t size = sizeof value;
  if (cfg->GetString(key, value, size) == ZANCFG_OK) plat::setDlgItemText(dlg, control, value);
}

void save(ZANConfig* cfg, plat::HWND dlg, const char16_t* key, int control) {
  if (cfg != nullptr) cfg->SetString(key, plat::getDlgItemText(dlg, control).substr(0, kValueChars).c_str());
}

void limit(plat::HWND dlg, int control, std::size_t chars) {
  plat::sendDlgItemMessage(dlg, control, plat::EM_LIMITTEXT, static_cast<plat::WPARAM>(chars), 0);
}

bool isChange(plat::WPARAM wParam, int a, int b) {
  const int control = static_cast<int>(wParam & 0xFFFF);
  return (wParam >> 16) == plat::EN_CHANGE && (control == a || control == b);
}

// Help of a NORCOM panel, given on the frame's window; a control the panel
// does not list gets none.
plat::LRESULT panelHelp(WizardDialog* frame, unsigned panel, plat::LPARAM lParam) {
  const auto* info = reinterpret_cast<const plat::HELPINFO*>(lParam);
  const int c = info != nullptr ? info->iCtrlId : 0;
  unsigned id = 0;
  if (panel == IDD_MAN_PANEL) {
    if (c == IDC_GATEWAY_MAN || c == IDC_GATEWAY_LABEL) id = IDC_GATEWAY_MAN;
    else if (c == IDC_TERMINAL_MAN || c == IDC_TERMINAL_LABEL) id = IDC_TERMINAL_MAN;
  } else if (c == IDC_X121 || c == IDC_X121_LABEL) {
    id = IDC_X121;
  }
  if (id != 0 && frame != nullptr) ZanHelp(frame->m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, id);
  return 1;
}

bool mansOk(plat::HWND dlg) {
  return manTextOk(plat::getDlgItemText(dlg, IDC_GATEWAY_MAN)) && manTextOk(plat::getDlgItemText(dlg, IDC_TERMINAL_MAN));
}

}  // namespace

ManPanel::ManPanel(ZANConfig* configuration, WizardDialog* owner)
    : WizardPanel(IDD_MAN_PANEL, owner, kit::Resources()), m_config(configuration) {}

void ManPanel::OnInitDialog() {
  WizardPanel::OnInitDialog();
  limit(m_hWnd, IDC_GATEWAY_MAN, kManChars);
  limit(m_hWnd, IDC_TERMINAL_MAN, kManChars);
  show(m_config, m_hWnd, u"GatewayMAN", IDC_GATEWAY_MAN);
  show(m_config, m_hWnd, u"TerminalMAN", IDC_TERMINAL_MAN);
}

void ManPanel::update() {
  // One rule on showing and on every change: a stored value the driver
  // would refuse does not let the wizard go on.
  SetComplete(mansOk(m_hWnd));
  if (m_owner != nullptr) m_owner->EnableNext(m_complete);
}

void ManPanel::Show() {
  update();
  plat::setFocus(GetDlgItem(IDC_TERMINAL_MAN));
  WizardPanel::Show();
}

plat::LRESULT ManPanel::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) return panelHelp(m_owner, IDD_MAN_PANEL, lParam);
  if (message != plat::WM_COMMAND) return 0;
  if (isChange(wParam, IDC_TERMINAL_MAN, IDC_GATEWAY_MAN)) update();
  return 1;
}

bool ManPanel::LeaveBack() {
  Save();
  return true;
}

bool ManPanel::IsComplete() { return m_complete; }

void ManPanel::Save() {
  save(m_config, m_hWnd, u"GatewayMAN", IDC_GATEWAY_MAN);
  save(m_config, m_hWnd, u"TerminalMAN", IDC_TERMINAL_MAN);
}

X121Panel::X121Panel(ZANConfig* configuration, WizardDialog* owner)
    : WizardPanel(IDD_X121_PANEL, owner, kit::Resources()), m_config(configuration) {}

void X121Panel::OnInitDialog() {
  WizardPanel::OnInitDialog();
  limit(m_hWnd, IDC_X121, kX121Chars);
  show(m_config, m_hWnd, u"X121Address", IDC_X121);
}

void X121Panel::update() {
  SetComplete(x121TextOk(plat::getDlgItemText(m_hWnd, IDC_X121)));
  if (m_owner != nullptr) m_owner->EnableNext(m_complete);
}

void X121Panel::Show() {
  update();
  plat::setFocus(GetDlgItem(IDC_X121));
  WizardPanel::Show();
}

plat::LRESULT X121Panel::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) return panelHelp(m_owner, IDD_X121_PANEL, lParam);
  if (message != plat::WM_COMMAND) return 0;
  if (isChange(wParam, IDC_X121, IDC_X121)) update();
  return 1;
}

bool X121Panel::LeaveBack() {
  Save();
  return true;
}

bool X121Panel::IsComplete() { return m_complete; }

void X121Panel::Save() { save(m_config, m_hWnd, u"X121Address", IDC_X121); }

NorcomSettingsPage::NorcomSettingsPage(ZANConfig* configuration, CWnd* host)
    : ChildPage(IDD_SETTINGS_PAGE, host, configuration, kit::Resources()) {}

void NorcomSettingsPage::OnInitDialog() {
  ChildPage::OnInitDialog();
  limit(m_hWnd, IDC_GATEWAY_MAN, kManChars);
  limit(m_hWnd, IDC_TERMINAL_MAN, kManChars);
  limit(m_hWnd, IDC_X121, kX121Chars);
  show(m_config, m_hWnd, u"GatewayMAN", IDC_GATEWAY_MAN);
  show(m_config, m_hWnd, u"TerminalMAN", IDC_TERMINAL_MAN);
  show(m_config, m_hWnd, u"X121Address", IDC_X121);
}

void NorcomSettingsPage::Show() {
  ChildPage::Show();
  plat::setFocus(GetDlgItem(IDC_GATEWAY_MAN));
}

void NorcomSettingsPage::CreatePage() { ChildPage::CreatePage(); }

plat::LRESULT NorcomSettingsPage::ProcessMessage(std::uint32_t message, plat::WPARAM, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    const auto* info = reinterpret_cast<const plat::HELPINFO*>(lParam);
    const int c = info != nullptr ? info->iCtrlId : 0;
    if (c == kit::IDC_PAGE_HELP) ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXT, IDD_SETTINGS_PAGE);
    else if (c == IDC_TERMINAL_MAN || c == IDC_PAGE_TERMINAL_LABEL)
      ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, IDC_TERMINAL_MAN);
    else if (c == IDC_GATEWAY_MAN || c == IDC_PAGE_GATEWAY_LABEL)
      ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, IDC_GATEWAY_MAN);
    else if (c == IDC_X121 || c == IDC_PAGE_X121_LABEL)
      ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, IDC_X121);
    return 1;
  }
  return message == plat::WM_COMMAND ? 1 : 0;
}

int NorcomSettingsPage::Validate() {
  if (mansOk(m_hWnd) && x121TextOk(plat::getDlgItemText(m_hWnd, IDC_X121))) return 0;
  const std::string body = kit::LoadResourceString(IDS_INVALID_TEXT, 127);
  const std::string caption = kit::LoadResourceString(IDS_INVALID_CAPTION, 31);
  plat::messageBox(m_hWnd, body, caption, plat::MB_OK | plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
  return 1;
}

void NorcomSettingsPage::Save() {
  save(m_config, m_hWnd, u"GatewayMAN", IDC_GATEWAY_MAN);
  save(m_config, m_hWnd, u"TerminalMAN", IDC_TERMINAL_MAN);
  save(m_config, m_hWnd, u"X121Address", IDC_X121);
}

}  // namespace norcom

// --------------------------------------------------------------- the module

void RDNConfigDialog::OnInitDialog() {
  using namespace norcom;
  auto* modem = new ModemPanel(m_config, this, kit::kNorcom, kit::Resources());
  auto* man = new ManPanel(m_config, this);
  auto* x121 = new X121Panel(m_config, this);
  auto* finish = new FinishPanel(this, kit::IDD_FINISH_PANEL, kit::Resources());
  WizardPanel* chain[] = {modem, man, x121, finish};
  for (WizardPanel* p : chain) p->CreatePanel();
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    chain[i]->SetNext(chain[i + 1]);
    chain[i + 1]->SetPrev(chain[i]);
  }
  m_firstPanel = modem;
  WizardDialog::OnInitDialog();
  SetWindowTextA(kit::LoadResourceString(IDS_WIZARD_TITLE, 255).c_str());
  m_firstPanel->Show();
  plat::setWindowPos(m_hWnd, 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_SHOWWINDOW);
}

RDN_EXPORT int GetPropertyPages(CWnd* parent, const char16_t* section, RDNPageEntry** pages) {
  using namespace norcom;
  if (pages == nullptr) return 0;
  *pages = nullptr;
  kit::ModuleUse use(section);
  ZANConfig* cfg = &kit::ModuleConfig();
  auto* entries = new (std::nothrow) RDNPageEntry[2]{};
  if (entries == nullptr) return 0;
  entries[0].page = new SerialPortPage(cfg, parent, kit::kNorcom);
  entries[1].page = new NorcomSettingsPage(cfg, parent);
  const unsigned titles[] = {IDS_SERIAL_PAGE, IDS_SETTINGS_PAGE};
  for (int i = 0; i < 2; ++i) {
    const std::u16string title = plat::utf8ToUtf16(kit::LoadResourceString(titles[i], 63));
    const std::size_t n = std::min<std::size_t>(title.size(), 63);
    std::memcpy(entries[i].title, title.data(), n * sizeof(char16_t));
    entries[i].title[n] = u'\0';
  }
  *pages = entries;
  return 2;
}
