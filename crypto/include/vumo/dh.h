#pragma once
// Diffie-Hellman over DSA-style parameters or the three fixed groups
// 2^n - c with generator 7 (group ids -1: 512, -2: 1024, -3: 2048 bits), and
// the small exported API over the 1024-bit group.
#include <cstdint>

#include "vumo/export.h"
#include "vumo/object.h"

// A negative id makes the fixed group's parameters; bits >= 0 generate
// DSA-style parameters (512 to 1024 in steps of 64).
std::int32_t Vumo_dhNewParams(void** handle, Vumo_ctx* ctx, std::int32_t bitsOrGroup);
// A negative id makes a private key in the fixed group (params unused);
// otherwise a key over the given DH parameters. y is computed at creation.
std::int32_t Vumo_dhNewKey(void** handle, Vumo_ctx* ctx, void* params, std::int32_t bitsOrGroup);
// A key from its numbers (big-endian items): p, g, the private x and, when
// known, y (computed on first use otherwise).
std::int32_t Vumo_dhKeyFromParts(void** handle, Vumo_ctx* ctx, const Vumo_item* p, const Vumo_item* g,
                                 const Vumo_item* x, const Vumo_item* y);
// Without a peer value writes the own public value y; with one, peer^x mod
// p. Output big-endian, zero-padded to the modulus length, which is
// returned. VUMO_E_TYPE for another object, VUMO_E_ARGUMENT for a peer
// value longer than the modulus or outside [2, p - 2].
std::int32_t Vumo_dhCompute(void* key, const std::uint8_t* peer, std::int32_t peerLength, std::uint8_t* out);

// The exported API: 0 success, 325 failure of the library.
using eCryptoRC = std::uint32_t;
constexpr eCryptoRC eCryptoRC_OK = 0;
constexpr eCryptoRC eCryptoRC_Failure = 325;

struct eCryptoDHContext_t {
  void* params;
  void* key;
};

// Makes a group -2 key in a new context block; the public value (128 bytes)
// is allocated with malloc (the caller frees it with free).
VUMO_EXPORT_C eCryptoRC eCryptoDHInit(eCryptoDHContext_t** context, std::uint8_t** publicValue,
                                      std::uint16_t* publicLength);
// The shared secret (128 bytes) allocated with operator new (the caller
// releases it with operator delete).
VUMO_EXPORT_C eCryptoRC eCryptoDHDerive(eCryptoDHContext_t* context, const std::uint8_t* peer,
                                        std::uint16_t peerLength, std::uint8_t** secret, std::uint16_t* secretLength);
// Takes the context block itself, as eCryptoDHInit stored it, though the
// parameter is declared as a pointer to a context pointer.
VUMO_EXPORT_C eCryptoRC eCryptoDHExit(eCryptoDHContext_t** context);
