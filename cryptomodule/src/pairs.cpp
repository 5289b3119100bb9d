// DSA key pairs. A generated pair signs and verifies once before it is
// handed out, so a faulty generator never gives away a broken key. Keys
// travel in the standard DER forms, and each half of a pair is destroyed on
// its own, since a caller may keep the public half longer.
#include <algorithm>
#include <cstring>
#include <limits>

#include "module.h"
#include "module_inline.h"
#include "vumo/dsa.h"
#include "vumo/errors.h"
#include "vumo/keys.h"

namespace kpt {
namespace {

// DSA signatures here are a fixed 40 bytes. Sign requires this much room, and verify accepts no
// other length.
constexpr std::int32_t kSignatureLength = 40;
// Lengths above the largest std::int32_t are refused, so the casts for the library never turn
// negative.
constexpr std::uint32_t kMaxLength = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

bool isDsa(const void* key) { return Vumo_isKind(key, &Vumo_kindDsa); }

}  // namespace

// Allowed only in the user state. A single allocated struct becomes both outputs: one registered
// pair with both half flags set.
int Module::generateKeyPair(eCryptoKeyPair** publicKey, eCryptoKeyPair** privateKey, int algorithm,
                            std::uint32_t bits) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (publicKey == nullptr || privateKey == nullptr) return ECRYPTO_E_ARGUMENT;
    // Nothing unregistered is ever handed out: a failure leaves both null.
    *publicKey = nullptr;
    *privateKey = nullptr;
    if (algorithm != ECRYPTO_PAIR_DSA) return ECRYPTO_E_ALGORITHM;
    // bits is passed to the library as std::int32_t, so any value above kMaxLength is rejected
    // first with the library's argument error.
    if (bits > kMaxLength) return ECRYPTO_LIBRARY_ERROR(VUMO_E_ARGUMENT);
    Pending<eCryptoKeyPair> made{allocate<eCryptoKeyPair>(), &Module::freePair};
    // A second allocation check comes before key generation, so the test seam can fail the call at
    // this point too.
    checkAllocation();
    std::int32_t r = Vumo_dsaNewKey(&made.p->key, ctx_, nullptr, static_cast<std::int32_t>(bits));
    if (r < 0) return libraryError(r);
    // Pairwise check: the new key's signature must verify with it.
    std::uint8_t data[32];
    // The message to sign is the bytes 0 through 31. The check needs only some fixed data, not a
    // secret.
    for (int i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>(i);
    std::uint8_t signature[kSignatureLength];
    r = Vumo_dsaSign(made.p->key, 1, nullptr, data, sizeof data, signature);
    if (r < 0) return libraryError(r);
#if defined(KPTCRYPTO_TEST_SEAMS)
    // Test build only. Flipping one bit of the signature makes verify fail, which drives the
    // refusal path.
    if (seams_.failPairwiseTest) signature[0] ^= 1;
#endif
    r = Vumo_dsaVerify(made.p->key, 1, nullptr, data, sizeof data, signature, kSignatureLength);
    if (r < 0) return libraryError(r);
    // Any result other than 1 is a failed check. The Pending then frees the key, and both outputs
    // stay null.
    if (r != 1) return ECRYPTO_LIBRARY_ERROR(VUMO_E_VERIFY);
    made.p->flags = kPairPublic | kPairPrivate;
    // The pair is registered before either output is set. *publicKey gets the same pointer as
    // *privateKey, and take() gives up the Pending's ownership last.
    registerHandle(made.p, Kind::Pair);
    *publicKey = made.p;
    *privateKey = made.take();
    return ECRYPTO_OK;
  });
}

// Shared by both imports. kind selects the DER form the library parses, and half is the only flag
// the new pair gets, so an imported public key cannot sign.
int Module::importPair(eCryptoKeyPair** pair, std::int32_t kind, std::uint32_t half, const std::uint8_t* der,
                       std::uint32_t length) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (pair == nullptr || der == nullptr || length == 0 || length > kMaxLength) return ECRYPTO_E_ARGUMENT;
    Pending<eCryptoKeyPair> made{allocate<eCryptoKeyPair>(), &Module::freePair};
    checkAllocation();
    std::int32_t r = Vumo_keyImport(&made.p->key, ctx_, kind, der, static_cast<std::int32_t>(length));
    if (r < 0) return libraryError(r);
    // Pairs sign and verify with DSA only; another algorithm's key is refused
    // here rather than at every later use.
    if (!isDsa(made.p->key)) return ECRYPTO_E_ALGORITHM;
    // flags holds only the imported half, so destroying that half frees the pair.
    made.p->flags = half;
    registerHandle(made.p, Kind::Pair);
    *pair = made.take();
    return ECRYPTO_OK;
  });
}

int Module::importPublicKey(eCryptoKeyPair** pair, const std::uint8_t* der, std::uint32_t length) {
  return importPair(pair, VUMO_KEY_SPKI, kPairPublic, der, length);
}

int Module::importPrivateKey(eCryptoKeyPair** pair, const std::uint8_t* der, std::uint32_t length) {
  return importPair(pair, VUMO_KEY_PKCS8, kPairPrivate, der, length);
}

