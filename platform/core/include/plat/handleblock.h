#pragma once
// A named 4-byte block that holds one window handle for other processes to
// read (the handle of a program's main window, for example). It is named
// shared memory, so "the block existed already" means that a live process
// holds it: the block of a process that was killed goes with it and never
// locks a later start out.
#include <atomic>
#include <memory>
#include <string_view>

#include "plat/sharedmem.h"
#include "plat/types.h"
#include "plat/window.h"

namespace plat {

class HandleBlock {
 public:
  // Creates or opens the block; null with *error set on failure.
  static std::unique_ptr<HandleBlock> open(std::string_view name, DWORD* error = nullptr);
  HandleBlock(const HandleBlock&) = delete;
  HandleBlock& operator=(const HandleBlock&) = delete;

  // True when a live process held the block before this open.
  bool existed() const { return !shm_->created(); }
  HWND get() const { return word().load(std::memory_order_acquire); }
  void set(HWND hwnd) { word().store(hwnd, std::memory_order_release); }

 private:
  explicit HandleBlock(std::unique_ptr<SharedMemory> shm) : shm_(std::move(shm)) {}
  std::atomic_ref<HWND> word() const { return std::atomic_ref<HWND>(*static_cast<HWND*>(shm_->data())); }
  std::unique_ptr<SharedMemory> shm_;
};

}  // namespace plat
