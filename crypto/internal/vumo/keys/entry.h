#pragma once
// A key as a certificate store holds it: the key and its friendly name. It
// lives below both the certificates and the store, since a certificate takes
// its private key from an entry as readily as from a bare key.
#include "vumo/object.h"

namespace vumo::keys {

struct KeyEntry {
  char* friendlyName;  // owned UTF-8 text or null
  void* store;         // no reference
  void* key;           // a reference
};

inline KeyEntry* keyEntryOf(const void* o) {
  return Vumo_isType(o, &Vumo_typeStoreKeyEntry) ? static_cast<KeyEntry*>(const_cast<void*>(o)) : nullptr;
}

}  // namespace vumo::keys
