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

// The initial permutation and its inverse on a block held as two big-endian
// words (l the first four bytes), done as five masked bit swaps each instead
// of eight lookups in 16 KB of tables.
namespace detail {
inline void swapBits(uint32_t& a, uint32_t& b, int shift, uint32_t mask) {
  uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}
}  // namespace detail

inline void initialPermutation(uint32_t& l, uint32_t& r) {
  detail::swapBits(l, r, 4, 0x0f0f0f0fu);
  detail::swapBits(l, r, 16, 0x0000ffffu);
  detail::swapBits(r, l, 2, 0x33333333u);
  detail::swapBits(r, l, 8, 0x00ff00ffu);
  detail::swapBits(l, r, 1, 0x55555555u);
}

// Each swap undoes itself, so the inverse runs them in reverse order.
inline void finalPermutation(uint32_t& l, uint32_t& r) {
  detail::swapBits(l, r, 1, 0x55555555u);
  detail::swapBits(r, l, 8, 0x00ff00ffu);
  detail::swapBits(r, l, 2, 0x33333333u);
  detail::swapBits(l, r, 16, 0x0000ffffu);
  detail::swapBits(l, r, 4, 0x0f0f0f0fu);
}

}  // namespace vumo::des
