/*
 * Builds the wizard panel where the user picks the modem line for a network kind, with the kit
 * helpers it uses to list data-modem lines and read the install folder. The panel loads SerialPort
 * into m_modemName when built and writes it back on each accepted edit or selection, on Back and
 * on Save. Leaving forward finds the line's profile in the install folder's modems.ini under the
 * kind's section, asking through SelectDialog when the line has no key. The profile file is then
 * appended to the interface's configuration section.
 */
#include "kit/modempanel.h"

#include <cstring>
#include <string>
#include <vector>

#include "kit/dialogtools.h"
#include "kit/rdnconfig.h"
#include "kit/selectdialog.h"
#include "kit/wizarddialog.h"
#include "plat/clock.h"
#include "plat/tapi.h"
#include "plat/types.h"
#include "zan/install.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace kit {

const char* ModemSectionName(int kind) {
  switch (kind) {
    case kDatatac: return "DATATAC";
    case kMobitex: return "MOBITEX";
    case kDataradio: return "DATARADIO";
    case kNorcom: return "NORCOM";
    case kPstn: return "PSTN";
    default: return nullptr;
  }
}

bool IsPlainFileName(std::string_view name) {
  // Refuses anything that could leave the install folder: separators, a drive colon, the dot
  // entries or a control byte; "pro.ini" passes, "../x" and "c:x" do not.
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string InstallFolder() {
  char folder[4096] = {};
  // At most 4096 bytes; a failed call or an empty path both give an empty result.
  if (!GetInstallPath(folder, sizeof folder) || folder[0] == '\0') return {};
  std::string f(folder);
  // Only one trailing slash is dropped, so callers append "/modems.ini" directly.
  if (f.back() == '/') f.pop_back();
  return f;
}

std::vector<std::string> DataModemLines(void* instance) {
  std::vector<std::string> names;
  plat::HLINEAPP app = 0;
  plat::DWORD devices = 0;
  auto ignore = [](plat::DWORD, plat::DWORD, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {};
  // The callback ignores line events: only the device list is read, and the handle is shut down
  // before returning.
  if (plat::lineInitialize(&app, instance, ignore, "myprogram", &devices) != 0) return names;
  for (plat::DWORD id = 0; id < devices; ++id) {
    plat::DWORD version = 0;
    plat::LINEEXTENSIONID ext{};
    // A device whose version cannot be negotiated ends the scan; later devices are not listed.
    if (plat::lineNegotiateAPIVersion(app, id, 0x00010003, 0x00020002, &version, &ext) != 0) break;
    std::vector<std::uint8_t> buffer(240);
    auto* caps = reinterpret_cast<plat::LINEDEVCAPS*>(buffer.data());
    bool ok = false;
    // lineGetDevCaps reports the size it needs in dwNeededSize; the buffer starts at 240 bytes and
    // is grown to that size and retried, at most four tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::memset(buffer.data(), 0, buffer.size());
      caps = reinterpret_cast<plat::LINEDEVCAPS*>(buffer.data());
      caps->dwTotalSize = static_cast<plat::DWORD>(buffer.size());
      if (plat::lineGetDevCaps(app, id, version, 0, caps) != 0) break;
      if (caps->dwNeededSize <= caps->dwTotalSize) {
        ok = true;
        break;
      }
      buffer.resize(caps->dwNeededSize);
    }
    if (!ok || !(caps->dwMediaModes & plat::LINEMEDIAMODE_DATAMODEM)) continue;
    const plat::DWORD format = caps->dwStringFormat;
    if (format != plat::STRINGFORMAT_ASCII && format != plat::STRINGFORMAT_DBCS && format != plat::STRINGFORMAT_UNICODE)
      continue;
    // The name must lie inside what the provider filled in.
    const std::uint64_t end = std::uint64_t{caps->dwLineNameOffset} + caps->dwLineNameSize;
    // The offset must lie past the fixed header and offset plus size within both the used part and
    // the buffer; the 64-bit sum cannot wrap.
    if (caps->dwLineNameSize == 0 || caps->dwLineNameOffset < sizeof(plat::LINEDEVCAPS) ||
        end > std::min<std::uint64_t>(caps->dwUsedSize, buffer.size()))
      continue;
    const auto* raw = buffer.data() + caps->dwLineNameOffset;
    std::string name;
    if (format == plat::STRINGFORMAT_UNICODE) {
      std::u16string wide;
      // Builds UTF-16 from little-endian byte pairs, stopping at a zero unit; an odd trailing byte
      // is dropped.
      for (plat::DWORD i = 0; i + 1 < caps->dwLineNameSize; i += 2) {
        const char16_t c = static_cast<char16_t>(raw[i] | (raw[i + 1] << 8));
        if (c == 0) break;
        wide.push_back(c);
      }
      name = plat::utf16ToUtf8(wide);
    } else {
      // strnlen stops at the first zero or at dwLineNameSize, so an unterminated name is not read
      // past its field.
      name.assign(reinterpret_cast<const char*>(raw), strnlen(reinterpret_cast<const char*>(raw), caps->dwLineNameSize));
    }
    if (!name.empty()) names.push_back(name);
  }
  plat::lineShutdown(app);
  return names;
}

}  // namespace kit

