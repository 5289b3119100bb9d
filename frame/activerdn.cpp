#include "activerdn.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/sync.h"
#include "zan/activequeue.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zan/timer.h"

namespace {

// Plain traces of the frame name the frame as their location.
constexpr const char* kLocation = "ActiveRDN";

// How long the teardown waits for the serializer's thread to take up the
// driver's exit before it runs the exit itself.
constexpr std::uint32_t kExitTakeUpMs = 5000;

// Runs DriverExit on the serializer's thread, which owns the driver's
// timers (they can only be stopped there), but outside the serializer's
// lock, as on the core's thread: a handler sets a one-shot timer of that
// thread, and its message pump runs the call. Whoever claims it first runs
// it: that timer, or the teardown when the thread does not take it up.
class ExitOnSerializer final : public ActiveObject {
 public:
  explicit ExitOnSerializer(void* driver) : driver_(driver) {}
  ~ExitOnSerializer() override = default;

  void handler() override {
    clearActivated();
    timer_ = std::make_unique<Timer>();
    if (!timer_->Start(0, false, &ExitOnSerializer::fire, this)) fire(this);
  }
  // True when the exit ran here; false when it is the caller's to run.
  bool runWithin(std::uint32_t ms) {
    plat::Waitable* objects[] = {&done_};
    for (;;) {
      // The core's thread keeps serving its messages: the driver's exit may
      // send to one of its windows.
      const std::uint32_t r = plat::msgWaitForMultiple(objects, false, ms, plat::QS_ALLINPUT);
      if (r == plat::WAIT_OBJECT_0) return true;
      if (r == plat::WAIT_OBJECT_0 + 1) {
        plat::Msg msg;
        if (plat::peekMessage(msg, plat::PM_REMOVE)) plat::dispatchMessage(msg);
        continue;
      }
      if (!claimed_.exchange(true)) return false;
      // Taken up just now: it runs to its end.
      plat::waitForSingle(done_, plat::INFINITE);
      return true;
    }
  }
  // No tick of the timer runs on this object once it is gone.
  void disarm() {
    if (timer_) timer_->Stop();
  }

 private:
  static void fire(void* self) {
    auto* call = static_cast<ExitOnSerializer*>(self);
    if (call->claimed_.exchange(true)) return;
    DriverExit(call->driver_);
    call->done_.set();
  }

  void* driver_;
  std::unique_ptr<Timer> timer_;
  std::atomic<bool> claimed_{false};
  plat::Event done_{plat::Event::ManualReset, false};
};

}  // namespace

ActiveRDN::ActiveRDN(void* coreContext, RDNPacketCallback onPacket, RDNEventCallback onEvent, const char16_t* section,
                     const char16_t* extra)
    : onPacket_(onPacket), onEvent_(onEvent), coreContext_(coreContext), trace_("ActiveRDN") {
  if (section != nullptr) section_.emplace(section);
  if (extra != nullptr) extra_.emplace(extra);

  // The driver initialises and starts the serializer itself.
  serializer_ = std::make_unique<Serializer>();
  eventQueue_ = std::make_unique<ActiveQueue>();
  packetQueue_ = std::make_unique<ActiveQueue>();
  eventQueue_->init(&ActiveRDN::QueueHandler, this, serializer_.get());
  packetQueue_->init(&ActiveRDN::QueueHandler, this, serializer_.get());

  initialised_ = DriverInit(serializer_.get(), &driver_, eventQueue_.get(), packetQueue_.get(), &driverControlQueue_,
                            &driverDataQueue_, sectionOrNull(), extraOrNull(), onPacket_, coreContext_) != 0;
  if (!initialised_) trace_.TraceDetail(kLocation, "ctor - Driverinit failed");
}

ActiveRDN::~ActiveRDN() {
  // No callback to the core starts from here on: items of the frame queues
  // are deleted rather than delivered, the serializer runs no new handler,
  // and a callback under way is waited out before the driver is torn down.
  exiting_.store(true);
  trace_.TraceDebug(kLocation, "RDNExit called");
  if (initialised_) {
    if (serializer_->heldByCurrentThread()) {
      // Called back on the serializer's own thread: the exit runs here.
      DriverExit(driver_);
    } else {
      ExitOnSerializer call(driver_);
      call.init(serializer_.get());
      call.activate();
      const bool ran = call.runWithin(kExitTakeUpMs);
      // From here no handler runs: the call leaves the ready queue unrun
      // if it is still there, and its timer is done with.
      serializer_->stop();
      serializer_->waitForHandler();
      call.exit();
      call.disarm();
      if (!ran) DriverExit(driver_);
    }
  }
  serializer_->stop();
  serializer_->waitForHandler();
  // Undelivered items come back to QueueHandler as aged and are deleted.
  eventQueue_->exit();
  packetQueue_->exit();
  serializer_->exit();
  eventQueue_.reset();
  packetQueue_.reset();
  serializer_.reset();
}

