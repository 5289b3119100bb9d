// Certificate objects: decoding, the destructor and the accessors.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vumo/x509/cert.h"
#include "vumo/der.h"
#include "vumo/keys.h"
#include "vumo/x509.h"

namespace {

using vumo::x509::Cert;
using vumo::x509::certOf;

// Releases the attached keys and the issuer, except an issuer that is this certificate, since a
// self link takes no reference. The DER needs no freeing because it sits in the object's own
// allocation.
void destroy(void* body) {
  auto* c = static_cast<Cert*>(body);
  Vumo_release(&c->privateKey);
  Vumo_release(&c->publicKey);
  if (c->issuer != body) {
    Vumo_release(&c->issuer);
  }
  c->issuer = nullptr;
  std::free(c->friendlyName);
  c->friendlyName = nullptr;
}

// UTCTime gets its century (20 below '5', else 19), its first twelve
// characters and seconds "00" when they are left out; a GeneralizedTime's
// first fourteen characters stand. Neither reads beyond its field.
bool convertTime(const Vumo_slot& s, char* out) {
  const std::uint8_t* p = s.data;
  // A negative length is treated as empty. out must hold 15 bytes: "19" or "20", twelve characters
  // and the terminator, or fourteen characters and the terminator.
  const std::int32_t length = s.length > 0 ? s.length : 0;
  if (s.tag == 0x17) {
    // Copied as it stands, characters that are not digits included: the
    // texts are for showing, and an unusual one must not make the
    // certificate unreadable.
    std::memcpy(out, length > 0 && p[0] >= '5' ? "19" : "20", 2);
    const std::int32_t n = std::min<std::int32_t>(length, 12);
    std::memcpy(out + 2, p, static_cast<std::size_t>(n));
    out[2 + n] = '\0';
    // Ten or more characters reach the minutes. When the eleventh character is missing or not a
    // digit, the seconds are absent and "00" replaces what followed: "0101010000Z" becomes
    // "20010101000000".
    if (length >= 10 && (length < 11 || p[10] < '0' || p[10] > '9')) {
      std::memcpy(out + 12, "00", 3);
    }
  } else if (s.tag == 0x18) {
    const std::int32_t n = std::min<std::int32_t>(length, 14);
    std::memcpy(out, p, static_cast<std::size_t>(n));
    out[n] = '\0';
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Checks the arguments, then copies the DER, sized from its outer element, into the same
// allocation as the Cert. Every field pointer set below therefore points into that copy and lives
// as long as the object.
std::int32_t Vumo_certDecode(void** handle, Vumo_ctx* ctx, const std::uint8_t* der, std::int32_t length) {
  if (handle == nullptr || !Vumo_isCtx(ctx)) {
    return VUMO_E_ARGUMENT;
  }
  std::int32_t size = der != nullptr && length > 0 ? Vumo_derSize(der, length) : -1;
  if (size <= 0) {
    return VUMO_E_MISMATCH;
  }
  void* fresh = nullptr;
  auto* c = static_cast<Cert*>(
      Vumo_alloc(&fresh, ctx, &Vumo_typeCertificate, static_cast<std::uint32_t>(sizeof(Cert)) + static_cast<std::uint32_t>(size)));
  if (c == nullptr) {
    return VUMO_E_MEMORY;
  }
  // The object is zeroed and given its destructor before any step can fail, so releasing a
  // half-built object finds only null pointers.
  std::memset(c, 0, sizeof(Cert));
  Vumo_setDestructor(fresh, destroy);
  c->der = reinterpret_cast<std::uint8_t*>(c + 1);
  c->derLength = size;
  std::memcpy(c->der, der, static_cast<std::size_t>(size));
  Vumo_slot s[8] = {};
  // The template fills slots 0 to 7. Those kept below are the serial, the issuer and subject
  // names, the two times, the public key and the signature.
  std::int32_t rc = Vumo_derDecode("30(30(A0?:02[0]30:30[1+]30(X[3]X[4])30[2+]30[5+]A1?:A2?:A3?[6])30:03[7])", c->der,
                                   size, s);
  // A time with any tag other than UTCTime or GeneralizedTime turns into a mismatch.
  if (rc >= 0 && (!convertTime(s[3], c->notBefore) || !convertTime(s[4], c->notAfter))) {
    rc = VUMO_E_MISMATCH;
  }
  if (rc >= 0) {
    rc = Vumo_keyImport(&c->publicKey, ctx, VUMO_KEY_SPKI, s[5].data, s[5].length);
  }
  if (rc < 0) {
    // Releasing the half-built object runs its destructor, and the caller's handle keeps its old
    // value.
    Vumo_release(&fresh);
    return rc;
  }
  c->serial = s[0].data;
  c->serialLength = s[0].length;
  c->issuerName = s[1].data;
  c->issuerNameLength = s[1].length;
  c->subjectName = s[2].data;
  c->subjectNameLength = s[2].length;
  c->signature = s[7].data;
  c->signatureLength = s[7].length;
  // Only after every step has succeeded is the old object in the handle released and replaced.
  Vumo_release(handle);
  *handle = fresh;
  return VUMO_OK;
}

void* Vumo_certPublicKey(const void* cert) {
  Cert* c = certOf(cert);
  return c != nullptr ? c->publicKey : nullptr;
}

void* Vumo_certPrivateKey(const void* cert) {
  Cert* c = certOf(cert);
  return c != nullptr ? c->privateKey : nullptr;
}

void* Vumo_certIssuerCert(const void* cert) {
  Cert* c = certOf(cert);
  return c != nullptr ? c->issuer : nullptr;
}

namespace {

// A null piece reports length 0, and the length pointer may itself be null.
const std::uint8_t* piece(const std::uint8_t* p, std::int32_t n, std::int32_t* length) {
  if (length != nullptr) {
    *length = p != nullptr ? n : 0;
  }
  return p;
}

}  // namespace

const std::uint8_t* Vumo_certIssuer(const void* cert, std::int32_t* length) {
  Cert* c = certOf(cert);
  return c != nullptr ? piece(c->issuerName, c->issuerNameLength, length) : piece(nullptr, 0, length);
}

const std::uint8_t* Vumo_certSubject(const void* cert, std::int32_t* length) {
  Cert* c = certOf(cert);
  return c != nullptr ? piece(c->subjectName, c->subjectNameLength, length) : piece(nullptr, 0, length);
}

const std::uint8_t* Vumo_certDer(const void* cert, std::int32_t* length) {
  Cert* c = certOf(cert);
  return c != nullptr ? piece(c->der, c->derLength, length) : piece(nullptr, 0, length);
}

// Returns the serial's length with *out pointing into the stored DER, or VUMO_E_TYPE when given
// anything that is not a certificate.
std::int32_t Vumo_certSerial(const void* cert, const std::uint8_t** out) {
  Cert* c = certOf(cert);
  if (c == nullptr) {
    return VUMO_E_TYPE;
  }
  if (out != nullptr) {
    *out = c->serial;
  }
  return c->serialLength;
}

std::int32_t Vumo_certSetUserValue(void* cert, std::uint32_t value) {
  Cert* c = certOf(cert);
  if (c == nullptr) {
    return VUMO_E_TYPE;
  }
  c->userValue = value;
  return VUMO_OK;
}

// Gives 0 for a non-certificate, the same as a stored 0.
std::uint32_t Vumo_certUserValue(const void* cert) {
  Cert* c = certOf(cert);
  return c != nullptr ? c->userValue : 0;
}

// The texts belong to the certificate and stay valid as long as it does.
std::int32_t Vumo_certValidity(const void* cert, const char** notBefore, const char** notAfter) {
  Cert* c = certOf(cert);
  if (c == nullptr) {
    return VUMO_E_TYPE;
  }
  if (notBefore != nullptr) {
    *notBefore = c->notBefore;
  }
  if (notAfter != nullptr) {
    *notAfter = c->notAfter;
  }
  return VUMO_OK;
}
