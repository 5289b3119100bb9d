/*
 * Reads and writes one connection's keys in its section of the product's settings file, and keeps
 * the links between sections in step. Those links are the connection's interface sections,
 * numbered "ConnInt<N>" from the product section's InterfaceIndex and named in the connection's
 * InterfaceList, other connections' Backup keys, and the product's current and service connection.
 * Create copies a template's keys into a new section. Delete removes the shortcuts, the interface
 * sections and the section itself. FillBlock and ApplyBlock carry the settings to and from the
 * properties library's fixed fields. Each section lookup goes through SectionNames, which reads
 * the whole comma-separated list again.
 */
#include "connection.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "plat/types.h"
#include "zan/install.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

namespace {

constexpr const char* kProductSection = "ZANDOR";
constexpr const char* kInterfacePrefix = "ConnInt";
constexpr const char* kInterfaceType = "INTERFACE";
constexpr const char* kTemplateFile = "defconn.pro";
// Field sizes, terminator included.
constexpr std::uint32_t kNameBytes = 64;
constexpr std::uint32_t kAutoStartBytes = 260;
// Lists grow from these sizes up to a bound no sane file reaches.
constexpr std::uint32_t kSectionListBytes = 2048;
constexpr std::uint32_t kInterfaceListBytes = 1024;
// readGrowing and SectionNames stop doubling once a buffer reaches 1 MiB; a store that still says
// the buffer is short then gives no result.
constexpr std::uint32_t kListLimitBytes = 1u << 20;
// How many "ConnInt" numbers one new interface may try.
constexpr std::uint32_t kMaxInterfaceTries = 1000;

std::u16string wide(const std::string& s) { return plat::utf8ToUtf16(s); }

bool sameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string trimmed(const std::string& s) {
  // Only blanks and tabs are trimmed; a text of nothing else gives an empty string.
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A text of the current section that fits `bytes` with its terminator.
std::optional<std::string> readText(ZANConfig& config, const char16_t* key, std::uint32_t bytes) {
  std::vector<char> buffer(bytes, '\0');
  std::uint32_t size = bytes;
  // Any result other than ZANCFG_OK, a short buffer included, gives nullopt.
  if (config.GetString(key, buffer.data(), size) != ZANCFG_OK) return std::nullopt;
  // The forced terminator keeps the string within the buffer even when the store filled it to the
  // end.
  buffer.back() = '\0';
  return std::string(buffer.data());
}

// A text read whole, the buffer doubled while the store says it is short.
std::optional<std::string> readGrowing(ZANConfig& config, const char16_t* key, std::uint32_t bytes) {
  std::vector<char> buffer(bytes, '\0');
  for (;;) {
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    const int r = config.GetString(key, buffer.data(), size);
    // Example: from 1024 bytes a short result gives 2048, then 4096, and so on. At 1 MiB another
    // short result falls through and gives nullopt.
    if (r == ZANCFG_BUFFER_TOO_SMALL && buffer.size() < kListLimitBytes) {
      buffer.assign(buffer.size() * 2, '\0');
      continue;
    }
    if (r != ZANCFG_OK) return std::nullopt;
    buffer.back() = '\0';
    return std::string(buffer.data());
  }
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The `<=` lets an item after the last comma be read. Empty items are dropped, so "a, ,b," gives
  // the two items "a" and "b".
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = trimmed(list.substr(start, comma - start));
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  return out;
}

std::string installFile(const char* name) {
  char path[1024] = {};
  // Without an install path, the bare name is returned.
  if (!GetInstallPath(path, sizeof path)) return name;
  std::string out(path);
  if (out.empty() || out.back() != '/') out += '/';
  return out + name;
}

// N of "ConnInt<N>", the number the section took; -1 for any other name.
std::int32_t interfaceNumber(const std::string& section) {
  const std::string prefix = kInterfacePrefix;
  // Only 1 to 5 digits after the prefix are accepted: "ConnInt" alone, "ConnInt123456" and
  // "ConnIntX" each give -1.
  if (section.size() <= prefix.size() || section.size() > prefix.size() + 5 ||
      section.compare(0, prefix.size(), prefix) != 0)
    return -1;
  std::int32_t n = 0;
  for (std::size_t i = prefix.size(); i < section.size(); ++i) {
    if (section[i] < '0' || section[i] > '9') return -1;
    n = n * 10 + (section[i] - '0');
  }
  // The number is kept as 16 bits, so "ConnInt70000" gives -1.
  return n <= 0xFFFF ? n : -1;
}

// Uses a ZANConfig of its own, so the section of the caller's object is not moved.
bool isInterfaceSection(const std::string& section) {
  ZANConfig config;
  config.SetSection(section.c_str());
  const auto type = readText(config, u"SectionType", kNameBytes);
  // The match is exact and case-sensitive against "INTERFACE"; a missing or unreadable SectionType
  // gives false.
  return type && *type == kInterfaceType;
}

// Copies text into a fixed field, cut to fit with its terminator.
template <std::size_t N>
void putField(char (&field)[N], const std::optional<std::string>& text) {
  std::memset(field, 0, N);
  // The field is zeroed first, so a shorter text leaves zeros behind it. A 70-byte text in a
  // 64-byte field keeps 63 bytes and the zero.
  if (text) std::memcpy(field, text->data(), std::min(text->size(), N - 1));
}

// A field's text up to its terminator or its end, whichever comes first.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field with no terminator yields all N bytes.
  return std::string(field, strnlen(field, N));
}

}  // namespace

