#include "des.h"

#include "../cipher/block_modes.h"
#include "des_tables.h"

namespace vumo::des {
namespace {

const Derived& D = kDerived;

uint32_t rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

uint64_t permute(const uint64_t (&t)[8][256], uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r |= t[i][(v >> (56 - 8 * i)) & 0xff];
  }
  return r;
}

uint32_t f(uint32_t r, const uint32_t* k) {
  uint32_t a = rotr(r, 3) ^ k[0];
  uint32_t b = rotr(r, 31) ^ k[1];
  return D.sp[0][(a >> 24) & 63] ^ D.sp[2][(a >> 16) & 63] ^ D.sp[4][(a >> 8) & 63] ^ D.sp[6][a & 63] ^
         D.sp[1][(b >> 24) & 63] ^ D.sp[3][(b >> 16) & 63] ^ D.sp[5][(b >> 8) & 63] ^ D.sp[7][b & 63];
}

// Sixteen rounds on the halves after the initial permutation; the halves
// come out swapped, ready for the final permutation or the next key.
void rounds(uint32_t& l, uint32_t& r, const uint32_t* sub, bool decrypt) {
  if (!decrypt) {
    for (int i = 0; i < 16; i += 2) {
      l ^= f(r, sub + 2 * i);
      r ^= f(l, sub + 2 * i + 2);
    }
  } else {
    for (int i = 15; i > 0; i -= 2) {
      l ^= f(r, sub + 2 * i);
      r ^= f(l, sub + 2 * i - 2);
    }
  }
  uint32_t t = l;
  l = r;
  r = t;
}

uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    v = (v << 8) | p[i];
  }
  return v;
}

void store64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

void block(const Schedule& s, bool decrypt, const uint8_t* in, uint8_t* out) {
  uint64_t v = permute(D.ip, load64(in));
  uint32_t l = static_cast<uint32_t>(v >> 32);
  uint32_t r = static_cast<uint32_t>(v);
  if (s.keyCount == 1) {
    rounds(l, r, s.sub[0], decrypt);
  } else {
    // EDE: encrypt with key 1, decrypt with key 2, encrypt with key 3 (key 1
    // again for two keys); decryption runs the keys in reverse. The final
    // and initial permutations between the stages cancel.
    const uint32_t* k1 = s.sub[0];
    const uint32_t* k3 = s.keyCount == 3 ? s.sub[2] : s.sub[0];
    rounds(l, r, decrypt ? k3 : k1, decrypt);
    rounds(l, r, s.sub[1], !decrypt);
    rounds(l, r, decrypt ? k1 : k3, decrypt);
  }
  store64(out, permute(D.fp, (uint64_t{l} << 32) | r));
}

void makeSubkeys(uint32_t* sub, const uint8_t* key) {
  uint64_t k = load64(key);
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) {
    c = (c << 1) | static_cast<uint32_t>((k >> (64 - kPC1[i])) & 1);
    d = (d << 1) | static_cast<uint32_t>((k >> (64 - kPC1[28 + i])) & 1);
  }
  for (int round = 0; round < 16; ++round) {
    int n = kShifts[round];
    c = ((c << n) | (c >> (28 - n))) & 0x0fffffff;
    d = ((d << n) | (d >> (28 - n))) & 0x0fffffff;
    uint64_t cd = (uint64_t{c} << 28) | d;  // bits 1..56 from the top of 56
    uint32_t groups[8] = {};
    for (int i = 0; i < 48; ++i) {
      uint32_t bit = static_cast<uint32_t>((cd >> (56 - kPC2[i])) & 1);
      groups[i / 6] = (groups[i / 6] << 1) | bit;
    }
    sub[2 * round] = (groups[0] << 24) | (groups[2] << 16) | (groups[4] << 8) | groups[6];
    sub[2 * round + 1] = (groups[1] << 24) | (groups[3] << 16) | (groups[5] << 8) | groups[7];
    wipe(groups, sizeof groups);
  }
  wipe(&k, sizeof k);
  wipe(&c, sizeof c);
  wipe(&d, sizeof d);
}

}  // namespace

bool setKey(Schedule& s, const uint8_t* key, size_t keyLen) {
  if (keyLen != 8 && keyLen != 16 && keyLen != 24) {
    return false;
  }
  s.keyCount = static_cast<int32_t>(keyLen / 8);
  for (int i = 0; i < s.keyCount; ++i) {
    makeSubkeys(s.sub[i], key + 8 * i);
  }
  return true;
}

void crypt(const Schedule& s, bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  if (decrypt) {
    runDecrypt<8>([&](const uint8_t* i, uint8_t* o) { block(s, true, i, o); }, iv, in, out, len);
  } else {
    runEncrypt<8>([&](const uint8_t* i, uint8_t* o) { block(s, false, i, o); }, iv, in, out, len);
  }
}

}  // namespace vumo::des
