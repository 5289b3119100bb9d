/*
 * Runs the dial-up modem link as a state machine fed by one serializer. Timers, the port's byte
 * callback and the line callback hand their work over: each wraps what it got in a DialItem on
 * internalRequestQueue_, and HandleRequest passes every item to handle, which dispatches it to the
 * current state or to a driver operation. Start opens the line and queues the first dial.
 * eRdn_Close moves to ShuttingDown, and the shutdown timer repeats the hang-up until ReportClosed
 * confirms. Once set, closing_ gates nearly every path, and corePackets_ lists the core's packets
 * still owed a transmitted or failed answer.
 */
#include "psdriver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/memory.h"
#include "plat/types.h"
#include "zan/comport.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zan/zantapi.h"

namespace {

constexpr const char* kPsdriverLocation = "DialDriver";
constexpr std::uint32_t kEvtStartupFailed = ZAN_EVT_STARTUP_FAILED;
constexpr std::uint32_t kEvtNetworkSpecific = 0x40020127u;
constexpr std::uint32_t kNoLineApp = 0x80000050u;

// The driver's own queue items: what a timer, the port or the modem line
// delivered. Deleting one frees what it carries.
class DialItem final : public ControlMessage {
 public:
  explicit DialItem(std::int32_t type) : ControlMessage(static_cast<eMsg>(type)) {}
  // Holds a copy of the port's bytes for requestRxBytes items. p3 carries the line event's last
  // parameter, beyond the three values tapiHandler stores in the ControlMessage itself.
  std::vector<unsigned char> bytes;
  std::uint32_t p3 = 0;
};

}  // namespace

// ---------------------------------------------------------------- life

DialDriver::DialDriver(Serializer* serializer, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
                       std::unique_ptr<DialCfg> config, std::unique_ptr<CTrace> trace, RDNPacketCallback onPacket,
                       void* coreContext)
    : trace_(std::move(trace)),
      onPacket_(onPacket),
      coreContext_(coreContext),
      eventQueue_(eventQueue),
      packetQueue_(packetQueue),
      queues_(serializer, {{{&msgQ_, "msgQ.init"},
                            {&dataQ_, "dataQ.init"},
                            {&internalRequestQueue_, "internalRequestQueue.init"}}}),
      serializer_(serializer),
      config_(std::move(config)) {
  lastActivity = plat::tickCount();
  StateMachine::Actions actions;
  actions.name = &DialDriver::StateName;
  actions.enter = &DialDriver::OnStateEntry;
  machine_.init(serializer_, trace_.get(), kPsdriverLocation, config_ ? plat::utf16ToUtf8(config_->section) : std::string(),
                actions, this);
  // Every timer only hands its expiry to the serializer as an item.
  connectTimer_.init(false, [](void* c) { onTimer(c, modemConnectTimeout); }, this, serializer_);
  idleTimer_.init(true, [](void* c) { onTimer(c, requestIdleTick); }, this, serializer_);
  retryTimer_.init(false, [](void* c) { onTimer(c, requestRetry); }, this, serializer_);
  shutdownTimer_.init(true, [](void* c) { onTimer(c, requestShutdownTick); }, this, serializer_);
  wakeTimer_.init(true, [](void* c) { onTimer(c, requestWake); }, this, serializer_);
  addressAckTimer_.init(true, [](void* c) { onTimer(c, requestAddressAck); }, this, serializer_);
}

DialDriver::~DialDriver() { freeDeferred(); }

// Null messages are dropped here, which lets callers pass a failed nothrow allocation straight in.
void DialDriver::post(ControlMessage* msg) {
  if (msg) eventQueue_->putLast(msg);
}

// Requests for the serializer go on internalRequestQueue_. When the item cannot be allocated, the
// request is logged and lost.
void DialDriver::postInternal(std::int32_t code) {
  auto* item = new (std::nothrow) DialItem(code);
  if (!item) {
    trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    return;
  }
  internalRequestQueue_.putLast(item);
}

// Runs on the timer's thread. Once closing, only the shutdown tick still reaches the serializer,
// so a late retry, idle or wake tick is dropped here.
void DialDriver::onTimer(void* context, std::int32_t code) {
  auto* d = static_cast<DialDriver*>(context);
  if (d->closing() && code != requestShutdownTick) return;
  d->postInternal(code);
}

// The capabilities go out first. The queues are set up with HandleRequest as their handler, and
// dataQ_ is stopped before any queue runs. The port is opened under the serializer's lock. Only
// then do the queues start and the first dial get queued. A false return leaves initStage at the
// last stage reached, for Teardown.
bool DialDriver::Start() {
  post(ControlMessage::withRecord(eRdn_NetworkCapabilities,
                                  RDNCapabilities{config_->ModemCapabilities, kLineSpeed, 0}));
  if (!queues_.init(*trace_, kEvtStartupFailed, "m_pSerializer->init", &DialDriver::HandleRequest, this)) return false;
  initStage = 4;
  // Nothing goes out before the call is up.
  dataQ_.stop();
  {
    SerializerLock g(*serializer_);
    if (!setupPhysicalPort()) return false;
  }
  initStage = 5;
  queues_.start();
  initStage = 6;
  // The dial runs as an item, so a fast CONNECT queues behind the change
  // to Connecting.
  postInternal(requestStartConnecting);
  return true;
}

