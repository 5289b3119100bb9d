#pragma once
// Test seam: called with the block that held an object right before it is
// freed, after it was wiped, so a test can check that nothing of it is left.
#include <cstddef>

using Vumo_freeObserver = void (*)(const void* block, std::size_t size);
extern Vumo_freeObserver Vumo_beforeFree;
