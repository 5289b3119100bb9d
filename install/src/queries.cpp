// What the setup program asks of and changes in the configuration file: the
// components it uses, the connections' shortcuts, the encryption migration.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/filename.h"
#include "plat/ui_answer.h"
#include "plat/types.h"
#include "zan/install.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"
#include "zaninst/zaninst.h"

namespace {

// Style flag for the message box that DeleteShortCuts shows when no install path can be read.
constexpr std::uint32_t MB_TASKMODAL = 0x00002000;
// Size of the buffer that installFile reads the install folder into.
constexpr std::uint32_t kInstallPathBytes = 260;

// Bits of the QueryZandorINIComponents result. At most one of the four encryption bits is set,
// chosen by EncryptionType 1 to 4, and only when some connection encrypts.
enum Component : std::uint32_t {
  kConfigInstalled = 0x1,
  kEncryption1 = 0x2,
  kEncryption2 = 0x4,
  kCompression = 0x8,
  kHeaderReduction = 0x10,
  kPacketFiltering = 0x20,
  kEncryption3 = 0x40,
  kEncryption4 = 0x4000,
};

struct DriverBit {
  const char16_t* library;
  std::uint32_t bit;
};
// An INTERFACE section whose NetworkDLL matches one of these names, ignoring case, adds that
// name's bit. These bits run from 0x100 to 0x2000, between the component bits.
constexpr DriverBit kDrivers[] = {
    {u"zanmobdt.dll", 0x100}, {u"zanmobmt.dll", 0x200}, {u"zanmobdr.dll", 0x400},
    {u"zanpip.dll", 0x800},   {u"zanmobps.dll", 0x1000}, {u"zanmobnr.dll", 0x2000},
};

// Every section name of the file. The buffer grows from 2048 bytes up to
// the image's size until the names fit, so a file of many connections is
// walked whole.
std::vector<std::u16string> sections(ZANConfig& config) {
  // Every name of the largest text the store holds, as wide characters.
  constexpr std::uint32_t kImageBytes = 4u << 20;
  // The size doubles (2048, 4096, … up to 4 MiB), so a file that never fits is tried twelve times
  // at most.
  for (std::uint32_t bytes = 2048;; bytes = std::min(bytes * 2, kImageBytes)) {
    // The buffer has one zeroed char more than bytes/2, so the text read back ends at a NUL as
    // long as the call writes no more than size bytes.
    std::vector<char16_t> buffer(bytes / sizeof(char16_t) + 1, u'\0');
    std::uint32_t size = bytes;
    const int rc = config.EnumSections(buffer.data(), size);
    if (rc == ZANCFG_OK) {
      std::vector<std::u16string> names;
      // Names are separated by commas. "A,B" gives "A" and "B"; a trailing comma adds nothing; an
      // empty text gives no names.
      std::u16string_view all(buffer.data());
      while (!all.empty()) {
        const auto comma = all.find(u',');
        names.emplace_back(all.substr(0, comma));
        all = comma == std::u16string_view::npos ? std::u16string_view() : all.substr(comma + 1);
      }
      return names;
    }
    // Any other error, or a buffer still too small at 4 MiB, gives an empty list, so callers walk
    // no sections.
    if (rc != ZANCFG_BUFFER_TOO_SMALL || bytes == kImageBytes) return {};
  }
}

// Reads at most chars characters of the current section's key. Any failure gives an empty string,
// which then never matches a section type.
std::u16string text(ZANConfig& config, const char16_t* key, std::uint32_t chars) {
  std::vector<char16_t> buffer(chars + 1, u'\0');
  std::uint32_t size = chars + 1;
  if (config.GetString(key, buffer.data(), size) != ZANCFG_OK) return {};
  return buffer.data();
}

// Only the value 1 counts; a missing key or any other number is false.
bool isOne(ZANConfig& config, const char16_t* key) {
  std::uint32_t value = 0;
  return config.GetValue(key, value) == ZANCFG_OK && value == 1;
}

bool isConnection(ZANConfig& config) { return text(config, u"SectionType", 127) == u"CONNECTION"; }

// Calls f(name) for each connection section, its name as the narrow text
// the shortcut functions take.
template <typename F>
void forEachConnection(ZANConfig& config, F f) {
  // Each section is made current before f runs, so f can read that connection's keys. The last
  // section walked stays current afterwards.
  for (const auto& name : sections(config)) {
    config.SetSection(name.c_str());
    if (isConnection(config)) f(plat::utf16ToUtf8(name));
  }
}

// Without an install path the object is built on an empty file name.
ZANConfig openInstallFile(const char* name) {
  const auto file = zaninst::detail::installFile(name);
  return ZANConfig(plat::utf8ToUtf16(file.value_or(std::string())).c_str());
}

}  // namespace

namespace zaninst::detail {

std::optional<std::string> installFile(std::string_view name) {
  char folder[kInstallPathBytes];
  if (!GetInstallPath(folder, sizeof folder)) return std::nullopt;
  std::string file(folder);
  if (file.empty()) return std::nullopt;
  // A folder of "/opt/zan" and a name of "ZANDOR.INI" give "/opt/zan/ZANDOR.INI". A folder that
  // already ends in '/' gets no second slash.
  if (file.back() != '/') file += '/';
  return file.append(name);
}

}  // namespace zaninst::detail

