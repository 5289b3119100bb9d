// The NORCOM driver's configuration wizard and settings page.
#include "norcomconfigui.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "kit/dialogtools.h"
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

// The value is read into at most 31 characters. When there is no configuration or the read fails,
// the control keeps its current text.
void show(ZANConfig* cfg, plat::HWND dlg, const char16_t* key, int control) {
  std::string value;
  if (cfg != nullptr && kit::ReadKey(*cfg, key, kValueChars, value)) plat::setDlgItemText(dlg, control, value);
}

// The text is cut to 31 characters before it is stored. Nothing is written when there is no
// configuration.
void save(ZANConfig* cfg, plat::HWND dlg, const char16_t* key, int control) {
  if (cfg != nullptr) cfg->SetString(key, plat::getDlgItemText(dlg, control).substr(0, kValueChars).c_str());
}

// The gateway and terminal fields share a length limit and a check, while X121 has its own. Each
// field names its key, its edit, and a label on the panel and on the page.
const Field kGateway{u"GatewayMAN", IDC_GATEWAY_MAN, kManChars, manTextOk, IDC_GATEWAY_LABEL, IDC_PAGE_GATEWAY_LABEL};
const Field kTerminal{u"TerminalMAN", IDC_TERMINAL_MAN, kManChars, manTextOk, IDC_TERMINAL_LABEL,
                      IDC_PAGE_TERMINAL_LABEL};
const Field kX121{u"X121Address", IDC_X121, kX121Chars, x121TextOk, IDC_X121_LABEL, IDC_PAGE_X121_LABEL};
// The two wizard panels each take part of the fields, and the settings page takes all three.
const Field kManFields[] = {kGateway, kTerminal};
const Field kX121Fields[] = {kX121};
const Field kPageFields[] = {kGateway, kTerminal, kX121};

// Every length limit is set before any stored value is shown.
void limitAndShow(ZANConfig* cfg, plat::HWND dlg, std::span<const Field> fields) {
  for (const Field& f : fields) kit::LimitText(dlg, f.control, f.chars);
  for (const Field& f : fields) show(cfg, dlg, f.key, f.control);
}

void saveAll(ZANConfig* cfg, plat::HWND dlg, std::span<const Field> fields) {
  for (const Field& f : fields) save(cfg, dlg, f.key, f.control);
}

// Passes only if every field's current text satisfies that field's check. An empty list passes.
bool allOk(plat::HWND dlg, std::span<const Field> fields) {
  return std::all_of(fields.begin(), fields.end(),
                     [dlg](const Field& f) { return f.ok(plat::getDlgItemText(dlg, f.control)); });
}

// Only edits of the listed fields start a re-check. Changes in any other control are ignored.
bool isEdit(std::span<const Field> fields, int control) {
  return std::any_of(fields.begin(), fields.end(), [control](const Field& f) { return f.control == control; });
}

// The field whose edit or label (the page's or the panel's) control is;
// none (0) for any other control.
int helpField(std::span<const Field> fields, int control, bool page) {
  // The returned help topic is the field's edit id, so a field's label asks for the same topic as
  // its edit.
  for (const Field& f : fields)
    if (control == f.control || control == (page ? f.pageLabel : f.panelLabel)) return f.control;
  return 0;
}

}  // namespace

// fields refers to the static tables above, which must outlive the panel.
FieldPanel::FieldPanel(unsigned templateId, ZANConfig* configuration, WizardDialog* owner,
                       std::span<const Field> fields, int focus)
    : SavingPanel(templateId, owner, kit::Resources()), m_config(configuration), m_fields(fields), m_focus(focus) {}

void FieldPanel::OnInitDialog() {
  SavingPanel::OnInitDialog();
  // This runs after the base class's setup, so it limits and fills this panel's edits.
  limitAndShow(m_config, m_hWnd, m_fields);
}

void FieldPanel::update() {
  // One rule on showing and on every change: a stored value the driver
  // would refuse does not let the wizard go on.
  SetComplete(allOk(m_hWnd, m_fields));
  // The frame's Next follows the completion state. Without an owner, only the state itself is set.
  if (m_owner != nullptr) m_owner->EnableNext(m_complete);
}

void FieldPanel::Show() {
  // The check runs before the panel appears, so Next already reflects the stored values when it
  // does.
  update();
  plat::setFocus(GetDlgItem(m_focus));
  SavingPanel::Show();
}

