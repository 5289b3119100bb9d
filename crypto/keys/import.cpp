// Key objects from their DER forms.
#include <cstring>

#include "vumo/dsa/group_key.h"
#include "vumo/keys.h"
#include "vumo/oid.h"
#include "vumo/rsa.h"

namespace {

using vumo::group::kQWords;

// The item points into the same bytes as the slot, so the DER buffer must outlive every item made
// from it.
Vumo_item itemOf(const Vumo_slot& s) { return Vumo_item{const_cast<std::uint8_t*>(s.data), s.length}; }

// An INTEGER content holding zero (the version of the forms).
bool isZero(const Vumo_slot& s) {
  // A DER INTEGER has at least one content byte, so an empty content returns false. Leading zeros
  // are not rejected: content 00 and content 00 00 both count as zero, while 01 does not.
  if (s.length < 1) {
    return false;
  }
  for (std::int32_t i = 0; i < s.length; ++i) {
    if (s.data[i] != 0) {
      return false;
    }
  }
  return true;
}

// Only a result of exactly 1 from Vumo_oidEqual counts as a match.
bool isOid(const Vumo_slot& s, const std::uint8_t* item) { return Vumo_oidEqual(&s, item) == 1; }

// rsaEncryption is matched with its NULL parameters, as one byte string.
bool isNullParams(const Vumo_slot& whole) {
  // The slot holds the whole parameters element, tag included, so only the two bytes 05 00 (a DER
  // NULL) pass; absent parameters or any other encoding give false.
  return whole.length == 2 && whole.data[0] == 0x05 && whole.data[1] == 0x00;
}

// Counts the bytes left after leading zero bytes, so a sign pad does not count towards a size: 00
// 80 01 gives 2, and an empty or all-zero content gives 0.
std::int32_t significant(const Vumo_slot& s) {
  std::int32_t i = 0;
  while (i < s.length && s.data[i] == 0) {
    ++i;
  }
  return s.length - i;
}

// Decodes an RSAPrivateKey of nine INTEGERs. Only the version and n, e, d, p, q (s[0] to s[5]) are
// used; the last three must be present for the decode to succeed. Decode errors are returned
// unchanged.
std::int32_t rsaPrivate(void** handle, Vumo_ctx* ctx, const std::uint8_t* der, std::int32_t length) {
  Vumo_slot s[9] = {};
  std::int32_t rc = Vumo_derDecode("30(02[0]02[1]02[2]02[3]02[4]02[5]02[6]02[7]02[8])", der, length, s);
  if (rc < 0) {
    return rc;
  }
  // The version must be zero, and an empty version content is refused.
  if (!isZero(s[0])) {
    return VUMO_E_VERSION;
  }
  Vumo_item n = itemOf(s[1]), e = itemOf(s[2]), d = itemOf(s[3]), p = itemOf(s[4]), q = itemOf(s[5]);
  return Vumo_rsaKeyFromParts(handle, ctx, &n, &e, &d, &p, &q);
}

// bits is the content of the BIT STRING after its 00 unused-bits byte (see spki) and holds an
// RSAPublicKey; passing null for d, p and q asks for a public key.
std::int32_t rsaPublic(void** handle, Vumo_ctx* ctx, const Vumo_slot& bits) {
  Vumo_slot s[2] = {};
  std::int32_t rc = Vumo_derDecode("30(02[0]02[1])", bits.data, bits.length, s);
  if (rc < 0) {
    return rc;
  }
  Vumo_item n = itemOf(s[0]), e = itemOf(s[1]);
  return Vumo_rsaKeyFromParts(handle, ctx, &n, &e, nullptr, nullptr, nullptr);
}

// The numbers of a DSA or DH object; q absent for DH, x and y as the type
// needs them.
struct GroupParts {
  // Each pointer refers to a slot in the caller's decode arrays. p and g are always set; a null q,
  // x or y means that number is absent.
  const Vumo_slot* p;
  const Vumo_slot* q;
  const Vumo_slot* g;
  const Vumo_slot* x;
  const Vumo_slot* y;
};

// Builds the key into fresh and only on success releases whatever *handle held and replaces it, so
// a failure leaves the caller's handle unchanged. dsa selects the size rule for p and whether q is
// expected.
std::int32_t buildGroup(void** handle, Vumo_ctx* ctx, const Vumo_type* type, bool dsa, const GroupParts& in) {
  std::int32_t pBytes = significant(*in.p);
  if (dsa) {
    // DSA needs 64 to 128 significant bytes of p in steps of 8: 96 passes, 100 fails. DH accepts
    // from 8 bytes up to VUMO_BN_MAX_WORDS * 4 bytes.
    if (pBytes < 64 || pBytes > 128 || pBytes % 8 != 0) {
      return VUMO_E_LENGTH;
    }
  } else if (pBytes < 8 || pBytes > VUMO_BN_MAX_WORDS * 4) {
    return VUMO_E_LENGTH;
  }
  void* fresh = nullptr;
  // The object is sized from the significant byte count of p; every failure below releases fresh.
  vumo::group::Key* key = vumo::group::allocate(&fresh, ctx, type, pBytes);
  if (key == nullptr) {
    return VUMO_E_MEMORY;
  }
  const std::int32_t pw = key->pWords;
  Vumo_word* p = key->p();
  // p must load into pw words and have its low bit set, because Montgomery arithmetic needs an odd
  // modulus.
  bool ok = Vumo_bnFromBytes(p, pw, in.p->data, in.p->length) == 0 && (p[0] & 1) != 0;
  // q, x and y are zeroed first, so any part the input lacks reads as zero rather than as whatever
  // the allocation held.
  Vumo_bnZero(key->q, kQWords);
  Vumo_bnZero(key->x, kQWords);
  Vumo_bnZero(key->y(), pw);
  if (ok && in.q != nullptr) {
    ok = Vumo_bnFromBytes(key->q, kQWords, in.q->data, in.q->length) == 0 && !Vumo_bnIsZero(key->q, kQWords);
  }
  // Each check is chained with ok, so nothing more is loaded after the first failure. g must be
  // below p.
  ok = ok && Vumo_bnFromBytes(key->g(), pw, in.g->data, in.g->length) == 0 &&
       Vumo_bnCompare(key->g(), pw, p, pw) < 0;
  if (ok && in.x != nullptr) {
    // x must be nonzero and, when q is present (DSA), below q; for DH it only has to fit in
    // kQWords words.
    ok = Vumo_bnFromBytes(key->x, kQWords, in.x->data, in.x->length) == 0 && !Vumo_bnIsZero(key->x, kQWords) &&
         (in.q == nullptr || Vumo_bnCompare(key->x, kQWords, key->q, kQWords) < 0);
  }
  if (ok && in.y != nullptr) {
    // y must be below p. hasY records that y was set from input.
    ok = Vumo_bnFromBytes(key->y(), pw, in.y->data, in.y->length) == 0 && Vumo_bnCompare(key->y(), pw, p, pw) < 0;
    key->hasY = 1;
  }
  // Montgomery setup for p runs only if every check passed; any failed check becomes
  // VUMO_E_VERIFY.
  std::int32_t rc = ok ? Vumo_bnMontSetup(key->mont(), p, pw, 2) : VUMO_E_VERIFY;
  // For a private key, y is computed from x; a private import never reads y from the input.
  if (rc == VUMO_OK && in.x != nullptr) {
    rc = vumo::group::computeY(*key);
  }
  if (rc < 0) {
    Vumo_release(&fresh);
    // VUMO_E_ARGUMENT from setup or computeY is reported as VUMO_E_VERIFY; other errors pass
    // through.
    return rc == VUMO_E_ARGUMENT ? VUMO_E_VERIFY : rc;
  }
  Vumo_release(handle);
  *handle = fresh;
  return VUMO_OK;
}

// The group numbers inside an AlgorithmIdentifier's parameters.
std::int32_t groupParams(const Vumo_slot& params, bool dsa, Vumo_slot* s) {
  // DSA parameters must hold p, q and g. DH parameters hold p and g, plus an optional third
  // INTEGER that is matched but not kept, so for DH g sits in s[1].
  return Vumo_derDecode(dsa ? "30(02[0]02[1]02[2])" : "30(02[0]02[1]02?:)", params.data, params.length, s);
}

enum class Alg { Rsa, Dsa, Dh, Other };

// Any identifier other than the three listed maps to Other, which every caller turns into
// VUMO_E_ALGORITHM.
Alg algorithmOf(const Vumo_slot& oid) {
  if (isOid(oid, vumo::oid::kRsaEncryption)) return Alg::Rsa;
  if (isOid(oid, vumo::oid::kDsa)) return Alg::Dsa;
  if (isOid(oid, vumo::oid::kDhKeyAgreement)) return Alg::Dh;
  return Alg::Other;
}

// PrivateKeyInfo: version into s[4], algorithm OID into s[0], the whole parameters element into
// s[1], and the private-key OCTET STRING content into s[2]. The optional [0] attributes land in
// s[3] and are not used.
std::int32_t pkcs8(void** handle, Vumo_ctx* ctx, const std::uint8_t* der, std::int32_t length) {
  Vumo_slot s[5] = {};
  std::int32_t rc = Vumo_derDecode("30(02[4]30(06[0]X[1+])04[2]A0?[3])", der, length, s);
  if (rc < 0) {
    return rc;
  }
  if (!isZero(s[4])) {
    return VUMO_E_VERSION;
  }
  Alg alg = algorithmOf(s[0]);
  if (alg == Alg::Rsa) {
    if (!isNullParams(s[1])) {
      return VUMO_E_ALGORITHM;
    }
    // For RSA the OCTET STRING content is itself an RSAPrivateKey.
    return rsaPrivate(handle, ctx, s[2].data, s[2].length);
  }
  if (alg == Alg::Other) {
    return VUMO_E_ALGORITHM;
  }
  bool dsa = alg == Alg::Dsa;
  Vumo_slot g[3] = {}, x[1] = {};
  // For DSA and DH the parameters come from the algorithm identifier, and the octet string holds a
  // single INTEGER, the private value x.
  if ((rc = groupParams(s[1], dsa, g)) < 0 || (rc = Vumo_derDecode("02[0]", s[2].data, s[2].length, x)) < 0) {
    return rc;
  }
  // DSA maps g[0], g[1], g[2] to p, q, g; DH maps g[0], g[1] to p, g and leaves q null. y stays
  // null because buildGroup computes it from x.
  GroupParts parts{&g[0], dsa ? &g[1] : nullptr, dsa ? &g[2] : &g[1], &x[0], nullptr};
  return buildGroup(handle, ctx, dsa ? &Vumo_typeDsaPrivate : &Vumo_typeDhPrivate, dsa, parts);
}

// SubjectPublicKeyInfo. The BIT STRING must begin with a 00 unused-bits byte, and s[2] holds the
// bytes after it.
std::int32_t spki(void** handle, Vumo_ctx* ctx, const std::uint8_t* der, std::int32_t length) {
  Vumo_slot s[3] = {};
  std::int32_t rc = Vumo_derDecode("30(30(06[0]X[1+])03(00*[2]))", der, length, s);
  if (rc < 0) {
    return rc;
  }
  Alg alg = algorithmOf(s[0]);
  if (alg == Alg::Rsa) {
    return isNullParams(s[1]) ? rsaPublic(handle, ctx, s[2]) : VUMO_E_ALGORITHM;
  }
  if (alg == Alg::Other) {
    return VUMO_E_ALGORITHM;
  }
  bool dsa = alg == Alg::Dsa;
  Vumo_slot g[3] = {}, y[1] = {};
  // For DSA and DH the key bits hold a single INTEGER, the public value y, which buildGroup checks
  // against p.
  if ((rc = groupParams(s[1], dsa, g)) < 0 || (rc = Vumo_derDecode("02[0]", s[2].data, s[2].length, y)) < 0) {
    return rc;
  }
  GroupParts parts{&g[0], dsa ? &g[1] : nullptr, dsa ? &g[2] : &g[1], nullptr, &y[0]};
  return buildGroup(handle, ctx, dsa ? &Vumo_typeDsaPublic : &Vumo_typeDhPublic, dsa, parts);
}

// Accepts an algorithm identifier alone (OID and parameters) and builds a parameters object. RSA
// has no domain parameters, so it is refused as a wrong argument rather than as an unknown
// algorithm.
std::int32_t parameters(void** handle, Vumo_ctx* ctx, const std::uint8_t* der, std::int32_t length) {
  Vumo_slot s[2] = {};
  std::int32_t rc = Vumo_derDecode("30(06[0]X[1+])", der, length, s);
  if (rc < 0) {
    return rc;
  }
  Alg alg = algorithmOf(s[0]);
  if (alg == Alg::Rsa) {
    return VUMO_E_ARGUMENT;
  }
  if (alg == Alg::Other) {
    return VUMO_E_ALGORITHM;
  }
  bool dsa = alg == Alg::Dsa;
  Vumo_slot g[3] = {};
  if ((rc = groupParams(s[1], dsa, g)) < 0) {
    return rc;
  }
  GroupParts parts{&g[0], dsa ? &g[1] : nullptr, dsa ? &g[2] : &g[1], nullptr, nullptr};
  return buildGroup(handle, ctx, dsa ? &Vumo_typeDsaParams : &Vumo_typeDhParams, dsa, parts);
}

// For kind 1 on DER that is not an RSAPrivateKey: a DSA or DH key in
// another form asks for a kind RSA alone offers.
bool isOtherAlgorithmKey(const std::uint8_t* der, std::int32_t length) {
  // Tries the PKCS#8 shape and then the SPKI shape into the same slots; both put the algorithm OID
  // in s[0].
  Vumo_slot s[5] = {};
  if (Vumo_derDecode("30(02[4]30(06[0]X[1+])04[2]A0?[3])", der, length, s) >= 0 ||
      Vumo_derDecode("30(30(06[0]X[1+])03(00*[2]))", der, length, s) >= 0) {
    Alg alg = algorithmOf(s[0]);
    return alg == Alg::Dsa || alg == Alg::Dh;
  }
  return false;
}

}  // namespace

