// The private-IP driver's configuration wizard and property pages.
#include "pipconfigui.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include "GetPort.h"
#include "kit/dialogtools.h"
#include "kit/rdnconfig.h"
#include "kit/wizarddialog.h"
#include "plat/entropy.h"
#include "plat/module.h"
#include "plat/ras.h"
#include "plat/types.h"
#include "plat/ui_answer.h"
#include "privateipconfig.h"
#include "rdn.h"
#include "zan/libservices.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace pipui {
namespace {

// Location name given to every CTrace made in this file.
constexpr const char* kLocation = "PrivateIPConfig";
// The product's own section, never a connection.
constexpr const char16_t* kProductSection = u"ZANDOR";
// The port PipFinishPanel writes to both SendPort and ReceivePort when WTLS is on.
constexpr std::uint32_t kWtlsPort = 9889;
// What the WTLS port's trace-file key holds at most.
constexpr std::size_t kTraceFileChars = 2046;
// The InterfaceList buffer holds this many units plus a terminating zero.
constexpr std::size_t kInterfaceListChars = 1024;
// Starting byte size of the section-list buffer, grown in sectionNames until the list fits.
constexpr std::uint32_t kSectionListStart = 4096;
// Sections of a file are few; this bounds the growth of the list buffer.
constexpr std::uint32_t kSectionListMax = 1u << 24;

std::u16string wide(const std::string& s) { return plat::utf8ToUtf16(s); }

// A scrambled key in the clear; empty when missing.
std::string readSecret(ZANConfig& cfg, const char16_t* key) {
  // Zero-filled so the copy below always finds an end: it stops at the first zero or at
  // kPasswordChars characters, whichever comes first.
  char buffer[2 * kPasswordChars + 2] = {};
  std::uint32_t size = sizeof buffer;
  std::string out;
  if (cfg.GetEncryptedString(key, buffer, size) == ZANCFG_OK)
    out.assign(buffer, strnlen(buffer, std::min<std::size_t>(kPasswordChars, sizeof buffer)));
  // Wiped on every path, a failed read included.
  plat::secureWipe(buffer, sizeof buffer);
  return out;
}

// False when the key could not be read; callers then reset value to their own default instead of
// trusting what is left in it.
bool readNumber(ZANConfig& cfg, const char16_t* key, std::uint32_t& value) {
  return cfg.GetValue(key, value) == ZANCFG_OK;
}

// The characters are overwritten before clear(), because clear() alone leaves them in the string's
// buffer.
void wipe(std::string& secret) {
  if (!secret.empty()) plat::secureWipe(secret.data(), secret.size());
  secret.clear();
}

// Loads at most chars characters; 255 unless a caller asks for more, as the gateway question does
// with 511.
std::string resourceString(unsigned id, std::size_t chars = 255) { return kit::LoadResourceString(id, chars); }

void help(plat::HWND window, ZANHELP_COMMAND command, unsigned long id) {
  ZanHelp(window, kHelpComponent, command, id);
}

// The low word of wParam is the control id and the high word the notification code; for example
// 0x00050123 gives id 0x123 and code 5.
int commandId(plat::WPARAM wParam) { return static_cast<int>(wParam & 0xFFFF); }
std::uint32_t commandCode(plat::WPARAM wParam) { return static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF); }

// The text of a combo box: the selected entry, else what was typed.
std::string comboText(plat::HWND combo) {
  // CB_GETCURSEL is negative when nothing is selected, and typed text is then used instead.
  const auto sel = plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0);
  if (sel >= 0) {
    const auto len = plat::sendMessage(combo, plat::CB_GETLBTEXTLEN, static_cast<plat::WPARAM>(sel), 0);
    if (len >= 0) {
      // Sized one past the entry length for the terminator, then cut back at the first zero.
      std::string text(static_cast<std::size_t>(len) + 1, '\0');
      plat::sendMessage(combo, plat::CB_GETLBTEXT, static_cast<plat::WPARAM>(sel),
                        reinterpret_cast<plat::LPARAM>(text.data()));
      text.resize(std::strlen(text.c_str()));
      return text;
    }
  }
  return plat::getWindowText(combo);
}

// Opening a list shows every entry at once.
void sizeDroppedList(plat::HWND combo) {
  // The new height is count + 1 times the box's current height: with 5 entries and a 20-pixel box
  // the list is 120 pixels, one row for the edit part and one per entry.
  const auto count = plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0);
  const plat::Rect r = plat::getWindowRect(combo);
  plat::setWindowPos(combo, 0, 0, r.width(), static_cast<int>(count + 1) * r.height(),
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER);
}

void fillEntries(plat::HWND combo) {
  // Cleared first so refilling never doubles the entries.
  plat::sendMessage(combo, plat::CB_RESETCONTENT, 0, 0);
  for (const std::string& entry : PhonebookEntries())
    plat::sendMessage(combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(entry.c_str()));
}

