#pragma once
// The module's core: state, last error, handle registry, login context,
// authority and key generator behind the flat exported API. The library's
// exports wrap one instance made at load and destroyed at unload.
//
// Locks and their order. moduleLock_ (recursive) covers every cryptographic
// operation, login, self-test, key creation, handle lookup-and-use and the
// destruction of handles; it is always taken first. Under it, or alone:
// errorLock_ then stateLock_ (the last error is stored only while the state
// is not eCryptoStateError, so both are held together), and registryLock_
// on its own, never together with the other two. Entering
// eCryptoStateError sets the state, releases those locks, then destroys
// every handle under the module lock; inside an operation that already
// holds it this happens inline.
//
// No exception leaves the core's public functions: memory exhaustion is
// reported as ECRYPTO_E_MEMORY and moves the module to eCryptoStateError.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "handles.h"
#include "vumo/object.h"
#include "vumo/rng.h"

namespace kpt {

#if defined(KPTCRYPTO_TEST_SEAMS)
// Faults a test build can inject; the shipped module has none of them.
struct Seams {
  bool corruptSelfTestVector = false;  // one expected value of the self-tests is wrong
  int failAllocationAfter = -1;        // allocations that still succeed; -1 never fails
  bool failPairwiseTest = false;       // a generated pair's check signature does not verify
};
// Shown every secret work buffer as it is about to be freed, after its wipe.
inline void (*g_secretFreed)(const std::uint8_t* p, std::size_t n) = nullptr;
#endif

class Module {
 public:
  Module();
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The power-up sequence of a load: start, run the self-tests in the
  // officer's state, log out. A failure leaves the module in
  // eCryptoStateError.
  void powerUp();

  int startup();
  int shutdown();
  int login(int role, const std::uint8_t* certificate);
  int logout();
  int getLastError();
  int runSelfTests();

  int digestInit(eCryptoDigestContext** digest, int algorithm);
  int digestUpdate(eCryptoDigestContext* digest, const std::uint8_t* data, std::uint32_t length);
  int digestFinal(eCryptoDigestContext* digest, std::uint8_t* out, std::uint32_t length);
  int destroyDigest(eCryptoDigestContext** digest);

  int encrypt(eCryptoKey* key, int algorithm, const std::uint8_t* iv, std::uint32_t ivLength,
              const std::uint8_t* in, std::uint32_t length, std::uint8_t* out, std::uint32_t* outLength);
  int decrypt(eCryptoKey* key, int algorithm, const std::uint8_t* iv, std::uint32_t ivLength,
              const std::uint8_t* in, std::uint32_t length, std::uint8_t* out, std::uint32_t* outLength);

  int generateKey(eCryptoKey** key, std::uint32_t length);
  int importKey(eCryptoKey** key, const std::uint8_t* bytes, std::uint32_t length);
  int destroyKey(eCryptoKey** key);
  int wrapKey(eCryptoKey* kek, int kekType, eCryptoKey* key, std::uint8_t* out, std::uint32_t* outLength);
  int unwrapKey(eCryptoKey* kek, int kekType, const std::uint8_t* wrapped, std::uint32_t length, eCryptoKey** key);

  int generateKeyPair(eCryptoKeyPair** publicKey, eCryptoKeyPair** privateKey, int algorithm, std::uint32_t bits);
  int importPublicKey(eCryptoKeyPair** pair, const std::uint8_t* der, std::uint32_t length);
  int importPrivateKey(eCryptoKeyPair** pair, const std::uint8_t* der, std::uint32_t length);
  int exportPublicKey(eCryptoKeyPair* pair, std::uint8_t* out, std::uint32_t* length);
  int exportPrivateKey(eCryptoKeyPair* pair, std::uint8_t* out, std::uint32_t* length);
  int destroyPublicKey(eCryptoKeyPair** pair);
  int destroyPrivateKey(eCryptoKeyPair** pair);
  int digitalSign(eCryptoKeyPair* pair, int algorithm, const std::uint8_t* data, std::uint32_t length,
                  std::uint8_t* out, std::uint32_t* outLength);
  int digitalVerify(eCryptoKeyPair* pair, int algorithm, const std::uint8_t* data, std::uint32_t length,
                    const std::uint8_t* signature, std::uint32_t signatureLength);

