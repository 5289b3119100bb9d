#pragma once
// Built-in groups whose primes are all 0xFF bytes except the last three, so
// only those three bytes per group need storing. Each prime is safe; the
// 512-bit one uses the smallest offset with that property.
#include <cstdint>

namespace vumo::dh {

constexpr std::int32_t kGroupGenerator = 7;

// Modulus bits of a group id (-1, -2, -3), or 0 for other ids.
std::int32_t groupBits(std::int32_t groupId);

// Writes the group's modulus big-endian into out (groupBits / 8 bytes).
// False for unknown ids.
bool groupModulus(std::int32_t groupId, std::uint8_t* out);

}  // namespace vumo::dh
