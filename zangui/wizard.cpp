/*
 * Runs the new-connection wizard: a dialog that hosts a chain of child pages (name, backup,
 * network), each made only when the page before it passes its Next, and linked forward to it. The
 * wizard owns every page in pages_ and tracks first_, current_ and ended_. A page's Next returns 0
 * to move on and non-zero to stay. FinishAll and CancelAll run every page's hook from first_ and
 * end the dialog once. The network page lists drivers from the registry, then loads the chosen
 * driver's library from the install folder and runs its own configuration wizard on a fresh
 * interface section of the connection.
 */
#include "wizard.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection.h"
#include "plat/module.h"
#include "plat/types.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/ui_answer.h"
#include "plat/winconst.h"
#include "renamedlg.h"
#include "zan/install.h"
#include "zan/libservices.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace {

// Where each page sits inside the wizard once CreatePage has made it the wizard's child.
constexpr int kWizPageX = 165;
constexpr int kWizPageY = 50;
constexpr int kWizTitleChars = 31;
constexpr int kWizMessageChars = 512;
// Event id under which a failed driver library load is logged.
constexpr std::uint32_t kWizEvtLoadFailed = 0x80020003u;
constexpr std::uint32_t kWizInstallPathBytes = 1024;
// The longest InterfaceList the wizard edits, terminator included.
constexpr std::uint32_t kWizListBytes = 64 * 1024;
// The configuration wizard every network driver exports.
using WizDriverUserConfig = int (*)(plat::HWND parent, const char16_t* section);

