/*
 * Wraps a Profile engine around one configuration file: ZANDOR.INI in the install folder, or a
 * path given to the constructor. It adds cross-process locking, a current section, and narrow,
 * numeric and scrambled-value conversions. A constructor sets path_, then CheckConfig creates the
 * engine, the writers' file lock and the named mutex, and opens the file while holding them. Any
 * failure there sets unusable_, so later calls that reach the file give up at once, and the reason
 * is left in profileProblem(). Each such call holds a FileLock for its duration.
 */
#include "zan/zanconfig.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/namedmutex.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "profile.h"
#include "profiletext.h"
#include "zan/install.h"
#ifndef ZAN_CONFIG_INSTALLER
#include "scramble.h"
#endif

namespace {

// The named mutex is opened in the place profileHome gives for the file, so every process using
// that file meets the same one.
constexpr char kMutexName[] = "ZANCFG_MUTEX";
constexpr char kFileName[] = "ZANDOR.INI";
#ifdef ZAN_CONFIG_INSTALLER
// These limits are in char16_t units: the first two for the section name set through the wide and
// the narrow SetSection, the third for a narrow value given to SetString. SetSection copies up to
// the limit plus a terminator into section_.
constexpr std::size_t kSectionMax = 64;
constexpr std::size_t kNarrowSectionMax = 64;
constexpr std::size_t kNarrowValueMax = 511;
#else
constexpr std::size_t kSectionMax = 65;
constexpr std::size_t kNarrowSectionMax = 63;
constexpr std::size_t kNarrowValueMax = 1023;
#endif

// Cuts to at most n code units without splitting a surrogate pair.
std::u16string cut(std::u16string s, std::size_t n) {
  if (s.size() <= n) return s;
  // A cut that would end on a high surrogate drops it too. Example: "ab" followed by a surrogate
  // pair, cut to 3, gives "ab".
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
  s.resize(n);
  return s;
}

// strtoul as a 32-bit C library has it: base from the text, a minus sign
// negates modulo 2^32, overflow gives the largest value.
bool toUnsigned32(const std::string& text, std::uint32_t& out) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  out = 0;
  // strtoull would itself skip spaces and accept a sign, so a second sign or a space after the
  // first sign is refused here; otherwise "- 5" or "--5" would parse.
  if (*p == '-' || *p == '+' || *p == ' ') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 reads "0x1F" as hex and a leading 0 as octal: "010" gives 8.
  unsigned long long v = std::strtoull(p, &end, 0);
  if (end == p) return false;
  // ERANGE covers text beyond unsigned long long. Both that and any value above 32 bits become
  // 0xFFFFFFFF, with no negation.
  if (errno == ERANGE || v > 0xFFFFFFFFull) {
    out = 0xFFFFFFFFu;
  } else {
    out = static_cast<std::uint32_t>(v);
    // Example: "-5" gives 0xFFFFFFFB, and "-1" gives 0xFFFFFFFF.
    if (negative) out = 0u - out;
  }
  return true;
}

