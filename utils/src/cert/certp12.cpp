// A certificate store read from a PKCS#12 file.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "plat/entropy.h"
#include "plat/types.h"
#include "vumo/keys.h"
#include "vumo/p12.h"
#include "vumo/rng.h"
#include "vumo/x509.h"
#include "zan/cert.h"

namespace {

// Identities of library certificates, unique in the process, kept in the
// certificates' user values (a store sets them to 0 on adding).
std::atomic<std::uint32_t> g_nextId{1};

// Gives each library certificate an identity on first sight and stores it in the certificate's
// user value, so later calls and the issuer link of another certificate find the same number; a
// null certificate gets 0.
std::uint32_t identityOf(void* cert) {
  if (cert == nullptr) {
    return 0;
  }
  std::uint32_t id = Vumo_certUserValue(cert);
  // Zero marks a certificate not yet numbered, so the counter skips 0 when it wraps around.
  if (id == 0) {
    do {
      id = g_nextId.fetch_add(1);
    } while (id == 0);
    Vumo_certSetUserValue(cert, id);
  }
  return id;
}

// Unlinks a list into its records, in order.
// A library context whose generator seeds itself on first use. Opening a
// file draws no random numbers (nor does a PKCS#1 v1.5 signature), so the
// entropy collection, which takes tens of milliseconds, waits until
// something needs it.
std::int32_t newContext(Vumo_ctx** handle) {
  auto* ctx = Vumo_alloc(handle, nullptr, &Vumo_typeCtx, sizeof(Vumo_ctx));
  if (ctx == nullptr) {
    return VUMO_E_MEMORY;
  }
  // Cleared before the destructor is set, so that releasing a half-built context never frees a
  // stale generator pointer.
  ctx->rng = nullptr;
  Vumo_setDestructor(ctx, &Vumo_ctxFree);
  std::int32_t rc = Vumo_rngNew(&ctx->rng, ctx, 0, 0);
  if (rc < 0) {
    Vumo_release(handle);
  }
  return rc;
}

std::vector<CCertASN1Form*> records(CCertASN1Form* head) {
  std::vector<CCertASN1Form*> out;
  while (head != nullptr) {
    CCertASN1Form* next = head->next;
    head->next = nullptr;
    out.push_back(head);
    head = next;
  }
  return out;
}

CCertASN1Form* link(const std::vector<CCertASN1Form*>& list) {
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    list[i]->next = list[i + 1];
  }
  if (!list.empty()) {
    list.back()->next = nullptr;
  }
  return list.empty() ? nullptr : list.front();
}

// Orders the records chain by chain, each from its root to its leaves by
// the signer links, whatever the order of the file; records linked to no
// other follow at the end. Nothing is dropped.
CCertASN1Form* orderChains(CCertASN1Form* head) {
  // For duplicate identities, emplace keeps the index of the first record.
  std::vector<CCertASN1Form*> all = records(head);
  std::map<std::uint32_t, std::size_t> byId;
  for (std::size_t i = 0; i < all.size(); ++i) {
    byId.emplace(all[i]->idCert, i);
  }
  std::vector<std::vector<std::size_t>> children(all.size());
  std::vector<bool> top(all.size(), true);
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto signer = byId.find(all[i]->idSigner);
    // Self-issued records, and records whose signer is not in the file, stay tops. For example,
    // with the file order leaf L (signed by C), C (signed by R) and root R, R is the only top, C
    // is R's child and L is C's child, so the walk below gives R, C, L.
    if (all[i]->idSigner != all[i]->idCert && signer != byId.end()) {
      children[signer->second].push_back(i);
      top[i] = false;
    }
  }
  std::vector<CCertASN1Form*> ordered;
  std::vector<bool> placed(all.size(), false);
  // Depth first from each top that issued something.
  for (std::size_t t = 0; t < all.size(); ++t) {
    // A top that issued nothing, such as a lone certificate, is left for the trailing pass.
    if (!top[t] || children[t].empty()) {
      continue;
    }
    std::vector<std::size_t> stack = {t};
    while (!stack.empty()) {
      std::size_t i = stack.back();
      stack.pop_back();
      if (placed[i]) {
        continue;
      }
      placed[i] = true;
      ordered.push_back(all[i]);
      // Children are pushed in reverse so that they are popped, and placed, in file order.
      for (auto c = children[i].rbegin(); c != children[i].rend(); ++c) {
        stack.push_back(*c);
      }
    }
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!placed[i]) {
      ordered.push_back(all[i]);
    }
  }
  return link(ordered);
}

}  // namespace

