#pragma once
// DSA (FIPS 186-2: SHA-1, a 160-bit q): seeded parameter generation, keys,
// signatures. Objects of the DSA key kind.
#include <cstdint>

#include "vumo/export.h"
#include "vumo/object.h"

// Parameters of `bits` bits (512 to 1024 in steps of 64; 0x8000 added asks
// room for a key, which every object has here). Seed buffer (20 bytes) and
// counter record come together or not at all: a counter of -2 generates
// from the given seed, another negative value from a fresh seed, and on
// success the record receives the counter and the buffer the seed; a
// counter >= 0 checks that seed and counter reproduce parameters
// (VUMO_E_VERIFY otherwise).
std::int32_t Vumo_dsaNewParams(void** handle, Vumo_ctx* ctx, std::int32_t bits, std::uint8_t* seed,
                               std::int32_t* counter);
// A private key over the given parameters (owned by ctx, not the object in
// the handle), or over new parameters of `bits` bits when params is null.
std::int32_t Vumo_dsaNewKey(void** handle, Vumo_ctx* ctx, void* params, std::int32_t bits);
// A key from its numbers (big-endian items): public with y, private with x
// too. VUMO_E_VERIFY when they do not fit together.
std::int32_t Vumo_dsaKeyFromParts(void** handle, Vumo_ctx* ctx, const Vumo_item* p, const Vumo_item* q,
                                  const Vumo_item* g, const Vumo_item* y, const Vumo_item* x);

// Flags 1: hash the data with SHA-1; 0: the data is a 20-byte digest.
// Signature: r then s, 20 big-endian bytes each. -> 40, or a code; out null
// asks the size.
VUMO_EXPORT_C std::int32_t Vumo_dsaSign(void* key, std::int32_t flags, void* reserved, const std::uint8_t* data,
                                        std::int32_t length, std::uint8_t* out);
// -> 1 valid, 0 invalid, or a code.
std::int32_t Vumo_dsaVerify(void* key, std::int32_t flags, void* reserved, const std::uint8_t* data,
                            std::int32_t length, const std::uint8_t* signature, std::int32_t signatureLength);

// The modulus length in bytes for RSA, DSA and DH objects, the block size of
// AES keys, 64 for SHA-1, SHA-256 and MD5 states, 16 for MD2 states, 0 for
// null; VUMO_E_ARGUMENT for other objects.
std::int32_t Vumo_keySize(const void* object);
