// The certificate store: three growing lists of referenced items and the
// rules that pair keys with certificates and certificates with issuers.
#include <cstdlib>
#include <cstring>

#include "vumo/x509/cert.h"
#include "vumo/p12/store.h"
#include "vumo/p12.h"
#include "vumo/x509.h"

namespace {

using vumo::p12::KeyEntry;
using vumo::p12::List;
using vumo::p12::Secret;
using vumo::p12::Store;
using vumo::x509::Cert;
using vumo::x509::certOf;

// Lists grow in steps of this many slots, for example capacity 32 to 64.
constexpr std::int32_t kGrowth = 32;

// Returns a reference to the item's back-pointer to its store; anything that is neither a
// certificate nor a key entry is treated as a secret, so only store items may be passed.
void*& storeLink(void* item) {
  if (Cert* c = certOf(item)) return c->store;
  if (KeyEntry* e = vumo::p12::keyEntryOf(item)) return e->store;
  return vumo::p12::secretOf(item)->store;
}

// If `realloc` fails, the list keeps its old block, count and capacity, and false is returned.
bool append(List& list, void* item) {
  if (list.count == list.capacity) {
    std::int32_t capacity = list.capacity + kGrowth;
    auto* items = static_cast<void**>(std::realloc(list.items, sizeof(void*) * static_cast<std::size_t>(capacity)));
    if (items == nullptr) {
      return false;
    }
    list.items = items;
    list.capacity = capacity;
  }
  list.items[list.count++] = item;
  return true;
}

// Takes the item at index out of the list; the last one takes its place.
void removeAt(List& list, std::int32_t index) {
  // Order is not kept, so indices taken before a removal are stale afterwards.
  list.items[index] = list.items[--list.count];
  list.items[list.count] = nullptr;
}

// Matches by pointer identity, not by content; returns -1 when absent.
std::int32_t indexOf(const List& list, const void* item) {
  for (std::int32_t i = 0; i < list.count; ++i) {
    if (list.items[i] == item) {
      return i;
    }
  }
  return -1;
}

// Each back-pointer is cleared before the store's reference is released, so an item still held
// elsewhere no longer claims membership; the list is then reset to empty.
void emptyList(List& list) {
  for (std::int32_t i = 0; i < list.count; ++i) {
    storeLink(list.items[i]) = nullptr;
    Vumo_release(&list.items[i]);
  }
  std::free(list.items);
  list = List{0, 0, nullptr};
}

// This is the store destructor set in `createStore`, and it empties all three lists.
void destroyStore(void* body) {
  auto* s = static_cast<Store*>(body);
  emptyList(s->certs);
  emptyList(s->keys);
  emptyList(s->secrets);
}

// Drops the entry's reference to its key and frees its name.
void destroyKeyEntry(void* body) {
  auto* e = static_cast<KeyEntry*>(body);
  Vumo_release(&e->key);
  std::free(e->friendlyName);
  e->friendlyName = nullptr;
}

// A secret's type and value bytes share the secret's own allocation, so only the name is freed.
void destroySecret(void* body) { std::free(static_cast<Secret*>(body)->friendlyName); }

// Copies at most `maximum` pointers; with a null `out` nothing is copied. The full count is always
// returned, so a caller can size a buffer and then fetch. No reference is added here.
std::int32_t copyList(const void* store, const List Store::*which, void** out, std::int32_t maximum) {
  const Store* s = vumo::p12::storeOf(store);
  if (s == nullptr) {
    return VUMO_E_TYPE;
  }
  const List& list = s->*which;
  for (std::int32_t i = 0; out != nullptr && i < list.count && i < maximum; ++i) {
    out[i] = list.items[i];
  }
  return list.count;
}

// Drops the key entry at index from the key list.
void dropKeyEntry(Store& s, std::int32_t index) {
  // The entry is saved first because `removeAt` overwrites its slot.
  void* entry = s.keys.items[index];
  removeAt(s.keys, index);
  vumo::p12::keyEntryOf(entry)->store = nullptr;
  Vumo_release(&entry);
}

}  // namespace

namespace vumo::p12 {

// Schemes start at -1 and the rest is zeroed. The old handle is released only once the new store
// exists, so on allocation failure `*handle` is unchanged.
std::int32_t createStore(void** handle, Vumo_ctx* ctx, std::int32_t macIterations) {
  void* fresh = nullptr;
  auto* s = static_cast<Store*>(Vumo_alloc(&fresh, ctx, &Vumo_typeP12Store, sizeof(Store)));
  if (s == nullptr) {
    return VUMO_E_MEMORY;
  }
  std::memset(s, 0, sizeof *s);
  s->contentScheme = -1;
  s->keyScheme = -1;
  s->macIterations = macIterations;
  Vumo_setDestructor(fresh, destroyStore);
  Vumo_release(handle);
  *handle = fresh;
  return VUMO_OK;
}

// Takes ownership of `name`: it is freed when the item is not a certificate, key entry or secret;
// otherwise it replaces and frees the old name.
void setFriendlyName(void* item, char* name) {
  char** slot = nullptr;
  if (Cert* c = certOf(item)) slot = &c->friendlyName;
  if (KeyEntry* e = keyEntryOf(item)) slot = &e->friendlyName;
  if (Secret* r = secretOf(item)) slot = &r->friendlyName;
  if (slot == nullptr) {
    std::free(name);
    return;
  }
  std::free(*slot);
  *slot = name;
}

}  // namespace vumo::p12