plat::LRESULT FieldPanel::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    // Given on the frame's window; a control the panel does not list gets none.
    const int id = helpField(m_fields, kit::HelpControl(lParam), false);
    if (id != 0 && m_owner != nullptr) ZanHelp(m_owner->m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, id);
    return 1;
  }
  if (message != plat::WM_COMMAND) return 0;
  // The high word is the notification and the low word the control id. Only EN_CHANGE from a
  // listed edit re-checks the panel.
  if ((wParam >> 16) == plat::EN_CHANGE && isEdit(m_fields, static_cast<int>(wParam & 0xFFFF))) update();
  return 1;
}

void FieldPanel::Save() { saveAll(m_config, m_hWnd, m_fields); }

// The MAN panel puts focus on the terminal field, even though the gateway field is listed first.
ManPanel::ManPanel(ZANConfig* configuration, WizardDialog* owner)
    : FieldPanel(IDD_MAN_PANEL, configuration, owner, kManFields, IDC_TERMINAL_MAN) {}

// The X121 panel covers its one field and puts focus there.
X121Panel::X121Panel(ZANConfig* configuration, WizardDialog* owner)
    : FieldPanel(IDD_X121_PANEL, configuration, owner, kX121Fields, IDC_X121) {}

NorcomSettingsPage::NorcomSettingsPage(ZANConfig* configuration, CWnd* host)
    : ChildPage(IDD_SETTINGS_PAGE, host, configuration, kit::Resources()) {}

void NorcomSettingsPage::OnInitDialog() {
  ChildPage::OnInitDialog();
  limitAndShow(m_config, m_hWnd, kPageFields);
}

// Focus is set after the base class's Show has run.
void NorcomSettingsPage::Show() {
  ChildPage::Show();
  plat::setFocus(GetDlgItem(IDC_GATEWAY_MAN));
}

void NorcomSettingsPage::CreatePage() { ChildPage::CreatePage(); }

// The page's own help button comes first. For WM_HELP, the page-help control asks for context help
// on the page's template id. A field's edit or page label asks for a popup with the field's id,
// and any other control gets nothing.
plat::LRESULT NorcomSettingsPage::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (HelpButtonClicked(message, wParam)) return 1;
  if (message == plat::WM_HELP) {
    const int c = kit::HelpControl(lParam);
    if (c == kit::IDC_PAGE_HELP) ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXT, IDD_SETTINGS_PAGE);
    else if (const int id = helpField(kPageFields, c, true); id != 0)
      ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, static_cast<unsigned long>(id));
    return 1;
  }
  return message == plat::WM_COMMAND ? 1 : 0;
}

// Returns 0 when every field passes. Otherwise it loads the body (up to 127 characters) and the
// caption (up to 31), shows a system-modal information box, and returns 1.
int NorcomSettingsPage::Validate() {
  if (allOk(m_hWnd, kPageFields)) return 0;
  const std::string body = kit::LoadResourceString(IDS_INVALID_TEXT, 127);
  const std::string caption = kit::LoadResourceString(IDS_INVALID_CAPTION, 31);
  plat::messageBox(m_hWnd, body, caption, plat::MB_OK | plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
  return 1;
}

// Writes all three fields, each truncated, without checking them.
void NorcomSettingsPage::Save() { saveAll(m_config, m_hWnd, kPageFields); }

}  // namespace norcom

// --------------------------------------------------------------- the module

void RDNConfigDialog::OnInitDialog() {
  using namespace norcom;
  // The driver's two panels are built in order, MAN then X121. Ownership passes into
  // ShowModemWizard together with the driver kind and the title.
  std::vector<std::unique_ptr<WizardPanel>> own;
  own.push_back(std::make_unique<ManPanel>(m_config, this));
  own.push_back(std::make_unique<X121Panel>(m_config, this));
  ShowModemWizard(kit::kNorcom, std::move(own), IDS_WIZARD_TITLE);
}

// HandOutPages receives a factory that builds two titled pages on parent, the serial-port page
// followed by the settings page. The function returns whatever HandOutPages returns.
RDN_EXPORT int GetPropertyPages(CWnd* parent, const char16_t* section, RDNPageEntry** pages) {
  using namespace norcom;
  return kit::HandOutPages(section, pages, [parent](ZANConfig* cfg) {
    kit::TitledPages made;
    made.push_back({std::make_unique<SerialPortPage>(cfg, parent, kit::kNorcom), IDS_SERIAL_PAGE});
    made.push_back({std::make_unique<NorcomSettingsPage>(cfg, parent), IDS_SETTINGS_PAGE});
    return made;
  });
}
