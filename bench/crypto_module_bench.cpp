// The cryptographic module's API (the shared library opened as outside
// callers open it) beside the crypto library called directly and OpenSSL's
// libcrypto, in one run: AES-128-CBC and triple-DES-CBC on 8 KB, SHA-1 of
// 8 KB (init, update, final) and DSA-1024 signing and verification. The
// module/library ratio, against the library as the module builds it, is the
// cost of its handles, locks and checks.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto_ratio.h"
#include "kptcrypto.h"
#include "vumo/cipher.h"
#include "vumo/digest.h"
#include "vumo/dsa.h"
#include "vumo/keys.h"
#include "vumo/rng.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBuf = 8192;

// Fills n bytes with seed + i*31, keeping the low eight bits, so bytes(16, 3) starts 3, 34, 65.
// Equal seeds give equal bytes, which is how the three cipher and SHA-1 cases share input and IV.
Bytes bytes(std::size_t n, std::uint8_t seed) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 31);
  return v;
}

// The module, logged in as the user, with a key per cipher and a DSA pair
// that OpenSSL made (the same key for all three).
struct Module {
  void* lib = nullptr;
// Each use declares a null function pointer field of the same name and of the type the header
// declares for it, so calls through the field type-check like direct calls.
#define KPT_EXPORT(n) decltype(&::n) n = nullptr;
  KPT_EXPORT(eCryptoLogin)
  KPT_EXPORT(eCryptoGenerateKey)
  KPT_EXPORT(eCryptoEncrypt)
  KPT_EXPORT(eCryptoDigestInit)
  KPT_EXPORT(eCryptoDigestUpdate)
  KPT_EXPORT(eCryptoDigestFinal)
  KPT_EXPORT(eCryptoDestroyDigest)
  KPT_EXPORT(eCryptoImportPrivateKey)
  KPT_EXPORT(eCryptoImportPublicKey)
  KPT_EXPORT(eCryptoDigitalSign)
  KPT_EXPORT(eCryptoDigitalVerify)
#undef KPT_EXPORT
  eCryptoKey_t* aes = nullptr;
  eCryptoKey_t* tdes = nullptr;
  // Every module case checks this flag and skips when it is false, which covers a failed load, an
  // empty certificate and a refused login or key.
  bool ready = false;