// Each out pointer may be null to skip that value.
std::int32_t Vumo_storeInfo(const void* store, std::int32_t* contentScheme, std::int32_t* keyScheme,
                            std::int32_t* macIterations) {
  const Store* s = vumo::p12::storeOf(store);
  if (s == nullptr) {
    return VUMO_E_TYPE;
  }
  if (contentScheme != nullptr) *contentScheme = s->contentScheme;
  if (keyScheme != nullptr) *keyScheme = s->keyScheme;
  if (macIterations != nullptr) *macIterations = s->macIterations;
  return VUMO_OK;
}

std::int32_t Vumo_storeCertificates(const void* store, void** out, std::int32_t maximum) {
  return copyList(store, &Store::certs, out, maximum);
}
std::int32_t Vumo_storeKeyEntries(const void* store, void** out, std::int32_t maximum) {
  return copyList(store, &Store::keys, out, maximum);
}
std::int32_t Vumo_storeSecrets(const void* store, void** out, std::int32_t maximum) {
  return copyList(store, &Store::secrets, out, maximum);
}

// Returns 1 when added. A certificate already in any store is refused. An equal certificate
// already here is refused too, but first hands its private key to the stored copy if that copy has
// none.
std::int32_t Vumo_storeAddCert(void* store, void* cert) {
  Store* s = vumo::p12::storeOf(store);
  Cert* c = certOf(cert);
  if (s == nullptr || c == nullptr) {
    return VUMO_E_TYPE;
  }
  if (c->store != nullptr) {
    return VUMO_E_STORE_MEMBER;
  }
  for (std::int32_t i = 0; i < s->certs.count; ++i) {
    void* present = s->certs.items[i];
    if (Vumo_sameItem(present, cert) == 1) {
      Cert* p = certOf(present);
      if (p->privateKey == nullptr && c->privateKey != nullptr) {
        Vumo_addRef(c->privateKey);
        p->privateKey = c->privateKey;
      }
      return VUMO_E_CERT_IN_STORE;
    }
  }
  if (!append(s->certs, cert)) {
    return VUMO_E_MEMORY;
  }
  // The store holds its own reference and back-pointer from here on.
  Vumo_addRef(cert);
  c->store = store;
  c->userValue = 0;
  // The certificate is checked against itself, then in both directions against each earlier
  // certificate; `count - 1` leaves out the one just appended.
  Vumo_certCheckIssuer(cert, cert);
  for (std::int32_t i = 0; i < s->certs.count - 1; ++i) {
    Vumo_certCheckIssuer(s->certs.items[i], cert);
    Vumo_certCheckIssuer(cert, s->certs.items[i]);
  }
  // At most one key entry is consumed. With no key, the first entry that attaches is taken; with a
  // key, an entry holding the same key is dropped. The `break` avoids stepping over the slot
  // `removeAt` refilled.
  for (std::int32_t i = 0; i < s->keys.count; ++i) {
    auto* e = vumo::p12::keyEntryOf(s->keys.items[i]);
    bool taken = c->privateKey == nullptr ? Vumo_certAttachKey(cert, e) == 1 : Vumo_sameItem(e->key, c->privateKey) == 1;
    if (taken) {
      dropKeyEntry(*s, i);
      break;
    }
  }
  return 1;
}

// Only RSA and DSA private keys are accepted. Returns 1 when the key joins a stored certificate
// (`out` gets the certificate), 0 when it is kept as a standalone entry (`out` gets the entry),
// negative on error.
std::int32_t Vumo_storeAddKey(void** out, void* store, void* key) {
  Store* s = vumo::p12::storeOf(store);
  if (s == nullptr || !(Vumo_isType(key, &Vumo_typeRsaPrivate) || Vumo_isType(key, &Vumo_typeDsaPrivate))) {
    return VUMO_E_TYPE;
  }
  for (std::int32_t i = 0; i < s->keys.count; ++i) {
    if (Vumo_sameItem(vumo::p12::keyEntryOf(s->keys.items[i])->key, key) == 1) {
      return VUMO_E_KEY_IN_STORE;
    }
  }
  for (std::int32_t i = 0; i < s->certs.count; ++i) {
    Cert* c = certOf(s->certs.items[i]);
    // The first matching certificate decides; if it already has a key, the new key is refused
    // rather than stored apart.
    if (Vumo_keyMatchesPublic(key, c->publicKey) == 1) {
      if (c->privateKey != nullptr) {
        return VUMO_E_CERT_IN_STORE;
      }
      Vumo_certAttachKey(c, key);
      if (out != nullptr) *out = c;
      return 1;
    }
  }
  void* entry = nullptr;
  auto* e = static_cast<KeyEntry*>(Vumo_alloc(&entry, Vumo_ownerOf(store), &Vumo_typeStoreKeyEntry, sizeof(KeyEntry)));
  if (e == nullptr) {
    return VUMO_E_MEMORY;
  }
  e->friendlyName = nullptr;
  e->store = store;
  e->key = key;
  Vumo_addRef(key);
  Vumo_setDestructor(entry, destroyKeyEntry);
  // On append failure the back-pointer is cleared before release, so the discarded entry claims no
  // store.
  if (!append(s->keys, entry)) {
    e->store = nullptr;
    Vumo_release(&entry);
    return VUMO_E_MEMORY;
  }
  if (out != nullptr) *out = entry;
  return 0;
}

