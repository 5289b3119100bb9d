#pragma once
// The body shared by DSA and Diffie-Hellman objects (parameters, private and
// public keys): the modulus p with its Montgomery data, the generator g, the
// 160-bit subgroup order q (zero for the fixed DH groups), the private value
// x and the public value y.
#include <cstdint>

#include "vumo/bignum.h"
#include "vumo/object.h"

namespace vumo::group {

constexpr std::int32_t kQWords = 5;

struct Key {
  std::int32_t pBytes;  // modulus length in bytes
  std::int32_t pWords;  // modulus length in words
  std::int32_t hasY;    // y computed
  Vumo_word q[kQWords];
  Vumo_word x[kQWords];

  Vumo_word* p() { return reinterpret_cast<Vumo_word*>(this + 1); }
  Vumo_word* g() { return p() + pWords; }
  Vumo_word* y() { return g() + pWords; }
  Vumo_word* mont() { return y() + pWords; }
};

inline std::uint32_t bodySize(std::int32_t pWords) {
  return static_cast<std::uint32_t>(sizeof(Key) +
                                    sizeof(Vumo_word) * static_cast<std::uint32_t>(3 * pWords + Vumo_bnMontWords(pWords)));
}

// Allocates a body for a modulus of pBytes bytes into *handle.
Key* allocate(void** handle, Vumo_ctx* ctx, const Vumo_type* type, std::int32_t pBytes);

// Copies the group (p, q, g, Montgomery data) of one body into another of
// the same size.
void copyGroup(Key& to, Key& from);

// x uniform in [1, q - 1] by rejection sampling; without q (the fixed DH
// groups) 160 random bits, not zero.
std::int32_t drawPrivate(Key& key, Vumo_ctx* ctx, Vumo_word* out);

// y = g^x mod p.
std::int32_t computeY(Key& key);

}  // namespace vumo::group
