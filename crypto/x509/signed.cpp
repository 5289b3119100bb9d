// Signed structures: SEQUENCE { to-be-signed, AlgorithmIdentifier, BIT
// STRING } made with RSA or DSA private keys and verified with public keys.
#include <cstring>
#include <memory>
#include <new>

#include "vumo/cipher/wipe.h"
#include "vumo/x509/cert.h"
#include "vumo/der.h"
#include "vumo/digest.h"
#include "vumo/dsa.h"
#include "vumo/keys.h"
#include "vumo/oid.h"
#include "vumo/rsa.h"
#include "vumo/x509.h"

namespace {

Vumo_slot whole(const std::uint8_t* p, std::int32_t n) { return Vumo_slot{0, n, p, nullptr}; }
// Sizes a short-form element as its two header bytes plus its length byte; for example, an element
// 06 09 … spans 11 bytes.
Vumo_slot item(const std::uint8_t* it) { return whole(it, 2 + it[1]); }

// r and s of a DSA signature, 20 bytes each, as SEQUENCE { INTEGER, INTEGER }.
std::int32_t dsaSignatureDer(const std::uint8_t* rs, std::uint8_t* out, std::int32_t outSize) {
  // r is the first 20 bytes of rs and s is the next 20.
  Vumo_slot s[2] = {{0, 20, rs, Vumo_derWriteBytes}, {0, 20, rs + 20, Vumo_derWriteBytes}};
  return Vumo_derEncode("30(02[0&]02[1&])", out, outSize, s);
}

// An INTEGER of a DSA signature as 20 bytes: at most 20 bytes, or 21 with a
// leading zero byte.
bool fixed20(const Vumo_slot& s, std::uint8_t* out) {
  const std::uint8_t* p = s.data;
  std::int32_t n = s.length;
  // DER adds a leading zero when the top bit is set, so a 21-byte integer whose first byte is zero
  // carries 20 bytes of value.
  if (n == 21 && p[0] == 0) {
    ++p;
    --n;
  }
  if (n < 1 || n > 20) {
    return false;
  }
  // Left-pads with zeros: a 19-byte value lands in out[1..19], with out[0] = 0.
  std::memset(out, 0, 20);
  std::memcpy(out + 20 - n, p, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::int32_t Vumo_signStructure(void* key, std::int32_t flags, void*, const std::uint8_t* tbs, std::int32_t tbsLength,
                                std::uint8_t* out, std::int32_t outSize) {
  // A value of -1 marks a missing or malformed tbs. Each key branch checks it after its own
  // argument checks, so for RSA bad flags are reported first.
  std::int32_t tbsSize = tbs != nullptr && tbsLength > 0 ? Vumo_derSize(tbs, tbsLength) : -1;
  Vumo_slot s[3] = {};
  s[0] = whole(tbs, tbsSize);
  if (Vumo_isType(key, &Vumo_typeRsaPrivate)) {
    std::int32_t digest = flags & VUMO_RSA_DIGEST_MASK;
    // Only PKCS#1 padding with MD5 or SHA-1 is accepted, matching the two algorithm OIDs written
    // below.
    if ((flags & ~VUMO_RSA_DIGEST_MASK) != VUMO_RSA_PKCS1 || (digest != VUMO_DIGEST_MD5 && digest != VUMO_DIGEST_SHA1)) {
      return VUMO_E_ARGUMENT;
    }
    if (tbsSize < 0) {
      return VUMO_E_MISMATCH;
    }
    // The first call has no output buffer; its result k sizes the buffer that the second call
    // fills.
    std::int32_t k = Vumo_rsaSign(key, flags | VUMO_RSA_HASH, nullptr, tbs, tbsSize, nullptr);
    if (k < 0) {
      return k;
    }
    std::unique_ptr<std::uint8_t[]> sig(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(k)]);
    if (!sig) {
      return VUMO_E_MEMORY;
    }
    std::int32_t rc = Vumo_rsaSign(key, flags | VUMO_RSA_HASH, nullptr, tbs, tbsSize, sig.get());
    if (rc < 0) {
      return rc;
    }
    // The algorithm OID follows the digest chosen in flags, so Vumo_verifySigned derives the same
    // digest from it.
    s[1] = item(digest == VUMO_DIGEST_SHA1 ? vumo::oid::kSha1WithRsa : vumo::oid::kMd5WithRsa);
    s[2] = Vumo_slot{0, k, sig.get(), nullptr};
    // Wraps tbs, an AlgorithmIdentifier with a NULL parameter, and the signature as a BIT STRING
    // whose unused-bits byte is zero.
    return Vumo_derEncode("30(X[0+]30(X[1+]0500)03(00*[2]))", out, outSize, s);
  }
  if (Vumo_isType(key, &Vumo_typeDsaPrivate)) {
    if (tbsSize < 0) {
      return VUMO_E_MISMATCH;
    }
    // Holds r then s, 20 bytes each.
    std::uint8_t rs[40];
    std::int32_t rc = Vumo_dsaSign(key, 1, nullptr, tbs, tbsSize, rs);
    if (rc < 0) {
      return rc;
    }
    std::uint8_t der[64];
    // The encoder writes at the end of der and returns the start offset; the signature is the
    // bytes from start to the end.
    std::int32_t start = dsaSignatureDer(rs, der, sizeof der);
    if (start < 0) {
      return VUMO_E_LENGTH;
    }
    s[1] = item(vumo::oid::kDsaWithSha1);
    s[2] = Vumo_slot{0, static_cast<std::int32_t>(sizeof der) - start, der + start, nullptr};
    return Vumo_derEncode("30(X[0+]30(X[1+]0500)03(00*[2]))", out, outSize, s);
  }
  return VUMO_E_TYPE;
}

// A certificate is replaced by its public key. s[0] holds the whole to-be-signed element, which is
// the data that was hashed. The algorithm's optional parameters are not read.
std::int32_t Vumo_verifySigned(const void* keyOrCert, const std::uint8_t* der, std::int32_t length) {
  const void* key = keyOrCert;
  if (const vumo::x509::Cert* c = vumo::x509::certOf(keyOrCert)) {
    key = c->publicKey;
  }
  std::int32_t size = der != nullptr && length > 0 ? Vumo_derSize(der, length) : -1;
  Vumo_slot s[3] = {};
  std::int32_t rc = Vumo_derDecode("30(30[0+]30(06[1+]X?:)03(00*[2]))", der, size, s);
  if (rc < 0) {
    return rc;
  }
  // Compares the decoded algorithm element with a known one, tag and length included.
  auto is = [&](const std::uint8_t* it) {
    return s[1].length == 2 + it[1] && std::memcmp(s[1].data, it, static_cast<std::size_t>(2 + it[1])) == 0;
  };
  void* k = const_cast<void*>(key);
  if (is(vumo::oid::kDsaWithSha1) || is(vumo::oid::kDsaWithSha1Oiw)) {
    Vumo_slot rs[2] = {};
    std::uint8_t sig[40];
    if (Vumo_derDecode("30(02[0]02[1])", s[2].data, s[2].length, rs) < 0 || !fixed20(rs[0], sig) ||
        !fixed20(rs[1], sig + 20)) {
      // A malformed DSA signature counts as a failed verification (0) for a DSA key, and as a type
      // error for any other key.
      return Vumo_isKind(key, &Vumo_kindDsa) ? 0 : VUMO_E_TYPE;
    }
    return Vumo_dsaVerify(k, 1, nullptr, s[0].data, s[0].length, sig, 40);
  }
  std::int32_t flags;
  if (is(vumo::oid::kSha1WithRsa) || is(vumo::oid::kSha1WithRsaOiw)) {
    flags = VUMO_RSA_HASH | VUMO_RSA_PKCS1 | VUMO_DIGEST_SHA1;
  } else if (is(vumo::oid::kMd5WithRsa)) {
    flags = VUMO_RSA_HASH | VUMO_RSA_PKCS1 | VUMO_DIGEST_MD5;
  } else if (is(vumo::oid::kMd2WithRsa)) {
    flags = VUMO_RSA_HASH | VUMO_RSA_PKCS1 | 1;  // no digest has id 1: refused below
  } else {
    return VUMO_E_ALGORITHM;
  }
  return Vumo_rsaVerify(k, flags, nullptr, s[0].data, s[0].length, s[2].data, s[2].length);
}

std::int32_t Vumo_p10Create(void* key, std::int32_t flags, void* reserved, const std::uint8_t* subject,
                            std::int32_t subjectLength, const std::uint8_t* attributes, std::int32_t attributesLength,
                            std::uint8_t* out, std::int32_t outSize) {
  // The measuring export with no buffer is expected to give the needed size negated; a
  // non-negative result or a DER error ends the call. For example, -300 leads to a 300-byte
  // buffer.
  std::int32_t need = Vumo_keyExport(key, VUMO_KEY_SPKI, nullptr, 0);
  if (need >= 0 || Vumo_derIsError(need)) {
    return need >= 0 ? VUMO_E_TYPE : need;
  }
  std::int32_t subjectSize = subject != nullptr && subjectLength > 0 ? Vumo_derSize(subject, subjectLength) : -1;
  // attributes may be null only when attributesLength is 0, which gives an empty [0].
  if (subjectSize < 0 || attributesLength < 0 || (attributes == nullptr && attributesLength > 0)) {
    return VUMO_E_MISMATCH;
  }
  std::unique_ptr<std::uint8_t[]> spki(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(-need)]);
  if (!spki) {
    return VUMO_E_MEMORY;
  }
  std::int32_t spkiLength = Vumo_keyExport(key, VUMO_KEY_SPKI, spki.get(), -need);
  if (spkiLength < 0) {
    return spkiLength;
  }
  Vumo_slot s[3] = {whole(subject, subjectSize), whole(spki.get(), spkiLength),
                    Vumo_slot{0, attributes != nullptr ? attributesLength : 0, attributes, nullptr}};
  // Version INTEGER 0, then the subject, the SubjectPublicKeyInfo, and the attributes under
  // context tag [0].
  const char* templ = "30(020100 X[0+]X[1+]A0[2])";
  // With no output the size comes back negated; for example, -180 means 180 bytes.
  std::int32_t tbsSize = Vumo_derEncode(templ, nullptr, 0, s);
  if (Vumo_derIsError(tbsSize)) {
    return tbsSize;
  }
  tbsSize = -tbsSize;
  std::unique_ptr<std::uint8_t[]> tbs(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(tbsSize)]);
  if (!tbs) {
    return VUMO_E_MEMORY;
  }
  std::int32_t start = Vumo_derEncode(templ, tbs.get(), tbsSize, s);
  // Encoding into an exact-size buffer must start at offset 0; any other start means the two
  // passes disagreed.
  if (start != 0) {
    return Vumo_derIsError(start) ? start : VUMO_E_LENGTH;
  }
  return Vumo_signStructure(key, flags, reserved, tbs.get(), tbsSize, out, outSize);
}

