#pragma once
// The bodies of the certificate store and of its key entries and secrets.
#include <cstdint>

#include "vumo/keys/entry.h"
#include "vumo/object.h"

namespace vumo::p12 {

using keys::KeyEntry;
using keys::keyEntryOf;

struct Secret {
  char* friendlyName;
  void* store;
  std::uint8_t* value;  // copies that follow the record in the same object
  std::uint8_t* type;
  std::int32_t valueLength;
  std::int32_t typeLength;
};

struct List {
  std::int32_t count;
  std::int32_t capacity;
  void** items;
};

struct Store {
  List certs;
  List keys;
  List secrets;
  std::int32_t contentScheme;  // scheme of the encrypted contents, -1 none
  std::int32_t keyScheme;      // scheme of the shrouded key bags, -1 none
  std::int32_t macIterations;
};

inline Secret* secretOf(const void* o) {
  return Vumo_isType(o, &Vumo_typeSecret) ? static_cast<Secret*>(const_cast<void*>(o)) : nullptr;
}
inline Store* storeOf(const void* o) {
  return Vumo_isKind(o, &Vumo_kindStore) ? static_cast<Store*>(const_cast<void*>(o)) : nullptr;
}

}  // namespace vumo::p12

namespace vumo::p12 {

// A new empty store of ctx in *handle (scheme indexes -1). 0 or a code.
std::int32_t createStore(void** handle, Vumo_ctx* ctx, std::int32_t macIterations);

// Replaces an item's friendly name (takes ownership of the text).
void setFriendlyName(void* item, char* name);

}  // namespace vumo::p12
