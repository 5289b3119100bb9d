#pragma once
// Key agreement, either over generated DSA-style parameters or over a
// built-in group picked by a negative id (-1: 512, -2: 1024, -3: 2048 bits).
// The C entry points at the end wrap the 1024-bit case.
#include <cstdint>

#include "vumo/export.h"
#include "vumo/object.h"

// bitsOrGroup < 0 selects one of the built-in groups; otherwise new
// parameters are generated as for DSA, with the same size limits.
std::int32_t Vumo_dhNewParams(void** handle, Vumo_ctx* ctx, std::int32_t bitsOrGroup);
// New private key, in a built-in group (bitsOrGroup < 0, params ignored) or
// over `params`. The public value is ready as soon as this returns.
std::int32_t Vumo_dhNewKey(void** handle, Vumo_ctx* ctx, void* params, std::int32_t bitsOrGroup);
// A key from its numbers (big-endian items): p, g, the private x and, when
// known, y (computed on first use otherwise).
std::int32_t Vumo_dhKeyFromParts(void** handle, Vumo_ctx* ctx, const Vumo_item* p, const Vumo_item* g,
                                 const Vumo_item* x, const Vumo_item* y);
// peer == null: writes our public value; otherwise the shared secret. The
// output is always modulus-sized (left-padded with zeros) and that size is
// returned. Peer values that are degenerate (below 2, above p - 2, or too
// long) are refused with ARGUMENT so a hostile peer cannot force a weak
// secret; TYPE for a non-DH object.
std::int32_t Vumo_dhCompute(void* key, const std::uint8_t* peer, std::int32_t peerLength, std::uint8_t* out);

// The exported API: 0 success, 325 failure of the library.
using eCryptoRC = std::uint32_t;
constexpr eCryptoRC eCryptoRC_OK = 0;
constexpr eCryptoRC eCryptoRC_Failure = 325;

struct eCryptoDHContext_t {
  void* params;
  void* key;
};

// Creates a context with a fresh key in the 1024-bit built-in group.
// *publicValue is malloc'ed; the caller free()s it.
VUMO_EXPORT_C eCryptoRC eCryptoDHInit(eCryptoDHContext_t** context, std::uint8_t** publicValue,
                                      std::uint16_t* publicLength);
// *secret comes from operator new and is the caller's to delete.
VUMO_EXPORT_C eCryptoRC eCryptoDHDerive(eCryptoDHContext_t* context, const std::uint8_t* peer,
                                        std::uint16_t peerLength, std::uint8_t** secret, std::uint16_t* secretLength);
// Callers pass the block pointer they got from Init cast to this type, not
// its address; we accept it that way to stay compatible with them.
VUMO_EXPORT_C eCryptoRC eCryptoDHExit(eCryptoDHContext_t** context);
