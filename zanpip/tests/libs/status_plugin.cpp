// A status plug-in for the driver's tests, built in four forms: whole,
// refusing Initialize, without Initialize, and without GetNetworkSpecific.
// It records what it was called with in exported counters the tests read.
#include <cstdlib>
#include <cstring>

#include "plat/memory.h"
#include "rdn.h"
#include "zan/controlmessage.h"

#define STATUS_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" __attribute__((visibility("default"))) int pipstatus_initialized;
int pipstatus_initialized = 0;
extern "C" __attribute__((visibility("default"))) int pipstatus_terminated;
int pipstatus_terminated = 0;
extern "C" __attribute__((visibility("default"))) int pipstatus_requests;
int pipstatus_requests = 0;
extern "C" __attribute__((visibility("default"))) int pipstatus_lastRequest;
int pipstatus_lastRequest = 0;

#if !defined(PIPSTATUS_NOINIT)
STATUS_EXPORT unsigned char Initialize(void* /*driver*/) {
  ++pipstatus_initialized;
#if defined(PIPSTATUS_REFUSING)
  return 0;
#else
  return 1;
#endif
}
#endif

STATUS_EXPORT void Terminate() { ++pipstatus_terminated; }

STATUS_EXPORT void GetNetworkCapabilities(RDNCapabilities* caps) {
  caps->capabilities |= 0x10;
  caps->lineSpeed = 1;  // the driver's own speed wins for requests only
}

STATUS_EXPORT void HandleAPIRequest(ControlMessage* request) {
  ++pipstatus_requests;
  pipstatus_lastRequest = request->getMsgType();
}

#if !defined(PIPSTATUS_NOSPECIFIC)
STATUS_EXPORT char* GetNetworkSpecific() {
  static const char kText[] = "signal good";
  auto* text = static_cast<char*>(plat::LocalAlloc(sizeof kText));
  if (text != nullptr) std::memcpy(text, kText, sizeof kText);
  return text;
}
#endif
