/*
 * Keeps a Windows-style registry as text hive files in one folder, one file per hive, and gives
 * RegKey a Win32-like API that returns Win32 error codes. A RegKey holds only its hive and
 * canonical key path, and every call reloads the hive file, so no state lives between calls except
 * the root folder override. Readers go through loadHive and parse the whole file. Writers go
 * through changeHive, which takes an exclusive flock on a side lock file, reads the hive, applies
 * a change callback and, when the callback marks it modified, writes a new file and renames it
 * over the old one. The folder and hive file are refused when another user owns them or group or
 * others may write them, and the hive file is also refused when it is a symbolic link.
 */
#include "plat/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "plat/errors.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "registry_hive.h"

namespace plat {
namespace {

using detail::Hive;
using detail::HiveKey;
using detail::HiveValue;

// A hive larger than this is not a registry we wrote.
constexpr off_t kMaxHiveSize = 16 * 1024 * 1024;

// Guards only g_rootOverride, which setRegistryRoot writes and registryRoot reads, possibly from
// several threads.
std::mutex g_rootMutex;
// Empty means no override, so registryRoot falls through to the environment.
std::string g_rootOverride;

// Any hive other than LocalMachine maps to the current user's file name.
const char* hiveName(RegHive hive) {
  return hive == RegHive::LocalMachine ? "HKLM" : "HKCU";
}

// Owned by us (or by root, who can write anything anyway) and writable by
// no one else.
bool trustedByOwnerAndMode(const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Owns one descriptor and closes it on scope exit, so every early return releases it. release
// hands the descriptor back so writeHive can close it itself and check close's error.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// ERROR_SUCCESS with exists=false when the folder is not there yet.
std::uint32_t checkRootFolder(const std::string& root, bool& exists) {
  // stat follows symbolic links, so the checks below apply to whatever the root path resolves to.
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      exists = false;
      return ERROR_SUCCESS;
    }
    return win32ErrorFromErrno(errno);
  }
  exists = true;
  // An existing non-folder is reported as ERROR_PATH_NOT_FOUND, which registryProblem relies on to
  // word its message.
  if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  if (!trustedByOwnerAndMode(st)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Creates the root and any missing parents, then runs the same checks loadHive runs, so a writer
// never uses a folder a reader would refuse.
std::uint32_t makeRootFolder(const std::string& root) {
  // Create each missing level; only the levels made here get our 0700.
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading '/'. For "/a/b" the prefixes are "/a" and then, once
    // find returns npos, the whole "/a/b", after which the loop stops.
    pos = root.find('/', pos + 1);
    partial = root.substr(0, pos);
    if (partial.empty()) continue;
    // EEXIST covers levels that already exist and a race with another creator. Existing levels
    // keep their own mode, and only the final root is judged, by checkRootFolder.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return win32ErrorFromErrno(errno);
  }
  bool exists = false;
  return checkRootFolder(root, exists);
}

// hive is cleared first, so a missing file yields an empty hive.
std::uint32_t readHive(const std::string& file, Hive& hive) {
  hive.keys.clear();
  // O_NOFOLLOW makes open fail with ELOOP on a symbolic link, which is reported as
  // ERROR_ACCESS_DENIED.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ERROR_SUCCESS;  // an empty hive
    return errno == ELOOP ? ERROR_ACCESS_DENIED : win32ErrorFromErrno(errno);
  }
  struct stat st{};
  // Type, owner, mode and size come from the opened descriptor, so they describe the file actually
  // read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return win32ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_BAD_FORMAT;
  if (!trustedByOwnerAndMode(st)) return ERROR_ACCESS_DENIED;
  // The cap is checked before text is sized to st_size, so an oversized file never gets a buffer
  // of its full length.
  if (st.st_size > kMaxHiveSize) return ERROR_BAD_FORMAT;
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read may return less than asked or be interrupted. EINTR retries, and a zero return means the
  // file shrank after fstat, so text is cut back to the bytes actually read.
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return win32ErrorFromErrno(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return detail::parseHive(text, hive) ? ERROR_SUCCESS : ERROR_BAD_FORMAT;
}

// Loops because write may accept only part of the buffer; EINTR retries the same chunk.
std::uint32_t writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return win32ErrorFromErrno(errno);
    done += static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

// Written aside and renamed over the hive, so a reader sees the old or the
// new hive whole, and a failed write leaves the old one in place.
std::uint32_t writeHive(const std::string& file, const Hive& hive) {
  // A stale .new left by an earlier failed write is removed first, since O_EXCL would otherwise
  // refuse to create it.
  std::string tmp = file + ".new";
  ::unlink(tmp.c_str());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return win32ErrorFromErrno(errno);
  std::uint32_t rc = writeAll(fd.get(), detail::formatHive(hive));
  // fsync comes before rename, so the new contents are on disk before they replace the old hive.
  if (rc == ERROR_SUCCESS && ::fsync(fd.get()) != 0) rc = win32ErrorFromErrno(errno);
  // close can report a delayed write error, so its result counts only when nothing failed earlier.
  if (::close(fd.release()) != 0 && rc == ERROR_SUCCESS) rc = win32ErrorFromErrno(errno);
  if (rc == ERROR_SUCCESS && ::rename(tmp.c_str(), file.c_str()) != 0) rc = win32ErrorFromErrno(errno);
  // On any failure the partial temporary file is removed and the old hive stays untouched.
  if (rc != ERROR_SUCCESS) ::unlink(tmp.c_str());
  return rc;
}

// Example: root "/r" with LocalMachine gives "/r/HKLM.hive".
std::string hiveFile(const std::string& root, RegHive hive) {
  return root + "/" + hiveName(hive) + ".hive";
}

// Reads need no lock: the hive file is only ever replaced whole.
std::uint32_t loadHive(RegHive which, Hive& hive) {
  std::string root = registryRoot();
  bool exists = false;
  // A missing root means nothing was written yet, so the hive reads as empty instead of failing;
  // an existing root must pass the owner and mode checks.
  std::uint32_t rc = checkRootFolder(root, exists);
  if (rc != ERROR_SUCCESS) return rc;
  if (!exists) {
    hive.keys.clear();
    return ERROR_SUCCESS;
  }
  return readHive(hiveFile(root, which), hive);
}

// Read-modify-write under an exclusive lock on the hive's lock file, which
// serialises writers in this and every other process (each call opens its
// own descriptor, so threads exclude each other too). change returns the
// result and sets `modified` when the hive must be written back.
std::uint32_t changeHive(RegHive which,
                         const std::function<std::uint32_t(Hive&, bool& modified)>& change) {
  std::string root = registryRoot();
  std::uint32_t rc = makeRootFolder(root);
  if (rc != ERROR_SUCCESS) return rc;
  std::string file = hiveFile(root, which);
  // The lock lives in a separate file that is never renamed, so every writer locks the same file
  // even after writeHive replaces the hive file.
  Fd lock(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return win32ErrorFromErrno(errno);
  // Blocks until no other writer holds the lock; only EINTR retries.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return win32ErrorFromErrno(errno);
  }
  Hive hive;
  // The hive is read only once the lock is held, so the change sees the latest write by any
  // writer.
  rc = readHive(file, hive);
  if (rc != ERROR_SUCCESS) return rc;
  bool modified = false;
  rc = change(hive, modified);
  // A change that fails or leaves modified false writes nothing.
  if (rc == ERROR_SUCCESS && modified) rc = writeHive(file, hive);
  return rc;  // closing the descriptor drops the lock
}

// Names compare case-insensitively, and the first match is returned.
HiveValue* findValue(HiveKey& key, std::string_view name) {
  for (auto& v : key.values)
    if (equalsNoCase(v.name, name)) return &v;
  return nullptr;
}

// An empty or all-backslash sub yields base itself. A component over the key name limit gives
// ERROR_INVALID_PARAMETER.
std::uint32_t subPath(const std::string& base, std::string_view sub, std::string& out) {
  auto canon = detail::canonicalKeyPath(sub);
  if (!canon) return ERROR_INVALID_PARAMETER;
  out = detail::joinKeyPath(base, *canon);
  return ERROR_SUCCESS;
}

// Re-examines the path with lstat so a symbolic link is named as such, then tests the owner and
// then group or other write access. If none of these applies, the failure is reported as
// unreadable.
std::string describeRefusal(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return "cannot be examined: " + std::string(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return "is a symbolic link (refused: it could lead anywhere)";
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return "is refused: it belongs to user " + std::to_string(st.st_uid) + ", neither to this user nor to root";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is refused: other users may write it";
  return "cannot be read";
}

}  // namespace

// Returns an empty string when the hive can be read or nothing exists yet. Otherwise it returns a
// sentence naming the folder or file and why it is refused.
std::string registryProblem(RegHive which) {
  std::string root = registryRoot();
  bool exists = false;
  std::uint32_t rc = checkRootFolder(root, exists);
  if (rc == ERROR_PATH_NOT_FOUND) return "the registry folder \"" + root + "\" is not a folder";
  if (rc != ERROR_SUCCESS) return "the registry folder \"" + root + "\" " + describeRefusal(root);
  if (!exists) return {};
  std::string file = hiveFile(root, which);
  Hive hive;
  rc = readHive(file, hive);
  if (rc == ERROR_SUCCESS) return {};
  // readHive gives ERROR_BAD_FORMAT for a non-regular file, an oversized file and a parse failure
  // alike, so one message covers all three.
  if (rc == ERROR_BAD_FORMAT) return "the registry hive \"" + file + "\" is no hive file (or is too large)";
  return "the registry hive \"" + file + "\" " + describeRefusal(file);
}

// Applies to every later call in the process; an empty folder restores the environment lookup.
void setRegistryRoot(std::string_view folder) {
  std::lock_guard lock(g_rootMutex);
  g_rootOverride = std::string(folder);
}

// The order is the override, a non-empty ZAN_REGISTRY_ROOT, an absolute XDG_DATA_HOME, HOME's
// .local/share, and finally /tmp. A fixed registry subfolder is appended to the last three.
std::string registryRoot() {
  {
    std::lock_guard lock(g_rootMutex);
    if (!g_rootOverride.empty()) return g_rootOverride;
  }
  if (const char* env = std::getenv("ZAN_REGISTRY_ROOT"); env && *env) return env;
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    data = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    data = std::string(home) + "/.local/share";
  } else {
    data = "/tmp";
  }
  return data + "/zandor/registry";
}

// Opens an existing key without writing anything. A key that exists only as an ancestor of a
// stored key counts as present, and the empty path, the hive root, always opens.
std::uint32_t RegKey::open(RegHive hive, std::string_view path, RegKey& out) {
  // out is closed first, so a failure leaves it closed rather than pointing at its old key.
  out.close();
  std::string canon;
  std::uint32_t rc = subPath("", path, canon);
  if (rc != ERROR_SUCCESS) return rc;
  Hive h;
  rc = loadHive(hive, h);
  if (rc != ERROR_SUCCESS) return rc;
  if (!h.exists(canon)) return ERROR_FILE_NOT_FOUND;
  out.hive_ = hive;
  out.path_ = std::move(canon);
  out.open_ = true;
  return ERROR_SUCCESS;
}

// Creates the key and any missing ancestors under the writer lock. A stored key, or the empty root
// path, leaves the file unwritten, while a key only implied by a descendant gets stored
// explicitly.
std::uint32_t RegKey::create(RegHive hive, std::string_view path, RegKey& out) {
  out.close();
  std::string canon;
  std::uint32_t rc = subPath("", path, canon);
  if (rc != ERROR_SUCCESS) return rc;
  rc = changeHive(hive, [&](Hive& h, bool& modified) {
    if (!h.find(canon) && !canon.empty()) {
      h.create(canon);
      modified = true;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  out.hive_ = hive;
  out.path_ = std::move(canon);
  out.open_ = true;
  return ERROR_SUCCESS;
}

// The hive is loaded afresh, so this key may already have been deleted and still serve as the
// base.
std::uint32_t RegKey::openSubKey(std::string_view sub, RegKey& out) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  std::string path;
  std::uint32_t rc = subPath(path_, sub, path);
  return rc != ERROR_SUCCESS ? rc : open(hive_, path, out);
}

// Because create adds missing ancestors, this key is recreated too if it was deleted since it was
// opened.
std::uint32_t RegKey::createSubKey(std::string_view sub, RegKey& out) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  std::string path;
  std::uint32_t rc = subPath(path_, sub, path);
  return rc != ERROR_SUCCESS ? rc : create(hive_, path, out);
}

// Follows the Win32 query convention: type and size are each optional, and data without size is
// refused. With data null the call only reports the needed size in *size.
std::uint32_t RegKey::queryValue(std::string_view name, std::uint32_t* type, void* data,
                                 std::uint32_t* size) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Hive h;
  std::uint32_t rc = loadHive(hive_, h);
  if (rc != ERROR_SUCCESS) return rc;
  HiveKey* key = h.find(path_);
  if (!key) return ERROR_FILE_NOT_FOUND;
  HiveValue* v = findValue(*key, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  std::string bytes = v->data;
  // Strings are stored without a terminator, so one NUL is added: "abc" needs 4 bytes.
  if (v->type == REG_SZ) bytes.push_back('\0');
  if (!size) return ERROR_SUCCESS;
  auto needed = static_cast<std::uint32_t>(bytes.size());
  if (!data) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  // A buffer that is too small gets ERROR_MORE_DATA with *size set to the needed count, and
  // nothing is copied.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = needed;
  return ERROR_SUCCESS;
}

std::uint32_t RegKey::getString(std::string_view name, std::string& out) const {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::uint32_t rc = queryValue(name, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ) return ERROR_UNSUPPORTED_TYPE;
  // The value may change between the two reads; read again until it fits.
  for (;;) {
    // size holds the last needed count, updated by any ERROR_MORE_DATA, so each retry allocates
    // enough for the value as it then was.
    std::string buf(size, '\0');
    rc = queryValue(name, &type, buf.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ) return ERROR_UNSUPPORTED_TYPE;
    // Drops the added terminator, so a size of 4 for "abc" leaves three characters.
    buf.resize(size > 0 ? size - 1 : 0);
    out = std::move(buf);
    return ERROR_SUCCESS;
  }
}

// Only a four-byte REG_DWORD is accepted. A longer value gets ERROR_MORE_DATA from queryValue and,
// like a wrong type or a shorter size, is reported as ERROR_UNSUPPORTED_TYPE.
std::uint32_t RegKey::getDword(std::string_view name, std::uint32_t& out) const {
  std::uint32_t type = 0;
  unsigned char b[4] = {};
  std::uint32_t size = sizeof b;
  std::uint32_t rc = queryValue(name, &type, b, &size);
  if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && (type != REG_DWORD || size != 4)))
    return ERROR_UNSUPPORTED_TYPE;
  if (rc != ERROR_SUCCESS) return rc;
  // The bytes are little-endian: 03 00 00 00 gives 3.
  out = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return ERROR_SUCCESS;
}

