#pragma once
#include <cstddef>
#include <cstdint>

namespace vumo {

void sha1CompressPortable(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks);
// Uses the processor's SHA instructions; only call when they are available.
void sha1CompressShaNi(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks);

}  // namespace vumo
