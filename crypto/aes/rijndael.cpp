/*
 * Implements Rijndael with 128, 192 or 256-bit keys and blocks by table lookup, and sends 128-bit
 * blocks to the hardware path when it is available. setKey expands the key into forward words in
 * s.enc and a reversed, InvMixColumns-adjusted copy in s.dec, and records the block size and total
 * word count. crypt derives the round count from those values and hands per-block functions to
 * runEncrypt or runDecrypt. Words are big-endian columns, the layout both the table code and
 * hw::loadKeys expect. The state and temporary arrays are wiped after each block.
 */
#include "vumo/aes/rijndael.h"

#include <cstring>

#include "vumo/cipher/block_modes.h"
#include "vumo/aes/aes_hw.h"
#include "vumo/aes/rijndael_tables.h"

namespace vumo::rijndael {
namespace {

const Tables& T = kTables;

// Big-endian: the bytes 01 02 03 04 give 0x01020304.
uint32_t load32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t subWord(uint32_t w) {
  return (uint32_t{T.sbox[w >> 24]} << 24) | (uint32_t{T.sbox[(w >> 16) & 0xff]} << 16) |
         (uint32_t{T.sbox[(w >> 8) & 0xff]} << 8) | T.sbox[w & 0xff];
}

// ShiftRows offsets of rows 1..3 by block size in words.
template <int Nb>
struct Shift {
  // Rows shift by 1, 2, 3 for 4- and 6-word blocks, and by 1, 3, 4 for 8-word blocks, as Rijndael
  // specifies.
  static constexpr int c1 = 1;
  static constexpr int c2 = Nb == 8 ? 3 : 2;
  static constexpr int c3 = Nb == 8 ? 4 : 3;
};

// Each full round xors four te lookups, which combine SubBytes, ShiftRows and MixColumns; output
// column j takes row k from column (j + ck) mod Nb. The last round uses the plain S-box because it
// has no MixColumns. rk advances Nb words per round.
template <int Nb>
void encryptBlock(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  constexpr int c1 = Shift<Nb>::c1, c2 = Shift<Nb>::c2, c3 = Shift<Nb>::c3;
  uint32_t s[Nb], t[Nb];
  for (int j = 0; j < Nb; ++j) {
    s[j] = load32(in + 4 * j) ^ rk[j];
  }
  for (int r = 1; r < rounds; ++r) {
    rk += Nb;
    for (int j = 0; j < Nb; ++j) {
      t[j] = T.te[0][s[j] >> 24] ^ T.te[1][(s[(j + c1) % Nb] >> 16) & 0xff] ^
             T.te[2][(s[(j + c2) % Nb] >> 8) & 0xff] ^ T.te[3][s[(j + c3) % Nb] & 0xff] ^ rk[j];
    }
    std::memcpy(s, t, sizeof s);
  }
  rk += Nb;
  for (int j = 0; j < Nb; ++j) {
    uint32_t v = (uint32_t{T.sbox[s[j] >> 24]} << 24) | (uint32_t{T.sbox[(s[(j + c1) % Nb] >> 16) & 0xff]} << 16) |
                 (uint32_t{T.sbox[(s[(j + c2) % Nb] >> 8) & 0xff]} << 8) | T.sbox[s[(j + c3) % Nb] & 0xff];
    store32(out + 4 * j, v ^ rk[j]);
  }
  wipe(s, sizeof s);
  wipe(t, sizeof t);
}

template <int Nb>
void decryptBlock(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  // Inverse ShiftRows moves the rows the other way, so the offsets become Nb - c; for Nb 4 they
  // are 3, 2 and 1.
  constexpr int c1 = Nb - Shift<Nb>::c1, c2 = Nb - Shift<Nb>::c2, c3 = Nb - Shift<Nb>::c3;
  uint32_t s[Nb], t[Nb];
  for (int j = 0; j < Nb; ++j) {
    s[j] = load32(in + 4 * j) ^ rk[j];
  }
  for (int r = 1; r < rounds; ++r) {
    rk += Nb;
    for (int j = 0; j < Nb; ++j) {
      t[j] = T.td[0][s[j] >> 24] ^ T.td[1][(s[(j + c1) % Nb] >> 16) & 0xff] ^
             T.td[2][(s[(j + c2) % Nb] >> 8) & 0xff] ^ T.td[3][s[(j + c3) % Nb] & 0xff] ^ rk[j];
    }
    std::memcpy(s, t, sizeof s);
  }
  rk += Nb;
  for (int j = 0; j < Nb; ++j) {
    uint32_t v = (uint32_t{T.inv[s[j] >> 24]} << 24) | (uint32_t{T.inv[(s[(j + c1) % Nb] >> 16) & 0xff]} << 16) |
                 (uint32_t{T.inv[(s[(j + c2) % Nb] >> 8) & 0xff]} << 8) | T.inv[s[(j + c3) % Nb] & 0xff];
    store32(out + 4 * j, v ^ rk[j]);
  }
  wipe(s, sizeof s);
  wipe(t, sizeof t);
}

template <int Nb>
void cryptTables(const Schedule& s, bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  // roundKeyWords is Nb * (rounds + 1); for example, 60 / 4 - 1 = 14 for a 256-bit key with a
  // 128-bit block.
  int rounds = s.roundKeyWords / Nb - 1;
  if (decrypt) {
    runDecrypt<4 * Nb>([&](const uint8_t* i, uint8_t* o) { decryptBlock<Nb>(s.dec, rounds, i, o); }, iv, in, out,
                       len);
  } else {
    runEncrypt<4 * Nb>([&](const uint8_t* i, uint8_t* o) { encryptBlock<Nb>(s.enc, rounds, i, o); }, iv, in, out,
                       len);
  }
}

}  // namespace

bool setKey(Schedule& s, const uint8_t* key, size_t keyLen, size_t blockLen) {
  if ((keyLen != 16 && keyLen != 24 && keyLen != 32) || (blockLen != 16 && blockLen != 24 && blockLen != 32)) {
    return false;
  }
  int nk = static_cast<int>(keyLen / 4);
  int nb = static_cast<int>(blockLen / 4);
  // Rounds are max(nk, nb) + 6: 10 for a 128-bit key and block, 14 for a 256-bit key, 12 for a
  // 192-bit block with a 128-bit key. Total words are nb * (rounds + 1), for example 4 * 11 = 44
  // and at most 8 * 15 = 120.
  int rounds = (nk > nb ? nk : nb) + 6;
  int total = nb * (rounds + 1);
  s.blockBytes = static_cast<int32_t>(blockLen);
  s.roundKeyWords = total;
  uint32_t* w = s.enc;
  for (int i = 0; i < nk; ++i) {
    w[i] = load32(key + 4 * i);
  }
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    // Every nk-th word gets RotWord, SubWord and the round constant rcon[i / nk]. With 8-word
    // keys, the word at position 4 in each group gets SubWord only.
    if (i % nk == 0) {
      t = subWord((t << 8) | (t >> 24)) ^ (uint32_t{T.rcon[i / nk]} << 24);
    } else if (nk > 6 && i % nk == 4) {
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  // Decryption keys: rounds in reverse order, InvMixColumns applied to all
  // but the first and last so the inverse rounds share the forward layout.
  for (int r = 0; r <= rounds; ++r) {
    for (int j = 0; j < nb; ++j) {
      uint32_t v = w[(rounds - r) * nb + j];
      if (r != 0 && r != rounds) {
        // Looking each byte up through sbox first cancels the inverse S-box built into td, which
        // leaves just InvMixColumns of v.
        v = T.td[0][T.sbox[v >> 24]] ^ T.td[1][T.sbox[(v >> 16) & 0xff]] ^ T.td[2][T.sbox[(v >> 8) & 0xff]] ^
            T.td[3][T.sbox[v & 0xff]];
      }
      s.dec[r * nb + j] = v;
    }
  }
  return true;
}

// setKey stores only 16, 24 or 32, so 32 is the only value that reaches default. Only 16-byte
// blocks use the hardware path, which takes 4 words per round key, so it gets rounds =
// roundKeyWords / 4 - 1.
void crypt(const Schedule& s, bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  switch (s.blockBytes) {
    case 16:
      if (hw::available()) {
        hw::crypt(s.enc, s.dec, s.roundKeyWords / 4 - 1, decrypt, iv, in, out, len);
      } else {
        cryptTables<4>(s, decrypt, iv, in, out, len);
      }
      break;
    case 24:
      cryptTables<6>(s, decrypt, iv, in, out, len);
      break;
    default:
      cryptTables<8>(s, decrypt, iv, in, out, len);
      break;
  }
}

}  // namespace vumo::rijndael
