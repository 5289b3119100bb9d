/*
 * Shows and edits the number a dial-up connection dials, translated through the dialing location
 * chosen in a combo box. The constructor opens a line application and reads the number from a
 * phonebook entry, and OnInitDialog may replace it with the configured DialString. translate keeps
 * displayable_ (shown) and dialable_ (dialed) in step with the field, and it marks overrideSet_
 * once the user's text differs. OK writes a changed number back into the caller's override and
 * into g_accepted, which is shared by every dialog of the process under g_acceptedLock.
 */
#include "changesettingsdlg.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "dialstring.h"
#include "dlgitem.h"
#include "plat/ras.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

namespace zandial {
namespace {

constexpr plat::DWORD kTapiVersion = 0x10004;
constexpr plat::DWORD kTapiDialogVersion = 0x20000;
constexpr ZANHELP_COMPONENT kHelpComponent = 90000;
// Enough for any list of locations or translation a provider returns; a
// provider that asks for more is treated as an allocation failure.
constexpr plat::DWORD kTapiBufferMax = 64 * 1024;

// Guards g_accepted. That value outlives each dialog, so the next dialog of the run starts from
// what was last accepted.
std::mutex g_acceptedLock;
std::string g_accepted;

// lineInitialize requires a callback; this dialog reacts to no line events.
void lineCallback(plat::DWORD, plat::DWORD, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}

// A text of the key, when it is there and fits size bytes with its
// terminator; *tooLong tells a text that does not fit.
std::optional<std::string> configText(ZANConfig& config, const char16_t* key, std::uint32_t size,
                                      bool* tooLong = nullptr) {
  // The buffer is size bytes including the terminator. resize to strlen then drops everything
  // after the first zero byte, so "Modem" read into 128 bytes becomes a 5-character string.
  std::string buffer(size, '\0');
  std::uint32_t n = size;
  const int rc = config.GetString(key, buffer.data(), n);
  if (tooLong) *tooLong = rc == ZANCFG_BUFFER_TOO_SMALL;
  if (rc != ZANCFG_OK) return std::nullopt;
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::optional<std::string> preferredInterface(const std::string& connection) {
  ZANConfig config;
  config.SetSection(connection.c_str());
  auto name = configText(config, u"PreferredInterface", 128);
  // An empty value is treated the same as a missing one.
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// A text inside a TAPI structure's used part: size bytes at offset, up to
// its terminator; nullopt when it lies outside.
std::optional<std::string> varText(const std::vector<std::uint8_t>& buffer, plat::DWORD used, plat::DWORD size,
                                   plat::DWORD offset) {
  // The sum is taken in 64 bits so that a large offset cannot wrap. For example, offset 0xFFFFFFF0
  // with size 0x20 gives 0x100000010, which exceeds used and yields nullopt.
  const std::uint64_t end = std::uint64_t{offset} + size;
  if (size == 0 || end > used || end > buffer.size()) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(buffer.data()) + offset;
  // strnlen stops at size, so a text without a terminator still ends inside its slot.
  return std::string(text, strnlen(text, size));
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; every other byte must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Calls fill with a buffer of the structure, from first bytes, grown to
// the size the call says it needs. LINEERR_NOMEM when it asks for more than
// kTapiBufferMax.
template <class T, class Fill>
plat::LONG queryVariable(plat::DWORD first, std::vector<std::uint8_t>& buffer, Fill fill) {
  plat::DWORD size = first;
  for (;;) {
    if (size > kTapiBufferMax) return plat::LINEERR_NOMEM;
    // dwTotalSize must tell the provider the buffer's size before every call.
    buffer.assign(size, 0);
    auto* header = reinterpret_cast<T*>(buffer.data());
    header->dwTotalSize = size;
    const plat::LONG rc = fill(header);
    if (rc == plat::LINEERR_STRUCTURETOOSMALL) {
      // Doubling, with sizeof(T) as the floor, ends at the kTapiBufferMax check if the provider
      // keeps refusing.
      size = std::max<plat::DWORD>(size * 2, static_cast<plat::DWORD>(sizeof(T)));
      continue;
    }
    if (rc != 0) return rc;
    // A needed size no larger than the buffer means the answer is complete. Otherwise the next
    // round allocates exactly that size: a first call with 40 bytes that reports 900 needed is
    // repeated once with 900.
    if (header->dwNeededSize <= size) return 0;
    size = header->dwNeededSize;
  }
}

}  // namespace

std::string CChangeSettingsDlg::AcceptedNumber() {
  std::lock_guard g(g_acceptedLock);
  return g_accepted;
}

void CChangeSettingsDlg::ForgetAcceptedNumber() {
  std::lock_guard g(g_acceptedLock);
  g_accepted.clear();
}

CChangeSettingsDlg::CChangeSettingsDlg(CWnd* parent, const std::string& connection, bool rasMode,
                                       std::u16string& dialOverride)
    : CDialog(GetResourceHandle(), IDD_CHANGE_SETTINGS, parent),
      connection_(connection),
      rasMode_(rasMode),
      dialOverride_(dialOverride) {
  plat::DWORD devices = 0;
  // On failure app_ stays 0. The destructor then skips lineShutdown, and the TAPI calls that
  // follow fail and are logged.
  if (const plat::LONG rc = plat::lineInitialize(&app_, nullptr, &lineCallback, "ZANDial", &devices)) {
    // The dialog still shows the number it has, untranslated.
    app_ = 0;
    logTapi(rc, "lineInitialize");
  }
  // A non-empty override from an earlier dialog of the run counts as a user-changed number from
  // the start.
  if (!dialOverride_.empty()) {
    overrideSet_ = true;
    dialable_ = plat::utf16ToUtf8(dialOverride_);
  }
  // The number last accepted in this process becomes the starting displayable text.
  displayable_ = AcceptedNumber();
  const auto interface = preferredInterface(connection_);
  if (!interface) return;
  ZANConfig config;
  config.SetSection(interface->c_str());
  const auto entry = configText(config, u"RasPhoneBookEntry", 257);
  if (!entry || entry->empty()) return;
  // In this path the number comes only from the phonebook entry named by the connection's
  // preferred interface. Missing names just leave dialString_ empty.
  readEntryNumber(*entry);
}

CChangeSettingsDlg::~CChangeSettingsDlg() {
  if (app_ != 0) plat::lineShutdown(app_);
}

void CChangeSettingsDlg::readEntryNumber(const std::string& entry) {
  CTrace dial("DIAL");
  std::uint32_t error = 0;
  // The library is held in the ras_ member, not a local, so the looked-up function stays valid
  // while it is used.
  ras_ = plat::Module(plat::kRasModuleName, &error);
  if (!ras_) {
    dial.LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(error), "LoadLibrary");
    return;
  }
  const auto properties = ras_.symbol<plat::RasGetEntryPropertiesAFn>("RasGetEntryPropertiesA");
  if (!properties) {
    dial.LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(plat::ERROR_PROC_NOT_FOUND),
                     "GetProcAddress");
    return;
  }
  // Each failure above or here is logged and returns early, leaving dialString_ empty and
  // useDialingRules_ at its default of true.
  plat::RasEntry read;
  if (const plat::DWORD rc = properties(nullptr, entry.c_str(), read)) {
    dial.LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(rc), "RasGetEntryProperties");
    return;
  }
  const EntryNumber number = EntryDialString(read);
  dialString_ = number.dialString;
  useDialingRules_ = number.useDialingRules;
}

void CChangeSettingsDlg::logTapi(plat::LONG result, const char* call) {
  // The result is logged in hexadecimal.
  trace_.LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%x%s", static_cast<unsigned>(result), call);
}

void CChangeSettingsDlg::OnInitDialog() {
  CDlgItem(this, IDC_SETTINGS_NUMBER).LimitText(kSettingsNumberMax);
  fillLocations();
  // While initialising_ is set, translate does not read the field, which is still empty at this
  // point. Otherwise the empty text would differ from displayable_ and be taken as a user
  // override.
  initialising_ = true;
  if (!rasMode_) {
    // Outside rasMode the phonebook number is dropped in favour of the interface's DialString.
    dialString_.clear();
    if (const auto interface = preferredInterface(connection_)) {
      ZANConfig config;
      config.SetSection(interface->c_str());
      bool tooLong = false;
      if (const auto text = configText(config, u"DialString", kDialStringSize, &tooLong)) dialString_ = *text;
      // Cut, it would be another number.
      if (tooLong)
        trace_.TraceInfo(ZAN_LOCATION, "DialString of %s is longer than %zu characters, left empty", interface->c_str(),
                         kDialStringSize - 1);
    }
  }
  // A failed translation leaves the field untouched, hence the fallback text.
  if (translate() != 0) {
    // The number as it stands rather than an empty field.
    CDlgItem(this, IDC_SETTINGS_NUMBER).SetText(overrideSet_ ? displayable_ : dialString_);
  }
  initialising_ = false;
}

std::optional<std::vector<std::uint8_t>> CChangeSettingsDlg::translateCaps() {
  std::vector<std::uint8_t> buffer;
  const plat::LONG rc = queryVariable<plat::LINETRANSLATECAPS>(
      sizeof(plat::LINETRANSLATECAPS), buffer,
      [&](plat::LINETRANSLATECAPS* caps) { return plat::lineGetTranslateCaps(app_, kTapiVersion, caps); });
  if (rc != 0) {
    logTapi(rc, "lineGetTranslateCaps");
    return std::nullopt;
  }
  return buffer;
}

namespace {

struct ListedLocation {
  plat::DWORD id;
  std::string name;
};

// The locations of a lineGetTranslateCaps answer that lie inside it.
std::vector<ListedLocation> listedLocations(const std::vector<std::uint8_t>& buffer) {
  std::vector<ListedLocation> out;
  plat::LINETRANSLATECAPS caps;
  // The header is copied out rather than cast, so the byte buffer's alignment does not matter.
  std::memcpy(&caps, buffer.data(), sizeof caps);
  // Only bytes both reported as used and actually held count, whichever is smaller.
  const plat::DWORD used = std::min<plat::DWORD>(caps.dwUsedSize, static_cast<plat::DWORD>(buffer.size()));
  for (plat::DWORD i = 0; i < caps.dwNumLocations; ++i) {
    const std::uint64_t at = caps.dwLocationListOffset + std::uint64_t{i} * sizeof(plat::LINELOCATIONENTRY);
    // Entries are contiguous, so the first one that runs past the used part ends the list. An
    // entry whose name lies outside is skipped alone.
    if (at + sizeof(plat::LINELOCATIONENTRY) > used) break;
    plat::LINELOCATIONENTRY entry;
    std::memcpy(&entry, buffer.data() + at, sizeof entry);
    if (auto name = varText(buffer, used, entry.dwLocationNameSize, entry.dwLocationNameOffset))
      out.push_back({entry.dwPermanentLocationID, std::move(*name)});
  }
  return out;
}

}  // namespace

void CChangeSettingsDlg::fillLocations() {
  const auto buffer = translateCaps();
  if (!buffer) return;
  plat::LINETRANSLATECAPS caps;
  std::memcpy(&caps, buffer->data(), sizeof caps);
  const plat::HWND combo = GetDlgItem(IDC_SETTINGS_LOCATION);
  // The list is rebuilt from scratch each time, so calling this again after the dialing properties
  // dialog shows no duplicates.
  plat::sendMessage(combo, plat::CB_RESETCONTENT, 0, 0);
  for (const ListedLocation& loc : listedLocations(*buffer)) {
    const auto index =
        plat::sendMessage(combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(loc.name.c_str()));
    // The index CB_ADDSTRING returns is used, so the selection is right even if the combo sorts
    // its items.
    if (loc.id == caps.dwCurrentLocationID) plat::sendMessage(combo, plat::CB_SETCURSEL, index, 0);
  }
}

void CChangeSettingsDlg::chooseLocation(const std::string& name) {
  const auto buffer = translateCaps();
  if (!buffer) return;
  for (const ListedLocation& loc : listedLocations(*buffer)) {
    // The first location whose name matches wins. If none matches, the current location stays as
    // it was.
    if (!sameNameIgnoringCase(loc.name, name)) continue;
    if (const plat::LONG rc = plat::lineSetCurrentLocation(app_, loc.id)) logTapi(rc, "lineSetCurrentLocation");
    return;
  }
}

void CChangeSettingsDlg::locationChosen() {
  const plat::HWND combo = GetDlgItem(IDC_SETTINGS_LOCATION);
  const auto selected = plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0);
  if (selected < 0) return;
  const auto length = plat::sendMessage(combo, plat::CB_GETLBTEXTLEN, static_cast<plat::WPARAM>(selected), 0);
  if (length < 0) return;
  // The entry's own text: the field may still show the one chosen before.
  std::string name(static_cast<std::size_t>(length) + 1, '\0');
  plat::sendMessage(combo, plat::CB_GETLBTEXT, static_cast<plat::WPARAM>(selected),
                    reinterpret_cast<plat::LPARAM>(name.data()));
  name.resize(std::strlen(name.c_str()));
  chooseLocation(name);
  // The number is translated again under the newly chosen location.
  translate();
}

