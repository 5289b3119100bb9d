// Raw component lists to and from the key forms.
#include <cstring>

#include "vumo/keys/forms.h"
#include "vumo/keys.h"
#include "vumo/oid.h"

namespace vumo::keys {

// The first call, with a null output, only measures, and reports the size as a negative number
// (-300 for 300 bytes). The second call gets exactly that many bytes, which puts the encoding at
// out[0]. Its own return value is used only to detect an error.
std::int32_t encodeAtStart(const char* templ, std::uint8_t* out, std::int32_t outLength, const Vumo_slot* slots) {
  std::int32_t needed = Vumo_derEncode(templ, nullptr, 0, slots);
  if (Vumo_derIsError(needed)) {
    return needed;
  }
  needed = -needed;
  // For example, needing 300 bytes with outLength 256 returns -44; a null out with outLength 0
  // returns -300, so callers can measure.
  if (outLength < needed || out == nullptr) {
    return outLength - needed;
  }
  std::int32_t start = Vumo_derEncode(templ, out, needed, slots);
  return Vumo_derIsError(start) ? start : needed;
}

}  // namespace vumo::keys

namespace {

using namespace vumo::keys;

// One export row: numbers is how many caller components fill slots 0 to numbers-1.
struct Format {
  std::int32_t format;
  const char* templ;
  std::int32_t numbers;
  const std::uint8_t* alg;  // byte item for slot 9
};

// The table is searched linearly by format id. Both RSA PKCS#8 ids share one template. The raw
// RSAPrivateKey row has no algorithm item, and its template never refers to slot 9.
const Format kFormats[] = {
    {VUMO_KEYFMT_RSA_PKCS8, kRsaPkcs8, 8, vumo::oid::kAlgRsaEncryption},
    {VUMO_KEYFMT_RSA_PKCS8_ALT, kRsaPkcs8, 8, vumo::oid::kAlgRsaEncryption},
    {VUMO_KEYFMT_RSA_PUBLIC, kRsaPublic, 2, vumo::oid::kAlgRsaEncryption},
    {VUMO_KEYFMT_DSA_PKCS8, kDsaPkcs8, 4, vumo::oid::kDsa},
    {VUMO_KEYFMT_DSA_PUBLIC, kDsaPublic, 4, vumo::oid::kDsa},
    {VUMO_KEYFMT_DSA_PARAMS, kDsaParams, 3, vumo::oid::kDsa},
    {VUMO_KEYFMT_DH_PKCS8, kDhPkcs8, 3, vumo::oid::kDhKeyAgreement},
    {VUMO_KEYFMT_DH_PUBLIC, kDhPublic, 3, vumo::oid::kDhKeyAgreement},
    {VUMO_KEYFMT_DH_PARAMS, kDhParams, 2, vumo::oid::kDhKeyAgreement},
    {VUMO_KEYFMT_RSA_PRIVATE, kRsaPrivate, 8, nullptr},
};

// Size of a tag-length-value item whose single length byte is item[1]; for example, 06 09 followed
// by nine bytes gives 11.
std::int32_t itemLength(const std::uint8_t* item) { return 2 + item[1]; }

// Decoding forms in the order they are tried; slot 8 is a version, slot 9
// the algorithm's identifier content, slot 10 the RSA parameters.
struct Form {
  std::int32_t format;
  const char* templ;
  std::int32_t numbers;
  const std::uint8_t* oid;  // required identifier, or null
};

// Tried in order and the first match wins, so a bare RSAPrivateKey is recognised before PKCS#8.
// The DH rows accept an optional third integer and skip it.
const Form kForms[] = {
    {VUMO_KEYFMT_RSA_PKCS8, "30(02[8]02[0]02[1]02[2]02[3]02[4]02[5]02[6]02[7])", 8, nullptr},
    {VUMO_KEYFMT_RSA_PKCS8, "30(02[8]30(06[9]X[10+])04(30(02:02[0]02[1]02[2]02[3]02[4]02[5]02[6]02[7])))", 8,
     vumo::oid::kRsaEncryption},
    {VUMO_KEYFMT_RSA_PUBLIC, "30(30(06[9]X[10+])03(00 30(02[0]02[1])))", 2, vumo::oid::kRsaEncryption},
    {VUMO_KEYFMT_DSA_PKCS8, "30(02[8]30(06[9]30(02[0]02[1]02[2]))04(02[3]))", 4, vumo::oid::kDsa},
    {VUMO_KEYFMT_DSA_PUBLIC, "30(30(06[9]30(02[0]02[1]02[2]))03(00 02[3]))", 4, vumo::oid::kDsa},
    {VUMO_KEYFMT_DSA_PARAMS, "30(06[9]30(02[0]02[1]02[2]))", 3, vumo::oid::kDsa},
    {VUMO_KEYFMT_DH_PKCS8, "30(02[8]30(06[9]30(02[0]02[1]02?:))04(02[2]))", 3, vumo::oid::kDhKeyAgreement},
    {VUMO_KEYFMT_DH_PUBLIC, "30(30(06[9]30(02[0]02[1]02?:))03(00 02[2]))", 3, vumo::oid::kDhKeyAgreement},
    {VUMO_KEYFMT_DH_PARAMS, "30(06[9]30(02[0]02[1]02?:))", 2, vumo::oid::kDhKeyAgreement},
};

}  // namespace

