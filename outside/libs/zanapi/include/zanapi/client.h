#pragma once
// What tests and the library's own tools see of the client beyond the API.
#include <cstddef>

namespace zanapi {
// Records delivered and not yet released.
std::size_t outstandingRecords();
}  // namespace zanapi