// strtol as a 32-bit C library has it: overflow clamps.
bool toSigned32(const std::string& text, std::int32_t& out) {
  errno = 0;
  char* end = nullptr;
  // strtoll skips whitespace and reads the sign itself. "3000000000" clamps to INT32_MAX,
  // "-3000000000" to INT32_MIN, and text with no digits fails.
  long long v = std::strtoll(text.c_str(), &end, 0);
  out = 0;
  if (end == text.c_str()) return false;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

// Holds the mutex for a scope; releases only what it took, so a failed take
// never gives up a hold that belongs to someone else on this thread.
class ZANConfig::FileLock {
 public:
  explicit FileLock(ZANConfig& config) : config_(config), owned_(config.lock()) {}
  ~FileLock() {
    if (owned_) config_.unlock();
  }
  // Not copyable, because a copy would release the same hold twice.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool owned() const { return owned_; }

 private:
  ZANConfig& config_;
  bool owned_;
};

// Returns the reason the last failing call stored in profileProblem(); a successful open in
// CheckConfig clears it.
std::string ZANConfigProblem() { return profileProblem(); }

// Resets the object to the state before a file is chosen. Both constructors call this before
// setting path_, and CheckConfig then builds a fresh engine.
void ZANConfig::Init() {
  engine_.reset();
  unusable_ = false;
  path_.clear();
}

ZANConfig::ZANConfig() {
  section_[0] = u'\0';
  Init();
  char folder[4096];
  // When no install folder can be read, path_ stays empty, so CheckConfig marks the object
  // unusable. profileProblem() names the registry fault, or else the missing InstallPath.
  if (GetInstallPath(folder, sizeof folder) && folder[0] != '\0') {
    std::string file(folder);
    // The folder[0] check above keeps back() off an empty string. A separator is added only when
    // missing: "/opt/zan" gives "/opt/zan/ZANDOR.INI".
    if (file.back() != '/') file += '/';
    file += kFileName;
    path_ = file;
  } else {
    std::string why = plat::registryProblem(plat::RegHive::LocalMachine);
    if (why.empty()) {
      why = "the install folder is not set: the registry value InstallPath of HKLM\\" ZAN_PRODUCT_KEY
            " is missing, empty or not an absolute path";
    }
    profileProblem() = "no configuration file " + std::string(kFileName) + ": " + why;
  }
  CheckConfig();
}

ZANConfig::ZANConfig(const char16_t* path) {
  section_[0] = u'\0';
  Init();
  // A null path leaves path_ empty, which makes the object unusable.
  if (path != nullptr) path_ = plat::utf16ToUtf8(path);
  CheckConfig();
}

void ZANConfig::CheckConfig() {
  // The engine exists even with no path. The destructor's lock then fails because fileLock_ is
  // null, so it closes the engine with writing off.
  engine_ = std::make_unique<Profile>(true);
  if (path_.empty()) {
    unusable_ = true;
    return;
  }
  // The mutex lives with the file's image, so that every process that may
  // change the file takes the same one.
  ProfileHome home = profileHome(path_.c_str());
  fileLock_ = std::make_unique<ProfileFileLock>(home.path);
  // The engine is given the writers' lock, but ownership stays with fileLock_. The destructor
  // resets engine_ before the members go.
  engine_->UseLock(fileLock_.get());
  plat::DWORD err = 0;
  mutex_ = plat::NamedMutex::open(home.place, kMutexName, &err);
  // No room for the mutex: there is none for the shared image either, and
  // reading needs neither. The engine reads a copy of its own, which needs
  // no mutex.
  const bool noRoom = mutex_ == nullptr && (err == plat::ERROR_DISK_FULL || err == plat::ERROR_FILE_TOO_LARGE);
  // Any mutex failure other than lack of room is fatal. When no folder was given, the message
  // names the runtime folder and its problem.
  if (mutex_ == nullptr && !noRoom) {
    std::string where = home.place.folder.empty() ? plat::runtimeDir() : home.place.folder;
    std::string folderProblem = home.place.folder.empty() ? plat::runtimeDirProblem() : std::string();
    profileProblem() =
        "configuration file \"" + home.path + "\": its mutex " + kMutexName + " in \"" + where + "\" cannot be opened" +
        (!folderProblem.empty()             ? ": " + folderProblem
         : err == plat::ERROR_ACCESS_DENIED ? " (a file of that name belongs to someone else or is open to others)"
         : err == plat::ERROR_DISK_FULL     ? ": the disk is full"
                                            : " (error " + std::to_string(err) + ")");
    unusable_ = true;
    return;
  }
  // Reading the file outside the mutex could meet another process's half
  // written image; without the mutex the object is unusable.
  FileLock held(*this);
  if (!held.owned()) {
    unusable_ = true;  // lock() said why
  } else if (engine_->Open(home, !noRoom                          ? nullptr
                                 : err == plat::ERROR_DISK_FULL ? "the disk is full"
                                                                : "this process's file-size limit is too low for it")) {
    profileProblem().clear();
  } else {
    unusable_ = true;
  }
}

ZANConfig::~ZANConfig() {
  if (engine_ != nullptr) {
    // Closed even when the lock cannot be taken, so the engine's memory is
    // freed; but the file is then not written: another writer may be in the
    // middle of a change. A change not yet in the file stays in the image
    // for the next holder's close.
    FileLock held(*this);
    engine_->Close(held.owned());
    engine_.reset();
  }
}

// Takes the writers' lock, then the mutex, within one profileLockWait() budget shared by both. A
// failure at either step drops the writers' lock again, so a false return leaves nothing held, and
// profileProblem() names the step that failed.
bool ZANConfig::lock() {
  // An abandoned mutex is owned all the same; the engine finds a text that
  // its dead owner left half written and reloads the file.
  if (fileLock_ == nullptr) return false;
  // Every wait ends: a holder that never lets go costs each caller the
  // bound and a clear refusal, never a hang.
  const auto deadline = std::chrono::steady_clock::now() + profileLockWait();
  // The writers' lock first: it is the one every writer of the file
  // shares, also those that cannot reach the mutex beside it.
  if (fileLock_->take(deadline) == ProfileFileLock::Taken::kTimedOut) {
    fileLock_->drop();
    profileProblem() = "configuration file \"" + fileLock_->path() + "\": " + fileLock_->why() + "; the call is given up";
    return false;
  }
  if (mutex_ == nullptr) return true;  // the engine has a copy of its own
  // The mutex gets only what is left of the budget. Example: 5000 ms with 1200 ms spent on the
  // file lock leaves 3800 ms. A spent budget gives 0, a single poll.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  plat::DWORD r = mutex_->wait(static_cast<plat::DWORD>(std::max<std::int64_t>(left.count(), 0)));
  if (r == plat::WAIT_OBJECT_0 || r == plat::WAIT_ABANDONED_0) return true;
  fileLock_->drop();
  profileProblem() = "configuration file \"" + fileLock_->path() + "\": its mutex " + kMutexName +
                     (r == plat::WAIT_TIMEOUT ? " was held by another process for longer than " +
                                                    std::to_string(profileLockWait().count()) + " ms"
                                              : std::string(" cannot be taken")) +
                     "; the call is given up";
  return false;
}

// Releases in the reverse order of lock(): the mutex first, then the writers' lock. FileLock calls
// it only when its lock() succeeded.
void ZANConfig::unlock() {
  if (mutex_ != nullptr) mutex_->release();
  if (fileLock_ != nullptr) fileLock_->drop();
}

// Returns how many lines are unreadable, copying up to `most` of them into shown and the file's
// path when asked. It returns 0 when the object is unusable or the lock cannot be taken.
std::size_t ZANConfig::UnreadableLines(std::vector<std::string>& shown, std::size_t most, std::string* path) {
  if (unusable_) return 0;
  FileLock held(*this);
  if (!held.owned()) return 0;
  if (path != nullptr) *path = engine_->Path();
  return engine_->UnreadableLines(&shown, most);
}

// Builds a message naming up to five lines, or returns empty text when there are none. Example: 7
// lines with 5 shown end in "... and 2 more".
std::string ZANConfig::UnreadableLines() {
  constexpr std::size_t kNamed = 5;
  std::vector<std::string> shown;
  std::string path;
  const std::size_t n = UnreadableLines(shown, kNamed, &path);
  if (n == 0) return {};
  std::string lines;
  for (const std::string& line : shown) lines += (lines.empty() ? "\"" : ", \"") + line + "\"";
  if (n > shown.size()) lines += " and " + std::to_string(n - shown.size()) + " more";
  return "configuration file \"" + path + "\" has " + std::to_string(n) + (n == 1 ? " line" : " lines") +
         " that cannot be read (" + lines + "); they are kept as they are, but what they hold is not used";
}

// A null name sets an empty section. A longer name is cut to kSectionMax units without splitting a
// surrogate pair.
void ZANConfig::SetSection(const char16_t* name) {
  std::u16string s = cut(name == nullptr ? u"" : name, kSectionMax);
  std::memcpy(section_, s.c_str(), (s.size() + 1) * sizeof(char16_t));
}

// The narrow limit counts UTF-16 units after conversion, not UTF-8 bytes.
void ZANConfig::SetSection(const char* name) {
  std::u16string s = cut(plat::utf8ToUtf16(name == nullptr ? "" : name), kNarrowSectionMax);
  std::memcpy(section_, s.c_str(), (s.size() + 1) * sizeof(char16_t));
}

// Reads only section_, so it also works on an unusable object. size counts units including the
// terminator, so an empty section needs 1.
int ZANConfig::GetCurrentSectionName(char16_t* buffer, std::uint32_t size) {
  std::size_t len = std::char_traits<char16_t>::length(section_);
  if (buffer == nullptr || len + 1 > size) return ZANCFG_BUFFER_TOO_SMALL;
  std::memcpy(buffer, section_, (len + 1) * sizeof(char16_t));
  return ZANCFG_OK;
}

// Sizes and result codes come from the engine; this overload only adds the unusable and lock
// checks.
int ZANConfig::GetString(const char16_t* key, char16_t* buffer, std::uint32_t& size) {
  if (unusable_) return ZANCFG_UNUSABLE;
  FileLock held(*this);
  if (!held.owned()) return ZANCFG_UNUSABLE;
  return engine_->GetString(section_, key, buffer, size);
}

// Reads the wide value under the lock, then converts it to UTF-8 outside it. size is in bytes: on
// return it holds the bytes needed, terminator included, or 0 when the key is missing.
int ZANConfig::GetString(const char16_t* key, char* buffer, std::uint32_t& size) {
  if (unusable_) return ZANCFG_UNUSABLE;
  if (size != 0 && buffer != nullptr) buffer[0] = '\0';
  // A null buffer with a nonzero size is reported as not found. A null buffer with size 0 goes on
  // and reports the size needed.
  if (buffer == nullptr && size != 0) return ZANCFG_NOT_FOUND;
  std::u16string wide;
  int r = 0;
  {
    FileLock held(*this);
    if (!held.owned()) return ZANCFG_UNUSABLE;
    r = engine_->GetValue(section_, key, wide);
  }
  if (r != 0) {
    size = 0;
    return ZANCFG_NOT_FOUND;
  }
  std::string text = plat::utf16ToUtf8(wide);
  if (key == nullptr) {
    // A key list keeps whole keys only.
    std::size_t fit = 0;
    // Copies only up to the last '|' that still leaves room for a terminator. Example: "ab|cd|"
    // with size 5: the bar at 2 fits (3 < 5) and the bar at 5 does not. So "ab|" is copied, 7 is
    // returned and the code is BUFFER_TOO_SMALL. An empty list gives OK with size 0.
    for (std::size_t bar = text.find('|'); bar != std::string::npos && bar + 1 < size; bar = text.find('|', bar + 1)) {
      fit = bar + 1;
    }
    if (size != 0) {
      std::memcpy(buffer, text.data(), fit);
      buffer[fit] = '\0';
    }
    std::uint32_t need = text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1);
    size = need;
    return fit == text.size() ? ZANCFG_OK : ZANCFG_BUFFER_TOO_SMALL;
  }
  // text.size() < size means the text and its terminator both fit.
  if (text.size() < size) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    size = static_cast<std::uint32_t>(text.size() + 1);
    return ZANCFG_OK;
  }
  // The buffer gets a cut copy, and size still reports the full need.
  if (size != 0) plat::copyUtf8Truncated(buffer, size, text);
  size = static_cast<std::uint32_t>(text.size() + 1);
  return ZANCFG_BUFFER_TOO_SMALL;
}

