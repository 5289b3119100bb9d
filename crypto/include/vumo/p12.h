#pragma once
// Reading password-protected PFX bundles into a store of certificates, keys
// and secrets, with keys matched to their certificates and certificates
// linked to issuers. Only the old SHA-1 based protection is understood,
// since that is what the files we meet use.
#include <cstdint>

#include "vumo/object.h"

// Iteration counts above this, from a file, refuse the file.
constexpr std::int32_t VUMO_P12_MAX_ITERATIONS = 10000000;

// Opens the PFX at the start of `data`. The password must already be in
// the derivation's encoding (UCS-2 big-endian, 00 00 terminated). Decryption
// happens in place, so once any plaintext has appeared the PFX bytes are
// wiped before returning, on success and failure alike. Errors: ARGUMENT,
// MISMATCH (not a PFX or no MAC), VERSION, ALGORITHM (unsupported content
// or scheme), INTEGRITY (wrong password or tampered file), LENGTH (iteration
// count over the cap), RANDOM (bad padding), plus key/cert/memory errors.
// *handle only changes on success.
std::int32_t Vumo_p12Parse(void** store, Vumo_ctx* ctx, std::uint8_t* pfx, std::int32_t length,
                           const std::uint8_t* password, std::int32_t passwordLength);

// Scheme indexes (-1 when none was met) and the MAC iteration count.
std::int32_t Vumo_storeInfo(const void* store, std::int32_t* contentScheme, std::int32_t* keyScheme,
                            std::int32_t* macIterations);

// The lists: copy up to `maximum` handles (borrowed, the store keeps its
// references) and return the number of items; VUMO_E_TYPE for a non-store.
std::int32_t Vumo_storeCertificates(const void* store, void** out, std::int32_t maximum);
std::int32_t Vumo_storeKeyEntries(const void* store, void** out, std::int32_t maximum);
std::int32_t Vumo_storeSecrets(const void* store, void** out, std::int32_t maximum);

// Adds a certificate (the store takes a reference). 1, or VUMO_E_STORE_MEMBER
// (already in a store), VUMO_E_CERT_IN_STORE (same signature present; its
// private key passes to the present one when that has none), VUMO_E_TYPE,
// VUMO_E_MEMORY.
std::int32_t Vumo_storeAddCert(void* store, void* cert);
// Files an RSA/DSA private key. Returns 1 if it was attached to its
// certificate, 0 if it was stored on its own; *out then points (borrowed) at
// the certificate or the entry. Duplicates give KEY_IN_STORE, or
// CERT_IN_STORE when its certificate already carries a key.
std::int32_t Vumo_storeAddKey(void** out, void* store, void* key);
// Stores a secret; type OID and value are copied, so the caller's buffers
// may go. *out is a borrowed pointer to the new entry.
std::int32_t Vumo_storeAddSecret(void** out, void* store, const std::uint8_t* type, std::int32_t typeLength,
                                 const std::uint8_t* value, std::int32_t valueLength);
// Detaches an entry from this store and drops the caller's reference in
// *item. Order in the list is not kept (the tail entry fills the gap).
// STORE_MEMBER if the entry lives elsewhere.
std::int32_t Vumo_storeRemove(void* store, void** item);

// Item accessors (null / code for other objects).
void* Vumo_itemStore(const void* item);
const char* Vumo_itemFriendlyName(const void* item);
std::int32_t Vumo_secretType(const void* secret, const std::uint8_t** out);

// Password-to-bytes derivation (SHA-1). id 1 and 2 derive outLength bytes
// of cipher key or IV; id 3 derives a MAC key and writes the 20-byte
// HMAC-SHA-1 of `data` instead. iterations < 1 is treated as 1. Returns the
// bytes written or an error code.
std::int32_t Vumo_p12Kdf(std::uint8_t* out, std::int32_t outLength, std::int32_t iterations, std::int32_t id,
                         const std::uint8_t* password, std::int32_t passwordLength, const std::uint8_t* salt,
                         std::int32_t saltLength, const std::uint8_t* data, std::int32_t dataLength);

// Decrypts in place with the scheme whose OID hash is given (the index is
// stored in *scheme before it is checked). Mode 0 (encryption) gives
// VUMO_E_NOT_OFFERED; an unknown scheme VUMO_E_ALGORITHM; bad block padding
// VUMO_E_RANDOM. Returns the plaintext length.
std::int32_t Vumo_pbeDecrypt(Vumo_ctx* ctx, std::int32_t* scheme, std::uint32_t oidHash, std::int32_t mode,
                             std::int32_t iterations, std::uint8_t* data, std::int32_t length,
                             const std::uint8_t* salt, std::int32_t saltLength, const std::uint8_t* password,
                             std::int32_t passwordLength);