namespace {

constexpr const char* kLocation = "ModemPanel";
// The modem set-up program is a person's own dialog; this bounds the wait
// so the wizard cannot hang on a program that never ends.
constexpr std::uint32_t kSetupWaitMs = 10 * 60 * 1000;
// One second's pause between the set-up program ending or timing out and the list being refilled.
constexpr std::uint32_t kSetupSettleMs = 1000;
constexpr int kSetupMaxArgs = 16;
constexpr std::size_t kProfileChars = 190;

std::u16string wide(const char* s) { return plat::utf8ToUtf16(s); }

}  // namespace

ModemPanel::ModemPanel(ZANConfig* configuration, WizardDialog* owner, int kind, plat::HMODULE resources)
    : WizardPanel(kit::IDD_MODEM_PANEL, owner, resources), m_config(configuration), m_kind(kind) {
  if (m_config != nullptr) {
    const std::string name = kit::ReadKey(*m_config, u"SerialPort", kit::kSerialPortChars);
    // ReadKey gives at most kSerialPortChars characters and an empty name for a missing or longer
    // key; the terminator is copied too.
    std::memcpy(m_modemName, name.c_str(), name.size() + 1);
  }
}

ModemPanel::~ModemPanel() = default;

void ModemPanel::writeSerialPort() {
  if (m_config != nullptr) m_config->SetString(u"SerialPort", m_modemName);
}

void ModemPanel::FillModemList() {
  const plat::HWND combo = GetDlgItem(kit::IDC_MODEM_COMBO);
  plat::sendMessage(combo, plat::CB_RESETCONTENT, 0, 0);
  for (const std::string& name : kit::DataModemLines(kit::ModuleInstance()))
    plat::sendMessage(combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(name.c_str()));
}

void ModemPanel::OnInitDialog() {
  WizardPanel::OnInitDialog();
  const plat::HWND combo = GetDlgItem(kit::IDC_MODEM_COMBO);
  // Nothing longer than the key's limit can be typed, so no name is cut.
  plat::sendMessage(combo, plat::CB_LIMITTEXT, kit::kSerialPortChars, 0);
  FillModemList();
  // Without a set-up program the button would do nothing: it is not
  // offered, nor the sentence that points to it.
  std::string why;
  const bool canAdd = !setupCommand(&why).empty();
  for (const int id : {kit::IDC_ADD_MODEM, kit::IDC_ADD_MODEM_NOTE}) {
    plat::enableWindow(GetDlgItem(id), canAdd);
    plat::showWindow(GetDlgItem(id), canAdd ? plat::SW_SHOW : plat::SW_HIDE);
  }
  // The saved name is shown even if no listed line matches it; with none saved, the first listed
  // line is selected.
  if (m_modemName[0] != '\0') SetWindowTextA(combo, m_modemName);
  else plat::sendMessage(combo, plat::CB_SETCURSEL, 0, 0);
  const std::string shown = plat::getWindowText(combo);
  // Only a shown name within the key's limit is taken, saved and marks the panel complete here.
  if (!shown.empty() && shown.size() <= kit::kSerialPortChars) {
    std::memcpy(m_modemName, shown.c_str(), shown.size() + 1);
    writeSerialPort();
    SetComplete(true);
  }
}

