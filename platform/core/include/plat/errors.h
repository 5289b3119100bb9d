#pragma once
// Win32 error numbers for the system's callers, from the errno of the Linux
// call that failed.
#include <cstdint>

namespace plat {

std::uint32_t win32ErrorFromErrno(int err);

}  // namespace plat