// Strips spaces and tabs at both ends; an all-blank or empty text gives an empty string. Example:
// "  ab \t" gives first 2 and last 3, so substr(2, 2) is "ab".
std::string wizTrim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Folds only A-Z to lower case, and every other byte must match exactly, so "Net1" and "NET1" are
// the same name. Texts of different lengths are never the same.
bool wizSameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// LB_GETTEXTLEN gives the length without the terminator, so the buffer gets one byte more for it,
// and the resize drops it again. A negative length (an error) gives an empty text.
std::string wizListText(plat::HWND list, plat::LRESULT index) {
  const plat::LRESULT length = plat::sendMessage(list, plat::LB_GETTEXTLEN, static_cast<plat::WPARAM>(index), 0);
  if (length < 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  plat::sendMessage(list, plat::LB_GETTEXT, static_cast<plat::WPARAM>(index),
                    reinterpret_cast<plat::LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Ends the path with a separator so that a library name can be appended directly, as
// wizRunUserConfig does. If the path cannot be read, the result is nullopt.
std::optional<std::string> wizInstallPath() {
  char buffer[kWizInstallPathBytes] = {};
  if (!GetInstallPath(buffer, sizeof buffer)) return std::nullopt;
  std::string path(buffer);
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path;
}

// A text of at most kDriverTextMax bytes of a driver's key.
std::optional<std::string> wizDriverText(const plat::RegKey& key, const char* name) {
  std::string text;
  // A missing value gives nullopt, and ListDrivers then skips that driver. A value that is too
  // long is cut short, not rejected.
  if (key.getString(name, text) != plat::ERROR_SUCCESS) return std::nullopt;
  if (text.size() > zangui::kDriverTextMax) text.resize(zangui::kDriverTextMax);
  return text;
}

// Logs under the network page's trace name with the error code and the name of the call that
// failed.
void wizLogLoadFailure(std::uint32_t error) {
  CTrace trace("CguiDiaConnNet");
  trace.LogErrorMsg(kWizEvtLoadFailed, ZAN_LOCATION, "%d%s", static_cast<int>(error), "LoadLibrary()");
}

// Loads the driver library from the install folder and runs its wizard
// with the new-connection wizard out of sight; the library is freed again
// before this returns.
int wizRunUserConfig(plat::HWND window, const std::string& section, const std::string& library) {
  // With no install folder nothing is loaded, and the result is the same as if the user had
  // cancelled.
  const std::optional<std::string> install = wizInstallPath();
  if (!install) return zangui::WIZARD_CANCELLED;
  // The registry names the library; only a file of the install folder is
  // ever loaded, whatever the name holds.
  if (!PlainLibraryName(library)) {
    wizLogLoadFailure(plat::ERROR_ACCESS_DENIED);
    return zangui::WIZARD_CANCELLED;
  }
  // loadLibrary fills in error only when it fails, and that value is then logged.
  std::uint32_t error = 0;
  plat::HMODULE module = plat::loadLibrary(*install + library, &error);
  if (module == nullptr) {
    wizLogLoadFailure(error);
    return zangui::WIZARD_CANCELLED;
  }
  // A library without this export is logged as missing the procedure. The result stays cancelled,
  // and the library is still freed below.
  const auto userConfig = reinterpret_cast<WizDriverUserConfig>(plat::getProcAddress(module, "RDNUserConfig"));
  int result = zangui::WIZARD_CANCELLED;
  if (userConfig == nullptr) {
    wizLogLoadFailure(plat::ERROR_PROC_NOT_FOUND);
  } else {
    // The wizard is hidden while the driver's own wizard runs. Afterwards it is shown again and
    // raised on top without being moved or resized.
    if (window != 0) plat::showWindow(window, plat::SW_HIDE);
    // The UTF-16 temporary lives until the full expression ends, so its pointer stays valid for
    // the whole call.
    result = userConfig(window, plat::utf8ToUtf16(section).c_str());
    if (window != 0) {
      plat::showWindow(window, plat::SW_SHOW);
      plat::setWindowPos(window, 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_SHOWWINDOW);
    }
  }
  // The driver's module-wide configuration object closes with its library
  // and writes what its wizard stored; the caller touches the section only
  // afterwards, through objects of its own made then.
  plat::freeLibrary(module);
  return result;
}

// Deletes the interface the wizard made for the connection and takes it
// out of the connection's InterfaceList: its number is handed back, and
// the next interface made under it must not be listed twice.
void wizDropInterface(CguiConnection& connection) {
  // The section name is taken before the interface is deleted and cleared, because both steps lose
  // it and it is still needed to edit the list.
  const std::optional<std::string> section = connection.Interface().Section();
  connection.DeleteInterfaceIfProvisional();
  connection.Interface().SetSection(std::nullopt, 0);
  // Only a provisional connection has its InterfaceList edited, and only when an interface section
  // existed.
  if (!section || !connection.Provisional()) return;
  ZANConfig config;
  config.SetSection(connection.Name().c_str());
  std::vector<char> buffer(kWizListBytes, '\0');
  std::uint32_t size = kWizListBytes;
  // If the list cannot be read it is left as it stands. The last byte is then forced to a
  // terminator so that even a full buffer forms a string.
  if (config.GetString(u"InterfaceList", buffer.data(), size) != ZANCFG_OK) return;
  buffer.back() = '\0';
  const std::string list(buffer.data());
  std::string kept;
  std::size_t start = 0;
  // The <= runs the loop once more after the last comma, so the final item is checked too.
  // Example: removing "if2" from "If1, If2 ,If3" trims each item and keeps "If1,If3". Empty items
  // are dropped, so an empty list stays empty.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = wizTrim(list.substr(start, comma - start));
    if (!item.empty() && !wizSameName(item, *section)) kept += (kept.empty() ? "" : ",") + item;
    start = comma + 1;
  }
  config.SetString(u"InterfaceList", kept.c_str());
}

}  // namespace

// ---- The driver list and the driver's configuration wizard ----

bool PlainLibraryName(const std::string& library) {
  // Accepts only a bare file name: it rejects an empty name and any name holding "/", "\" or "..".
  // So "drv.dll" passes, while "sub/x.dll" and "..x.dll" do not.
  return !library.empty() && library.find_first_of("/\\") == std::string::npos &&
         library.find("..") == std::string::npos;
}

// If either the product key or its drivers subkey cannot be opened, the list is empty. Otherwise
// each driver subkey gives at most one entry.
std::vector<DriverEntry> ListDrivers() {
  std::vector<DriverEntry> out;
  plat::RegKey product;
  plat::RegKey drivers;
  if (plat::RegKey::open(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, product) != plat::ERROR_SUCCESS ||
      product.openSubKey(zangui::kDriversKey, drivers) != plat::ERROR_SUCCESS)
    return out;
  std::string sub;
  // Enumeration stops at the first index enumSubKey does not return successfully.
  for (std::uint32_t i = 0; drivers.enumSubKey(i, sub) == plat::ERROR_SUCCESS; ++i) {
    plat::RegKey key;
    // A subkey whose name is too long, or that cannot be opened, is skipped rather than ending the
    // list.
    if (sub.size() > zangui::kDriverKeyNameMax || drivers.openSubKey(sub, key) != plat::ERROR_SUCCESS) continue;
    std::optional<std::string> name;
    std::uint32_t resId = 0;
    // A display name from the resource library wins. If it has no resource id, or the string loads
    // empty, DISPName is read instead.
    if (key.getDword("DISPNameResId", resId) == plat::ERROR_SUCCESS) {
      char text[zangui::kDriverTextMax + 2] = {};
      if (plat::LoadString(GetResourceHandle(), resId, text, sizeof text) > 0) name = text;
    }
    if (!name) name = wizDriverText(key, "DISPName");
    const std::optional<std::string> library = wizDriverText(key, "DLLName");
    // A driver is listed only when both its name and its library are non-empty.
    if (!name || name->empty() || !library || library->empty()) continue;
    out.push_back({*name, *library});
  }
  return out;
}

// Runs the driver's wizard first, then marks the section as an interface whatever the wizard
// returned, and passes on the wizard's result unchanged.
int RunDriverConfig(CWnd* wizard, const std::string& section, const std::string& library) {
  const int result = wizRunUserConfig(wizard != nullptr ? wizard->m_hWnd : 0, section, library);
  // The section is an interface whatever happened, so that it is deleted
  // as one when the connection does not keep it.
  {
    // The config object is scoped so that it is gone before the result is returned.
    ZANConfig config;
    config.SetSection(section.c_str());
    config.SetString(u"SectionType", "INTERFACE");
  }
  return result;
}

// ---- CguiWizardPage ----

CguiWizardPage::CguiWizardPage(CguiWizard* wizard, unsigned templateId)
    : CDialog(GetResourceHandle(), templateId, nullptr), wizard_(wizard), templateId_(templateId) {}

CguiWizardPage::~CguiWizardPage() = default;

// Creates the page as a modeless dialog from its template and hides it. It then clears both the
// pop-up and child styles before setting child, so the page becomes exactly a child. The page is
// then parented to the wizard and placed at kWizPageX/kWizPageY, still hidden. On false, the name
// page's caller ends the wizard, and later pages' callers stay where they are.
bool CguiWizardPage::CreatePage() {
  if (!CDialog::Create(templateId_, nullptr)) return false;
  plat::showWindow(m_hWnd, plat::SW_HIDE);
  auto style = static_cast<std::uint32_t>(plat::getWindowLong(m_hWnd, plat::GWL_STYLE));
  style &= ~(plat::WS_POPUP | plat::WS_CHILD);
  style |= plat::WS_CHILD;
  plat::setWindowLong(m_hWnd, plat::GWL_STYLE, static_cast<plat::LPARAM>(style));
  if (wizard_ != nullptr) plat::setParent(m_hWnd, wizard_->m_hWnd);
  plat::setWindowPos(m_hWnd, kWizPageX, kWizPageY, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_HIDEWINDOW);
  return true;
}

// Links only forward from this page and back from the next one. Any page that was linked next
// before keeps its own prev_.
void CguiWizardPage::Link(CguiWizardPage* next) {
  next_ = next;
  if (next != nullptr) next->prev_ = this;
}

// Records whether the page is complete and mirrors that at once on the wizard's Next button.
void CguiWizardPage::setComplete(bool complete) {
  complete_ = complete ? 1 : 0;
  if (wizard_ != nullptr) wizard_->EnableNext(complete);
}

// Allows size characters plus the terminator, then shortens the text to what LoadString wrote. A
// string that fails to load gives an empty text.
std::string CguiWizardPage::loadText(unsigned id, int size) const {
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  plat::LoadString(GetResources(), id, text.data(), size + 1);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

void CguiWizardPage::showError(unsigned text, unsigned caption) {
  const plat::HWND owner = wizard_ != nullptr ? wizard_->m_hWnd : m_hWnd;
  plat::messageBox(owner, loadText(text, kWizMessageChars), loadText(caption, kWizMessageChars),
                   plat::MB_OK | plat::MB_ICONERROR);
}

// ---- CguiWizard ----

CguiWizard::CguiWizard(CWnd* parent, CguiConnection* connection, std::uint16_t authority,
                       std::vector<std::string> connections)
    : CDialog(GetResourceHandle(), zangui::IDD_WIZARD, parent),
      parentWnd_(parent),
      connection_(connection),
      authority_(authority),
      connections_(std::move(connections)) {}

CguiWizard::~CguiWizard() {
  // The pages' windows are the wizard's children: they go first.
  pages_.clear();
}

// The wizard owns each page. The raw pointer returned stays valid while pages_ holds the page,
// because growing the vector moves only the unique_ptrs.
CguiWizardPage* CguiWizard::Adopt(std::unique_ptr<CguiWizardPage> page) {
  pages_.push_back(std::move(page));
  return pages_.back().get();
}

// Aligns the wizard's top-left corner with its parent's window and makes only the name page; later
// pages are made by the Next of the page before them. If the name page cannot be made, the wizard
// ends as cancelled.
void CguiWizard::OnInitDialog() {
  CDialog::OnInitDialog();
  if (parentWnd_ != nullptr && parentWnd_->m_hWnd != 0) {
    const plat::Rect p = plat::getWindowRect(parentWnd_->m_hWnd);
    plat::setWindowPos(m_hWnd, p.left, p.top, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
  }
  char heading[256] = {};
  if (plat::LoadString(GetResources(), zangui::IDS_WIZARD_HEADING, heading, sizeof heading) > 0)
    SetWindowTextA(GetDlgItem(zangui::IDC_WIZARD_HEADING), heading);
  CguiWizardPage* name = Adopt(std::make_unique<CguiDiaConnName>(this));
  if (!name->CreatePage()) {
    EndDialog(zangui::WIZARD_CANCELLED);
    return;
  }
  first_ = current_ = name;
  current_->Show();
}

// Switches the Next button's caption between its finish and next text. finishing_ makes the next
// GoNext call FinishAll instead of moving on.
void CguiWizard::SetFinish(bool finish) {
  char caption[64] = {};
  plat::LoadString(GetResources(), finish ? zangui::IDS_WIZARD_FINISH : zangui::IDS_WIZARD_NEXT, caption,
                   sizeof caption);
  SetWindowTextA(GetDlgItem(zangui::IDC_WIZARD_NEXT), caption);
  finishing_ = finish;
}

// Puts the connection's name in front of the title once it has one, as in "Office - " followed by
// the title. Before that, the title stands alone.
void CguiWizard::SetCaption(const std::string& title) {
  const std::string name = connection_ != nullptr ? connection_->Name() : std::string();
  SetWindowTextA(name.empty() ? title.c_str() : (name + " - " + title).c_str());
}

void CguiWizard::EnableNext(bool enable) { plat::enableWindow(GetDlgItem(zangui::IDC_WIZARD_NEXT), enable); }

void CguiWizard::ShowBack(bool show) {
  plat::showWindow(GetDlgItem(zangui::IDC_WIZARD_BACK), show ? plat::SW_SHOW : plat::SW_HIDE);
}

void CguiWizard::SetNextDefault(bool isDefault) {
  plat::sendMessage(GetDlgItem(zangui::IDC_WIZARD_NEXT), plat::BM_SETSTYLE,
                    isDefault ? plat::BS_DEFPUSHBUTTON : plat::BS_PUSHBUTTON, 1);
}

// Runs FinishHook on every page from first_ in chain order. ended_ turns any second FinishAll or
// CancelAll into a no-op.
void CguiWizard::FinishAll() {
  if (ended_) return;
  for (CguiWizardPage* p = first_; p != nullptr; p = p->NextPage()) p->FinishHook();
  ended_ = true;
  EndDialog(zangui::WIZARD_FINISHED);
}

void CguiWizard::CancelAll() {
  if (ended_) return;
  for (CguiWizardPage* p = first_; p != nullptr; p = p->NextPage()) p->CancelHook();
  ended_ = true;
  EndDialog(zangui::WIZARD_CANCELLED);
}

// ended_ is checked again after Next, because the network page's Next can itself finish or cancel
// the wizard. When the page moved to has no next page, the button shows its finish text and its
// state follows that page's completeness. Show can still override this: the backup page sets the
// caption back to next, and the network page clears finishing_.
void CguiWizard::GoNext() {
  if (current_ == nullptr || ended_) return;
  if (current_->Next() != 0 || ended_) return;
  if (finishing_) {
    FinishAll();
    return;
  }
  CguiWizardPage* next = current_->NextPage();
  if (next == nullptr) return;
  current_->Hide();
  current_ = next;
  if (current_->NextPage() == nullptr) {
    SetFinish(true);
    EnableNext(current_->IsComplete());
  }
  current_->Show();
}

// BackHook runs before the page is left. Leaving the last page restores the next caption. Next is
// enabled again because the page returned to was already passed.
void CguiWizard::goBack() {
  if (current_ == nullptr || current_->PrevPage() == nullptr) return;
  current_->BackHook();
  if (current_->NextPage() == nullptr) SetFinish(false);
  EnableNext(true);
  current_->Hide();
  current_ = current_->PrevPage();
  current_->Show();
}

// Enter moves on only when the page is complete, just like a click on the enabled Next button.
void CguiWizard::OnOK() {
  if (current_ != nullptr && current_->IsComplete()) GoNext();
}

// Asks for confirmation first; only Yes cancels every page, and any other answer leaves the wizard
// as it is.
void CguiWizard::OnCancel() {
  char question[kWizMessageChars] = {};
  char caption[kWizMessageChars] = {};
  plat::LoadString(GetResources(), zangui::IDS_WIZARD_CANCEL, question, sizeof question);
  plat::LoadString(GetResources(), zangui::IDS_WIZARD_CANCEL_CAPTION, caption, sizeof caption);
  if (plat::messageBox(m_hWnd, question, caption, plat::MB_YESNO | plat::MB_ICONERROR) == plat::IDYES) CancelAll();
}

// With Shift held, no help is shown. A data value of -1 means no topic for that control, and then
// ZanHelp is not called. On the network page, controls other than the list open the page's topic
// in context mode rather than as a pop-up.
void CguiWizard::help(const plat::HELPINFO* info) {
  if (info == nullptr || current_ == nullptr) return;
  if ((plat::getKeyState(plat::VK_SHIFT) & 0x8000) != 0) return;
  // Help asked on the page itself counts as the page's (-1).
  const int id = info->hItemHandle == current_->m_hWnd ? -1 : info->iCtrlId;
  int data = -1;
  ZANHELP_COMMAND command = ZANHELP_CONTEXTPOPUP;
  switch (current_->TemplateId()) {
    case zangui::IDD_NET_PAGE:
      if (id == -1)
        data = zangui::IDD_NET_PAGE;
      else if (id == zangui::IDC_NET_LIST)
        data = zangui::IDC_NET_LIST;
      else {
        command = ZANHELP_CONTEXT;
        data = zangui::IDD_NET_PAGE;
      }
      break;
    case zangui::IDD_NAME_PAGE:
      if (id == zangui::IDC_NAME_EDIT || id == zangui::IDC_NAME_LABEL) data = zangui::IDD_NAME_PAGE;
      break;
    case zangui::IDD_BACKUP_PAGE:
      if (id == -1 || id == zangui::IDC_BACKUP_USE || id == zangui::IDC_BACKUP_NONE)
        data = zangui::IDC_BACKUP_USE;
      else if (id == zangui::IDC_BACKUP_LIST || id == zangui::IDC_BACKUP_LABEL)
        data = zangui::IDC_BACKUP_LIST;
      break;
    // Every other page passes the same fixed value.
    default:
      data = 249;
      break;
  }
  if (data >= 0) ZanHelp(m_hWnd, zangui::kHelpComponent, command, static_cast<unsigned long>(data));
}

// The high word of wParam is the notification and the low word the control id. Only clicks on Next
// and Back are handled, and they return 1; everything else returns 0.
plat::LRESULT CguiWizard::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_COMMAND && ((wParam >> 16) & 0xFFFF) == plat::BN_CLICKED) {
    switch (static_cast<int>(wParam & 0xFFFF)) {
      case zangui::IDC_WIZARD_NEXT:
        GoNext();
        return 1;
      case zangui::IDC_WIZARD_BACK:
        goBack();
        return 1;
      default:
        return 0;
    }
  }
  if (message == plat::WM_HELP) {
    help(reinterpret_cast<const plat::HELPINFO*>(lParam));
    return 1;
  }
  return 0;
}

// ---- The name page ----

CguiDiaConnName::CguiDiaConnName(CguiWizard* wizard) : CguiWizardPage(wizard, zangui::IDD_NAME_PAGE) {}

void CguiDiaConnName::OnInitDialog() {
  CguiWizardPage::OnInitDialog();
  // No longer than the store and the properties block keep.
  plat::sendMessage(GetDlgItem(zangui::IDC_NAME_EDIT), plat::EM_LIMITTEXT, zangui::GUI_NAME_MAX_CHARS, 0);
  wizard_->EnableNext(false);
}

// Refills the edit with the connection's current name, so coming back shows the name already made.
// update then works out completeness again from that text. The first page has no Back.
void CguiDiaConnName::Show() {
  wizard_->EnableNext(false);
  complete_ = 0;
  wizard_->SetFinish(false);
  const CguiConnection* connection = wizard_->Connection();
  plat::setDlgItemText(m_hWnd, zangui::IDC_NAME_EDIT, connection != nullptr ? connection->Name() : std::string());
  update();
  wizard_->SetCaption(loadText(zangui::IDS_NAME_TITLE, kWizTitleChars));
  wizard_->ShowBack(false);
  CguiWizardPage::Show();
  plat::setFocus(GetDlgItem(zangui::IDC_NAME_EDIT));
}

// Complete only when the trimmed text is non-empty, so a name of blanks alone never enables Next.
void CguiDiaConnName::update() { setComplete(!wizTrim(plat::getDlgItemText(m_hWnd, zangui::IDC_NAME_EDIT)).empty()); }

plat::LRESULT CguiDiaConnName::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM) {
  if (message == plat::WM_COMMAND && static_cast<int>(wParam & 0xFFFF) == zangui::IDC_NAME_EDIT &&
      ((wParam >> 16) & 0xFFFF) == plat::EN_CHANGE) {
    update();
    return 1;
  }
  return 0;
}