// Any failure while reading leaves the store with an empty list; nothing is reported.
CCertP12::CCertP12(const char* fileName, const char* password) { certChainFromP12File(fileName, password); }

CCertP12::~CCertP12() {
  delete m_list;
  m_list = nullptr;
  Vumo_release(&m_key);
  Vumo_release(&m_ctx);
}

int CCertP12::ascii2p12pwd(const char* password, unsigned char* out, int outSize) {
  int written = 0;
  // Each character becomes two bytes with a zero high byte, followed by a two-byte zero
  // terminator, so "ab" gives 00 61 00 62 00 00 and returns 6. The limit of written + 4 keeps room
  // for one more character and the terminator.
  for (int i = 0; password != nullptr && password[i] != '\0' && i < kMaxPasswordChars && written + 4 <= outSize; ++i) {
    out[written++] = 0;
    out[written++] = static_cast<unsigned char>(password[i]);
  }
  // A buffer too small for the terminator gets none, and the count written so far is returned.
  if (written + 2 > outSize) {
    return written;
  }
  out[written++] = 0;
  out[written++] = 0;
  return written;
}

void CCertP12::certChainFromP12File(const char* fileName, const char* password) {
  if (fileName == nullptr || password == nullptr) {
    return;
  }
  // The context is made only once and then reused. On failure m_ctx stays null, so a later call
  // tries again.
  if (m_ctx == nullptr && newContext(&m_ctx) < 0) {
    m_ctx = nullptr;
    return;
  }
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kMaxFileSize]);
  if (!buffer) {
    return;
  }
  std::size_t read = 0;
  if (std::FILE* f = std::fopen(fileName, "rb")) {
    // A file longer than kMaxFileSize is read only up to that size.
    read = std::fread(buffer.get(), 1, kMaxFileSize, f);
    std::fclose(f);
  }
  if (read > 0) {
    unsigned char pwd[256];
    int pwdLength = ascii2p12pwd(password, pwd, sizeof pwd);
    void* store = nullptr;
    if (Vumo_p12Parse(&store, m_ctx, buffer.get(), static_cast<std::int32_t>(read), pwd, pwdLength) >= 0) {
      m_list = certGetChain(store);
    }
    // The decoded store is released whether or not parsing succeeded; the records hold their own
    // copies of the encodings.
    Vumo_release(&store);
    plat::secureWipe(pwd, sizeof pwd);
  }
  // Whatever was decrypted in the buffer goes with it.
  plat::secureWipe(buffer.get(), kMaxFileSize);
}

CCertASN1Form* CCertP12::certGetChain(void* decodedStore) {
  if (Vumo_storeInfo(decodedStore, nullptr, nullptr, nullptr) < 0) {
    return nullptr;
  }
  void* certs[kMaxCertificates];
  std::int32_t n = Vumo_storeCertificates(decodedStore, certs, kMaxCertificates);
  CCertASN1Form* head = nullptr;
  // i is also checked against kMaxCertificates, so a count larger than the array is never
  // followed.
  for (std::int32_t i = 0; i < n && i < kMaxCertificates; ++i) {
    certChainAdd(certs[i], &head);
  }
  return orderChains(head);
}

void CCertP12::certChainAdd(void* libCertificate, CCertASN1Form** head) {
  std::int32_t nameLength = 0;
  const std::uint8_t* subject = Vumo_certSubject(libCertificate, &nameLength);
  char text[1024];
  // A subject that cannot be turned into text gives the record an empty name.
  if (Vumo_nameToText(subject, nameLength, text, sizeof text) < 0) {
    text[0] = '\0';
  }
  std::u16string wide = plat::utf8ToUtf16(text);
  auto* record = new CCertASN1Form(nullptr, wide.c_str());
  record->idCert = identityOf(libCertificate);
  record->idSigner = identityOf(Vumo_certIssuerCert(libCertificate));
  getEncodedCert(libCertificate, record);
  getPKCS8PrivateKey(libCertificate, record);
  // A certificate whose issuer is not found gets idSigner 0. Its idCert is never 0, so unless it
  // has a key it counts as a CA, not a root.
  if (record->hasPrivateKey()) {
    record->type = CCertASN1Form::CERT_OWN;
  } else if (record->idCert == record->idSigner) {
    record->type = CCertASN1Form::CERT_ROOT;
  } else {
    record->type = CCertASN1Form::CERT_CA;
  }
  // Records are appended, keeping the library's order until orderChains sorts them.
  CCertASN1Form** tail = head;
  while (*tail != nullptr) {
    tail = &(*tail)->next;
  }
  *tail = record;
}

