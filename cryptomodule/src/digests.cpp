// SHA-1 digests. A caller holds only an opaque handle, so a digest's state
// never leaves the module and a stale handle is caught by the registry.
#include <cstring>

#include "module.h"
#include "module_inline.h"
#include "plat/entropy.h"
#include "vumo/errors.h"

namespace kpt {

// Only SHA-1 is accepted, and only in the user state. The new context is held by a Pending until
// it is registered. If the library fails or an allocation throws, the Pending frees the context
// through freeDigest. take() then hands the registered pointer to the caller.
int Module::digestInit(eCryptoDigestContext** digest, int algorithm) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (digest == nullptr) return ECRYPTO_E_ARGUMENT;
    if (algorithm != ECRYPTO_DIGEST_SHA1) return ECRYPTO_E_ALGORITHM;
    Pending<eCryptoDigestContext> made{allocate<eCryptoDigestContext>(), &Module::freeDigest};
    std::int32_t r = Vumo_digestInit(&made.p->digest, ctx_, Vumo_sha1New, Vumo_sha1Digest);
    if (r < 0) return libraryError(r);
    // Registration comes before take(), so if registering throws, the Pending still owns the
    // context and frees it.
    registerHandle(made.p, Kind::Digest);
    *digest = made.take();
    return ECRYPTO_OK;
  });
}

int Module::digestUpdate(eCryptoDigestContext* digest, const std::uint8_t* data, std::uint32_t length) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (digest == nullptr || (data == nullptr && length > 0)) return ECRYPTO_E_ARGUMENT;
    if (!isRegistered(digest, Kind::Digest)) return ECRYPTO_E_HANDLE;
    // An update after a successful final is refused with ECRYPTO_E_NO_USER, the same code a
    // missing login gets.
    if (digest->finished) return ECRYPTO_E_NO_USER;
    std::int32_t r = Vumo_digestUpdate(&digest->digest, data, length);
    return r < 0 ? libraryError(r) : ECRYPTO_OK;
  });
}

int Module::digestFinal(eCryptoDigestContext* digest, std::uint8_t* out, std::uint32_t length) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    // length may be 0 to 20. A zero length finishes the digest without copying, so out may then be
    // null. Length 8 copies the first 8 of the 20 digest bytes.
    if (digest == nullptr || length > 20 || (out == nullptr && length > 0)) return ECRYPTO_E_ARGUMENT;
    if (!isRegistered(digest, Kind::Digest)) return ECRYPTO_E_HANDLE;
    // A finished digest has nothing left to give: a second final is refused
    // like an update after it.
    if (digest->finished) return ECRYPTO_E_NO_USER;
    std::uint8_t full[20];
    std::int32_t r = Vumo_digestFinal(&digest->digest, full);
    if (r < 0) return libraryError(r);
    // finished is set only after the library succeeds, so a failed final leaves the handle
    // unfinished.
    digest->finished = true;
    if (length > 0) std::memcpy(out, full, length);
    // The full 20-byte digest on the stack is wiped even when only part of it was copied out.
    plat::secureWipe(full, sizeof full);
    return ECRYPTO_OK;
  });
}

int Module::destroyDigest(eCryptoDigestContext** digest) {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateUser) return ECRYPTO_E_NO_USER;
    if (digest == nullptr || *digest == nullptr) return ECRYPTO_E_ARGUMENT;
    // unregister both checks and removes the record. A second destroy of the same pointer
    // therefore finds no record and returns ECRYPTO_E_HANDLE without freeing again. The caller's
    // variable is nulled only on success.
    if (!unregister(*digest, Kind::Digest)) return ECRYPTO_E_HANDLE;
    freeDigest(*digest);
    *digest = nullptr;
    return ECRYPTO_OK;
  });
}

}  // namespace kpt
