// The flat C interface over one module instance that lives exactly as long
// as the library. A shared object cannot refuse to load from its
// constructor, so a module whose power-up failed stays loaded but frozen in
// its error state: every call then reports the failure.
#include <new>

#include "kptcrypto.h"
#include "module.h"

namespace {

// The single instance every export forwards to. It is null when the load could not allocate it,
// and null again after unload.
kpt::Module* g_module = nullptr;

// Runs when the shared object loads. The nothrow new keeps an allocation failure from escaping a
// load-time constructor. powerUp's failures leave the instance in its error state instead of
// stopping the load.
__attribute__((constructor)) void loadModule() {
  g_module = new (std::nothrow) kpt::Module();
  if (g_module != nullptr) g_module->powerUp();
}

// Runs at unload. The Module destructor destroys every remaining handle before the pointer is
// cleared, so a later export takes with's null path.
__attribute__((destructor)) void unloadModule() {
  delete g_module;
  g_module = nullptr;
}

// Without an instance (the load had no memory) every call reports ECRYPTO_E_MEMORY.
template <class F>
int with(F&& f) {
  // f is called before with returns, so the arguments each export's lambda captures by reference
  // are still alive while it runs.
  return g_module != nullptr ? f(*g_module) : ECRYPTO_E_MEMORY;
}

}  // namespace

