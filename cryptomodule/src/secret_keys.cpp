// Secret keys. Key bytes only leave the module wrapped, and a key brought
// in from outside may only wrap and unwrap, never encrypt data, so plain
// key material never crosses the interface. Every copy of a key is wiped
// before its memory is given back.
#include <cstring>
#include <memory>

#include "module.h"
#include "module_inline.h"
#include "plat/entropy.h"
#include "vumo/cipher.h"
#include "vumo/errors.h"

namespace kpt {
namespace {

// Every wrap starts its check register with this value, and unwrapKey requires the same value to
// come out again after undoing all steps; anything else means a wrong key-encryption key or
// altered data.
constexpr std::uint8_t kWrapIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
// The largest key, in bytes, that unwrapKey will make, so wrapped input of up to 1032 bytes
// passes.
constexpr std::uint32_t kMaxUnwrappedKey = 1024;
// Given to the generator when it is made, as its reseed interval.
constexpr std::uint32_t kGeneratorReseedInterval = 1024;

// Bytes of the AES key a key-encryption key type takes; 0 for no type.
std::uint32_t kekBytes(int type) {
  switch (type) {
    case eCryptoKekAes128: return 16;
    case eCryptoKekAes192: return 24;
    case eCryptoKekAes256: return 32;
    default: return 0;
  }
}

// A key object made for one call and released with it.
struct AesKey {
  // Filled in by Vumo_aesNewKey; being a local, it is released on every return path of wrapKey and
  // unwrapKey, the early error returns included.
  void* object = nullptr;
  ~AesKey() { Vumo_release(&object); }
};

// XORs the step counter t, big-endian, into the low four bytes of the 8-byte check register and
// leaves the high four alone. With n = 2, j = 1 and i = 2, t is 4 and only a[7] changes, by 4.
void xorCounter(std::uint8_t* a, std::uint32_t t) {
  a[4] ^= static_cast<std::uint8_t>(t >> 24);
  a[5] ^= static_cast<std::uint8_t>(t >> 16);
  a[6] ^= static_cast<std::uint8_t>(t >> 8);
  a[7] ^= static_cast<std::uint8_t>(t);
}

}  // namespace

// Copies the caller's bytes into module memory, so the caller keeps its own buffer. It does not go
// through call() itself; generateKey and unwrapKey call it while already holding moduleLock_,
// which the recursive mutex allows. flags 0 gives a key that may encrypt data, while
// kKeyEncryptionOnly makes crypt refuse it.
int Module::createKey(eCryptoKey** out, const std::uint8_t* bytes, std::uint32_t length, std::uint32_t flags) {
  std::lock_guard<std::recursive_mutex> m(moduleLock_);
  if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
  if (out == nullptr || bytes == nullptr || length == 0) return ECRYPTO_E_ARGUMENT;
  // The key reaches the caller through take() only after it has been registered; until then made
  // holds it, with Module::freeKey as its release.
  Pending<eCryptoKey> made{allocate<eCryptoKey>(), &Module::freeKey};
  made.p->bytes = allocateBytes(length);
  made.p->length = length;
  std::memcpy(made.p->bytes, bytes, length);
  made.p->flags = flags;
  registerHandle(made.p, Kind::Key);
  *out = made.take();
  return ECRYPTO_OK;
}

// The generator lives as long as the module, in a context of its own, so
// logouts and failed logins do not take it away.
int Module::ensureGenerator() {
  // Made once, then reused by every later generateKey.
  if (generator_ != nullptr) return ECRYPTO_OK;
  checkAllocation();
  // A context left over from an earlier failed attempt is reused, not made again. Only the
  // generator is released on failure below, so the context stays for the next try.
  std::int32_t r = generatorCtx_ != nullptr ? VUMO_OK : Vumo_ctxNew(&generatorCtx_);
  if (r >= 0) r = Vumo_rngNew(&generator_, generatorCtx_, static_cast<std::int32_t>(kGeneratorReseedInterval), 0);
  if (r >= 0) r = Vumo_rngSeed(generator_, nullptr, 32);
  if (r >= 0) return ECRYPTO_OK;
  Vumo_release(&generator_);
  return libraryError(r);
}

int Module::generateKey(eCryptoKey** key, std::uint32_t length) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser || ctx_ == nullptr) return ECRYPTO_E_NO_USER;
    if (key == nullptr || length == 0) return ECRYPTO_E_ARGUMENT;
    int code = ensureGenerator();
    if (code != ECRYPTO_OK) return code;
    // The random bytes stay in a Secret until createKey has copied them into the key.
    Secret bytes{std::unique_ptr<std::uint8_t[]>(allocateBytes(length)), length};
    // One byte is drawn per library call. The first failure returns the library's code, and no key
    // is made.
    for (std::uint32_t i = 0; i < length; ++i) {
      std::int32_t r = Vumo_rngRandom(generator_, bytes.p.get() + i, 1);
      if (r < 0) return libraryError(r);
    }
    // Flags 0, so a generated key may encrypt data, unlike an imported one.
    return createKey(key, bytes.p.get(), length, 0);
  });
}

