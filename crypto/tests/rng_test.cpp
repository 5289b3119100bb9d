// The generator: seeding rules, output order, reseeding, the continuous
// test and its failure paths, entropy collection on scripted timing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "test_support.h"
#include "vumo/bytes.h"
#include "vumo/events.h"
#include "vumo/rng_internal.h"

namespace {

using namespace cryptotest;

// Scripted timing: the clock advances one millisecond every 50 polls; the
// counter jitters (an LCG) or stays frozen.
std::atomic<std::uint64_t> g_polls{0};
// Reset by ScriptedTiming, so tests can bound how often a collection reads the counter.
std::atomic<std::uint64_t> g_counterReads{0};
std::atomic<std::uint64_t> g_lcg{12345};
std::uint32_t scriptedClock() { return static_cast<std::uint32_t>(g_polls.fetch_add(1) / 50); }
// Advances the shared LCG state and returns its top 31 bits, so successive reads differ in their
// low bits.
std::uint64_t jitterCounter() {
  g_counterReads.fetch_add(1);
  std::uint64_t x = g_lcg.load() * 6364136223846793005ULL + 1442695040888963407ULL;
  g_lcg.store(x);
  return x >> 33;
}
std::uint64_t frozenCounter() {
  g_counterReads.fetch_add(1);
  return 0x1234567;
}
// Never advances, so anything that waits for the clock to tick has to stop on a read cap or a
// sample cap.
std::uint32_t frozenClock() { return 7; }
const vumo::TimingSource kJitter{&scriptedClock, &jitterCounter};
const vumo::TimingSource kFrozenCounter{&scriptedClock, &frozenCounter};
const vumo::TimingSource kFrozenEverything{&frozenClock, &frozenCounter};

// Installs a timing source for one test and clears the collection stats and the read count; the
// destructor passes nullptr, so the source is not left installed for later tests.
struct ScriptedTiming {
  explicit ScriptedTiming(const vumo::TimingSource& t) {
    vumo::setTimingSource(&t);
    vumo::resetCollectionStats();
    g_counterReads.store(0);
  }
  ~ScriptedTiming() { vumo::setTimingSource(nullptr); }
};

struct Ctx {
  Vumo_ctx* ctx = nullptr;
  Ctx() { EXPECT_EQ(Vumo_ctxNew(&ctx), 0); }
  ~Ctx() { Vumo_release(&ctx); }
};

// Vumo_rngNew clamps a negative interval or minimum reseed time to 0, as
// NewChecksContextAndClampsArguments shows.
Vumo_rng* newRng(Vumo_ctx* ctx, std::int32_t interval = 0, std::int32_t minTime = 0) {
  Vumo_rng* r = nullptr;
  EXPECT_EQ(Vumo_rngNew(&r, ctx, interval, minTime), 0);
  return r;
}

std::vector<std::uint8_t> draw(Vumo_rng* r, int n) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
  EXPECT_EQ(Vumo_rngRandom(r, v.data(), n), 0);
  return v;
}

// A second generator in exactly the same state, to predict the first.
Vumo_rng* cloneOf(Vumo_ctx* ctx, const Vumo_rng* r) {
  // The generator from newRng only provides the allocation; memcpy overwrites every field with
  // r's.
  Vumo_rng* c = newRng(ctx);
  std::memcpy(c, r, sizeof *r);
  return c;
}

// Making a context seeds its generator; at eight of credit per collection, four collections reach
// the checked minimum of 32.
TEST(Rng, ContextHasSeededGenerator) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  ASSERT_NE(c.ctx, nullptr);
  EXPECT_TRUE(Vumo_isCtx(c.ctx));
  ASSERT_TRUE(Vumo_isType(c.ctx->rng, &Vumo_typeRng));
  EXPECT_EQ(Vumo_ownerOf(c.ctx->rng), c.ctx);
  EXPECT_NE(c.ctx->rng->seeded, 0u);
  EXPECT_GE(c.ctx->rng->credit, 32);
#if defined(ZAN_CRYPTO_MODULE)
  EXPECT_EQ(vumo::collectionStats().collections, 5u) << "four, and the probe of the pool check";
#else
  EXPECT_EQ(vumo::collectionStats().collections, 4u);
#endif
}