void CChangeSettingsDlg::sizeDroppedList() {
  const plat::HWND combo = GetDlgItem(IDC_SETTINGS_LOCATION);
  const auto count = plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0);
  const plat::Rect r = plat::getWindowRect(combo);
  // The height is one row per item plus one: with 3 items and a 20-pixel-high box the list is 80
  // pixels tall.
  plat::setWindowPos(combo, 0, 0, r.width(), static_cast<int>(count + 1) * r.height(),
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER);
}

void CChangeSettingsDlg::dialingProperties() {
  // Both the current location and the list of locations may change in this dialog, so both are
  // refreshed after it.
  const plat::LONG rc = plat::lineTranslateDialog(app_, 0, kTapiDialogVersion, m_hWnd, dialString_.c_str());
  if (rc != 0) {
    logTapi(rc, "lineTranslateDialog");
    return;
  }
  fillLocations();
  translate();
}

plat::LONG CChangeSettingsDlg::translateAddress(const std::string& number) {
  std::vector<std::uint8_t> buffer;
  const plat::LONG rc = queryVariable<plat::LINETRANSLATEOUTPUT>(
      sizeof(plat::LINETRANSLATEOUTPUT), buffer, [&](plat::LINETRANSLATEOUTPUT* out) {
        return plat::lineTranslateAddress(app_, 0, kTapiVersion, number.c_str(), 0,
                                          plat::LINETRANSLATEOPTION_CANCELCALLWAITING, out);
      });
  if (rc != 0) {
    logTapi(rc, "lineTranslateAddress");
    return rc;
  }
  plat::LINETRANSLATEOUTPUT out;
  std::memcpy(&out, buffer.data(), sizeof out);
  const auto dialable = varText(buffer, out.dwUsedSize, out.dwDialableStringSize, out.dwDialableStringOffset);
  const auto displayable = varText(buffer, out.dwUsedSize, out.dwDisplayableStringSize, out.dwDisplayableStringOffset);
  // A translation missing either text, or longer than the field holds, is refused. dialable_ and
  // displayable_ keep their earlier values.
  if (!dialable || !displayable || dialable->size() > kSettingsNumberMax || displayable->size() > kSettingsNumberMax) {
    // Neither cut nor made up: the number stays as it was.
    trace_.TraceInfo(ZAN_LOCATION, "translation of %s is missing or too long, not used", number.c_str());
    logTapi(plat::LINEERR_OPERATIONFAILED, "lineTranslateAddress");
    return plat::LINEERR_OPERATIONFAILED;
  }
  dialable_ = *dialable;
  displayable_ = *displayable;
  return 0;
}

