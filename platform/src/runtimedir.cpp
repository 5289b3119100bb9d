/*
 * Works out a per-user runtime folder, makes sure it exists, belongs to this user and is closed to
 * everyone else, then names and opens files inside it. The folder comes from a path set by
 * setRuntimeDir, otherwise from the environment, otherwise a per-user folder under /tmp.
 * ensureRuntimeDir remembers the last folder it found good, so later calls only check its owner
 * and mode again. The process-wide state sits behind g_dirLock. openRuntimeFile calls
 * ensureRuntimeDir itself, so callers need no set-up call first.
 */
#include "plat/runtimedir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "plat/winconst.h"

namespace plat {
namespace {

// Guards both strings below.
std::mutex g_dirLock;
// Path from setRuntimeDir; empty means the environment decides.
std::string g_dirSet;
// The last path that passed every check in ensureRuntimeDir.
std::string g_dirVerified;

// Only absolute values count: a relative ZAN_RUNTIME_DIR or XDG_RUNTIME_DIR is skipped as if
// unset.
std::string defaultRuntimeDir() {
  const char* env = std::getenv("ZAN_RUNTIME_DIR");
  if (env != nullptr && env[0] == '/') return env;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zandor";
  return "/tmp/zandor-" + std::to_string(geteuid());
}

// One folder level: made 0700 when missing, then it must be a real folder.
DWORD makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return win32ErrorFromErrno(errno);
  struct stat st {};
  // lstat, not stat, so a symbolic link in its place is refused even when it points at a folder.
  if (lstat(path.c_str(), &st) != 0) return win32ErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Hashes byte by byte, xor then multiply, so any change to the string changes the result.
std::uint64_t fnv1a64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

void setRuntimeDir(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_dirLock);
  g_dirSet = path;
}

std::string runtimeDir() {
  {
    std::lock_guard<std::mutex> lock(g_dirLock);
    // When nothing was set, the environment is read again on every call.
    if (!g_dirSet.empty()) return g_dirSet;
  }
  return defaultRuntimeDir();
}

DWORD ensureRuntimeDir(std::string& path) {
  path = runtimeDir();
  // An empty or relative path gives ERROR_PATH_NOT_FOUND.
  if (path.empty() || path[0] != '/') return ERROR_PATH_NOT_FOUND;
  struct stat st {};
  {
    // The folder as it was last found good: only its owner is checked again.
    std::lock_guard<std::mutex> lock(g_dirLock);
    if (path == g_dirVerified && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) == 0) {
      return ERROR_SUCCESS;
    }
  }
  // Parents are made as needed; only the folder itself must be private.
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string parent = path.substr(0, pos);
    // stat follows links, so a parent that already exists may be a link.
    if (stat(parent.c_str(), &st) == 0) continue;
    if (DWORD e = makeFolder(parent); e != ERROR_SUCCESS) return e;
  }
  if (DWORD e = makeFolder(path); e != ERROR_SUCCESS) return e;
  if (lstat(path.c_str(), &st) != 0) return win32ErrorFromErrno(errno);
  if (st.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
  // An owned folder with group or other bits is narrowed to 0700 rather than refused.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return win32ErrorFromErrno(errno);
  std::lock_guard<std::mutex> lock(g_dirLock);
  g_dirVerified = path;
  return ERROR_SUCCESS;
}

std::string runtimeObjectFileName(std::string_view kind, std::string_view name) {
  std::string out(kind);
  out += '.';
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      // Three characters and a NUL: a space becomes "%20".
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  // File names stop at 255 bytes; keep a readable head and make the rest
  // unique by a hash of the full name.
  constexpr std::size_t kMax = 200;
  if (out.size() > kMax) {
    char hash[20];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a64(out)));
    // 183 bytes of head plus "~" and 16 hex digits give exactly 200; the hash covers the whole
    // escaped name.
    out = out.substr(0, kMax - 17) + hash;
  }
  return out;
}

int openRuntimeFile(const std::string& fileName, DWORD& error) {
  std::string dir;
  error = ensureRuntimeDir(dir);
  if (error != ERROR_SUCCESS) return -1;
  std::string path = dir + "/" + fileName;
  // O_NOFOLLOW refuses a link as the last path step; an existing file is opened as it is, without
  // being emptied.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = win32ErrorFromErrno(errno);
    return -1;
  }
  struct stat st {};
  // An existing file is checked, not repaired: a loose mode or another owner is refused. The
  // caller owns the returned descriptor.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    error = ERROR_ACCESS_DENIED;
    return -1;
  }
  error = ERROR_SUCCESS;
  return fd;
}

}  // namespace plat