TEST(Rng, NewChecksContextAndClampsArguments) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* r = nullptr;
  EXPECT_EQ(Vumo_rngNew(&r, nullptr, 0, 0), VUMO_E_ARGUMENT);
  // A generator passed where a context is expected fails the type check with VUMO_E_ARGUMENT.
  EXPECT_EQ(Vumo_rngNew(&r, reinterpret_cast<Vumo_ctx*>(c.ctx->rng), 0, 0), VUMO_E_ARGUMENT);
  ASSERT_EQ(Vumo_rngNew(&r, c.ctx, -5, -7), 0);
  EXPECT_EQ(r->interval, 0u);
  EXPECT_EQ(r->minReseed, 0u);
  EXPECT_EQ(r->seeded, 0u);
  // A value of -1 leaves that setting as it is: (40, -1) changes only the interval, and (-1, 9)
  // changes only the minimum reseed time.
  EXPECT_EQ(Vumo_rngSetReseed(r, 40, -1), 0);
  EXPECT_EQ(r->interval, 40u);
  EXPECT_EQ(r->minReseed, 0u);
  EXPECT_EQ(Vumo_rngSetReseed(r, -1, 9), 0);
  EXPECT_EQ(r->interval, 40u);
  EXPECT_EQ(r->minReseed, 9u);
  // Each entry point checks the object type, so a context cast to a generator gives VUMO_E_TYPE.
  EXPECT_EQ(Vumo_rngSetReseed(reinterpret_cast<Vumo_rng*>(c.ctx), 1, 1), VUMO_E_TYPE);
  EXPECT_EQ(Vumo_rngSeed(reinterpret_cast<Vumo_rng*>(c.ctx), nullptr, 1), VUMO_E_TYPE);
  std::uint8_t b;
  EXPECT_EQ(Vumo_rngRandom(reinterpret_cast<Vumo_rng*>(c.ctx), &b, 1), VUMO_E_TYPE);
  Vumo_release(&r);
}

TEST(Rng, SeedingWithNothingFailsAndLeavesUnseeded) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* r = newRng(c.ctx);
  std::uint8_t b = 1;
  // A zero or negative length fails even with a valid pointer, and the failure leaves seeded at 0.
  EXPECT_EQ(Vumo_rngSeed(r, &b, 0), VUMO_E_LENGTH);
  EXPECT_EQ(Vumo_rngSeed(r, nullptr, -3), VUMO_E_LENGTH);
  EXPECT_EQ(r->seeded, 0u);
  Vumo_release(&r);
}

TEST(Rng, CallerBytesWrapAroundThePool) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* r = newRng(c.ctx);
  std::uint8_t in[60];
  for (int i = 0; i < 60; ++i) in[i] = static_cast<std::uint8_t>(3 * i + 1);
  vumo::resetCollectionStats();
  ASSERT_EQ(Vumo_rngSeed(r, in, 60), 0);
  EXPECT_EQ(vumo::collectionStats().collections, 0u) << "caller bytes need no collection";
  EXPECT_NE(r->seeded, 0u);
#if defined(ZAN_CRYPTO_MODULE)
  const int checked = 15;  // the module's discarded block steps pool bytes 35..54
#else
  const int checked = 55;
#endif
  for (int i = 0; i < checked; ++i) {
    // Sixty bytes wrap around a 55-byte pool, so bytes 55..59 are XORed onto pool bytes 0..4:
    // pool[0] = 1 ^ 166 = 167.
    std::uint8_t want = i < 5 ? static_cast<std::uint8_t>(in[i] ^ in[i + 55]) : in[i];
    EXPECT_EQ(r->pool[i], want) << "pool byte " << i;
  }
  Vumo_release(&r);
}

TEST(Rng, SeedingFromEntropyCapsAt55Bytes) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* r = newRng(c.ctx);
  vumo::resetCollectionStats();
  // Asking for 100 bytes of entropy stops at the 55-byte pool; at eight of credit per collection,
  // that takes seven collections (7 × 8 = 56).
  ASSERT_EQ(Vumo_rngSeed(r, nullptr, 100), 0);
  std::uint32_t probe = 0;
#if defined(ZAN_CRYPTO_MODULE)
  probe = 1;
#endif
  EXPECT_EQ(vumo::collectionStats().collections, 7u + probe);
  EXPECT_EQ(r->credit, 55);
  Vumo_release(&r);
}

