/*
 * Dialog that renames one connection. The edit field is limited to GUI_NAME_MAX_CHARS, and OK is
 * enabled only while its trimmed text is not blank. On OK the name is checked and compared with
 * the existing sections. Then the section is renamed, its shortcuts are remade, and Backup,
 * ServiceConnection and CurrentConnection follow the new name. With authority 0 the field is
 * disabled and OK does nothing.
 */
#include "renamedlg.h"

#include <string>

#include "connection.h"
#include "plat/resource.h"
#include "plat/ui_answer.h"
#include "plat/winconst.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

namespace {

// Trims spaces and tabs only; an all-blank text gives empty. For "  Home\t", first is 2 and last
// is 5, so 4 characters, "Home", are returned.
std::string trimBlanks(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Folds only ASCII letters; every other byte must match exactly.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool hasDesktopShortcut(const std::string& section) {
  ZANConfig config;
  config.SetSection(section.c_str());
  std::uint32_t value = 0;
  // A missing or unreadable key counts as no desktop shortcut.
  return config.GetValue(u"HasShortcut", value) == ZANCFG_OK && value == 1;
}

}  // namespace

CguiRenameDlg::CguiRenameDlg(CWnd* parent, CguiConnection* connection, std::uint16_t authority)
    : CDialog(GetResourceHandle(), zangui::IDD_RENAME, parent), connection_(connection), authority_(authority) {}

void CguiRenameDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const plat::HWND edit = GetDlgItem(zangui::IDC_RENAME_NAME);
  // No longer than the store and the properties block keep.
  plat::sendMessage(edit, plat::EM_LIMITTEXT, zangui::GUI_NAME_MAX_CHARS, 0);
  plat::setDlgItemText(m_hWnd, zangui::IDC_RENAME_NAME, connection_ ? connection_->Name() : std::string());
  if (authority_ == 0) plat::enableWindow(edit, false);
  updateOk();
}

plat::LRESULT CguiRenameDlg::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM) {
  if (message == plat::WM_HELP) {
    ZanHelp(m_hWnd, zangui::kHelpComponent, ZANHELP_CONTENTS, zangui::kHelpContents);
    return 1;
  }
  if (message == plat::WM_COMMAND && static_cast<int>(wParam & 0xFFFF) == zangui::IDC_RENAME_NAME &&
      ((wParam >> 16) & 0xFFFF) == plat::EN_CHANGE) {
    updateOk();
    return 1;
  }
  return 0;
}

void CguiRenameDlg::updateOk() {
  // A text of blanks alone keeps OK disabled.
  const std::string text = trimBlanks(plat::getDlgItemText(m_hWnd, zangui::IDC_RENAME_NAME));
  plat::enableWindow(GetDlgItem(plat::IDOK), !text.empty());
}

void CguiRenameDlg::showError(unsigned text, unsigned caption) {
  char message[512] = {};
  char title[128] = {};
  plat::LoadString(GetResources(), text, message, sizeof message);
  plat::LoadString(GetResources(), caption, title, sizeof title);
  plat::messageBox(m_hWnd, message, title, plat::MB_OK | plat::MB_ICONERROR);
}

void CguiRenameDlg::OnOK() {
  // For a user or a missing connection, OK leaves the dialog open and changes nothing.
  if (connection_ == nullptr || authority_ == 0) return;
  const std::string oldName = connection_->Name();
  const std::string newName = trimBlanks(plat::getDlgItemText(m_hWnd, zangui::IDC_RENAME_NAME));
  if (newName.empty()) return;
  // The length is counted in UTF-8 bytes, so a name with non-ASCII letters can fail the check
  // while having fewer than 63 characters.
  if (newName.size() > zangui::GUI_NAME_MAX_CHARS ||
      newName.find_first_of(zangui::kNameForbidden) != std::string::npos) {
    showError(zangui::IDS_NAME_INVALID, zangui::IDS_NAME_INVALID_CAPTION);
    return;
  }
  // SectionExists ignores case. A name that differs from the old one only in case, or not at all,
  // changes only the object's name, and nothing is written.
  if (SectionExists(newName)) {
    if (!sameIgnoringCase(newName, oldName)) {
      showError(zangui::IDS_NAME_EXISTS, zangui::IDS_NAME_EXISTS_CAPTION);
      return;
    }
    // Section names ignore case: the section keeps its spelling.
    connection_->SetName(newName);
    EndDialog(0);
    return;
  }
  // If the store refuses, the dialog stays open so the name can be corrected.
  if (!rename(oldName, newName)) {
    showError(zangui::IDS_NAME_INVALID, zangui::IDS_NAME_INVALID_CAPTION);
    return;
  }
  connection_->SetName(newName);
  EndDialog(0);
}

bool CguiRenameDlg::rename(const std::string& oldName, const std::string& newName) {
  // The old links go while the old section is there: removing the desktop
  // link records HasShortcut in the section it names, and after the rename
  // that would make an empty section of the old name.
  const bool desktop = hasDesktopShortcut(oldName);
  ZanShortCut(oldName.c_str(), ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_DELETE);
  if (desktop) ZanShortCut(oldName.c_str(), ZANSHORTCUT_DESKTOP, ZANSHORTCUT_DELETE);
  // Stays UNUSABLE unless RenameSection answers, so any other result counts as failure.
  int renamed = ZANCFG_UNUSABLE;
  {
    ZANConfig config;
    renamed = config.RenameSection(plat::utf8ToUtf16(oldName).c_str(), plat::utf8ToUtf16(newName).c_str());
  }
  // On failure the shortcuts are remade under the old name, so the connection keeps the links it
  // had.
  const std::string& linked = renamed == ZANCFG_OK ? newName : oldName;
  ZanShortCut(linked.c_str(), ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
  if (desktop) ZanShortCut(linked.c_str(), ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
  // Backup and connection references change only after the section itself was renamed.
  if (renamed != ZANCFG_OK) return false;
  ReplaceBackupReferences(oldName, newName);
  ReplaceConnectionReferences(oldName, newName);
  return true;
}