bool ActiveRDN::SendPacket(Packet* packet) {
  if (!initialised_ || driverDataQueue_ == nullptr) {
    trace_.LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
    trace_.TraceDetail(kLocation, "SendPacket called before initialization");
    return false;
  }
  trace_.TraceDebug(kLocation, "SendPacket called");
  if (packet == nullptr) return false;
  // The packet stays the caller's until it is queued: a message that cannot
  // be made is a refusal, not a success.
  auto* msg = new (std::nothrow) ControlMessage(packet);
  if (msg == nullptr) return false;
  msg->setTimeToDie(packet != nullptr ? packet->TimeToDie() : 0);
  driverDataQueue_->putLast(msg);
  trace_.TraceDebug(kLocation, "SendPacket: packet enqueued");
  return true;
}

bool ActiveRDN::HandleAPIRequest(ControlMessage* request) {
  if (!initialised_ || driverControlQueue_ == nullptr) {
    trace_.LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
    trace_.TraceDetail(kLocation, "HandleAPIRequest called before initialization");
    return false;
  }
  if (request == nullptr) return false;
  trace_.TraceDebug(kLocation, "HandleAPIRequest called w/ msgtype %d", static_cast<int>(request->getMsgType()));

  const rdnmap::RequestMapping m = rdnmap::mapRequest(request->getMsgType());
  if (m.unexpected) {
    trace_.LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
  }
  if (!m.mapped) {
    trace_.TraceDetail(kLocation, "Passing unmapped api msg type %d to RDN.", static_cast<int>(request->getMsgType()));
  }
  request->setMsgType(static_cast<eMsg>(m.type));
  if (m.setRc) request->setrc(static_cast<eRC>(m.rc));
  if (m.setValue1) request->setValue1(m.value1);
  if (m.closeRequested) closeRequested_.store(true);

  driverControlQueue_->putLast(request);
  trace_.TraceDebug(kLocation, "HandleAPIRequest: msg enqueued for RDN");
  return true;
}

void ActiveRDN::QueueHandler(void* context, QueueItem* item, bool aged) {
  auto* self = static_cast<ActiveRDN*>(context);
  auto* msg = dynamic_cast<ControlMessage*>(item);
  if (aged || msg == nullptr || self->exiting_.load()) {
    self->trace_.TraceDebug(kLocation, "QueueHandler called with destroyAndIgnore");
    delete item;
    return;
  }
  if (msg->getMsgType() == eMsg_Packet) {
    self->trace_.TraceDebug(kLocation, "QueueHandler: called with a packet. Handing off to nwwrapper");
    Packet* packet = msg->getPacket();
    msg->setPacket(nullptr);
    delete msg;
    if (packet != nullptr) {
      if (self->onPacket_ != nullptr) {
        self->onPacket_(self->coreContext_, packet);
      } else {
        delete packet;
      }
    }
    self->trace_.TraceDebug(kLocation, "QueueHandler: nwwrapper done handling packet");
    return;
  }
  self->trace_.TraceDebug(kLocation, "QueueHandler called with an API event");
  self->HandleAPIEvent(msg);
}

void ActiveRDN::HandleAPIEvent(ControlMessage* msg) {
  trace_.TraceDebug(kLocation, "handleAPIEvent called with event type %d, subtype %d, val1 %ld, val2 %ld",
                    static_cast<int>(msg->getMsgType()), static_cast<int>(msg->getMsgSubtype()),
                    static_cast<long>(msg->getValue1()), static_cast<long>(msg->getValue2()));
  if (closeRequested_.load()) state_.closeReported = true;

  const rdnmap::EventMapping m =
      rdnmap::mapEvent(state_, msg->getMsgType(), msg->getMsgSubtype(), msg->getrc(), msg->getValue1());
  state_ = m.state;
  if (m.newStyle) trace_.TraceDebug(kLocation, "HandleAPIEvent rcvd a new-style msg. Passing it on unchanged");

  const bool passesOriginal = m.passesOriginal();
  for (int i = 0; i < m.count; ++i) {
    const rdnmap::CoreEvent& e = m.events[i];
    ControlMessage* out = nullptr;
    if (e.original) {
      out = msg;  // always the last one: not touched after delivery
      out->setMsgType(static_cast<eMsg>(e.type));
      if (e.setRc) out->setrc(static_cast<eRC>(e.rc));
    } else {
      // A message that cannot be made is not sent: that event is lost.
      out = new (std::nothrow) ControlMessage(static_cast<eMsg>(e.type), static_cast<eRC>(e.rc));
      if (out == nullptr) continue;
    }
    // The core unloads the driver as soon as it hears of the close: the
    // ends of packets and the received packets the driver queued with its
    // confirmation go first, or they would be lost with the driver.
    if (e.type == eMsg_CloseInterface) deliverPacketEnds();
    deliver(out, e.withSection);
  }
  if (!passesOriginal) delete msg;
  trace_.TraceDebug(kLocation, "HandleAPIEvent: msg processed by nwwrapper");
}

