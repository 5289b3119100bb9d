#pragma once
// RSA key objects and what can be done with them: generate, raw modular
// operations, and the padded encrypt/sign forms chosen by the flags below.
#include <cstdint>

#include "vumo/export.h"
#include "vumo/object.h"

// Signature and encryption flags.
constexpr std::int32_t VUMO_RSA_DIGEST_MASK = 0x07;  // digest id (vumo/digest.h)
constexpr std::int32_t VUMO_RSA_PKCS1 = 0x20;        // type 1 for signatures, type 2 for encryption
constexpr std::int32_t VUMO_RSA_ISO9796 = 0x40;      // signatures
constexpr std::int32_t VUMO_RSA_OAEP = 0x60;         // encryption
constexpr std::int32_t VUMO_RSA_PSS = 0x80;          // signatures
constexpr std::int32_t VUMO_RSA_HASH = 0x1000;       // digest the data with the id first
constexpr std::int32_t VUMO_RSA_PSS_SALT = 0x2000;   // PSS with a 20-byte random salt

// Vumo_rsaCrypt modes.
constexpr std::int32_t VUMO_RSA_PRIVATE = 0x01;
constexpr std::int32_t VUMO_RSA_PUBLIC = 0x02;

// Generates a private key of `bits` bits (even, 34 to 16384) with the public
// exponent given as a short item: tag byte, length byte, big-endian bytes.
// Random numbers come from ctx's generator. 0 or a code.
std::int32_t Vumo_rsaNewKey(void** handle, Vumo_ctx* ctx, std::int32_t bits, const std::uint8_t* exponent);

// Builds a key from its numbers (big-endian items): a public key from n and
// e, a private key when d, p and q are given too (p and q in either order).
// VUMO_E_VERIFY when the numbers do not make a key.
std::int32_t Vumo_rsaKeyFromParts(void** handle, Vumo_ctx* ctx, const Vumo_item* n, const Vumo_item* e,
                                  const Vumo_item* d, const Vumo_item* p, const Vumo_item* q);

// Unpadded modular exponentiation; in and out are both k bytes. The
// ISO9796 bit may be or-ed into mode for that scheme's output adjustment.
// Returns k; DATA_LONG when the input is not less than the modulus.
std::int32_t Vumo_rsaCrypt(void* key, std::int32_t mode, const std::uint8_t* in, std::uint8_t* out);

// -> k, or a code; out null asks the size (k).
std::int32_t Vumo_rsaEncrypt(void* key, std::int32_t flags, void* reserved, const std::uint8_t* data,
                             std::int32_t length, std::uint8_t* out);
// -> the plaintext length at the start of out (k bytes of room), or a code;
// a malformed block is VUMO_E_VERIFY.
std::int32_t Vumo_rsaDecrypt(void* key, std::int32_t flags, void* reserved, const std::uint8_t* in,
                             std::int32_t length, std::uint8_t* out);
// -> k, or a code; out null asks the size (k) without drawing random numbers.
VUMO_EXPORT_C std::int32_t Vumo_rsaSign(void* key, std::int32_t flags, void* reserved, const std::uint8_t* data,
                                        std::int32_t length, std::uint8_t* out);
// -> 1 valid, 0 invalid, or a code.
std::int32_t Vumo_rsaVerify(void* key, std::int32_t flags, void* reserved, const std::uint8_t* data,
                            std::int32_t length, const std::uint8_t* signature, std::int32_t signatureLength);

// XORs MGF1-SHA-1 output for the seed into the target.
void Vumo_mgf1Sha1(std::uint8_t* target, std::int32_t targetLength, const std::uint8_t* seed,
                   std::int32_t seedLength);
