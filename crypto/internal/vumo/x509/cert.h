#pragma once
// The body of certificate objects. The DER copy follows the fixed part in the
// same object, so it goes (wiped) with it.
#include <cstdint>

#include "vumo/object.h"

namespace vumo::x509 {

struct Cert {
  char* friendlyName;         // owned UTF-8 text or null
  void* store;                // the store holding it (no reference)
  std::uint32_t userValue;
  void* privateKey;           // a reference, or null
  void* publicKey;            // a reference
  void* issuer;               // a reference; the certificate itself when self-signed
  std::uint8_t* der;
  std::int32_t derLength;
  const std::uint8_t* serial;
  std::int32_t serialLength;
  const std::uint8_t* issuerName;
  std::int32_t issuerNameLength;
  const std::uint8_t* subjectName;
  std::int32_t subjectNameLength;
  const std::uint8_t* signature;
  std::int32_t signatureLength;
  char notBefore[15];
  char notAfter[15];
};

inline Cert* certOf(const void* object) {
  return Vumo_isType(object, &Vumo_typeCertificate) ? static_cast<Cert*>(const_cast<void*>(object)) : nullptr;
}

}  // namespace vumo::x509
