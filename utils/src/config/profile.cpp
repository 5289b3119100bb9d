#include "profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "profiletext.h"
#include "plat/filename.h"
#include "plat/runtimedir.h"
#include "plat/types.h"
#include "plat/winconst.h"
#ifndef ZAN_CONFIG_INSTALLER
#include "zan/trace.h"
#endif

using zancfg::decodeLine;
using zancfg::encodeAppend;
using zancfg::trim;
using zancfg::trimLeft;
using zancfg::trimRight;

namespace {

constexpr std::uint32_t kStaleModel = 0xFFFFFFFFu;  // no 24-bit counter has it

// The path under which every spelling of the file reaches one file and one
// image: the folder made absolute and canonical, the name matched without
// case against what the folder holds.
std::string canonicalPath(const char* path) {
  std::string resolved = plat::resolveFileNoCase(path);
  // A file that is a link is written through to its target, so the link
  // stays a link, and every way to the target shares one image.
  struct stat st {};
  char target[PATH_MAX];
  if (lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(resolved.c_str(), target) != nullptr) {
    resolved = target;
  }
  std::size_t slash = resolved.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : resolved.substr(0, slash));
  std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real) == nullptr) return resolved;
  std::string out(real);
  if (out.back() != '/') out += '/';
  return out + name;
}

std::string imageName(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    if (c == '\\' || c == '/') c = '_';
  }
  return name;
}

std::string describeErrno(int e) { return std::strerror(e); }

bool writeAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Why the shared image has no room, for the two errors that say so; null
// for any other.
const char* noRoomWhy(plat::DWORD e) {
  if (e == plat::ERROR_DISK_FULL) return "the disk is full";
  if (e == plat::ERROR_FILE_TOO_LARGE) return "the image would outgrow this process's file-size limit";
  return nullptr;
}

bool withinFileSizeLimit(std::size_t bytes) {
  struct rlimit limit {};
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || bytes <= limit.rlim_cur;
}

std::u16string_view view(const char16_t* s) { return s == nullptr ? std::u16string_view() : std::u16string_view(s); }

// The new file of a write-back: ".<name>.writeback~" and the six letters
// or digits mkstemp adds. Only names of exactly that form are cleared away
// as left by a writer that died, so a user's ".<name>.backup" is never taken
// for one.
constexpr std::string_view kWriteBackMark = "writeback~";

bool isWriteBackTemporary(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A writer killed half-way leaves its new file behind. Write-backs run one
// at a time under the store's mutex, so any such file found now is stale.
void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (e->d_type != DT_DIR && isWriteBackTemporary(name, prefix)) {
      ::unlink((folder + std::string(name)).c_str());
    }
  }
  closedir(d);
}

// Rewrites the file where it is, for a process that may write the file but
// not its folder: no new file can be made beside it there. Not safe alone
// against a kill: Profile::rewriteJournaled keeps the old text first.
bool rewriteInPlace(const std::string& path, const char* data, std::size_t n, int& error,
                    void (*halfWay)() = nullptr) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && writeAll(fd, data, n / 2);
  if (ok && halfWay != nullptr) halfWay();
  ok = ok && writeAll(fd, data + n / 2, n - n / 2) && ftruncate(fd, static_cast<off_t>(n)) == 0 && fsync(fd) == 0;
  error = ok ? 0 : (errno != 0 ? errno : EINVAL);
  ::close(fd);
  return ok;
}

}  // namespace

// Called between writing part of the new file and finishing it, and between
// writing a change beside the current text and making it current, so that a test
// can kill the process there. Not part of any interface.
void (*g_profileWriteBackHook)() = nullptr;
void (*g_profileRegenerateHook)() = nullptr;

std::string& profileProblem() {
  thread_local std::string problem;
  return problem;
}

ProfileHome profileHome(const char* path) {
  ProfileHome home;
  home.path = canonicalPath(path);
  std::size_t slash = home.path.rfind('/');
  std::string folder = slash == 0 ? "/" : home.path.substr(0, slash);
  if (slash != std::string::npos && faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) {
    home.place.folder = folder;
    home.place.prefix = "." + home.path.substr(slash + 1) + ".";
    struct stat st {};
    if (stat(home.path.c_str(), &st) == 0) {
      home.place.owner = st.st_uid;
      home.place.group = st.st_gid;
      home.place.shareWithGroup = (st.st_mode & S_IWGRP) != 0;
    } else {
      home.place.owner = geteuid();
    }
    home.imageName = "image";
  } else {
    home.imageName = imageName(home.path);
  }
  return home;
}

bool everyWriterMayWriteTheFolder(const ProfileAccess& a) {
  if (a.fileHasAccessList || (a.folderMode & S_ISVTX) != 0) return false;
  const bool anyone = (a.folderMode & S_IWOTH) != 0;
  const bool fileGroup = anyone || ((a.folderMode & S_IWGRP) != 0 && a.folderGroup == a.fileGroup);
  const bool owner = a.fileOwner == 0 || anyone || ((a.folderMode & S_IWUSR) != 0 && a.folderOwner == a.fileOwner);
  if ((a.fileMode & S_IWOTH) != 0 && !anyone) return false;
  if ((a.fileMode & S_IWGRP) != 0 && !fileGroup) return false;
  if ((a.fileMode & S_IWUSR) != 0 && !owner) return false;
  return true;
}