  Module() {
    // RTLD_NOW resolves all the module's symbols at load; RTLD_LOCAL keeps them from satisfying
    // lookups in later-loaded libraries. On failure the constructor returns with ready false.
    lib = dlopen((std::string(ZAN_INSTALL_DIR) + "/libkptcrypto.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
// Binds each field to the symbol spelt like it, cast to the field's own type.
#define KPT_BIND(n) n = reinterpret_cast<decltype(&::n)>(dlsym(lib, #n));
    KPT_BIND(eCryptoLogin) KPT_BIND(eCryptoGenerateKey) KPT_BIND(eCryptoEncrypt) KPT_BIND(eCryptoDigestInit)
    KPT_BIND(eCryptoDigestUpdate) KPT_BIND(eCryptoDigestFinal) KPT_BIND(eCryptoDestroyDigest)
    KPT_BIND(eCryptoImportPrivateKey) KPT_BIND(eCryptoImportPublicKey) KPT_BIND(eCryptoDigitalSign)
    KPT_BIND(eCryptoDigitalVerify)
#undef KPT_BIND
    std::ifstream in(KPTCRYPTO_USER_DER, std::ios::binary);
    // Reads the whole certificate; a file that cannot be opened gives an empty vector, and ready
    // stays false without a login attempt.
    Bytes cert{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The && chain runs each step only if the previous one returned 0: login, then a 16-byte key
    // for AES-128 and a 24-byte key for triple-DES.
    ready = !cert.empty() && eCryptoLogin(eCryptoRoleUser, cert.data()) == 0 && eCryptoGenerateKey(&aes, 16) == 0 &&
            eCryptoGenerateKey(&tdes, 24) == 0;
  }
};

// A function-local static, so the load, login and key generation happen once, on the first module
// case, outside any timing loop, and every module case shares them.
Module& module() {
  static Module m;
  return m;
}

// One DSA-1024 key with a 160-bit q, made by OpenSSL on first use, and its DER encodings: pkcs8
// for private-key import and spki for public-key import. The module and the library both import
// these bytes.
struct Dsa {
  EVP_PKEY* key = nullptr;
  Bytes pkcs8, spki;
  Dsa() {
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* params = nullptr;
    EVP_PKEY_paramgen_init(pc);
    EVP_PKEY_CTX_set_dsa_paramgen_bits(pc, 1024);
    EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pc, 160);
    EVP_PKEY_paramgen(pc, &params);
    EVP_PKEY_CTX_free(pc);
    // The key-generation context is built from the generated parameters, so the key uses those
    // domain parameters.
    pc = EVP_PKEY_CTX_new(params, nullptr);
    EVP_PKEY_keygen_init(pc);
    EVP_PKEY_keygen(pc, &key);
    EVP_PKEY_CTX_free(pc);
    EVP_PKEY_free(params);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    // With *der null, i2d allocates the buffer and returns its length; the bytes are copied into
    // the vector and the buffer freed.
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    pkcs8.assign(der, der + n);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    // Cleared so i2d_PUBKEY allocates a fresh buffer instead of writing through the one just
    // freed.
    der = nullptr;
    n = i2d_PUBKEY(key, &der);
    spki.assign(der, der + n);
    OPENSSL_free(der);
  }
};

Dsa& dsa() {
  static Dsa d;
  return d;
}

// The 32-byte message all DSA cases sign and verify: 7, 38, 69 and so on.
const Bytes& message() {
  static const Bytes m = bytes(32, 7);
  return m;
}

// ---- ciphers ----

void moduleCipher(benchmark::State& state, int which) {
  // which 0 is AES-128-CBC and 1 is triple-DES-CBC, as the registrations pass them.
  Module& m = module();
  if (!m.ready) {
    state.SkipWithError("module not ready");
    return;
  }
  // Input and IV use the same seeds in all three cipher cases; the module encrypts under its own
  // generated keys.
  auto in = bytes(kBuf, 2), out = bytes(kBuf, 0), iv = bytes(16, 3);
  // Padding is off because 8192 is a multiple of both block sizes (16 and 8), so the output is
  // exactly as long as the input.
  const int algorithm = (which == 0 ? eCryptoAes128Cbc : eCryptoTdesCbc) | eCryptoNoPadding;
  for (auto _ : state) {
    // n is passed by pointer, so it is set back to the buffer size before every call and each call
    // sees the same capacity.
    unsigned n = kBuf;
    m.eCryptoEncrypt(which == 0 ? m.aes : m.tdes, algorithm, iv.data(), 16, in.data(), kBuf, out.data(), &n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
}

void libraryCipher(benchmark::State& state, int which) {
  // The library context and key are made before the loop and released after it, so only the
  // encryption is timed.
  Vumo_ctx* ctx = nullptr;
  Vumo_ctxNew(&ctx);
  void* key = nullptr;
  auto k = bytes(24, 1);
  if (which == 0) {
    // AES-128 takes the first 16 of the 24 key bytes; triple-DES takes all 24.
    Vumo_aesNewKey(&key, ctx, 0, k.data(), 16, 16);
  } else {
    Vumo_desNewKey(&key, ctx, 0, k.data(), 24);
  }
  auto in = bytes(kBuf, 2), out = bytes(kBuf, 0), iv = bytes(16, 3);
  for (auto _ : state) {
    // The module copies the IV per call; so does this.
    Bytes chain = iv;
    (which == 0 ? Vumo_aesCrypt : Vumo_desCrypt)(key, 0, chain.data(), in.data(), out.data(), kBuf);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
  // The key is released before the context it was made in.
  Vumo_release(&key);
  Vumo_release(&ctx);
}

void opensslCipher(benchmark::State& state, int which) {
  auto k = bytes(24, 1), iv = bytes(16, 3);
  // The output has room to spare because EVP_EncryptUpdate may in general write up to one block
  // more than its input.
  auto in = bytes(kBuf, 2), out = bytes(kBuf + 32, 0);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    // Init runs every iteration with the same IV, so each iteration restarts the chain, as the
    // module and library cases do.
    EVP_EncryptInit_ex(c, which == 0 ? EVP_aes_128_cbc() : EVP_des_ede3_cbc(), nullptr, k.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(c, 0);
    // No EncryptFinal follows; with padding off and whole blocks it would add no output, so only
    // the update's work is timed.
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(kBuf));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
  EVP_CIPHER_CTX_free(c);
}

// ---- SHA-1 ----

void moduleSha1(benchmark::State& state) {
  Module& m = module();
  if (!m.ready) {
    state.SkipWithError("module not ready");
    return;
  }
  auto in = bytes(kBuf, 2);
  // SHA-1's digest is 20 bytes.
  std::uint8_t out[20];
  for (auto _ : state) {
    // The digest context is created and destroyed inside the loop, so the module's allocation and
    // handle costs are timed along with the hash.
    eCryptoDigestContext_t* d = nullptr;
    m.eCryptoDigestInit(&d, ECRYPTO_DIGEST_SHA1);
    m.eCryptoDigestUpdate(d, in.data(), kBuf);
    m.eCryptoDigestFinal(d, out, 20);
    m.eCryptoDestroyDigest(&d);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
}

void librarySha1(benchmark::State& state) {
  Vumo_ctx* ctx = nullptr;
  Vumo_ctxNew(&ctx);
  auto in = bytes(kBuf, 2);
  std::uint8_t out[20];
  for (auto _ : state) {
    // Zero-initialised and then init, update, final and free every iteration, matching the
    // module's lifecycle.
    Vumo_digest d{};
    Vumo_digestInit(&d, ctx, Vumo_sha1New, Vumo_sha1Digest);
    Vumo_digestUpdate(&d, in.data(), kBuf);
    Vumo_digestFinal(&d, out);
    Vumo_digestFree(&d);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
  Vumo_release(&ctx);
}

void opensslSha1(benchmark::State& state) {
  auto in = bytes(kBuf, 2);
  unsigned char out[20];
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  for (auto _ : state) {
    unsigned n = 0;
    // One context, allocated outside the loop; DigestInit_ex resets it for each iteration.
    EVP_DigestInit_ex(c, EVP_sha1(), nullptr);
    EVP_DigestUpdate(c, in.data(), kBuf);
    EVP_DigestFinal_ex(c, out, &n);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
  EVP_MD_CTX_free(c);
}

// ---- DSA-1024 ----

void moduleDsa(benchmark::State& state, bool verify) {
  Module& m = module();
  Dsa& k = dsa();
  eCryptoKeyPair_t *priv = nullptr, *pub = nullptr;
  // The imports run only if the module is ready, and any failure skips the case; both happen
  // before timing.
  if (!m.ready || m.eCryptoImportPrivateKey(&priv, k.pkcs8.data(), static_cast<unsigned>(k.pkcs8.size())) != 0 ||
      m.eCryptoImportPublicKey(&pub, k.spki.data(), static_cast<unsigned>(k.spki.size())) != 0) {
    state.SkipWithError("module not ready");
    return;
  }
  std::uint8_t sig[40];
  unsigned n = 40;
  // Signed once before the loop, so the verify case has a signature to check.
  m.eCryptoDigitalSign(priv, 0, message().data(), 32, sig, &n);
  for (auto _ : state) {
    if (verify) {
      benchmark::DoNotOptimize(m.eCryptoDigitalVerify(pub, 0, message().data(), 32, sig, 40));
    } else {
      // Reset because the sign writes the length back through the pointer.
      n = 40;
      m.eCryptoDigitalSign(priv, 0, message().data(), 32, sig, &n);
      benchmark::DoNotOptimize(sig);
    }
  }
}

void libraryDsa(benchmark::State& state, bool verify) {
  Dsa& k = dsa();
  Vumo_ctx* ctx = nullptr;
  Vumo_ctxNew(&ctx);
  void *priv = nullptr, *pub = nullptr;
  // Imports the same DER bytes the module case imports, so both sign with OpenSSL's key.
  Vumo_keyImport(&priv, ctx, VUMO_KEY_PKCS8, k.pkcs8.data(), static_cast<std::int32_t>(k.pkcs8.size()));
  Vumo_keyImport(&pub, ctx, VUMO_KEY_SPKI, k.spki.data(), static_cast<std::int32_t>(k.spki.size()));
  std::uint8_t sig[40];
  Vumo_dsaSign(priv, 1, nullptr, message().data(), 32, sig);
  for (auto _ : state) {
    if (verify) {
      benchmark::DoNotOptimize(Vumo_dsaVerify(pub, 1, nullptr, message().data(), 32, sig, 40));
    } else {
      Vumo_dsaSign(priv, 1, nullptr, message().data(), 32, sig);
      benchmark::DoNotOptimize(sig);
    }
  }
  // The keys are released before the context they were imported into.
  Vumo_release(&priv);
  Vumo_release(&pub);
  Vumo_release(&ctx);
}

void opensslDsa(benchmark::State& state, bool verify) {
  Dsa& k = dsa();
  std::uint8_t sig[64];
  // len holds the buffer size going in and the signature's length coming out; OpenSSL's DSA
  // signature is DER-encoded, so its length can vary, and verify is given this length.
  std::size_t len = sizeof sig;
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  // DigestSign hashes the 32-byte message with SHA-1 and signs the digest.
  EVP_DigestSignInit(c, nullptr, EVP_sha1(), nullptr, k.key);
  EVP_DigestSign(c, sig, &len, message().data(), 32);
  for (auto _ : state) {
    if (verify) {
      // The context was set up for signing above, so every iteration sets it up for verifying
      // again; the setup is timed with the check.
      EVP_DigestVerifyInit(c, nullptr, EVP_sha1(), nullptr, k.key);
      benchmark::DoNotOptimize(EVP_DigestVerify(c, sig, len, message().data(), 32));
    } else {
      std::size_t n = sizeof sig;
      EVP_DigestSignInit(c, nullptr, EVP_sha1(), nullptr, k.key);
      EVP_DigestSign(c, sig, &n, message().data(), 32);
      benchmark::DoNotOptimize(sig);
    }
  }
  EVP_MD_CTX_free(c);
}

// Each name is "module/", "vumo/" or "openssl/" plus a shared case, so the reporter pairs them:
// module against library and OpenSSL, library against OpenSSL.
BENCHMARK_CAPTURE(moduleCipher, aes128cbc_8k, 0)->Name("module/aes128cbc_8k");
BENCHMARK_CAPTURE(libraryCipher, aes128cbc_8k, 0)->Name("vumo/aes128cbc_8k");
BENCHMARK_CAPTURE(opensslCipher, aes128cbc_8k, 0)->Name("openssl/aes128cbc_8k");
BENCHMARK_CAPTURE(moduleCipher, des_ede3_cbc_8k, 1)->Name("module/des_ede3_cbc_8k");
BENCHMARK_CAPTURE(libraryCipher, des_ede3_cbc_8k, 1)->Name("vumo/des_ede3_cbc_8k");
BENCHMARK_CAPTURE(opensslCipher, des_ede3_cbc_8k, 1)->Name("openssl/des_ede3_cbc_8k");
BENCHMARK(moduleSha1)->Name("module/sha1_8k");
BENCHMARK(librarySha1)->Name("vumo/sha1_8k");
BENCHMARK(opensslSha1)->Name("openssl/sha1_8k");
BENCHMARK_CAPTURE(moduleDsa, sign, false)->Name("module/dsa1024_sign");
BENCHMARK_CAPTURE(libraryDsa, sign, false)->Name("vumo/dsa1024_sign");
BENCHMARK_CAPTURE(opensslDsa, sign, false)->Name("openssl/dsa1024_sign");
BENCHMARK_CAPTURE(moduleDsa, verify, true)->Name("module/dsa1024_verify");
BENCHMARK_CAPTURE(libraryDsa, verify, true)->Name("vumo/dsa1024_verify");
BENCHMARK_CAPTURE(opensslDsa, verify, true)->Name("openssl/dsa1024_verify");

}  // namespace

VUMO_BENCHMARK_MAIN_WITH_RATIOS()