extern "C" {

// The lifecycle exports take no handles and pass the Module's int codes back unchanged.
int eCryptoStartup(void) { return with([](kpt::Module& m) { return m.startup(); }); }
int eCryptoShutdown(void) { return with([](kpt::Module& m) { return m.shutdown(); }); }
// The certificate carries no length, so login reads its DER header to learn how far it may read.
int eCryptoLogin(int role, const unsigned char* certificate) {
  return with([&](kpt::Module& m) { return m.login(role, certificate); });
}
int eCryptoLogout(void) { return with([](kpt::Module& m) { return m.logout(); }); }
// Reports the last error as the module stored it. In the error state that is the frozen code of
// the failure.
int eCryptoGetLastError(void) { return with([](kpt::Module& m) { return m.getLastError(); }); }
int eCryptoRunSelfTests(void) { return with([](kpt::Module& m) { return m.runSelfTests(); }); }

// The header's handle types go straight to the Module. Each handle is checked against the registry
// there, not here.
int eCryptoDigestInit(eCryptoDigestContext_t** digest, int algorithm) {
  return with([&](kpt::Module& m) { return m.digestInit(digest, algorithm); });
}
// unsigned int lengths are handed to std::uint32_t parameters unchanged.
int eCryptoDigestUpdate(eCryptoDigestContext_t* digest, const unsigned char* data, unsigned int length) {
  return with([&](kpt::Module& m) { return m.digestUpdate(digest, data, length); });
}
int eCryptoDigestFinal(eCryptoDigestContext_t* digest, unsigned char* out, unsigned int length) {
  return with([&](kpt::Module& m) { return m.digestFinal(digest, out, length); });
}
int eCryptoDestroyDigest(eCryptoDigestContext_t** digest) {
  return with([&](kpt::Module& m) { return m.destroyDigest(digest); });
}

// encrypt and decrypt share one parameter list. outLength is both read and written through its
// pointer.
int eCryptoEncrypt(eCryptoKey_t* key, int algorithm, const unsigned char* iv, unsigned int ivLength,
                   const unsigned char* in, unsigned int length, unsigned char* out, unsigned int* outLength) {
  return with([&](kpt::Module& m) { return m.encrypt(key, algorithm, iv, ivLength, in, length, out, outLength); });
}
int eCryptoDecrypt(eCryptoKey_t* key, int algorithm, const unsigned char* iv, unsigned int ivLength,
                   const unsigned char* in, unsigned int length, unsigned char* out, unsigned int* outLength) {
  return with([&](kpt::Module& m) { return m.decrypt(key, algorithm, iv, ivLength, in, length, out, outLength); });
}

// Symmetric keys are generated, imported or destroyed, and wrapped or unwrapped under a
// key-encryption key whose type is kekType.
int eCryptoGenerateKey(eCryptoKey_t** key, unsigned int length) {
  return with([&](kpt::Module& m) { return m.generateKey(key, length); });
}
int eCryptoImportKey(eCryptoKey_t** key, const unsigned char* bytes, unsigned int length) {
  return with([&](kpt::Module& m) { return m.importKey(key, bytes, length); });
}
int eCryptoDestroyKey(eCryptoKey_t** key) { return with([&](kpt::Module& m) { return m.destroyKey(key); }); }
int eCryptoWrapKey(eCryptoKey_t* kek, int kekType, eCryptoKey_t* key, unsigned char* out, unsigned int* outLength) {
  return with([&](kpt::Module& m) { return m.wrapKey(kek, kekType, key, out, outLength); });
}
int eCryptoUnwrapKey(eCryptoKey_t* kek, int kekType, const unsigned char* wrapped, unsigned int length,
                     eCryptoKey_t** key) {
  return with([&](kpt::Module& m) { return m.unwrapKey(kek, kekType, wrapped, length, key); });
}

// Generation sets both outputs to the same pair handle, flagged as both halves. Each half is then
// destroyed through its own destroy export.
int eCryptoGenerateKeyPair(eCryptoKeyPair_t** publicKey, eCryptoKeyPair_t** privateKey, int algorithm,
                           unsigned int bits) {
  return with([&](kpt::Module& m) { return m.generateKeyPair(publicKey, privateKey, algorithm, bits); });
}
// The public and private imports differ only in the DER form the library parses and the half the
// new pair is marked with.
int eCryptoImportPublicKey(eCryptoKeyPair_t** pair, const unsigned char* der, unsigned int length) {
  return with([&](kpt::Module& m) { return m.importPublicKey(pair, der, length); });
}
int eCryptoImportPrivateKey(eCryptoKeyPair_t** pair, const unsigned char* der, unsigned int length) {
  return with([&](kpt::Module& m) { return m.importPrivateKey(pair, der, length); });
}
// Export with a null out, or with too small a length, returns ECRYPTO_E_BUFFER and writes the
// needed length back.
int eCryptoExportPublicKey(eCryptoKeyPair_t* pair, unsigned char* out, unsigned int* length) {
  return with([&](kpt::Module& m) { return m.exportPublicKey(pair, out, length); });
}
int eCryptoExportPrivateKey(eCryptoKeyPair_t* pair, unsigned char* out, unsigned int* length) {
  return with([&](kpt::Module& m) { return m.exportPrivateKey(pair, out, length); });
}
int eCryptoDestroyPublicKey(eCryptoKeyPair_t** pair) {
  return with([&](kpt::Module& m) { return m.destroyPublicKey(pair); });
}
int eCryptoDestroyPrivateKey(eCryptoKeyPair_t** pair) {
  return with([&](kpt::Module& m) { return m.destroyPrivateKey(pair); });
}
// Signing needs the private half and at least 40 bytes of room in *outLength. Verifying needs the
// public half and a 40-byte signature.
int eCryptoDigitalSign(eCryptoKeyPair_t* pair, int algorithm, const unsigned char* data, unsigned int length,
                       unsigned char* out, unsigned int* outLength) {
  return with([&](kpt::Module& m) { return m.digitalSign(pair, algorithm, data, length, out, outLength); });
}
int eCryptoDigitalVerify(eCryptoKeyPair_t* pair, int algorithm, const unsigned char* data, unsigned int length,
                         const unsigned char* signature, unsigned int signatureLength) {
  return with([&](kpt::Module& m) {
    return m.digitalVerify(pair, algorithm, data, length, signature, signatureLength);
  });
}

}  // extern "C"
