// The six exports of the NORCOM driver. They drive one NORCOMContext; the
// core's items are only queued here, for the context's serializer. The two
// configuration exports come from the shared no-configuration source.
#include <memory>
#include <new>

#include "norcomcontext.h"
#include "rdn.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"

using norcom::NORCOMContext;

// The core calls every driver through one signature; the extra text means
// nothing to this driver.
RDN_EXPORT eRC RDNInit(void* coreContext, RDNHandle* out, RDNPacketCallback onPacket, RDNEventCallback onEvent,
                       const char16_t* section, const char16_t* /*extra*/) {
  if (out == nullptr) return eErrInvalidParameter;
  *out = nullptr;
  std::unique_ptr<NORCOMContext> c;
  try {
    c = std::make_unique<NORCOMContext>();
  } catch (const std::bad_alloc&) {
    return eErrMemoryFailure;
  }
  if (!c->Init(coreContext, onPacket, onEvent, section)) return eErrFailed;
  const bool connected = c->connected;
  *out = c.release();
  return connected ? eOK : eOperationPending;
}

RDN_EXPORT int RDNExit(RDNHandle handle) {
  delete static_cast<NORCOMContext*>(handle);
  return 0;
}

RDN_EXPORT bool RDNSendPacket(Packet* packet, RDNHandle handle) {
  if (handle == nullptr || packet == nullptr) return false;
  static_cast<NORCOMContext*>(handle)->queueRequest(new ControlMessage(packet));
  return true;
}

RDN_EXPORT bool RDNHandleAPIRequest(ControlMessage* request, RDNHandle handle) {
  if (handle == nullptr || request == nullptr) return false;
  static_cast<NORCOMContext*>(handle)->queueRequest(request);
  return true;
}
