#pragma once
// Seams of the generator for tests and for the library's own use.
#include <cstdint>

#include "vumo/rng.h"

namespace vumo {

// The timing sources entropy collection samples: a millisecond clock and a
// fine counter. Tests install frozen or scripted ones; null restores the
// platform's.
struct TimingSource {
  std::uint32_t (*clockMs)();
  std::uint64_t (*counter)();
};
void setTimingSource(const TimingSource* source);
// The millisecond clock of the current timing source.
std::uint32_t collectionClockMs();

// Limits that keep a collection finite on a coarse, frozen or virtualised
// counter; the operating system's entropy is mixed in every time.
constexpr std::uint32_t kMaxSamplesPerCollection = 1024;
constexpr std::uint32_t kMaxPollsPerTick = 1u << 20;
constexpr std::uint32_t kMaxReadsPerSample = 1u << 14;
constexpr std::uint32_t kMaxCalibrationRounds = 256;

struct CollectionStats {
  std::uint32_t collections;   // collections run since the counters were reset
  std::uint32_t lastSamples;   // samples taken by the last one
  std::uint32_t lastReads;     // time-stamp reads per sample in the last one
};
CollectionStats collectionStats();
void resetCollectionStats();

// One entropy collection into rng (credits 8 bytes). 0 or VUMO_E_RANDOM (the
// module's pool check).
std::int32_t collectEntropy(Vumo_rng* rng);

// Makes the next n continuous tests fail, to exercise the failure paths.
void forceContinuousTestFailures(std::uint32_t n);

#if defined(ZAN_CRYPTO_MODULE)
// The module's check on the pool after a collection.
std::int32_t poolRepeatCheck(Vumo_rng* rng);
#endif

}  // namespace vumo