// Reads at most 64 units plus a terminator. Both OK and BUFFER_TOO_SMALL hand the converted text
// on for parsing, and the code passes back to the caller.
int ZANConfig::readValue(const char16_t* key, char* digits, std::size_t size) {
  char16_t wide[65];
  std::uint32_t n = 65;
  digits[0] = '\0';
  int r = GetString(key, wide, n);
  if (r == ZANCFG_OK || r == ZANCFG_BUFFER_TOO_SMALL) plat::copyUtf8Truncated(digits, size, plat::utf16ToUtf8(wide));
  return r;
}

int ZANConfig::GetValue(const char16_t* key, std::uint32_t& value) {
  char digits[256];
  value = 0;
  int r = readValue(key, digits, sizeof digits);
  if (r != ZANCFG_OK && r != ZANCFG_BUFFER_TOO_SMALL) return r;
  // 0xFFFFFFFF is refused, so overflow and "-1" both fail. Text that does not parse also gives
  // ZANCFG_UNUSABLE, not NOT_FOUND.
  if (!toUnsigned32(digits, value) || value == 0xFFFFFFFFu) return ZANCFG_UNUSABLE;
  return r;
}

int ZANConfig::GetValue(const char16_t* key, std::int32_t& value) {
  char digits[256];
  value = 0;
  int r = readValue(key, digits, sizeof digits);
  if (r != ZANCFG_OK && r != ZANCFG_BUFFER_TOO_SMALL) return r;
  if (!toSigned32(digits, value)) return ZANCFG_UNUSABLE;
  return r;
}

