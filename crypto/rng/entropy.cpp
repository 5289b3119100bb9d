// Entropy collection: timing jitter of the time-stamp counter measured
// against the millisecond clock, with an estimate of the entropy gathered.
#include <atomic>
#include <cstring>

#include "plat/entropy.h"
#include "vumo/bytes.h"
#include "vumo/digest.h"
#include "vumo/rng_internal.h"

namespace vumo {
namespace {

std::uint32_t platformClock() { return plat::runtimeClockMs(); }
std::uint64_t platformCounter() { return plat::cycleCounter(); }
const TimingSource kPlatformTiming{&platformClock, &platformCounter};
std::atomic<const TimingSource*> g_timing{&kPlatformTiming};

std::atomic<std::uint32_t> g_collections{0};
std::atomic<std::uint32_t> g_lastSamples{0};
std::atomic<std::uint32_t> g_lastReads{0};

// G[m] = round(1000 * log2(1 + m / 64)).
const std::uint16_t kLog2Fraction[64] = {
      0,  22,  44,  66,  87, 109, 129, 150, 170, 190, 209, 229, 248, 267, 285, 304,
    322, 340, 358, 375, 392, 409, 426, 443, 459, 476, 492, 508, 524, 539, 555, 570,
    585, 600, 615, 629, 644, 658, 672, 687, 700, 714, 728, 741, 755, 768, 781, 794,
    807, 820, 833, 845, 858, 870, 883, 895, 907, 919, 931, 943, 954, 966, 977, 989};

// 1000 * log2(x) in the table's fixed-point form; lg(0) = 0.
std::uint32_t lg(std::uint32_t x) {
  if (x == 0) return 0;
  std::uint32_t e = 31 - static_cast<std::uint32_t>(__builtin_clz(x));
  std::uint32_t m = e >= 6 ? x >> (e - 6) : x << (6 - e);
  return 1000 * e + kLog2Fraction[m - 64];
}

// Polls the clock until it changes; the number of polls, at most the cap.
std::uint32_t pollsUntilTick(const TimingSource& t) {
  std::uint32_t start = t.clockMs();
  std::uint32_t polls = 0;
  while (polls < kMaxPollsPerTick) {
    ++polls;
    if (t.clockMs() != start) break;
  }
  return polls;
}

// The number of counter reads per sample: polls of the clock within one tick.
std::uint32_t calibrate(const TimingSource& t) {
  for (std::uint32_t round = 0; round < kMaxCalibrationRounds; ++round) {
    std::uint32_t n = pollsUntilTick(t);
    if (n >= 2) return n < kMaxReadsPerSample ? n : kMaxReadsPerSample;
  }
  return 2;
}

void mixBuffer(Vumo_rng* rng, const std::uint8_t* buffer, std::size_t size) {
  std::uint8_t d[VUMO_SHA1_LENGTH];
  Vumo_sha1Digest(nullptr, buffer, static_cast<std::uint32_t>(size), d);
  std::uint32_t at = static_cast<std::uint32_t>(rng->credit) % 35;
  for (std::uint32_t i = 0; i < VUMO_SHA1_LENGTH; ++i) rng->pool[at + i] ^= d[i];
  plat::secureWipe(d, sizeof d);
}

}  // namespace

void setTimingSource(const TimingSource* source) { g_timing.store(source ? source : &kPlatformTiming); }

std::uint32_t collectionClockMs() { return g_timing.load()->clockMs(); }

CollectionStats collectionStats() { return {g_collections.load(), g_lastSamples.load(), g_lastReads.load()}; }

void resetCollectionStats() {
  g_collections.store(0);
  g_lastSamples.store(0);
  g_lastReads.store(0);
}

std::int32_t collectEntropy(Vumo_rng* rng) {
  const TimingSource& t = *g_timing.load();
  std::uint32_t target = rng->sampleTarget != 0 ? rng->sampleTarget : 64;
  std::uint32_t reads = calibrate(t);

  std::uint8_t buffer[256] = {};
  int pos = 255;
  bool halfFilled = false;
  std::uint64_t ref = 0;
  std::uint32_t bins[16] = {};
  std::uint32_t samples = 0;
  std::uint64_t total = 0;  // 96000 per sample
  std::uint64_t estimate = 0;
  bool countNext = false;  // the first sample, and the first after a flush, count 0
  for (;;) {
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < reads; ++i) v = t.counter();
    buffer[pos] = static_cast<std::uint8_t>((buffer[pos] << 4) | (v & 15));
    if (halfFilled) --pos;
    halfFilled = !halfFilled;
    if (!(ref - v == 1 || v - ref == 1)) ref = v;
    if (countNext) ++bins[ref % 16];
    countNext = true;
    if (pos < 0) {
      mixBuffer(rng, buffer, sizeof buffer);
      pos = 255;
      countNext = false;
    }
    ++samples;
    total += 96000;
    if (samples >= target) {
      std::uint32_t lgS = lg(samples);
      estimate = 0;
      for (std::uint32_t b : bins) {
        if (b != 0) estimate += std::uint64_t{b} * (lgS - lg(b));
      }
      if (estimate > 0 && total / estimate <= samples) break;
      if (samples >= kMaxSamplesPerCollection) break;
      target = (estimate > samples) ? static_cast<std::uint32_t>(total / estimate) + 3 : samples + 32;
      if (target > kMaxSamplesPerCollection) target = kMaxSamplesPerCollection;
    }
  }
  mixBuffer(rng, buffer, sizeof buffer);
  // Timing jitter is only estimated; the kernel's entropy is mixed in as well
  // so that a coarse or virtualised counter still leaves a good pool.
  std::uint8_t os[VUMO_SHA1_LENGTH];
  if (plat::osRandom(os, sizeof os)) mixBuffer(rng, os, sizeof os);
  plat::secureWipe(os, sizeof os);
  plat::secureWipe(buffer, sizeof buffer);
  rng->credit = rng->credit + 8 > 55 ? 55 : rng->credit + 8;
  rng->sampleTarget = estimate > 0 ? static_cast<std::uint32_t>(total / estimate) : 0;
  if (rng->sampleTarget > kMaxSamplesPerCollection) rng->sampleTarget = kMaxSamplesPerCollection;
  g_collections.fetch_add(1);
  g_lastSamples.store(samples);
  g_lastReads.store(reads);
#if defined(ZAN_CRYPTO_MODULE)
  return poolRepeatCheck(rng);
#else
  return VUMO_OK;
#endif
}

#if defined(ZAN_CRYPTO_MODULE)
std::int32_t poolRepeatCheck(Vumo_rng* rng) {
  // Words start at 0, 4, 8, ... below the credit, and only where the whole
  // word lies inside the pool.
  for (std::int32_t at = 0; at < rng->credit && at + 4 <= static_cast<std::int32_t>(sizeof rng->pool); at += 4) {
    std::uint32_t w = loadBe32(rng->pool + at);
    if (w == rng->lastPoolWord) return VUMO_E_RANDOM;
    rng->lastPoolWord = w;
  }
  return VUMO_OK;
}
#endif

}  // namespace vumo