void DialDriver::Teardown() {
  // From here no handler of the driver starts; a failed start that never
  // started the serializer has none to stop.
  queues_.stop();
  {
    SerializerLock g(*serializer_);
    closing_.store(true);
  }
  // The line is released and the object dropped, so a later Start builds a new one in
  // setupPhysicalPort.
  if (initStage >= 5 || zanTAPI_) {
    if (zanTAPI_) {
      zanTAPI_->exit(1, 0, 0);
      zanTAPI_.reset();
    }
  }
  connectTimer_.stop();
  idleTimer_.stop();
  retryTimer_.stop();
  shutdownTimer_.stop();
  wakeTimer_.stop();
  addressAckTimer_.stop();
  machine_.stop();
  queues_.exit();
  freeDeferred();
  addrInfCopy_.reset();
  initStage = 0;
}

// Builds the ZanTAPI object only when there is none, and drops one that reports an error so the
// next call builds it anew. An init result of 0 or 1 counts as success, the same pair by which
// dial results are judged here.
bool DialDriver::setupPhysicalPort() {
  if (closing()) return false;
  if (!zanTAPI_) {
    try {
      zanTAPI_ = std::make_unique<ZanTAPI>(&DialDriver::rxBytes, this, serializer_);
    } catch (const std::bad_alloc&) {
      trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
      return false;
    }
    if (zanTAPI_->getLastError() != 0) {
      zanTAPI_.reset();
      return false;
    }
  }
  if (config_->enableCallback == 0) {
    trace_->TraceDebug(kPsdriverLocation,
                       "DialDriver::setupPhysicalPort - disabling incoming call answer since gw callback is disabled");
    zanTAPI_->disableAnswerCall();
  }
  const std::uint32_t r = zanTAPI_->init(&DialDriver::tapiHandler, this, config_->SerialPort.c_str(),
                                         config_->DialString.c_str(), config_->tapiReplyTimeout);
  return r == 0 || r == 1;
}

// ---------------------------------------------------------------- threads in

void DialDriver::rxBytes(void* context, const unsigned char* bytes, unsigned int count, unsigned short flags) {
  // Runs on the port's thread. The bytes are copied into the item, and null bytes count as none.
  // An item goes out even without bytes, carrying the flags, so an invalid port handle still
  // reaches receivedBytes.
  auto* d = static_cast<DialDriver*>(context);
  const std::uint64_t taken = bytes ? count : 0;
  // Also while closing: shutting down still reads frames for the gateway's
  // terminate.
  {
    auto* item = new (std::nothrow) DialItem(requestRxBytes);
    if (!item) {
      d->trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    } else {
      item->setValue1(flags);
      if (taken) item->bytes.assign(bytes, bytes + count);
      d->internalRequestQueue_.putLast(item);
    }
  }
  d->rxByteCount.fetch_add(taken);
}

void DialDriver::tapiHandler(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                             std::uint32_t p3) {
  // Runs on the line's callback thread. Event and p1 travel as the item's two values, p2 in its
  // size slot and p3 in the DialItem field, and handle reads them back in that order.
  auto* d = static_cast<DialDriver*>(context);
  auto* item = new (std::nothrow) DialItem(requestLineEvent);
  if (!item) {
    d->trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    return;
  }
  item->setValue1(static_cast<std::int32_t>(event));
  item->setValue2(static_cast<std::int32_t>(p1));
  item->setPtrSize(static_cast<std::int32_t>(p2));
  item->p3 = p3;
  d->internalRequestQueue_.putLast(item);
}

// Called by the serializer for each item. Anything that is not a ControlMessage is freed without
// being handled.
void DialDriver::HandleRequest(void* context, QueueItem* item, bool aged) {
  auto* d = static_cast<DialDriver*>(context);
  auto* msg = dynamic_cast<ControlMessage*>(item);
  // Aged items come back from the teardown on its own thread: freed only.
  if (aged || !msg) {
    delete item;
    return;
  }
  d->handle(msg);
}

// ---------------------------------------------------------------- requests

