/*
 * Keeps one process-wide error sink in an atomic, so Vumo_setEventSink can swap it while
 * Vumo_logError calls it; a null sink restores the default, which prints to standard error.
 */
#include <atomic>
#include <cstdio>

#include "vumo/events.h"

namespace {

void toStandardError(std::uint32_t code, const char* text) {
  std::fprintf(stderr, "crypto: error event 0x%08X: %s\n", code, text);
}

std::atomic<Vumo_eventSink> g_sink{&toStandardError};

}  // namespace

Vumo_eventSink Vumo_setEventSink(Vumo_eventSink sink) {
  // Returns the previous sink, so a caller can put it back later.
  return g_sink.exchange(sink != nullptr ? sink : &toStandardError);
}

void Vumo_logError(std::uint32_t code, const char* text) { g_sink.load()(code, text); }