  std::uint32_t state();

#if defined(KPTCRYPTO_TEST_SEAMS)
  // Set seams before the module is shared between threads; arm the
  // allocation failure through its own call while it is.
  Seams& seams() { return seams_; }
  void failAllocationsAfter(int n) {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    seams_.failAllocationAfter = n;
  }
  std::size_t handleCount();
  // The key generator, to tell a kept one from a new one.
  const void* generator() {
    std::lock_guard<std::recursive_mutex> m(moduleLock_);
    return generator_;
  }
#endif

 private:
  struct Record {
    Record* next;
    Record* prev;
    void* handle;
    Kind kind;
  };

  // Runs an API body: the frozen last error in eCryptoStateError, else the
  // body's code recorded as the last error; exceptions become
  // ECRYPTO_E_MEMORY.
  template <class Body>
  int call(Body&& body);
  int record(int code);
  // Records the code and moves to eCryptoStateError whatever the code.
  int fatal(int code);
  void setState(std::uint32_t state);
  // A library failure: ECRYPTO_E_MEMORY for exhausted memory, else
  // ECRYPTO_LIBRARY_ERROR(code).
  static int libraryError(std::int32_t code);

  // Allocation through the test build's failing-allocation seam.
  template <class T>
  T* allocate();
  std::uint8_t* allocateBytes(std::size_t n);
  void checkAllocation();

  void registerHandle(void* handle, Kind kind);
  bool isRegistered(const void* handle, Kind kind);
  bool unregister(const void* handle, Kind kind);
  void destroyAll();
  static void destroyHandle(void* handle, Kind kind);
  static void freeDigest(eCryptoDigestContext* digest);
  static void freeKey(eCryptoKey* key);
  static void freePair(eCryptoKeyPair* pair);

  int logoutLocked();
  int setUpLogin(std::int32_t* libraryCode);
  int checkCertificate(int role, const std::uint8_t* certificate);
  int selfTestSequence();
  int knownAnswer(int cipher, const std::uint8_t* key, std::uint32_t keyLength, int decrypt,
                  const std::uint8_t* in, const std::uint8_t* expected, std::uint32_t length, Vumo_ctx* ctx);

  int createKey(eCryptoKey** out, const std::uint8_t* bytes, std::uint32_t length, std::uint32_t flags);
  int ensureGenerator();
  int crypt(bool decrypt, eCryptoKey* key, int algorithm, const std::uint8_t* iv, std::uint32_t ivLength,
            const std::uint8_t* in, std::uint32_t length, std::uint8_t* out, std::uint32_t* outLength);
  int importPair(eCryptoKeyPair** pair, std::int32_t kind, std::uint32_t half, const std::uint8_t* der,
                 std::uint32_t length);
  int exportPair(eCryptoKeyPair* pair, std::int32_t kind, std::uint32_t half, std::uint8_t* out,
                 std::uint32_t* length);
  int destroyHalf(eCryptoKeyPair** pair, std::uint32_t half);

  std::recursive_mutex moduleLock_;
  std::mutex errorLock_;
  std::mutex stateLock_;
  std::mutex registryLock_;

  std::uint32_t state_ = eCryptoStateLoaded;  // stateLock_
  int lastError_ = 0;        // errorLock_
  Record* head_ = nullptr;   // registryLock_
  Record* tail_ = nullptr;   // registryLock_

  // moduleLock_: the login's context and decoded authority, released
  // whenever every handle is destroyed; the key generator and the context
  // that owns it, kept for the module's lifetime.
  Vumo_ctx* ctx_ = nullptr;
  void* authority_ = nullptr;
  Vumo_ctx* generatorCtx_ = nullptr;
  Vumo_rng* generator_ = nullptr;

#if defined(KPTCRYPTO_TEST_SEAMS)
  Seams seams_;
#endif
};

}  // namespace kpt