// Returns 1 to stay on the page. On the first pass it creates the section; later passes rename it.
// Example: after making "Office", going back and typing "OFFICE" counts as the same section, so
// nothing is renamed and only the stored name's case changes.
int CguiDiaConnName::Next() {
  CguiConnection* connection = wizard_->Connection();
  const std::string text = wizTrim(plat::getDlgItemText(m_hWnd, zangui::IDC_NAME_EDIT));
  if (connection == nullptr || text.empty()) return 1;
  if (text.size() > zangui::GUI_NAME_MAX_CHARS || text.find_first_of(zangui::kNameForbidden) != std::string::npos) {
    showError(zangui::IDS_NAME_INVALID, zangui::IDS_NAME_INVALID_CAPTION);
    return 1;
  }
  const std::string old = connection->Name();
  const bool sameSection = made_ && wizSameName(text, old);
  if (!sameSection && SectionExists(text)) {
    showError(zangui::IDS_NAME_EXISTS, zangui::IDS_NAME_EXISTS_CAPTION);
    return 1;
  }
  // A successful Create makes and links the backup page once. Later passes only rename, so the
  // chain is not built twice.
  if (!made_) {
    connection->SetName(text);
    const int r = connection->Create();
    if (r != GUI_OK) {
      // A section of that name appeared meanwhile: it is another's, never
      // taken over (a cancelled wizard deletes what it made).
      connection->SetName(std::string());
      if (r == GUI_EXISTS)
        showError(zangui::IDS_NAME_EXISTS, zangui::IDS_NAME_EXISTS_CAPTION);
      else
        showError(zangui::IDS_NAME_INVALID, zangui::IDS_NAME_INVALID_CAPTION);
      return 1;
    }
    made_ = true;
    CguiWizardPage* backup = wizard_->Adopt(std::make_unique<CguiDiaConnBackup>(wizard_));
    if (!backup->CreatePage()) return 1;
    Link(backup);
    return 0;
  }
  // The rename needs old and new names in UTF-16. An existing target name gives the exists
  // message; any other failure gives the invalid-name message.
  if (!sameSection) {
    int renamed = ZANCFG_UNUSABLE;
    {
      ZANConfig config;
      renamed = config.RenameSection(plat::utf8ToUtf16(old).c_str(), plat::utf8ToUtf16(text).c_str());
    }
    if (renamed != ZANCFG_OK) {
      showError(renamed == ZANCFG_SECTION_EXISTS ? zangui::IDS_NAME_EXISTS : zangui::IDS_NAME_INVALID,
                renamed == ZANCFG_SECTION_EXISTS ? zangui::IDS_NAME_EXISTS_CAPTION : zangui::IDS_NAME_INVALID_CAPTION);
      return 1;
    }
  }
  connection->SetName(text);
  return 0;
}

