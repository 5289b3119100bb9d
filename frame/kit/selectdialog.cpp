/*
 * Lets the user pick one key of a configuration section from a list. OnInitDialog widens the
 * dialog, its list and its label, moves the two buttons, and fills the label from a resource text
 * and the missing name. It then calls fillList, which reads the section's keys as one
 * '|'-separated string and adds each one to the ListBoxWnd, skipping empty keys and "default".
 * OnOK (also reached by a double click on the list) copies the selected text into m_selection and
 * ends the dialog with 1; OnCancel ends it with 2 and leaves the selection null.
 */
#include "kit/selectdialog.h"

#include <cstring>
#include <string>
#include <vector>

#include "kit/dialogtools.h"
#include "kit/rdnconfig.h"
#include "plat/resource.h"
#include "plat/types.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

// ---- ListBoxWnd ----

ListBoxWnd::ListBoxWnd(plat::HWND list) : m_list(list) {}

int ListBoxWnd::AddString(const char* text) {
  if (text == nullptr) return plat::LB_ERR;
  // The width is the text's width plus one average character. m_widest only grows, so the extent
  // is reset only when a new widest entry arrives, and 20 pixels of the list's width are held back
  // before a scroll bar is asked for.
  const int width = plat::textWidth(text) + plat::kDialogFont.averageWidth;
  if (width > m_widest) {
    m_widest = width;
    // A scroll bar only when the text would not show whole.
    SetHorizontalExtent(width > GetWidth() - 20 ? width : 0);
  }
  // Null text never reaches the list; the caller gets LB_ERR as it would from the list itself.
  return static_cast<int>(plat::sendMessage(m_list, plat::LB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(text)));
}

int ListBoxWnd::GetWidth() const { return plat::getWindowRect(m_list).width(); }

void ListBoxWnd::SetHorizontalExtent(int pixels) {
  plat::sendMessage(m_list, plat::LB_SETHORIZONTALEXTENT, static_cast<plat::WPARAM>(pixels), 0);
}

int ListBoxWnd::GetCurSel() const { return static_cast<int>(plat::sendMessage(m_list, plat::LB_GETCURSEL, 0, 0)); }

int ListBoxWnd::SetCurSel(int index) {
  return static_cast<int>(plat::sendMessage(m_list, plat::LB_SETCURSEL, static_cast<plat::WPARAM>(index), 0));
}

int ListBoxWnd::FindString(const char* text) const {
  return static_cast<int>(plat::sendMessage(m_list, plat::LB_FINDSTRING, static_cast<plat::WPARAM>(-1),
                                            reinterpret_cast<plat::LPARAM>(text)));
}

int ListBoxWnd::SelectString(const char* text) {
  return static_cast<int>(plat::sendMessage(m_list, plat::LB_SELECTSTRING, static_cast<plat::WPARAM>(-1),
                                            reinterpret_cast<plat::LPARAM>(text)));
}

// ---- The label ----

