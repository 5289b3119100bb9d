#pragma once
// Error events of the crypto library. The library cannot depend on the
// trace client (the module links only the platform), so the host installs a
// sink; until then events go to standard error.
#include <cstdint>

// Severity error, facility 0x002.
constexpr std::uint32_t VUMO_EVENT_RNG_FALLBACK = 0xC0020910u;  // generator failed; OS bytes used

using Vumo_eventSink = void (*)(std::uint32_t code, const char* text);
// Installs the sink (null restores the default). Returns the previous one.
Vumo_eventSink Vumo_setEventSink(Vumo_eventSink sink);
void Vumo_logError(std::uint32_t code, const char* text);
