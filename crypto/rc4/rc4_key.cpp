// RC4 key objects and the key stream.
#include "vumo/cipher/key_objects.h"
#include "vumo/rc4/rc4.h"
#include "vumo/cipher.h"

using vumo::rc4::State;

std::int32_t Vumo_rc4NewKey(void** handle, Vumo_ctx* ctx, std::int32_t, const std::uint8_t* key,
                            std::int32_t keyLength) {
  // An empty key would divide by zero in the expansion: refused.
  if (key == nullptr || keyLength < 1) {
    return VUMO_E_ARGUMENT;
  }
  void* body = nullptr;
  std::int32_t rc = vumo::newKeyObject(handle, ctx, &Vumo_typeRc4Key, sizeof(State), &body);
  if (rc != VUMO_OK) {
    return rc;
  }
  vumo::rc4::setKey(*static_cast<State*>(body), key, static_cast<size_t>(keyLength));
  return VUMO_OK;
}

std::int32_t Vumo_rc4Crypt(void* key, const std::uint8_t* in, std::uint8_t* out, std::int32_t length) {
  if (!Vumo_isType(key, &Vumo_typeRc4Key) || length < 0) {
    return VUMO_E_ARGUMENT;
  }
  vumo::rc4::crypt(*static_cast<State*>(key), in, out, static_cast<size_t>(length));
  return VUMO_OK;
}
