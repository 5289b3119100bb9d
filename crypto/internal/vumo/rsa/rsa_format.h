#pragma once
// The flag-driven block formats of RSA signatures and encryption: what
// Vumo_rsaSign and Vumo_rsaEncrypt build before the RSA operation, and what
// Vumo_rsaVerify and Vumo_rsaDecrypt check after it.
#include <cstdint>

#include "vumo/rsa/rsa_padding.h"

namespace vumo::rsafmt {

constexpr std::int32_t kDigestMask = 0x07;
constexpr std::int32_t kPadMask = 0xE0;
constexpr std::int32_t kPadPkcs1 = 0x20;
constexpr std::int32_t kPadIso9796 = 0x40;
constexpr std::int32_t kPadOaep = 0x60;
constexpr std::int32_t kPadPss = 0x80;
constexpr std::int32_t kHashFirst = 0x1000;
constexpr std::int32_t kPssSalt = 0x2000;

// Builds the k-byte block to be signed. With kHashFirst the data is digested
// first, and only what lands in the block is checked against k: a long
// challenge hashed with SHA-1 signs with any key that holds the digest.
std::int32_t signatureBlock(std::int32_t flags, const std::uint8_t* data, std::int32_t length, std::uint8_t* block,
                            std::int32_t k, std::int32_t modBits, rsapad::RandomFn random, void* source);

// Verifies the padding of a decrypted signature block against `data`: 1
// good, 0 bad, negative for unusable arguments. PSS works in place, so the
// block is clobbered.
std::int32_t checkSignatureBlock(std::int32_t flags, const std::uint8_t* data, std::int32_t length,
                                 std::uint8_t* block, std::int32_t k, std::int32_t modBits);

// Builds the k-byte block to be encrypted; flags may hold only bits 5-7.
std::int32_t encryptionBlock(std::int32_t flags, const std::uint8_t* data, std::int32_t length, std::uint8_t* block,
                             std::int32_t k, rsapad::RandomFn random, void* source);

// Opens a decrypted k-byte block and moves the plaintext to out (which may
// be the block itself); returns its length or VUMO_E_VERIFY / a flags code.
std::int32_t openDecryptedBlock(std::int32_t flags, std::uint8_t* block, std::int32_t k, std::uint8_t* out);

}  // namespace vumo::rsafmt