void DialDriver::handle(ControlMessage* raw) {
  // msg is owned from here and freed on return. Line events and shutdown ticks are taken before
  // the closing checks, since both still act during shutdown. While closing, a core packet is
  // answered as failed, and everything else is dropped except eRdn_Close and port bytes in
  // ShuttingDown.
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  std::unique_ptr<ControlMessage> msg(raw);
  const std::int32_t code = msg->getMsgType();
  if (code == requestLineEvent) {
    lineEvent(static_cast<std::uint32_t>(msg->getValue1()), static_cast<std::uint32_t>(msg->getValue2()),
              static_cast<std::uint32_t>(msg->getPtrSize()), static_cast<DialItem*>(msg.get())->p3);
    return;
  }
  if (code == requestShutdownTick) {
    shutdownTick();
    return;
  }
  if (closing() && code == eMsg_Packet) {
    // Nothing goes out any more: the core hears so.
    if (Packet* p = msg->getPacket()) {
      msg->setPacket(nullptr);
      post(new (std::nothrow) ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, p->length()));
      delete p;
    }
    return;
  }
  if (closing() && code != eRdn_Close && !(code == requestRxBytes && &state() == &STE_ShuttingDown::get())) return;
  switch (code) {
    case requestRxBytes: {
      auto* item = static_cast<DialItem*>(msg.get());
      receivedBytes(item->bytes.data(), static_cast<std::uint32_t>(item->bytes.size()),
                    static_cast<std::uint16_t>(msg->getValue1()));
      break;
    }
    case requestStartConnecting: startConnecting(); break;
    case requestRetry: retryTimerFired(); break;
    // The difference is taken in 32 bits, so it stays right across a counter wrap: lastActivity
    // 0xFFFFFFF0 and now 0x10 give 0x20. Short hold is requested as its own item, and only while
    // the carrier is up and short hold is not yet entered.
    case requestIdleTick:
      if (static_cast<std::uint32_t>(plat::tickCount() - lastActivity) > config_->shortHoldTimeout && !carrierLost &&
          !shortHold) {
        postInternal(requestShortHold);
      }
      break;
    case requestWake:
      state().HandleEvent(*this, WAKEUP, nullptr, 0);
      dataQ_.start();
      break;
    case requestAddressAck: addressAckTimerHandler(); break;
    case eMsg_NetworkCapabilities:
      post(ControlMessage::withRecord(eRdn_NetworkCapabilities,
                                      RDNCapabilities{config_->ModemCapabilities, kLineSpeed, 0}));
      break;
    // The three configuration texts are formatted through the trace library, whose buffer is
    // released with LocalFree, then widened one byte to one char16_t. The buffer gets one extra
    // zeroed unit that size leaves out: "ab" gives size 4 in a 6-byte buffer. The buffer goes with
    // the reply and is deleted here only when the reply cannot be made.
    case eMsg_NetworkSpecific: {
      std::string text;
      if (char* t = trace_->FormatMsg(kEvtNetworkSpecific, "%s%s%s", config_->mobilePhone.c_str(),
                                      config_->DialString.c_str(), config_->SerialPort.c_str())) {
        text = t;
        plat::LocalFree(t);
      } else {
        // Without a trace library the inserts go as plain text.
        text = config_->mobilePhone + " " + config_->DialString + " " + config_->SerialPort;
      }
      std::u16string wide(text.begin(), text.end());
      const auto size = static_cast<std::int32_t>(wide.size() * sizeof(char16_t));
      auto* buf = new (std::nothrow) unsigned char[wide.size() * sizeof(char16_t) + sizeof(char16_t)]();
      if (!buf) break;
      std::memcpy(buf, wide.data(), wide.size() * sizeof(char16_t));
      auto* reply = new (std::nothrow) ControlMessage(eMsg_NetworkSpecific, buf, size);
      if (!reply) {
        delete[] buf;
        break;
      }
      reply->setValue1(static_cast<std::int32_t>(config_->ModemCapabilities));
      post(reply);
      break;
    }
    case eMsg_NetworkStatus:
      post(ControlMessage::withRecord(eMsg_NetworkStatus,
                                      RDNNetworkStatus{0, 0, carrierLost ? 1u : 0u, transmitterOff ? 1u : 0u}));
      break;
    // The packet is detached from the message, which is freed on return. It is listed in
    // corePackets_ so settle answers the core for it once, then handed to the current state as
    // SEND_PACKET.
    case eMsg_Packet: {
      Packet* p = msg->getPacket();
      if (!p) {
        trace_->TraceDetail(kPsdriverLocation,
                            "DialDriver::HandleRequest - pControlMessage had a NULL Packet Pointer; cannot process "
                            "eMsg_Packet control message!");
        break;
      }
      msg->setPacket(nullptr);
      corePackets_.push_back(p);
      state().HandleEvent(*this, SEND_PACKET, p, 0);
      break;
    }
    // Ignored once Ready. Otherwise any pending retry is replaced by one due after 1, and the core
    // hears that an attempt is pending.
    case eMsg_RedialAttempt:
      if (&state() == &STE_Ready::get()) break;
      retryTimer_.stop();
      post(new ControlMessage(eMsg_RedialAttempt, eOperationPending, 0, 0));
      retryTimer_.start(1);
      break;
    case eRdn_SuspendResume:
      if (msg->getValue1() == eRdn_Resume) state().HandleEvent(*this, RESUME, nullptr, 0);
      else if (msg->getValue1() == eRdn_Suspend) state().HandleEvent(*this, SUSPEND, nullptr, 0);
      break;
    // ChangeState runs before closing_ is set, so OnStateEntry still acts on the change. Set the
    // other way round, OnStateEntry would return early.
    case eRdn_Close: {
      ChangeState(STE_ShuttingDown::get());
      closing_.store(true);
      // Only the shutdown timer runs from here on; stopped here, on the
      // thread that owns them.
      connectTimer_.stop();
      idleTimer_.stop();
      retryTimer_.stop();
      wakeTimer_.stop();
      addressAckTimer_.stop();
      freeDeferred();
      // Packets still queued are taken and answered as not sent.
      dataQ_.start();
      if (closeAsked_) {
        // The driver gave up itself (no gateway, no modem, no answer to its
        // address): no terminate frame, only the hang-up.
        if (hangup() != 1) ReportClosed();
      } else if (auto* empty = new (std::nothrow) Packet()) {
        empty->length(0);
        state().HandleEvent(*this, TERM_PACKET, empty, 1);
      }
      // Unless the close is already confirmed, shutdownTick repeats the hang-up until hangup no
      // longer answers 1 and ReportClosed runs.
      if (!closedReported_) shutdownTimer_.start(kShutdownTickMs);
      break;
    }
    // A value of 1 sleeps now. A value of 0 schedules the wake on wakeTimer_ after the configured
    // interval, handled as requestWake. Any other value is ignored.
    case eRdn_SleepMode:
      if (msg->getValue1() == 1) {
        trace_->TraceDebug(kPsdriverLocation, "DialDriver::HandleRequest - request to sleep");
        wakeTimer_.stop();
        state().HandleEvent(*this, SLEEP, nullptr, 0);
      } else if (msg->getValue1() == 0) {
        trace_->TraceDebug(kPsdriverLocation, "DialDriver::HandleRequest - request to wake up");
        wakeTimer_.start(config_->wakeupInterval);
      }
      break;
    case eRdn_Transmitter:
      state().HandleEvent(*this, msg->getValue1() != 0 ? START_FLOW : STOP_FLOW, nullptr, 0);
      break;
    case modemConnectTimeout:
      // The dial still in progress is ended first, so the next attempt
      // finds the line free.
      dialPending_ = false;
      if (&state() == &STE_Connecting::get() || &state() == &STE_ShortHold::get()) hangup();
      state().HandleError(*this, eErrTimeout, eErrTimeout);
      break;
    case requestShortHold:
      trace_->TraceDetail(kPsdriverLocation,
                          "DialDriver::HandleRequest: enter short hold due to DialDriver::requestShortHold message");
      EnterShortHold();
      break;
    default: {
      auto* reply = new (std::nothrow) ControlMessage(eRdn_NotSupported, eErrNotSupported);
      if (reply) {
        reply->setMsgSubtype(static_cast<eMsg>(code));
        post(reply);
      }
      break;
    }
  }
}