// ---- The backup page ----

CguiDiaConnBackup::CguiDiaConnBackup(CguiWizard* wizard) : CguiWizardPage(wizard, zangui::IDD_BACKUP_PAGE) {}

// Lists every other connection but this one (names compared ignoring case) and preselects a backup
// already set. Without one, "none" is checked and the list and its label are disabled.
void CguiDiaConnBackup::OnInitDialog() {
  CguiWizardPage::OnInitDialog();
  const plat::HWND list = GetDlgItem(zangui::IDC_BACKUP_LIST);
  const CguiConnection* connection = wizard_->Connection();
  const std::string own = connection != nullptr ? connection->Name() : std::string();
  for (const std::string& name : wizard_->Connections())
    if (!wizSameName(name, own))
      plat::sendMessage(list, plat::LB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(name.c_str()));
  const std::optional<std::string> backup = connection != nullptr ? connection->Backup() : std::nullopt;
  if (backup && !backup->empty()) {
    plat::checkDlgButton(m_hWnd, zangui::IDC_BACKUP_USE, plat::BST_CHECKED);
    plat::sendMessage(list, plat::LB_SELECTSTRING, static_cast<plat::WPARAM>(-1),
                      reinterpret_cast<plat::LPARAM>(backup->c_str()));
  } else {
    plat::checkDlgButton(m_hWnd, zangui::IDC_BACKUP_NONE, plat::BST_CHECKED);
    plat::enableWindow(list, false);
    plat::enableWindow(GetDlgItem(zangui::IDC_BACKUP_LABEL), false);
  }
}