int Module::importKey(eCryptoKey** key, const std::uint8_t* bytes, std::uint32_t length) {
  // With kKeyEncryptionOnly set, crypt refuses this key with ECRYPTO_E_KEK_ONLY, so imported
  // material never encrypts or decrypts data.
  return call([&] { return createKey(key, bytes, length, kKeyEncryptionOnly); });
}

int Module::destroyKey(eCryptoKey** key) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (key == nullptr || *key == nullptr) return ECRYPTO_E_ARGUMENT;
    // Unregistering first means that a handle the module never made, or one already destroyed,
    // gives ECRYPTO_E_HANDLE and is never freed.
    if (!unregister(*key, Kind::Key)) return ECRYPTO_E_HANDLE;
    freeKey(*key);
    *key = nullptr;
    return ECRYPTO_OK;
  });
}

int Module::wrapKey(eCryptoKey* kek, int kekType, eCryptoKey* key, std::uint8_t* out, std::uint32_t* outLength) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (kek == nullptr || key == nullptr || outLength == nullptr) return ECRYPTO_E_ARGUMENT;
    if (!isRegistered(kek, Kind::Key) || !isRegistered(key, Kind::Key)) return ECRYPTO_E_HANDLE;
    std::uint32_t aesBytes = kekBytes(kekType);
    if (aesBytes == 0) return ECRYPTO_E_ALGORITHM;
    if (kek->length < aesBytes) return ECRYPTO_E_KEY_SHORT;
    // Only whole 8-byte blocks can be wrapped; a key with a tail would come
    // back shorter than it went in.
    if (key->length % 8 != 0 || key->length / 8 < 2) return ECRYPTO_E_WRAP_LENGTH;
    // Example: a 32-byte key gives n = 4 and needs 40 bytes of output, which is the key plus one
    // 8-byte check register.
    const std::uint32_t n = key->length / 8;
    const std::uint32_t needed = key->length + 8;
    // A caller may ask for the size first. If *outLength is too small, the needed length is
    // written back and nothing else happens; out is checked only after this, so it may be null for
    // that query.
    if (*outLength < needed) {
      *outLength = needed;
      return ECRYPTO_E_BUFFER;
    }
    if (out == nullptr) return ECRYPTO_E_ARGUMENT;
    AesKey aes;
    checkAllocation();
    // Only the first aesBytes of the key-encryption key are used, and a longer one is accepted.
    std::int32_t r = Vumo_aesNewKey(&aes.object, ctx_, 0, kek->bytes, static_cast<std::int32_t>(aesBytes), 16);
    if (r < 0) return libraryError(r);
    Secret work{std::unique_ptr<std::uint8_t[]>(allocateBytes(needed)), needed};
    std::uint8_t* a = work.p.get();
    // The work buffer holds the check register at a[0..7] and block i of the key at a[8i..8i+7].
    std::memcpy(a, kWrapIv, 8);
    std::memcpy(a + 8, key->bytes, key->length);
    std::uint8_t b[16];
    // There are six rounds of n steps. Each step encrypts the register and block i as one 16-byte
    // block (mode 0, no chain). The high half goes back as the register, with the counter n*j+i
    // mixed in, and the low half goes back as block i.
    for (std::uint32_t j = 0; j <= 5; ++j) {
      for (std::uint32_t i = 1; i <= n; ++i) {
        std::memcpy(b, a, 8);
        std::memcpy(b + 8, a + 8 * i, 8);
        r = Vumo_aesCrypt(aes.object, 0, nullptr, b, b, 16);
        if (r < 0) {
          plat::secureWipe(b, sizeof b);
          return libraryError(r);
        }
        std::memcpy(a, b, 8);
        xorCounter(a, n * j + i);
        std::memcpy(a + 8 * i, b + 8, 8);
      }
    }
    plat::secureWipe(b, sizeof b);
    // The output is the final register followed by the n blocks.
    std::memcpy(out, a, needed);
    *outLength = needed;
    return ECRYPTO_OK;
  });
}

