#pragma once
// RC2 (RFC 2268): key expansion with an effective key length, and the
// ECB/CBC runner over 8-byte blocks.
#include <cstddef>
#include <cstdint>

namespace vumo::rc2 {

struct Schedule {
  uint16_t k[64];
};

// False for key lengths outside 1..128 or effective bits outside 1..1024.
bool setKey(Schedule& s, const uint8_t* key, size_t keyLen, int32_t effectiveBits);

void crypt(const Schedule& s, bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len);

}  // namespace vumo::rc2