plat::LONG CChangeSettingsDlg::translate() {
  if (!initialising_) {
    // The field takes no more than kSettingsNumberMax bytes.
    const std::string typed = CDlgItem(this, IDC_SETTINGS_NUMBER).GetText(kSettingsNumberMax);
    // Text that differs from what was last shown is taken as the user's own number.
    if (typed != displayable_) {
      overrideSet_ = true;
      displayable_ = typed;
    }
  }
  if (useDialingRules_) {
    // With dialing rules, a user's number is translated in place of the configured one. On failure
    // the field keeps its text and the error is returned.
    if (const plat::LONG rc = translateAddress(overrideSet_ ? displayable_ : dialString_)) return rc;
  } else if (overrideSet_) {
    dialable_ = displayable_;
  } else {
    // Without rules or an override, the configured number is shown and dialed unchanged.
    dialable_ = displayable_ = dialString_;
  }
  CDlgItem(this, IDC_SETTINGS_NUMBER).SetText(displayable_);
  return 0;
}

void CChangeSettingsDlg::OnOK() {
  // An override is stored only when the last translation succeeded. A cancelled dialog never
  // changes the override or g_accepted.
  if (translate() == 0 && overrideSet_) {
    dialOverride_ = plat::utf8ToUtf16(dialable_);
    std::lock_guard g(g_acceptedLock);
    g_accepted = displayable_;
  }
  // Any context help window this dialog opened is closed before the dialog ends, on both OK and
  // cancel.
  ZanHelp(m_hWnd, kHelpComponent, ZANHELP_QUIT, 0);
  CDialog::OnOK();
}

