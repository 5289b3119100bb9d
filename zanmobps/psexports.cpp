// The driver side of the frame's two calls; the configuration pages are
// the kit's, built into the same plug-in.
#include <memory>
#include <string>

#include "driverinit.h"
#include "psconfig.h"
#include "psdriver.h"
#include "rdn.h"
#include "zan/trace.h"

// Builds the driver for the frame's init call: it loads the configuration section, lets the extra
// argument override the dial string, then constructs and starts a DialDriver and hands
// RunDriverInit the driver with its control and data queues. DriverExit tears the driver down and
// deletes it. A failed load or start gives back an empty StartedDriver.
int DriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
               ActiveQueue** controlQueue, ActiveQueue** dataQueue, const char16_t* section, const char16_t* extra,
               RDNPacketCallback onPacket, void* coreContext) {
  return RunDriverInit(serializer, driver, eventQueue, packetQueue, controlQueue, dataQueue, [&]() -> StartedDriver {
    auto trace = std::make_unique<CTrace>("DIAL");
    trace->TraceDebug("DialDriver", "CTOR Compiled %s %s", __DATE__, __TIME__);
    auto config = std::make_unique<DialCfg>(section, *trace);
    if (config->loadResult() != DialCfg::kLoaded) {
      trace->TraceDetail("DialDriver", "DriverInit() failed reading configuration information.");
      return {};
    }
    // Each UTF-16 unit outside ASCII becomes '?', and the result is cut to 254 characters; a
    // 300-unit string keeps its first 254.
    if (extra && *extra) {
      std::string narrow;
      for (const char16_t* p = extra; *p; ++p) narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
      config->DialString = narrow.substr(0, 254);
    }
    auto* d = new DialDriver(serializer, eventQueue, packetQueue, std::move(config), std::move(trace), onPacket,
                             coreContext);
    // On this failure path Teardown also runs before delete, so the stages Start did reach are
    // undone before the object goes.
    if (!d->Start()) {
      d->Teardown();
      delete d;
      return {};
    }
    return {d, d->controlQueue(), d->outDataQueue()};
  });
}

int DriverExit(void* driver) {
  auto* d = static_cast<DialDriver*>(driver);
  // The result is 1 whether or not a driver was given.
  if (!d) return 1;
  d->Teardown();
  delete d;
  return 1;
}
