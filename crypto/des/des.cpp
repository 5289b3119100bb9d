#include "vumo/des/des.h"

#include "vumo/cipher/wipe.h"
#include "vumo/des/des_tables.h"
#include "vumo/bytes.h"

namespace vumo::des {
namespace {

const Derived& D = kDerived;

uint32_t f(uint32_t r, const uint32_t* k) {
  uint32_t a = rotr32(r, 3) ^ k[0];
  uint32_t b = rotr32(r, 31) ^ k[1];
  return D.sp[0][(a >> 24) & 63] ^ D.sp[2][(a >> 16) & 63] ^ D.sp[4][(a >> 8) & 63] ^ D.sp[6][a & 63] ^
         D.sp[1][(b >> 24) & 63] ^ D.sp[3][(b >> 16) & 63] ^ D.sp[5][(b >> 8) & 63] ^ D.sp[7][b & 63];
}

// Sixteen rounds on the halves after the initial permutation, the direction
// fixed at compile time so the rounds unroll; the halves come out swapped,
// ready for the final permutation or the next key.
template <bool Decrypt>
inline void rounds(uint32_t& l, uint32_t& r, const uint32_t* sub) {
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    const uint32_t* k = Decrypt ? sub + 2 * (15 - i) : sub + 2 * i;
    l ^= f(r, k);
    r ^= f(l, Decrypt ? k - 2 : k + 2);
  }
  uint32_t t = l;
  l = r;
  r = t;
}

template <bool Decrypt>
inline void block(const Schedule& s, uint32_t& l, uint32_t& r) {
  initialPermutation(l, r);
  if (s.keyCount == 1) {
    rounds<Decrypt>(l, r, s.sub[0]);
  } else {
    // EDE: encrypt with key 1, decrypt with key 2, encrypt with key 3 (key 1
    // again for two keys); decryption runs the keys in reverse. The final
    // and initial permutations between the stages cancel.
    const uint32_t* k1 = s.sub[0];
    const uint32_t* k3 = s.keyCount == 3 ? s.sub[2] : s.sub[0];
    rounds<Decrypt>(l, r, Decrypt ? k3 : k1);
    rounds<!Decrypt>(l, r, s.sub[1]);
    rounds<Decrypt>(l, r, Decrypt ? k1 : k3);
  }
  finalPermutation(l, r);
}

// ECB or CBC on the block as two words: the chaining value stays in
// registers rather than going through a byte buffer for every block.
template <bool Decrypt>
void run(const Schedule& s, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  if (iv == nullptr) {
    for (size_t off = 0; off < len; off += 8) {
      uint32_t l = loadBe32(in + off), r = loadBe32(in + off + 4);
      block<Decrypt>(s, l, r);
      storeBe32(out + off, l);
      storeBe32(out + off + 4, r);
    }
    return;
  }
  uint32_t cl = loadBe32(iv), cr = loadBe32(iv + 4);
  for (size_t off = 0; off < len; off += 8) {
    // Both words are read before out (possibly the same memory) is written.
    uint32_t l = loadBe32(in + off), r = loadBe32(in + off + 4);
    if (Decrypt) {
      const uint32_t nextL = l, nextR = r;
      block<true>(s, l, r);
      l ^= cl;
      r ^= cr;
      cl = nextL;
      cr = nextR;
    } else {
      l ^= cl;
      r ^= cr;
      block<false>(s, l, r);
      cl = l;
      cr = r;
    }
    storeBe32(out + off, l);
    storeBe32(out + off + 4, r);
  }
  storeBe32(iv, cl);
  storeBe32(iv + 4, cr);
}

void makeSubkeys(uint32_t* sub, const uint8_t* key) {
  uint64_t k = loadBe64(key);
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
    run<true>(s, iv, in, out, len);
  } else {
    run<false>(s, iv, in, out, len);
  }
}

}  // namespace vumo::des