bool ModemPanel::LeaveBack() {
  writeSerialPort();
  return true;
}

void ModemPanel::Save() { writeSerialPort(); }

plat::LRESULT ModemPanel::ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM) {
  if (message != plat::WM_COMMAND) return 0;
  const int id = static_cast<int>(wParam & 0xFFFF);
  const auto code = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
  const plat::HWND combo = GetDlgItem(kit::IDC_MODEM_COMBO);
  if (id == kit::IDC_MODEM_COMBO) {
    if (code == plat::CBN_SELCHANGE || code == plat::CBN_EDITCHANGE) {
      std::string text;
      if (code == plat::CBN_SELCHANGE) {
        // The item text is read in two steps, its length then the string, into a buffer one byte
        // longer for the terminator.
        const auto sel = plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0);
        const auto len = plat::sendMessage(combo, plat::CB_GETLBTEXTLEN, static_cast<plat::WPARAM>(sel), 0);
        if (sel >= 0 && len >= 0) {
          text.assign(static_cast<std::size_t>(len) + 1, '\0');
          plat::sendMessage(combo, plat::CB_GETLBTEXT, static_cast<plat::WPARAM>(sel),
                            reinterpret_cast<plat::LPARAM>(text.data()));
          text.resize(std::strlen(text.c_str()));
        }
        SetComplete(true);
      } else {
        text = plat::getWindowText(combo);
        SetComplete(!text.empty());
      }
      // A name that does not fit the key is refused, not cut.
      if (text.size() > kit::kSerialPortChars) {
        text.clear();
        SetComplete(false);
      }
      // Each change is written to SerialPort at once, and Next follows the panel's completeness.
      std::memcpy(m_modemName, text.c_str(), text.size() + 1);
      writeSerialPort();
      if (m_owner != nullptr) m_owner->EnableNext(IsComplete());
    } else if (code == plat::CBN_DROPDOWN) {
      // The combo is resized to count plus one times its own height, e.g. 3 lines at 24 pixels
      // make it 96 pixels tall.
      const auto count = plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0);
      const plat::Rect r = plat::getWindowRect(combo);
      plat::setWindowPos(combo, 0, 0, r.width(), static_cast<int>(count + 1) * r.height(),
                         plat::SWP_NOMOVE | plat::SWP_NOZORDER);
    }
    return 0;
  }
  if (id == kit::IDC_ADD_MODEM) {
    if (code == plat::BN_CLICKED) addModem();
    return 0;
  }
  // Commands of other controls return 1; those of the combo and the Add button return 0.
  return 1;
}

// The modem set-up program's argument vector, from the install folder's
// "modems.ini", section SETUP: an argument vector, never a command line for
// an interpreter. Empty when none is configured or it is not named by a
// full path (nothing is looked up on a search path); *why says which.
std::vector<std::string> ModemPanel::setupCommand(std::string* why) const {
  // Program is read first, then Arg1, Arg2 and on in order; the first missing key ends the list,
  // so with Arg1 and Arg3 set only Arg1 is passed.
  std::vector<std::string> argv;
  const std::string install = kit::InstallFolder();
  if (install.empty()) {
    *why = "no install folder";
    return argv;
  }
  ZANConfig modems(wide((install + "/modems.ini").c_str()).c_str());
  modems.SetSection(u"SETUP");
  const std::string program = kit::ReadKey(modems, u"Program", 4095);
  if (program.empty()) {
    *why = "no modem set-up program configured";
    return argv;
  }
  if (program.front() != '/') {
    *why = "the modem set-up program " + program + " is not a full path";
    return argv;
  }
  argv.push_back(program);
  for (int i = 1; i <= kSetupMaxArgs; ++i) {
    const std::u16string key = u"Arg" + wide(std::to_string(i).c_str());
    std::string value(4096, '\0');
    std::uint32_t size = static_cast<std::uint32_t>(value.size());
    if (modems.GetString(key.c_str(), value.data(), size) != ZANCFG_OK) break;
    value.resize(std::strlen(value.c_str()));
    argv.push_back(value);
  }
  return argv;
}

