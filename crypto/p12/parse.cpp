// Loading a PFX: verify integrity first, then decrypt what is encrypted and
// file each bag in the store.
#include <cstring>

#include "vumo/cipher/wipe.h"
#include "vumo/p12/store.h"
#include "vumo/der.h"
#include "vumo/keys.h"
#include "vumo/oid.h"
#include "vumo/p12.h"
#include "vumo/text.h"
#include "vumo/x509.h"

namespace {

// State shared down the whole parse: the new store being filled and the password used for every
// decryption.
struct Parser {
  Vumo_ctx* ctx;
  void* store;
  const std::uint8_t* password;
  std::int32_t passwordLength;

  vumo::p12::Store& s() { return *vumo::p12::storeOf(store); }
};

// whole is a full element, tag included, and item a stored one with its content length in item[1].
// An item whose length byte is 9 matches only an 11-byte slot with the same bytes.
bool isItem(const Vumo_slot& whole, const std::uint8_t* item) {
  return whole.length == 2 + item[1] && std::memcmp(whole.data, item, static_cast<std::size_t>(whole.length)) == 0;
}

// The content of a whole-element slot holding an object identifier.
std::uint32_t hashOfWhole(const Vumo_slot& whole) {
  // Vumo_derLength is given the address of p and its result is used as the content length from p;
  // a negative result hashes as 0.
  const std::uint8_t* p = whole.data;
  std::int32_t n = Vumo_derLength(&p, whole.length);
  return n < 0 ? 0 : Vumo_oidHash(p, n);
}

// An iteration count from a whole INTEGER element: absent counts as 1,
// counts above the cap refuse the file.
std::int32_t iterations(const Vumo_slot& whole, std::int32_t* out) {
  if (whole.data == nullptr) {
    *out = 1;
    return VUMO_OK;
  }
  // Requires tag, length byte and at least one content byte, with a short-form length below 0x80.
  if (whole.length < 3 || whole.data[1] >= 0x80) {
    return VUMO_E_LENGTH;
  }
  std::int32_t n = Vumo_derSmallInt(whole.data);
  // Counts above VUMO_P12_MAX_ITERATIONS refuse the whole file.
  if (n > VUMO_P12_MAX_ITERATIONS) {
    return VUMO_E_LENGTH;
  }
  *out = n;
  return VUMO_OK;
}

// Bag attributes: only friendlyName, the first value read as a BMPString.
void applyAttributes(const Vumo_slot& set, void* item) {
  if (set.data == nullptr || item == nullptr) {
    return;
  }
  const std::uint8_t* p = set.data;
  const std::uint8_t* end = p + set.length;
  while (p < end) {
    std::int32_t size = Vumo_derSize(p, static_cast<std::int32_t>(end - p));
    Vumo_slot a[3] = {};
    // Each attribute is a SEQUENCE of an OID and a SET of values, and a[2] captures the first
    // value. A malformed attribute ends reading the rest quietly, and the bag is still kept.
    if (size < 0 || Vumo_derDecode("30(06[1+]31(X[2]*))", p, size, a) < 0) {
      return;
    }
    if (isItem(a[1], vumo::oid::kFriendlyName)) {
      if (char* name = Vumo_bmpToUtf8(a[2].data, a[2].length)) {
        vumo::p12::setFriendlyName(item, name);
      }
    }
    p += size;
  }
}

// Imports the bytes as PKCS#8 and adds the key to the store, then drops the local reference.
// Attributes are applied only when the store returns 0, and a key or certificate already in the
// store counts as success.
std::int32_t addKey(Parser& ps, const std::uint8_t* der, std::int32_t length, const Vumo_slot& attributes) {
  void* key = nullptr;
  std::int32_t rc = Vumo_keyImport(&key, ps.ctx, VUMO_KEY_PKCS8, der, length);
  if (rc < 0) {
    return rc;
  }
  void* item = nullptr;
  rc = Vumo_storeAddKey(&item, ps.store, key);
  Vumo_release(&key);
  if (rc == 0) {
    applyAttributes(attributes, item);
  }
  return rc == VUMO_E_KEY_IN_STORE || rc == VUMO_E_CERT_IN_STORE || rc >= 0 ? VUMO_OK : rc;
}

std::int32_t bag(Parser& ps, const std::uint8_t* p, std::int32_t length) {
  Vumo_slot b[3] = {};
  // b[0] holds the whole bag-type OID, b[1] the [0] bag value content, and b[2] the optional
  // attribute set.
  std::int32_t rc = Vumo_derDecode("30(06[0+]A0[1]31?[2])", p, length, b);
  if (rc < 0) {
    return rc;
  }
  const Vumo_slot& value = b[1];
  if (isItem(b[0], vumo::oid::kKeyBag)) {
    return addKey(ps, value.data, value.length, b[2]);
  }
  // A shrouded key bag holds the PBE algorithm (OID with salt and iteration count) and the
  // encrypted key.
  if (isItem(b[0], vumo::oid::kShroudedKeyBag)) {
    Vumo_slot k[4] = {};
    std::int32_t count = 0;
    if ((rc = Vumo_derDecode("30(30(06[0+]30(04[1]02[2+]))04[3])", value.data, value.length, k)) < 0 ||
        (rc = iterations(k[2], &count)) < 0) {
      return rc;
    }
    auto* data = const_cast<std::uint8_t*>(k[3].data);
    // The scheme used is recorded in the store's keyScheme. The key is decrypted in place inside
    // the caller's PFX buffer, and the return value is the plaintext length.
    rc = Vumo_pbeDecrypt(ps.ctx, &ps.s().keyScheme, hashOfWhole(k[0]), 1, count, data, k[3].length, k[1].data,
                         k[1].length, ps.password, ps.passwordLength);
    if (rc < 0) {
      return rc;
    }
    rc = addKey(ps, data, rc, b[2]);
    // The whole ciphertext span is wiped, not just the plaintext length, so no decrypted bytes
    // stay behind in it.
    vumo::wipe(data, static_cast<std::size_t>(k[3].length));
    return rc;
  }
  if (isItem(b[0], vumo::oid::kCertBag)) {
    Vumo_slot c[2] = {};
    if ((rc = Vumo_derDecode("30(06[0+]A0(04[1]))", value.data, value.length, c)) < 0) {
      return rc;
    }
    // Only X.509 certificate bags are accepted; any other certificate type refuses the file.
    if (!isItem(c[0], vumo::oid::kX509Certificate)) {
      return VUMO_E_ALGORITHM;
    }
    void* cert = nullptr;
    if ((rc = Vumo_certDecode(&cert, ps.ctx, c[1].data, c[1].length)) < 0) {
      return rc;
    }
    rc = Vumo_storeAddCert(ps.store, cert);
    // Attributes are applied only when Vumo_storeAddCert returns 1.
    if (rc == 1) {
      applyAttributes(b[2], cert);
    }
    Vumo_release(&cert);
    return rc == VUMO_E_CERT_IN_STORE || rc >= 0 ? VUMO_OK : rc;
  }
  if (isItem(b[0], vumo::oid::kSecretBag)) {
    Vumo_slot sec[2] = {};
    if ((rc = Vumo_derDecode("30(06[0]A0[1])", value.data, value.length, sec)) < 0) {
      return rc;
    }
    // A secret bag passes its type OID and value content to the store unchanged.
    return Vumo_storeAddSecret(nullptr, ps.store, sec[0].data, sec[0].length, sec[1].data, sec[1].length);
  }
  return VUMO_OK;  // CRL and nested SafeContents bags are not read
}

// Every SafeBag of a SafeContents.
std::int32_t safeContents(Parser& ps, const std::uint8_t* p, std::int32_t length) {
  Vumo_slot seq[1] = {};
  // seq[0] is the content of the SEQUENCE OF SafeBag, walked one element at a time.
  std::int32_t rc = Vumo_derDecode("30(*[0])", p, length, seq);
  if (rc < 0) {
    return rc;
  }
  const std::uint8_t* q = seq[0].data;
  const std::uint8_t* end = q + seq[0].length;
  while (q < end) {
    std::int32_t size = Vumo_derSize(q, static_cast<std::int32_t>(end - q));
    if (size < 0) {
      return VUMO_E_MISMATCH;
    }
    // The first failing bag stops the walk and its error is returned.
    if ((rc = bag(ps, q, size)) < 0) {
      return rc;
    }
    q += size;
  }
  return VUMO_OK;
}

std::int32_t contentInfo(Parser& ps, const std::uint8_t* p, std::int32_t length) {
  Vumo_slot ci[2] = {};
  // A ContentInfo is either plain data, whose OCTET STRING holds SafeContents, or encrypted data.
  std::int32_t rc = Vumo_derDecode("30(06[0+]A0[1])", p, length, ci);
  if (rc < 0) {
    return rc;
  }
  if (isItem(ci[0], vumo::oid::kData)) {
    Vumo_slot octets[1] = {};
    if ((rc = Vumo_derDecode("04[0]", ci[1].data, ci[1].length, octets)) < 0) {
      return rc;
    }
    return safeContents(ps, octets[0].data, octets[0].length);
  }
  if (!isItem(ci[0], vumo::oid::kEncryptedData)) {
    return VUMO_E_ALGORITHM;
  }
  Vumo_slot e[6] = {};
  std::int32_t count = 0;
  // EncryptedData: version, then content type, PBE algorithm with salt and iteration count, and
  // the [0] encrypted content in e[5].
  if ((rc = Vumo_derDecode("30(02[0]30(06[1+]30(06[2+]30(04[3]02[4+]))80[5]))", ci[1].data, ci[1].length, e)) < 0) {
    return rc;
  }
  if (e[0].length < 1 || (e[0].length != 1 && e[0].data[0] != 0)) {
    return VUMO_E_VERSION;
  }
  if (!isItem(e[1], vumo::oid::kData)) {
    return VUMO_E_ALGORITHM;
  }
  // A missing iteration count counts as 1.
  if ((rc = iterations(e[4], &count)) < 0) {
    return rc;
  }
  auto* data = const_cast<std::uint8_t*>(e[5].data);
  // Decrypted in place with the store's contentScheme; the SafeContents are then parsed from the
  // plaintext length rc.
  rc = Vumo_pbeDecrypt(ps.ctx, &ps.s().contentScheme, hashOfWhole(e[2]), 1, count, data, e[5].length, e[3].data,
                       e[3].length, ps.password, ps.passwordLength);
  if (rc < 0) {
    return rc;
  }
  return safeContents(ps, data, rc);
}

}  // namespace