// Dispatches on kind. SPKAC, PKCS#10 and certificate input are only searched for their embedded
// SubjectPublicKeyInfo, which spki then parses from its own tag.
std::int32_t Vumo_keyImport(void** handle, Vumo_ctx* ctx, std::int32_t kind, const std::uint8_t* der,
                            std::int32_t length) {
  // Wrong handle, context or kind is an argument error; only kinds in the range
  // VUMO_KEY_RSA_PRIVATE to VUMO_KEY_PARAMETERS that have no case of their own reach the default
  // branch.
  if (handle == nullptr || !Vumo_isCtx(ctx) || kind < VUMO_KEY_RSA_PRIVATE || kind > VUMO_KEY_PARAMETERS) {
    return VUMO_E_ARGUMENT;
  }
  // Missing or empty DER is reported as a mismatch, like input of the wrong shape.
  if (der == nullptr || length <= 0) {
    return VUMO_E_MISMATCH;
  }
  Vumo_slot s[2] = {};
  std::int32_t rc;
  switch (kind) {
    case VUMO_KEY_RSA_PRIVATE:
      rc = rsaPrivate(handle, ctx, der, length);
      // When DSA or DH key DER is passed as an RSA private key, the structure mismatch becomes
      // VUMO_E_ARGUMENT, telling the caller that the kind is wrong rather than the data.
      if (rc == VUMO_E_MISMATCH && isOtherAlgorithmKey(der, length)) {
        rc = VUMO_E_ARGUMENT;
      }
      return rc;
    case VUMO_KEY_PKCS8:
      return pkcs8(handle, ctx, der, length);
    case VUMO_KEY_SPKI:
      return spki(handle, ctx, der, length);
    case VUMO_KEY_SPKAC:
      rc = Vumo_derDecode("30(30(30[0+]X:)30:03:)", der, length, s);
      // s[0] holds the whole SubjectPublicKeyInfo element, found as the first field of the
      // PublicKeyAndChallenge.
      return rc < 0 ? rc : spki(handle, ctx, s[0].data, s[0].length);
    case VUMO_KEY_PKCS10:
      rc = Vumo_derDecode("30(30(02[1]30:30[0+]A0:)30:03:)", der, length, s);
      if (rc < 0) {
        return rc;
      }
      // The CertificationRequestInfo version must be zero; the key follows the subject name.
      return isZero(s[1]) ? spki(handle, ctx, s[0].data, s[0].length) : VUMO_E_VERSION;
    case VUMO_KEY_CERTIFICATE:
      // Skips the optional [0] version, then the serial number, signature algorithm, issuer,
      // validity and subject, to reach the subject public key info as the next element.
      rc = Vumo_derDecode("30(30(A0?:02:30:30:30:30:30[0+]A1?:A2?:A3?:)30:03:)", der, length, s);
      return rc < 0 ? rc : spki(handle, ctx, s[0].data, s[0].length);
    default:
      return parameters(handle, ctx, der, length);
  }
}
