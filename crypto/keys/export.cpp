// Key objects to their DER forms.
#include "vumo/dsa/group_key.h"
#include "vumo/rsa/rsa_key.h"
#include "vumo/keys/forms.h"
#include "vumo/keys.h"
#include "vumo/oid.h"

namespace {

using namespace vumo::keys;
using vumo::group::kQWords;

// count is in words, and Vumo_derWriteBigNum turns the words into the integer's bytes.
Vumo_slot words(const Vumo_word* w, std::int32_t count) {
  return Vumo_slot{0, count, reinterpret_cast<const std::uint8_t*>(w), Vumo_derWriteBigNum};
}

Vumo_slot item(const std::uint8_t* it) { return Vumo_slot{0, 2 + it[1], it, nullptr}; }

// SubjectPublicKeyInfo needs only n and e and works for any RSA key. The two private forms need a
// private key. Any other kind gives VUMO_E_NO_PART.
std::int32_t exportRsa(void* object, std::int32_t kind, std::uint8_t* out, std::int32_t outLength) {
  auto& key = *static_cast<vumo::rsa::Key*>(object);
  bool priv = vumo::rsa::isPrivate(object);
  Vumo_slot s[kSlots] = {};
  s[0] = words(key.n(), key.nWords);
  s[1] = words(key.e(), key.eWords);
  s[kAlgSlot] = item(vumo::oid::kAlgRsaEncryption);
  // Checked before the privacy test so that a public key can still export its SPKI.
  if (kind == VUMO_KEY_SPKI) {
    return encodeAtStart(kRsaPublic, out, outLength, s);
  }
  if (!priv || (kind != VUMO_KEY_RSA_PRIVATE && kind != VUMO_KEY_PKCS8)) {
    return VUMO_E_NO_PART;
  }
  s[2] = words(key.d(), key.nWords);
  s[3] = words(key.p(), key.pWords);
  s[4] = words(key.q(), key.pWords);
  s[5] = words(key.dp(), key.pWords);
  s[6] = words(key.dq(), key.pWords);
  s[7] = words(key.qinv(), key.pWords);
  return encodeAtStart(kind == VUMO_KEY_PKCS8 ? kRsaPkcs8 : kRsaPrivate, out, outLength, s);
}

// The numbers are packed into consecutive slots to match the templates: DSA uses p, q, g and then
// x or y in slot 3; DH uses p, g and then x or y in slot 2.
std::int32_t exportGroup(void* object, bool dsa, std::int32_t kind, std::uint8_t* out, std::int32_t outLength) {
  auto& key = *static_cast<vumo::group::Key*>(object);
  bool priv = Vumo_isType(object, dsa ? &Vumo_typeDsaPrivate : &Vumo_typeDhPrivate);
  bool pub = Vumo_isType(object, dsa ? &Vumo_typeDsaPublic : &Vumo_typeDhPublic);
  const std::int32_t pw = key.pWords;
  Vumo_slot s[kSlots] = {};
  // DSA numbers: p q g x|y; DH numbers: p g x|y.
  std::int32_t i = 0;
  s[i++] = words(key.p(), pw);
  if (dsa) {
    // q always takes kQWords words, whatever the modulus size.
    s[i++] = words(key.q, kQWords);
  }
  s[i++] = words(key.g(), pw);
  s[kAlgSlot] = item(dsa ? vumo::oid::kDsa : vumo::oid::kDhKeyAgreement);
  switch (kind) {
    case VUMO_KEY_RSA_PRIVATE:
      return VUMO_E_NO_PART;
    case VUMO_KEY_PKCS8:
      if (!priv) {
        return VUMO_E_NO_PART;
      }
      s[i] = words(key.x, kQWords);
      return encodeAtStart(dsa ? kDsaPkcs8 : kDhPkcs8, out, outLength, s);
    case VUMO_KEY_SPKI:
      if (!priv && !pub) {
        return VUMO_E_NO_PART;
      }
      // y is computed on demand when a key without it is exported as SPKI.
      if (key.hasY == 0) {
        std::int32_t rc = vumo::group::computeY(key);
        if (rc < 0) {
          return rc;
        }
      }
      s[i] = words(key.y(), pw);
      return encodeAtStart(dsa ? kDsaPublic : kDhPublic, out, outLength, s);
    // Any other kind, including unrecognised values, exports the domain parameters.
    default:
      return encodeAtStart(dsa ? kDsaParams : kDhParams, out, outLength, s);
  }
}

}  // namespace

std::int32_t Vumo_keyExport(void* key, std::int32_t kind, std::uint8_t* out, std::int32_t outLength) {
  // Rejected before dispatch. A null out with outLength 0 still measures and returns the negative
  // of the needed length.
  if (outLength < 0) {
    return VUMO_E_ARGUMENT;
  }
  if (Vumo_isKind(key, &Vumo_kindRsa)) {
    return exportRsa(key, kind, out, outLength);
  }
  if (Vumo_isKind(key, &Vumo_kindDsa)) {
    return exportGroup(key, true, kind, out, outLength);
  }
  if (Vumo_isKind(key, &Vumo_kindDh)) {
    return exportGroup(key, false, kind, out, outLength);
  }
  // Anything that is not an RSA, DSA or DH object.
  return VUMO_E_NOT_KEY;
}
