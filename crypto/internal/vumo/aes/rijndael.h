#pragma once
// Full Rijndael (any mix of 16/24/32-byte blocks and keys), of which AES is
// the 16-byte-block subset.
#include <cstddef>
#include <cstdint>

namespace vumo::rijndael {

constexpr int kMaxRoundKeyWords = 120;  // Nb·(Nr+1) for Nb = 8, Nr = 14

struct Schedule {
  int32_t blockBytes;     // 16, 24 or 32
  int32_t roundKeyWords;  // Nb·(Nr+1)
  uint32_t enc[kMaxRoundKeyWords];
  uint32_t dec[kMaxRoundKeyWords];  // equivalent inverse cipher, rounds reversed
};

// False for key or block sizes other than 16, 24, 32.
bool setKey(Schedule& s, const uint8_t* key, size_t keyLen, size_t blockLen);

// ECB with a null iv, CBC otherwise; len a multiple of the block size.
void crypt(const Schedule& s, bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len);

}  // namespace vumo::rijndael
