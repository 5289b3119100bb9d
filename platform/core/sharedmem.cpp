#include "plat/sharedmem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "plat/runtimedir.h"
#include "plat/winconst.h"

namespace plat {
namespace {

// Opening and the last close of a block run under a write lock of the first
// byte of its file, so that two openers never both believe they came first
// and no opener takes a file its last holder is removing. The lock belongs
// to the open (an open-file-description lock), it is held for microseconds,
// and the kernel drops it when its holder dies, so a bounded wait is ample.
DWORD lockGuard(int fd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return ERROR_SUCCESS;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return win32ErrorFromErrno(errno);
    if (std::chrono::steady_clock::now() > deadline) return ERROR_TIMEOUT;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(2)) pause *= 2;
  }
}

void unlockGuard(int fd) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  fcntl(fd, F_OFD_SETLK, &fl);
}

// Makes the file system back [offset, offset + length) of the file now, so
// that no write through the mapping there can fault; 0 or the error number.
// The file grows to cover it. A process whose file-size limit is below that
// is told EFBIG here: growing the file past the limit would kill it with
// SIGXFSZ instead.
int reserveSpace(int fd, std::size_t offset, std::size_t length) {
  if (length == 0) return 0;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      (offset > limit.rlim_cur || length > limit.rlim_cur - offset)) {
    return EFBIG;
  }
  int e;
  while ((e = posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length))) == EINTR) {
  }
  return e;
}

// Whether the descriptor still opens what the path names: the last holder
// may have removed the file between our open and our guard.
bool stillNamed(int fd, const std::string& path) {
  struct stat a {};
  struct stat b {};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// One mapping per block and process, shared by all its opens.
struct SharedMemory::Mapping {
  std::string path;  // folder and file name: the registry's key
  int fd = -1;
  void* data = nullptr;
  std::size_t size = 0;
  int opens = 0;
};

namespace {

std::mutex g_mappingsLock;
std::map<std::string, std::shared_ptr<SharedMemory::Mapping>>& mappings() {
  static auto* m = new std::map<std::string, std::shared_ptr<SharedMemory::Mapping>>;
  return *m;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::open(std::string_view name, std::size_t size, DWORD* error,
                                                 const std::function<void(void*)>& initFresh) {
  return open(ObjectPlace{}, name, size, error, initFresh);
}

DWORD SharedMemory::reserve(std::size_t offset, std::size_t length) {
  if (!mapping_ || offset > size_ || length > size_ - offset) return ERROR_INVALID_PARAMETER;
  const int e = reserveSpace(mapping_->fd, offset, length);
  return e == 0 ? ERROR_SUCCESS : win32ErrorFromErrno(e);
}

std::unique_ptr<SharedMemory> SharedMemory::open(const ObjectPlace& place, std::string_view name, std::size_t size,
                                                 DWORD* error, const std::function<void(void*)>& initFresh,
                                                 std::size_t reserved) {
  DWORD dummy = ERROR_SUCCESS;
  DWORD& err = error != nullptr ? *error : dummy;
  err = ERROR_SUCCESS;
  if (name.empty() || size == 0) {
    err = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::string fileName = runtimeObjectFileName("shm", name);
  std::string key = (place.folder.empty() ? runtimeDir() : place.folder) + "/" + place.prefix + fileName;
  std::lock_guard<std::mutex> lock(g_mappingsLock);
  auto found = mappings().find(key);
  if (found != mappings().end()) {
    if (found->second->size < size) {
      err = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    std::unique_ptr<SharedMemory> shm(new SharedMemory);
    shm->mapping_ = found->second;
    shm->mapping_->opens += 1;
    shm->data_ = shm->mapping_->data;
    shm->size_ = size;
    return shm;
  }

  auto m = std::make_shared<Mapping>();
  m->path = key;
  std::string placedPath;
  for (int attempt = 0;; ++attempt) {
    std::string& path = placedPath;
    m->fd = openPlacedFile(place, fileName, path, err);
    if (m->fd < 0) return nullptr;
    if (DWORD e = lockGuard(m->fd); e != ERROR_SUCCESS) {
      err = e;
      ::close(m->fd);
      return nullptr;
    }
    if (stillNamed(m->fd, path)) break;
    ::close(m->fd);
    if (attempt == 100) {
      err = ERROR_TIMEOUT;
      return nullptr;
    }
  }
  struct Closer {
    Mapping& m;
    const std::string& path;
    bool keep = false;
    bool removeFile = false;  // made here and never handed out: still under the guard
    ~Closer() {
      if (keep) return;
      if (m.data != nullptr) munmap(m.data, m.size);
      if (removeFile) ::unlink(path.c_str());
      ::close(m.fd);
    }
  } closer{*m, placedPath};

  // Every holder keeps a shared lock; taking it exclusively means no one
  // else holds the block, alive, so whatever the file holds is stale.
  bool created = false;
  const std::size_t reserve = std::min(reserved, size);
  // The file is only as long as the space reserved so far: the mapping may
  // reach past its end, and a user of a large block reserves each stretch
  // before it touches it.
  if (flock(m->fd, LOCK_EX | LOCK_NB) == 0) {
    created = true;
    if (ftruncate(m->fd, 0) != 0) {
      err = win32ErrorFromErrno(errno);
      closer.removeFile = true;
      return nullptr;
    }
    // A page of the mapping that the file system cannot back kills the
    // process that touches it, so the space is taken now, where a full disk
    // is an error to report. A block that cannot be backed is not left
    // behind: no one else holds it.
    if (int e = reserveSpace(m->fd, 0, reserve); e != 0) {
      err = win32ErrorFromErrno(e);
      closer.removeFile = true;
      return nullptr;
    }
  } else if (errno != EWOULDBLOCK) {
    err = win32ErrorFromErrno(errno);
    return nullptr;
  } else {
    if (int e = reserveSpace(m->fd, 0, reserve); e != 0) {
      err = win32ErrorFromErrno(e);
      return nullptr;
    }
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m->fd, 0);
  if (p == MAP_FAILED) {
    err = win32ErrorFromErrno(errno);
    return nullptr;
  }
  m->data = p;
  m->size = size;
  if (created && initFresh) initFresh(p);
  // Downgrading is not atomic for flock, which is why it happens under the
  // guard: no other opener can look in between.
  if (flock(m->fd, LOCK_SH | LOCK_NB) != 0) {
    err = win32ErrorFromErrno(errno);
    return nullptr;
  }
  unlockGuard(m->fd);
  closer.keep = true;
  m->opens = 1;
  mappings()[key] = m;
  std::unique_ptr<SharedMemory> shm(new SharedMemory);
  shm->created_ = created;
  shm->mapping_ = m;
  shm->data_ = p;
  shm->size_ = size;
  return shm;
}

SharedMemory::~SharedMemory() {
  if (!mapping_) return;
  std::lock_guard<std::mutex> lock(g_mappingsLock);
  if (--mapping_->opens > 0) return;
  mappings().erase(mapping_->path);
  munmap(mapping_->data, mapping_->size);
  // The last holder removes the file so that nothing of the block outlives
  // it; a block left by a crash is reset by its next opener instead.
  if (lockGuard(mapping_->fd) == ERROR_SUCCESS && flock(mapping_->fd, LOCK_EX | LOCK_NB) == 0) {
    ::unlink(mapping_->path.c_str());
  }
  ::close(mapping_->fd);  // drops the guard and the shared lock
}

}  // namespace plat
