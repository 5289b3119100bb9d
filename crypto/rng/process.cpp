// The process-wide context and generator behind the exported functions.
// They are created once and used under one lock, so callers on any thread
// may draw.
#include <cstdlib>
#include <mutex>

#include "plat/entropy.h"
#include "vumo/events.h"
#include "vumo/rng.h"

namespace {

std::once_flag g_once;
std::mutex g_mutex;
Vumo_ctx* g_ctx = nullptr;
Vumo_rng* g_rng = nullptr;

constexpr int kDrawAttempts = 3;

// A failed seeding (the continuous test) is retried a few times.
void createProcessObjects() {
  for (int attempt = 0; attempt < kDrawAttempts && g_ctx == nullptr; ++attempt) Vumo_ctxNew(&g_ctx);
  if (g_ctx != nullptr && Vumo_rngNew(&g_rng, g_ctx, 0, 0) < 0) g_rng = nullptr;
}

void ensureProcessObjects() { std::call_once(g_once, &createProcessObjects); }

// Releases both objects when the library is unloaded or the process ends;
// draws after that (from later static destructors) take the kernel's bytes.
bool g_closed = false;
struct ProcessObjectsOwner {
  ~ProcessObjectsOwner() {
    std::lock_guard<std::mutex> lock(g_mutex);
    Vumo_release(&g_rng);
    Vumo_release(&g_ctx);
    g_closed = true;
  }
} g_owner;

}  // namespace

std::mutex& Vumo_processMutex() { return g_mutex; }

Vumo_ctx* Vumo_processCtx() {
  ensureProcessObjects();
  return g_ctx;
}

Vumo_rng* Vumo_processRng() {
  ensureProcessObjects();
  return g_rng;
}

void RandomNumberGenerator_seed(const std::uint8_t* bytes, std::uint32_t length) {
  ensureProcessObjects();
  if (bytes == nullptr || length == 0 || length > 0x7FFFFFFFu) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_rng != nullptr) Vumo_rngSeed(g_rng, bytes, static_cast<std::int32_t>(length));
}

void RandomNumberGenerator_random(std::uint8_t* out, std::uint32_t length) {
  ensureProcessObjects();
  if (out == nullptr || length == 0) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_closed) {
      if (plat::osRandom(out, length)) return;
    } else if (g_rng != nullptr && length <= 0x7FFFFFFFu) {
      for (int attempt = 0; attempt < kDrawAttempts; ++attempt) {
        if (Vumo_rngRandom(g_rng, out, static_cast<std::int32_t>(length)) >= 0) return;
      }
    }
  }
  // The generator could not give the bytes: take the kernel's rather than
  // hand out a partly filled buffer as random.
  Vumo_logError(VUMO_EVENT_RNG_FALLBACK, "random generator failed; bytes taken from the operating system");
  if (!plat::osRandom(out, length)) {
    Vumo_logError(VUMO_EVENT_RNG_FALLBACK, "no source of random bytes left");
    std::abort();
  }
}
