#pragma once
// RSA block formats on k-byte blocks: PKCS#1 v1.5 (types 1 and 2), OAEP and
// PSS (PKCS#1 v2.1, MGF1 with SHA-1), ISO/IEC 9796-1, and the DigestInfo
// prefixes. Pure byte work; the RSA operation is done by the caller.
#include <cstdint>

namespace vumo::rsapad {

// Random bytes for padding: 0 or a library code.
using RandomFn = std::int32_t (*)(void* source, std::uint8_t* out, std::int32_t length);

struct Prefix {
  const std::uint8_t* bytes;
  std::int32_t length;
  std::int32_t digestLength;  // the digest length the prefix announces
};

// The DigestInfo prefix of a digest id, or {nullptr, 0, 0}.
Prefix digestInfo(std::int32_t digestId);

// 00 01 FF..FF 00 [prefix] data; VUMO_E_DATA_LONG unless at least eight FF
// bytes fit (k - (prefix + length) - 1 >= 11).
std::int32_t encodeType1(std::uint8_t* block, std::int32_t k, const Prefix& prefix, const std::uint8_t* data,
                         std::int32_t length);

// 00 02 PS 00 data with non-zero random PS; VUMO_E_DATA_LONG unless
// k - length - 1 >= 11.
std::int32_t encodeType2(std::uint8_t* block, std::int32_t k, const std::uint8_t* data, std::int32_t length,
                         RandomFn random, void* source);

// Checks a decrypted type-2 block without branching on its bytes before the
// whole block is examined. Returns the offset of the message in the block,
// or VUMO_E_VERIFY.
std::int32_t decodeType2(const std::uint8_t* block, std::int32_t k);

// OAEP (SHA-1, no label). Room is needed for two hashes plus two bytes, so
// data longer than k - 42 gives LENGTH.
std::int32_t encodeOaep(std::uint8_t* block, std::int32_t k, const std::uint8_t* data, std::int32_t length,
                        RandomFn random, void* source);
// Unmasks the block in place and returns the message offset, or
// VUMO_E_VERIFY.
std::int32_t decodeOaep(std::uint8_t* block, std::int32_t k);

// EMSA-PSS for a modulus of modBits bits with the digest of digestId and a
// salt of saltLength random bytes (0 or 20). VUMO_E_ARGUMENT when the sizes
// do not fit.
std::int32_t encodePss(std::uint8_t* block, std::int32_t k, std::int32_t modBits, std::int32_t digestId,
                       const std::uint8_t* mHash, std::int32_t hashLength, std::int32_t saltLength,
                       RandomFn random, void* source);
// 1 when the block is a valid PSS encoding of mHash (any salt length), else 0.
// The block is unmasked in place.
std::int32_t verifyPss(std::uint8_t* block, std::int32_t k, std::int32_t modBits, std::int32_t digestId,
                       const std::uint8_t* mHash, std::int32_t hashLength);

// ISO/IEC 9796-1 redundancy: VUMO_E_DATA_LONG unless 16·length <= modBits + 4.
std::int32_t encodeIso9796(std::uint8_t* block, std::int32_t k, std::int32_t modBits, const std::uint8_t* data,
                           std::int32_t length);

}  // namespace vumo::rsapad

// XORs MGF1-SHA-1 output for the seed into the target.
void Vumo_mgf1Sha1(std::uint8_t* target, std::int32_t targetLength, const std::uint8_t* seed,
                   std::int32_t seedLength);
