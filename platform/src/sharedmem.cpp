#include "plat/sharedmem.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "plat/runtimedir.h"
#include "plat/winconst.h"

namespace plat {
namespace {

// Opening and the last close of every block of the runtime folder run under
// this one lock. It is held for microseconds, and the kernel drops it when
// its holder dies, so a bounded wait is ample.
class FolderGuard {
 public:
  FolderGuard() {
    fd_ = openRuntimeFile(".guard", error_);
    if (fd_ < 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto pause = std::chrono::microseconds(20);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        error_ = errno == EWOULDBLOCK ? ERROR_TIMEOUT : win32ErrorFromErrno(errno);
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(2)) pause *= 2;
    }
  }
  ~FolderGuard() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  bool held() const { return fd_ >= 0; }
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::open(std::string_view name, std::size_t size, DWORD* error,
                                                 const std::function<void(void*)>& initFresh) {
  DWORD dummy = ERROR_SUCCESS;
  DWORD& err = error != nullptr ? *error : dummy;
  err = ERROR_SUCCESS;
  if (name.empty() || size == 0) {
    err = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  FolderGuard guard;
  if (!guard.held()) {
    err = guard.error();
    return nullptr;
  }
  std::unique_ptr<SharedMemory> shm(new SharedMemory);
  shm->fileName_ = runtimeObjectFileName("shm", name);
  shm->fd_ = openRuntimeFile(shm->fileName_, err);
  if (shm->fd_ < 0) return nullptr;

  // Every holder keeps a shared lock; taking it exclusively means no one
  // else holds the block, alive, so whatever the file holds is stale.
  if (flock(shm->fd_, LOCK_EX | LOCK_NB) == 0) {
    if (ftruncate(shm->fd_, 0) != 0 || ftruncate(shm->fd_, static_cast<off_t>(size)) != 0) {
      err = win32ErrorFromErrno(errno);
      return nullptr;
    }
    shm->created_ = true;
  } else if (errno != EWOULDBLOCK) {
    err = win32ErrorFromErrno(errno);
    return nullptr;
  } else {
    struct stat st {};
    if (fstat(shm->fd_, &st) != 0) {
      err = win32ErrorFromErrno(errno);
      return nullptr;
    }
    if (static_cast<std::size_t>(st.st_size) < size && ftruncate(shm->fd_, static_cast<off_t>(size)) != 0) {
      err = win32ErrorFromErrno(errno);
      return nullptr;
    }
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, shm->fd_, 0);
  if (p == MAP_FAILED) {
    err = win32ErrorFromErrno(errno);
    return nullptr;
  }
  shm->data_ = p;
  shm->size_ = size;
  if (shm->created_ && initFresh) initFresh(p);
  // Downgrading is not atomic for flock, which is why it happens under the
  // folder guard: no other opener can look in between.
  if (flock(shm->fd_, LOCK_SH | LOCK_NB) != 0) {
    err = win32ErrorFromErrno(errno);
    return nullptr;
  }
  return shm;
}

SharedMemory::~SharedMemory() {
  if (data_ != nullptr) munmap(data_, size_);
  if (fd_ < 0) return;
  // The last holder removes the file so that nothing of the block outlives
  // it; a block left by a crash is reset by its next opener instead.
  FolderGuard guard;
  if (guard.held() && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    std::string dir = runtimeDir();
    ::unlink((dir + "/" + fileName_).c_str());
  }
  ::close(fd_);
}

}  // namespace plat
