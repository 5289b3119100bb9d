#pragma once
// RC4 key stream: the 256-entry state and its two indexes carry over between
// calls.
#include <cstddef>
#include <cstdint>

namespace vumo::rc4 {

struct State {
  uint8_t s[256];
  uint8_t i;
  uint8_t j;
};

// False for an empty key (the key length is a divisor in the expansion).
bool setKey(State& st, const uint8_t* key, size_t keyLen);

void crypt(State& st, const uint8_t* in, uint8_t* out, size_t len);

}  // namespace vumo::rc4