void ActiveRDN::deliverPacketEnds() {
  const auto isPacketEnd = [](const QueueItem* item) {
    const auto* msg = dynamic_cast<const ControlMessage*>(item);
    return msg != nullptr && (msg->getMsgType() == eRdn_PacketStatus || msg->getMsgType() == eMsg_PacketTransmitFailed);
  };
  // Picked out under the queue's lock, handed over outside it; only this
  // thread takes items out, so each is still queued when its turn comes.
  std::vector<QueueItem*> picked;
  for (ActiveQueue* queue : {packetQueue_.get(), eventQueue_.get()}) {
    picked.clear();
    {
      QueueLock lock(*queue);
      QueueItem* item = nullptr;
      for (queue->peekFirst(item); item != nullptr; item = item->getNext()) {
        if (queue == packetQueue_.get() || isPacketEnd(item)) picked.push_back(item);
      }
    }
    for (QueueItem* item : picked) {
      if (queue->remove(item) == 0) continue;
      // Aged as the queue itself would judge it (wrap-safe).
      const std::uint32_t timeToDie = item->getTimeToDie();
      const bool aged = timeToDie != 0 && static_cast<std::int32_t>(plat::tickCount() - timeToDie) >= 0;
      QueueHandler(this, item, aged);
    }
  }
}

void ActiveRDN::deliver(ControlMessage* msg, bool withSection) {
  if (withSection) {
    PostEventWithSection(msg);
    return;
  }
  if (onEvent_ != nullptr) {
    onEvent_(coreContext_, msg);
  } else {
    delete msg;
  }
}

void ActiveRDN::PostEventWithSection(ControlMessage* msg) {
  // No section attaches an empty text: the core always finds a terminated
  // UTF-16 string in these events.
  const std::u16string_view name = section_ ? std::u16string_view(*section_) : std::u16string_view();
  const std::size_t bytes = (name.size() + 1) * sizeof(char16_t);
  auto* copy = new (std::nothrow) unsigned char[bytes];
  // Setters never free what they replace, so the old buffer is freed here.
  delete[] msg->getPtr();
  msg->setPtr(copy);
  msg->setPtrSize(copy != nullptr ? static_cast<std::int32_t>(bytes) : 0);
  if (copy != nullptr) {
    if (!name.empty()) std::memcpy(copy, name.data(), name.size() * sizeof(char16_t));
    std::memset(copy + name.size() * sizeof(char16_t), 0, sizeof(char16_t));
  }
  if (onEvent_ != nullptr) {
    onEvent_(coreContext_, msg);
  } else {
    delete msg;
  }
}

// The exports the frame implements for its driver.

RDN_EXPORT eRC RDNInit(void* coreContext, RDNHandle* out, RDNPacketCallback onPacket, RDNEventCallback onEvent,
                       const char16_t* section, const char16_t* extra) {
  if (out == nullptr) return eErrFailed;
  *out = nullptr;
  try {
    auto* frame = new ActiveRDN(coreContext, onPacket, onEvent, section, extra);
    *out = frame;
    return frame->initialised() ? eOperationPending : eErrFailed;
  } catch (const std::bad_alloc&) {
    return eErrFailed;
  }
}

RDN_EXPORT int RDNExit(RDNHandle handle) {
  delete static_cast<ActiveRDN*>(handle);
  return 1;
}

RDN_EXPORT bool RDNSendPacket(Packet* packet, RDNHandle handle) {
  if (handle == nullptr) return false;
  return static_cast<ActiveRDN*>(handle)->SendPacket(packet);
}

RDN_EXPORT bool RDNHandleAPIRequest(ControlMessage* request, RDNHandle handle) {
  if (handle == nullptr) return false;
  return static_cast<ActiveRDN*>(handle)->HandleAPIRequest(request);
}