// LB_GETCURSEL is negative when nothing is selected.
bool CguiDiaConnBackup::hasSelection() const {
  return plat::sendMessage(GetDlgItem(zangui::IDC_BACKUP_LIST), plat::LB_GETCURSEL, 0, 0) >= 0;
}

// With "use a backup" on, Next is enabled, and made the default button, only while a connection is
// selected.
void CguiDiaConnBackup::followSelection() {
  const bool chosen = hasSelection();
  setComplete(chosen);
  wizard_->SetNextDefault(chosen);
}

// Choosing "none" clears the selection, so nothing stale is saved, and makes the page complete at
// once.
void CguiDiaConnBackup::useBackup(bool use) {
  const plat::HWND list = GetDlgItem(zangui::IDC_BACKUP_LIST);
  plat::enableWindow(list, use);
  plat::enableWindow(GetDlgItem(zangui::IDC_BACKUP_LABEL), use);
  if (use) {
    followSelection();
    return;
  }
  plat::sendMessage(list, plat::LB_SETCURSEL, static_cast<plat::WPARAM>(-1), 0);
  setComplete(true);
  wizard_->SetNextDefault(true);
}

// Completeness starts as true and is then worked out again from the radio buttons, because the
// page may be shown again after Back.
void CguiDiaConnBackup::Show() {
  wizard_->SetFinish(false);
  setComplete(true);
  wizard_->SetCaption(loadText(zangui::IDS_BACKUP_TITLE, kWizTitleChars));
  const bool use = plat::isDlgButtonChecked(m_hWnd, zangui::IDC_BACKUP_USE) == plat::BST_CHECKED;
  if (use)
    followSelection();
  else
    wizard_->SetNextDefault(true);
  wizard_->ShowBack(true);
  CguiWizardPage::Show();
  plat::setFocus(GetDlgItem(use ? zangui::IDC_BACKUP_USE : zangui::IDC_BACKUP_NONE));
}

