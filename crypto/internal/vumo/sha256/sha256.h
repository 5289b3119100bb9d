#pragma once
#include <cstddef>
#include <cstdint>

namespace vumo {

extern const std::uint32_t kSha256K[64];
void sha256CompressPortable(std::uint32_t h[8], const std::uint8_t* p, std::size_t blocks);
// Uses the processor's SHA instructions; only call when they are available.
void sha256CompressShaNi(std::uint32_t h[8], const std::uint8_t* p, std::size_t blocks);

}  // namespace vumo
