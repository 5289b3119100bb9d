// Public-key operations per second beside OpenSSL's libcrypto, on the same
// keys: RSA-2048 signing and verification (PKCS#1 v1.5, SHA-1 digest) and
// DSA-1024 signing; signing also on ours with the vector path off.
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>
#include <openssl/evp.h>

#include <vector>

#include "vumo/bignum/ifma.h"
#include "crypto_ratio.h"
#include "vumo/dsa.h"
#include "vumo/rng.h"
#include "vumo/rsa.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a named big-number parameter of the key as unsigned big-endian bytes of minimal length;
// BN_clear_free wipes the number before freeing it.
Bytes param(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, b.data());
  BN_clear_free(bn);
  return b;
}

// The item points into b and holds no copy, so b must outlive its use; in Keys the vectors live
// until the constructor returns, after the key is built.
Vumo_item item(Bytes& b) { return {b.data(), static_cast<std::int32_t>(b.size())}; }

// Made once, on first use and outside timing; OpenSSL's keys and ours are built from the same
// numbers, so both libraries sign with the same key.
struct Keys {
  Vumo_ctx* ctx = nullptr;
  EVP_PKEY* rsa = nullptr;
  EVP_PKEY* dsa = nullptr;
  void* ourRsa = nullptr;
  void* ourDsa = nullptr;
  // 20 bytes, SHA-1's digest length, signed as given; no hashing happens inside the timing loop.
  std::uint8_t digest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

  Keys() {
    Vumo_ctxNew(&ctx);
    rsa = EVP_RSA_gen(2048);
    Bytes n = param(rsa, OSSL_PKEY_PARAM_RSA_N), e = param(rsa, OSSL_PKEY_PARAM_RSA_E),
          d = param(rsa, OSSL_PKEY_PARAM_RSA_D), p = param(rsa, OSSL_PKEY_PARAM_RSA_FACTOR1),
          q = param(rsa, OSSL_PKEY_PARAM_RSA_FACTOR2);
    Vumo_item in = item(n), ie = item(e), id = item(d), ip = item(p), iq = item(q);
    // Ours from OpenSSL's modulus, exponents and both primes.
    Vumo_rsaKeyFromParts(&ourRsa, ctx, &in, &ie, &id, &ip, &iq);

    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* params = nullptr;
    EVP_PKEY_paramgen_init(pc);
    EVP_PKEY_CTX_set_dsa_paramgen_bits(pc, 1024);
    EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pc, 160);
    EVP_PKEY_paramgen(pc, &params);
    EVP_PKEY_CTX_free(pc);
    pc = EVP_PKEY_CTX_new(params, nullptr);
    EVP_PKEY_keygen_init(pc);
    EVP_PKEY_keygen(pc, &dsa);
    EVP_PKEY_CTX_free(pc);
    EVP_PKEY_free(params);
    Bytes dp = param(dsa, OSSL_PKEY_PARAM_FFC_P), dq = param(dsa, OSSL_PKEY_PARAM_FFC_Q),
          dg = param(dsa, OSSL_PKEY_PARAM_FFC_G), dy = param(dsa, OSSL_PKEY_PARAM_PUB_KEY),
          dx = param(dsa, OSSL_PKEY_PARAM_PRIV_KEY);
    Vumo_item a = item(dp), b = item(dq), c = item(dg), y = item(dy), x = item(dx);
    // Ours from the domain parameters p, q and g, the public y and the private x.
    Vumo_dsaKeyFromParts(&ourDsa, ctx, &a, &b, &c, &y, &x);
  }
};

Keys& keys() {
  static Keys k;
  return k;
}

// A sign or verify context with SHA-1 as the declared digest; PKCS#1 v1.5 padding is set only for
// RSA keys.
EVP_PKEY_CTX* opensslCtx(EVP_PKEY* key, bool sign, bool rsa) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
  if (sign) {
    EVP_PKEY_sign_init(c);
  } else {
    EVP_PKEY_verify_init(c);
  }
  if (rsa) EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(c, EVP_sha1());
  return c;
}

void vumo(benchmark::State& state, int which) {
  Keys& k = keys();
  std::uint8_t sig[256];
  // The verify case signs once first, so sig holds a valid 256-byte signature.
  if (which == 1) Vumo_rsaSign(k.ourRsa, 0x23, nullptr, k.digest, 20, sig);
  for (auto _ : state) {
    std::int32_t r = which == 0   ? Vumo_rsaSign(k.ourRsa, 0x23, nullptr, k.digest, 20, sig)
                     : which == 1 ? Vumo_rsaVerify(k.ourRsa, 0x23, nullptr, k.digest, 20, sig, 256)
                                  : Vumo_dsaSign(k.ourDsa, 0, nullptr, k.digest, 20, sig);
    // A result of zero or below counts as failure and marks the case as errored.
    if (r <= 0) state.SkipWithError("operation failed");
    benchmark::DoNotOptimize(sig);
  }
}

// Ours with the vector exponentiation off, as on processors without it.
void portable(benchmark::State& state, int which) {
  // The flag is process-wide, so it is switched back on after the run and later cases use the
  // vector path again.
  vumo::bn::ifma::setDisabled(true);
  vumo(state, which);
  vumo::bn::ifma::setDisabled(false);
}

void openssl(benchmark::State& state, int which) {
  Keys& k = keys();
  // which 2 selects the DSA key; 0 and 1 select RSA.
  EVP_PKEY* key = which == 2 ? k.dsa : k.rsa;
  // which 0 gives an RSA signing context, 1 RSA verifying, 2 DSA signing.
  EVP_PKEY_CTX* c = opensslCtx(key, which != 1, which != 2);
  std::uint8_t sig[256];
  size_t len = sizeof sig;
  // The verify case signs once with a separate signing context; len keeps that signature's length
  // for every verify.
  if (which == 1) {
    EVP_PKEY_CTX* s = opensslCtx(key, true, true);
    EVP_PKEY_sign(s, sig, &len, k.digest, 20);
    EVP_PKEY_CTX_free(s);
  }
  for (auto _ : state) {
    size_t n = sizeof sig;
    // n is reset per iteration because EVP_PKEY_sign writes the length back; both calls return 1
    // on success.
    int r = which == 1 ? EVP_PKEY_verify(c, sig, len, k.digest, 20) : EVP_PKEY_sign(c, sig, &n, k.digest, 20);
    if (r != 1) state.SkipWithError("operation failed");
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_CTX_free(c);
}

// Names such as "vumo/rsa2048_sign", "openssl/rsa2048_sign" and "portable/rsa2048_sign" are what
// the reporter pairs; RSA verification has no portable case.
BENCHMARK_CAPTURE(vumo, rsa2048_sign, 0);
BENCHMARK_CAPTURE(openssl, rsa2048_sign, 0);
BENCHMARK_CAPTURE(portable, rsa2048_sign, 0);
BENCHMARK_CAPTURE(vumo, rsa2048_verify, 1);
BENCHMARK_CAPTURE(openssl, rsa2048_verify, 1);
BENCHMARK_CAPTURE(vumo, dsa1024_sign, 2);
BENCHMARK_CAPTURE(openssl, dsa1024_sign, 2);
BENCHMARK_CAPTURE(portable, dsa1024_sign, 2);

}  // namespace

VUMO_BENCHMARK_MAIN_WITH_RATIOS()