// A command to a page with one drop-down list: opening the list, or the
// page's Help button.
plat::LRESULT listPageCommand(plat::HWND page, plat::WPARAM wParam, int combo, unsigned pageId) {
  // 1 when the command was handled here, 0 for any other command.
  if (commandId(wParam) == combo && commandCode(wParam) == plat::CBN_DROPDOWN) {
    sizeDroppedList(plat::getDlgItem(page, combo));
    return 1;
  }
  if (commandId(wParam) == kit::IDC_PAGE_HELP && commandCode(wParam) == plat::BN_CLICKED) {
    help(page, ZANHELP_CONTEXT, pageId);
    return 1;
  }
  return 0;
}

bool checked(plat::HWND dlg, int id) { return plat::isDlgButtonChecked(dlg, id) == plat::BST_CHECKED; }

// Asks about a gateway text that starts with a digit but is no dotted
// address; false when the person chose to correct it.
bool confirmGateway(plat::HWND owner, plat::HWND edit) {
  // Empty text, or text not starting with a digit, is accepted without asking.
  if (!GatewayNeedsQuestion(plat::getWindowText(edit))) return true;
  const int answer = plat::messageBox(owner, resourceString(IDS_GATEWAY_QUESTION, 511),
                                      resourceString(IDS_GATEWAY_CAPTION),
                                      plat::MB_OKCANCEL | plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
  // OK keeps the text; Cancel puts the focus back on the field so it can be corrected.
  if (answer == plat::IDOK) return true;
  plat::setFocus(edit);
  return false;
}

bool sameName(const std::u16string& a, const std::u16string& b) {
  // Lengths must match, then only A to Z are folded to lower case, so other letters must match
  // exactly.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
           return low(x) == low(y);
         });
}

std::u16string trimmed(const std::u16string& s) {
  // Spaces and tabs are cut at both ends, so " eth0 " compares equal to "eth0"; all-blank text
  // gives an empty string.
  const auto b = s.find_first_not_of(u" \t");
  if (b == std::u16string::npos) return {};
  return s.substr(b, s.find_last_not_of(u" \t") - b + 1);
}

// Whether a comma-separated list holds the name as one whole item.
bool listsName(const std::u16string& list, const std::u16string& name) {
  std::size_t start = 0;
  // The loop runs while start is at most the size, so the last item is checked even without a
  // trailing comma. For "a,b": "a" is checked, then find returns npos, which is clamped to 3, and
  // "b" is checked.
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(u',', start), list.size());
    if (sameName(trimmed(list.substr(start, comma - start)), name)) return true;
    start = comma + 1;
  }
  return false;
}

std::vector<std::u16string> sectionNames(ZANConfig& cfg) {
  // Starts at kSectionListStart bytes and retries with a larger buffer while the config reports it
  // too small.
  std::uint32_t bytes = kSectionListStart;
  std::vector<char16_t> buffer;
  for (;;) {
    // One unit beyond the byte count keeps a terminating zero even when the config fills every
    // byte.
    buffer.assign(bytes / sizeof(char16_t) + 1, u'\0');
    std::uint32_t size = bytes;
    const int rc = cfg.EnumSections(buffer.data(), size);
    if (rc == ZANCFG_OK) break;
    // Any other error, or a buffer already at kSectionListMax, gives an empty list, so no
    // connection is touched.
    if (rc != ZANCFG_BUFFER_TOO_SMALL || bytes >= kSectionListMax) return {};
    // At least double, or the size the config asked for if larger: from 4096 a reported 10000
    // gives 10000, a reported 100 gives 8192.
    bytes = std::max(bytes * 2, size);
  }
  std::vector<std::u16string> names;
  // The list is read as one comma-separated string up to its first zero; empty items are skipped,
  // so "a,,b" yields "a" and "b".
  const std::u16string all(buffer.data());
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t comma = std::min(all.find(u',', start), all.size());
    if (comma > start) names.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace

// Position of the first of the first seven table values not below stored; 7 when stored is above
// all of them, so any stored number maps to one of the eight list positions.
int BandwidthIndex(std::int32_t stored) {
  for (int i = 0; i < 7; ++i)
    if (stored <= kBandwidths[i]) return i;
  return 7;
}

bool GatewayNeedsQuestion(const std::string& text) {
  // Text starting with a letter is never questioned; text starting with a digit is questioned when
  // parseDottedAddress does not accept it.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  std::uint32_t address = 0;
  return !parseDottedAddress(text.c_str(), address);
}

bool IsPortText(const std::string& text) {
  // Only digits, at most kPortChars of them, with a value from 1 to 65535: "0", "70000", "-1" and
  // " 80" are refused, "8080" is accepted.
  if (text.empty() || text.size() > kPortChars) return false;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool SetValueInConnections(ZANConfig* config, const char16_t* key, unsigned long value) {
  if (config == nullptr || key == nullptr) return false;
  // The current section is remembered because SetSection below moves the config, and it is
  // restored at the end.
  char16_t current[256] = {};
  config->GetCurrentSectionName(current, 256);
  const std::u16string self(current);
  bool changed = false;
  // Each section other than the product's and this one is visited; the value goes only to
  // CONNECTION sections whose InterfaceList names this section.
  for (const std::u16string& name : sectionNames(*config)) {
    if (sameName(name, kProductSection) || sameName(name, self)) continue;
    // The reads and the write below all go to the section just set.
    config->SetSection(name.c_str());
    char16_t type[32] = {};
    std::uint32_t size = 32;
    // A section with no readable SectionType, or of another type, is skipped.
    if (config->GetString(u"SectionType", type, size) != ZANCFG_OK || !sameName(type, u"CONNECTION")) continue;
    std::vector<char16_t> list(kInterfaceListChars + 1, u'\0');
    size = static_cast<std::uint32_t>(list.size());
    if (config->GetString(u"InterfaceList", list.data(), size) != ZANCFG_OK) continue;
    if (!listsName(list.data(), self)) continue;
    // The result is true when at least one connection took the value.
    if (config->SetValue(key, static_cast<std::uint32_t>(value)) == ZANCFG_OK) changed = true;
  }
  // Restored so the caller's later reads and writes reach this interface's section again.
  config->SetSection(current);
  return changed;
}

std::vector<std::string> PhonebookEntries() {
  std::vector<std::string> entries;
  CTrace trace(kLocation);
  std::uint32_t error = 0;
  // The dial-up library is loaded only for this call; when it cannot be loaded the list is empty
  // and the error is only traced.
  plat::HMODULE module = plat::loadLibrary(plat::kRasModuleName, &error);
  if (module == nullptr) {
    trace.TraceDetail(kLocation, "the dial-up library cannot be loaded: %u", error);
    return entries;
  }
  auto enumEntries = reinterpret_cast<plat::RasEnumEntriesAFn>(plat::getProcAddress(module, "RasEnumEntriesA"));
  auto errorString = reinterpret_cast<plat::RasGetErrorStringAFn>(plat::getProcAddress(module, "RasGetErrorStringA"));
  if (enumEntries == nullptr) {
    trace.TraceDetail(kLocation, "the dial-up library has no RasEnumEntriesA");
  } else if (const plat::DWORD rc = enumEntries(nullptr, entries); rc != 0) {
    std::string text;
    if (errorString == nullptr || errorString(rc, text) != 0) text = "Error " + std::to_string(rc);
    trace.TraceDetail(kLocation, "RasEnumEntries failed: %s", text.c_str());
    entries.clear();
  }
  // The entries are std::string objects, so the library can be freed before they are filtered.
  plat::freeLibrary(module);
  // An entry the key cannot hold could not be dialled by name.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const std::string& e) { return e.empty() || e.size() > kEntryChars; }),
                entries.end());
  return entries;
}

}  // namespace pipui