int ZANConfig::GetValue(const char16_t* key, std::uint16_t& value) {
  std::uint32_t v = 0;
  int r = GetValue(key, v);
  // Keeps the low 16 bits: 70000 gives 4464.
  value = static_cast<std::uint16_t>(v);
  return r;
}

int ZANConfig::GetValue(const char16_t* key, std::int16_t& value) {
  std::int32_t v = 0;
  int r = GetValue(key, v);
  // Keeps the low 16 bits: 40000 gives -25536.
  value = static_cast<std::int16_t>(v);
  return r;
}

int ZANConfig::SetString(const char16_t* key, const char16_t* value) {
  if (unusable_) return ZANCFG_UNUSABLE;
  FileLock held(*this);
  if (!held.owned()) return ZANCFG_UNUSABLE;
  // Any engine refusal is reported as ZANCFG_NOT_FOUND.
  return engine_->SetString(section_, key, value) ? ZANCFG_OK : ZANCFG_NOT_FOUND;
}

int ZANConfig::SetString(const char16_t* key, const char* value) {
  // A null value is passed on as a null wide value. Any other value is cut to kNarrowValueMax
  // units after conversion.
  if (value == nullptr) return SetString(key, static_cast<const char16_t*>(nullptr));
  std::u16string wide = cut(plat::utf8ToUtf16(value), kNarrowValueMax);
  return SetString(key, wide.c_str());
}