std::int32_t Vumo_p10Parse(void** publicKey, Vumo_ctx* ctx, const std::uint8_t** subject,
                           const std::uint8_t** attributes, const std::uint8_t* der, std::int32_t length) {
  if (subject != nullptr) *subject = nullptr;
  if (attributes != nullptr) *attributes = nullptr;
  if (publicKey == nullptr || !Vumo_isCtx(ctx)) {
    return VUMO_E_ARGUMENT;
  }
  std::int32_t size = der != nullptr && length > 0 ? Vumo_derSize(der, length) : -1;
  Vumo_slot s[4] = {};
  // s[3] is the version, s[0] the subject, s[1] the key and s[2] the attributes. The algorithm and
  // signature are read again by Vumo_verifySigned.
  std::int32_t rc = Vumo_derDecode("30(30(02[3]30[0+]30[1+]A0[2+])30:03:)", der, size, s);
  if (rc < 0) {
    return rc;
  }
  // Only version 0, encoded as the single byte 00, is accepted.
  if (s[3].length != 1 || s[3].data[0] != 0) {
    return VUMO_E_VERSION;
  }
  void* key = nullptr;
  rc = Vumo_keyImport(&key, ctx, VUMO_KEY_SPKI, s[1].data, s[1].length);
  if (rc < 0) {
    return rc;
  }
  // The request is checked against the key it carries; on failure that key is released and
  // *publicKey is left as it was.
  rc = Vumo_verifySigned(key, der, size);
  if (rc != 1) {
    Vumo_release(&key);
    return rc;
  }
  // The caller's previous key is released only once the new one has verified.
  Vumo_release(publicKey);
  *publicKey = key;
  // subject and attributes point into der, so they are valid only while der is.
  if (subject != nullptr) *subject = s[0].data;
  if (attributes != nullptr) *attributes = s[2].data;
  return 1;
}