// ---- CguiInterface ----

void CguiInterface::Read(ZANConfig& config) {
  // Without a section, the network library keeps its earlier value.
  if (!section_) return;
  config.SetSection(section_->c_str());
  if (auto dll = readText(config, u"NetworkDLL", kNameBytes)) SetNetworkDll(*dll);
}

void CguiInterface::SetNetworkDll(const std::string& text) {
  // File names ignore case: "ZANPIP.DLL" already names the library.
  std::string lower = text;
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  // "zanpip" becomes "zanpip.dll", while "ZANPIP.DLL" is kept as it is.
  networkDll_ = lower.find(".dll") == std::string::npos ? text + ".dll" : text;
}

void CguiInterface::SetSection(std::optional<std::string> section, std::int32_t index) {
  section_ = std::move(section);
  index_ = index;
}

// ---- CguiConnection ----

CguiConnection::CguiConnection() = default;

void CguiConnection::SetName(const std::string& name) { name_ = trimmed(name); }

// Reads the config's current section, which the caller must have set to this connection. A missing
// key takes its default: compression and default route on, one-button connect off, encryption at
// the highest installed level, and authentication 1.
void CguiConnection::Read(ZANConfig& config) {
  std::uint32_t flag = 0;
  // The three switches are kept as 0 or 1, however the file spells "on".
  compression_ = config.GetValue(u"Compression", flag) == ZANCFG_OK ? flag != 0 : 1;
  std::uint16_t number = 0;
  encryption_ = config.GetValue(u"Encryption", number) == ZANCFG_OK ? number : getMaxEncryptionInstalled();
  createDefaultRoute_ = config.GetValue(u"CreateDefaultRoute", flag) == ZANCFG_OK ? flag != 0 : 1;
  authentication_ = config.GetValue(u"Authentication", number) == ZANCFG_OK ? number : 1;
  oneButtonConnect_ = config.GetValue(u"OneButtonConnect", flag) == ZANCFG_OK ? flag != 0 : 0;
  backup_ = readText(config, u"Backup", kNameBytes);
  autoStart_ = readText(config, u"AutoStart", kAutoStartBytes);
  const auto preferred = readText(config, u"PreferredInterface", kNameBytes);
  // A preferred section named "ConnInt<N>" keeps N, and any other gets -1, so deleting it later
  // hands no number back.
  interface_.SetSection(preferred, preferred ? interfaceNumber(*preferred) : -1);
  // interface_.Read moves the config to the interface's section, so every key of the connection
  // must be read before it.
  interface_.Read(config);
  exists_ = true;
}

