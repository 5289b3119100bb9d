// The module's bookkeeping: its state, the last error callers ask for, and
// the registry that tells a live handle from a forged or stale one.
#include "module.h"

#include <cstring>

#include "module_inline.h"
#include "plat/entropy.h"
#include "vumo/cipher.h"
#include "vumo/errors.h"

namespace kpt {

Module::Module() = default;

// Unload: every handle destroyed, the last error left at ECRYPTO_E_NO_USER, eCryptoStateError.
Module::~Module() {
  // Handles go first, so their library objects are released before the generator and its context,
  // which only the destructor releases.
  destroyAll();
  {
    // errorLock_ is taken before stateLock_, the same order record and fatal use.
    std::lock_guard<std::mutex> e(errorLock_);
    std::lock_guard<std::mutex> s(stateLock_);
    lastError_ = ECRYPTO_E_NO_USER;
    // From here, every call through call returns the frozen ECRYPTO_E_NO_USER.
    state_ = eCryptoStateError;
  }
  std::lock_guard<std::recursive_mutex> m(moduleLock_);
  Vumo_release(&generator_);
  Vumo_release(&generatorCtx_);
}

// Only a freshly constructed module in eCryptoStateLoaded may power up; any other state freezes
// it. The path runs from Stopped, through startup to Started, through the self-tests in the
// untested officer state, and ends with a logout whose outcome logoutLocked's switch decides.
void Module::powerUp() {
  std::lock_guard<std::recursive_mutex> m(moduleLock_);
  if (state() != eCryptoStateLoaded) {
    fatal(ECRYPTO_E_STATE);
    return;
  }
  setState(eCryptoStateStopped);
  // startup and runSelfTests record their own codes, so the failure passed to fatal is read back
  // through getLastError.
  if (startup() != 0) {
    fatal(getLastError());
    return;
  }
  // Start-up self-tests run with officer rights (state 4).
  setState(eCryptoStateOfficerUntested);
  if (runSelfTests() != 0) {
    fatal(getLastError());
    return;
  }
  logout();
}

std::uint32_t Module::state() {
  std::lock_guard<std::mutex> s(stateLock_);
  return state_;
}

int Module::getLastError() {
  std::lock_guard<std::mutex> e(errorLock_);
  return lastError_;
}

// The last error changes only outside the error state. ECRYPTO_E_SELF_TEST and ECRYPTO_E_MEMORY
// also enter the error state. The stored value is returned, so in the error state a caller gets
// the frozen code, not its own.
int Module::record(int code) {
  bool entered = false;
  int stored;
  {
    std::lock_guard<std::mutex> e(errorLock_);
    std::lock_guard<std::mutex> s(stateLock_);
    if (state_ != eCryptoStateError) {
      lastError_ = code;
      if (code == ECRYPTO_E_SELF_TEST || code == ECRYPTO_E_MEMORY) {
        state_ = eCryptoStateError;
        entered = true;
      }
    }
    stored = lastError_;
  }
  // destroyAll takes moduleLock_ and then registryLock_. It runs only after errorLock_ and
  // stateLock_ are released, which keeps registryLock_ apart from them.
  if (entered) destroyAll();
  return stored;
}

int Module::fatal(int code) {
  bool entered = false;
  int stored;
  {
    std::lock_guard<std::mutex> e(errorLock_);
    std::lock_guard<std::mutex> s(stateLock_);
    if (state_ != eCryptoStateError) {
      lastError_ = code;
      state_ = eCryptoStateError;
      entered = true;
    }
    stored = lastError_;
  }
  if (entered) destroyAll();
  return stored;
}

void Module::setState(std::uint32_t state) {
  bool entered = false;
  {
    std::lock_guard<std::mutex> s(stateLock_);
    // Once in eCryptoStateError, no setState changes it, so a logout or shutdown after a failure
    // leaves the module frozen.
    if (state_ == eCryptoStateError) return;  // final for the process
    state_ = state;
    entered = state == eCryptoStateError;
  }
  if (entered) destroyAll();
}

int Module::libraryError(std::int32_t code) {
  if (code == VUMO_E_MEMORY) return ECRYPTO_E_MEMORY;
  return ECRYPTO_LIBRARY_ERROR(code);
}

void Module::checkAllocation() {
#if defined(KPTCRYPTO_TEST_SEAMS)
  std::lock_guard<std::recursive_mutex> m(moduleLock_);
  // Test build only. A count of 0 throws bad_alloc, which call turns into ECRYPTO_E_MEMORY. A
  // count of 3 lets three allocations pass and fails the fourth. A count of -1 never reaches
  // either branch.
  if (seams_.failAllocationAfter == 0) throw std::bad_alloc();
  if (seams_.failAllocationAfter > 0) --seams_.failAllocationAfter;
#endif
}

std::uint8_t* Module::allocateBytes(std::size_t n) {
  checkAllocation();
  // A zero request still gets one byte, so the result is a distinct non-null pointer. The ()
  // zeroes every byte.
  return new std::uint8_t[n == 0 ? 1 : n]();
}

// ---- registry ----

void Module::registerHandle(void* handle, Kind kind) {
  // The record is allocated before registryLock_ is taken, so a throwing allocation leaves the
  // list untouched. New records are appended at the tail.
  Record* r = allocate<Record>();
  r->handle = handle;
  r->kind = kind;
  std::lock_guard<std::mutex> g(registryLock_);
  r->prev = tail_;
  r->next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = r;
  } else {
    head_ = r;
  }
  tail_ = r;
}

