// DES and triple-DES key objects and their crypt function.
#include "vumo/cipher/key_objects.h"
#include "vumo/des/des.h"
#include "vumo/cipher.h"

using vumo::des::Schedule;

// Rejects a null key or any length but 8, 16 or 24 before allocating, so the following setKey
// call, which refuses only other lengths, has no failure left to report.
std::int32_t Vumo_desNewKey(void** handle, Vumo_ctx* ctx, std::int32_t, const std::uint8_t* key,
                            std::int32_t keyLength) {
  if (key == nullptr || (keyLength != 8 && keyLength != 16 && keyLength != 24)) {
    return VUMO_E_ARGUMENT;
  }
  void* body = nullptr;
  std::int32_t rc = vumo::newKeyObject(handle, ctx, &Vumo_typeDesKey, sizeof(Schedule), &body);
  if (rc != VUMO_OK) {
    return rc;
  }
  vumo::des::setKey(*static_cast<Schedule*>(body), key, static_cast<size_t>(keyLength));
  return VUMO_OK;
}

// On success the result is the block size, 8. A zero length still passes through checkCrypt, but
// des::crypt is skipped, so iv and out stay untouched.
std::int32_t Vumo_desCrypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::int32_t length) {
  std::int32_t rc = vumo::checkCrypt(key, &Vumo_typeDesKey, length, 8);
  if (rc != VUMO_OK) {
    return rc;
  }
  if (length > 0) {
    vumo::des::crypt(*static_cast<const Schedule*>(key), decrypt != 0, iv, in, out, static_cast<size_t>(length));
  }
  return 8;
}
