#include "plat/runtimedir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "plat/winconst.h"

namespace plat {
namespace {

std::mutex g_dirLock;
std::string g_dirSet;
std::string g_dirVerified;

std::string defaultRuntimeDir() {
  // A relative folder is kept, and refused wherever it is used: quietly
  // taking another folder would split the processes that were meant to
  // share one.
  const char* env = std::getenv("ZAN_RUNTIME_DIR");
  if (env != nullptr && env[0] != '\0') return env;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zandor";
  return "/tmp/zandor-" + std::to_string(geteuid());
}

// One folder level: made 0700 when missing, then it must be a real folder.
DWORD makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return win32ErrorFromErrno(errno);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return win32ErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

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
    if (!g_dirSet.empty()) return g_dirSet;
  }
  return defaultRuntimeDir();
}

DWORD ensureRuntimeDir(std::string& path) {
  path = runtimeDir();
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
    if (stat(parent.c_str(), &st) == 0) continue;
    if (DWORD e = makeFolder(parent); e != ERROR_SUCCESS) return e;
  }
  if (DWORD e = makeFolder(path); e != ERROR_SUCCESS) return e;
  if (lstat(path.c_str(), &st) != 0) return win32ErrorFromErrno(errno);
  if (st.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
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
    out = out.substr(0, kMax - 17) + hash;
  }
  return out;
}

int openRuntimeFile(const std::string& fileName, DWORD& error) {
  std::string path;
  return openPlacedFile(ObjectPlace{}, fileName, path, error);
}

std::string runtimeDirProblem() {
  std::string path = runtimeDir();
  if (path.empty() || path[0] != '/') {
    std::lock_guard<std::mutex> lock(g_dirLock);
    const char* from = g_dirSet.empty() ? " (from ZAN_RUNTIME_DIR)" : "";
    return "the runtime folder \"" + path + "\"" + from + " is not an absolute path";
  }
  DWORD e = ensureRuntimeDir(path);
  if (e == ERROR_SUCCESS) return {};
  std::string what = "the runtime folder \"" + path + "\" ";
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return what + "cannot be made: " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return what + "is a symbolic link (refused: it could lead anywhere)";
  if (!S_ISDIR(st.st_mode)) return what + "is not a folder";
  if (st.st_uid != geteuid()) {
    return what + "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
           std::to_string(geteuid()) + ")";
  }
  if ((st.st_mode & 077) != 0) return what + "is open to other users and cannot be made private";
  return what + "cannot be used (error " + std::to_string(e) + ")";
}

namespace {

// Whether an object file may be used: regular, out of reach of anyone
// outside the place's users, owned by one of them.
bool acceptable(const ObjectPlace& place, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07) != 0) return false;
  if (place.folder.empty()) return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
  if (st.st_uid == geteuid() || st.st_uid == 0 || st.st_uid == place.owner) return true;
  return place.shareWithGroup && st.st_gid == place.group && (st.st_mode & 060) == 060;
}

// Gives a file we made (or made earlier and died before finishing: it has
// no access bits yet) the mode, group and owner of its place. Nothing that
// was ever open to anyone is adopted.
void finish(const ObjectPlace& place, int fd, const struct stat& st) {
  if (place.folder.empty() || st.st_uid != geteuid() || (st.st_mode & 0777) != 0) return;
  mode_t mode = place.shareWithGroup ? 0660 : 0600;
  uid_t owner = geteuid() == 0 ? place.owner : static_cast<uid_t>(-1);
  gid_t group = place.shareWithGroup ? place.group : static_cast<gid_t>(-1);
  if ((owner != static_cast<uid_t>(-1) && owner != st.st_uid) || (group != static_cast<gid_t>(-1) && group != st.st_gid)) {
    (void)!fchown(fd, owner, group);
  }
  if ((st.st_mode & 07777) != mode) (void)!fchmod(fd, mode);
}

}  // namespace

int openPlacedFile(const ObjectPlace& place, const std::string& fileName, std::string& path, DWORD& error) {
  std::string dir = place.folder;
  if (dir.empty()) {
    error = ensureRuntimeDir(dir);
    if (error != ERROR_SUCCESS) return -1;
  } else if (dir[0] != '/') {
    error = ERROR_PATH_NOT_FOUND;
    return -1;
  }
  path = dir + "/" + place.prefix + fileName;
  // In a shared place another user may be between making a file and giving
  // it its mode and group; such a file is looked at again for a moment
  // before it is refused. Nothing else makes files in the private folder.
  const bool shared = !place.folder.empty();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(shared ? 500 : 0);
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // Made with no access at all, so nobody uses it before it is finished.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, shared ? 0 : 0600);
      if (fd < 0 && errno == EEXIST) continue;
    }
    DWORD why = ERROR_ACCESS_DENIED;
    if (fd < 0) {
      why = errno == ELOOP ? ERROR_ACCESS_DENIED : win32ErrorFromErrno(errno);
      if (errno != EACCES && errno != EPERM) {
        error = why;
        return -1;
      }
    } else {
      struct stat st {};
      if (fstat(fd, &st) != 0) {
        error = win32ErrorFromErrno(errno);
        ::close(fd);
        return -1;
      }
      finish(place, fd, st);
      if (fstat(fd, &st) == 0 && acceptable(place, st)) {
        error = ERROR_SUCCESS;
        return fd;
      }
      ::close(fd);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = why;
      return -1;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
}

}  // namespace plat