using namespace pipui;

// ---- GatewayPanel ----

GatewayPanel::GatewayPanel(ZANConfig* configuration, WizardDialog* owner)
    : WizardPanel(IDD_GATEWAY_PANEL, owner, kit::Resources()), m_config(configuration) {}

// The LAN radio button decides which panels follow this one; RAS is the other choice.
bool GatewayPanel::useLan() const { return checked(m_hWnd, IDC_USE_LAN); }

void GatewayPanel::OnInitDialog() {
  WizardPanel::OnInitDialog();
  const plat::HWND edit = GetDlgItem(IDC_GATEWAY);
  kit::LimitText(m_hWnd, IDC_GATEWAY, kGatewayChars);
  std::uint32_t lan = 0;
  if (m_config != nullptr) {
    const std::string gateway = kit::ReadKey(*m_config, u"GatewayAddress", kGatewayChars);
    if (!gateway.empty()) SetWindowTextA(edit, gateway.c_str());
    if (!readNumber(*m_config, u"UseLan", lan)) lan = 0;
  }
  // A stored UseLan of 1 checks LAN; any other or missing value checks RAS.
  plat::checkDlgButton(m_hWnd, IDC_USE_LAN, lan == 1 ? plat::BST_CHECKED : plat::BST_UNCHECKED);
  plat::checkDlgButton(m_hWnd, IDC_USE_RAS, lan == 1 ? plat::BST_UNCHECKED : plat::BST_CHECKED);
  // Complete only when the gateway field already has text.
  SetComplete(!plat::getWindowText(edit).empty());
}

// Drops the panels after this one and makes them again for the current radio choice: RAS puts the
// entry and account panels before the finish panel, LAN goes straight to it.
void GatewayPanel::RebuildChain() {
  DestroyChain();
  WizardPanel* last = this;
  auto append = [&last](WizardPanel* panel) {
    // Each panel's window is made before it is linked behind the previous last panel.
    panel->CreatePanel();
    last->SetNext(panel);
    panel->SetPrev(last);
    last = panel;
  };
  if (!useLan()) {
    append(new RasEntryPanel(m_config, m_owner));
    append(new RasAccountPanel(m_config, m_owner));
  }
  append(new PipFinishPanel(m_config, m_owner));
}

// Moving on is blocked only when the gateway question is cancelled; the wizard frame owns the
// question box when there is one.
bool GatewayPanel::LeaveForward() {
  return confirmGateway(m_owner != nullptr ? m_owner->m_hWnd : m_hWnd, GetDlgItem(IDC_GATEWAY));
}