// Each length is capped at 0x10000000, so `sizeof(Secret)` plus both lengths stays within 32 bits.
std::int32_t Vumo_storeAddSecret(void** out, void* store, const std::uint8_t* type, std::int32_t typeLength,
                                 const std::uint8_t* value, std::int32_t valueLength) {
  Store* s = vumo::p12::storeOf(store);
  if (s == nullptr) {
    return VUMO_E_TYPE;
  }
  if (typeLength < 0 || valueLength < 0 || (type == nullptr && typeLength > 0) || (value == nullptr && valueLength > 0) ||
      typeLength > 0x10000000 || valueLength > 0x10000000) {
    return VUMO_E_ARGUMENT;
  }
  void* item = nullptr;
  auto size = static_cast<std::uint32_t>(sizeof(Secret)) + static_cast<std::uint32_t>(typeLength) +
              static_cast<std::uint32_t>(valueLength);
  auto* r = static_cast<Secret*>(Vumo_alloc(&item, Vumo_ownerOf(store), &Vumo_typeSecret, size));
  if (r == nullptr) {
    return VUMO_E_MEMORY;
  }
  std::memset(r, 0, sizeof *r);
  r->store = store;
  // The type bytes follow the `Secret` header directly, and the value bytes follow the type, all
  // in one block.
  r->type = reinterpret_cast<std::uint8_t*>(r + 1);
  r->value = r->type + typeLength;
  r->typeLength = typeLength;
  r->valueLength = valueLength;
  if (typeLength > 0) std::memcpy(r->type, type, static_cast<std::size_t>(typeLength));
  if (valueLength > 0) std::memcpy(r->value, value, static_cast<std::size_t>(valueLength));
  Vumo_setDestructor(item, destroySecret);
  if (!append(s->secrets, item)) {
    r->store = nullptr;
    Vumo_release(&item);
    return VUMO_E_MEMORY;
  }
  if (out != nullptr) *out = item;
  return VUMO_OK;
}

// The item must belong to this store; on success the store's reference is released through `item`.
std::int32_t Vumo_storeRemove(void* store, void** item) {
  Store* s = vumo::p12::storeOf(store);
  if (s == nullptr || item == nullptr) {
    return VUMO_E_TYPE;
  }
  if (Vumo_itemStore(*item) != store) {
    return VUMO_E_STORE_MEMBER;
  }
  // Each kind of item leaves its own list.
  List& list = certOf(*item) != nullptr ? s->certs : vumo::p12::keyEntryOf(*item) != nullptr ? s->keys : s->secrets;
  std::int32_t index = indexOf(list, *item);
  if (index < 0) {
    return VUMO_E_STORE_MEMBER;
  }
  removeAt(list, index);
  storeLink(*item) = nullptr;
  Vumo_release(item);
  return VUMO_OK;
}

// Returns null for objects that are not store items.
void* Vumo_itemStore(const void* item) {
  if (const Cert* c = certOf(item)) return c->store;
  if (const KeyEntry* e = vumo::p12::keyEntryOf(item)) return e->store;
  if (const Secret* r = vumo::p12::secretOf(item)) return r->store;
  return nullptr;
}

const char* Vumo_itemFriendlyName(const void* item) {
  if (const Cert* c = certOf(item)) return c->friendlyName;
  if (const KeyEntry* e = vumo::p12::keyEntryOf(item)) return e->friendlyName;
  if (const Secret* r = vumo::p12::secretOf(item)) return r->friendlyName;
  return nullptr;
}

// Returns the type length; the pointer refers into the secret's own block, so it lives only as
// long as the secret does.
std::int32_t Vumo_secretType(const void* secret, const std::uint8_t** out) {
  const Secret* r = vumo::p12::secretOf(secret);
  if (r == nullptr) {
    return VUMO_E_TYPE;
  }
  if (out != nullptr) {
    *out = r->type;
  }
  return r->typeLength;
}
