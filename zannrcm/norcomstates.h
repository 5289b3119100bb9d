#pragma once
// The nine connection states of the NORCOM driver. Each state's entry
// action is in its Enter, run by NORCOMContext::ChangeState and nowhere
// else; every state handles received frames, the core's packets and
// requests, and the modem line's events. All run on the context's
// serializer.
#include <cstdint>
#include <memory>

#include "norcomcontext.h"

namespace norcom {

class NORCOMState {
 public:
  explicit NORCOMState(const char* name) : name_(name) {}
  virtual ~NORCOMState() = default;
  NORCOMState(const NORCOMState&) = delete;
  NORCOMState& operator=(const NORCOMState&) = delete;

  const char* name() const { return name_; }

  // The state owns the frame.
  virtual void HandleReceivedPacket(NORCOMContext* c, NORCOMPacket* frame) = 0;
  // The state owns the DATA_REQUEST frame.
  virtual void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) = 0;
  // The shared handling; the state owns the request.
  virtual void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* request);
  virtual void Enter(NORCOMContext* c) = 0;
  virtual void HandleTAPIEvent(NORCOMContext* c, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                               std::uint32_t p3);

  // The handling of the requests every state shares; the caller deletes.
  static void sharedRequest(NORCOMContext* c, ControlMessage* request);

 protected:
  // A packet from the core before the connection.
  void refusePacket(NORCOMContext* c, NORCOMPacket* frame, const char* traceText);
  void dumpPrimitive(NORCOMContext* c, const char* text, const NORCOMPacket& frame);

 private:
  const char* name_;
};

std::unique_ptr<NORCOMState> makeState(StateId id);

}  // namespace norcom