void GatewayPanel::Save() {
  if (m_config == nullptr) return;
  m_config->SetString(u"GatewayAddress", plat::getWindowText(GetDlgItem(IDC_GATEWAY)).c_str());
  // A new configuration always starts at table entry 3, the same value BandwidthPage falls back to
  // when nothing is stored.
  m_config->SetValue(u"Bandwidth", static_cast<std::int32_t>(kBandwidths[3]));
  m_config->SetValue(u"UseLan", static_cast<std::uint32_t>(useLan() ? 1 : 0));
}

plat::LRESULT GatewayPanel::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  // The gateway label and field share one popup topic; help is answered 1 for every control,
  // whether or not a topic was shown.
  if (message == plat::WM_HELP) {
    const int id = kit::HelpControl(lParam);
    const plat::HWND frame = m_owner != nullptr ? m_owner->m_hWnd : m_hWnd;
    if (id == IDC_GATEWAY_LABEL || id == IDC_GATEWAY) help(frame, ZANHELP_CONTEXTPOPUP, IDC_GATEWAY);
    else if (id == IDC_USE_LAN || id == IDC_USE_RAS) help(frame, ZANHELP_CONTEXTPOPUP, static_cast<unsigned long>(id));
    return 1;
  }
  if (message != plat::WM_COMMAND) return 0;
  const int id = commandId(wParam);
  const std::uint32_t code = commandCode(wParam);
  // Each edit re-checks completeness and tells the wizard whether Next is enabled.
  if (id == IDC_GATEWAY && code == plat::EN_CHANGE) {
    SetComplete(!plat::getWindowText(GetDlgItem(IDC_GATEWAY)).empty());
    if (m_owner != nullptr) m_owner->EnableNext(IsComplete());
    return 1;
  }
  // Switching between LAN and RAS rebuilds the following panels at once, so Next leads to the
  // right one.
  if ((id == IDC_USE_LAN || id == IDC_USE_RAS) && code == plat::BN_CLICKED) {
    RebuildChain();
    return 1;
  }
  return 0;
}

// ---- RasEntryPanel ----

RasEntryPanel::RasEntryPanel(ZANConfig* configuration, WizardDialog* owner)
    : WizardPanel(IDD_RAS_ENTRY_PANEL, owner, kit::Resources()), m_config(configuration) {}

void RasEntryPanel::OnInitDialog() {
  WizardPanel::OnInitDialog();
  const plat::HWND combo = GetDlgItem(IDC_RAS_ENTRY);
  // The typed entry is held to kEntryChars, the same limit PhonebookEntries and Save apply.
  plat::sendMessage(combo, plat::CB_LIMITTEXT, kEntryChars, 0);
  fillEntries(combo);
  // The first entry is selected; with an empty phonebook the panel starts incomplete.
  plat::sendMessage(combo, plat::CB_SETCURSEL, 0, 0);
  SetComplete(plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0) > 0);
}

void RasEntryPanel::Save() {
  // The selected entry wins over typed text; an empty or over-long name leaves the stored entry as
  // it is.
  const std::string entry = comboText(GetDlgItem(IDC_RAS_ENTRY));
  if (m_config != nullptr && !entry.empty() && entry.size() <= kEntryChars)
    m_config->SetString(u"RasPhoneBookEntry", entry.c_str());
}

plat::LRESULT RasEntryPanel::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    const int id = kit::HelpControl(lParam);
    if (id == IDC_RAS_ENTRY || id == IDC_RAS_ENTRY_LABEL)
      help(m_owner != nullptr ? m_owner->m_hWnd : m_hWnd, ZANHELP_CONTEXTPOPUP, IDD_RAS_ENTRY_PANEL);
    return 1;
  }
  if (message != plat::WM_COMMAND || commandId(wParam) != IDC_RAS_ENTRY) return 0;
  const plat::HWND combo = GetDlgItem(IDC_RAS_ENTRY);
  // A selection completes the panel, typing completes it only with non-empty text, and opening the
  // list only resizes it.
  switch (commandCode(wParam)) {
    case plat::CBN_SELCHANGE: SetComplete(true); break;
    case plat::CBN_EDITCHANGE: SetComplete(!plat::getWindowText(combo).empty()); break;
    case plat::CBN_DROPDOWN: sizeDroppedList(combo); return 1;
    default: return 0;
  }
  // Reached only after a selection or edit change.
  if (m_owner != nullptr) m_owner->EnableNext(IsComplete());
  return 1;
}

// ---- RasAccountPanel ----

RasAccountPanel::RasAccountPanel(ZANConfig* configuration, WizardDialog* owner)
    : WizardPanel(IDD_RAS_ACCOUNT_PANEL, owner, kit::Resources()), m_config(configuration) {}

void RasAccountPanel::OnInitDialog() {
  WizardPanel::OnInitDialog();
  kit::LimitText(m_hWnd, IDC_USER, kUserChars);
  kit::LimitText(m_hWnd, IDC_PASSWORD, kPasswordChars);
  // The account fields may stay empty, so the panel is complete from the start.
  SetComplete(true);
}