// The state goes to Initialized, then to Connecting only when the dial proceeds (result 0 or 1).
// Any other result goes to the state's error handler with that result as value.
void DialDriver::startConnecting() {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  if (closing()) return;
  ChangeState(STE_Initialized::get());
  connectAttempts = 0;
  const std::uint32_t r = modemConnect();
  if (r == 0 || r == 1) {
    ChangeState(STE_Connecting::get());
  } else {
    state().HandleError(*this, eErrModemInitFailed, r);
  }
}

// Each call counts one attempt and resets the address-frame retries. The line is set up again
// first when reinitLine is set, and again when the dial answers kNoLineApp, after which it dials
// once more. A failed setup reports eErrCommPort and asks to close. The connect timer runs only
// for a dial that proceeds, and dialPending_ records whether one does.
std::uint32_t DialDriver::modemConnect() {
  if (closing()) return 14;
  ++connectAttempts;
  addrinfRetries = 0;
  trace_->TraceDebug(kPsdriverLocation, "State %s, connect attempt %d proceeding", state().name(),
                     static_cast<int>(connectAttempts));
  auto reinit = [&]() -> bool {
    if (zanTAPI_) zanTAPI_->exit(0, 0, 0);
    if (setupPhysicalPort()) return true;
    trace_->TraceDetail(kPsdriverLocation, "DialDriver::modemConnect - could not reinit TAPI");
    ReportOpenResult(true, eErrCommPort, 0);
    RequestClose();
    return false;
  };
  if (reinitLine) {
    if (!reinit()) return eErrCommPort;
  }
  reinitLine = 0;
  std::uint32_t r = zanTAPI_ ? zanTAPI_->dial() : kNoLineApp;
  if (r == kNoLineApp) {
    if (!reinit()) return eErrCommPort;
    r = zanTAPI_->dial();
  }
  if ((r == 0 || r == 1) && !closing()) connectTimer_.start(config_->connectionTimeout);
  dialPending_ = r == 0 || r == 1;
  return r;
}

