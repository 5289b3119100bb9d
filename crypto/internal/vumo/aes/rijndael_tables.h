#pragma once
// Rijndael's S-boxes and the combined SubBytes/ShiftRows/MixColumns lookup
// tables for the forward and inverse rounds, computed at compile time from
// the field arithmetic so no table is typed by hand.
#include <cstdint>

namespace vumo::rijndael {

struct Tables {
  uint8_t sbox[256];
  uint8_t inv[256];
  uint32_t te[4][256];
  uint32_t td[4][256];
  uint8_t rcon[32];
};

constexpr uint8_t xtime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0));
}

constexpr uint8_t mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if ((b & 1) != 0) {
      r ^= a;
    }
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint32_t rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

constexpr Tables makeTables() {
  Tables t{};
  // Powers of the generator 3 give logarithms, hence inverses.
  uint8_t expo[256]{};
  uint8_t logt[256]{};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    expo[i] = x;
    logt[x] = static_cast<uint8_t>(i);
    x = mul(x, 3);
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t b = i == 0 ? 0 : expo[(255 - logt[i]) % 255];
    uint8_t s = b;
    for (int k = 1; k <= 4; ++k) {
      s ^= static_cast<uint8_t>((b << k) | (b >> (8 - k)));
    }
    s ^= 0x63;
    t.sbox[i] = s;
    t.inv[s] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.sbox[i];
    uint32_t e = (uint32_t{mul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | mul(s, 3);
    uint8_t v = t.inv[i];
    uint32_t d = (uint32_t{mul(v, 14)} << 24) | (uint32_t{mul(v, 9)} << 16) | (uint32_t{mul(v, 13)} << 8) |
                 mul(v, 11);
    for (int k = 0; k < 4; ++k) {
      t.te[k][i] = k == 0 ? e : rotr(e, 8 * k);
      t.td[k][i] = k == 0 ? d : rotr(d, 8 * k);
    }
  }
  uint8_t r = 1;
  for (int i = 1; i < 32; ++i) {
    t.rcon[i] = r;
    r = xtime(r);
  }
  return t;
}

inline constexpr Tables kTables = makeTables();

}  // namespace vumo::rijndael
