// Issuer links, key pairing and identity of library items.
#include <cstring>

#include "vumo/dsa/group_key.h"
#include "vumo/keys/entry.h"
#include "vumo/rsa/rsa_key.h"
#include "vumo/x509/cert.h"
#include "vumo/x509.h"

namespace {

using vumo::x509::Cert;
using vumo::x509::certOf;

bool sameBytes(const std::uint8_t* a, std::int32_t an, const std::uint8_t* b, std::int32_t bn) {
  return an == bn && a != nullptr && b != nullptr && std::memcmp(a, b, static_cast<std::size_t>(an)) == 0;
}

bool equalNumbers(const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn) {
  return Vumo_bnCompare(a, an, b, bn) == 0;
}

bool sameModulus(const void* a, const void* b) {
  auto& x = *static_cast<vumo::rsa::Key*>(const_cast<void*>(a));
  auto& y = *static_cast<vumo::rsa::Key*>(const_cast<void*>(b));
  return equalNumbers(x.n(), x.nWords, y.n(), y.nWords);
}

// The public value of a DSA key; a private key computes it when it lacks it.
bool samePublicValue(const void* a, const void* b) {
  auto& x = *static_cast<vumo::group::Key*>(const_cast<void*>(a));
  auto& y = *static_cast<vumo::group::Key*>(const_cast<void*>(b));
  if ((x.hasY == 0 && vumo::group::computeY(x) < 0) || (y.hasY == 0 && vumo::group::computeY(y) < 0)) {
    return false;
  }
  return equalNumbers(x.y(), x.pWords, y.y(), y.pWords);
}

// True when `from` reaches `target` by following issuer links.
bool reaches(const Cert* from, const void* target) {
  // Links never form loops (they are refused below), so the walk ends; the
  // bound only guards against a broken invariant.
  for (int steps = 0; from != nullptr && steps < 100000; ++steps) {
    if (from == target) {
      return true;
    }
    if (from->issuer == from) {
      return false;
    }
    from = certOf(from->issuer);
  }
  return false;
}

}  // namespace

std::int32_t Vumo_certCheckIssuer(void* issuer, void* cert) {
  Cert* i = certOf(issuer);
  Cert* c = certOf(cert);
  if (i == nullptr || c == nullptr) {
    return VUMO_E_TYPE;
  }
  if (c->issuer == issuer) {
    return 1;
  }
  if (!sameBytes(c->issuerName, c->issuerNameLength, i->subjectName, i->subjectNameLength) ||
      Vumo_verifySigned(issuer, c->der, c->derLength) != 1) {
    return 0;
  }
  if (c->issuer != nullptr) {
    const Cert* other = certOf(c->issuer);
    if ((other != nullptr && other->store == c->store) || i->store != c->store) {
      return 1;
    }
    if (c->issuer != cert) {
      Vumo_release(&c->issuer);
    }
    c->issuer = nullptr;
  }
  if (issuer != cert) {
    // A certificate issued (through others) by this one would make a loop
    // of references that is never freed, and chains without an end.
    if (reaches(i, cert)) {
      return 0;
    }
    Vumo_addRef(issuer);
  }
  c->issuer = issuer;
  return 1;
}

std::int32_t Vumo_keyMatchesPublic(const void* a, const void* b) {
  if (Vumo_isKind(a, &Vumo_kindRsa) && Vumo_isKind(b, &Vumo_kindRsa)) {
    bool pa = Vumo_isType(a, &Vumo_typeRsaPrivate), pb = Vumo_isType(b, &Vumo_typeRsaPrivate);
    return pa != pb && sameModulus(a, b) ? 1 : 0;
  }
  if (Vumo_isKind(a, &Vumo_kindDsa) && Vumo_isKind(b, &Vumo_kindDsa)) {
    bool pa = Vumo_isType(a, &Vumo_typeDsaPrivate), pb = Vumo_isType(b, &Vumo_typeDsaPrivate);
    bool ua = Vumo_isType(a, &Vumo_typeDsaPublic), ub = Vumo_isType(b, &Vumo_typeDsaPublic);
    return ((pa && ub) || (ua && pb)) && samePublicValue(a, b) ? 1 : 0;
  }
  return 0;
}

std::int32_t Vumo_certAttachKey(void* cert, void* keyOrEntry) {
  Cert* c = certOf(cert);
  if (c == nullptr) {
    return VUMO_E_TYPE;
  }
  void* key = keyOrEntry;
  if (const vumo::keys::KeyEntry* e = vumo::keys::keyEntryOf(keyOrEntry)) {
    key = e->key;
  }
  // The certificate's key is public, so a match means key is the private one.
  if (Vumo_keyMatchesPublic(key, c->publicKey) != 1) {
    return 0;
  }
  if (c->privateKey == nullptr) {
    Vumo_addRef(key);
    c->privateKey = key;
  }
  return 1;
}

std::int32_t Vumo_sameItem(const void* a, const void* b) {
  if (a == b) {
    return 1;
  }
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  const Cert* ca = certOf(a);
  const Cert* cb = certOf(b);
  if (ca != nullptr && cb != nullptr) {
    return sameBytes(ca->signature, ca->signatureLength, cb->signature, cb->signatureLength) ? 1 : 0;
  }
  const vumo::keys::KeyEntry* ea = vumo::keys::keyEntryOf(a);
  const vumo::keys::KeyEntry* eb = vumo::keys::keyEntryOf(b);
  if (ea != nullptr && eb != nullptr) {
    return Vumo_sameItem(ea->key, eb->key);
  }
  if (Vumo_typeOf(a) != Vumo_typeOf(b)) {
    return 0;
  }
  if (Vumo_isKind(a, &Vumo_kindRsa)) {
    return sameModulus(a, b) ? 1 : 0;
  }
  if (Vumo_isKind(a, &Vumo_kindDsa) && !Vumo_isType(a, &Vumo_typeDsaParams)) {
    return samePublicValue(a, b) ? 1 : 0;
  }
  return 0;
}
