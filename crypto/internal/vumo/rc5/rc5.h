#pragma once
// RC5-w/r/b with 32-bit words (8-byte blocks) and 64-bit words (16-byte
// blocks): key expansion with the definition's magic constants and the
// ECB/CBC runner.
#include <cstddef>
#include <cstdint>

namespace vumo::rc5 {

constexpr int32_t kMaxRounds = 255;  // the definition's range for r

template <class W>
struct Schedule {
  int32_t rounds;
  W s[2 * kMaxRounds + 2];
};

using Schedule32 = Schedule<uint32_t>;
using Schedule64 = Schedule<uint64_t>;

// Bytes the schedule needs for a round count: objects are sized to it.
template <class W>
constexpr size_t scheduleBytes(int32_t rounds) {
  return offsetof(Schedule<W>, s) + sizeof(W) * (2 * size_t(rounds) + 2);
}

// False for key lengths outside 1..256 or rounds outside 1..255. Only the
// first 2·rounds + 2 words of the schedule are written.
template <class W>
bool setKey(Schedule<W>& s, const uint8_t* key, size_t keyLen, int32_t rounds);

template <class W>
void crypt(const Schedule<W>& s, bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len);

}  // namespace vumo::rc5
