// AES key objects and their crypt function.
#include "vumo/cipher/key_objects.h"
#include "vumo/aes/rijndael.h"
#include "vumo/cipher.h"

using vumo::rijndael::Schedule;

// Rejects a nonzero reserved value, a null key, or a key or block length other than 16, 24 or 32
// bytes. It then allocates a typed key object whose body is a Schedule and expands the key into
// it; setKey's own length check cannot fail because the sizes were already checked.
std::int32_t Vumo_aesNewKey(void** handle, Vumo_ctx* ctx, std::int32_t reserved, const std::uint8_t* key,
                            std::int32_t keyLength, std::int32_t blockSize) {
  bool sizesOk = (keyLength == 16 || keyLength == 24 || keyLength == 32) &&
                 (blockSize == 16 || blockSize == 24 || blockSize == 32);
  if (reserved != 0 || key == nullptr || !sizesOk) {
    return VUMO_E_ARGUMENT;
  }
  void* body = nullptr;
  std::int32_t rc = vumo::newKeyObject(handle, ctx, &Vumo_typeAesKey, sizeof(Schedule), &body);
  if (rc != VUMO_OK) {
    return rc;
  }
  vumo::rijndael::setKey(*static_cast<Schedule*>(body), key, static_cast<size_t>(keyLength),
                         static_cast<size_t>(blockSize));
  return VUMO_OK;
}

// Checks the handle's type and lets checkCrypt validate the length against the block size. On
// success it returns the block size in bytes; a length of 0 that passes the checks skips the crypt
// call.
std::int32_t Vumo_aesCrypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::int32_t length) {
  if (!Vumo_isType(key, &Vumo_typeAesKey)) {
    return VUMO_E_ARGUMENT;
  }
  const auto& s = *static_cast<const Schedule*>(key);
  std::int32_t rc = vumo::checkCrypt(key, &Vumo_typeAesKey, length, s.blockBytes);
  if (rc != VUMO_OK) {
    return rc;
  }
  if (length > 0) {
    vumo::rijndael::crypt(s, decrypt != 0, iv, in, out, static_cast<size_t>(length));
  }
  return s.blockBytes;
}
