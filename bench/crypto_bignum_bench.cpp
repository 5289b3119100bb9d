// Modular exponentiations per second (modulus, base and exponent of the same
// size, odd modulus with its Montgomery data precomputed), beside OpenSSL's
// libcrypto; ours also on the portable path alone.
#include <openssl/bn.h>

#include <random>
#include <vector>

#include "vumo/bignum/ifma.h"
#include "crypto_ratio.h"
#include "vumo/bignum.h"

namespace {

// Words are least significant first: operands() makes index 0 odd and sets the top bit of back();
// mont holds the Montgomery data derived from m.
struct Operands {
  std::vector<Vumo_word> m, base, e, mont;
};

// Seeded with bits, so every run and both libraries see the same operands; n = bits / 32, e.g.
// 2048 bits gives 64 words.
Operands operands(int bits) {
  std::mt19937 rng(static_cast<unsigned>(bits));
  int n = bits / 32;
  Operands o;
  o.m.resize(static_cast<std::size_t>(n));
  o.base.resize(static_cast<std::size_t>(n));
  o.e.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    o.m[static_cast<std::size_t>(i)] = rng();
    o.base[static_cast<std::size_t>(i)] = rng();
    o.e[static_cast<std::size_t>(i)] = rng();
  }
  // An odd modulus is what Montgomery arithmetic needs; the top bits set on m and e make both full
  // length, so each run exponentiates over all the bits.
  o.m[0] |= 1;
  o.m.back() |= 0x80000000u;
  o.e.back() |= 0x80000000u;
  // With the modulus's top bit set and the base's cleared, the base is always below the modulus.
  o.base.back() &= 0x7FFFFFFFu;  // below the modulus
  o.mont.resize(static_cast<std::size_t>(Vumo_bnMontWords(n)));
  Vumo_bnMontSetup(o.mont.data(), o.m.data(), n, 2);
  return o;
}

BIGNUM* toBn(const std::vector<Vumo_word>& w) {
  std::vector<unsigned char> bytes(w.size() * 4);
  // Each value reaches OpenSSL as w.size() × 4 bytes, e.g. 64 words as 256 bytes.
  Vumo_bnToBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()), w.data(), static_cast<std::int32_t>(w.size()));
  return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

void vumo(benchmark::State& state, int bits) {
  Operands o = operands(bits);
  int n = bits / 32;
  std::vector<Vumo_word> r(static_cast<std::size_t>(n));
  for (auto _ : state) {
    Vumo_bnModExp(r.data(), o.base.data(), o.e.data(), n, o.m.data(), n, o.mont.data());
    benchmark::DoNotOptimize(r.data());
  }
  // One item per iteration, so the items rate is exponentiations per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Ours with the vector path off, as on processors without it.
void portable(benchmark::State& state, int bits) {
  // The flag is restored after the run so later benchmarks use the vector path again.
  vumo::bn::ifma::setDisabled(true);
  vumo(state, bits);
  vumo::bn::ifma::setDisabled(false);
}

void openssl(benchmark::State& state, int bits) {
  Operands o = operands(bits);
  BIGNUM *m = toBn(o.m), *b = toBn(o.base), *e = toBn(o.e), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  // The Montgomery context is built once before the loop, matching the precomputed mont data on
  // our side.
  BN_MONT_CTX_set(mont, m, ctx);
  for (auto _ : state) {
    BN_mod_exp_mont(r, b, e, m, ctx, mont);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
  BN_free(m);
  BN_free(b);
  BN_free(e);
  BN_free(r);
}

BENCHMARK_CAPTURE(vumo, modexp2048, 2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openssl, modexp2048, 2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(portable, modexp2048, 2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vumo, modexp1024, 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openssl, modexp1024, 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(portable, modexp1024, 1024)->Unit(benchmark::kMillisecond);

}  // namespace

VUMO_BENCHMARK_MAIN_WITH_RATIOS()
