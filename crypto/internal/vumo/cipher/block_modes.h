#pragma once
// Chaining modes shared by every block cipher. iv == null means ECB. In CBC
// the iv buffer is updated to the final ciphertext block, so data split over
// several calls chains as if done in one. Works in place.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vumo/cipher/wipe.h"

namespace vumo {

template <size_t B, class Fn>
void runEncrypt(Fn&& encryptBlock, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  if (iv == nullptr) {
    for (size_t off = 0; off < len; off += B) {
      encryptBlock(in + off, out + off);
    }
    return;
  }
  uint8_t chain[B];
  std::memcpy(chain, iv, B);
  for (size_t off = 0; off < len; off += B) {
    for (size_t i = 0; i < B; ++i) {
      chain[i] ^= in[off + i];
    }
    encryptBlock(chain, chain);
    std::memcpy(out + off, chain, B);
  }
  std::memcpy(iv, chain, B);
}

template <size_t B, class Fn>
void runDecrypt(Fn&& decryptBlock, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  if (iv == nullptr) {
    for (size_t off = 0; off < len; off += B) {
      decryptBlock(in + off, out + off);
    }
    return;
  }
  uint8_t chain[B];
  uint8_t next[B];
  uint8_t plain[B];
  std::memcpy(chain, iv, B);
  for (size_t off = 0; off < len; off += B) {
    // Keep the ciphertext before out (possibly the same memory) is written.
    std::memcpy(next, in + off, B);
    decryptBlock(next, plain);
    for (size_t i = 0; i < B; ++i) {
      out[off + i] = plain[i] ^ chain[i];
    }
    std::memcpy(chain, next, B);
  }
  std::memcpy(iv, chain, B);
  wipe(plain, B);
}

}  // namespace vumo
