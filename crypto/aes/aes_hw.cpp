/*
 * Runs AES on 16-byte blocks in ECB or CBC mode with the x86 AES instructions when the CPU has
 * them and the disable switch is off. available() checks the CPU once and then reads the
 * process-wide switch on every call. crypt() hands the work to cryptHw, which turns the caller's
 * big-endian word schedule into round-key registers, processes whole blocks, writes the last chain
 * block back to iv and wipes the loaded keys. On other targets available() is always false and
 * crypt() does nothing, so callers must check available() first. A null iv selects ECB.
 */
#include "vumo/aes/aes_hw.h"

#include <atomic>

#include "vumo/cipher/wipe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VUMO_AES_HW 1
#endif

namespace vumo::rijndael::hw {
namespace {

// Process-wide switch read and written with relaxed ordering: it only steers later calls to the
// table code and orders no other memory.
std::atomic<bool> g_disabled{false};

#ifdef VUMO_AES_HW
// Both features are required because the kernels use SSE2 loads, stores and xors alongside the AES
// round instructions.
bool cpuHasAes() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
}

// The schedule's words are big-endian columns; the instructions want the
// round key as the 16 bytes in order.
__attribute__((target("sse2"))) void loadKeys(__m128i* k, const uint32_t* words, int rounds) {
  // Loads rounds + 1 round keys of 4 words each; for 10 rounds that is 11 keys from words[0..43].
  // The word 0x00010203 becomes the bytes 00 01 02 03.
  for (int r = 0; r <= rounds; ++r) {
    alignas(16) uint8_t b[16];
    for (int j = 0; j < 4; ++j) {
      uint32_t v = words[4 * r + j];
      b[4 * j] = static_cast<uint8_t>(v >> 24);
      b[4 * j + 1] = static_cast<uint8_t>(v >> 16);
      b[4 * j + 2] = static_cast<uint8_t>(v >> 8);
      b[4 * j + 3] = static_cast<uint8_t>(v);
    }
    k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    // The staging buffer holds key bytes, so it is cleared on every pass.
    wipe(b, sizeof b);
  }
}

// Whitening with key 0, then rounds - 1 full rounds, then the last round, which has no MixColumns.
__attribute__((target("aes,sse2"))) inline __m128i encOne(const __m128i* k, int rounds, __m128i x) {
  x = _mm_xor_si128(x, k[0]);
  for (int r = 1; r < rounds; ++r) {
    x = _mm_aesenc_si128(x, k[r]);
  }
  return _mm_aesenclast_si128(x, k[rounds]);
}

// Mirrors encOne and relies on the dec schedule that setKey builds: round keys in reverse order,
// with InvMixColumns applied to the inner ones, as the aesdec instruction expects.
__attribute__((target("aes,sse2"))) inline __m128i decOne(const __m128i* k, int rounds, __m128i x) {
  x = _mm_xor_si128(x, k[0]);
  for (int r = 1; r < rounds; ++r) {
    x = _mm_aesdec_si128(x, k[r]);
  }
  return _mm_aesdeclast_si128(x, k[rounds]);
}

__attribute__((target("aes,sse2"))) void cryptHw(const uint32_t* enc, const uint32_t* dec, int rounds,
                                                 bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out,
                                                 size_t len) {
  // Fifteen slots hold at most 14 rounds plus the initial key (a 256-bit key), so rounds must not
  // exceed 14.
  __m128i k[15];
  loadKeys(k, decrypt ? dec : enc, rounds);
  auto ld = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto st = [](uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  size_t off = 0;
  // Every loop advances 16 bytes at a time, so len is expected to be a whole number of blocks.
  if (!decrypt) {
    if (iv == nullptr) {
      for (; off < len; off += 16) {
        st(out + off, encOne(k, rounds, ld(in + off)));
      }
    } else {
      // CBC encryption is serial, because each block's input is xored with the previous
      // ciphertext.
      __m128i chain = ld(iv);
      for (; off < len; off += 16) {
        chain = encOne(k, rounds, _mm_xor_si128(chain, ld(in + off)));
        st(out + off, chain);
      }
      // Storing the last ciphertext in iv lets the next call continue the same chain.
      st(iv, chain);
    }
  } else {
    // In ECB the zero chain is never used.
    __m128i chain = iv != nullptr ? ld(iv) : _mm_setzero_si128();
    // Four blocks at a time keep the decryption unit busy; CBC decryption
    // has no chain dependency between them.
    for (; off + 64 <= len; off += 64) {
      __m128i c0 = ld(in + off), c1 = ld(in + off + 16), c2 = ld(in + off + 32), c3 = ld(in + off + 48);
      __m128i x0 = _mm_xor_si128(c0, k[0]), x1 = _mm_xor_si128(c1, k[0]);
      __m128i x2 = _mm_xor_si128(c2, k[0]), x3 = _mm_xor_si128(c3, k[0]);
      for (int r = 1; r < rounds; ++r) {
        x0 = _mm_aesdec_si128(x0, k[r]);
        x1 = _mm_aesdec_si128(x1, k[r]);
        x2 = _mm_aesdec_si128(x2, k[r]);
        x3 = _mm_aesdec_si128(x3, k[r]);
      }
      x0 = _mm_aesdeclast_si128(x0, k[rounds]);
      x1 = _mm_aesdeclast_si128(x1, k[rounds]);
      x2 = _mm_aesdeclast_si128(x2, k[rounds]);
      x3 = _mm_aesdeclast_si128(x3, k[rounds]);
      // Plaintext i is the decryption of C_i xored with C_{i-1}; the first block of a group uses
      // the chain carried over from iv or from the previous group. All four ciphertexts are loaded
      // before any store, so in == out works here.
      if (iv != nullptr) {
        x0 = _mm_xor_si128(x0, chain);
        x1 = _mm_xor_si128(x1, c0);
        x2 = _mm_xor_si128(x2, c1);
        x3 = _mm_xor_si128(x3, c2);
        chain = c3;
      }
      st(out + off, x0);
      st(out + off + 16, x1);
      st(out + off + 32, x2);
      st(out + off + 48, x3);
    }
    // Handles the remaining 0 to 3 blocks; for example, len 80 leaves one block after a single
    // 64-byte group.
    for (; off < len; off += 16) {
      __m128i c = ld(in + off);
      __m128i x = decOne(k, rounds, c);
      if (iv != nullptr) {
        x = _mm_xor_si128(x, chain);
        chain = c;
      }
      st(out + off, x);
    }
    // iv receives the last ciphertext block, so the next call continues the chain.
    if (iv != nullptr) {
      st(iv, chain);
    }
  }
  // Clears the expanded round keys from the stack.
  wipe(k, sizeof k);
}
#endif

}  // namespace

// The function-local static runs the CPU check once, with thread-safe initialisation; the disable
// flag is read again on every call.
bool available() {
#ifdef VUMO_AES_HW
  static const bool has = cpuHasAes();
  return has && !g_disabled.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void setDisabled(bool disabled) { g_disabled.store(disabled, std::memory_order_relaxed); }

void crypt(const uint32_t* enc, const uint32_t* dec, int rounds, bool decrypt, uint8_t* iv, const uint8_t* in,
           uint8_t* out, size_t len) {
#ifdef VUMO_AES_HW
  cryptHw(enc, dec, rounds, decrypt, iv, in, out, len);
#else
  (void)enc, (void)dec, (void)rounds, (void)decrypt, (void)iv, (void)in, (void)out, (void)len;
#endif
}

}  // namespace vumo::rijndael::hw