plat::LRESULT CguiDiaConnBackup::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM) {
  if (message != plat::WM_COMMAND) return 0;
  const int id = static_cast<int>(wParam & 0xFFFF);
  const auto code = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
  if ((id == zangui::IDC_BACKUP_USE || id == zangui::IDC_BACKUP_NONE) && code == plat::BN_CLICKED) {
    useBackup(id == zangui::IDC_BACKUP_USE);
    return 1;
  }
  if (id == zangui::IDC_BACKUP_LIST && code == plat::LBN_SELCHANGE) {
    followSelection();
    return 1;
  }
  return 0;
}

// Writes the chosen backup, or an empty one, under the connection's section. The network page is
// added and linked once, and only for a provisional connection.
int CguiDiaConnBackup::Next() {
  CguiConnection* connection = wizard_->Connection();
  if (connection == nullptr) return 1;
  const plat::HWND list = GetDlgItem(zangui::IDC_BACKUP_LIST);
  const plat::LRESULT selected = plat::sendMessage(list, plat::LB_GETCURSEL, 0, 0);
  const bool use = plat::isDlgButtonChecked(m_hWnd, zangui::IDC_BACKUP_USE) == plat::BST_CHECKED;
  // "Use a backup" with none chosen goes nowhere.
  if (use && selected < 0) return 1;
  // Choosing no backup takes back one chosen before.
  connection->SetBackup(use ? wizListText(list, selected) : std::string());
  {
    ZANConfig config;
    config.SetSection(connection->Name().c_str());
    config.SetString(u"Backup", connection->Backup()->c_str());
  }
  if (!made_ && connection->Provisional()) {
    CguiWizardPage* net = wizard_->Adopt(std::make_unique<CguiDiaConnNet>(wizard_));
    if (!net->CreatePage()) return 1;
    Link(net);
    made_ = true;
  }
  return 0;
}