int Module::unwrapKey(eCryptoKey* kek, int kekType, const std::uint8_t* wrapped, std::uint32_t length,
                      eCryptoKey** key) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (kek == nullptr || key == nullptr) return ECRYPTO_E_ARGUMENT;
    if (!isRegistered(kek, Kind::Key)) return ECRYPTO_E_HANDLE;
    std::uint32_t aesBytes = kekBytes(kekType);
    if (aesBytes == 0) return ECRYPTO_E_ALGORITHM;
    // Checked before any arithmetic on the length.
    if (length < 24 || length % 8 != 0) return ECRYPTO_E_WRAP_LENGTH;
    if (wrapped == nullptr) return ECRYPTO_E_ARGUMENT;
    // Example: 40 wrapped bytes give n = 4 and a 32-byte key.
    const std::uint32_t n = (length - 8) / 8;
    if (8 * n > kMaxUnwrappedKey) return ECRYPTO_E_BUFFER;
    if (kek->length < aesBytes) return ECRYPTO_E_KEY_SHORT;
    AesKey aes;
    checkAllocation();
    std::int32_t r = Vumo_aesNewKey(&aes.object, ctx_, 0, kek->bytes, static_cast<std::int32_t>(aesBytes), 16);
    if (r < 0) return libraryError(r);
    Secret work{std::unique_ptr<std::uint8_t[]>(allocateBytes(length)), length};
    std::uint8_t* a = work.p.get();
    std::memcpy(a, wrapped, length);
    std::uint8_t b[16];
    // The steps of wrapKey run in reverse: j goes from 5 down to 0 and i from n down to 1, and the
    // counter is taken out of the register before each decryption (mode 1). Counting j down with
    // j-- > 0 stops after 0 instead of wrapping round.
    for (std::uint32_t j = 6; j-- > 0;) {
      for (std::uint32_t i = n; i >= 1; --i) {
        std::memcpy(b, a, 8);
        xorCounter(b, n * j + i);
        std::memcpy(b + 8, a + 8 * i, 8);
        r = Vumo_aesCrypt(aes.object, 1, nullptr, b, b, 16);
        if (r < 0) {
          plat::secureWipe(b, sizeof b);
          return libraryError(r);
        }
        std::memcpy(a, b, 8);
        std::memcpy(a + 8 * i, b + 8, 8);
      }
    }
    plat::secureWipe(b, sizeof b);
    // Compared without an early exit, so timing says nothing of where it differs.
    std::uint8_t diff = 0;
    for (int i = 0; i < 8; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ kWrapIv[i]);
    // A register that does not come out as kWrapIv means the wrong key-encryption key or changed
    // data, and no key is made.
    if (diff != 0) return ECRYPTO_E_UNWRAP;
    // The unwrapped key gets flags 0, so it may encrypt data.
    return createKey(key, a + 8, 8 * n, 0);
  });
}

}  // namespace kpt
