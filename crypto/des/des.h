#pragma once
// DES and triple DES (EDE with two or three keys): key schedules and the
// ECB/CBC runner. Parity bits are ignored.
#include <cstddef>
#include <cstdint>

namespace vumo::des {

struct Schedule {
  int32_t keyCount;        // 1 DES, 2 two-key EDE (keys 1, 2, 1), 3 three-key EDE
  uint32_t sub[3][32];     // per key: 16 rounds × two words of six-bit groups
};

// False unless keyLen is 8, 16 or 24.
bool setKey(Schedule& s, const uint8_t* key, size_t keyLen);

// ECB with a null iv, CBC otherwise; len a multiple of 8.
void crypt(const Schedule& s, bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len);

}  // namespace vumo::des