// A test shortens it to see a wait end without waiting long. Not part of
// any interface.
int g_profileLockWaitMs = 10000;

std::chrono::milliseconds profileLockWait() { return std::chrono::milliseconds(g_profileLockWaitMs); }

std::uint32_t profileLockMode(std::uint32_t fileMode) {
  std::uint32_t mode = 0;
  if ((fileMode & S_IWUSR) != 0) mode |= 0600;
  if ((fileMode & S_IWGRP) != 0) mode |= 0060;
  if ((fileMode & S_IWOTH) != 0) mode |= 0006;
  return mode;
}

namespace {

constexpr off_t kLockByte = 0;
constexpr off_t kGateByte = 1;

std::string lockPathOf(const std::string& file) {
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return "." + file + ".lock";
  return file.substr(0, slash + 1) + "." + file.substr(slash + 1) + ".lock";
}

// Sets one byte's lock to type (F_WRLCK or F_UNLCK): 0 when done, else the
// error (EAGAIN or EACCES while someone else holds it).
int setByte(int fd, off_t byte, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int rc;
  while ((rc = fcntl(fd, F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
  }
  return rc == 0 ? 0 : errno;
}

int tryByte(int fd, off_t byte) { return setByte(fd, byte, F_WRLCK); }

void unlockByte(int fd, off_t byte) { setByte(fd, byte, F_UNLCK); }

// Polls, so that the wait can end at its deadline; a blocking lock cannot
// be given a time-out.
bool lockByteBy(int fd, off_t byte, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    const int e = tryByte(fd, byte);
    if (e == 0) return true;
    if (e != EAGAIN && e != EACCES) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    if (pause < std::chrono::milliseconds(1)) pause *= 2;
  }
}

// The lock file follows the configuration file's owner, group and writers,
// as far as this process may change it: root and the lock file's owner.
void alignLockFile(int fd, const struct stat& file) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  const bool root = geteuid() == 0;
  if (root && (st.st_uid != file.st_uid || st.st_gid != file.st_gid)) {
    (void)!fchown(fd, file.st_uid, file.st_gid);
  } else if (!root && st.st_uid == geteuid() && st.st_gid != file.st_gid) {
    (void)!fchown(fd, static_cast<uid_t>(-1), file.st_gid);
  }
  const mode_t want = profileLockMode(file.st_mode);
  if ((root || st.st_uid == geteuid()) && (st.st_mode & 07777) != want) (void)!fchmod(fd, want);
}

}  // namespace

ProfileFileLock::ProfileFileLock(std::string path) : path_(std::move(path)), lockPath_(lockPathOf(path_)) {}

ProfileFileLock::~ProfileFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

ProfileFileLock::Taken ProfileFileLock::take() { return take(std::chrono::steady_clock::now() + profileLockWait()); }

ProfileFileLock::Taken ProfileFileLock::take(std::chrono::steady_clock::time_point deadline) {
  if (depth_++ > 0) return last_;
  last_ = lockHeld(deadline);
  return last_;
}