namespace kit {

void FormatLabel(const char* resourceText, const char* name, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  std::string text;
  bool named = false;
  // Only the first "%s" takes the name; a later one stays as text. For example, "Modem %s not
  // found (100%%)" with "X" gives "Modem X not found (100%)".
  for (const char* p = resourceText ? resourceText : ""; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      text += '%';
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && !named) {
      text += name ? name : "";
      named = true;
      ++p;
    } else {
      text += *p;
    }
  }
  // Example: size 4 and text "ab" followed by a two-byte character gives n = 3. Byte 3 is a
  // continuation byte, so n drops to 2 and out holds "ab".
  std::size_t n = std::min(text.size(), size - 1);
  // Never end inside a UTF-8 character.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace kit

// ---- SelectDialog ----

SelectDialog::SelectDialog(CWnd* parent, const char* missingName, ZANConfig* configuration)
    : CDialog(GetResourceHandle(), kit::IDD_SELECT, parent),
      m_parentWnd(parent),
      m_missingName(missingName),
      m_config(configuration) {
  // A window of this library is counted under its application object.
  if (const plat::HMODULE own = kit::ModuleInstance()) m_hInstance = own;
}

SelectDialog::~SelectDialog() = default;

// This window-class form makes no window and answers 0; the chooser is made from its template
// through the inherited Create.
int SelectDialog::Create(const char*, const char*, std::uint32_t, const plat::Rect&, CWnd*, unsigned) { return 0; }

void SelectDialog::Show() {
  plat::showWindow(m_hWnd, plat::SW_SHOW);
  plat::setFocus(m_hWnd);
}

// Counts the filled slots, which equals the number of names fillList added.
std::size_t SelectDialog::GetNameCount() const {
  std::size_t n = 0;
  for (const auto& name : m_names)
    if (name) ++n;
  return n;
}

void SelectDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  CenterWindow();
  // Wider than the template, so that long modem names show whole.
  const plat::Rect d = plat::getWindowRect(m_hWnd);
  // SWP_NOMOVE keeps each top-left corner, so the dialog grows by 55% and the list and label by
  // 60% to the right.
  plat::setWindowPos(m_hWnd, 0, 0, d.width() * 155 / 100, d.height(), plat::SWP_NOMOVE | plat::SWP_NOZORDER);
  for (const int id : {kit::IDC_SELECT_LIST, kit::IDC_SELECT_LABEL}) {
    const plat::HWND c = GetDlgItem(id);
    const plat::Rect r = plat::getWindowRect(c);
    plat::setWindowPos(c, 0, 0, r.width() * 16 / 10, r.height(), plat::SWP_NOMOVE | plat::SWP_NOZORDER);
  }
  const plat::Rect client = plat::getClientRect(m_hWnd);
  // Buttons are centred at one and two thirds of the client width, with their bottoms half a
  // caption height above the client's bottom. For a client 300 wide, OK is centred at 100 and
  // Cancel at 200.
  const int bottom = client.bottom - plat::captionHeight() / 2;
  const int thirds[] = {client.width() / 3, client.width() * 2 / 3};
  const int buttons[] = {plat::IDOK, plat::IDCANCEL};
  for (int i = 0; i < 2; ++i) {
    const plat::HWND b = GetDlgItem(buttons[i]);
    const plat::Rect r = plat::getWindowRect(b);
    plat::setWindowPos(b, thirds[i] - r.width() / 2, bottom - r.height(), 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
  }
  m_list = std::make_unique<ListBoxWnd>(GetDlgItem(kit::IDC_SELECT_LIST));
  char format[256] = {};
  plat::LoadString(GetResources(), kit::IDS_SELECT_MODEM_LABEL, format, sizeof format);
  char label[512] = {};
  kit::FormatLabel(format, m_missingName, label, sizeof label);
  SetWindowTextA(GetDlgItem(kit::IDC_SELECT_LABEL), label);
  fillList();
  plat::setFocus(GetDlgItem(kit::IDC_SELECT_LIST));
}

void SelectDialog::fillList() {
  if (m_config == nullptr || !m_list) return;
  // The buffer grows 256 bytes at a time while it is too small, up to 1 MiB. Past that limit, or
  // on any other failure, the list stays empty.
  std::vector<char> keys(256);
  for (;;) {
    std::uint32_t size = static_cast<std::uint32_t>(keys.size());
    const int r = m_config->GetString(nullptr, keys.data(), size);
    if (r == ZANCFG_BUFFER_TOO_SMALL && keys.size() < (1u << 20)) {
      keys.resize(keys.size() + 256);
      continue;
    }
    if (r != ZANCFG_OK) return;
    break;
  }
  std::size_t count = 0;
  const std::string all(keys.data());
  std::size_t start = 0;
  // Skipped keys take no slot, so m_names holds at most kSelectMaxNames names, packed from index
  // 0.
  while (start < all.size() && count < kit::kSelectMaxNames) {
    std::size_t bar = all.find('|', start);
    if (bar == std::string::npos) bar = all.size();
    const std::string key = all.substr(start, bar - start);
    start = bar + 1;
    if (key.empty() || plat::equalsNoCase(key, "default")) continue;
    m_names[count] = std::make_unique<char[]>(key.size() + 1);
    std::memcpy(m_names[count].get(), key.c_str(), key.size() + 1);
    m_list->AddString(m_names[count].get());
    ++count;
  }
  // On an empty list this selects nothing, and OnOK then sees LB_ERR and keeps no selection.
  m_list->SetCurSel(0);
}

plat::LRESULT SelectDialog::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    // Only the list has a help popup; help asked for elsewhere is left unhandled (0).
    if (kit::HelpControl(lParam) == kit::IDC_SELECT_LIST) {
      ZanHelp(m_hWnd, kit::kHelpComponent, ZANHELP_CONTEXTPOPUP, kit::IDD_SELECT);
      return 1;
    }
    return 0;
  }
  // The low word is the control id and the high word the notification; a double click on the list
  // acts as OK.
  if (message == plat::WM_COMMAND && static_cast<int>(wParam & 0xFFFF) == kit::IDC_SELECT_LIST &&
      ((wParam >> 16) & 0xFFFF) == plat::LBN_DBLCLK) {
    OnOK();
    return 1;
  }
  return 0;
}

void SelectDialog::OnOK() {
  const int sel = m_list ? m_list->GetCurSel() : plat::LB_ERR;
  if (sel >= 0) {
    const plat::HWND list = GetDlgItem(kit::IDC_SELECT_LIST);
    const auto len = plat::sendMessage(list, plat::LB_GETTEXTLEN, static_cast<plat::WPARAM>(sel), 0);
    if (len >= 0) {
      // LB_GETTEXTLEN leaves out the terminator, hence the +1. The buffer is terminated first, so
      // a failed LB_GETTEXT leaves an empty string rather than garbage.
      m_selection = std::make_unique<char[]>(static_cast<std::size_t>(len) + 1);
      m_selection[0] = '\0';
      plat::sendMessage(list, plat::LB_GETTEXT, static_cast<plat::WPARAM>(sel),
                        reinterpret_cast<plat::LPARAM>(m_selection.get()));
    }
  }
  ZanHelp(m_hWnd, kit::kHelpQuitComponent, ZANHELP_QUIT, 0);
  EndDialog(1);
}

void SelectDialog::OnCancel() { EndDialog(2); }