void RasAccountPanel::Save() {
  if (m_config == nullptr) return;
  const std::string user = plat::getWindowText(GetDlgItem(IDC_USER));
  if (!user.empty()) m_config->SetString(u"RasUserid", user.c_str());
  // An empty field keeps what is stored.
  std::string password = plat::getWindowText(GetDlgItem(IDC_PASSWORD));
  if (!password.empty()) m_config->SetEncryptedString(u"RasPassword", password.c_str());
  // Wiped whether or not it was stored.
  wipe(password);
}

plat::LRESULT RasAccountPanel::ProcessMessage(std::uint32_t message, plat::WPARAM, plat::LPARAM lParam) {
  if (message != plat::WM_HELP) return 0;
  const int id = kit::HelpControl(lParam);
  // Each help request answers 1; only these four controls open the panel's topic.
  if (id == IDC_USER_LABEL || id == IDC_PASSWORD_LABEL || id == IDC_USER || id == IDC_PASSWORD)
    help(m_owner != nullptr ? m_owner->m_hWnd : m_hWnd, ZANHELP_CONTEXTPOPUP, IDD_RAS_ACCOUNT_PANEL);
  return 1;
}

// ---- PipFinishPanel ----

PipFinishPanel::PipFinishPanel(ZANConfig* configuration, WizardDialog* owner)
    : FinishPanel(owner, kit::IDD_FINISH_PANEL, kit::Resources()), m_config(configuration) {}

void PipFinishPanel::Save() {
  if (m_config == nullptr) return;
  std::uint32_t wtls = 0;
  // WTLS counts as set only when EnableWTLS was read and is non-zero.
  const bool wtlsSet = readNumber(*m_config, u"EnableWTLS", wtls) && wtls != 0;
  if (wtlsSet) {
    m_config->SetValue(u"SendPort", kWtlsPort);
    m_config->SetValue(u"ReceivePort", kWtlsPort);
  }
  // WTLS tracing is turned off on each finish.
  m_config->SetValue(u"EnableWTLSTrace", std::uint32_t{0});
  const std::string install = kit::InstallFolder();
  if (!install.empty()) {
    // The trace file lies in the install folder; a path longer than kTraceFileChars leaves the key
    // as it was.
    const std::string file = (std::filesystem::path(install) / "wtls_client.trc").string();
    if (file.size() <= kTraceFileChars) m_config->SetString(u"WTLSTraceFile", file.c_str());
  }
  // The driver refuses to start when WTLS is asked for but cannot be had,
  // so the connections are told to encrypt only when it can.
  const bool usable = wtlsSet && isWtlsPortAvailable();
  // Encryption is 0 when WTLS is set and its port is available, 1 otherwise, written to every
  // connection that lists this interface.
  SetValueInConnections(m_config, u"Encryption", usable ? 0 : 1);
}

// ---- The wizard ----

void RDNConfigDialog::OnInitDialog() {
  if (m_config != nullptr) {
    // SectionType comes back as not found only for a section not yet written.
    char16_t type[32] = {};
    std::uint32_t size = 32;
    const std::string install = kit::InstallFolder();
    // A new interface starts from the driver's defaults.
    if (m_config->GetString(u"SectionType", type, size) == ZANCFG_NOT_FOUND && !install.empty()) {
      char16_t section[256] = {};
      m_config->GetCurrentSectionName(section, 256);
      // A failure is only traced; the wizard still opens on the section as it is.
      if (m_config->AppendSection(section, wide(install + "/zanpip.pro").c_str()) != ZANCFG_OK) {
        CTrace trace(kLocation);
        trace.TraceDetail(kLocation, "the defaults of zanpip.pro could not be added");
      }
    }
  }
  // The gateway panel is the only fixed panel; RebuildChain runs after SetChain has it in the
  // wizard's chain and appends the panels that follow it.
  auto gateway = std::make_unique<GatewayPanel>(m_config, this);
  GatewayPanel* first = gateway.get();
  std::vector<std::unique_ptr<WizardPanel>> chain;
  chain.push_back(std::move(gateway));
  SetChain(std::move(chain));
  first->RebuildChain();
  ShowWizard(IDS_WIZARD_TITLE);
}

// ---- GatewayPage ----

GatewayPage::GatewayPage(ZANConfig* configuration, CWnd* host)
    : ChildPage(IDD_GATEWAY_PAGE, host, configuration, kit::Resources()) {}

void GatewayPage::OnInitDialog() {
  ChildPage::OnInitDialog();
  kit::LimitText(m_hWnd, IDC_GATEWAY, kGatewayChars);
  kit::LimitText(m_hWnd, IDC_SEND_PORT, kPortChars);
  kit::LimitText(m_hWnd, IDC_RECEIVE_PORT, kPortChars);
  // With no config the fields stay empty but keep their limits.
  if (m_config == nullptr) return;
  SetWindowTextA(GetDlgItem(IDC_GATEWAY), kit::ReadKey(*m_config, u"GatewayAddress", kGatewayChars).c_str());
  SetWindowTextA(GetDlgItem(IDC_SEND_PORT), kit::ReadKey(*m_config, u"SendPort", kPortChars).c_str());
  SetWindowTextA(GetDlgItem(IDC_RECEIVE_PORT), kit::ReadKey(*m_config, u"ReceivePort", kPortChars).c_str());
}

