// The driver side of the frame's two calls. The configuration pages come
// with the configuration kit; until then the plug-in offers none (the
// frame's no-configuration exports).
#include <new>

#include "dtdriver.h"
#include "rdn.h"

int DriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
               ActiveQueue** controlQueue, ActiveQueue** dataQueue, const char16_t* section, const char16_t* extra,
               RDNPacketCallback /*onPacket*/, void* /*coreContext*/) {
  if (driver != nullptr) *driver = nullptr;
  if (serializer == nullptr || driver == nullptr || eventQueue == nullptr || packetQueue == nullptr ||
      controlQueue == nullptr || dataQueue == nullptr) {
    return 0;
  }
  try {
    auto* d = new DatatacDriver(serializer, eventQueue, packetQueue, section, extra);
    if (!d->initOk()) {
      // The frame never calls DriverExit after a failed DriverInit.
      delete d;
      return 0;
    }
    *driver = d;
    *controlQueue = d->controlQueue();
    *dataQueue = d->packetQueue();
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int DriverExit(void* driver) {
  delete static_cast<DatatacDriver*>(driver);
  return 1;
}
