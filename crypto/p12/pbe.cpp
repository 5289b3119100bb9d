// Password-based decryption of PKCS#12 v1.0 (pbeWithSHAAnd...).
#include "vumo/cipher/wipe.h"
#include "vumo/cipher.h"
#include "vumo/oid.h"
#include "vumo/p12.h"

namespace {

enum class Cipher { Rc4, Des3, Rc2 };

struct Scheme {
  Cipher cipher;
  std::int32_t keyLength;
};

// In scheme order: pbeIds 1.2.840.113549.1.12.1.1 to .6.
const Scheme kSchemes[6] = {{Cipher::Rc4, 16}, {Cipher::Rc4, 5}, {Cipher::Des3, 24},
                            {Cipher::Des3, 16}, {Cipher::Rc2, 16}, {Cipher::Rc2, 5}};

constexpr std::int32_t kPbeBlock = 8;

}  // namespace

std::int32_t Vumo_pbeDecrypt(Vumo_ctx* ctx, std::int32_t* scheme, std::uint32_t oidHash, std::int32_t mode,
                             std::int32_t iterations, std::uint8_t* data, std::int32_t length,
                             const std::uint8_t* salt, std::int32_t saltLength, const std::uint8_t* password,
                             std::int32_t passwordLength) {
  // A zero mode returns before the scheme lookup, so `*scheme` is left untouched in that case.
  if (mode == 0) {
    return VUMO_E_NOT_OFFERED;
  }
  std::int32_t index = -1;
  // All six hashes are scanned without breaking, so if two entries were equal the later index
  // would win.
  for (std::int32_t i = 0; i < 6; ++i) {
    if (vumo::oid::kHashPbe[i] == oidHash) {
      index = i;
    }
  }
  // The index is reported even when it is -1, and before the data checks, so a caller learns the
  // scheme even when decryption is refused.
  if (scheme != nullptr) {
    *scheme = index;
  }
  if (index < 0) {
    return VUMO_E_ALGORITHM;
  }
  if (data == nullptr || length < 0) {
    return VUMO_E_ARGUMENT;
  }
  const Scheme& s = kSchemes[index];
  // RC4 is a stream cipher, so any length passes, zero included; the other two need one or more
  // whole 8-byte blocks.
  bool block = s.cipher != Cipher::Rc4;
  if (block && (length == 0 || length % kPbeBlock != 0)) {
    return VUMO_E_RANDOM;  // no whole padded block
  }
  std::uint8_t key[24];
  std::uint8_t iv[kPbeBlock];
  // The key uses KDF id 1 and the IV id 2; `key` holds 24 bytes, the largest key length in
  // `kSchemes`.
  std::int32_t rc = Vumo_p12Kdf(key, s.keyLength, iterations, 1, password, passwordLength, salt, saltLength, nullptr, 0);
  if (rc >= 0 && block) {
    rc = Vumo_p12Kdf(iv, kPbeBlock, iterations, 2, password, passwordLength, salt, saltLength, nullptr, 0);
  }
  void* k = nullptr;
  if (rc >= 0) {
    switch (s.cipher) {
      case Cipher::Rc4:
        rc = Vumo_rc4NewKey(&k, ctx, 0, key, s.keyLength);
        if (rc >= 0) rc = Vumo_rc4Crypt(k, data, data, length);
        break;
      case Cipher::Des3:
        rc = Vumo_desNewKey(&k, ctx, 0, key, s.keyLength);
        if (rc >= 0) rc = Vumo_desCrypt(k, 1, iv, data, data, length);
        break;
      case Cipher::Rc2:
        // The effective bits follow the key length: 16 bytes give 128 bits, 5 bytes give 40.
        rc = Vumo_rc2NewKey(&k, ctx, 0, key, s.keyLength, 8 * s.keyLength);
        if (rc >= 0) rc = Vumo_rc2Crypt(k, 1, iv, data, data, length);
        break;
    }
  }
  // These steps run on every path after the length checks, so the key object and derived secrets
  // are dropped whether or not decryption worked.
  Vumo_release(&k);
  vumo::wipe(key, sizeof key);
  vumo::wipe(iv, sizeof iv);
  if (rc < 0) {
    return rc;
  }
  if (!block) {
    return length;
  }
  // Only the last byte is checked: for example, length 24 ending in byte 3 returns 21.
  std::int32_t pad = data[length - 1];
  if (pad < 1 || pad > kPbeBlock) {
    return VUMO_E_RANDOM;
  }
  return length - pad;
}
