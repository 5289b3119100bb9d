#pragma once
// Moving RSA, DSA and DH key objects in and out of their DER containers,
// including pulling the public key out of requests and certificates.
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

// Parses `der` as the container named by `kind` and stores the resulting key
// (owned by ctx) in *handle; 0 on success. Failures leave *handle as it was:
// ARGUMENT (bad ctx or kind, or a kind this algorithm has no form for --
// RSA has no parameter form, DSA/DH no RSAPrivateKey), VERSION (non-zero
// version field), ALGORITHM (unknown key OID), LENGTH (DSA prime size not
// supported), VERIFY (numbers unusable as a key), MISMATCH (malformed DER),
// MEMORY.
std::int32_t Vumo_keyImport(void** handle, Vumo_ctx* ctx, std::int32_t kind, const std::uint8_t* der,
                            std::int32_t length);

// kind uses the import numbering for 1..3; anything else emits the DSA/DH
// parameter AlgorithmIdentifier. Returns the bytes written from out[0]. A
// buffer that is too short gets nothing and the result is negative: the
// shortfall, so outLength 0 yields minus the size to allocate. Errors:
// ARGUMENT (outLength < 0), NO_PART (e.g. private form of a public key),
// NOT_KEY.
std::int32_t Vumo_keyExport(void* key, std::int32_t kind, std::uint8_t* out, std::int32_t outLength);

// Component layouts for the raw encoder/decoder below; each item is an
// unsigned big-endian number, in the order given per format.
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

// Encodes `components` in the given layout; returns what the DER writer
// returns (where the output starts in out, a negative shortfall, or an
// error). Unknown formats give ARGUMENT.
std::int32_t Vumo_keyEncodeComponents(std::int32_t format, std::uint8_t* out, std::int32_t outSize,
                                      const Vumo_item* components);
// Guesses which layout `der` is in (RSA before DSA before DH; private before
// public before parameters) and fills out[0..7] with items that point into
// der. Both RSA private encodings report format 0. VERIFY if none fits.
std::int32_t Vumo_keyDecodeComponents(const std::uint8_t* der, std::int32_t length, Vumo_item* out);
