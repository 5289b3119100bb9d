// Bulk encryption and decryption. The cipher key objects are made on first
// use and kept with the key, since one key is usually used many times.
#include <cstring>
#include <limits>
#include <memory>

#include "module.h"
#include "module_inline.h"
#include "plat/entropy.h"
#include "vumo/cipher.h"
#include "vumo/errors.h"

namespace kpt {
namespace {

// One row of lookUp's table: the key bytes taken from the key, the block size, CBC or ECB, AES or
// DES calls, and the member of eCryptoKey that caches the library key object.
struct Algorithm {
  std::uint32_t keyBytes;
  std::uint32_t block;
  bool cbc;
  bool aes;
  void* eCryptoKey::*object;
};

// Algorithms 1 to 10; 0x80 added drops the padding.
bool lookUp(int algorithm, Algorithm* a, bool* padded) {
  // Rows come in pairs, CBC then ECB, for DES, triple DES, AES-128, AES-192 and AES-256. Both rows
  // of a pair share one cached object, since the mode is chosen per call through the chain
  // argument.
  static const Algorithm table[] = {
      {8, 8, true, false, &eCryptoKey::des},     {8, 8, false, false, &eCryptoKey::des},
      {24, 8, true, false, &eCryptoKey::tdes},   {24, 8, false, false, &eCryptoKey::tdes},
      {16, 16, true, true, &eCryptoKey::aes128}, {16, 16, false, true, &eCryptoKey::aes128},
      {24, 16, true, true, &eCryptoKey::aes192}, {24, 16, false, true, &eCryptoKey::aes192},
      {32, 16, true, true, &eCryptoKey::aes256}, {32, 16, false, true, &eCryptoKey::aes256},
  };
  *padded = (algorithm & eCryptoNoPadding) == 0;
  // Examples: 5 gives index 4, padded AES-128 CBC, and 0x86 gives unpadded AES-128 ECB. 0 and 0x80
  // give -1 and 0x100 + 5 gives 260, and all three are refused, as is any negative value.
  int index = (algorithm & ~eCryptoNoPadding) - 1;
  if (algorithm < 0 || index < 0 || index >= 10) return false;
  *a = table[index];
  return true;
}

}  // namespace

int Module::crypt(bool decrypt, eCryptoKey* key, int algorithm, const std::uint8_t* iv, std::uint32_t ivLength,
                  const std::uint8_t* in, std::uint32_t length, std::uint8_t* out, std::uint32_t* outLength) {
  std::lock_guard<std::recursive_mutex> m(moduleLock_);
  if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
  if (key == nullptr) return ECRYPTO_E_ARGUMENT;
  if (!isRegistered(key, Kind::Key)) return ECRYPTO_E_HANDLE;
  if ((key->flags & kKeyEncryptionOnly) != 0) return ECRYPTO_E_KEK_ONLY;
  if (in == nullptr || length == 0 || out == nullptr || outLength == nullptr) return ECRYPTO_E_ARGUMENT;
  if (iv == nullptr && ivLength > 0) return ECRYPTO_E_ARGUMENT;
  Algorithm a;
  bool padded;
  if (!lookUp(algorithm, &a, &padded)) return ECRYPTO_E_ALGORITHM;
  // The output never exceeds what the library's signed lengths can carry.
  if (length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) - a.block)
    return ECRYPTO_E_ARGUMENT;
  std::uint32_t total = length;
  // Padding always adds 1 to a full block: 37 bytes under DES become 40, and 16 bytes under AES
  // become 32. Decryption needs room only for the input.
  if (padded && !decrypt) total = length + (a.block - length % a.block);
  // Checked before the key length and before any key object is made; *outLength is left as it was.
  if (*outLength < total) return ECRYPTO_E_BUFFER;
  if (key->length < a.keyBytes) return ECRYPTO_E_KEY_SHORT;
  void*& object = key->*a.object;
  // Made on the first use of this key with this cipher from the first keyBytes of the key, then
  // kept in the key for later calls.
  if (object == nullptr) {
    checkAllocation();
    std::int32_t r = a.aes ? Vumo_aesNewKey(&object, ctx_, 0, key->bytes, static_cast<std::int32_t>(a.keyBytes), 16)
                           : Vumo_desNewKey(&object, ctx_, 0, key->bytes, static_cast<std::int32_t>(a.keyBytes));
    if (r < 0) return libraryError(r);
  }
  // The IV is copied into chain, so the library's chaining never writes to the caller's IV. Only
  // the first block bytes are used, and ECB ignores the IV.
  std::uint8_t chain[16] = {};
  if (a.cbc) {
    if (iv == nullptr || ivLength < a.block) return ECRYPTO_E_ARGUMENT;
    std::memcpy(chain, iv, a.block);
  }
  Secret copy{std::unique_ptr<std::uint8_t[]>(allocateBytes(total)), total};
  std::memcpy(copy.p.get(), in, length);
  // Each pad byte holds the pad count, so 37 bytes under DES get three bytes of 3.
  if (total > length) std::memset(copy.p.get() + length, static_cast<int>(total - length), total - length);
  // Unpadded input that is not whole blocks reaches the library, which reports its own error.
  std::int32_t r = (a.aes ? Vumo_aesCrypt : Vumo_desCrypt)(object, decrypt ? 1 : 0, a.cbc ? chain : nullptr,
                                                           copy.p.get(), copy.p.get(),
                                                           static_cast<std::int32_t>(total));
  plat::secureWipe(chain, sizeof chain);
  if (r < 0) return libraryError(r);
  std::uint32_t produced = total;
  if (decrypt && padded) {
    // The pad byte must say 1 to one block and every pad byte must repeat
    // it; anything else is refused and nothing of the plaintext is given.
    const std::uint8_t* p = copy.p.get();
    std::uint32_t pad = p[total - 1];
    // pad <= total keeps the loop from reading before the buffer. The loop ORs every difference,
    // so its time does not depend on where a byte differs.
    bool good = pad >= 1 && pad <= a.block && pad <= total;
    std::uint8_t diff = 0;
    if (good) {
      for (std::uint32_t i = total - pad; i < total; ++i) diff |= static_cast<std::uint8_t>(p[i] ^ pad);
    }
    if (!good || diff != 0) {
      // Wipes as much of out as the plaintext would have filled, never beyond *outLength, and
      // leaves *outLength unchanged.
      plat::secureWipe(out, *outLength < total ? *outLength : total);
      return ECRYPTO_E_PADDING;
    }
    produced = total - pad;
  }
  std::memcpy(out, copy.p.get(), produced);
  *outLength = produced;
  return ECRYPTO_OK;
}

int Module::encrypt(eCryptoKey* key, int algorithm, const std::uint8_t* iv, std::uint32_t ivLength,
                    const std::uint8_t* in, std::uint32_t length, std::uint8_t* out, std::uint32_t* outLength) {
  return call([&] { return crypt(false, key, algorithm, iv, ivLength, in, length, out, outLength); });
}

int Module::decrypt(eCryptoKey* key, int algorithm, const std::uint8_t* iv, std::uint32_t ivLength,
                    const std::uint8_t* in, std::uint32_t length, std::uint8_t* out, std::uint32_t* outLength) {
  return call([&] { return crypt(true, key, algorithm, iv, ivLength, in, length, out, outLength); });
}

}  // namespace kpt