// Numbers are written as decimal text through the narrow SetString; GetValue reads them back with
// base 0.
int ZANConfig::SetValue(const char16_t* key, std::uint32_t value) {
  return SetString(key, std::to_string(value).c_str());
}
int ZANConfig::SetValue(const char16_t* key, std::int32_t value) {
  return SetString(key, std::to_string(value).c_str());
}
int ZANConfig::SetValue(const char16_t* key, std::int16_t value) {
  return SetString(key, std::to_string(value).c_str());
}
int ZANConfig::SetValue(const char16_t* key, std::uint16_t value) {
  return SetString(key, std::to_string(value).c_str());
}

#ifndef ZAN_CONFIG_INSTALLER

// Unscrambles the stored hex with the current key and copies the clear text only when all of it
// fits. On success size is the length without the terminator; on BUFFER_TOO_SMALL it counts the
// terminator.
int ZANConfig::GetEncryptedString(const char16_t* key, char* out, std::uint32_t& size) {
  if (unusable_) return ZANCFG_UNUSABLE;
  if (out != nullptr && size != 0) out[0] = '\0';
  char16_t stored[256];
  std::uint32_t n = 256;
  int r = GetString(key, stored, n);
  if (r == ZANCFG_UNUSABLE) return r;
  std::string clear;
  // Gives NOT_FOUND for a value that is missing, longer than stored holds, or not 64 hex digits.
  // An empty stored value decrypts to empty text and succeeds.
  if (r != ZANCFG_OK || !zancfg::DecryptStringFromHex(plat::utf16ToUtf8(stored), clear, zancfg::scrambleKey())) {
    size = 0;
    return ZANCFG_NOT_FOUND;
  }
  if (out == nullptr || clear.size() + 1 > size) {
    // Part of a secret is no use to anyone: hand out nothing.
    size = static_cast<std::uint32_t>(clear.size() + 1);
    return ZANCFG_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, clear.c_str(), clear.size() + 1);
  size = static_cast<std::uint32_t>(clear.size());
  // Wipes the clear copy before the string is freed.
  std::memset(clear.data(), 0, clear.size());
  return ZANCFG_OK;
}

