// RC5 key objects (32- and 64-bit words) and their crypt functions. The
// object holds only the 2·r + 2 words its round count needs.
#include "vumo/cipher/key_objects.h"
#include "vumo/rc5/rc5.h"
#include "vumo/cipher.h"

namespace {

// Checks the same limits as `setKey`, so that call cannot fail here. The object is sized by
// `scheduleBytes` for this round count.
template <class W>
std::int32_t newKey(void** handle, Vumo_ctx* ctx, const Vumo_type* type, const std::uint8_t* key,
                    std::int32_t keyLength, std::int32_t rounds) {
  if (key == nullptr || keyLength < 1 || keyLength > 256 || rounds < 1 || rounds > vumo::rc5::kMaxRounds) {
    return VUMO_E_ARGUMENT;
  }
  void* body = nullptr;
  auto size = static_cast<std::uint32_t>(vumo::rc5::scheduleBytes<W>(rounds));
  std::int32_t rc = vumo::newKeyObject(handle, ctx, type, size, &body);
  if (rc != VUMO_OK) {
    return rc;
  }
  vumo::rc5::setKey(*static_cast<vumo::rc5::Schedule<W>*>(body), key, static_cast<size_t>(keyLength), rounds);
  return VUMO_OK;
}

// `checkCrypt` validates the type and the length against blocks of two words; zero length skips
// the cipher. On success the block size is returned.
template <class W>
std::int32_t crypt(void* key, const Vumo_type* type, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                   std::uint8_t* out, std::int32_t length) {
  constexpr std::int32_t block = 2 * sizeof(W);
  std::int32_t rc = vumo::checkCrypt(key, type, length, block);
  if (rc != VUMO_OK) {
    return rc;
  }
  if (length > 0) {
    vumo::rc5::crypt(*static_cast<const vumo::rc5::Schedule<W>*>(key), decrypt != 0, iv, in, out,
                     static_cast<size_t>(length));
  }
  return block;
}

}  // namespace

// This is the 32-bit-word variant; the third argument is ignored.
std::int32_t Vumo_rc5NewKey(void** handle, Vumo_ctx* ctx, std::int32_t, const std::uint8_t* key,
                            std::int32_t keyLength, std::int32_t rounds) {
  return newKey<std::uint32_t>(handle, ctx, &Vumo_typeRc5Key, key, keyLength, rounds);
}

// This is the 64-bit-word variant, with its own key type.
std::int32_t Vumo_rc5wNewKey(void** handle, Vumo_ctx* ctx, std::int32_t, const std::uint8_t* key,
                             std::int32_t keyLength, std::int32_t rounds) {
  return newKey<std::uint64_t>(handle, ctx, &Vumo_typeRc5wKey, key, keyLength, rounds);
}

std::int32_t Vumo_rc5Crypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::int32_t length) {
  return crypt<std::uint32_t>(key, &Vumo_typeRc5Key, decrypt, iv, in, out, length);
}

// A key object must match the width of the crypt function, because each checks its own type.
std::int32_t Vumo_rc5wCrypt(void* key, std::int32_t decrypt, std::uint8_t* iv, const std::uint8_t* in,
                            std::uint8_t* out, std::int32_t length) {
  return crypt<std::uint64_t>(key, &Vumo_typeRc5wKey, decrypt, iv, in, out, length);
}
