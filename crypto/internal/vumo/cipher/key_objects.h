#pragma once
// Shared checks of the key functions and crypt functions.
#include <cstdint>

#include "vumo/object.h"

namespace vumo {

// Allocates a key object of the given type and body size after checking the
// context; 0 with *body set, or the code to return.
std::int32_t newKeyObject(void** handle, Vumo_ctx* ctx, const Vumo_type* type, std::uint32_t size, void** body);

// The checks every block crypt function makes: key of the given type and a
// whole number of blocks. Returns 0 to go on, or the code to return.
std::int32_t checkCrypt(const void* key, const Vumo_type* type, std::int32_t length, std::int32_t block);

}  // namespace vumo
