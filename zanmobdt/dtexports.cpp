// The driver side of the frame's two calls. The configuration pages come
// with the configuration kit; until then the plug-in offers none (the
// frame's no-configuration exports).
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