// value2 packs the attempts so far in the high 16 bits and the configured retries in the low:
// attempt 2 of 5 gives 0x00020005. The core gets the interval divided by 1000: 30000 reports 30,
// 1500 reports 1.
int DialDriver::ScheduleRetry(bool immediate) {
  if (closing()) return 14;
  const std::int32_t value2 = static_cast<std::int32_t>(((connectAttempts & 0xFFFF) << 16) |
                                                        (config_->connectRetries & 0xFFFF));
  if (immediate || config_->connectRetryInterval == 0) {
    post(new ControlMessage(eMsg_RedialAttempt, eOperationPending, 0, value2));
    retryTimer_.start(1);
  } else {
    const std::int32_t seconds = static_cast<std::int32_t>(config_->connectRetryInterval / 1000);
    trace_->TraceDebug(kPsdriverLocation, "State %s, connect retry in %d seconds", state().name(), static_cast<int>(seconds));
    post(new ControlMessage(eMsg_RedialAttempt, eOK, seconds, value2));
    retryTimer_.start(config_->connectRetryInterval);
  }
  return 1;
}

void DialDriver::retryTimerFired() {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  const std::uint32_t r = modemConnect();
  if (r != 0 && r != 1) {
    trace_->TraceDetail(kPsdriverLocation, "DialDriver::modemConnectAttemptTimerHandler - error dialing call");
    state().HandleError(*this, eErrModemConnectFailed, r);
  }
}

// Each tick tries the hang-up again. Any answer but 1, including 0 when there is no line object,
// confirms the close, and ReportClosed also stops this timer.
void DialDriver::shutdownTick() {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  if (closedReported_) {
    shutdownTimer_.stop();
    return;
  }
  if (hangup() != 1) ReportClosed();
}

// A counted end is one that lineEvent swallows instead of reporting lost carrier. While closing
// none is counted, and lineEvent then passes every event 1 in ShuttingDown on as LOST_CARRIER.
std::uint32_t DialDriver::hangup() {
  if (!zanTAPI_) return 0;
  const std::uint32_t r = zanTAPI_->hangup(1, 0, 0);
  // Both a hang-up carried out at once (0) and one queued (1) end in a
  // call-ended event.
  if ((r == 0 || r == 1) && !closing()) ++staleEnds_;
  return r;
}

// Acts only while Ready and out of short hold. Each tick resends a fresh copy of the kept address
// frame until addrinfRetries reaches the configured count. With 3 configured, ticks one to three
// resend and the fourth gives up, closing unless a reconnect is wanted.
void DialDriver::addressAckTimerHandler() {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  if (&state() != &STE_Ready::get() || shortHold) {
    // The call is gone: nothing is sent into the modem's command mode.
    addressAckTimer_.stop();
    return;
  }
  if (addrinfRetries < config_->addrinfRetries && addrInfCopy_) {
    ++addrinfRetries;
    trace_->TraceDebug(kPsdriverLocation, "DialDriver::addressAckTimerHandler - ADDR_INF retry # %d",
                       static_cast<int>(addrinfRetries));
    auto* copy = new (std::nothrow) Packet(*addrInfCopy_);
    if (copy) STE_Ready::get().HandleEvent(*this, SEND_PACKET, copy, 0);
    return;
  }
  trace_->TraceDetail(kPsdriverLocation,
                      "DialDriver::addressAckTimerHandler - could not connect to gateway, ADDR_INF ack never received.");
  addressAckTimer_.stop();
  if (!reconnectWanted) RequestClose();
}

// Keeps a copy of the address frame for resends, unless the frame sent is that copy itself. Data
// stays held until the acknowledgement.
void DialDriver::addressFrameSent(const Packet& packet) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  if (!addrInfCopy_ || addrInfCopy_.get() != &packet) {
    auto* copy = new (std::nothrow) Packet(packet);
    addrInfCopy_.reset(copy);
  }
  dataQ_.stop();
  if (!addressAckTimer_.start(config_->addrinfAckInterval)) {
    // Nothing to do: start fails only before init.
  }
}

// Data resumes here only when the driver is awake, the transmitter is on and short hold has not
// been entered.
void DialDriver::addressAcknowledged() {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  addressAckTimer_.stop();
  reconnectWanted = 0;
  addrInfCopy_.reset();
  if (!asleep && !transmitterOff && !shortHold) dataQ_.start();
}

void DialDriver::terminateReceived() {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  state().HandleEvent(*this, TERM_PACKET, nullptr, 0);
}