// ---- The network page ----

CguiDiaConnNet::CguiDiaConnNet(CguiWizard* wizard) : CguiWizardPage(wizard, zangui::IDD_NET_PAGE) {}

// Each list item's data holds an index into libraries_. The shown name still maps to its library
// even when the list box puts items in a different order, and a failed add is skipped before any
// index is used.
void CguiDiaConnNet::OnInitDialog() {
  CguiWizardPage::OnInitDialog();
  const plat::HWND list = GetDlgItem(zangui::IDC_NET_LIST);
  for (const DriverEntry& d : ListDrivers()) {
    const plat::LRESULT index =
        plat::sendMessage(list, plat::LB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(d.name.c_str()));
    if (index < 0) continue;
    libraries_.push_back(d.library);
    plat::sendMessage(list, plat::LB_SETITEMDATA, static_cast<plat::WPARAM>(index),
                      static_cast<plat::LPARAM>(libraries_.size() - 1));
  }
}

// Only on the first visit is the first driver selected, with completeness depending on whether any
// driver exists. Later visits keep the user's choice.
void CguiDiaConnNet::Show() {
  const plat::HWND list = GetDlgItem(zangui::IDC_NET_LIST);
  if (!visited_) {
    const bool any = plat::sendMessage(list, plat::LB_GETCOUNT, 0, 0) > 0;
    if (any) plat::sendMessage(list, plat::LB_SETCURSEL, 0, 0);
    setComplete(any);
  }
  // The button keeps its text: the driver's wizard follows this page.
  wizard_->ClearFinishing();
  wizard_->SetCaption(loadText(zangui::IDS_NET_TITLE, kWizTitleChars));
  wizard_->ShowBack(true);
  CguiWizardPage::Show();
  plat::setFocus(list);
}