TEST(Rng, OutputFillsFromTheLastByte) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* a = newRng(c.ctx);
  const std::uint8_t seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(Vumo_rngSeed(a, seed, 8), 0);
  // b takes the same output as a, but in two draws of 20 and then 1, for comparison with a's
  // single 21-byte draw.
  Vumo_rng* b = cloneOf(c.ctx, a);
  auto whole = draw(a, 21);
  auto first = draw(b, 20);
  auto second = draw(b, 1);
  // The buffer fills from its end: whole[1..20] match the 20-byte draw, whole[0] matches the next
  // byte, and both generators end on the same counter.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(whole[static_cast<std::size_t>(20 - i)], first[static_cast<std::size_t>(19 - i)]);
  EXPECT_EQ(whole[0], second[0]);
  EXPECT_EQ(a->counter, b->counter);
  Vumo_release(&a);
  Vumo_release(&b);
}

TEST(Rng, UnseededGeneratorSeedsItselfOnce) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* r = newRng(c.ctx);
  vumo::resetCollectionStats();
  // The first draw on an unseeded generator seeds it; with interval 0, the second draw collects
  // nothing more.
  draw(r, 10);
  std::uint32_t afterFirst = vumo::collectionStats().collections;
  EXPECT_GE(afterFirst, 4u);
  draw(r, 50);
  EXPECT_EQ(vumo::collectionStats().collections, afterFirst);
  Vumo_release(&r);
}

TEST(Rng, SameCallerSeedSameStream) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* a = newRng(c.ctx);
  Vumo_rng* b = newRng(c.ctx);
  const std::uint8_t seed[] = "the same seed for both";
  // sizeof seed counts the terminating NUL, so both generators get the same 23 bytes.
  ASSERT_EQ(Vumo_rngSeed(a, seed, sizeof seed), 0);
  ASSERT_EQ(Vumo_rngSeed(b, seed, sizeof seed), 0);
  EXPECT_EQ(toHex(draw(a, 100)), toHex(draw(b, 100)));
  Vumo_release(&a);
  Vumo_release(&b);
}

TEST(Rng, DifferentContextsGiveDifferentStreams) {
  // Real timing here: the platform's counter and clock.
  Ctx one, two;
  // Each context seeded its generator from the platform's timing; equal outputs, or all zeros (128
  // hex characters), would fail.
  auto a = draw(one.ctx->rng, 64);
  auto b = draw(two.ctx->rng, 64);
  EXPECT_NE(toHex(a), toHex(b));
  EXPECT_NE(toHex(a), std::string(128, '0'));
}

TEST(Rng, ReseedsAsTheCreditIsUsed) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  // With interval 1, a collection happens whenever the credit is used up.
  Vumo_rng* r = newRng(c.ctx, 1, 0);
  const std::uint8_t seed[4] = {9, 9, 9, 9};
  ASSERT_EQ(Vumo_rngSeed(r, seed, 4), 0);
  vumo::resetCollectionStats();
  draw(r, 16);
  // Credit 0 -> collect (7 left) -> seven bytes use it -> collect -> ...
#if defined(ZAN_CRYPTO_MODULE)
  // The module's seeding already drew 20 bytes, leaving a credit of 4.
  EXPECT_EQ(vumo::collectionStats().collections, 2u);
#else
  EXPECT_EQ(vumo::collectionStats().collections, 3u);
#endif
  // Interval 0 never reseeds, so even 100 bytes trigger no collection.
  Vumo_rng* never = newRng(c.ctx, 0, 0);
  ASSERT_EQ(Vumo_rngSeed(never, seed, 4), 0);
  vumo::resetCollectionStats();
  draw(never, 100);
  EXPECT_EQ(vumo::collectionStats().collections, 0u);
  Vumo_release(&r);
  Vumo_release(&never);
}

TEST(Rng, ContinuousTestFailsOnARepeatedWordAndRecovers) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* r = newRng(c.ctx);
  const std::uint8_t seed[4] = {1, 1, 2, 3};
  ASSERT_EQ(Vumo_rngSeed(r, seed, 4), 0);
  draw(r, 20);  // end on a block boundary
  Vumo_rng* probe = cloneOf(c.ctx, r);
  auto next = draw(probe, 20);
  // The next block's first word, as the generator will compute it.
  std::uint32_t firstWord = (std::uint32_t{next[19]} << 24) | (std::uint32_t{next[18]} << 16) |
                            (std::uint32_t{next[17]} << 8) | next[16];
  // Because output fills from the end, the next block's first word sits in the probe's bytes
  // 16..19; planting it as lastWord makes that block a repeat, which the continuous test rejects
  // with VUMO_E_RANDOM.
  r->lastWord = firstWord;
  std::uint8_t out[8] = {};
  EXPECT_EQ(Vumo_rngRandom(r, out, 8), VUMO_E_RANDOM);
  // The generator stays usable and the failed block is not handed out.
  auto after = draw(r, 20);
  EXPECT_NE(toHex(after), toHex(next));
  Vumo_release(&r);
  Vumo_release(&probe);
}