// While closing, only event 1 in ShuttingDown still acts, passed on as LOST_CARRIER. Otherwise,
// event 1 with p1 out of service, no dial pending and a state other than Ready only marks the line
// for setup. Any other nonzero p1 first uses up a counted stale end and otherwise goes to the
// state as LOST_CARRIER; p1 0 is ignored. Event 256 resets the per-call counters and flags, stops
// the connect and retry timers and sends GAINED_CARRIER.
void DialDriver::lineEvent(std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  if (closing()) {
    if (event == 1 && &state() == &STE_ShuttingDown::get()) state().HandleEvent(*this, LOST_CARRIER, nullptr, p2);
    return;
  }
  trace_->TraceInfo(kPsdriverLocation, "DialDriver::tapiHandler: receive event %lX from TAPI with params: %lX, %lX, %lX",
                    static_cast<unsigned long>(event), static_cast<unsigned long>(p1), static_cast<unsigned long>(p2),
                    static_cast<unsigned long>(p3));
  if (event == 1) {
    if (p1 == plat::LINEDEVSTATE_OUTOFSERVICE && !dialPending_ && &state() != &STE_Ready::get()) {
      // No call is up and none is being made, so this is the modem's port
      // gone while the line waits: the next dial sets the line up again.
      // In short hold the core hears it now; between dial attempts the next
      // attempt's failure tells it.
      trace_->TraceDetail(kPsdriverLocation, "DialDriver::tapiHandler: the modem's line is out of service");
      reinitLine = 1;
      // Told already when the call went down with the port.
      if (&state() != &STE_ShortHold::get() || reconnectWanted || portLostReported_) return;
      auto* m = new (std::nothrow) ControlMessage(eRdn_SuspendResume, eErrCommPort, static_cast<std::int32_t>(p1));
      if (m) {
        m->setMsgSubtype(eRdn_Suspend);
        post(m);
      }
      return;
    }
    // Example: after one hangup staleEnds_ is 1, so the next event 1 with a nonzero p1 takes it to
    // 0 and is only traced. A second such event reaches the state as LOST_CARRIER.
    if (p1 != 0 && staleEnds_ > 0) {
      --staleEnds_;
      trace_->TraceDebug(kPsdriverLocation, "DialDriver::tapiHandler: end of a call the driver dropped itself");
    } else if (p1 != 0) {
      dialPending_ = false;
      state().HandleEvent(*this, LOST_CARRIER, nullptr, p2);
    } else {
      trace_->TraceDebug(kPsdriverLocation, "DialDriver::tapiHandler: ignore event %lX from TAPI since it was generated internally",
                         static_cast<unsigned long>(event));
    }
  } else if (event == 256) {
    // A gateway-started call switches the outbound type to data. reconnectWanted is cleared here
    // only when address acknowledgements are off; otherwise addressAcknowledged clears it.
    gatewayInitiated = p1;
    if (gatewayInitiated) {
      trace_->TraceDebug(kPsdriverLocation, "DialDriver::tapiHandler: detected GW initiated connection");
      config_->outboundType = kDialTypeData;
    } else {
      trace_->TraceDebug(kPsdriverLocation, "DialDriver::tapiHandler: detected CLI initiated connection");
    }
    connectAttempts = 0;
    dialPending_ = false;
    if (config_->enableAddrinfAcks == 0) reconnectWanted = 0;
    carrierLost = 0;
    asleep = 0;
    staleEnds_ = 0;
    portLost_ = false;
    portLostReported_ = false;
    connectTimer_.stop();
    // A retry still due would dial over the call just made.
    retryTimer_.stop();
    state().HandleEvent(*this, GAINED_CARRIER, nullptr, 0);
  } else if (event == 0x40000) {
    reinitLine = 1;
  }
}

// An invalid port handle marks the line for setup and records the lost port, only while Ready, so
// the next suspend reports a port failure. It then ends the call through lineLost, and any bytes
// that came with it are still handled. Only arriving bytes refresh lastActivity.
void DialDriver::receivedBytes(const unsigned char* bytes, std::uint32_t count, std::uint16_t flags) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  trace_->TraceDebug(kPsdriverLocation, "DialDriver::rxBytes: receive data from comm port of length %d", static_cast<int>(count));
  if (flags) {
    trace_->TraceDebug(kPsdriverLocation, "DialDriver::rxBytes - comport reports error flags 0x%hx", flags);
    if (flags & COMPORT_HANDLE_INVALID) {
      reinitLine = 1;
      // The modem is gone (unplugged, its far side closed): the call with it,
      // which the core hears as the port's failure, not as an idle suspend.
      if (&state() == &STE_Ready::get()) portLost_ = true;
      lineLost(plat::LINEDISCONNECTMODE_UNAVAIL);
      if (count == 0) return;
    }
  }
  if (count == 0) {
    if (!flags) trace_->TraceDetail(kPsdriverLocation, "DialDriver::rxBytes - received a 0 byte frame or invalid frame");
    return;
  }
  lastActivity = plat::tickCount();
  state().HandleData(*this, bytes, count);
}

// ---------------------------------------------------------------- operations

void DialDriver::ChangeState(DialState& state) { machine_.change(state.number()); }