ProfileFileLock::Taken ProfileFileLock::lockHeld(std::chrono::steady_clock::time_point deadline) {
  why_.clear();
  // A reader takes nothing that could hold up a writer.
  if (faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) return Taken::kNotAWriter;
  const std::string named = "its lock file \"" + lockPath_ + "\"";
  for (;;) {
    if (fd_ < 0) {
      fd_ = ::open(lockPath_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      const int e = errno;
      struct stat file {};
      if (fd_ < 0 && e == ENOENT) {
        if (stat(path_.c_str(), &file) != 0) {
          why_ = "cannot be examined: " + describeErrno(errno);
          return Taken::kNoLockFile;
        }
        // Made with no access at all, so no one uses it before it has its
        // owner and mode.
        const int made = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
        if (made < 0 && errno == EEXIST) continue;
        if (made < 0) {
          why_ = named + " is missing, and this process cannot make it (" + describeErrno(errno) +
                 "); a process that may write the folder makes it when it opens the file";
          return Taken::kNoLockFile;
        }
        alignLockFile(made, file);
        fd_ = made;
      } else if (fd_ < 0) {
        struct stat lockSt {};
        // Its maker gives it its mode a moment after making it.
        if ((e == EACCES || e == EPERM) && stat(lockPath_.c_str(), &lockSt) == 0 && (lockSt.st_mode & 0777) == 0 &&
            std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        why_ = named + " cannot be opened (" + describeErrno(e) + ")";
        return Taken::kNoLockFile;
      } else {
        struct stat st {};
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
          ::close(fd_);
          fd_ = -1;
          why_ = named + " is not a regular file";
          return Taken::kNoLockFile;
        }
        if (stat(path_.c_str(), &file) == 0) alignLockFile(fd_, file);
      }
    }
    bool got = lockByteBy(fd_, kGateByte, deadline);
    if (got) {
      got = lockByteBy(fd_, kLockByte, deadline);
      unlockByte(fd_, kGateByte);
    }
    if (!got) {
      why_ = named + " was held by another process for longer than " + std::to_string(g_profileLockWaitMs) +
             " ms";
      return Taken::kTimedOut;
    }
    // A lock file removed and made again meanwhile: a lock of the old one
    // keeps no one out.
    struct stat held {};
    struct stat now {};
    if (fstat(fd_, &held) == 0 && stat(lockPath_.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino) {
      locked_ = true;
      return Taken::kLocked;
    }
    unlockByte(fd_, kLockByte);
    ::close(fd_);
    fd_ = -1;
  }
}

void ProfileFileLock::drop() {
  if (depth_ == 0 || --depth_ > 0 || !locked_) return;
  unlockByte(fd_, kLockByte);
  locked_ = false;
}

Profile::Profile(bool writable) : writable_(writable) {}

Profile::Profile(const char* path, bool writable) : writable_(writable) { Open(path); }

Profile::~Profile() {
  sections_.clear();
  Close();
}


bool Profile::Open(const char* path) {
  if (path == nullptr) return false;
  return Open(profileHome(path));
}

bool Profile::Open(const ProfileHome& home, const char* noRoom) {
  if (header_ != nullptr && home.path == path_) return true;
  Close();
  path_ = home.path;
  if (!(noRoom == nullptr ? attach(home) : attachMemory(noRoom))) {
    path_.clear();
    return false;
  }
  parse();
  return true;
}

bool Profile::attach(const ProfileHome& home) {
  plat::DWORD err = 0;
  // Only the header is backed now; each text takes its space as it comes.
  image_ = plat::SharedMemory::open(home.place, home.imageName, ProfileImage::kSize, &err, {},
                                    ProfileImage::kTextOffset);
  // Reading needs no room on the disk: without room for the shared image,
  // this object works on a copy of its own.
  if (!image_) {
    if (const char* why = noRoomWhy(err)) return attachMemory(why);
    std::string where = home.place.folder.empty() ? plat::runtimeDir() : home.place.folder;
    std::string folderProblem = home.place.folder.empty() ? plat::runtimeDirProblem() : std::string();
    logFailure(
        err, "CreateFileMapping",
        "its shared image in \"" + where + "\" cannot be opened" +
            (!folderProblem.empty()             ? ": " + folderProblem
             : err == plat::ERROR_ACCESS_DENIED ? " (a file of that name belongs to someone else or is open to others)"
                                                : " (error " + std::to_string(err) + ")"));
    return false;
  }
  privateImage_ = home.place.folder.empty();
  writeThrough_ = privateImage_;
  struct stat file {};
  struct stat folder {};
  std::size_t slash = path_.rfind('/');
  if (!writeThrough_ && slash != std::string::npos && stat(path_.c_str(), &file) == 0 &&
      stat(slash == 0 ? "/" : path_.substr(0, slash).c_str(), &folder) == 0) {
    const bool accessList = getxattr(path_.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
    writeThrough_ = !everyWriterMayWriteTheFolder(
        {file.st_uid, file.st_gid, file.st_mode, folder.st_uid, folder.st_gid, folder.st_mode, accessList});
  }
  header_ = static_cast<ProfileImageHeader*>(image_->data());
  // A block nobody loaded yet, whether just made or left by an opener that
  // failed to load, is loaded now: never adopted as an empty file.
  if (header_->capacity == 0) {
    if (!loadFile()) {
      const char* why = lastCall_ == "MapViewOfFile" ? noRoomWhy(lastError_) : nullptr;
      detach();
      return why != nullptr && attachMemory(why);
    }
    // The last holder of the image before may have died in a write-back.
    if (!privateImage_) clearStaleWriteBack();
  }
  header_->opens += 1;
  return true;
}

bool Profile::attachMemory(const std::string& why) {
  void* p = mmap(nullptr, ProfileImage::kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) {
    int e = errno;
    logFailure(plat::win32ErrorFromErrno(e), "MapViewOfFile", "cannot be read: no memory for its copy");
    return false;
  }
  memoryImage_ = p;
  header_ = static_cast<ProfileImageHeader*>(p);
  // No other process sees this copy, and those who share the image would
  // not see a change written past them into the file: the copy is only
  // read, and it follows the file at each call.
  privateImage_ = true;
  writeThrough_ = true;
  memoryWhy_ = why;
  if (!loadFile()) {
    detach();
    return false;
  }
  header_->opens = 1;
  return true;
}

void Profile::detach() {
  header_ = nullptr;
  image_.reset();
  if (memoryImage_ != nullptr) munmap(memoryImage_, ProfileImage::kSize);
  memoryImage_ = nullptr;
  modelChange_ = kStaleModel;
}

bool Profile::loadFile() { return readFile(loadBuffer_) && installText(loadBuffer_); }

bool Profile::readFile(std::string& text) {
  text.clear();
  if (!restoreFromJournal()) return false;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    logFailure(plat::win32ErrorFromErrno(e), "CreateFile", "cannot be opened: " + describeErrno(e));
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    logFailure(plat::win32ErrorFromErrno(e), "CreateFile", "cannot be examined: " + describeErrno(e));
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    logFailure(plat::ERROR_ACCESS_DENIED, "CreateFile", "is not a regular file");
    ::close(fd);
    return false;
  }
  if (st.st_size >= static_cast<off_t>(ProfileImage::kCapacity)) {
    logFailure(plat::ERROR_FILE_TOO_LARGE, "CreateFile",
               "is too large for the shared image (" + std::to_string(st.st_size) + " bytes, at most " +
                   std::to_string(ProfileImage::kCapacity - 1) + "); it is left as it is");
    ::close(fd);
    return false;
  }
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t r = ::read(fd, text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got != text.size()) {
    int e = errno;
    logFailure(plat::win32ErrorFromErrno(e), "CreateFile", "cannot be read whole: " + describeErrno(e));
    ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

bool Profile::reserveText(unsigned at, std::size_t bytes) {
  if (memoryImage_ != nullptr) return true;
  plat::DWORD e = image_->reserve(ProfileImage::kTextOffset + at * ProfileImage::kPage, bytes);
  if (e == plat::ERROR_SUCCESS) return true;
  const char* why = noRoomWhy(e);
  logFailure(e, "MapViewOfFile",
             "has no room for its shared image (" + std::to_string(bytes) + " bytes): " +
                 (why != nullptr ? std::string(why) : "error " + std::to_string(e)) + "; the file is left as it is");
  return false;
}

unsigned Profile::placeFor(std::size_t bytes) const {
  const unsigned at = page();
  if (bytes <= at * ProfileImage::kPage) return 0;
  const std::size_t end = at * ProfileImage::kPage + length();
  const auto after = static_cast<unsigned>((end + ProfileImage::kPage - 1) / ProfileImage::kPage);
  return after == at ? at + 1 : after;
}

bool Profile::installText(const std::string& text) {
  // Beside the current text, made current by one store: the text a reader
  // may be parsing is never overwritten, and a load cut short leaves the
  // capacity 0, so the next opener loads again.
  const unsigned into = header_->capacity == 0 ? 0u : placeFor(text.size());
  if (!reserveText(into, text.size())) return false;
  std::memcpy(textAt(into), text.data(), text.size());
  // A reload moves the counter on, so every model parsed before is parsed
  // again.
  publish(static_cast<std::uint32_t>(text.size()), changeCounter() + 1, into, false);
  header_->capacity = ProfileImage::kCapacity;
  return true;
}

bool Profile::followFile() {
  // An image with a change not yet in the file keeps it: it goes to the file
  // when its object closes.
  if (dirty()) return true;
  // A reader takes no lock. While a writer rewrites the file in place, or
  // after one was killed doing so, the lock file holds the old text: the
  // file may be torn then, and the text read before is kept.
  auto rewriting = [&] {
    struct stat st {};
    return lock_ != nullptr && !lock_->held() && stat(lock_->lockPath().c_str(), &st) == 0 && st.st_size > 0;
  };
  if (rewriting()) return true;
  if (!readFile(loadBuffer_)) return false;
  if (loadBuffer_.size() == length() && std::memcmp(loadBuffer_.data(), text(), loadBuffer_.size()) == 0) return true;
  if (rewriting()) return true;
  return installText(loadBuffer_);
}

void Profile::clearStaleWriteBack() {
  std::size_t slash = path_.rfind('/');
  if (slash == std::string::npos) return;
  removeStaleTemporaries(path_.substr(0, slash + 1),
                         "." + path_.substr(slash + 1) + "." + std::string(kWriteBackMark));
  header_->writingBack = 0;
}

void Profile::Close(bool writeBack) {
  if (header_ == nullptr) return;
  if (header_->opens > 0) header_->opens -= 1;
  if (writeBack && header_->capacity != 0 && dirty() && this->writeBack()) {
    publish(length(), changeCounter(), page(), false);
  }
  detach();
}

bool Profile::writeBack() {
  // The file is replaced whole: a new file beside it, flushed, then renamed
  // over it, so a crash leaves the old or the new file and never a mix.
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) {
    int e = errno;
    logFailure(plat::win32ErrorFromErrno(e), "CreateFile", "cannot be written back: " + describeErrno(e));
    return false;
  }
  const char* data = text();
  std::size_t n = length();
  // Writing past the file-size limit would kill this process with SIGXFSZ.
  if (!withinFileSizeLimit(n)) {
    logFailure(plat::ERROR_FILE_TOO_LARGE, "CreateFile",
               "cannot be written back: its " + std::to_string(n) +
                   " bytes are more than this process's file-size limit allows");
    return false;
  }
  std::size_t slash = path_.rfind('/');
  std::string folder = path_.substr(0, slash + 1);
  std::string tmpPrefix = "." + path_.substr(slash + 1) + "." + std::string(kWriteBackMark);
  removeStaleTemporaries(folder, tmpPrefix);
  std::string tmp = folder + tmpPrefix + "XXXXXX";
  header_->writingBack = 1;
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  // The new file must be the old one's in owner and group too, or whoever
  // wrote the file through them may no longer do so; a process that cannot
  // give it them writes the file where it is.
  const bool foreign =
      fd >= 0 && (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0;
  if (foreign && faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) == 0) {
    ::close(fd);
    ::unlink(tmp.c_str());
    header_->writingBack = 0;
    int inPlace = 0;
    if (rewriteJournaled(data, n, inPlace)) return true;
    logFailure(plat::win32ErrorFromErrno(inPlace), "CreateFile", "cannot be written back: " + describeErrno(inPlace));
    return false;
  }
  if (fd < 0) {
    header_->writingBack = 0;
    int made = errno;
    int inPlace = 0;
    if ((made == EACCES || made == EPERM) && rewriteJournaled(data, n, inPlace)) return true;
    logFailure(plat::win32ErrorFromErrno(inPlace != 0 ? inPlace : made), "CreateFile",
               "cannot be written back (no new file beside it: " + describeErrno(made) +
                   (inPlace != 0 ? "; nor in place: " + describeErrno(inPlace) : std::string()) + ")");
    return false;
  }
  if (foreign) (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  std::size_t half = n / 2;
  bool ok = writeAll(fd, data, half);
  if (ok && g_profileWriteBackHook != nullptr) g_profileWriteBackHook();
  ok = ok && writeAll(fd, data + half, n - half);
  // The mode as it was: narrowing it would lock out a user who may write
  // the file today.
  ok = ok && fchmod(fd, st.st_mode & 0777) == 0;
  ok = ok && fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (ok && rename(tmp.c_str(), path_.c_str()) == 0) {
    header_->writingBack = 0;
    return true;
  }
  if (ok) saved = errno;
  ::unlink(tmp.c_str());
  header_->writingBack = 0;
  logFailure(plat::win32ErrorFromErrno(saved), "CreateFile", "cannot be written back: " + describeErrno(saved));
  return false;
}

namespace {

// The journal of a rewrite in place, in the writers' lock file: this mark,
// the old text's length (64 bits) and the old text. Whole only when the
// lock file is exactly that long; the file is touched only once it is.
constexpr char kJournalMark[8] = {'Z', 'A', 'N', 'C', 'F', 'G', 'J', '1'};
constexpr std::size_t kJournalHead = 16;

bool clearJournal(int fd) { return ftruncate(fd, 0) == 0 && fdatasync(fd) == 0; }

}  // namespace

bool Profile::rewriteJournaled(const char* data, std::size_t n, int& error) {
  // The standalone engine has no lock and keeps no journal.
  if (lock_ == nullptr) return rewriteInPlace(path_, data, n, error, g_profileWriteBackHook);
  const int journal = lock_->fd();
  if (journal < 0) {
    error = ENOLCK;  // never in place without the old text kept
    return false;
  }
  std::string old;
  if (!readFile(old)) {
    error = EIO;
    return false;
  }
  if (!withinFileSizeLimit(kJournalHead + old.size())) {
    error = EFBIG;
    return false;
  }
  std::string entry(kJournalMark, sizeof kJournalMark);
  const std::uint64_t length = old.size();
  entry.append(reinterpret_cast<const char*>(&length), sizeof length);
  entry += old;
  if (ftruncate(journal, 0) != 0 || pwrite(journal, entry.data(), entry.size(), 0) != static_cast<ssize_t>(entry.size()) ||
      fdatasync(journal) != 0) {
    error = errno != 0 ? errno : EIO;
    clearJournal(journal);
    return false;
  }
  if (rewriteInPlace(path_, data, n, error, g_profileWriteBackHook)) {
    clearJournal(journal);
    return true;
  }
  // Cut short: the old text goes back now, or by the next writer to come.
  int again = 0;
  if (rewriteInPlace(path_, old.data(), old.size(), again)) clearJournal(journal);
  return false;
}

bool Profile::restoreFromJournal() {
  const int journal = lock_ != nullptr ? lock_->fd() : -1;
  struct stat st {};
  if (journal < 0 || fstat(journal, &st) != 0 || st.st_size == 0) return true;
  // A writer was killed in a rewrite in place: the file may be torn, and
  // the old text it kept goes back. A journal not whole was cut short
  // before the file was touched.
  std::string entry(static_cast<std::size_t>(st.st_size), '\0');
  std::uint64_t length = 0;
  const bool whole = pread(journal, entry.data(), entry.size(), 0) == static_cast<ssize_t>(entry.size()) &&
                     entry.size() >= kJournalHead && std::memcmp(entry.data(), kJournalMark, sizeof kJournalMark) == 0 &&
                     (std::memcpy(&length, entry.data() + sizeof kJournalMark, sizeof length), true) &&
                     length == entry.size() - kJournalHead;
  if (whole) {
    int e = 0;
    if (!rewriteInPlace(path_, entry.data() + kJournalHead, length, e)) {
      logFailure(plat::win32ErrorFromErrno(e), "CreateFile",
                 "was left torn by a writer that was killed, and its old text cannot be put back: " + describeErrno(e));
      return false;
    }
  }
  clearJournal(journal);
  return true;
}

bool Profile::sync() {
  if (header_ == nullptr) return false;
  // A process died while it loaded the file: load it again.
  if (header_->capacity == 0 && !loadFile()) return false;
  if (header_->writingBack != 0 && !privateImage_) clearStaleWriteBack();
  if (writeThrough_ && !followFile()) return false;
  if (modelChange_ != changeCounter()) parse();
  return true;
}

std::vector<ProfileSection> parseProfileText(std::string_view all) {
  std::vector<ProfileSection> sections;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t lf = all.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? all.size() : lf + 1;
    std::u16string wide = decodeLine(all.substr(pos, end - pos));
    pos = end;
    std::u16string_view line = trim(wide);
    if (line.empty()) continue;
    if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
      sections.push_back(ProfileSection{std::u16string(line.substr(1, line.size() - 2)), {}, false});
      continue;
    }
    if (line.front() == u'#' || line.front() == u';') {
      if (sections.empty()) sections.push_back(ProfileSection{u" ", {}, true});
      sections.back().entries.push_back(ProfileEntry{std::u16string(line), {}, true});
      continue;
    }
    std::size_t eq = line.find(u'=');
    if (sections.empty() || sections.back().leading || eq == std::u16string_view::npos) {
      // Not understood, so kept as it came: a writer never drops what it
      // cannot read.
      if (sections.empty()) sections.push_back(ProfileSection{u" ", {}, true});
      ProfileEntry kept{std::move(wide), {}, true};
      kept.kept = true;
      sections.back().entries.push_back(std::move(kept));
      continue;
    }
    sections.back().entries.push_back(ProfileEntry{std::u16string(trimRight(line.substr(0, eq))),
                                                   std::u16string(trimLeft(line.substr(eq + 1))), false});
  }
  return sections;
}

std::string renderProfileText(const std::vector<ProfileSection>& sections) {
  std::string out;
  for (const auto& s : sections) {
    if (!s.leading) {
      out += '[';
      encodeAppend(out, s.name);
      out += "]\r\n";
    }
    for (const auto& e : s.entries) {
      encodeAppend(out, e.key);
      if (e.kept) {
        if (e.key.empty() || e.key.back() != u'\n') out += "\r\n";
        continue;
      }
      if (!e.comment && !s.leading) {
        out += '=';
        encodeAppend(out, e.value);
      }
      out += "\r\n";
    }
  }
  return out;
}

void Profile::parse() {
  std::size_t n = length();
  if (n >= ProfileImage::kCapacity) n = 0;  // never read past the image
  sections_ = parseProfileText(std::string_view(text(), n));
  modelChange_ = changeCounter();
}

bool Profile::regenerate() {
  if (header_ == nullptr || !writable_) return false;
  // An image of our own is written back in place only: a change that could
  // never reach the file is refused now rather than lost at the close.
  if (privateImage_ && faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
    int e = errno;
    logFailure(plat::win32ErrorFromErrno(e), "Regenerate",
               "cannot be changed: this process may write neither the file nor its folder (" + describeErrno(e) +
                   "); the change is not made");
    modelChange_ = kStaleModel;
    return false;
  }
  if (memoryImage_ != nullptr) {
    logFailure(plat::ERROR_DISK_FULL, "Regenerate",
               "cannot be changed: it has no room for its shared image (" + memoryWhy_ +
                   "), so this object only reads it; the change is not made");
    modelChange_ = kStaleModel;
    return false;
  }
  // Writers who cannot share this image see a change only in the file: it
  // is written there under the writers' lock, or not at all.
  if (writeThrough_ && lock_ != nullptr && !lock_->held()) {
    logFailure(plat::ERROR_ACCESS_DENIED, "Regenerate",
               "cannot be changed: " + (lock_->why().empty() ? std::string("its lock is not held") : lock_->why()) +
                   "; the change is not made");
    modelChange_ = kStaleModel;
    return false;
  }
  std::string out = renderProfileText(sections_);
  if (out.size() >= ProfileImage::kCapacity) {
    // Nothing is dropped: the image keeps its text, and the change is
    // undone by parsing that text again.
    logFailure(plat::ERROR_FILE_TOO_LARGE, "Regenerate",
               "would grow too large for the shared image (" + std::to_string(out.size()) + " bytes, at most " +
                   std::to_string(ProfileImage::kCapacity - 1) + "); the change is not made");
    modelChange_ = kStaleModel;
    return false;
  }
  const unsigned into = placeFor(out.size());
  if (!reserveText(into, out.size())) {
    modelChange_ = kStaleModel;
    return false;
  }
  std::memcpy(textAt(into), out.data(), out.size());
  if (g_profileRegenerateHook != nullptr) g_profileRegenerateHook();
  const std::uint32_t beforeLength = length();
  const unsigned beforePage = page();
  const bool beforeDirty = dirty();
  publish(static_cast<std::uint32_t>(out.size()), changeCounter() + 1, into, true);
  modelChange_ = changeCounter();
  if (!writeThrough_) return true;
  if (writeBack()) {
    publish(length(), changeCounter(), page(), false);
    return true;
  }
  // The file keeps what it had, and so does the image: the text before the
  // change is still whole where it was.
  publish(beforeLength, changeCounter() + 1, beforePage, beforeDirty);
  modelChange_ = kStaleModel;
  return false;
}

std::size_t Profile::UnreadableLines(std::vector<std::string>* shown, std::size_t most) {
  if (!sync()) return 0;
  std::size_t n = 0;
  for (const auto& s : sections_) {
    for (const auto& e : s.entries) {
      if (!e.kept) continue;
      if (n++ < most && shown != nullptr) {
        std::u16string line;
        for (char16_t c : trim(e.key)) {
          if (line.size() == 40) {
            line += u"...";
            break;
          }
          line += (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) ? u'?' : c;
        }
        shown->push_back(plat::utf16ToUtf8(line));
      }
    }
  }
  return n;
}

ProfileSection* Profile::findSection(std::u16string_view name) {
  for (auto& s : sections_) {
    if (plat::equalsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

int Profile::GetValue(std::u16string_view section, const char16_t* key, std::u16string& out) {
  out.clear();
  if (!sync()) return 1;
  ProfileSection* s = findSection(section);
  if (s == nullptr) return 1;
  if (key == nullptr) {
    for (const auto& e : s->entries) {
      if (e.comment) continue;
      out += e.key;
      out += u'|';
    }
    return 0;
  }
  for (const auto& e : s->entries) {
    if (!e.comment && plat::equalsNoCase(e.key, key)) {
      out = e.value;
      return 0;
    }
  }
  return 1;
}

bool Profile::HasSection(std::u16string_view name) { return sync() && findSection(trim(name)) != nullptr; }

int Profile::GetString(const char16_t* section, const char16_t* key, char16_t* buffer, std::uint32_t& size) {
  if (size != 0 && buffer != nullptr) buffer[0] = u'\0';
  if (section == nullptr || (buffer == nullptr && size != 0)) return 1;
  if (!sync()) return 1;
  ProfileSection* s = findSection(section);
  if (s == nullptr) {
    size = 0;
    return 1;
  }
  if (key == nullptr) {
    // Whole keys only, while the running total stays below the size; the
    // size returned is what the whole list needs.
    std::uint32_t total = 0;
    std::uint32_t written = 0;
    for (const auto& e : s->entries) {
      if (e.comment) continue;
      std::uint32_t need = static_cast<std::uint32_t>(e.key.size()) + 1;
      if (written == total && total + need < size) {
        std::memcpy(buffer + written, e.key.data(), e.key.size() * sizeof(char16_t));
        buffer[written + e.key.size()] = u'|';
        written += need;
        buffer[written] = u'\0';
      }
      total += need;
    }
    size = total == 0 ? 0 : total + 1;
    return written == total ? 0 : 2;
  }
  for (const auto& e : s->entries) {
    if (e.comment || !plat::equalsNoCase(e.key, key)) continue;
    auto len = static_cast<std::uint32_t>(e.value.size());
    if (len < size) {
      std::memcpy(buffer, e.value.data(), len * sizeof(char16_t));
      buffer[len] = u'\0';
      size = len + 1;
      return 0;
    }
    if (size != 0) {
      std::memcpy(buffer, e.value.data(), (size - 1) * sizeof(char16_t));
      buffer[size - 1] = u'\0';
    }
    size = len + 1;
    return 2;
  }
  size = 0;
  return 1;
}

bool Profile::SetString(const char16_t* section, const char16_t* key, const char16_t* value) {
  if (!writable_ || section == nullptr || !sync()) return false;
  std::u16string_view name = trim(section);
  std::u16string_view k = trim(view(key));
  std::u16string_view v = trim(view(value));
  if (!zancfg::validSectionName(name) || (key != nullptr && !zancfg::validKey(k)) ||
      (value != nullptr && !zancfg::validValue(v))) {
    return false;
  }
  ProfileSection* s = findSection(name);
  if (key == nullptr) {
    if (s == nullptr) return true;
    sections_.erase(sections_.begin() + (s - sections_.data()));
    return regenerate();
  }
  bool changed = false;
  if (s == nullptr) {
    sections_.push_back(ProfileSection{std::u16string(name), {}, false});
    s = &sections_.back();
    changed = true;
  }
  auto it = s->entries.begin();
  while (it != s->entries.end() && (it->comment || !plat::equalsNoCase(it->key, k))) ++it;
  if (it == s->entries.end()) {
    if (value != nullptr) {
      s->entries.push_back(ProfileEntry{std::u16string(k), std::u16string(v), false});
      changed = true;
    }
  } else if (value == nullptr) {
    s->entries.erase(it);
    changed = true;
  } else if (it->value != v) {
    it->value = v;
    changed = true;
  }
  return changed ? regenerate() : true;
}

bool Profile::AddSection(const char16_t* name) {
  if (!writable_ || name == nullptr || !sync()) return false;
  std::u16string_view n = trim(name);
  if (!zancfg::validSectionName(n) || findSection(n) != nullptr) return false;
  sections_.push_back(ProfileSection{std::u16string(n), {}, false});
  return regenerate();
}

bool Profile::DeleteSection(const char16_t* name) {
  if (!writable_ || name == nullptr || !sync()) return false;
  ProfileSection* s = findSection(trim(name));
  if (s == nullptr) return true;  // nothing changed, nothing to write
  sections_.erase(sections_.begin() + (s - sections_.data()));
  return regenerate();
}

bool Profile::RenameSection(const char16_t* oldName, const char16_t* newName) {
  if (!writable_ || oldName == nullptr || newName == nullptr || !sync()) return false;
  if (!zancfg::validSectionName(newName)) return false;
  ProfileSection* s = findSection(oldName);
  if (s == nullptr) return false;
  s->name = newName;
  return regenerate();
}

bool Profile::EnumSections(char16_t* buffer, std::uint32_t sizeBytes) {
  if (buffer == nullptr || sizeBytes == 0) return false;
  std::uint32_t chars = sizeBytes / sizeof(char16_t);
  std::memset(buffer, 0, chars * sizeof(char16_t));
  if (!sync()) return false;
  std::uint32_t used = 0;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const auto& name = sections_[i].name;
    std::uint32_t need = static_cast<std::uint32_t>(name.size()) + (i > 0 ? 1 : 0);
    if (used + need + 1 > chars) return false;  // what fitted stays
    if (i > 0) buffer[used++] = u',';
    std::memcpy(buffer + used, name.data(), name.size() * sizeof(char16_t));
    used += static_cast<std::uint32_t>(name.size());
  }
  return true;
}

bool Profile::AppendFile(const char16_t* section, const char* path) {
  if (!writable_ || section == nullptr || path == nullptr || !sync()) return false;
  std::string resolved = plat::resolveFileNoCase(path);
  auto refuse = [&](std::uint32_t error, const std::string& why) {
    // The problem names the profile, not the configuration file.
    logFailure(error, "CreateFile", why);
    profileProblem() = "profile file \"" + resolved + "\" " + why;
    return false;
  };
  int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    return refuse(plat::win32ErrorFromErrno(e), "cannot be opened: " + describeErrno(e));
  }
  // Nothing larger than the image could ever be added, so nothing larger
  // is read: not a huge file, nor an endless device or pipe.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(plat::ERROR_ACCESS_DENIED, "is not a regular file");
  }
  if (st.st_size >= static_cast<off_t>(ProfileImage::kCapacity)) {
    ::close(fd);
    return refuse(plat::ERROR_FILE_TOO_LARGE, "is too large to add (" + std::to_string(st.st_size) +
                                                  " bytes, at most " + std::to_string(ProfileImage::kCapacity - 1) +
                                                  ")");
  }
  std::string content;
  char buf[8192];
  while (content.size() < ProfileImage::kCapacity) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // a read error ends the file as the end does
    content.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  if (content.size() >= ProfileImage::kCapacity) {
    return refuse(plat::ERROR_FILE_TOO_LARGE, "grew too large to add while it was read");
  }

  std::u16string_view target = trim(section);
  if (!zancfg::validSectionName(target)) return false;
  ProfileSection* s = findSection(target);
  if (s == nullptr) {
    sections_.push_back(ProfileSection{std::u16string(target), {}, false});
    s = &sections_.back();
  }
  std::string_view all(content);
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t lf = all.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? all.size() : lf + 1;
    std::u16string wide = decodeLine(all.substr(pos, end - pos));
    pos = end;
    std::u16string_view line = trim(wide);
    if (line.empty() || line.front() == u'[' || line.front() == u'#' || line.front() == u';') continue;
    std::size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    std::u16string_view k = trimRight(line.substr(0, eq));
    std::u16string_view v = trimLeft(line.substr(eq + 1));
    if (!zancfg::validKey(k) || !zancfg::validValue(v)) continue;
    auto it = s->entries.begin();
    while (it != s->entries.end() && (it->comment || !plat::equalsNoCase(it->key, k))) ++it;
    if (it == s->entries.end()) {
      s->entries.push_back(ProfileEntry{std::u16string(k), std::u16string(v), false});
    } else {
      it->value = v;
    }
  }
  return regenerate();
}

void Profile::logFailure(std::uint32_t error, const char* call, const std::string& why) {
  lastError_ = error;
  lastCall_ = call;
  profileProblem() = "configuration file \"" + path_ + "\" " + why;
#ifndef ZAN_CONFIG_INSTALLER
  // The installer's build of the engine fails silently.
  if (!trace_) trace_ = std::make_unique<CTrace>("ZANCONFIG");
  trace_->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(error), call);
  trace_->TraceInfo(ZAN_LOCATION, "%s", profileProblem().c_str());
#endif
}

