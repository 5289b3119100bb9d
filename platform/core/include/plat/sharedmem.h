#pragma once
// Named shared memory between processes, with the lifetime Windows gives a
// named file mapping: the block lives while any process holds it and starts
// fresh (all zero) once the last holder is gone, crashed holders included.
//
// How: the block is a file of the runtime folder (or of another place, see
// plat/runtimedir.h), mapped shared. Every holding process keeps a shared
// flock on its open of the file; the kernel drops it when the process dies.
// An opener that can take the lock exclusively is alone, so it zeroes the
// block and is told it created it. Opening and the last close run under an
// exclusive lock of the file's first byte, so two openers never both believe
// they came first. Within one
// process, all opens of a block share one mapping: mapping and unmapping
// cost far more than the work most users do on a block.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plat/runtimedir.h"
#include "plat/types.h"

namespace plat {

class SharedMemory {
 public:
  // Creates or opens the block `name` of at least `size` bytes. initFresh,
  // when given, runs on a fresh block before any other process can see it.
  // Returns null with error set on failure.
  static std::unique_ptr<SharedMemory> open(std::string_view name, std::size_t size, DWORD* error = nullptr,
                                            const std::function<void(void*)>& initFresh = {});
  // The same in a place other than the runtime folder. The file system
  // backs the first `reserved` bytes when the block is opened (a full disk is
  // then ERROR_DISK_FULL, a file-size limit below it ERROR_FILE_TOO_LARGE);
  // the rest has no file behind it until reserve() gives it one, so a user
  // of a larger block reserves each part before it reads or writes there.
  static std::unique_ptr<SharedMemory> open(const ObjectPlace& place, std::string_view name, std::size_t size,
                                            DWORD* error = nullptr,
                                            const std::function<void(void*)>& initFresh = {},
                                            std::size_t reserved = SIZE_MAX);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  // False when the block already existed (what Windows reports as
  // ERROR_ALREADY_EXISTS).
  bool created() const { return created_; }
  // Has the file system back these bytes of the block, so that writing them
  // cannot fault for want of space: ERROR_SUCCESS, or why not
  // (ERROR_DISK_FULL; ERROR_FILE_TOO_LARGE past this process's file-size
  // limit). Bytes reserved once stay reserved.
  DWORD reserve(std::size_t offset, std::size_t length);

  struct Mapping;  // the process's one mapping of a block

 private:
  SharedMemory() = default;
  std::shared_ptr<Mapping> mapping_;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool created_ = false;
};

}  // namespace plat