const char* DialDriver::StateName(void*, int state) {
  const DialState* s = dialStateOf(state);
  return s != nullptr ? s->name() : "-";
}

// Under the serializer's lock, from the state machine once the change is
// logged. Nothing is entered while closing: the shutdown owns the line.
void DialDriver::OnStateEntry(void* context, int state) {
  auto* d = static_cast<DialDriver*>(context);
  if (d->closing()) return;
  // Short hold switches the outbound type to the address type, which lineEvent turns back to data
  // when the gateway calls.
  if (state == kDialShortHold) d->config_->outboundType = kDialTypeAddr;
  // A suspend asked for before the change holds in the new state too.
  if (d->shortHold) d->state().HandleEvent(*d, SUSPEND, nullptr, 0);
}

// While closing, writes go through only in ShuttingDown; otherwise 14 is returned. Without a line
// object the answer is 1. Any nonzero result means not written.
std::uint16_t DialDriver::WriteToModem(const unsigned char* bytes, std::uint32_t length) {
  if (closing() && &state() != &STE_ShuttingDown::get()) return 14;
  lastActivity = plat::tickCount();
  if (!zanTAPI_) return 1;
  const unsigned short r = zanTAPI_->write(bytes, length);
  if (r != 0) {
    trace_->TraceDetail(kPsdriverLocation, "DialDriver::WriteToModem - zanTAPI->write returned %d", static_cast<int>(r));
    return r;
  }
  return 0;
}

// Takes ownership of packet and settles it on every path. No frame buffer, no frame built or a
// failed write answers the core as failed. A written frame answers it as transmitted with the
// frame's size.
bool DialDriver::sendPacket(Packet* packet, std::uint16_t headroom, const char* what) {
  std::unique_ptr<Packet> owned(packet);
  DialPacket frame(headroom, DialPacket::kCapacity, 3);
  if (!frame.packet) {
    trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    settle(owned.get(), false);
    return false;
  }
  // No frame (too large for one, or no type to send it as): not sent.
  if (!frame.GSM_HDLCFrame(owned.get(), true, *this)) {
    settle(owned.get(), false);
    return false;
  }
  trace_->TraceInfo(kPsdriverLocation, "STE_Ready::HandleEvent - Sent %s to GW - Pkt id=%d\telapsed time=%05d", what,
                    static_cast<int>(owned->getId()), static_cast<int>(owned->Timestamp()));
  if (WriteToModem(frame.bytes(), frame.size()) != 0) {
    trace_->TraceDetail(kPsdriverLocation, "STE_Ready::HandleEvent - SEND_PACKET error returned from WriteToModem() - Pkt id=%d",
                        static_cast<int>(owned->getId()));
    settle(owned.get(), false);
    return false;
  }
  settle(owned.get(), true, static_cast<std::uint32_t>(frame.size()));
  return true;
}

// Only packets the core handed over are answered, each once since its entry is removed; the
// driver's own, such as address-frame resends, are passed over. A failure reports the packet's
// length, a success the length given.
void DialDriver::settle(const Packet* packet, bool sent, std::uint32_t length) {
  auto it = std::find(corePackets_.begin(), corePackets_.end(), packet);
  if (it == corePackets_.end()) return;  // one of the driver's own
  corePackets_.erase(it);
  if (sent)
    post(new (std::nothrow) ControlMessage(eMsg_PacketTransmitted, eOK, static_cast<std::int32_t>(length)));
  else
    post(new (std::nothrow) ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, packet->length()));
}

void DialDriver::dropPacket(Packet* packet) {
  if (!packet) return;
  settle(packet, false);
  delete packet;
}

void DialDriver::lineLost(std::uint32_t mode) {
  if (&state() == &STE_Ready::get() || &state() == &STE_ShuttingDown::get()) {
    state().HandleEvent(*this, LOST_CARRIER, nullptr, mode);
  }
}

// Enters short hold once: the idle timer stops and the call is hung up, with the hang-up's end
// counted as stale.
void DialDriver::EnterShortHold() {
  if (closing() || shortHold) return;
  shortHold = 1;
  connectAttempts = 0;
  ChangeState(STE_ShortHold::get());
  idleTimer_.stop();
  hangup();
}

// Marks the close as the driver's own, which makes the eRdn_Close handling hang up without a
// terminate frame.
void DialDriver::RequestClose() {
  if (closing()) return;
  closeAsked_ = true;
  closing_.store(true);
  // The core answers with the close request, the one request served now.
  post(new ControlMessage(eRdn_Close, eOK));
}

void DialDriver::ReportClosed() {
  if (closedReported_) return;
  closedReported_ = true;
  stopTimers();
  if (zanTAPI_) zanTAPI_->exit(1, 0, 0);
  // The core unloads the driver on the confirmation: every packet it handed
  // over is answered before it, the held one and those still queued.
  freeDeferred();
  failQueuedPackets();
  post(new ControlMessage(eRdn_Closed, eOK));
}