std::uint64_t Profile::state() const { return std::atomic_ref<std::uint64_t>(header_->state).load(); }

void Profile::publish(std::uint32_t length, std::uint32_t change, unsigned page, bool dirty) {
  std::uint64_t v = (length & ProfileImage::kLengthMask) |
                    (static_cast<std::uint64_t>(page & ProfileImage::kPageMask) << 21) |
                    (static_cast<std::uint64_t>(change & ProfileImage::kChangeMask) << 32) |
                    (static_cast<std::uint64_t>(dirty ? 1 : 0) << 57);
  std::atomic_ref<std::uint64_t>(header_->state).store(v);
}

std::uint32_t Profile::length() const { return static_cast<std::uint32_t>(state()) & ProfileImage::kLengthMask; }

std::uint32_t Profile::changeCounter() const {
  return static_cast<std::uint32_t>(state() >> 32) & ProfileImage::kChangeMask;
}

unsigned Profile::page() const { return static_cast<unsigned>(state() >> 21) & ProfileImage::kPageMask; }

bool Profile::dirty() const { return ((state() >> 57) & 1u) != 0; }

char* Profile::textAt(unsigned at) const {
  return reinterpret_cast<char*>(header_) + ProfileImage::kTextOffset + at * ProfileImage::kPage;
}

char* Profile::text() const { return textAt(page()); }
