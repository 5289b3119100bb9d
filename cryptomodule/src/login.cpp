// Logging in to a role. The module keeps no passwords: it trusts its
// built-in authority, so a certificate that authority signed for the role
// (the role's Name as its subject) is accepted. That proves possession of
// a certificate, not of a key, which is why the README warns about it.
#include <cstring>

#include "identity.h"
#include "module.h"
#include "module_inline.h"
#include "vumo/errors.h"
#include "vumo/x509.h"

namespace kpt {
namespace {

// The API gives no length with the certificate, so its DER header says how
// much may be read: a SEQUENCE with a definite length of at most four length
// bytes, and no more content than any role certificate needs.
constexpr std::uint32_t kMaxCertificateContent = 16 * 1024;

bool certificateLength(const std::uint8_t* der, std::int32_t* total) {
  if (der == nullptr || der[0] != 0x30) return false;
  std::uint32_t content;
  std::uint32_t header;
  if (der[1] < 0x80) {
    content = der[1];
    header = 2;
  } else {
    std::uint32_t n = der[1] & 0x7Fu;
    if (n == 0 || n > 4) return false;
    content = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (content > kMaxCertificateContent) return false;
      content = (content << 8) | der[2 + i];
    }
    header = 2 + n;
  }
  if (content > kMaxCertificateContent) return false;
  *total = static_cast<std::int32_t>(header + content);
  return true;
}

bool sameName(const std::uint8_t* name, std::int32_t length, identity::Blob expected) {
  return name != nullptr && length >= 0 && static_cast<std::size_t>(length) == expected.length &&
         std::memcmp(name, expected.data, expected.length) == 0;
}

}  // namespace

// Makes the login's context and decodes the authority, keeping either one a
// previous login left, so repeated or failed logins allocate nothing new.
int Module::setUpLogin(std::int32_t* libraryCode) {
  checkAllocation();
  std::int32_t r = VUMO_OK;
  if (ctx_ == nullptr) r = Vumo_ctxNew(&ctx_);
  if (r >= 0 && authority_ == nullptr) {
    identity::Blob cert = identity::authorityCertificate();
    r = Vumo_certDecode(&authority_, ctx_, cert.data, static_cast<std::int32_t>(cert.length));
  }
  if (r >= 0) return ECRYPTO_OK;
  *libraryCode = r;
  return libraryError(r);
}

int Module::checkCertificate(int role, const std::uint8_t* certificate) {
  std::int32_t length = 0;
  if (!certificateLength(certificate, &length)) return ECRYPTO_E_CERTIFICATE;
  void* cert = nullptr;
  std::int32_t r = Vumo_certDecode(&cert, ctx_, certificate, length);
  if (r == VUMO_E_MEMORY) return ECRYPTO_E_MEMORY;
  if (r < 0) return ECRYPTO_E_CERTIFICATE;
  std::int32_t n = 0;
  int code = ECRYPTO_E_CERTIFICATE;
  if (Vumo_certCheckIssuer(authority_, cert) == 1) {
    const std::uint8_t* issuer = Vumo_certIssuer(cert, &n);
    if (sameName(issuer, n, identity::authorityName())) {
      const std::uint8_t* subject = Vumo_certSubject(cert, &n);
      identity::Blob wanted = role == eCryptoRoleUser ? identity::userName() : identity::officerName();
      if (sameName(subject, n, wanted)) code = ECRYPTO_OK;
    }
  }
  Vumo_release(&cert);
  return code;
}

int Module::login(int role, const std::uint8_t* certificate) {
  bool broken = false;
  std::int32_t libraryCode = 0;
  int r = call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    std::uint32_t s = state();
    if (s == eCryptoStateStopped) return ECRYPTO_E_STATE;
    if (s < eCryptoStateStarted || s > eCryptoStateUser) {
      broken = true;
      return ECRYPTO_E_STATE;
    }
    // Whoever is logged in is logged out by any login attempt, a refused
    // one too, so a bad request never leaves the old role in force.
    if (s == eCryptoStateOfficerTested || s == eCryptoStateUser) logoutLocked();
    if (role != eCryptoRoleUser && role != eCryptoRoleOfficer) return ECRYPTO_E_ROLE;
    if (s == eCryptoStateStarted || s == eCryptoStateOfficerUntested) {
      if (role == eCryptoRoleUser) return ECRYPTO_E_ROLE;
      if (s == eCryptoStateOfficerUntested) logoutLocked();
    }
    int code = setUpLogin(&libraryCode);
    if (code != ECRYPTO_OK) {
      broken = true;
      return code;
    }
    code = checkCertificate(role, certificate);
    if (code != ECRYPTO_OK) return code;
    if (role == eCryptoRoleOfficer) {
      // The officer's tests make their own context.
      destroyAll();
      setState(state() == eCryptoStateStarted ? eCryptoStateOfficerUntested : eCryptoStateOfficerTested);
    } else {
      setState(eCryptoStateUser);
    }
    return ECRYPTO_OK;
  });
  if (!broken) return r;
  int stored = fatal(r);
  return libraryCode != 0 ? libraryCode : stored;
}

}  // namespace kpt
