#pragma once
// Parameter generation shared by DSA and DSA-style Diffie-Hellman groups.
#include <cstdint>

#include "vumo/dsa/group_key.h"

namespace vumo::dsa {

// True for 512..1024 bits in steps of 64.
inline bool validBits(std::int32_t bits) { return bits >= 512 && bits <= 1024 && bits % 64 == 0; }

// Fills p, q, g and the Montgomery data of a key body of bits / 8 bytes.
// Seed buffer and counter record as for Vumo_dsaNewParams (both null for
// unseeded generation).
std::int32_t generate(group::Key& key, Vumo_ctx* ctx, std::int32_t bits, std::uint8_t* seed, std::int32_t* counter);

}  // namespace vumo::dsa
