#pragma once
// Blocks handed across a module boundary to be freed by the receiver (a
// message text formatted by the trace library, for one). Every module of a
// process shares the C heap, so a block comes from malloc and goes back with
// free; a module that cannot link this layer may call those directly.
#include <cstddef>

namespace plat {

void* LocalAlloc(std::size_t size);
// Frees a block from LocalAlloc (or malloc); null is ignored. Returns null
// as the original does on success.
void* LocalFree(void* block);

}  // namespace plat