// Returns 1 to keep the page open and 0 to accept it.
int GatewayPage::Validate() {
  const plat::HWND gateway = GetDlgItem(IDC_GATEWAY);
  // A cancelled gateway question keeps the page open without the ports message.
  if (!plat::getWindowText(gateway).empty() && !confirmGateway(m_hWnd, gateway)) return 1;
  // The driver cannot start without a gateway or with a port it cannot read.
  if (plat::getWindowText(gateway).empty() || !IsPortText(plat::getWindowText(GetDlgItem(IDC_SEND_PORT))) ||
      !IsPortText(plat::getWindowText(GetDlgItem(IDC_RECEIVE_PORT)))) {
    plat::messageBox(m_hWnd, resourceString(IDS_PORTS_MISSING), resourceString(IDS_PORTS_CAPTION),
                     plat::MB_OK | plat::MB_ICONINFORMATION | plat::MB_SYSTEMMODAL);
    return 1;
  }
  return 0;
}

void GatewayPage::Save() {
  if (m_config == nullptr) return;
  const std::string gateway = plat::getWindowText(GetDlgItem(IDC_GATEWAY));
  // Empty fields keep the stored values; ports are stored as the text typed.
  if (!gateway.empty()) m_config->SetString(u"GatewayAddress", gateway.c_str());
  const std::string send = plat::getWindowText(GetDlgItem(IDC_SEND_PORT));
  if (!send.empty()) m_config->SetString(u"SendPort", send.c_str());
  const std::string receive = plat::getWindowText(GetDlgItem(IDC_RECEIVE_PORT));
  if (!receive.empty()) m_config->SetString(u"ReceivePort", receive.c_str());
}

plat::LRESULT GatewayPage::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    const int id = kit::HelpControl(lParam);
    if (id == IDC_SEND_PORT || id == IDC_SEND_PORT_LABEL) help(m_hWnd, ZANHELP_CONTEXTPOPUP, IDC_SEND_PORT);
    else if (id == IDC_RECEIVE_PORT || id == IDC_RECEIVE_PORT_LABEL)
      help(m_hWnd, ZANHELP_CONTEXTPOPUP, IDC_RECEIVE_PORT);
    else if (id == IDC_GATEWAY || id == IDC_GATEWAY_PAGE_LABEL) help(m_hWnd, ZANHELP_CONTEXTPOPUP, IDC_GATEWAY);
    else if (id == kit::IDC_PAGE_HELP) help(m_hWnd, ZANHELP_CONTEXT, IDD_GATEWAY_PAGE);
    return 1;
  }
  if (message == plat::WM_COMMAND && commandId(wParam) == kit::IDC_PAGE_HELP && commandCode(wParam) == plat::BN_CLICKED) {
    help(m_hWnd, ZANHELP_CONTEXT, IDD_GATEWAY_PAGE);
    return 1;
  }
  return 0;
}

// ---- BandwidthPage ----

BandwidthPage::BandwidthPage(ZANConfig* configuration, CWnd* host)
    : ChildPage(IDD_BANDWIDTH_PAGE, host, configuration, kit::Resources()) {}

void BandwidthPage::OnInitDialog() {
  ChildPage::OnInitDialog();
  const plat::HWND combo = GetDlgItem(IDC_BANDWIDTH);
  // Eight names from consecutive resource ids, one for each of kBandwidths[0] to kBandwidths[7].
  for (unsigned i = 0; i < 8; ++i)
    plat::sendMessage(combo, plat::CB_ADDSTRING, 0,
                      reinterpret_cast<plat::LPARAM>(resourceString(IDS_BANDWIDTH_FIRST + i).c_str()));
  std::int32_t stored = kBandwidths[3];
  // A missing config or value falls back to kBandwidths[3], and BandwidthIndex turns the stored
  // number into a list position.
  if (m_config == nullptr || m_config->GetValue(u"Bandwidth", stored) != ZANCFG_OK) stored = kBandwidths[3];
  plat::sendMessage(combo, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(BandwidthIndex(stored)), 0);
}

void BandwidthPage::Save() {
  if (m_config == nullptr) return;
  const auto index = plat::sendMessage(GetDlgItem(IDC_BANDWIDTH), plat::CB_GETCURSEL, 0, 0);
  // Nothing selected gives a negative index, and nothing is saved.
  if (index < 0 || index > 7) return;
  // The table value is stored, not the position, so BandwidthIndex can map it back.
  m_config->SetValue(u"Bandwidth", kBandwidths[index]);
  // A LAN needs the keep-alive; a slow line would pay for it.
  SetValueInConnections(m_config, u"ALPKeepAliveInterval", index == 7 ? 30 : 0);
}

plat::LRESULT BandwidthPage::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    const int id = kit::HelpControl(lParam);
    if (id == IDC_BANDWIDTH || id == IDC_BANDWIDTH_LABEL) help(m_hWnd, ZANHELP_CONTEXTPOPUP, IDC_BANDWIDTH);
    else if (id == kit::IDC_PAGE_HELP) help(m_hWnd, ZANHELP_CONTEXT, IDD_BANDWIDTH_PAGE);
    return 1;
  }
  return message == plat::WM_COMMAND ? listPageCommand(m_hWnd, wParam, IDC_BANDWIDTH, IDD_BANDWIDTH_PAGE) : 0;
}