// Checks version 3 and the SHA-1 MAC over the authSafe before anything is decrypted, then fills a
// new store and swaps it into *store only on success.
std::int32_t Vumo_p12Parse(void** store, Vumo_ctx* ctx, std::uint8_t* pfx, std::int32_t length,
                           const std::uint8_t* password, std::int32_t passwordLength) {
  if (store == nullptr || !Vumo_isCtx(ctx) || passwordLength < 0 || (password == nullptr && passwordLength > 0)) {
    return VUMO_E_ARGUMENT;
  }
  // The decode works on the first element's size, so trailing bytes after the PFX are ignored; -1
  // marks missing input for Vumo_derDecode.
  std::int32_t size = pfx != nullptr && length > 0 ? Vumo_derSize(pfx, length) : -1;
  Vumo_slot s[8] = {};
  // s[2] is the authSafe OCTET STRING content that the MAC covers, and s[7] the SEQUENCE of
  // ContentInfo inside it. s[3] is the digest OID, s[4] the digest, s[5] the salt and s[6] the
  // optional iteration count.
  std::int32_t rc = Vumo_derDecode("30(02[0]30(06[1+]A0(04[2](30[7])))30(30(30(06[3+]X?:)04[4])04[5]02?[6+]))", pfx,
                                   size, s);
  if (rc < 0) {
    return rc;
  }
  if (s[0].length != 1 || s[0].data[0] != 3) {
    return VUMO_E_VERSION;
  }
  if (!isItem(s[1], vumo::oid::kData) || !isItem(s[3], vumo::oid::kSha1)) {
    return VUMO_E_ALGORITHM;
  }
  std::int32_t macIterations = 0;
  if ((rc = iterations(s[6], &macIterations)) < 0) {
    return rc;
  }
  std::uint8_t mac[20];
  // Key id 3 derives the MAC key from password and salt and computes HMAC-SHA-1 over s[2] in one
  // call.
  rc = Vumo_p12Kdf(mac, 20, macIterations, 3, password, passwordLength, s[5].data, s[5].length, s[2].data, s[2].length);
  if (rc < 0) {
    return rc;
  }
  // Compared without an early exit.
  std::uint8_t diff = s[4].length == 20 ? 0 : 1;
  // A digest that is not 20 bytes sets diff to 1 and skips the loop.
  for (std::int32_t i = 0; i < 20 && s[4].length == 20; ++i) {
    diff |= static_cast<std::uint8_t>(mac[i] ^ s[4].data[i]);
  }
  if (diff != 0) {
    return VUMO_E_INTEGRITY;
  }
  void* fresh = nullptr;
  // The store records the MAC iteration count.
  if ((rc = vumo::p12::createStore(&fresh, ctx, macIterations)) < 0) {
    return rc;
  }
  Parser ps{ctx, fresh, password, passwordLength};
  // From here on the buffer may hold decrypted contents: it is wiped on
  // every way out.
  const std::uint8_t* p = s[7].data;
  const std::uint8_t* end = p + s[7].length;
  // The loop stops at the first error.
  while (rc >= 0 && p < end) {
    std::int32_t elementSize = Vumo_derSize(p, static_cast<std::int32_t>(end - p));
    rc = elementSize < 0 ? VUMO_E_MISMATCH : contentInfo(ps, p, elementSize);
    p += elementSize;
  }
  // The wipe happens on success too, so the caller's PFX buffer never holds the file afterwards.
  vumo::wipe(pfx, static_cast<std::size_t>(size));
  if (rc < 0) {
    Vumo_release(&fresh);
    return rc;
  }
  // Any store *store held before is released only now, when the parse has succeeded.
  Vumo_release(store);
  *store = fresh;
  return VUMO_OK;
}
