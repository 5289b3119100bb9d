#pragma once
// OID constants, each stored with its DER header. Lookups go through a
// 32-bit hash of the content so dispatch is a switch; full algorithm
// identifiers are compared byte for byte instead.
#include <cstddef>
#include <cstdint>

#include "vumo/der.h"

// h = (h >> 16) + h * 61 + b over the content bytes, from 0.
constexpr std::uint32_t Vumo_oidHash(const std::uint8_t* content, std::int32_t length) {
  std::uint32_t h = 0;
  for (std::int32_t i = 0; i < length; ++i) {
    h = (h >> 16) + h * 61u + content[i];
  }
  return h;
}
// The hash of a byte item's content.
constexpr std::uint32_t Vumo_oidItemHash(const std::uint8_t* item) { return Vumo_oidHash(item + 2, item[1]); }

// 1 when tag, length and bytes of the slot equal the item's, 0 when only the
// tags differ, -1 otherwise.
std::int32_t Vumo_oidEqual(const Vumo_slot* slot, const std::uint8_t* item);

// Dotted decimal text of an identifier's content (slot length and bytes),
// cut to outSize - 1 characters and terminated (when outSize > 0). Returns
// the untruncated length, or VUMO_E_MISMATCH (empty text) for a content that
// is empty, ends inside an arc or has an arc above 32 bits.
std::int32_t Vumo_oidToText(const Vumo_slot* slot, char* out, std::int32_t outSize);

// The short name of a recognised identifier content ("sha1", "data", ...),
// or null.
const char* Vumo_oidName(const std::uint8_t* content, std::int32_t length);

namespace vumo::oid {

// Byte items of the identifiers the library names.
inline constexpr std::uint8_t kData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
inline constexpr std::uint8_t kEncryptedData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
inline constexpr std::uint8_t kSha1[] = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
// PKCS#12 bag types 1.2.840.113549.1.12.10.1.x: the last byte is x.
inline constexpr std::uint8_t kKeyBag[] = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x01};
inline constexpr std::uint8_t kShroudedKeyBag[] = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x02};
inline constexpr std::uint8_t kCertBag[] = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x03};
inline constexpr std::uint8_t kCrlBag[] = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x04};
inline constexpr std::uint8_t kSecretBag[] = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                              0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x05};
inline constexpr std::uint8_t kSafeContentsBag[] = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                    0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x06};
inline constexpr std::uint8_t kX509Certificate[] = {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                    0x0D, 0x01, 0x09, 0x16, 0x01};
inline constexpr std::uint8_t kFriendlyName[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x14};
// PKCS#12 password-based schemes 1.2.840.113549.1.12.1.x, x = 1 to 6.
inline constexpr std::uint8_t kPbeSha1Rc4_128[] = {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x01};
inline constexpr std::uint8_t kPbeSha1Rc4_40[] = {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x02};
inline constexpr std::uint8_t kPbeSha1Des3[] = {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x03};
inline constexpr std::uint8_t kPbeSha1Des2[] = {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x04};
inline constexpr std::uint8_t kPbeSha1Rc2_128[] = {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x05};
inline constexpr std::uint8_t kPbeSha1Rc2_40[] = {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x06};
inline constexpr std::uint8_t kEmailAddress[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
inline constexpr std::uint8_t kMd2WithRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02};
inline constexpr std::uint8_t kMd5WithRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
inline constexpr std::uint8_t kSha1WithRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
inline constexpr std::uint8_t kSha1WithRsaOiw[] = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1D};
inline constexpr std::uint8_t kDsaWithSha1[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03};
inline constexpr std::uint8_t kDsaWithSha1Oiw[] = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1B};
inline constexpr std::uint8_t kRsaEncryption[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
inline constexpr std::uint8_t kDsa[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
inline constexpr std::uint8_t kDhKeyAgreement[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x03, 0x01};

// Hashes of the identifiers above.
inline constexpr std::uint32_t kHashData = Vumo_oidItemHash(kData);
inline constexpr std::uint32_t kHashEncryptedData = Vumo_oidItemHash(kEncryptedData);
inline constexpr std::uint32_t kHashSha1 = Vumo_oidItemHash(kSha1);
inline constexpr std::uint32_t kHashKeyBag = Vumo_oidItemHash(kKeyBag);
inline constexpr std::uint32_t kHashShroudedKeyBag = Vumo_oidItemHash(kShroudedKeyBag);
inline constexpr std::uint32_t kHashCertBag = Vumo_oidItemHash(kCertBag);
inline constexpr std::uint32_t kHashCrlBag = Vumo_oidItemHash(kCrlBag);
inline constexpr std::uint32_t kHashSecretBag = Vumo_oidItemHash(kSecretBag);
inline constexpr std::uint32_t kHashSafeContentsBag = Vumo_oidItemHash(kSafeContentsBag);
inline constexpr std::uint32_t kHashX509Certificate = Vumo_oidItemHash(kX509Certificate);
inline constexpr std::uint32_t kHashFriendlyName = Vumo_oidItemHash(kFriendlyName);
inline constexpr std::uint32_t kHashEmailAddress = Vumo_oidItemHash(kEmailAddress);
inline constexpr std::uint32_t kHashMd2WithRsa = Vumo_oidItemHash(kMd2WithRsa);
inline constexpr std::uint32_t kHashMd5WithRsa = Vumo_oidItemHash(kMd5WithRsa);
inline constexpr std::uint32_t kHashSha1WithRsa = Vumo_oidItemHash(kSha1WithRsa);
inline constexpr std::uint32_t kHashSha1WithRsaOiw = Vumo_oidItemHash(kSha1WithRsaOiw);
inline constexpr std::uint32_t kHashDsaWithSha1 = Vumo_oidItemHash(kDsaWithSha1);
inline constexpr std::uint32_t kHashDsaWithSha1Oiw = Vumo_oidItemHash(kDsaWithSha1Oiw);
// The six password-based schemes, in scheme order (index = x - 1).
inline constexpr std::uint32_t kHashPbe[6] = {
    Vumo_oidItemHash(kPbeSha1Rc4_128), Vumo_oidItemHash(kPbeSha1Rc4_40), Vumo_oidItemHash(kPbeSha1Des3),
    Vumo_oidItemHash(kPbeSha1Des2),    Vumo_oidItemHash(kPbeSha1Rc2_128), Vumo_oidItemHash(kPbeSha1Rc2_40)};

// Whole AlgorithmIdentifier elements matched byte for byte.
inline constexpr std::uint8_t kAlgRsaEncryption[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                     0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

}  // namespace vumo::oid
