/*
 * Heap blocks from malloc; a zero-size request still gets one byte.
 */
#include "plat/memory.h"

#include <cstdlib>

namespace plat {

void* LocalAlloc(std::size_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

void* LocalFree(void* block) {
  std::free(block);
  return nullptr;
}

}  // namespace plat
