/*
 * Implements RC5 over 32- or 64-bit words. `setKey` expands the key into 2·rounds + 2 schedule
 * words, and the block functions work on two little-endian words. `crypt` hands them to the
 * block-mode helpers with a block of two words. Both widths are instantiated at the end, since the
 * templates are defined only here.
 */
#include "vumo/rc5/rc5.h"

#include "vumo/cipher/block_modes.h"

namespace vumo::rc5 {
namespace {

// Only these two specialisations exist, so any other word type fails to compile.
template <class W>
struct Magic;
template <>
struct Magic<uint32_t> {
  static constexpr uint32_t p = 0xB7E15163u, q = 0x9E3779B9u;
};
template <>
struct Magic<uint64_t> {
  static constexpr uint64_t p = 0xB7E151628AED2A6Bull, q = 0x9E3779B97F4A7C15ull;
};

// The count is masked to the word width; the zero case avoids shifting by the full width, which
// would be undefined.
template <class W>
W rotl(W v, W n) {
  constexpr W bits = sizeof(W) * 8;
  n &= bits - 1;
  return n == 0 ? v : static_cast<W>((v << n) | (v >> (bits - n)));
}

template <class W>
W rotr(W v, W n) {
  constexpr W bits = sizeof(W) * 8;
  n &= bits - 1;
  return n == 0 ? v : static_cast<W>((v >> n) | (v << (bits - n)));
}

// Bytes are read least significant first, whatever the host order.
template <class W>
W loadLe(const uint8_t* p) {
  W v = 0;
  for (size_t i = sizeof(W); i-- > 0;) {
    v = static_cast<W>((v << 8) | p[i]);
  }
  return v;
}

template <class W>
void storeLe(uint8_t* p, W v) {
  for (size_t i = 0; i < sizeof(W); ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

template <class W>
void encryptBlock(const Schedule<W>& s, const uint8_t* in, uint8_t* out) {
  // Round `i` uses `s[2i]` and `s[2i+1]`, so a schedule for r rounds needs 2·r + 2 words.
  W a = static_cast<W>(loadLe<W>(in) + s.s[0]);
  W b = static_cast<W>(loadLe<W>(in + sizeof(W)) + s.s[1]);
  for (int32_t i = 1; i <= s.rounds; ++i) {
    a = static_cast<W>(rotl<W>(a ^ b, b) + s.s[2 * i]);
    b = static_cast<W>(rotl<W>(b ^ a, a) + s.s[2 * i + 1]);
  }
  storeLe(out, a);
  storeLe(out + sizeof(W), b);
}

// Undoes `encryptBlock` in reverse round order: subtract, rotate right, then XOR.
template <class W>
void decryptBlock(const Schedule<W>& s, const uint8_t* in, uint8_t* out) {
  W a = loadLe<W>(in);
  W b = loadLe<W>(in + sizeof(W));
  for (int32_t i = s.rounds; i >= 1; --i) {
    b = static_cast<W>(rotr<W>(static_cast<W>(b - s.s[2 * i + 1]), a) ^ a);
    a = static_cast<W>(rotr<W>(static_cast<W>(a - s.s[2 * i]), b) ^ b);
  }
  storeLe(out, static_cast<W>(a - s.s[0]));
  storeLe(out + sizeof(W), static_cast<W>(b - s.s[1]));
}

}  // namespace

template <class W>
bool setKey(Schedule<W>& s, const uint8_t* key, size_t keyLen, int32_t rounds) {
  // Limits are a key of 1 to 256 bytes and 1 to `kMaxRounds` rounds.
  if (keyLen < 1 || keyLen > 256 || rounds < 1 || rounds > kMaxRounds) {
    return false;
  }
  constexpr size_t u = sizeof(W);
  // `c` is the key length in words, rounded up; for example, a 10-byte key with 4-byte words gives
  // c = 3.
  size_t c = (keyLen + u - 1) / u;
  W l[256 / sizeof(W)] = {};
  // Going from the last byte down packs each word little-endian, so `key[0]` ends in the low byte
  // of `l[0]`.
  for (size_t i = keyLen; i-- > 0;) {
    l[i / u] = static_cast<W>((l[i / u] << 8) | key[i]);
  }
  size_t t = 2 * static_cast<size_t>(rounds) + 2;
  s.rounds = rounds;
  s.s[0] = Magic<W>::p;
  for (size_t i = 1; i < t; ++i) {
    s.s[i] = static_cast<W>(s.s[i - 1] + Magic<W>::q);
  }
  W a = 0, b = 0;
  size_t i = 0, j = 0;
  // Mixing runs 3·max(t, c) steps; for example, 12 rounds with c = 3 give t = 26 and 78 steps.
  for (size_t k = 0; k < 3 * (t > c ? t : c); ++k) {
    a = s.s[i] = rotl<W>(static_cast<W>(s.s[i] + a + b), 3);
    b = l[j] = rotl<W>(static_cast<W>(l[j] + a + b), static_cast<W>(a + b));
    i = (i + 1) % t;
    j = (j + 1) % c;
  }
  // The key words and mixing registers are wiped before returning.
  wipe(l, sizeof l);
  wipe(&a, sizeof a);
  wipe(&b, sizeof b);
  return true;
}

template <class W>
void crypt(const Schedule<W>& s, bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  // The block is 8 bytes for 32-bit words and 16 for 64-bit words.
  constexpr size_t B = 2 * sizeof(W);
  if (decrypt) {
    runDecrypt<B>([&](const uint8_t* i, uint8_t* o) { decryptBlock(s, i, o); }, iv, in, out, len);
  } else {
    runEncrypt<B>([&](const uint8_t* i, uint8_t* o) { encryptBlock(s, i, o); }, iv, in, out, len);
  }
}

template bool setKey<uint32_t>(Schedule32&, const uint8_t*, size_t, int32_t);
template bool setKey<uint64_t>(Schedule64&, const uint8_t*, size_t, int32_t);
template void crypt<uint32_t>(const Schedule32&, bool, uint8_t*, const uint8_t*, uint8_t*, size_t);
template void crypt<uint64_t>(const Schedule64&, bool, uint8_t*, const uint8_t*, uint8_t*, size_t);

}  // namespace vumo::rc5
