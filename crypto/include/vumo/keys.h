#pragma once
// Key encodings: RSA, DSA and Diffie-Hellman key objects to and from DER
// (PKCS#1 RSAPrivateKey, PKCS#8 PrivateKeyInfo, SubjectPublicKeyInfo,
// AlgorithmIdentifier parameters, and the public key inside signed public
// keys, PKCS#10 requests and certificates).
#include <cstdint>

#include "vumo/object.h"

// Import kinds.
constexpr std::int32_t VUMO_KEY_RSA_PRIVATE = 1;   // PKCS#1 RSAPrivateKey
constexpr std::int32_t VUMO_KEY_PKCS8 = 2;         // PKCS#8 PrivateKeyInfo
constexpr std::int32_t VUMO_KEY_SPKI = 3;          // SubjectPublicKeyInfo
constexpr std::int32_t VUMO_KEY_SPKAC = 4;         // SignedPublicKeyAndChallenge's key
constexpr std::int32_t VUMO_KEY_PKCS10 = 5;        // CertificationRequest's key
constexpr std::int32_t VUMO_KEY_CERTIFICATE = 6;   // X.509 certificate's key
constexpr std::int32_t VUMO_KEY_PARAMETERS = 7;    // AlgorithmIdentifier with DSA or DH parameters

// Imports `length` bytes of DER as a key object of ctx into *handle. 0 or:
// VUMO_E_ARGUMENT for a context that is not one, a kind outside 1 to 7, or a
// kind the algorithm does not offer (RSA 1 to 6, DSA and DH 2 to 7);
// VUMO_E_VERSION for a PKCS#8, PKCS#10 or RSAPrivateKey version other than
// 0; VUMO_E_ALGORITHM for an algorithm other than rsaEncryption, DSA or
// dhKeyAgreement; VUMO_E_LENGTH for a DSA p that is not 64 to 128 bytes in
// steps of 8; VUMO_E_VERIFY for numbers that do not fit their fields or do
// not make a key; VUMO_E_MISMATCH for DER that does not match the form;
// VUMO_E_MEMORY. The handle is unchanged on failure.
std::int32_t Vumo_keyImport(void** handle, Vumo_ctx* ctx, std::int32_t kind, const std::uint8_t* der,
                            std::int32_t length);

// Export kinds: 1 RSAPrivateKey (RSA private keys), 2 PKCS#8 (private
// keys), 3 SubjectPublicKeyInfo (keys with a public half), any other: the
// AlgorithmIdentifier with the parameters (DSA and DH). Writes at the start
// of out and returns the length; when outLength is too small, outLength
// minus the length needed (nothing written; outLength 0 asks the size).
// VUMO_E_ARGUMENT for a negative outLength, VUMO_E_NO_PART when the key
// lacks the requested part, VUMO_E_NOT_KEY for an object that is no key.
std::int32_t Vumo_keyExport(void* key, std::int32_t kind, std::uint8_t* out, std::int32_t outLength);

// Formats of raw component lists (numbers as big-endian Vumo_items, in the
// order listed).
constexpr std::int32_t VUMO_KEYFMT_RSA_PKCS8 = 0;         // n e d p q dp dq qinv
constexpr std::int32_t VUMO_KEYFMT_RSA_PUBLIC = 1;        // n e
constexpr std::int32_t VUMO_KEYFMT_RSA_PKCS8_ALT = 4;     // as 0
constexpr std::int32_t VUMO_KEYFMT_DSA_PKCS8 = 16;        // p q g x
constexpr std::int32_t VUMO_KEYFMT_DSA_PUBLIC = 17;       // p q g y
constexpr std::int32_t VUMO_KEYFMT_DSA_PARAMS = 18;       // p q g
constexpr std::int32_t VUMO_KEYFMT_DH_PKCS8 = 32;         // p g x
constexpr std::int32_t VUMO_KEYFMT_DH_PUBLIC = 33;        // p g y
constexpr std::int32_t VUMO_KEYFMT_DH_PARAMS = 34;        // p g
constexpr std::int32_t VUMO_KEYFMT_RSA_PRIVATE = 4097;    // RSAPrivateKey: n e d p q dp dq qinv

// Builds a format from its numbers; the encoder's result (start index in
// out, minus the missing bytes, or a code); VUMO_E_ARGUMENT for an unknown
// format.
std::int32_t Vumo_keyEncodeComponents(std::int32_t format, std::uint8_t* out, std::int32_t outSize,
                                      const Vumo_item* components);
// Finds the form of `length` bytes of DER (tried in the order RSAPrivateKey,
// RSA PKCS#8, RSA public, DSA private, public, parameters, DH private,
// public, parameters) and points `out` (room for 8) at its numbers. Returns
// the format (0 for either RSA private form) or VUMO_E_VERIFY.
std::int32_t Vumo_keyDecodeComponents(const std::uint8_t* der, std::int32_t length, Vumo_item* out);