std::uint32_t QueryZandorINIComponents(const char* configurationFile) {
  std::uint32_t bits = 0;
  // A null argument means the installed ZANDOR.INI.
  ZANConfig config = configurationFile != nullptr ? ZANConfig(plat::utf8ToUtf16(configurationFile).c_str())
                                                  : openInstallFile("ZANDOR.INI");
  config.SetSection(u"ZANDOR");
  if (isOne(config, u"ConfigInstalled")) bits |= kConfigInstalled;
  bool encrypts = false;
  for (const auto& name : sections(config)) {
    config.SetSection(name.c_str());
    const std::u16string type = text(config, u"SectionType", 127);
    if (type == u"CONNECTION") {
      if (isOne(config, u"Compression")) bits |= kCompression;
      if (isOne(config, u"HeaderReduction")) bits |= kHeaderReduction;
      if (isOne(config, u"PacketFiltering")) bits |= kPacketFiltering;
      // Only whether any connection encrypts is kept; the type is read once from the product
      // section after the walk.
      encrypts = encrypts || isOne(config, u"Encryption");
    } else if (type == u"INTERFACE") {
      const std::u16string library = text(config, u"NetworkDLL", 127);
      for (const auto& d : kDrivers)
        if (plat::equalsNoCase(library, d.library)) bits |= d.bit;
    }
  }
  // An EncryptionType that is absent or outside 1 to 4 adds no bit.
  if (encrypts) {
    config.SetSection(u"ZANDOR");
    std::uint32_t type = 0;
    if (config.GetValue(u"EncryptionType", type) == ZANCFG_OK) {
      switch (type) {
        case 1: bits |= kEncryption1; break;
        case 2: bits |= kEncryption2; break;
        case 3: bits |= kEncryption3; break;
        case 4: bits |= kEncryption4; break;
        default: break;
      }
    }
  }
  return bits;
}

int CreateShortCuts() {
  // installFile("") only tests that an install path exists.
  if (!zaninst::detail::installFile("")) return 0;
  ZANConfig config = openInstallFile("ZANdor.ini");
  forEachConnection(config, [&](const std::string& name) {
    // The desktop link is made only for connections with HasShortcut 1; the program-group link is
    // made for every connection.
    if (isOne(config, u"HasShortcut")) ZanShortCut(name.c_str(), ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
    ZanShortCut(name.c_str(), ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
  });
  return 1;
}

int DeleteShortCuts() {
  if (!zaninst::detail::installFile("")) {
    // Only deletion reports a missing install path to the user; CreateShortCuts fails silently.
    plat::messageBox(0, "GetInstallPath() failed.", "Title", MB_TASKMODAL);
    return 0;
  }
  ZANConfig config = openInstallFile("ZANdor.ini");
  forEachConnection(config, [&](const std::string& name) {
    ZanShortCut(name.c_str(), ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_DELETE);
    if (isOne(config, u"HasShortcut")) ZanShortCut(name.c_str(), ZANSHORTCUT_DESKTOP, ZANSHORTCUT_DELETE);
  });
  return 1;
}

int MigrateINIL_Encrypt() {
  constexpr int kMigrated = 0;
  constexpr int kNotMigrated = 1;
  const auto file = zaninst::detail::installFile("zandor.ini");
  if (!file) return kNotMigrated;
  bool failed = false;
  {
    ZANConfig config(plat::utf8ToUtf16(*file).c_str());
    // A file that is not there has nothing to migrate; one that is there
    // and cannot be opened (a full disk, a file too large) was not migrated.
    if (!ZANConfigProblem().empty()) {
      struct stat st {};
      return stat(plat::resolveFileNoCase(file->c_str()).c_str(), &st) != 0 && errno == ENOENT ? kMigrated
                                                                                                : kNotMigrated;
    }
    config.SetSection(u"ZANDOR");
    std::uint32_t type = 0;
    // With no product-wide EncryptionType there is nothing to copy, which counts as migrated.
    if (config.GetValue(u"EncryptionType", type) != ZANCFG_OK) return kMigrated;
    for (const auto& name : sections(config)) {
      // The product section itself is skipped.
      if (plat::equalsNoCase(name, u"ZANDOR")) continue;
      config.SetSection(name.c_str());
      std::int32_t encryption = 0;
      // With EncryptionType 3, a connection with Encryption=1 gets Encryption=3, while one with
      // Encryption=0 is left alone. A failed write marks the migration failed, but the walk goes
      // on through the remaining connections.
      if (isConnection(config) && config.GetValue(u"Encryption", encryption) == ZANCFG_OK && encryption != 0 &&
          config.SetValue(u"Encryption", type) != ZANCFG_OK)
        failed = true;
    }
  }
  // The object's close writes the file; a close that could not says so in
  // the problem, which was empty once the file was open.
  return failed || !ZANConfigProblem().empty() ? kNotMigrated : kMigrated;
}

int ShowNetworkConfigPanel() { return 1; }

int GetInstallPath(char* buffer, unsigned long size) {
  // Sizes above UINT32_MAX are clamped so the narrowing does not wrap; 2^32+10 would otherwise
  // become 10.
  if (size > UINT32_MAX) size = UINT32_MAX;
  return GetInstallPath(buffer, static_cast<std::uint32_t>(size)) ? 1 : 0;
}

void ZanShortCut(const char* connection, int type, int command) {
  // The ints pass through unchanged as the enum values.
  ZanShortCut(connection, static_cast<ZANSHORTCUT_TYPE>(type), static_cast<ZANSHORTCUT_COMMAND>(command));
}
