// RC2 key objects and their crypt function.
#include "vumo/cipher/key_objects.h"
#include "vumo/rc2/rc2.h"
#include "vumo/cipher.h"

using vumo::rc2::Schedule;

// The third argument is ignored. The key must be 1 to 128 bytes and the effective bits 1 to 1024;
// the schedule is built inside the new key object.
std::int32_t Vumo_rc2NewKey(void** handle, Vumo_ctx* ctx, std::int32_t, const std::uint8_t* key,
                            std::int32_t keyLength, std::int32_t effectiveBits) {
  if (key == nullptr || keyLength < 1 || keyLength > 128 || effectiveBits < 1 || effectiveBits > 1024) {
    return VUMO_E_ARGUMENT;
  }
  void* body = nullptr;
  std::int32_t rc = vumo::newKeyObject(handle, ctx, &Vumo_typeRc2Key, sizeof(Schedule), &body);
  if (rc != VUMO_OK) {
    return rc;
  }
  vumo::rc2::setKey(*static_cast<Schedule*>(body), key, static_cast<size_t>(keyLength), effectiveBits);
  return VUMO_OK;
}

// `checkCrypt` validates the key type and the length against 8-byte blocks; zero length skips the
// cipher. On success the block size 8 is returned.
std::int32_t Vumo_rc2Crypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::int32_t length) {
  std::int32_t rc = vumo::checkCrypt(key, &Vumo_typeRc2Key, length, 8);
  if (rc != VUMO_OK) {
    return rc;
  }
  if (length > 0) {
    vumo::rc2::crypt(*static_cast<const Schedule*>(key), decrypt != 0, iv, in, out, static_cast<size_t>(length));
  }
  return 8;
}
