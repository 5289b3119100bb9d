/*
 * Opens a named shared-memory block sized for one HWND as a HandleBlock; null when opening fails.
 */
#include "plat/handleblock.h"

namespace plat {

std::unique_ptr<HandleBlock> HandleBlock::open(std::string_view name, DWORD* error) {
  auto shm = SharedMemory::open(name, sizeof(HWND), error);
  if (!shm) return nullptr;
  return std::unique_ptr<HandleBlock>(new HandleBlock(std::move(shm)));
}

}  // namespace plat