void ModemPanel::addModem() {
  std::string why;
  const std::vector<std::string> argv = setupCommand(&why);
  if (argv.empty()) {
    m_trace->TraceDetail(kLocation, "%s", why.c_str());
    return;
  }
  std::string shown;
  // The space-joined line is only for the trace; RunProgram gets the vector itself.
  for (const auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
  m_trace->TraceDetail(kLocation, "Calling RunProgram w/: %s", shown.c_str());
  plat::Process process;
  if (const std::uint32_t err = RunProgram(argv, &process); err != 0) {
    m_trace->TraceDetail(kLocation, "RunProgram failed: %u", err);
    return;
  }
  // After ten minutes the wizard goes on and refills the list even if the program is still
  // running.
  if (process.wait(kSetupWaitMs) != plat::WAIT_OBJECT_0)
    m_trace->TraceDetail(kLocation, "the modem set-up program is still running; listing the lines anyway");
  plat::sleep(kSetupSettleMs);
  FillModemList();
}

bool ModemPanel::LeaveForward() {
  // An unknown kind or no install folder keeps the panel from moving on.
  const char* sectionName = kit::ModemSectionName(m_kind);
  const std::string install = kit::InstallFolder();
  if (sectionName == nullptr || install.empty()) return false;
  ZANConfig modems(wide((install + "/modems.ini").c_str()).c_str());
  modems.SetSection(sectionName);

  std::string profile;
  // PSTN uses the section's default key; other kinds look up a key named after the chosen line.
  if (m_kind == kit::kPstn) {
    profile = kit::ReadKey(modems, u"default", kProfileChars);
    if (profile.empty()) {
      m_trace->LogErrorMsg(kit::kEvtModemsIniKey, kLocation, "%s", "modems.ini - default PSTN");
      return false;
    }
  } else {
    profile = kit::ReadKey(modems, wide(m_modemName).c_str(), kProfileChars);
    if (profile.empty()) {
      // With no key for this line, the user picks one of the section's keys; closing the chooser
      // other than with 1 keeps the panel.
      SelectDialog chooser(m_owner, m_modemName, &modems);
      if (chooser.DoModal() != 1) return false;
      if (const char* chosen = chooser.GetSelection()) profile = kit::ReadKey(modems, wide(chosen).c_str(), kProfileChars);
      if (profile.empty()) {
        m_trace->LogErrorMsg(kit::kEvtModemsIniKey, kLocation, "%s", "modems.ini - modem name");
        return true;
      }
    }
  }
  // A profile is a file of the install folder, nothing else.
  if (!kit::IsPlainFileName(profile)) {
    m_trace->LogErrorMsg(kit::kEvtModemsIniKey, kLocation, "%s", "modems.ini - profile file name");
    return true;
  }
  if (m_config != nullptr) {
    char16_t section[80] = {};
    // The profile is appended to the interface's current section as the install folder plus the
    // file name; a failure is only traced.
    m_config->GetCurrentSectionName(section, 80);
    if (m_config->AppendSection(section, wide((install + "/" + profile).c_str()).c_str()) != ZANCFG_OK)
      m_trace->TraceDetail(kLocation, "profile %s could not be added", profile.c_str());
  }
  return true;
}
