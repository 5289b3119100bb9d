// Object identifiers: comparison, dotted text and the names of the ones the
// library knows.
#include <cstring>

#include "vumo/oid.h"
#include "vumo/text.h"

// item is a tag-length-value with a short-form length. The result is -1 when the contents differ,
// 0 when the contents match but the tag differs, and 1 when both match.
std::int32_t Vumo_oidEqual(const Vumo_slot* slot, const std::uint8_t* item) {
  if (slot == nullptr || item == nullptr || slot->data == nullptr) {
    return -1;
  }
  if (slot->length != item[1] || std::memcmp(slot->data, item + 2, item[1]) != 0) {
    return -1;
  }
  return slot->tag == item[0] ? 1 : 0;
}

std::int32_t Vumo_oidToText(const Vumo_slot* slot, char* out, std::int32_t outSize) {
  Vumo_text t{out, 0, outSize > 0 ? outSize : 0};
  if (out == nullptr) {
    // With a null out the capacity is 0, so t only counts the length.
    t.capacity = 0;
  }
  bool ok = slot != nullptr && slot->data != nullptr && slot->length > 0;
  const std::uint8_t* p = ok ? slot->data : nullptr;
  std::int32_t n = ok ? slot->length : 0;
  bool first = true;
  std::int32_t i = 0;
  while (ok && i < n) {
    std::uint64_t value = 0;
    bool done = false;
    while (i < n) {
      std::uint8_t b = p[i++];
      // Each subidentifier is base 128, with the high bit marking more bytes to come, so 86 48
      // gives 6*128 + 0x48 = 840.
      value = (value << 7) | (b & 0x7F);
      // Values above 32 bits are refused.
      if (value > 0xFFFFFFFFu) {
        ok = false;
        break;
      }
      if ((b & 0x80) == 0) {
        done = true;
        break;
      }
    }
    // Contents that end on a byte with the continuation bit set are malformed.
    if (!ok || !done) {
      ok = false;
      break;
    }
    if (first) {
      // The first subidentifier holds two arcs: 40a + b, a at most 2.
      std::uint32_t a = value < 80 ? static_cast<std::uint32_t>(value / 40) : 2;
      Vumo_textPutNumber(&t, a);
      Vumo_textPutByte(&t, '.');
      Vumo_textPutNumber(&t, static_cast<std::uint32_t>(value - 40u * a));
      first = false;
    } else {
      Vumo_textPutByte(&t, '.');
      Vumo_textPutNumber(&t, static_cast<std::uint32_t>(value));
    }
  }
  if (!ok) {
    // On failure out holds an empty string when it has room.
    if (out != nullptr && outSize > 0) {
      out[0] = '\0';
    }
    return VUMO_E_MISMATCH;
  }
  Vumo_textTerminate(&t);
  return t.length;
}

namespace {

struct Named {
  const std::uint8_t* item;
  const char* name;
};

using namespace vumo::oid;
const Named kNames[] = {
    {kData, "data"},
    {kEncryptedData, "encryptedData"},
    {kSha1, "sha1"},
    {kKeyBag, "keyBag"},
    {kShroudedKeyBag, "pkcs8ShroudedKeyBag"},
    {kCertBag, "certBag"},
    {kCrlBag, "crlBag"},
    {kSecretBag, "secretBag"},
    {kSafeContentsBag, "safeContentsBag"},
    {kX509Certificate, "x509Certificate"},
    {kFriendlyName, "friendlyName"},
    {kPbeSha1Rc4_128, "pbeWithSHAAnd128BitRC4"},
    {kPbeSha1Rc4_40, "pbeWithSHAAnd40BitRC4"},
    {kPbeSha1Des3, "pbeWithSHAAnd3-KeyTripleDES-CBC"},
    {kPbeSha1Des2, "pbeWithSHAAnd2-KeyTripleDES-CBC"},
    {kPbeSha1Rc2_128, "pbeWithSHAAnd128BitRC2-CBC"},
    {kPbeSha1Rc2_40, "pbewithSHAAnd40BitRC2-CBC"},
    {kEmailAddress, "emailAddress"},
    {kMd2WithRsa, "md2WithRSAEncryption"},
    {kMd5WithRsa, "md5WithRSAEncryption"},
    {kSha1WithRsa, "sha1WithRSAEncryption"},
    {kSha1WithRsaOiw, "sha1WithRSASignature"},
    {kDsaWithSha1, "dsaWithSHA1"},
    {kDsaWithSha1Oiw, "dsaWithSHA1"},
    {kRsaEncryption, "rsaEncryption"},
    {kDsa, "dsa"},
    {kDhKeyAgreement, "dhKeyAgreement"},
};

}  // namespace

// content holds the identifier bytes without a header. A match gives its name, and no match gives
// null. Two entries share the name dsaWithSHA1.
const char* Vumo_oidName(const std::uint8_t* content, std::int32_t length) {
  if (content == nullptr || length <= 0) {
    return nullptr;
  }
  std::uint32_t h = Vumo_oidHash(content, length);
  for (const Named& n : kNames) {
    // The hash is a cheap filter checked first; the length and bytes are then compared against the
    // item, which carries a tag and length before its content.
    if (Vumo_oidItemHash(n.item) == h && n.item[1] == length && std::memcmp(n.item + 2, content, n.item[1]) == 0) {
      return n.name;
    }
  }
  return nullptr;
}
