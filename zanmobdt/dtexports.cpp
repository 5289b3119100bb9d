// The driver side of the frame's two calls; the configuration pages are
// the kit's, built into the same plug-in.
#include "driverinit.h"
#include "dtdriver.h"
#include "rdn.h"

int DriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
               ActiveQueue** controlQueue, ActiveQueue** dataQueue, const char16_t* section, const char16_t* extra,
               RDNPacketCallback /*onPacket*/, void* /*coreContext*/) {
  return RunDriverInit(serializer, driver, eventQueue, packetQueue, controlQueue, dataQueue, [&]() -> StartedDriver {
    auto* d = new DatatacDriver(serializer, eventQueue, packetQueue, section, extra);
    if (!d->initOk()) {
      delete d;
      return {};
    }
    return {d, d->controlQueue(), d->packetQueue()};
  });
}

int DriverExit(void* driver) {
  delete static_cast<DatatacDriver*>(driver);
  return 1;
}