void CCertP12::getEncodedCert(void* libCertificate, CCertASN1Form* record) {
  std::int32_t length = 0;
  const std::uint8_t* der = Vumo_certDer(libCertificate, &length);
  record->setEncodedCert(der, length > 0 ? static_cast<std::uint32_t>(length) : 0);
}

void CCertP12::getPKCS8PrivateKey(void* libCertificate, CCertASN1Form* record) {
  void* key = Vumo_certPrivateKey(libCertificate);
  if (key == nullptr) {
    return;
  }
  // The store keeps its own reference to the key of the last certificate that has one.
  Vumo_release(&m_key);
  Vumo_addRef(key);
  m_key = key;
  // Sized from the key's own encoding: no key is too large to keep.
  std::int32_t need = Vumo_keyExport(key, VUMO_KEY_PKCS8, nullptr, 0);
  // The sizing call answers with the byte count negated. A result of zero or more, or an error
  // code, means there is nothing to export.
  if (need >= 0 || Vumo_isErrorCode(static_cast<std::uint32_t>(need))) {
    return;
  }
  // For example, a need of -1217 gives a 1217-byte buffer.
  std::size_t size = static_cast<std::size_t>(-static_cast<std::int64_t>(need));
  std::unique_ptr<unsigned char[]> der(new (std::nothrow) unsigned char[size]);
  if (!der) {
    return;
  }
  std::int32_t length = Vumo_keyExport(key, VUMO_KEY_PKCS8, der.get(), static_cast<std::int32_t>(size));
  if (length > 0) {
    record->setPKCS8PrivateKey(der.get(), static_cast<std::uint32_t>(length));
  }
  // The whole buffer is wiped, not just the bytes written.
  plat::secureWipe(der.get(), size);
}

CCertASN1Form* CCertP12::getANS1FormList(CERT_LIST_TYPE which) {
  CCertASN1Form* head = nullptr;
  CCertASN1Form** tail = &head;
  // The list returned is made of new copies, and the caller owns it.
  for (CCertASN1Form* r = m_list; r != nullptr; r = r->next) {
    if (which == LIST_OWN) {
      if (r->type == CCertASN1Form::CERT_OWN) {
        auto* copy = new CCertASN1Form(*r);
        copy->next = head;  // the last own record comes first
        head = copy;
      }
    } else {
      *tail = new CCertASN1Form(*r);
      tail = &(*tail)->next;
    }
  }
  return head;
}

// The argument is ignored. Copies of every CA and root record are returned in list order, roots
// first after orderChains.
CCertASN1Form* CCertP12::getASN1FormCertChain(CCertASN1Form*) {
  CCertASN1Form* head = nullptr;
  CCertASN1Form** tail = &head;
  for (CCertASN1Form* r = m_list; r != nullptr; r = r->next) {
    if (r->type == CCertASN1Form::CERT_CA || r->type == CCertASN1Form::CERT_ROOT) {
      *tail = new CCertASN1Form(*r);
      tail = &(*tail)->next;
    }
  }
  return head;
}

std::uint32_t CCertP12::getAssociatedHCryptProvAndCert(const char16_t*, void** key, unsigned char** cert,
                                                       unsigned int* certLen) {
  // The outputs are cleared first, so every return of 0 leaves them null or zero.
  if (key != nullptr) *key = nullptr;
  if (cert != nullptr) *cert = nullptr;
  if (certLen != nullptr) *certLen = 0;
  if (m_list == nullptr || key == nullptr || cert == nullptr || certLen == nullptr) {
    return 0;
  }
  if (m_ctx == nullptr && newContext(&m_ctx) < 0) {
    m_ctx = nullptr;
    return 0;
  }
  // The first own copy is the last own record in m_list, because getANS1FormList prepends them.
  CCertASN1Form* own = getANS1FormList(LIST_OWN);
  if (own == nullptr) {
    return 0;
  }
  std::uint32_t ok = 0;
  // The store's reference to any earlier key is dropped before the new import takes its place in
  // m_key.
  Vumo_release(&m_key);
  if (own->encodedCertLen > 0 &&
      Vumo_keyImport(&m_key, m_ctx, VUMO_KEY_PKCS8, own->pkcs8PrivateKey, static_cast<std::int32_t>(own->pkcs8PrivateKeyLen)) == 0) {
    // The certificate bytes are a new[] copy that passes to the caller; the key stays held by the
    // store in m_key.
    auto* copy = new (std::nothrow) unsigned char[own->encodedCertLen];
    if (copy != nullptr) {
      std::memcpy(copy, own->encodedCert, own->encodedCertLen);
      *cert = copy;
      *certLen = own->encodedCertLen;
      *key = m_key;
      ok = 1;
    }
  }
  delete own;
  return ok;
}
