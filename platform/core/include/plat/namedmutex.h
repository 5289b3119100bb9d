#pragma once
// A named mutex shared between processes: recursive for its owning thread,
// exclusive against other threads and processes, and released by the kernel
// when the owner dies; the next owner learns that it was abandoned.
//
// It is a process-shared, robust, recursive pthread mutex that lives in a
// named shared block, so its lifetime is that of the block: it exists while
// any process holds it open.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "plat/sharedmem.h"
#include "plat/types.h"

namespace plat {

class NamedMutex {
 public:
  // Opens the mutex, creating it (not owned) when no process has it open.
  static std::unique_ptr<NamedMutex> open(std::string_view name, DWORD* error = nullptr);
  // The same in a place other than the runtime folder.
  static std::unique_ptr<NamedMutex> open(const ObjectPlace& place, std::string_view name, DWORD* error = nullptr);
  // Releases whatever the calling thread still owns through this object.
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // WAIT_OBJECT_0 when owned, WAIT_ABANDONED_0 when owned after its previous
  // owner died holding it (what it guards may be half changed), WAIT_TIMEOUT,
  // or WAIT_FAILED. INFINITE waits without time-out.
  DWORD wait(DWORD timeoutMs);
  // False when the calling thread does not own the mutex.
  bool release();
  bool created() const { return shm_->created(); }

 private:
  NamedMutex(std::unique_ptr<SharedMemory> shm, std::string name) : shm_(std::move(shm)), name_(std::move(name)) {}
  std::unique_ptr<SharedMemory> shm_;
  std::string name_;  // with its place: what this thread's ownership count is kept under
  std::atomic<int> held_{0};
};

}  // namespace plat
