// The driver side of the frame's two calls. The configuration exports are
// in drconfigui.cpp, on the configuration kit.
#include <memory>

#include "drconfig.h"
#include "drdriver.h"
#include "driverinit.h"
#include "rdn.h"
#include "zan/trace.h"

namespace {
// Location tag passed with each trace line written here.
constexpr const char* kDrexportsLocation = "DRDriver";
}

// Builds the driver inside the factory handed to RunDriverInit; that factory returns an empty
// StartedDriver when configuration or startup fails.
int DriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
               ActiveQueue** controlQueue, ActiveQueue** dataQueue, const char16_t* section,
               const char16_t* /*extra*/, RDNPacketCallback /*onPacket*/, void* /*coreContext*/) {
  return RunDriverInit(serializer, driver, eventQueue, packetQueue, controlQueue, dataQueue, [&]() -> StartedDriver {
    auto trace = std::make_unique<CTrace>("DATARADIO");
    trace->TraceDebug(kDrexportsLocation, "CTOR Compiled %s %s", __DATE__, __TIME__);
    auto config = std::make_unique<DRConfig>(section, *trace);
    // A failed configuration read returns before any driver exists; the trace and config are freed
    // with their unique_ptrs.
    if (config->loadResult() != 0) {
      trace->TraceDetail(kDrexportsLocation, "DriverInit() failed reading configuration information.");
      return {};
    }
    auto* d = new DRDriver(serializer, eventQueue, packetQueue, std::move(config), std::move(trace));
    // Teardown runs before delete, whether construction or Start failed.
    if (!d->constructed() || !d->Start()) {
      d->Teardown();
      delete d;
      return {};
    }
    return {d, d->controlQueue(), d->outDataQueue()};
  });
}

int DriverExit(void* driver) {
  auto* d = static_cast<DRDriver*>(driver);
  // Returns 1 for a null handle, as it does for a released one.
  if (d == nullptr) return 1;
  d->Teardown();
  delete d;
  return 1;
}