// A 33-byte buffer always suffices, because DecryptStringFromHex yields at most 32 bytes. Unlike
// the narrow overload, size on success counts the terminator.
int ZANConfig::GetEncryptedString(const char16_t* key, char16_t* out, std::uint32_t& size) {
  char clear[zancfg::kScrambledBytes + 1];
  std::uint32_t n = sizeof clear;
  if (out != nullptr && size != 0) out[0] = u'\0';
  int r = GetEncryptedString(key, clear, n);
  if (r != ZANCFG_OK) {
    if (r == ZANCFG_NOT_FOUND) size = 0;
    return r;
  }
  std::u16string wide = plat::utf8ToUtf16(clear);
  // Wipes the narrow clear text once it is converted.
  std::memset(clear, 0, sizeof clear);
  if (out == nullptr || wide.size() + 1 > size) {
    size = static_cast<std::uint32_t>(wide.size() + 1);
    return ZANCFG_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  size = static_cast<std::uint32_t>(wide.size() + 1);
  return ZANCFG_OK;
}

int ZANConfig::SetEncryptedString(const char16_t* key, const char* clear) {
  if (unusable_) return ZANCFG_UNUSABLE;
  // The stored form holds 32 bytes; cutting a longer secret would store a
  // different one.
  if (clear == nullptr || std::strlen(clear) > zancfg::kScrambledBytes) return ZANCFG_NOT_FOUND;
  // The key is read from the registry on every call.
  std::string hex = zancfg::EncryptStringToHex(clear, zancfg::scrambleKey());
  return SetString(key, hex.c_str());
}

int ZANConfig::SetEncryptedString(const char16_t* key, const char16_t* clear) {
  // Checks unusable first, then null, in the same order as the narrow overload.
  if (clear == nullptr) return unusable_ ? ZANCFG_UNUSABLE : ZANCFG_NOT_FOUND;
  std::string narrow = plat::utf16ToUtf8(clear);
  int r = SetEncryptedString(key, narrow.c_str());
  // Wipes the narrow copy of the secret.
  std::memset(narrow.data(), 0, narrow.size());
  return r;
}

#endif

int ZANConfig::CreateSection(const char16_t* name) {
  if (unusable_) return ZANCFG_UNUSABLE;
  // Validates the trimmed name before taking the lock. An existing section gives
  // ZANCFG_SECTION_EXISTS rather than a second copy.
  if (name == nullptr || !zancfg::validSectionName(zancfg::trim(name))) return ZANCFG_NOT_FOUND;
  FileLock held(*this);
  if (!held.owned()) return ZANCFG_UNUSABLE;
  if (engine_->HasSection(name)) return ZANCFG_SECTION_EXISTS;
  return engine_->AddSection(name) ? ZANCFG_OK : ZANCFG_NOT_FOUND;
}

int ZANConfig::AppendSection(const char16_t* section, const char16_t* file) {
  if (unusable_) return ZANCFG_UNUSABLE;
  if (section == nullptr || file == nullptr) return ZANCFG_NOT_FOUND;
  // The file name is converted before the lock is taken.
  std::string narrow = plat::utf16ToUtf8(file);
  FileLock held(*this);
  if (!held.owned()) return ZANCFG_UNUSABLE;
  return engine_->AppendFile(section, narrow.c_str()) ? ZANCFG_OK : ZANCFG_NOT_FOUND;
}

int ZANConfig::DeleteSection(const char16_t* name) {
  if (unusable_) return ZANCFG_UNUSABLE;
  if (name == nullptr) return ZANCFG_NOT_FOUND;
  FileLock held(*this);
  if (!held.owned()) return ZANCFG_UNUSABLE;
  return engine_->DeleteSection(name) ? ZANCFG_OK : ZANCFG_NOT_FOUND;
}

int ZANConfig::EnumSections(char16_t* buffer, std::uint32_t& size) {
  if (unusable_) return ZANCFG_UNUSABLE;
  FileLock held(*this);
  if (!held.owned()) return ZANCFG_UNUSABLE;
  // Any engine failure is reported as ZANCFG_BUFFER_TOO_SMALL.
  return engine_->EnumSections(buffer, size) ? ZANCFG_OK : ZANCFG_BUFFER_TOO_SMALL;
}

int ZANConfig::RenameSection(const char16_t* oldName, const char16_t* newName) {
  if (unusable_) return ZANCFG_UNUSABLE;
  if (oldName == nullptr || newName == nullptr) return ZANCFG_NOT_FOUND;
  // Both names are trimmed before the rename.
  std::u16string from(zancfg::trim(oldName));
  std::u16string to(zancfg::trim(newName));
  FileLock held(*this);
  if (!held.owned()) return ZANCFG_UNUSABLE;
  return engine_->RenameSection(from.c_str(), to.c_str()) ? ZANCFG_OK : ZANCFG_NOT_FOUND;
}