// Drains dataQ_ one item at a time. Each packet found is detached and answered as failed, and
// every item is freed, including those without a packet.
void DialDriver::failQueuedPackets() {
  QueueItem* item = nullptr;
  while (dataQ_.getFirst(item) && item) {
    std::unique_ptr<QueueItem> owned(item);
    auto* msg = dynamic_cast<ControlMessage*>(item);
    Packet* p = msg ? msg->getPacket() : nullptr;
    if (!p) continue;
    msg->setPacket(nullptr);
    post(new (std::nothrow) ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, p->length()));
    delete p;
  }
}

void DialDriver::stopTimers() {
  connectTimer_.stop();
  idleTimer_.stop();
  retryTimer_.stop();
  shutdownTimer_.stop();
  wakeTimer_.stop();
  addressAckTimer_.stop();
}

void DialDriver::ReportOpenResult(bool failed, std::int32_t rc, std::uint32_t value) {
  if (closing()) return;
  if (failed) post(new ControlMessage(eRdn_OpenResult, static_cast<eRC>(rc), static_cast<std::int32_t>(value)));
  else ReportConnected();
}

void DialDriver::ReportConnected() {
  if (closing()) return;
  ReportSuspendResume(true, 0);
  auto* m = new (std::nothrow) ControlMessage(eRdn_NetworkStatus, eOK);
  if (m) {
    m->setMsgSubtype(eRdn_StatusInRange);
    post(m);
  }
  dataQ_.start();
}

// A suspend after the port was lost goes out as eErrCommPort. portLost_ then clears, and
// portLostReported_ keeps lineEvent from telling the core again until the next call is up. The
// flags change only when the message could be made.
void DialDriver::ReportSuspendResume(bool resume, std::uint32_t value) {
  if (closing()) return;
  const bool portFailed = !resume && portLost_;
  auto* m = new (std::nothrow)
      ControlMessage(eRdn_SuspendResume, portFailed ? eErrCommPort : eOK, static_cast<std::int32_t>(value));
  if (!m) return;
  if (portFailed) {
    portLost_ = false;
    portLostReported_ = true;
  }
  m->setMsgSubtype(resume ? eRdn_Resume : eRdn_Suspend);
  post(m);
}

void DialDriver::ReportTransmitter(bool on) {
  if (closing()) return;
  auto* m = new (std::nothrow) ControlMessage(eRdn_InterfaceStatus, eOK);
  if (!m) return;
  m->setMsgSubtype(on ? eRdn_TransmitterOn : eRdn_TransmitterOff);
  post(m);
}

void DialDriver::ReportSleep(std::uint32_t value) {
  if (closing()) return;
  post(new ControlMessage(eRdn_SleepMode, eOK, static_cast<std::int32_t>(value)));
}

// The core hears of the sleep first. Then data stops, the line is released and marked for setup,
// and short hold is entered. A second call while asleep does nothing.
void DialDriver::Sleep() {
  if (asleep) return;
  ReportSleep(1);
  asleep = 1;
  dataQ_.stop();
  if (zanTAPI_) zanTAPI_->exit(1, 0, 0);
  reinitLine = 1;
  EnterShortHold();
}

// Holds at most one packet. One arriving while another is held is dropped and answered as failed
// if it came from the core.
void DialDriver::addOutgoingPacket(Packet* packet) {
  if (deferred) {
    dropPacket(packet);
    return;
  }
  deferred = packet;
  deferredCount = 1;
  trace_->TraceInfo(kPsdriverLocation,
                    "DialDriver::addOutgoingPacket - packet added to send pending (\"deferred\") list - Pkt id=%d\tts=%05d; "
                    "currently %d packets in deferred list",
                    static_cast<int>(packet->getId()), static_cast<int>(packet->Timestamp()), 1);
}

void DialDriver::freeDeferred() {
  dropPacket(deferred);
  deferred = nullptr;
  deferredCount = 0;
}

// The frame gives up its packet, sized to the received length. The core hears of it, then gets it
// by callback or, without one, on the packet queue.
void DialDriver::deliver(DialPacket& frame) {
  Packet* p = frame.release();
  if (!p) return;
  p->length(frame.length);
  trace_->TraceInfo(kPsdriverLocation, "STE_Ready::HandleData - packet received from Gateway - Pkt id=%d",
                    static_cast<int>(p->getId()));
  post(new ControlMessage(eMsg_PacketReceived, eOK, p->length()));
  if (onPacket_) {
    onPacket_(coreContext_, p);
  } else {
    packetQueue_->putLast(new ControlMessage(p));
  }
}

void DialDriver::waitAfterCarrier() {
  if (config_->afterCarrierDelay) plat::sleep(config_->afterCarrierDelay);
}

// A zero short-hold timeout leaves the idle timer off, so the link never enters short hold by
// idling.
void DialDriver::startIdleTimer() {
  if (config_->shortHoldTimeout) idleTimer_.start(kIdleTickMs);
}
