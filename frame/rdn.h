#pragma once
// The network driver plug-in interface: the six functions every network
// driver library exports, the core program's two callbacks, and the records
// that cross between them. The core loads one driver library per configured
// interface and reaches it only through these names.
//
// Ownership across the interface: a packet or request handed to the driver
// and accepted (true) is the driver's; a packet or event handed to a
// callback is the core's. A refused one (false) stays with the caller.
#include <cstdint>

#include "plat/window.h"
#include "zan/msgcodes.h"

class Packet;
class ControlMessage;
class CWnd;
class ChildPage;
class Serializer;
class ActiveQueue;

// The core's callbacks, its own context first.
using RDNPacketCallback = void (*)(void* coreContext, Packet* packet);
using RDNEventCallback = void (*)(void* coreContext, ControlMessage* event);

// A driver instance as the core holds it: opaque, given back to every call.
using RDNHandle = void*;

// The buffer of an eMsg_NetworkCapabilities event.
struct RDNCapabilities {
  std::uint32_t capabilities;  // bit 2: signal strength can be asked for
  std::uint32_t lineSpeed;     // bit/s
  std::uint32_t mtu;           // bytes
};
static_assert(sizeof(RDNCapabilities) == 12);

// Capability bit: the driver answers signal-strength requests.
constexpr std::uint32_t RDN_CAP_SIGNAL_STRENGTH = 1u << 2;

// The buffer of an eMsg_NetworkStatus reply.
struct RDNNetworkStatus {
  std::uint32_t congested;
  std::uint32_t outOfRange;
  std::uint32_t linkDown;  // 1 while the link is down for the time being
  std::uint32_t transmitterOff;
};
static_assert(sizeof(RDNNetworkStatus) == 16);

// One element of the array GetPropertyPages returns.
struct RDNPageEntry {
  ChildPage* page;
  char16_t title[64];
};

// The exports, as the core binds them by name.
using RDNInitFn = eRC (*)(void* coreContext, RDNHandle* out, RDNPacketCallback onPacket,
                          RDNEventCallback onEvent, const char16_t* section, const char16_t* extra);
using RDNExitFn = int (*)(RDNHandle handle);
using RDNSendPacketFn = bool (*)(Packet* packet, RDNHandle handle);
using RDNHandleAPIRequestFn = bool (*)(ControlMessage* request, RDNHandle handle);
using RDNUserConfigFn = int (*)(plat::HWND parent, const char16_t* section);
using GetPropertyPagesFn = int (*)(CWnd* parent, const char16_t* section, RDNPageEntry** pages);

#define RDN_EXPORT extern "C" __attribute__((visibility("default")))

RDN_EXPORT eRC RDNInit(void* coreContext, RDNHandle* out, RDNPacketCallback onPacket,
                       RDNEventCallback onEvent, const char16_t* section, const char16_t* extra);
RDN_EXPORT int RDNExit(RDNHandle handle);
RDN_EXPORT bool RDNSendPacket(Packet* packet, RDNHandle handle);
RDN_EXPORT bool RDNHandleAPIRequest(ControlMessage* request, RDNHandle handle);
RDN_EXPORT int RDNUserConfig(plat::HWND parent, const char16_t* section);
RDN_EXPORT int GetPropertyPages(CWnd* parent, const char16_t* section, RDNPageEntry** pages);

// Results of RDNUserConfig.
constexpr int RDN_CONFIG_FINISHED = 0;
constexpr int RDN_CONFIG_BACK = 1;
constexpr int RDN_CONFIG_CANCELLED = 4;

// The driver side of a framed driver: each such driver provides these two and
// the frame (activerdn) calls them. DriverInit returns nonzero on success,
// having initialised and started the serializer and returned its own
// initialised control (requests) and data (outgoing packets) queues; it posts
// events and replies onto eventQueue and received packets, each carried in a
// ControlMessage, onto packetQueue. DriverExit undoes the start-up and frees
// the driver and its queues; it is called only after a successful DriverInit.
int DriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
               ActiveQueue** controlQueue, ActiveQueue** dataQueue, const char16_t* section,
               const char16_t* extra, RDNPacketCallback onPacket, void* coreContext);
int DriverExit(void* driver);