// ---- RasPage ----

RasPage::RasPage(ZANConfig* configuration, CWnd* host)
    : ChildPage(IDD_RAS_PAGE, host, configuration, kit::Resources()) {}

void RasPage::OnInitDialog() {
  ChildPage::OnInitDialog();
  const plat::HWND combo = GetDlgItem(IDC_RAS_PAGE_ENTRY);
  plat::sendMessage(combo, plat::CB_LIMITTEXT, kEntryChars, 0);
  kit::LimitText(m_hWnd, IDC_USER, kUserChars);
  kit::LimitText(m_hWnd, IDC_PASSWORD, kPasswordChars);
  fillEntries(combo);
  // Position 0 unless the stored entry is found exactly; CB_FINDSTRINGEXACT with -1 searches the
  // whole list from the start.
  plat::LRESULT index = 0;
  if (m_config != nullptr) {
    const std::string entry = kit::ReadKey(*m_config, u"RasPhoneBookEntry", kEntryChars);
    if (!entry.empty()) {
      const auto found =
          plat::sendMessage(combo, plat::CB_FINDSTRINGEXACT, static_cast<plat::WPARAM>(-1),
                            reinterpret_cast<plat::LPARAM>(entry.c_str()));
      if (found >= 0) index = found;
    }
    SetWindowTextA(GetDlgItem(IDC_USER), kit::ReadKey(*m_config, u"RasUserid", kUserChars).c_str());
    // The password is shown in its field, and the local copy is wiped once the field holds it.
    std::string password = readSecret(*m_config, u"RasPassword");
    SetWindowTextA(GetDlgItem(IDC_PASSWORD), password.c_str());
    wipe(password);
  }
  plat::sendMessage(combo, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(index), 0);
}

void RasPage::Save() {
  if (m_config == nullptr) return;
  const std::string user = plat::getWindowText(GetDlgItem(IDC_USER));
  if (!user.empty()) m_config->SetString(u"RasUserid", user.c_str());
  // An empty field keeps what is stored.
  std::string password = plat::getWindowText(GetDlgItem(IDC_PASSWORD));
  if (!password.empty()) m_config->SetEncryptedString(u"RasPassword", password.c_str());
  wipe(password);
  // Written last, and only when it fits the entry limit.
  const std::string entry = comboText(GetDlgItem(IDC_RAS_PAGE_ENTRY));
  if (!entry.empty() && entry.size() <= kEntryChars) m_config->SetString(u"RasPhoneBookEntry", entry.c_str());
}

plat::LRESULT RasPage::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    const int id = kit::HelpControl(lParam);
    if (id == IDC_USER || id == IDC_RAS_USER_LABEL) help(m_hWnd, ZANHELP_CONTEXTPOPUP, IDC_USER);
    else if (id == IDC_PASSWORD || id == IDC_RAS_PASSWORD_LABEL) help(m_hWnd, ZANHELP_CONTEXTPOPUP, IDC_PASSWORD);
    else if (id == IDC_RAS_PAGE_ENTRY || id == IDC_RAS_ENTRY_LABEL)
      help(m_hWnd, ZANHELP_CONTEXTPOPUP, IDC_RAS_PAGE_ENTRY);
    else help(m_hWnd, ZANHELP_CONTEXT, IDD_RAS_PAGE);
    return 1;
  }
  return message == plat::WM_COMMAND ? listPageCommand(m_hWnd, wParam, IDC_RAS_PAGE_ENTRY, IDD_RAS_PAGE) : 0;
}

// ---- WtlsPage ----

WtlsPage::WtlsPage(ZANConfig* configuration, CWnd* host)
    : ChildPage(IDD_WTLS_PAGE, host, configuration, kit::Resources()) {}