void CChangeSettingsDlg::OnCancel() {
  ZanHelp(m_hWnd, kHelpComponent, ZANHELP_QUIT, 0);
  CDialog::OnCancel();
}

plat::LRESULT CChangeSettingsDlg::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_HELP) {
    const auto* info = reinterpret_cast<const plat::HELPINFO*>(lParam);
    // A null HELPINFO gives id 0, which falls outside the range below and shows no help.
    int id = info ? info->iCtrlId : 0;
    if (id == IDC_SETTINGS_LOCATION_LABEL) id = IDC_SETTINGS_LOCATION;
    if (id == IDC_SETTINGS_NUMBER_LABEL) id = IDC_SETTINGS_NUMBER;
    // The range covers the location list, the number field and the properties button. Help on any
    // other control is still reported as handled, but shows nothing.
    if (id >= IDC_SETTINGS_LOCATION && id <= IDC_SETTINGS_PROPERTIES)
      ZanHelp(m_hWnd, kHelpComponent, ZANHELP_CONTEXTPOPUP, static_cast<unsigned long>(id));
    return 1;
  }
  if (message == plat::WM_COMMAND) {
    const int id = static_cast<int>(wParam & 0xFFFF);
    const auto code = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
    if (id == IDC_SETTINGS_LOCATION && code == plat::CBN_DROPDOWN) {
      sizeDroppedList();
      return 1;
    }
    if (id == IDC_SETTINGS_LOCATION && code == plat::CBN_SELCHANGE) {
      locationChosen();
      return 1;
    }
    if (id == IDC_SETTINGS_PROPERTIES && code == plat::BN_CLICKED) {
      dialingProperties();
      return 1;
    }
  }
  return CDialog::ProcessMessage(message, wParam, lParam);
}

}  // namespace zandial
