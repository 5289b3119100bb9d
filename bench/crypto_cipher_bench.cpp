// Cipher throughput on 8 KB buffers, ours beside OpenSSL's libcrypto in the
// same run: AES-128-CBC, three-key triple-DES-CBC and RC4.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <vector>

#include "crypto_ratio.h"
#include "vumo/cipher.h"

namespace {

// 8192 bytes is a whole number of 16-byte AES blocks and 8-byte DES blocks, so no call needs
// padding.
constexpr size_t kBuf = 8192;

struct Ctx {
  void* h = nullptr;
  // The context comes from Vumo_alloc and goes back through Vumo_release when Ctx leaves scope.
  Ctx() { Vumo_alloc(&h, nullptr, &Vumo_typeCtx, sizeof(Vumo_ctx)); }
  ~Ctx() { Vumo_release(&h); }
  Vumo_ctx* get() { return static_cast<Vumo_ctx*>(h); }
};

// v[i] = seed + 31·i, taken mod 256; seed 2 gives 2, 33, 64, 95, and so on.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
  return v;
}

void oursBlock(benchmark::State& state, int which) {
  Ctx ctx;
  void* key = nullptr;
  // One 24-byte key serves both ciphers: AES is given 16 bytes of it, triple DES all 24.
  auto k = bytes(24, 1);
  Vumo_cryptFn fn = which == 0 ? Vumo_aesCrypt : Vumo_desCrypt;
  if (which == 0) {
    Vumo_aesNewKey(&key, ctx.get(), 0, k.data(), 16, 16);
  } else {
    Vumo_desNewKey(&key, ctx.get(), 0, k.data(), 24);
  }
  auto in = bytes(kBuf, 2), out = bytes(kBuf, 0), iv = bytes(16, 3);
  for (auto _ : state) {
    fn(key, 0, iv.data(), in.data(), out.data(), static_cast<int32_t>(kBuf));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
  Vumo_release(&key);
}

void oursRc4(benchmark::State& state) {
  Ctx ctx;
  void* key = nullptr;
  auto k = bytes(16, 1);
  Vumo_rc4NewKey(&key, ctx.get(), 0, k.data(), 16);
  auto in = bytes(kBuf, 2), out = bytes(kBuf, 0);
  for (auto _ : state) {
    Vumo_rc4Crypt(key, in.data(), out.data(), static_cast<int32_t>(kBuf));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
  Vumo_release(&key);
}

void openssl(benchmark::State& state, const EVP_CIPHER* cipher) {
  // Static, so each provider is loaded once per process; with a provider loaded explicitly,
  // OpenSSL 3 no longer loads the default on its own, hence both.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy, (void)deflt;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  auto k = bytes(24, 1), iv = bytes(16, 3);
  if (EVP_EncryptInit_ex(c, cipher, nullptr, k.data(), iv.data()) != 1) {
    state.SkipWithError("cipher not available");
    EVP_CIPHER_CTX_free(c);
    return;
  }
  // Padding off, as on our side; out keeps 32 spare bytes beyond kBuf for what EVP_EncryptUpdate
  // may write.
  EVP_CIPHER_CTX_set_padding(c, 0);
  auto in = bytes(kBuf, 2), out = bytes(kBuf + 32, 0);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(kBuf));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
  EVP_CIPHER_CTX_free(c);
}

// which selects the cipher as the BENCHMARK_CAPTURE lines pass it: 0 AES, 1 triple DES, 2 RC4.
void vumo(benchmark::State& s, int which) {
  if (which == 2) {
    oursRc4(s);
  } else {
    oursBlock(s, which);
  }
}

BENCHMARK_CAPTURE(vumo, aes128cbc, 0);
BENCHMARK_CAPTURE(openssl, aes128cbc, EVP_aes_128_cbc());
BENCHMARK_CAPTURE(vumo, des_ede3_cbc, 1);
BENCHMARK_CAPTURE(openssl, des_ede3_cbc, EVP_des_ede3_cbc());
BENCHMARK_CAPTURE(vumo, rc4, 2);
BENCHMARK_CAPTURE(openssl, rc4, EVP_rc4());

}  // namespace

VUMO_BENCHMARK_MAIN_WITH_RATIOS()