TEST(Rng, ByteSourceGivesBytesOrCodes) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  std::set<std::int32_t> seen;
  for (int i = 0; i < 200; ++i) {
    // A byte comes back as 0..255, which leaves negative values free for error codes such as the
    // VUMO_E_TYPE below.
    std::int32_t b = Vumo_rngByte(c.ctx->rng);
    ASSERT_GE(b, 0);
    ASSERT_LE(b, 255);
    seen.insert(b);
  }
  EXPECT_GT(seen.size(), 100u);
  EXPECT_EQ(Vumo_rngByte(c.ctx), VUMO_E_TYPE);
}

TEST(Entropy, FrozenCounterStopsAtTheSampleCap) {
  ScriptedTiming timing(kFrozenCounter);
  Ctx c;
  Vumo_rng* r = newRng(c.ctx);
  std::uint8_t before[55];
  std::memcpy(before, r->pool, 55);
  vumo::resetCollectionStats();
  g_counterReads.store(0);
  ASSERT_EQ(vumo::collectEntropy(r), 0);
  auto stats = vumo::collectionStats();
  // A counter that never moves cannot end sampling early, so the sample cap is reached.
  EXPECT_EQ(stats.lastSamples, vumo::kMaxSamplesPerCollection);
  // Each sample is also capped in reads, so the total stays within samples times reads per sample;
  // one collection then gives eight of credit.
  EXPECT_LE(g_counterReads.load(), std::uint64_t{stats.lastSamples} * stats.lastReads);
  EXPECT_EQ(r->credit, 8);
  EXPECT_NE(toHex(before, 55), toHex(r->pool, 55)) << "the kernel's entropy still reaches the pool";
  Vumo_release(&r);
}

TEST(Entropy, FrozenClockCannotHangCalibration) {
  Ctx c;
  // The context is made before the frozen source is installed, so only the explicit collection
  // below runs on a clock that never ticks, and it must stop on both caps.
  ScriptedTiming timing(kFrozenEverything);
  Vumo_rng* r = newRng(c.ctx);
  ASSERT_EQ(vumo::collectEntropy(r), 0);
  EXPECT_EQ(vumo::collectionStats().lastReads, vumo::kMaxReadsPerSample);
  EXPECT_EQ(vumo::collectionStats().lastSamples, vumo::kMaxSamplesPerCollection);
  Vumo_release(&r);
}

TEST(Entropy, JitterEndsEarlyAndRemembersTheTarget) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* r = newRng(c.ctx);
  ASSERT_EQ(vumo::collectEntropy(r), 0);
  auto stats = vumo::collectionStats();
  // Four well-spread bits per sample reach 96 bits within the first 64.
  EXPECT_EQ(stats.lastSamples, 64u);
  // The target kept in the generator lies strictly between 20 and 64, below the number of samples
  // actually taken.
  EXPECT_GT(r->sampleTarget, 20u);
  EXPECT_LT(r->sampleTarget, 64u);
  Vumo_release(&r);
}

