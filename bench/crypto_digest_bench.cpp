// Digest throughput on 8 KB buffers, beside OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <vector>

#include "crypto_ratio.h"
#include "vumo/digest.h"

namespace {

// Every case hashes this many bytes per iteration, so the bytes-processed figure compares both
// libraries on equal input.
constexpr std::size_t kBuffer = 8192;

const std::vector<std::uint8_t>& buffer() {
  // Built once, on first use, and shared by every case, so filling it is never timed. Each byte is
  // the low eight bits of i*131+7, so bytes 0, 1 and 2 are 7, 138 and 13 (269 mod 256).
  static std::vector<std::uint8_t> b = [] {
    std::vector<std::uint8_t> v(kBuffer);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return v;
  }();
  return b;
}

void vumo(benchmark::State& state, Vumo_digestFn fn) {
  const auto& b = buffer();
  // 64 bytes holds the longest digest measured, SHA-512's.
  std::uint8_t out[64];
  for (auto _ : state) {
    fn(nullptr, b.data(), static_cast<std::uint32_t>(b.size()), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void openssl(benchmark::State& state, const char* name) {
  const auto& b = buffer();
  // Fetched once outside the loop, so only the per-iteration init, update and final are timed.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[64];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

// The captured names, such as "vumo/sha1" and "openssl/sha1", are the pairs the ratio reporter
// matches by prefix.
BENCHMARK_CAPTURE(vumo, sha1, &Vumo_sha1Digest);
BENCHMARK_CAPTURE(openssl, sha1, "SHA1");
BENCHMARK_CAPTURE(vumo, sha256, &Vumo_sha256Digest);
BENCHMARK_CAPTURE(openssl, sha256, "SHA256");
BENCHMARK_CAPTURE(vumo, sha512, &Vumo_sha512Digest);
BENCHMARK_CAPTURE(openssl, sha512, "SHA512");
BENCHMARK_CAPTURE(vumo, md5, &Vumo_md5Digest);
BENCHMARK_CAPTURE(openssl, md5, "MD5");

}  // namespace

VUMO_BENCHMARK_MAIN_WITH_RATIOS()