int CguiConnection::Write() {
  // Writing into a section that is gone would make it again, empty.
  if (!SectionExists(name_)) return GUI_NO_SECTION;
  {
    ZANConfig config;
    config.SetSection(name_.c_str());
    config.SetValue(u"Encryption", encryption_);
    // The switches are written as 0 or 1.
    config.SetValue(u"CreateDefaultRoute", static_cast<std::uint32_t>(createDefaultRoute_ != 0));
    config.SetValue(u"OneButtonConnect", static_cast<std::uint32_t>(oneButtonConnect_ != 0));
    config.SetValue(u"Compression", static_cast<std::uint32_t>(compression_ != 0));
    config.SetValue(u"Authentication", authentication_);
    // An absent Backup or AutoStart leaves the file's key as it stands.
    if (backup_) config.SetString(u"Backup", backup_->c_str());
    if (autoStart_) config.SetString(u"AutoStart", autoStart_->c_str());
  }
  // The program-group shortcut is made after the config's scope has ended.
  ZanShortCut(name_.c_str(), ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
  return GUI_OK;
}

int CguiConnection::Reload() {
  if (!SectionExists(name_)) return GUI_NO_SECTION;
  {
    ZANConfig config;
    config.SetSection(name_.c_str());
    std::uint32_t value = 0;
    std::uint16_t number = 0;
    // A key the file holds replaces its member; a missing key leaves the member as it was.
    if (config.GetValue(u"Encryption", number) == ZANCFG_OK) encryption_ = number;
    if (config.GetValue(u"Authentication", number) == ZANCFG_OK) authentication_ = number;
    if (config.GetValue(u"Compression", value) == ZANCFG_OK) compression_ = value != 0;
    if (config.GetValue(u"OneButtonConnect", value) == ZANCFG_OK) oneButtonConnect_ = value != 0;
    if (config.GetValue(u"CreateDefaultRoute", value) == ZANCFG_OK) createDefaultRoute_ = value != 0;
    if (backup_) config.SetString(u"Backup", backup_->c_str());
    if (autoStart_) config.SetString(u"AutoStart", autoStart_->c_str());
  }
  ZanShortCut(name_.c_str(), ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
  return GUI_OK;
}

int CguiConnection::Create() {
  // An empty name, or one longer than GUI_NAME_MAX, fails before any section is made.
  if (name_.empty() || name_.size() > GUI_NAME_MAX) return GUI_FAILED;
  ZANConfig config;
  const std::u16string section = wide(name_);
  const int made = config.CreateSection(section.c_str());
  // Another connection's (or the product's) section is not this one's.
  if (made == ZANCFG_SECTION_EXISTS) return GUI_EXISTS;
  if (made != ZANCFG_OK) return GUI_FAILED;
  const std::u16string file = wide(installFile(kTemplateFile));
  // The template is the install folder's defconn.pro; its keys are appended into the new section.
  if (config.AppendSection(section.c_str(), file.c_str()) != ZANCFG_OK) {
    // A section without the template's keys is no connection the list
    // shows, yet it would hold the name.
    config.DeleteSection(section.c_str());
    return GUI_FAILED;
  }
  config.SetSection(section.c_str());
  // A new connection starts with CreateDefaultRoute 0, whatever the template holds; Read then
  // takes that value along with the template's other keys.
  config.SetValue(u"CreateDefaultRoute", static_cast<std::uint32_t>(0));
  Read(config);
  exists_ = true;
  return GUI_OK;
}

bool CguiConnection::DeleteInterface(const std::string& section, std::int32_t index) {
  // Only a section whose SectionType is INTERFACE is deleted, so a name that points at a
  // connection or the product section removes nothing.
  if (!isInterfaceSection(section)) return false;
  ZANConfig config;
  if (config.DeleteSection(wide(section).c_str()) != ZANCFG_OK) return false;
  // A section not numbered by CreateInterface hands no number back.
  if (index < 0) return true;
  config.SetSection(kProductSection);
  // The number goes back to InterfaceIndex, so the next CreateInterface tries it first: deleting
  // ConnInt7 sets the index to 7.
  config.SetValue(u"InterfaceIndex", static_cast<std::uint16_t>(index));
  return true;
}

void CguiConnection::DeleteInterfaceIfProvisional() {
  if (provisional_ && interface_.Section()) DeleteInterface(*interface_.Section(), interface_.Index());
}

void CguiConnection::DeleteIfProvisional() {
  if (exists_ && provisional_) Delete();
}

void CguiConnection::Delete() {
  // The shortcuts go while the section is there: deleting the desktop link
  // records HasShortcut in the connection's section, which would otherwise
  // come back as an empty section that hides the name.
  const bool present = SectionExists(name_);
  // The program-group link is removed even when the section is already gone.
  ZanShortCut(name_.c_str(), ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_DELETE);
  if (present) ZanShortCut(name_.c_str(), ZANSHORTCUT_DESKTOP, ZANSHORTCUT_DELETE);
  // The preferred interface goes first, whether or not the section exists, and is cleared so that
  // a later Delete does not try it again.
  if (interface_.Section()) {
    DeleteInterface(*interface_.Section(), interface_.Index());
    interface_.SetSection(std::nullopt, 0);
  }
  if (present) {
    std::optional<std::string> list;
    {
      ZANConfig config;
      config.SetSection(name_.c_str());
      // InterfaceList may exceed a fixed field, so it is read by doubling the buffer.
      list = readGrowing(config, u"InterfaceList", kInterfaceListBytes);
    }
    // The list is the file's to say: only interface sections go with it.
    if (list) {
      for (const auto& section : splitList(*list)) {
        if (!isInterfaceSection(section)) continue;
        ZANConfig config;
        config.DeleteSection(wide(section).c_str());
      }
    }
    ZANConfig config;
    config.DeleteSection(wide(name_).c_str());
  }
  exists_ = false;
  // Backup keys naming this connection are emptied in every section left in the file.
  ReplaceBackupReferences(name_, "");
}

int CguiConnection::CreateInterface(const std::string& library) {
  // Cleared first, so a failure below leaves the connection with no interface.
  interface_.SetSection(std::nullopt, 0);
  if (!SectionExists(name_)) return GUI_NO_SECTION;
  ZANConfig config;
  config.SetSection(kProductSection);
  std::uint16_t first = 0;
  // A product section without InterfaceIndex gives GUI_NO_INDEX before any number is tried.
  if (config.GetValue(u"InterfaceIndex", first) != ZANCFG_OK) return GUI_NO_INDEX;
  std::uint32_t n = first;
  std::string section;
  // Numbers are tried upward from InterfaceIndex, skipping sections that already exist. With the
  // index at 4 and ConnInt4 present, ConnInt5 is made. Any other failure ends the search with
  // GUI_FAILED.
  for (std::uint32_t tries = 0;; ++tries, ++n) {
    // The number is kept as 16 bits.
    if (tries == kMaxInterfaceTries || n >= 0xFFFF) return GUI_NO_FREE_NUMBER;
    section = kInterfacePrefix + std::to_string(n);
    const int r = config.CreateSection(wide(section).c_str());
    if (r == ZANCFG_OK) break;
    if (r != ZANCFG_SECTION_EXISTS) return GUI_FAILED;
  }
  interface_.SetSection(section, static_cast<std::int32_t>(n));
  interface_.SetNetworkDllAsIs(library);
  // The index moves past the number taken: with ConnInt5 made, it becomes 6.
  config.SetValue(u"InterfaceIndex", static_cast<std::uint16_t>(n + 1));
  config.SetSection(section.c_str());
  config.SetString(u"NetworkDLL", library.c_str());
  // The config now points at the connection's own section, where the preferred interface and the
  // list are kept.
  config.SetSection(name_.c_str());
  config.SetString(u"PreferredInterface", section.c_str());
  const auto list = readGrowing(config, u"InterfaceList", kInterfaceListBytes);
  // The new section is appended to the existing list; with no list, it starts one alone.
  const std::string next = list ? *list + "," + section : section;
  config.SetString(u"InterfaceList", next.c_str());
  return GUI_OK;
}

// Each text field is zero-filled and cut to fit. authority comes from the caller, not from the
// connection.
void CguiConnection::FillBlock(ConnectionPropertiesBlock& block, std::uint32_t authority) const {
  putField(block.name, name_);
  putField(block.backup, backup_);
  putField(block.interfaceSection, interface_.Section());
  putField(block.networkDll, interface_.NetworkDll());
  putField(block.autoStart, autoStart_);
  block.encryption = encryption_;
  block.authentication = authentication_;
  block.compression = compression_;
  block.oneButtonConnect = oneButtonConnect_;
  block.createDefaultRoute = createDefaultRoute_;
  block.isService = isService_;
  block.authorityLevel = authority;
}

// Only the settings the dialog may change are taken; the name, interface section and network
// library stay as they are.
void CguiConnection::ApplyBlock(const ConnectionPropertiesBlock& block) {
  // The library may hand back a field without its terminator.
  const std::string backup = fieldText(block.backup);
  const std::string autoStart = fieldText(block.autoStart);
  backup_ = backup;
  autoStart_ = autoStart;
  encryption_ = block.encryption;
  authentication_ = block.authentication;
  compression_ = block.compression;
  oneButtonConnect_ = block.oneButtonConnect;
  createDefaultRoute_ = block.createDefaultRoute;
}

// ---- The file's sections ----

std::vector<std::string> SectionNames() {
  ZANConfig config;
  // The buffer is counted in char16_t units: 2048 bytes are 1024 units, and the limit check
  // compares bytes.
  std::vector<char16_t> buffer(kSectionListBytes / sizeof(char16_t), u'\0');
  for (;;) {
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t));
    const int r = config.EnumSections(buffer.data(), size);
    if (r == ZANCFG_BUFFER_TOO_SMALL && buffer.size() * sizeof(char16_t) < kListLimitBytes) {
      buffer.assign(buffer.size() * 2, u'\0');
      continue;
    }
    // A failed read gives an empty list, so SectionExists then answers false for every name.
    if (r != ZANCFG_OK) return {};
    break;
  }
  buffer.back() = u'\0';
  // The list is converted to UTF-8 and split at commas, with blanks and tabs trimmed from each
  // name.
  return splitList(plat::utf16ToUtf8(buffer.data()));
}

bool SectionExists(const std::string& name) {
  // The name is trimmed and compared ignoring ASCII case, so " home" matches the section "Home".
  const std::string wanted = trimmed(name);
  for (const auto& section : SectionNames())
    if (sameNoCase(section, wanted)) return true;
  return false;
}

void ReplaceBackupReferences(const std::string& oldName, const std::string& newName) {
  for (const auto& section : SectionNames()) {
    ZANConfig config;
    config.SetSection(section.c_str());
    const auto backup = readText(config, u"Backup", kNameBytes + 1);
    // Matches ignore case; an empty newName clears the key, as Delete uses it.
    if (backup && sameNoCase(*backup, oldName)) config.SetString(u"Backup", newName.c_str());
  }
}

void ReplaceConnectionReferences(const std::string& oldName, const std::string& newName) {
  ZANConfig config;
  config.SetSection(kProductSection);
  // Each of the two product keys that names oldName, ignoring case, is rewritten; the other keys
  // are left unchanged.
  for (const char16_t* key : {u"ServiceConnection", u"CurrentConnection"}) {
    const auto value = readText(config, key, kNameBytes);
    if (value && sameNoCase(*value, oldName)) config.SetString(key, newName.c_str());
  }
}
