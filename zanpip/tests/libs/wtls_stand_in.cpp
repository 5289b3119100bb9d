// WTLS port libraries for the port-choice tests: whole (ports of type 3 on
// plain UDP), a dummy, and one without isDummyLib.
#include <cstdint>
#include <new>

#include "zanport/port.h"

#define WTLS_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" __attribute__((visibility("default"))) int pipwtls_live;
int pipwtls_live = 0;

WTLS_EXPORT CPort* getWtlsPort(unsigned short remotePort, std::uint32_t remoteAddress) {
  ++pipwtls_live;
  return new (std::nothrow) CUdpPort(remotePort, remoteAddress, 0, 0, CPort::PORT_WTLS, "WtlsPort");
}

WTLS_EXPORT void deleteWtlsPort(CPort* port) {
  --pipwtls_live;
  delete port;
}

#if !defined(PIPWTLS_NOENTRY)
WTLS_EXPORT int isDummyLib() {
#if defined(PIPWTLS_DUMMY)
  return 1;
#else
  return 0;
#endif
}
#endif
