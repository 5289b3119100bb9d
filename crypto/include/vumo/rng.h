#pragma once
// The generator every context owns, and the contexts themselves. Nothing in
// the library draws randomness from anywhere else, so the entropy
// accounting, reseeding and the repeated-output check all live here.
#include <cstdint>
#include <mutex>

#include "vumo/export.h"
#include "vumo/object.h"

struct Vumo_rng {
  std::uint32_t lastWord;      // last output word, for the continuous test
  std::uint8_t block[20];      // current output block
  std::uint8_t pool[55];       // entropy pool
  std::uint32_t counter;       // output bytes produced so far
  std::uint32_t interval;      // output bytes between reseed checks; 0 = never
  std::uint32_t lastReseed;    // clock seconds of the last collection
  std::uint32_t minReseed;     // seconds before a credit-free reseed
  std::uint32_t sampleTarget;  // samples the next collection starts with; 0 = 64
  std::int32_t credit;         // entropy bytes still credited, at most 55
  std::uint32_t seeded;        // non-zero once seeded
#if defined(ZAN_CRYPTO_MODULE)
  std::uint32_t lastPoolWord;  // the module's repeated-pool-word check
#endif
};

// New context with a freshly seeded generator of its own, so contexts never
// share random state. On failure nothing is left allocated.
std::int32_t Vumo_ctxNew(Vumo_ctx** handle);
// The context's destructor: releases its generator.
void Vumo_ctxFree(void* body);

// 0, VUMO_E_ARGUMENT (ctx not a context) or VUMO_E_MEMORY. Negative interval
// or time count as 0. The generator starts unseeded.
std::int32_t Vumo_rngNew(Vumo_rng** handle, Vumo_ctx* ctx, std::int32_t interval, std::int32_t minReseed);
// A negative argument leaves its field unchanged. 0 or VUMO_E_TYPE.
std::int32_t Vumo_rngSetReseed(Vumo_rng* rng, std::int32_t interval, std::int32_t minReseed);
// Mixes caller-supplied bytes into the pool, or, with bytes == null, gathers
// fresh entropy worth min(length, 55) bytes. TYPE, LENGTH (length < 1); the
// module build may also fail with RANDOM when its pool check trips.
std::int32_t Vumo_rngSeed(Vumo_rng* rng, const std::uint8_t* bytes, std::int32_t length);
// Fills out from its last byte towards its first. VUMO_E_TYPE, or
// VUMO_E_RANDOM when the continuous test fails (bytes written stay written).
std::int32_t Vumo_rngRandom(Vumo_rng* rng, std::uint8_t* out, std::int32_t length);
// Adapter for the big-number code: next random byte, or a negative error.
std::int32_t Vumo_rngByte(void* rng);

// The process-wide context and generator behind the exports below, created
// once. Anyone else using them holds Vumo_processMutex() meanwhile.
Vumo_ctx* Vumo_processCtx();
Vumo_rng* Vumo_processRng();
std::mutex& Vumo_processMutex();

// Exported by zanutils. Failures are not reported to the caller: a seed that
// cannot be applied is dropped, and random bytes the generator cannot give
// come from the operating system instead (with an error event).
VUMO_EXPORT_C void RandomNumberGenerator_seed(const std::uint8_t* bytes, std::uint32_t length);
VUMO_EXPORT_C void RandomNumberGenerator_random(std::uint8_t* out, std::uint32_t length);
