#pragma once
// The driver frame: compiled into every framed network driver, it implements
// RDNInit, RDNExit, RDNSendPacket and RDNHandleAPIRequest for the driver
// behind DriverInit and DriverExit. It owns the driver's serializer, queues
// the core's packets and requests for the driver (requests with their codes
// mapped to driver level), and turns what the driver posts back into the
// core's events and packets on the serializer thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rdn.h"
#include "rdnmap.h"
#include "zan/trace.h"

class QueueItem;

class ActiveRDN {
 public:
  // Builds the frame and starts the driver (DriverInit); see initialised().
  ActiveRDN(void* coreContext, RDNPacketCallback onPacket, RDNEventCallback onEvent, const char16_t* section,
            const char16_t* extra);
  // The teardown: no callback reaches the core once this has begun.
  ~ActiveRDN();

  ActiveRDN(const ActiveRDN&) = delete;
  ActiveRDN& operator=(const ActiveRDN&) = delete;

  // True when DriverInit succeeded; otherwise every call is refused.
  bool initialised() const { return initialised_; }

  // Queue a packet or a request for the driver. True: it is the driver's now.
  // False: refused, and it stays the caller's.
  bool SendPacket(Packet* packet);
  bool HandleAPIRequest(ControlMessage* request);

  // The handler of both frame queues, on the serializer thread.
  static void QueueHandler(void* context, QueueItem* item, bool aged);

 private:
  void HandleAPIEvent(ControlMessage* msg);
  // Gives the message a copy of the section name (UTF-16 with terminator) as
  // its buffer and hands it to the core.
  void PostEventWithSection(ControlMessage* msg);
  void deliver(ControlMessage* msg, bool withSection);
  // Hands the core, on the serializer thread, what the frame queues hold
  // right now of packets and their ends (transmitted, failed), in order;
  // other events keep their place.
  void deliverPacketEnds();
  const char16_t* sectionOrNull() const { return section_ ? section_->c_str() : nullptr; }
  const char16_t* extraOrNull() const { return extra_ ? extra_->c_str() : nullptr; }

  bool initialised_ = false;
  RDNPacketCallback onPacket_;
  RDNEventCallback onEvent_;
  void* coreContext_;
  std::unique_ptr<Serializer> serializer_;
  ActiveQueue* driverDataQueue_ = nullptr;  // the driver's
  std::unique_ptr<ActiveQueue> eventQueue_;
  ActiveQueue* driverControlQueue_ = nullptr;  // the driver's
  std::unique_ptr<ActiveQueue> packetQueue_;
  void* driver_ = nullptr;
  CTrace trace_;
  std::optional<std::u16string> section_;
  std::optional<std::u16string> extra_;
  // Touched only on the serializer thread, so it needs no lock.
  rdnmap::FrameState state_;
  // The core's close request arrives on the core's thread; the serializer
  // thread folds it into state_ before it maps the next message. Set before
  // the request is queued, so the driver's answer always sees it.
  std::atomic<bool> closeRequested_{false};
  // Set first thing by the teardown: from then on the frame queues' items
  // are deleted, not delivered, even by a handler run already under way.
  std::atomic<bool> exiting_{false};
};
