// The driver side of the frame's two calls. The configuration exports are
// in drconfigui.cpp, on the configuration kit.
#include <memory>
#include <new>

#include "drconfig.h"
#include "drdriver.h"
#include "rdn.h"
#include "zan/trace.h"

namespace {
constexpr const char* kDrexportsLocation = "DRDriver";
}

int DriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
               ActiveQueue** controlQueue, ActiveQueue** dataQueue, const char16_t* section,
               const char16_t* /*extra*/, RDNPacketCallback /*onPacket*/, void* /*coreContext*/) {
  if (driver != nullptr) *driver = nullptr;
  if (serializer == nullptr || driver == nullptr || eventQueue == nullptr || packetQueue == nullptr ||
      controlQueue == nullptr || dataQueue == nullptr) {
    return 0;
  }
  try {
    auto trace = std::make_unique<CTrace>("DATARADIO");
    trace->TraceDebug(kDrexportsLocation, "CTOR Compiled %s %s", __DATE__, __TIME__);
    auto config = std::make_unique<DRConfig>(section, *trace);
    if (config->loadResult() != 0) {
      trace->TraceDetail(kDrexportsLocation, "DriverInit() failed reading configuration information.");
      return 0;
    }
    auto* d = new DRDriver(serializer, eventQueue, packetQueue, std::move(config), std::move(trace));
    if (!d->constructed() || !d->Start()) {
      d->Teardown();
      delete d;
      return 0;
    }
    *driver = d;
    *controlQueue = d->controlQueue();
    *dataQueue = d->outDataQueue();
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int DriverExit(void* driver) {
  auto* d = static_cast<DRDriver*>(driver);
  if (d == nullptr) return 1;
  d->Teardown();
  delete d;
  return 1;
}