bool Module::isRegistered(const void* handle, Kind kind) {
  if (handle == nullptr) return false;
  std::lock_guard<std::mutex> g(registryLock_);
  // A linear scan that must match both pointer and kind, so a key pointer passed as a digest is
  // refused.
  for (Record* r = head_; r != nullptr; r = r->next) {
    if (r->handle == handle && r->kind == kind) return true;
  }
  return false;
}

bool Module::unregister(const void* handle, Kind kind) {
  Record* found = nullptr;
  {
    std::lock_guard<std::mutex> g(registryLock_);
    for (Record* r = head_; r != nullptr; r = r->next) {
      if (r->handle == handle && r->kind == kind) {
        found = r;
        break;
      }
    }
    // Unlinking falls back to head_ or tail_ when the record sits at an end. Removing the only
    // record sets both to null.
    if (found == nullptr) return false;
    (found->prev != nullptr ? found->prev->next : head_) = found->next;
    (found->next != nullptr ? found->next->prev : tail_) = found->prev;
  }
  // The record is wiped and freed outside the registry lock. The handle itself is left for the
  // caller to free.
  plat::secureWipe(found, sizeof *found);
  delete found;
  return true;
}

void Module::freeDigest(eCryptoDigestContext* digest) {
  Vumo_digestFree(&digest->digest);
  plat::secureWipe(digest, sizeof *digest);
  delete digest;
}

void Module::freeKey(eCryptoKey* key) {
  // Each cached cipher object is released whether or not it was ever made.
  for (void** object : {&key->des, &key->tdes, &key->aes128, &key->aes192, &key->aes256}) Vumo_release(object);
  if (key->bytes != nullptr) {
    // The key bytes are wiped over their recorded length before delete.
    plat::secureWipe(key->bytes, key->length);
    delete[] key->bytes;
  }
  plat::secureWipe(key, sizeof *key);
  delete key;
}

void Module::freePair(eCryptoKeyPair* pair) {
  Vumo_release(&pair->key);
  plat::secureWipe(pair, sizeof *pair);
  delete pair;
}

void Module::destroyHandle(void* handle, Kind kind) {
  switch (kind) {
    case Kind::Digest: freeDigest(static_cast<eCryptoDigestContext*>(handle)); break;
    case Kind::Key: freeKey(static_cast<eCryptoKey*>(handle)); break;
    case Kind::Pair: freePair(static_cast<eCryptoKeyPair*>(handle)); break;
  }
}

// Holds the module lock for the whole walk, so no operation sees a handle
// half destroyed; then drops the login's context and authority.
void Module::destroyAll() {
  // moduleLock_ is recursive, so destroyAll can also be reached from operations, record and fatal
  // that already hold it.
  std::lock_guard<std::recursive_mutex> m(moduleLock_);
  for (;;) {
    Record* r;
    {
      std::lock_guard<std::mutex> g(registryLock_);
      r = head_;
      if (r == nullptr) break;
      head_ = r->next;
      if (head_ != nullptr) {
        head_->prev = nullptr;
      } else {
        tail_ = nullptr;
      }
    }
    destroyHandle(r->handle, r->kind);
    plat::secureWipe(r, sizeof *r);
    delete r;
  }
  // The login's context and authority go too, so the next login rebuilds them in setUpLogin.
  Vumo_release(&authority_);
  Vumo_release(&ctx_);
}

#if defined(KPTCRYPTO_TEST_SEAMS)
std::size_t Module::handleCount() {
  std::lock_guard<std::mutex> g(registryLock_);
  std::size_t n = 0;
  for (Record* r = head_; r != nullptr; r = r->next) ++n;
  return n;
}
#endif

// ---- life cycle ----

int Module::startup() {
  // Startup is allowed only from Stopped. Any handles are destroyed before the move to Started.
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    if (state() != eCryptoStateStopped) return ECRYPTO_E_STATE;
    destroyAll();
    setState(eCryptoStateStarted);
    return ECRYPTO_OK;
  });
}

int Module::shutdown() {
  return call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    // Shutdown is allowed from every state but Stopped. In the error state, call returns before
    // this body runs.
    if (state() == eCryptoStateStopped) return ECRYPTO_E_STATE;
    destroyAll();
    setState(eCryptoStateStopped);
    return ECRYPTO_OK;
  });
}

// The caller holds moduleLock_. An untested officer goes back to Started, while a tested officer,
// the user and Operational all end in Operational. Handles are destroyed first, so none outlives
// the role that made it.
int Module::logoutLocked() {
  switch (state()) {
    case eCryptoStateOfficerUntested:
      destroyAll();
      setState(eCryptoStateStarted);
      return ECRYPTO_OK;
    case eCryptoStateOfficerTested:
    case eCryptoStateOperational:
    case eCryptoStateUser:
      destroyAll();
      setState(eCryptoStateOperational);
      return ECRYPTO_OK;
    case eCryptoStateStopped:
    case eCryptoStateStarted:
      return ECRYPTO_E_STATE;
    default:
      return -1;  // no state to log out of: the caller freezes the module
  }
}

int Module::logout() {
  bool broken = false;
  int r = call([&] {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    int code = logoutLocked();
    if (code < 0) {
      broken = true;
      return ECRYPTO_E_STATE;
    }
    return code;
  });
  // The body only records ECRYPTO_E_STATE. fatal then freezes the module with that same code.
  return broken ? fatal(ECRYPTO_E_STATE) : r;
}

}  // namespace kpt