// A double click on a selected driver acts like Next; a selection change only updates
// completeness.
plat::LRESULT CguiDiaConnNet::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM) {
  if (message != plat::WM_COMMAND || static_cast<int>(wParam & 0xFFFF) != zangui::IDC_NET_LIST) return 0;
  const auto code = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
  const bool chosen = plat::sendMessage(GetDlgItem(zangui::IDC_NET_LIST), plat::LB_GETCURSEL, 0, 0) >= 0;
  if (code == plat::LBN_SELCHANGE) {
    setComplete(chosen);
    return 1;
  }
  if (code == plat::LBN_DBLCLK && chosen) {
    setComplete(true);
    wizard_->GoNext();
    return 1;
  }
  return 0;
}

// Example: picking driver A makes an interface for A and remembers A. Coming back and picking B
// drops A's interface before making B's. Picking A again reuses A's section. Any result other than
// finished, stay or cancelled returns 0, and since no page follows this one, GoNext leaves this
// page shown.
int CguiDiaConnNet::Next() {
  CguiConnection* connection = wizard_->Connection();
  const plat::HWND list = GetDlgItem(zangui::IDC_NET_LIST);
  const plat::LRESULT selected = plat::sendMessage(list, plat::LB_GETCURSEL, 0, 0);
  if (connection == nullptr || selected < 0) return 1;
  const auto item =
      static_cast<std::size_t>(plat::sendMessage(list, plat::LB_GETITEMDATA, static_cast<plat::WPARAM>(selected), 0));
  if (item >= libraries_.size()) return 1;
  const std::string library = libraries_[item];
  CguiInterface& interface = connection->Interface();
  // The interface made for another driver goes; one made for this driver
  // is configured again rather than left behind beside a new one.
  const bool reuse = !lastLibrary_.empty() && interface.Section() && wizSameName(library, lastLibrary_);
  if (!reuse && !lastLibrary_.empty()) {
    wizDropInterface(*connection);
    lastLibrary_.clear();
  }
  visited_ = true;
  if (!reuse) {
    const int made = connection->CreateInterface(library);
    // The connection has no free interface number left, so no interface was made and the page
    // stays.
    if (made == GUI_NO_FREE_NUMBER) {
      showError(zangui::IDS_NO_INTERFACE_NUMBER, zangui::IDS_NET_TITLE);
      return 1;
    }
    if (made != GUI_OK || !interface.Section()) {
      plat::messageBox(wizard_->m_hWnd, "Error in retrieving ini interface section name", "Error in guidiaconnet",
                       plat::MB_OK | plat::MB_ICONERROR);
      return 1;
    }
    lastLibrary_ = library;
  }
  const std::string section = *interface.Section();
  const int r = RunDriverConfig(wizard_, section, library);
  // What the driver stored is the file's now: the connection is read again
  // so that nothing kept from before overwrites it.
  {
    ZANConfig config;
    config.SetSection(connection->Name().c_str());
    connection->Read(config);
  }
  switch (r) {
    case zangui::WIZARD_FINISHED:
      wizard_->FinishAll();
      return 1;
    case zangui::WIZARD_STAY:
      return 1;
    case zangui::WIZARD_CANCELLED:
      wizDropInterface(*connection);
      lastLibrary_.clear();
      // The interface is dropped before the cancel, so a cancelled driver wizard leaves no section
      // for it behind.
      wizard_->CancelAll();
      return 1;
    default:
      return 0;
  }
}
