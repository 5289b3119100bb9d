// The generator: pool stepping, SHA-1 output blocks, the continuous test,
// seeding and reseeding.
#include <atomic>
#include <cstring>

#include "plat/entropy.h"
#include "vumo/bytes.h"
#include "vumo/digest.h"
#include "vumo/rng_internal.h"

namespace vumo {
namespace {

std::atomic<std::uint32_t> g_forcedFailures{0};

std::uint32_t clockSeconds() {
  // Seconds as the run-time clock counts them: milliseconds / 1000.
  return collectionClockMs() / 1000;
}

// Adds bytes 15..34 into bytes 35..54, most significant byte first, as two
// 20-byte numbers; what carries out of that sum ripples into bytes 33 down
// to 0, skipping byte 34. The gap looks odd but is kept: any other step
// would give a different output stream.
void stepPool(std::uint8_t* pool) {
  unsigned carry = 0;
  for (int i = 19; i >= 0; --i) {
    unsigned sum = pool[35 + i] + pool[15 + i] + carry;
    pool[35 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  for (int j = 33; carry != 0 && j >= 0; --j) {
    pool[j] = static_cast<std::uint8_t>(pool[j] + 1);
    carry = pool[j] == 0;
  }
}

// block := block + D + 1 (20-byte big-endian, final carry dropped).
void addToBlock(std::uint8_t* block, const std::uint8_t* d) {
  unsigned carry = 1;
  for (int i = 19; i >= 0; --i) {
    unsigned sum = block[i] + d[i] + carry;
    block[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

std::int32_t newBlock(Vumo_rng* rng) {
  stepPool(rng->pool);
  std::uint8_t d[VUMO_SHA1_LENGTH];
  Vumo_sha1Digest(nullptr, rng->pool, sizeof rng->pool, d);
  addToBlock(rng->block, d);
  plat::secureWipe(d, sizeof d);
  std::uint32_t forced = g_forcedFailures.load();
  while (forced > 0 && !g_forcedFailures.compare_exchange_weak(forced, forced - 1)) {
  }
  for (int i = 0; i < 5; ++i) {
    std::uint32_t w = loadBe32(rng->block + 4 * i);
    if (w == rng->lastWord || (forced > 0 && i == 0)) return VUMO_E_RANDOM;
    rng->lastWord = w;
  }
  return VUMO_OK;
}

// Seeds from collected entropy: collections until min(length, 55) bytes
// are credited.
std::int32_t seedFromEntropy(Vumo_rng* rng, std::int32_t length) {
  rng->lastReseed = clockSeconds();
  std::int32_t want = length < 55 ? length : 55;
#if defined(ZAN_CRYPTO_MODULE)
  // The module's repeated-word check starts from a word of a throw-away pool.
  {
    Vumo_rng probe;
    std::memset(&probe, 0, sizeof probe);
    std::int32_t r = collectEntropy(&probe);
    rng->lastPoolWord = loadBe32(probe.pool + 4);
    plat::secureWipe(&probe, sizeof probe);
    if (r < 0) return r;
  }
#endif
  while (rng->credit < want) {
    std::int32_t r = collectEntropy(rng);
    if (r < 0) return r;
  }
  return VUMO_OK;
}

#if defined(ZAN_CRYPTO_MODULE)
// The module discards the first output block after every seeding.
std::int32_t discardBlock(Vumo_rng* rng) {
  std::uint8_t scratch[20];
  std::int32_t r = Vumo_rngRandom(rng, scratch, sizeof scratch);
  plat::secureWipe(scratch, sizeof scratch);
  return r;
}
#endif

}  // namespace

void forceContinuousTestFailures(std::uint32_t n) { g_forcedFailures.store(n); }

}  // namespace vumo

std::int32_t Vumo_rngNew(Vumo_rng** handle, Vumo_ctx* ctx, std::int32_t interval, std::int32_t minReseed) {
  if (!Vumo_isCtx(ctx)) return VUMO_E_ARGUMENT;
  Vumo_rng* rng = Vumo_alloc(handle, ctx, &Vumo_typeRng, sizeof(Vumo_rng));
  if (rng == nullptr) return VUMO_E_MEMORY;
  std::memset(rng, 0, sizeof *rng);
  rng->interval = interval > 0 ? static_cast<std::uint32_t>(interval) : 0;
  rng->minReseed = minReseed > 0 ? static_cast<std::uint32_t>(minReseed) : 0;
  return VUMO_OK;
}

std::int32_t Vumo_rngSetReseed(Vumo_rng* rng, std::int32_t interval, std::int32_t minReseed) {
  if (!Vumo_isType(rng, &Vumo_typeRng)) return VUMO_E_TYPE;
  if (interval >= 0) rng->interval = static_cast<std::uint32_t>(interval);
  if (minReseed >= 0) rng->minReseed = static_cast<std::uint32_t>(minReseed);
  return VUMO_OK;
}

std::int32_t Vumo_rngSeed(Vumo_rng* rng, const std::uint8_t* bytes, std::int32_t length) {
  if (!Vumo_isType(rng, &Vumo_typeRng)) return VUMO_E_TYPE;
  if (length < 1) return VUMO_E_LENGTH;
  rng->seeded = 1;
  if (bytes != nullptr) {
    for (std::int32_t i = length - 1; i >= 0; --i) rng->pool[i % 55] ^= bytes[i];
  } else {
    std::int32_t r = vumo::seedFromEntropy(rng, length);
    if (r < 0) return r;
  }
#if defined(ZAN_CRYPTO_MODULE)
  return vumo::discardBlock(rng);
#else
  return VUMO_OK;
#endif
}

std::int32_t Vumo_rngRandom(Vumo_rng* rng, std::uint8_t* out, std::int32_t length) {
  if (!Vumo_isType(rng, &Vumo_typeRng)) return VUMO_E_TYPE;
  if (length < 0 || (out == nullptr && length > 0)) return VUMO_E_ARGUMENT;
  if (!rng->seeded) {
    std::int32_t r = Vumo_rngSeed(rng, nullptr, 32);
    if (r < 0) return r;
  }
  for (std::int32_t k = length - 1; k >= 0; --k) {
    std::uint32_t c = rng->counter;
    if (rng->interval != 0 && c % rng->interval == 0) {
      std::uint32_t t = vumo::collectionClockMs() / 1000;
      if (rng->credit >= 1 || t - rng->lastReseed >= rng->minReseed) {
        if (--rng->credit < 1) {
          std::int32_t r = vumo::collectEntropy(rng);
          if (r < 0) return r;
          rng->lastReseed = t;
        }
      }
    }
    if (c % 20 == 0) {
      // A block that fails the test is not used: the next draw makes a new one.
      std::int32_t r = vumo::newBlock(rng);
      if (r < 0) return r;
    }
    out[k] = rng->block[c % 20];
    rng->counter = c + 1;
  }
  return VUMO_OK;
}

std::int32_t Vumo_rngByte(void* rng) {
  std::uint8_t b = 0;
  std::int32_t r = Vumo_rngRandom(static_cast<Vumo_rng*>(rng), &b, 1);
  return r < 0 ? r : b;
}