std::int32_t Vumo_keyEncodeComponents(std::int32_t format, std::uint8_t* out, std::int32_t outSize,
                                      const Vumo_item* components) {
  if (components == nullptr) {
    return VUMO_E_ARGUMENT;
  }
  for (const Format& f : kFormats) {
    if (f.format != format) {
      continue;
    }
    Vumo_slot slots[kSlots] = {};
    for (std::int32_t i = 0; i < f.numbers; ++i) {
      // Each component's bytes go out through Vumo_derWriteBytes exactly as given.
      slots[i] = {0, components[i].length, components[i].data, Vumo_derWriteBytes};
    }
    if (f.alg != nullptr) {
      // With no writer, the prepared identifier is inserted whole at the X[9+] position.
      slots[kAlgSlot] = {0, itemLength(f.alg), f.alg, nullptr};
    }
    return Vumo_derEncode(f.templ, out, outSize, slots);
  }
  return VUMO_E_ARGUMENT;
}

std::int32_t Vumo_keyDecodeComponents(const std::uint8_t* der, std::int32_t length, Vumo_item* out) {
  if (der == nullptr || out == nullptr || length <= 0) {
    return VUMO_E_VERIFY;
  }
  for (const Form& f : kForms) {
    // A fresh zeroed set for each form, so a failed attempt leaves nothing behind for the next
    // one.
    Vumo_slot slots[11] = {};
    if (Vumo_derDecode(f.templ, der, length, slots) < 0) {
      continue;
    }
    if (f.oid != nullptr && Vumo_oidEqual(&slots[9], f.oid) != 1) {
      continue;
    }
    // A pointer comparison, so only the two rows carrying kRsaEncryption also demand NULL
    // parameters (05 00) in slot 10.
    if (f.oid == vumo::oid::kRsaEncryption) {
      // rsaEncryption is matched with its NULL parameters.
      if (slots[10].length != 2 || slots[10].data[0] != 0x05 || slots[10].data[1] != 0) {
        continue;
      }
    }
    // out must hold eight items. Entries beyond the form's count are set to null and zero length.
    for (std::int32_t i = 0; i < 8; ++i) {
      if (i < f.numbers) {
        out[i] = {const_cast<std::uint8_t*>(slots[i].data), slots[i].length};
      } else {
        out[i] = {nullptr, 0};
      }
    }
    // Returns the matched format id; both RSA PKCS#8 rows report VUMO_KEYFMT_RSA_PKCS8.
    return f.format;
  }
  return VUMO_E_VERIFY;
}