// Returns raw bytes of any type, including a REG_SZ's added terminator, using getString's
// size-then-read retry.
std::uint32_t RegKey::getBinary(std::string_view name, std::vector<std::uint8_t>& out) const {
  std::uint32_t size = 0;
  std::uint32_t rc = queryValue(name, nullptr, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    std::vector<std::uint8_t> buf(size);
    rc = queryValue(name, nullptr, buf.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return rc;
    buf.resize(size);
    out = std::move(buf);
    return ERROR_SUCCESS;
  }
}

// A value whose name matches case-insensitively keeps its stored name and position but takes the
// new type and bytes.
std::uint32_t RegKey::setValue(std::string_view name, std::uint32_t type, std::string bytes) {
  if (!open_) return ERROR_INVALID_HANDLE;
  return changeHive(hive_, [&](Hive& h, bool& modified) -> std::uint32_t {
    // The key may exist only as an ancestor of stored keys; in that case create stores it before
    // the value is added.
    if (!h.exists(path_)) return ERROR_FILE_NOT_FOUND;
    HiveKey& key = h.find(path_) ? *h.find(path_) : h.create(path_);
    if (HiveValue* v = findValue(key, name)) {
      v->type = type;
      v->data = std::move(bytes);
    } else {
      key.values.push_back(HiveValue{std::string(name), type, std::move(bytes)});
    }
    modified = true;
    return ERROR_SUCCESS;
  });
}

std::uint32_t RegKey::setString(std::string_view name, std::string_view value) {
  return setValue(name, REG_SZ, std::string(value));
}

std::uint32_t RegKey::setDword(std::string_view name, std::uint32_t value) {
  // Little-endian: 0x01020304 is stored as 04 03 02 01, matching getDword.
  std::string b{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
  return setValue(name, REG_DWORD, std::move(b));
}

std::uint32_t RegKey::setBinary(std::string_view name, const void* data, std::size_t size) {
  // A null pointer is allowed only with size 0, which stores an empty binary value.
  if (size > 0 && !data) return ERROR_INVALID_PARAMETER;
  return setValue(name, REG_BINARY,
                  size ? std::string(static_cast<const char*>(data), size) : std::string());
}

// Removes every case-insensitive match. A missing key or value gives ERROR_FILE_NOT_FOUND and
// writes nothing.
std::uint32_t RegKey::deleteValue(std::string_view name) {
  if (!open_) return ERROR_INVALID_HANDLE;
  return changeHive(hive_, [&](Hive& h, bool& modified) -> std::uint32_t {
    HiveKey* key = h.find(path_);
    if (!key || !findValue(*key, name)) return ERROR_FILE_NOT_FOUND;
    std::erase_if(key->values, [&](const HiveValue& v) { return equalsNoCase(v.name, name); });
    modified = true;
    return ERROR_SUCCESS;
  });
}

// Deletes only a subkey with no subkeys of its own; one that has children gives
// ERROR_ACCESS_DENIED.
std::uint32_t RegKey::deleteSubKey(std::string_view sub) {
  if (!open_) return ERROR_INVALID_HANDLE;
  std::string path;
  std::uint32_t rc = subPath(path_, sub, path);
  if (rc != ERROR_SUCCESS) return rc;
  // An empty or all-backslash sub joins to this key's own path, which is refused rather than
  // deleting this key.
  if (path == path_) return ERROR_INVALID_PARAMETER;
  return changeHive(hive_, [&](Hive& h, bool& modified) -> std::uint32_t {
    if (!h.exists(path)) return ERROR_FILE_NOT_FOUND;
    if (h.hasChildren(path)) return ERROR_ACCESS_DENIED;
    h.removeTree(path);
    modified = true;
    return ERROR_SUCCESS;
  });
}

// Deletes sub and everything below it, with the same refusal of this key's own path.
std::uint32_t RegKey::deleteTree(std::string_view sub) {
  if (!open_) return ERROR_INVALID_HANDLE;
  std::string path;
  std::uint32_t rc = subPath(path_, sub, path);
  if (rc != ERROR_SUCCESS) return rc;
  if (path == path_) return ERROR_INVALID_PARAMETER;
  return changeHive(hive_, [&](Hive& h, bool& modified) -> std::uint32_t {
    if (!h.exists(path)) return ERROR_FILE_NOT_FOUND;
    h.removeTree(path);
    modified = true;
    return ERROR_SUCCESS;
  });
}

// Each call reloads the hive, so an index refers to the file as it is at that call, and a write
// between calls can shift the names.
std::uint32_t RegKey::enumSubKey(std::uint32_t index, std::string& name) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  Hive h;
  std::uint32_t rc = loadHive(hive_, h);
  if (rc != ERROR_SUCCESS) return rc;
  if (!h.exists(path_)) return ERROR_FILE_NOT_FOUND;
  auto names = h.children(path_);
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  name = names[index];
  return ERROR_SUCCESS;
}

std::uint32_t RegKey::enumValue(std::uint32_t index, std::string& name) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  Hive h;
  std::uint32_t rc = loadHive(hive_, h);
  if (rc != ERROR_SUCCESS) return rc;
  if (!h.exists(path_)) return ERROR_FILE_NOT_FOUND;
  // A key that exists only through its descendants has no stored entry and no values, so index 0
  // gives ERROR_NO_MORE_ITEMS.
  const HiveKey* key = h.find(path_);
  if (!key || index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  name = key->values[index].name;
  return ERROR_SUCCESS;
}

}  // namespace plat