void WtlsPage::OnInitDialog() {
  ChildPage::OnInitDialog();
  kit::LimitText(m_hWnd, IDC_CERT_NAME, kCertNameChars);
  kit::LimitText(m_hWnd, IDC_CERT_PASSWORD, kPasswordChars);
  if (m_config != nullptr) {
    std::uint32_t wtls = 0;
    std::uint32_t verify = 0;
    if (!readNumber(*m_config, u"EnableWTLS", wtls)) wtls = 0;
    if (!readNumber(*m_config, u"EnableWTLSVerify", verify)) verify = 0;
    plat::checkDlgButton(m_hWnd, IDC_ENABLE_WTLS, wtls != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    plat::checkDlgButton(m_hWnd, IDC_WTLS_VERIFY, verify != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    SetWindowTextA(GetDlgItem(IDC_CERT_NAME), kit::ReadKey(*m_config, u"WTLSCertName", kCertNameChars).c_str());
    std::string password = readSecret(*m_config, u"WTLSCertPW");
    SetWindowTextA(GetDlgItem(IDC_CERT_PASSWORD), password.c_str());
    wipe(password);
  }
  // The certificate controls start enabled or disabled to match the stored switch.
  enableCertificate();
}

void WtlsPage::enableCertificate() {
  const bool on = checked(m_hWnd, IDC_ENABLE_WTLS);
  // Verify, certificate name, browse and the password with its label follow the WTLS check box.
  for (const int id : {IDC_WTLS_VERIFY, IDC_CERT_NAME, IDC_CERT_BROWSE, IDC_CERT_PASSWORD_LABEL, IDC_CERT_PASSWORD})
    plat::enableWindow(GetDlgItem(id), on);
}

void WtlsPage::browse() {
  plat::OpenFileRequest request;
  request.owner = m_hWnd;
  request.title = resourceString(IDS_CERT_TITLE);
  request.filters = {{resourceString(IDS_CERT_FILTER), "*.p12"}, {resourceString(IDS_ALL_FILTER), "*.*"}};
  request.fileName = plat::getWindowText(GetDlgItem(IDC_CERT_NAME));
  const std::optional<std::string> chosen = plat::getOpenFileName(request);
  // Cancel or an empty answer leaves the field unchanged.
  if (!chosen || chosen->empty()) return;
  std::filesystem::path file(*chosen);
  // ".p12" is added when the chosen name has no extension, so "cert" becomes "cert.p12".
  if (!file.has_extension()) file += ".p12";
  // The error_code overload keeps is_regular_file from throwing; a failed check counts as not a
  // file.
  std::error_code ec;
  // Only an existing file whose whole name the WTLS port can read back.
  if (!std::filesystem::is_regular_file(file, ec) || file.string().size() > kCertNameChars) {
    CTrace trace(kLocation);
    trace.TraceDetail(kLocation, "the certificate file %s is not usable", file.string().c_str());
    return;
  }
  SetWindowTextA(GetDlgItem(IDC_CERT_NAME), file.string().c_str());
}

void WtlsPage::Save() {
  if (m_config == nullptr) return;
  // Unlike the other pages, name and password are written as they stand, empty included.
  m_config->SetValue(u"EnableWTLS", static_cast<std::uint32_t>(checked(m_hWnd, IDC_ENABLE_WTLS) ? 1 : 0));
  m_config->SetValue(u"EnableWTLSVerify", static_cast<std::uint32_t>(checked(m_hWnd, IDC_WTLS_VERIFY) ? 1 : 0));
  m_config->SetString(u"WTLSCertName", plat::getWindowText(GetDlgItem(IDC_CERT_NAME)).c_str());
  std::string password = plat::getWindowText(GetDlgItem(IDC_CERT_PASSWORD));
  // The password is written whether or not the WTLS box is checked.
  m_config->SetEncryptedString(u"WTLSCertPW", password.c_str());
  wipe(password);
}

plat::LRESULT WtlsPage::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    const int id = kit::HelpControl(lParam);
    if (id == IDC_ENABLE_WTLS || id == IDC_WTLS_VERIFY || id == IDC_CERT_PASSWORD)
      help(m_hWnd, ZANHELP_CONTEXTPOPUP, static_cast<unsigned long>(id));
    else if (id == IDC_CERT_NAME || id == IDC_CERT_BROWSE) help(m_hWnd, ZANHELP_CONTEXTPOPUP, IDC_CERT_NAME);
    else help(m_hWnd, ZANHELP_CONTEXT, IDD_WTLS_PAGE);
    return 1;
  }
  // Only button clicks are handled; other commands return 0.
  if (message != plat::WM_COMMAND || commandCode(wParam) != plat::BN_CLICKED) return 0;
  switch (commandId(wParam)) {
    case IDC_ENABLE_WTLS: enableCertificate(); return 1;
    case IDC_CERT_BROWSE: browse(); return 1;
    case kit::IDC_PAGE_HELP: help(m_hWnd, ZANHELP_CONTEXT, IDD_WTLS_PAGE); return 1;
    default: return 0;
  }
}

// ---- The pages ----

RDN_EXPORT int GetPropertyPages(CWnd* parent, const char16_t* section, RDNPageEntry** pages) {
  // Without an output pointer no pages are made and 0 is returned.
  if (pages == nullptr) return 0;
  // Loads and unloads the port library to answer: done before the module's
  // configuration is taken.
  const bool wtls = isWtlsPortAvailable();
  // The pages are built for the configuration HandOutPages passes in: gateway and bandwidth
  // always, dial-up unless UseLan is 1, WTLS only when the port library was found.
  return kit::HandOutPages(section, pages, [parent, wtls](ZANConfig* config) {
    std::uint32_t lan = 0;
    if (!readNumber(*config, u"UseLan", lan)) lan = 0;
    kit::TitledPages made;
    made.push_back({std::make_unique<GatewayPage>(config, parent), IDS_GATEWAY_PAGE});
    made.push_back({std::make_unique<BandwidthPage>(config, parent), IDS_BANDWIDTH_PAGE});
    if (lan != 1) made.push_back({std::make_unique<RasPage>(config, parent), IDS_RAS_PAGE});
    if (wtls) made.push_back({std::make_unique<WtlsPage>(config, parent), IDS_WTLS_PAGE});
    return made;
  });
}
