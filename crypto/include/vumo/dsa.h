#pragma once
// DSA (FIPS 186-2: SHA-1, a 160-bit q): seeded parameter generation, keys,
// signatures. Objects of the DSA key kind.
#include <cstdint>

#include "vumo/export.h"
#include "vumo/object.h"

// Generates (or re-derives) p, q, g for a `bits`-bit prime, a multiple of 64
// in 512..1024. The 0x8000 flag is accepted and ignored: every object here
// already has room for a key. seed (20 bytes) and counter are both given or
// both null. *counter on entry selects the mode: -2 uses the caller's seed,
// other negatives pick a random seed (both report seed and counter back);
// >= 0 replays seed+counter and fails with VERIFY if they do not lead to
// valid parameters.
std::int32_t Vumo_dsaNewParams(void** handle, Vumo_ctx* ctx, std::int32_t bits, std::uint8_t* seed,
                               std::int32_t* counter);
// New private key over `params`, or over freshly generated parameters of
// `bits` bits when params is null. The key belongs to ctx regardless of who
// owns params.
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

// Size in bytes that callers size buffers by: modulus for public-key
// objects, block size for AES keys, input block size for digest states; 0
// for null, ARGUMENT for anything else.
std::int32_t Vumo_keySize(const void* object);