#if defined(ZAN_CRYPTO_MODULE)
TEST(ModuleRng, RepeatedPoolWordFailsTheCollectionCheck) {
  ScriptedTiming timing(kJitter);
  Ctx c;
  Vumo_rng* r = newRng(c.ctx);
  // Bytes 0..54 all differ, so no two whole pool words are equal, and none of them equals
  // 0xFFFFFFFF.
  for (int i = 0; i < 55; ++i) r->pool[i] = static_cast<std::uint8_t>(i);
  r->lastPoolWord = 0xFFFFFFFF;
  r->credit = 55;
  EXPECT_EQ(vumo::poolRepeatCheck(r), 0);
  // Thirteen whole words fit in 55 bytes, the last starting at byte 48, since a word at 52 would
  // need byte 55.
  EXPECT_EQ(r->lastPoolWord, vumo::loadBe32(r->pool + 48)) << "the last word read lies inside the pool";
  // Copying bytes 40..43 onto 44..47 makes two neighbouring words equal.
  std::memcpy(r->pool + 44, r->pool + 40, 4);
  r->lastPoolWord = 0xFFFFFFFF;
  EXPECT_EQ(vumo::poolRepeatCheck(r), VUMO_E_RANDOM);
  // Only words below the credit are read.
  r->lastPoolWord = 0xFFFFFFFF;
  // With credit 41, the last word read starts at 36 (36 + 4 = 40), so the words at 40 and 44 are
  // not read.
  r->credit = 41;
  EXPECT_EQ(vumo::poolRepeatCheck(r), 0);
  // Setting the first pool word as the previous word still fails, so reading starts at byte 0.
  r->lastPoolWord = vumo::loadBe32(r->pool);
  EXPECT_EQ(vumo::poolRepeatCheck(r), VUMO_E_RANDOM);
  Vumo_release(&r);
}
#endif

// The exported generator: failures are not passed on as bad bytes.
std::vector<std::string> g_events;
// Stores each event as its code followed by its text, so tests can check what was reported and in
// what order.
void recordEvent(std::uint32_t code, const char* text) { g_events.push_back(std::to_string(code) + " " + text); }

TEST(ProcessRng, DrawsAndSeeds) {
  std::uint8_t a[32] = {}, b[32] = {};
  // Seeding with no bytes, and drawing into a null buffer below, are only required to return.
  RandomNumberGenerator_seed(nullptr, 0);
  const std::uint8_t seed[] = {1, 2, 3};
  RandomNumberGenerator_seed(seed, sizeof seed);
  RandomNumberGenerator_random(a, sizeof a);
  RandomNumberGenerator_random(b, sizeof b);
  RandomNumberGenerator_random(nullptr, 5);
  EXPECT_NE(toHex(a, 32), toHex(b, 32));
  EXPECT_NE(Vumo_processRng(), Vumo_processCtx()->rng) << "distinct from the context's own generator";
}

TEST(ProcessRng, PersistentFailureFallsBackToTheKernel) {
  g_events.clear();
  Vumo_setEventSink(&recordEvent);
  std::uint8_t warm[4];
  // The warm draw comes before failures are forced, so the two checked calls are the only draws
  // made while the continuous test keeps failing.
  RandomNumberGenerator_random(warm, sizeof warm);
  std::uint8_t a[64], b[64];
  std::memset(a, 0, sizeof a);
  std::memset(b, 0, sizeof b);
  vumo::forceContinuousTestFailures(1000);
  RandomNumberGenerator_random(a, sizeof a);
  RandomNumberGenerator_random(b, sizeof b);
  vumo::forceContinuousTestFailures(0);
  Vumo_setEventSink(nullptr);
  // Two draws under persistent failure give two events, the first beginning with the fallback code
  // (rfind at position 0 is a prefix test).
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].rfind(std::to_string(VUMO_EVENT_RNG_FALLBACK), 0), 0u);
  // The kernel fallback must still fill the buffers: they are not all zero and not equal to each
  // other.
  EXPECT_NE(toHex(a, 64), std::string(128, '0'));
  EXPECT_NE(toHex(a, 64), toHex(b, 64));
}

TEST(ProcessRng, OneFailureIsRetried) {
  g_events.clear();
  Vumo_setEventSink(&recordEvent);
  std::uint8_t a[64];
  RandomNumberGenerator_random(a, sizeof a);
  // A single forced failure is absorbed by a retry and reports no event.
  vumo::forceContinuousTestFailures(1);
  RandomNumberGenerator_random(a, sizeof a);
  Vumo_setEventSink(nullptr);
  EXPECT_TRUE(g_events.empty());
}

TEST(ProcessRng, ManyThreadsDrawSafely) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t) {
    // Each of the eight threads draws 20 times, and its last 40-byte buffer must differ from every
    // other thread's.
    threads.emplace_back([&results, t] {
      std::uint8_t buf[40];
      for (int i = 0; i < 20; ++i) RandomNumberGenerator_random(buf, sizeof buf);
      results[static_cast<std::size_t>(t)] = toHex(buf, sizeof buf);
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> distinct(results.begin(), results.end());
  EXPECT_EQ(distinct.size(), results.size());
}

}  // namespace