int Module::exportPair(eCryptoKeyPair* pair, std::int32_t kind, std::uint32_t half, std::uint8_t* out,
                       std::uint32_t* length) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (pair == nullptr || length == nullptr) return ECRYPTO_E_ARGUMENT;
    if (!isRegistered(pair, Kind::Pair)) return ECRYPTO_E_HANDLE;
    // Asking for a half the pair lacks, such as the private DER of an imported public key, returns
    // ECRYPTO_E_ALGORITHM.
    if ((pair->flags & half) == 0) return ECRYPTO_E_ALGORITHM;
    // A null out is a size query with zero room. A *length above kMaxLength is clamped so the cast
    // stays non-negative.
    std::int32_t room = out == nullptr ? 0 : static_cast<std::int32_t>(std::min(*length, kMaxLength));
    std::int32_t r = Vumo_keyExport(pair->key, kind, out, room);
    // Negative results the library marks as error codes map to module errors. Any other negative
    // result is taken as a shortfall.
    if (r < 0 && Vumo_isErrorCode(static_cast<std::uint32_t>(r))) return libraryError(r);
    // The needed size is room minus r. With room 100 and r of -20, *length becomes 120 for the
    // caller's retry.
    if (r < 0) {
      *length = static_cast<std::uint32_t>(room - r);
      return ECRYPTO_E_BUFFER;
    }
    *length = static_cast<std::uint32_t>(r);
    return ECRYPTO_OK;
  });
}

int Module::exportPublicKey(eCryptoKeyPair* pair, std::uint8_t* out, std::uint32_t* length) {
  return exportPair(pair, VUMO_KEY_SPKI, kPairPublic, out, length);
}

int Module::exportPrivateKey(eCryptoKeyPair* pair, std::uint8_t* out, std::uint32_t* length) {
  return exportPair(pair, VUMO_KEY_PKCS8, kPairPrivate, out, length);
}

// A pair is freed when its last half goes; a handle that is not a registered
// pair is left alone, the caller's variable included.
int Module::destroyHalf(eCryptoKeyPair** pair, std::uint32_t half) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (pair == nullptr || *pair == nullptr) return ECRYPTO_E_ARGUMENT;
    eCryptoKeyPair* p = *pair;
    // The registry check comes before flags are touched, so an unknown pointer changes nothing.
    if (!isRegistered(p, Kind::Pair)) return ECRYPTO_E_HANDLE;
    // A generated pair starts with flags 3. destroyPublicKey leaves 2 and keeps the pair;
    // destroyPrivateKey then reaches 0, unregisters the pair and frees it. Clearing a half that is
    // already cleared leaves flags as they were, but still nulls the caller's variable.
    p->flags &= ~half;
    if (p->flags == 0) {
      unregister(p, Kind::Pair);
      freePair(p);
    }
    *pair = nullptr;
    return ECRYPTO_OK;
  });
}

int Module::destroyPublicKey(eCryptoKeyPair** pair) { return destroyHalf(pair, kPairPublic); }
int Module::destroyPrivateKey(eCryptoKeyPair** pair) { return destroyHalf(pair, kPairPrivate); }

int Module::digitalSign(eCryptoKeyPair* pair, int algorithm, const std::uint8_t* data, std::uint32_t length,
                        std::uint8_t* out, std::uint32_t* outLength) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    // out and outLength are both required; unlike export, signing offers no size query.
    if (pair == nullptr || outLength == nullptr || out == nullptr || (data == nullptr && length > 0) ||
        length > kMaxLength)
      return ECRYPTO_E_ARGUMENT;
    if (!isRegistered(pair, Kind::Pair)) return ECRYPTO_E_HANDLE;
    if (algorithm != ECRYPTO_SIGN_DSA) return ECRYPTO_E_ALGORITHM;
    // Room is checked before the half, so a public-only pair with too small a buffer gets
    // ECRYPTO_E_BUFFER.
    if (*outLength < static_cast<std::uint32_t>(kSignatureLength)) return ECRYPTO_E_BUFFER;
    if ((pair->flags & kPairPrivate) == 0) return ECRYPTO_E_ALGORITHM;
    // The library writes the signature straight into out, and *outLength then reports exactly 40.
    std::int32_t r = Vumo_dsaSign(pair->key, 1, nullptr, data, static_cast<std::int32_t>(length), out);
    if (r < 0) return libraryError(r);
    *outLength = kSignatureLength;
    return ECRYPTO_OK;
  });
}

int Module::digitalVerify(eCryptoKeyPair* pair, int algorithm, const std::uint8_t* data, std::uint32_t length,
                          const std::uint8_t* signature, std::uint32_t signatureLength) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (pair == nullptr || signature == nullptr || (data == nullptr && length > 0) || length > kMaxLength)
      return ECRYPTO_E_ARGUMENT;
    if (!isRegistered(pair, Kind::Pair)) return ECRYPTO_E_HANDLE;
    if (algorithm != ECRYPTO_SIGN_DSA) return ECRYPTO_E_ALGORITHM;
    if ((pair->flags & kPairPublic) == 0) return ECRYPTO_E_ALGORITHM;
    // A signature of the wrong length gets the same failed-verification code as a bad signature,
    // not an argument error.
    if (signatureLength != static_cast<std::uint32_t>(kSignatureLength))
      return ECRYPTO_LIBRARY_ERROR(VUMO_E_VERIFY);
    std::int32_t r = Vumo_dsaVerify(pair->key, 1, nullptr, data, static_cast<std::int32_t>(length), signature,
                                    kSignatureLength);
    if (r < 0) return libraryError(r);
    // Only a result of 1 is success; any other non-negative value returns the verify failure code.
    return r == 1 ? ECRYPTO_OK : ECRYPTO_LIBRARY_ERROR(VUMO_E_VERIFY);
  });
}

}  // namespace kpt
