#pragma once
// The three fixed Diffie-Hellman groups p = 2^n - c with generator 7, kept as
// the last three bytes of each modulus (the bytes of 2^24 - c); every other
// byte of p is 0xFF. All three are safe primes. For the 512-bit group c is
// 0x94E5, the smallest c that makes 2^512 - c a safe prime.
#include <cstdint>

namespace vumo::dh {

constexpr std::int32_t kGroupGenerator = 7;

// Modulus bits of a group id (-1, -2, -3), or 0 for other ids.
std::int32_t groupBits(std::int32_t groupId);

// Writes the group's modulus big-endian into out (groupBits / 8 bytes).
// False for unknown ids.
bool groupModulus(std::int32_t groupId, std::uint8_t* out);

}  // namespace vumo::dh
