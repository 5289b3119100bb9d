#pragma once
#include <cstdint>

namespace zan::detail {

// The name HandleFatalException logs for an exception code.
const char* exceptionName(std::uint32_t code);

}  // namespace zan::detail
