/*
 * Runs one DataTAC modem link. Port bytes and line events arrive on other threads and are copied
 * into DTItem messages on inQ_. Those messages, and the core's requests, are handled one at a time
 * under the serializer in msgHandler and routed to the current DatatacState. States send NCL SDUs
 * through SendSDU, which writes each frame and records it in the DT_Timeout list. Answers find
 * their state by tag, and the list's length drives the throttling of the outgoing packet queue
 * alpmsgQ_. Replies go to the core through eventQueue_, received packets through packetQueue_. The
 * constructor must finish InitModem before any event is handled, and the destructor sets exiting_
 * before it releases the line.
 */
#include "dtdriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "plat/memory.h"
#include "plat/serial.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "rdn.h"
#include "zan/comport.h"
#include "zan/lockedtimer.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zan/zantapi.h"

namespace {

// Location tag for every trace line and for the state machine.
constexpr const char* kDtdriverLocation = "Datatac";
// Event ids this driver logs: start-up failure, failed baud change, a text message from the
// network and the modem information text built by SendNetworkSpecificMsg.
constexpr std::uint32_t kEvtStartFailed = 0x800200C9u;
constexpr std::uint32_t kEvtBaudFailed = 0x80020003u;
constexpr std::uint32_t kEvtNetworkText = 0x8002013Fu;
constexpr std::uint32_t kEvtModemInfo = 0x40020142u;

// What the modem line delivered, copied for the serializer.
class DTItem final : public ControlMessage {
 public:
  // The type is either requestRxBytes or requestLineEvent; handle() routes on it.
  explicit DTItem(std::int32_t type) : ControlMessage(static_cast<eMsg>(type)) {}
  // The item holds its own copy of the data, independent of the buffer the callback was given.
  std::vector<unsigned char> bytes;
};

// Stores in host byte order through memcpy, so the destination need not be aligned.
void put16(unsigned char* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
void put32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// The queues are built around three named queues: the outgoing packet queue, the control queue and
// the queue of items that arrive from the port threads.
DatatacDriver::DatatacDriver(Serializer* serializer, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
                             const char16_t* section, const char16_t* extra)
    : trace_(std::make_unique<CTrace>("DatatacDriver")),
      serializer_(serializer),
      eventQueue_(eventQueue),
      packetQueue_(packetQueue),
      queues_(serializer, {{{&alpmsgQ_, "alpmsgQ.Init"}, {&ctrlMsgQ_, "ctrlMsgQ.Init"}, {&inQ_, "inQ.Init"}}}),
      receiver_(trace_.get()) {
  states_ = DTStates::acquire();
  // Configuration is read before the machine is set up, because the machine takes the section name
  // from it and the packet queue takes QueuedPacketTTL from it.
  config_ = std::make_unique<DTConfig>(section, *trace_, extra);
  StateMachine::Actions actions;
  actions.name = &DatatacDriver::StateName;
  actions.enter = &DatatacDriver::OnStateEntry;
  actions.timeout = &DatatacDriver::OnStateTimer;
  machine_.init(serializer_, trace_.get(), kDtdriverLocation, plat::utf16ToUtf8(config_->section), actions, this);
  // QueuedPacketTTL is in milliseconds, so 0 is passed on unchanged when the key is not set.
  alpmsgQ_.rdnSpecifiedTTL(static_cast<std::int32_t>(config_->QueuedPacketTTL));
  initOk_ = InitModem();
  // A failed start is only traced: the object stays built, and initOk_ records the failure.
  if (!initOk_) trace_->TraceDetail(kDtdriverLocation, "DT ctor: InitModem call failed w/ %d", 0);
}

// Clears the shutting-down flag, starts the serializer queues with msgHandler as their handler,
// builds the timeout list and the init-step moderator from NCLInitSteps, announces capabilities,
// arms the throttle timer and finally enters the first state. initStep records how far it got.
bool DatatacDriver::InitModem() {
  shuttingDown_.store(false);
  trace_->TraceDebug(kDtdriverLocation, "InitModem begins");
  // On failure nothing after this has been built, so no timers or states exist yet.
  if (!queues_.init(*trace_, kEvtStartFailed, "serializer->Init", &DatatacDriver::msgHandler, this)) return false;
  initStep = 3;
  timeouts_ = std::make_unique<DT_Timeout>(*this, *trace_);
  moderator_ = std::make_unique<DatatacModerator>(config_->NCLInitSteps);
  // Capabilities come from the configuration alone, so they can be posted before the modem has
  // answered.
  postCapabilities();
  // The throttle timer's callback runs ThrottleTimeout.
  throttleTimer_.init(false, &lockedTimerCallback<DatatacDriver, &DatatacDriver::ThrottleTimeout>, this, serializer_);
  initStep = 6;
  {
    // The line's first events queue up behind this until the port is asked for.
    SerializerLock guard(*serializer_);
    // Started under the lock, so items that are already queued are not handled before the first
    // state's Start has finished.
    queues_.start();
    // The machine begins in the first state: its entry, not a change.
    current()->Start(*this);
  }
  trace_->TraceDebug(kDtdriverLocation, "TAPI initialization kicked off");
  return true;
}

// Stops the queues first, then sets both flags under the lock, then releases the line, the timeout
// list, the throttle timer and the machine, and last tears down the queues.
DatatacDriver::~DatatacDriver() {
  // No handler of this driver runs once the serializer is stopped and its
  // lock was passed; timer callbacks take the lock and see the flag.
  queues_.stop();
  {
    SerializerLock guard(*serializer_);
    // Set under the lock, so a handler or timer callback that holds the lock sees both flags
    // change together; exiting_ also stops the port callbacks from queueing more items.
    shuttingDown_.store(true);
    exiting_.store(true);
  }
  releaseModemLine();  // no delivery follows
  // The timeout list is shut down before it is freed at the end.
  if (timeouts_) timeouts_->Shutdown();
  throttleTimer_.stop();
  machine_.stop();
  queues_.exit();
  timeouts_.reset();
}

void DatatacDriver::releaseModemLine() {
  // Without a line there is nothing to do, so a second call is harmless.
  if (!mTAPI_) return;
  mTAPI_->exit(0, 0, 0);
  mTAPI_.reset();
}

// An unknown number is only traced here; what it maps to is left to states_->get.
DatatacState* DatatacDriver::state(std::uint16_t number) const {
  if (!states_->known(number)) {
    trace_->TraceDetail(kDtdriverLocation, "GetStateGivenNumber: No state found for number %d. Returning error state", number);
  }
  return states_->get(number);
}

// ---------------------------------------------------------------- threads in

void DatatacDriver::CommPorthandler(void* context, const unsigned char* bytes, unsigned int count,
                                    unsigned short flags) {
  auto* d = static_cast<DatatacDriver*>(context);
  // A null buffer counts as zero bytes whatever count says.
  const std::uint64_t taken = bytes != nullptr ? count : 0;
  // Once exiting, nothing is queued. Otherwise an item is made when there are bytes or flags;
  // flags alone still matter to handleRx.
  if (!d->exiting_.load() && (taken > 0 || flags != 0)) {
    // The allocation does not throw on the port thread; if it fails, this delivery is dropped.
    auto* item = new (std::nothrow) DTItem(requestRxBytes);
    if (item != nullptr) {
      item->setValue1(flags);
      if (taken > 0) item->bytes.assign(bytes, bytes + count);
      d->inQ_.putLast(item);
    }
  }
  // The counter adds every delivered byte, including bytes dropped while exiting or for lack of
  // memory.
  d->rxByteCount.fetch_add(taken);
}

void DatatacDriver::tapiHandler(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                                std::uint32_t p3) {
  auto* d = static_cast<DatatacDriver*>(context);
  // No item is made once exiting, so no event can reach a state during teardown.
  if (d->exiting_.load()) return;
  auto* item = new (std::nothrow) DTItem(requestLineEvent);
  if (item == nullptr) return;
  // event goes in value1 and p1 in value2; p2 and p3 are packed into 8 bytes for handle() to
  // unpack.
  item->setValue1(static_cast<std::int32_t>(event));
  item->setValue2(static_cast<std::int32_t>(p1));
  item->bytes.resize(8);
  std::memcpy(item->bytes.data(), &p2, 4);
  std::memcpy(item->bytes.data() + 4, &p3, 4);
  d->inQ_.putLast(item);
}

const char* DatatacDriver::StateName(void* context, int state) {
  return static_cast<DatatacDriver*>(context)->states_->get(static_cast<std::uint16_t>(state))->GetName();
}

void DatatacDriver::OnStateEntry(void* context, int state) {
  auto* d = static_cast<DatatacDriver*>(context);
  // The machine calls this after each change; entering a state means running its Start.
  d->states_->get(static_cast<std::uint16_t>(state))->Start(*d);
}

// Under the serializer's lock, taken by the state machine: the state's
// wait ran out.
void DatatacDriver::OnStateTimer(void* context, int) {
  auto* d = static_cast<DatatacDriver*>(context);
  ZAN_ASSERT_ON_SERIALIZER(d->serializer_);
  if (d->exiting_.load()) return;
  // A state's wait that ran out reaches it as an error with no bytes attached.
  d->current()->HandleError(*d, nullptr, 0);
}

// Under the serializer's lock (zan/lockedtimer.h), while not exiting.
void DatatacDriver::ThrottleTimeout() {
  // With MaxOutstandingPackets 8, 8 SDUs still unanswered keep the queue held for another
  // CongestionTimeout, while 7 let RestartALPQ release it.
  if (timeouts_->outstanding() >= config_->MaxOutstandingPackets) {
    trace_->TraceDebug(kDtdriverLocation,
                       "ThrottleTimerCallback: throttle timer popped, but packets-sent queue still has %d packets, so "
                       "we're continue to throttle",
                       timeouts_->outstanding());
    throttleTimer_.start(config_->CongestionTimeout);
  } else {
    RestartALPQ();
  }
}

// ---------------------------------------------------------------- queues

void DatatacDriver::msgHandler(void* context, QueueItem* item, bool aged) {
  auto* d = static_cast<DatatacDriver*>(context);
  // The handler owns the item from here, so it is freed on every return path.
  std::unique_ptr<QueueItem> owned(item);
  auto* msg = dynamic_cast<ControlMessage*>(item);
  // An item that is not a ControlMessage is only freed.
  if (msg == nullptr) return;
  if (aged) {
    d->trace_->TraceDebug(kDtdriverLocation, "msgHandler: Destroyandignomre");
    // At teardown a packet is freed without reaching a state. Otherwise it
    // was not sent: the running link reports it as a send that timed out;
    // any other state is told nothing (a packet is not its command), the
    // core is told the packet failed.
    if (msg->getMsgType() == eMsg_Packet && !d->exiting_.load() && msg->getPacket() != nullptr) {
      ZAN_ASSERT_ON_SERIALIZER(d->serializer_);
      Packet* p = msg->getPacket();
      // The aged packet's bytes go to the running state's error handling, as an unsent packet
      // would.
      if (d->current()->GetNumber() == dtstate::STE_Initialized) {
        d->current()->HandleError(*d, p->data(), static_cast<std::size_t>(p->length()));
      } else {
        d->postTransmitFailed(p->length());
      }
    }
    // The packet is detached from the message before it is deleted, so the message never points at
    // freed memory.
    if (Packet* p = msg->getPacket()) {
      msg->setPacket(nullptr);
      delete p;
    }
    return;
  }
  // A request that passed its packet to a state has already detached it, so only packets no one
  // took are freed below.
  d->handle(msg);
  if (Packet* p = msg->getPacket()) {
    msg->setPacket(nullptr);
    delete p;
  }
}

void DatatacDriver::handle(ControlMessage* msg) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  const std::int32_t type = msg->getMsgType();
  if (type == requestRxBytes) {
    handleRx(msg);
    return;
  }
  if (type == requestLineEvent) {
    // Line events that arrive after the link has shut down are dropped.
    if (current()->GetNumber() == dtstate::STE_ShutDown) {
      trace_->TraceDebug(kDtdriverLocation, "tapiHandler: Called after we're in STE_Shutdown.  Data ignored.");
      return;
    }
    auto* item = static_cast<DTItem*>(msg);
    std::uint32_t p2 = 0, p3 = 0;
    // Only an 8-byte item is unpacked; any other size passes 0 for p2 and p3.
    if (item->bytes.size() == 8) {
      std::memcpy(&p2, item->bytes.data(), 4);
      std::memcpy(&p3, item->bytes.data() + 4, 4);
    }
    current()->HandleTAPIEvent(*this, static_cast<std::uint32_t>(msg->getValue1()),
                              static_cast<std::uint32_t>(msg->getValue2()), p2, p3);
    return;
  }
  HandleRequest(msg);
}

void DatatacDriver::handleRx(ControlMessage* msg) {
  auto* item = static_cast<DTItem*>(msg);
  const auto flags = static_cast<unsigned short>(msg->getValue1());
  if (flags != 0) trace_->TraceDebug(kDtdriverLocation, "CommPorthandler: comm port reports flags flags 0x%hx. Ignoring", flags);
  // Already in ShutDown or Error, nothing more is done. A close in progress goes to ShutDown, so
  // it still finishes; any other state goes to Error.
  if ((flags & COMPORT_HANDLE_INVALID) != 0) {
    // The device went away: the link is lost whatever it was doing.
    const std::uint16_t n = current()->GetNumber();
    if (n != dtstate::STE_ShutDown && n != dtstate::STE_Error) {
      trace_->LogErrorMsg(ZAN_EVT_MODEM_FAILED, ZAN_LOCATION, "%s", config_->SerialPort.c_str());
      if (n == dtstate::STE_ShuttingDownTransmitter || n == dtstate::STE_ShuttingDownReceiver) {
        ChangeState(dtstate::STE_ShutDown);
      } else {
        ChangeState(dtstate::STE_Error);
      }
    }
    return;
  }
  // A delivery of flags alone ends here once the flags have been traced.
  if (item->bytes.empty()) {
    trace_->TraceDebug(kDtdriverLocation, "CommPorthandler: 0 bytes read.  Handler not called");
    return;
  }
  if (current()->GetNumber() == dtstate::STE_ShutDown) {
    trace_->TraceDebug(kDtdriverLocation, "CommPorthandler: Called after we're in STE_Shutdown.  Data ignored.");
    return;
  }
  current()->HandleIncomingData(*this, item->bytes.data(), item->bytes.size());
}

// ---------------------------------------------------------------- requests

void DatatacDriver::HandleRequest(ControlMessage* msg) {
  using namespace dtstate;
  const std::int32_t type = msg->getMsgType();
  const std::uint32_t caps = config_->ModemCapabilities;
  // In Error, a close goes straight to ShutDown, a packet goes to the state so the core hears of
  // this very packet, and every other request is answered as not supported.
  if (current()->GetNumber() == STE_Error) {
    if (type == eRdn_Close) {
      shuttingDown_.store(true);
      ChangeState(STE_ShutDown);
    } else if (type == eMsg_Packet) {
      // Not sent: the core learns it of this packet, not only of the link.
      Packet* p = msg->getPacket();
      msg->setPacket(nullptr);
      if (p != nullptr) current()->HandleOutgoingPPPData(*this, std::unique_ptr<Packet>(p));
    } else {
      postNotSupported(type, msg->getValue1());
    }
    return;
  }
  if (shuttingDown_.load()) {
    if (type == eRdn_Close && current()->GetNumber() == STE_ShutDown) {
      trace_->TraceDetail(kDtdriverLocation,
                          "HandleRequest: Shutdown request rcvd when we're already shutdown.  Resending shutdown done msg.");
      // Running ShutDown's Start again answers the repeated close.
      current()->Start(*this);
    } else if (type == eRdn_Close) {
      trace_->TraceDetail(kDtdriverLocation, "HandleRequest: Duplicate shutdown rcvd while shutting down, request ignored.");
    } else {
      trace_->TraceDetail(kDtdriverLocation, "HandleRequest: API request rejected because we're shutting down.  Type = %d", type);
      // The packet stays attached, so msgHandler frees it once the core has been told it failed.
      if (type == eMsg_Packet && msg->getPacket() != nullptr) postTransmitFailed(msg->getPacket()->length());
    }
    return;
  }
  switch (type) {
    case eMsg_NetworkCapabilities:
      postCapabilities();
      break;
    case eMsg_NetworkSpecific:
      // Needs the modem up. A private network is answered at once from the modem details already
      // held; otherwise the radio channel query state is started.
      if (!modemReady) {
        postReply(eMsg_NetworkSpecific, eErrNotInitialized);
      } else if (config_->PMR != 0) {
        SendNetworkSpecificMsg();
      } else {
        state(STE_GettingRadioChannel)->Start(*this);
      }
      break;
    case eMsg_NetworkStatus:
      if (modemReady) {
        // postNetworkStatusReply clears this flag when it answers.
        networkStatusPending = true;
        state(STE_GettingStatusBlock)->Start(*this);
      } else {
        postReply(eMsg_NetworkStatus, eErrNotInitialized);
      }
      break;
    case eMsg_Packet: {
      Packet* p = msg->getPacket();
      msg->setPacket(nullptr);
      // The state owns the packet from here.
      if (p != nullptr) current()->HandleOutgoingPPPData(*this, std::unique_ptr<Packet>(p));
      break;
    }
    case eMsg_SignalQuality:
      // The capability bit is checked before readiness, and this request needs the network up, not
      // only the modem.
      if ((caps & DT_CAP_SIGNAL_QUALITY) == 0) {
        postReply(eMsg_SignalQuality, eErrNotSupported);
      } else if (!networkInitialized) {
        postReply(eMsg_SignalQuality, eErrNotInitialized);
      } else {
        state(STE_GettingSignalQuality)->Start(*this);
      }
      break;
    case eMsg_StatusBlock:
      // Before the modem is up the range query would take the start-up
      // branch and report the adapter up: answered like 277 and 303.
      if (!modemReady) {
        postReply(eMsg_StatusBlock, eErrNotInitialized);
      } else {
        statusBlockPending = true;
        state(STE_GettingRangeInfo)->Start(*this);
      }
      break;
    case eMsg_RFStatistics:
      // RF statistics exist only on a private network.
      if (config_->PMR == 0) {
        postReply(eMsg_RFStatistics, eErrNotSupported);
      } else if (!modemReady) {
        postReply(eMsg_RFStatistics, eErrNotInitialized);
      } else {
        state(STE_GettingRFStatistics)->Start(*this);
      }
      break;
    case eRdn_BatteryStrength:
      if ((caps & DT_CAP_BATTERY) == 0) {
        postNotSupported(type, msg->getValue1());
      } else if (!modemReady) {
        postReply(eRdn_BatteryStrength, eErrNotInitialized);
      } else {
        state(STE_GettingBatteryStrength)->Start(*this);
      }
      break;
    case eRdn_BatteryMode:
      if ((caps & DT_CAP_POWER_SAVE) == 0) {
        // Every battery mode reply carries a value in value1: 2 on the error replies, the current
        // powerSaveMode on success.
        postReply(eRdn_BatteryMode, eErrNotSupported, 2);
      } else if (!modemReady) {
        postReply(eRdn_BatteryMode, eErrNotInitialized, 2);
      } else {
        postReply(eRdn_BatteryMode, eOK, static_cast<std::int32_t>(powerSaveMode));
      }
      break;
    case eRdn_SetBatteryMode: {
      const std::int32_t mode = msg->getValue1();
      if ((caps & DT_CAP_POWER_SAVE) == 0) {
        postReply(eRdn_SetBatteryMode, eErrNotSupported, mode);
      } else if (!modemReady) {
        postReply(eRdn_SetBatteryMode, eErrNotInitialized, mode);
      } else if (mode == 1) {
        state(STE_EnablingPowerSaveMode)->Start(*this);
      } else if (mode == 0) {
        state(STE_DisablingPowerSaveMode)->Start(*this);
      } else {
        // A mode other than 0 or 1 is only traced, and the core gets no reply.
        trace_->TraceDetail(kDtdriverLocation, "HandleRequest: SetPowerMode msg contains bad mode in value1 ( %d)", mode);
      }
      break;
    }
    case eRdn_Close:
      shuttingDown_.store(true);
      // Clearing the throttle and the pause lets the packets still queued come through, and the
      // shutting-down branch above answers each of them as failed.
      ReleaseALPQ();
      ChangeState(STE_ShuttingDownTransmitter);
      break;
    case eRdn_SignalStrength:
      if ((caps & DT_CAP_SIGNAL_STRENGTH) == 0) {
        postNotSupported(type, msg->getValue1());
      } else if (!networkInitialized) {
        postReply(eRdn_SignalStrength, eErrNotInitialized);
      } else {
        state(STE_GettingSignalStrength)->Start(*this);
      }
      break;
    case eRdn_SleepMode:
      if ((caps & DT_CAP_SLEEP) != 0) {
        // RequestState repeats the command when the modem is already in the requested state.
        RequestState(msg->getValue1() != 0 ? STE_EnteringSleepMode : STE_LeavingSleepMode);
      } else {
        postNotSupported(type, msg->getValue1());
      }
      break;
    case eRdn_Transmitter:
      if ((caps & DT_CAP_TRANSMITTER) != 0) {
        RequestState(msg->getValue1() != 0 ? STE_EnablingTransmitterAfterDisable : STE_DisablingTransmitter);
      } else {
        postNotSupported(type, msg->getValue1());
      }
      break;
    case eRdn_SuspendResume:
      // Suspend and resume are never supported; value1 goes back so the frame can tell them apart.
      postNotSupported(type, msg->getValue1());
      break;
    default:
      trace_->TraceDetail(kDtdriverLocation, "HandleRequest: Unknown request ignored.  Type = %d", type);
      postNotSupported(type, msg->getValue1());
      break;
  }
}

// ---------------------------------------------------------------- states

void DatatacDriver::ChangeState(DatatacState* next) {
  // A null state, or the current one, changes nothing.
  if (next == nullptr || next == current()) return;
  // A pause belongs to the state that started it: left early, it must not
  // end the next state's wait. The machine ends it before the entry.
  machine_.change(next->GetNumber());
}

void DatatacDriver::RequestState(std::uint16_t number) {
  DatatacState* next = state(number);
  // Asked again (the same switch, or after it failed): its command goes
  // again, so the request gets its own answer.
  if (next == current()) {
    // Start runs again, so the command is sent again and the request gets its own answer.
    current()->Start(*this);
  } else {
    ChangeState(next);
  }
}

DatatacState* DatatacDriver::NextInitState(const DatatacState* from) {
  // Start-up stops advancing once a close is under way, and also when the moderator has no step
  // after this one in the NCLInitSteps list.
  if (shuttingDown_.load()) return nullptr;
  std::uint16_t next = 0;
  if (!moderator_->Next(from->GetNumber(), next)) {
    trace_->TraceDebug(kDtdriverLocation, "NextInitState error: currentState (%d, %s) is the last init state or not an init state",
                       from->GetNumber(), from->GetName());
    return nullptr;
  }
  return state(next);
}

void DatatacDriver::startStateTimer(std::uint32_t ms) { machine_.startTimer(ms); }
void DatatacDriver::stopStateTimer() { machine_.stopTimer(); }
void DatatacDriver::stopThrottleTimer() { throttleTimer_.stop(); }

std::uint32_t DatatacDriver::CongestionTimeoutMs() const { return config_->CongestionTimeout; }

void DatatacDriver::ReportFailure(DatatacState* state, const std::uint8_t* bytes, std::size_t n) {
  // Every report is counted, even one without a state to handle it.
  ++failuresReported;
  if (state != nullptr) state->HandleError(*this, bytes, n);
}

// ---------------------------------------------------------------- NCL

void DatatacDriver::ReceiveBytes(const std::uint8_t* bytes, std::size_t n) { receiver_.push(bytes, n, *this); }

void DatatacDriver::onSdu(const ncl::Sdu& sdu, std::unique_ptr<Packet>& packet) {
  // Commands from the modem are ignored, events go to HandleSDUEvent together with the packet, and
  // responses go to the state that sent the SDU with that tag.
  switch (sdu.sduClass) {
    case ncl::CLASS_CMND:
      trace_->TraceDebug(kDtdriverLocation, "HandleIncomingData: rcvd CMND SDU w/ tag %d , ignoring", sdu.tag);
      break;
    case ncl::CLASS_EVENT:
      trace_->TraceDebug(kDtdriverLocation, " HandleIncomingData: rcvd CLASS_EVENT");
      HandleSDUEvent(sdu, packet);
      break;
    case ncl::CLASS_RESP: {
      trace_->TraceDebug(kDtdriverLocation, "HandleIncomingData: rcvd CLASS_RESP w/ Tag %d", sdu.tag);
      // Copied because GetHandlerForThisPacket takes the tag by reference.
      std::uint16_t tag = sdu.tag;
      DatatacState* handler = GetHandlerForThisPacket(tag);
      if (handler == nullptr) {
        trace_->TraceDetail(kDtdriverLocation, "HandleIncomingData: couldn't find original packet with tag %d", sdu.tag);
        break;
      }
      handler->HandleSDUResponse(*this, SduBody(sdu), tag);
      break;
    }
    default:
      trace_->TraceDetail(kDtdriverLocation, "HandleIncomingData: rcvd invalid SDU class %d", sdu.sduClass);
      break;
  }
}

DatatacState* DatatacDriver::GetHandlerForThisPacket(std::uint16_t& tag) {
  if (DT_Timeout::Entry* e = timeouts_->Find(tag)) {
    // An entry without a state yields null, and the caller then drops the answer as it would for
    // an unknown tag.
    if (e->state == nullptr) trace_->TraceDetail(kDtdriverLocation, "GetHandlerForThisPacket: Original packet has NULL handler");
    return e->state;
  }
  // A tag we gave out and are done with: the modem answered twice, or after
  // the SDU timed out. A tag we never gave out belongs to no SDU either.
  // Taken for another entry's answer, either would confirm a command or a
  // packet the modem has not answered; that entry ends by its own answer or
  // its time-out.
  if (timeouts_->Retired(tag)) {
    trace_->TraceDetail(kDtdriverLocation, "GetHandlerForThisPacket: response tag %d came after its SDU was done with, ignoring",
                        tag);
    return nullptr;
  }
  trace_->TraceDetail(kDtdriverLocation,
                      "GetHandlerForThisPacket: No packet in TimoutList matches this response tag %d, ignoring", tag);
  return nullptr;
}

void DatatacDriver::HandleSDUEvent(const ncl::Sdu& sdu, std::unique_ptr<Packet>& packet) {
  trace_->TraceDetail(kDtdriverLocation, "HandleSDUEvent (%d)", static_cast<int>(sdu.length));
  SduBody body(sdu);
  std::uint8_t type = 0;
  // Every event starts with a one-byte type; an empty body ends here.
  if (!body.take(type)) {
    trace_->TraceDetail(kDtdriverLocation, "HandleSDUEvent: event without a type");
    return;
  }
  switch (type) {
    case 'A': {
      trace_->TraceDebug(kDtdriverLocation, "HandleSDUEvent: SDU_EV_RCV_MSG_DATA");
      std::uint32_t headerLen = 0;
      // After the type come one byte that is skipped and a two-byte big-endian length of the
      // header that follows.
      if (!body.skip(1) || !body.takeBE(2, headerLen)) {
        trace_->TraceDetail(kDtdriverLocation, "HandleSDUEvent: data event too short (%d)", static_cast<int>(sdu.length));
        return;
      }
      // The header skip is cut to what is left, so a length larger than the body only empties it.
      body.skip(std::min<std::size_t>(headerLen, body.left()));
      // With routing set, one extra byte before the data is skipped, matching the '1' that
      // SendDataPacket adds.
      if (config_->routing != 0) body.skip(std::min<std::size_t>(1, body.left()));
      if (config_->NewFragmentation == 0) {
        std::uint8_t first = 0;
        // Without the new fragmentation, data must start with DT_MAGIC_BYTE; anything else is a
        // text message from the network, which is reported, logged and sent to the core as text.
        if (body.left() > 0 && body.here()[0] != ncl::DT_MAGIC_BYTE) {
          std::string text(reinterpret_cast<const char*>(body.here()), body.left());
          postPacketStatus(eRdn_PacketReceived, static_cast<std::int32_t>(body.left()));
          trace_->TraceDebug(kDtdriverLocation, "HandleSDUEvent: Network msg rcvd: %s", text.c_str());
          trace_->LogErrorMsg(kEvtNetworkText, ZAN_LOCATION, "%s", text.c_str());
          postNetworkMessage(text);
          return;
        }
        // The magic byte is consumed, so it never reaches the state.
        body.take(first);
      } else {
        trace_->TraceDetail(kDtdriverLocation,
                            "IsNetworkMsg: newFrag flag indicates GW doesn't yet support DT_MAGIC_BYTE.  Come on already!");
      }
      postPacketStatus(eRdn_PacketReceived, static_cast<std::int32_t>(body.left()));
      // The number of bytes in front of the payload, counted from the packet's start; the packet
      // is adjusted by it before the state takes it.
      const int consumed = static_cast<int>(body.here() - packet->data());
      *packet += consumed;
      current()->HandleSDUEvent(*this, std::move(packet));
      break;
    }
    case 'D':
      trace_->TraceDebug(kDtdriverLocation, "HandleSDUEvent: Range Event");
      // Range events go to the current state, hardware events to HandleHWEvent; receive errors are
      // only traced.
      current()->HandleRxEvent(*this, body);
      break;
    case 'E':
      trace_->TraceDebug(kDtdriverLocation, "HandleSDUEvent: Hardware vent");
      HandleHWEvent(*this, body);
      break;
    case 'F':
      trace_->TraceDebug(kDtdriverLocation, "HandleSDUEvent: event receive error");
      break;
    default:
      trace_->TraceDebug(kDtdriverLocation, "HandleSDUEvent: Ignored unexpected event %uc", type);
      break;
  }
}

void DatatacDriver::SendSDU(DatatacState* st, const std::uint8_t* sdu, std::size_t n, std::uint16_t tag,
                            std::uint32_t timeoutMs, std::uint16_t retries) {
  auto frame = std::make_unique<Packet>();
  // A frame that cannot hold the whole SDU is never cut: the state gets the SDU as an error at
  // once.
  if (!ncl::EncodeFrame(sdu, n, config_->NumNullsToPrepend, *frame)) {
    // Never cut: the SDU fails as an unanswered one would.
    trace_->TraceDetail(kDtdriverLocation, "SendSDU: SDU of length %ld does not fit one frame, tag %d", static_cast<long>(n), tag);
    st->HandleError(*this, sdu, n);
    return;
  }
  // Only user data waits out congestion: a command (close, query, transmitter
  // or power switch) is small, and holding it would keep the core waiting on
  // a modem that is merely busy.
  const bool data = n > ncl::kSduHeader + 1 && sdu[0] == ncl::CLASS_CMND && sdu[ncl::kSduHeader] == '1' &&
                    sdu[ncl::kSduHeader + 1] == '@';
  // A held data frame is not written now; it goes into the timeout list under CongestionTimeout
  // instead of its own timeout.
  if (data && throttled && modemReady && networkInitialized) {
    trace_->TraceDebug(kDtdriverLocation, "SendSDU: Modem throttled. Queueing outgoing SDU of length %ld, tag %d, and timeout %ld",
                       static_cast<long>(n), tag, static_cast<long>(config_->CongestionTimeout));
    timeouts_->Add(std::move(frame), tag, config_->CongestionTimeout, st, retries);
    return;
  }
  trace_->TraceDebug(kDtdriverLocation, "Outgoing SDU of length %ld, tag %d, and timeout %ld", static_cast<long>(n), tag,
                     static_cast<long>(timeoutMs));
  // A failed write has already moved the link to Error inside CommPortWrite.
  if (!CommPortWrite(frame->data(), static_cast<std::size_t>(frame->length()))) {
    trace_->TraceDebug(kDtdriverLocation, "SendSDU: commportwrite failed for tag %d", tag);
    // A packet that never reached the modem ends here; a command's state
    // is left by the failed write itself.
    if (data) postTransmitFailed(static_cast<std::int32_t>(n));
    return;
  }
  // Recorded only after a good write, so the modem's answer can find this state by tag.
  timeouts_->Add(std::move(frame), tag, timeoutMs, st, retries);
  // With MaxOutstandingPackets 8, the 8th unanswered SDU throttles the queue; the check on
  // throttled keeps it from throttling twice.
  if (modemReady && networkInitialized && timeouts_->outstanding() >= config_->MaxOutstandingPackets && !throttled) {
    trace_->TraceDebug(kDtdriverLocation,
                       "There's %d entries in the timeoutlist w/ no modem rsps. MaxOutstandingPackets is %d, so throttle "
                       "the queues.",
                       timeouts_->outstanding(), config_->MaxOutstandingPackets);
    ThrottleALPQ();
  }
}

namespace {
// Layout: class, a length high byte of 0, the body length, the tag big-endian, then the body. A
// query with body '4' and a command byte makes 7 bytes with length 2, so a body must stay below
// 256 bytes.
std::vector<std::uint8_t> commandSdu(std::uint16_t tag, std::initializer_list<std::uint8_t> body) {
  std::vector<std::uint8_t> s;
  s.reserve(ncl::kSduHeader + body.size());
  s.push_back(ncl::CLASS_CMND);
  s.push_back(0);
  s.push_back(static_cast<std::uint8_t>(body.size()));
  s.push_back(static_cast<std::uint8_t>(tag >> 8));
  s.push_back(static_cast<std::uint8_t>(tag));
  for (std::uint8_t b : body) s.push_back(b);
  return s;
}
}  // namespace

void DatatacDriver::SendQuery(DatatacState* st, std::uint8_t command, std::uint32_t timeoutMs) {
  const std::uint16_t tag = ncl::NextTag();
  const auto s = commandSdu(tag, {'4', command});
  // A timeout of 0 means Timeout2.
  SendSDU(st, s.data(), s.size(), tag, timeoutMs != 0 ? timeoutMs : config_->Timeout2, 0);
}

void DatatacDriver::SendSet(DatatacState* st, std::uint8_t command, std::uint8_t parameter, std::uint32_t timeoutMs) {
  const std::uint16_t tag = ncl::NextTag();
  const auto s = commandSdu(tag, {'5', command, parameter});
  // A timeout asked for is capped at Timeout2: with the default 20000 ms, 30000 becomes 20000 and
  // 5000 stays.
  SendSDU(st, s.data(), s.size(), tag, timeoutMs != 0 ? std::min(timeoutMs, config_->Timeout2) : config_->Timeout2, 0);
}

void DatatacDriver::SendEventEnable(DatatacState* st, std::uint8_t event, std::uint8_t parameter) {
  const std::uint16_t tag = ncl::NextTag();
  const auto s = commandSdu(tag, {'3', event, parameter});
  SendSDU(st, s.data(), s.size(), tag, config_->Timeout2, 0);
}

void DatatacDriver::SendVendorQuery(DatatacState* st, std::uint8_t command) {
  const std::uint16_t tag = ncl::NextTag();
  // vendorId is sent as its low byte only.
  const auto s = commandSdu(tag, {'Z', static_cast<std::uint8_t>(vendorId), command});
  SendSDU(st, s.data(), s.size(), tag, config_->Timeout2, 0);
}

void DatatacDriver::SendModemControl(DatatacState* st, std::uint8_t command) {
  // Modem control always uses the fixed tag, not a fresh one from NextTag.
  const auto s = commandSdu(ncl::kFixedTag, {'6', command});
  SendSDU(st, s.data(), s.size(), ncl::kFixedTag, config_->Timeout2, 0);
}

void DatatacDriver::SendDataPacket(DatatacState* st, std::unique_ptr<Packet> packet) {
  const std::uint16_t tag = ncl::NextTag();
  const auto& header = config_->userHeader;
  // The prepended bytes are class, a two-byte length, a two-byte tag, '1', '@', a two-byte header
  // length, the user header and, with routing, a '1': 9 plus the header plus the routing byte.
  const std::size_t headerLen = 9 + header.size() + (config_->routing != 0 ? 1 : 0);
  // The length counts everything after the 5-byte SDU header. A 100-byte packet with a 3-byte
  // header and no routing gives 100 + 3 + 4 = 107, and a frame of 5 + 107 = 112 bytes.
  const std::size_t sduLen = static_cast<std::size_t>(packet->length()) + header.size() + 4 + (config_->routing != 0 ? 1 : 0);
  std::vector<std::uint8_t> h;
  h.reserve(headerLen);
  h.push_back(ncl::CLASS_CMND);
  h.push_back(static_cast<std::uint8_t>(sduLen >> 8));
  h.push_back(static_cast<std::uint8_t>(sduLen));
  h.push_back(static_cast<std::uint8_t>(tag >> 8));
  h.push_back(static_cast<std::uint8_t>(tag));
  h.push_back('1');
  h.push_back('@');
  h.push_back(static_cast<std::uint8_t>(header.size() >> 8));
  h.push_back(static_cast<std::uint8_t>(header.size()));
  h.insert(h.end(), header.begin(), header.end());
  if (config_->routing != 0) h.push_back('1');
  trace_->TraceDebug(kDtdriverLocation, "SendDataPacket: HeaderLen = %d, header follows in hex:", static_cast<int>(h.size()));
  trace_->TraceHex(kDtdriverLocation, h.data(), static_cast<int>(h.size()));
  // The header fits the headroom: the user header is at most 118 bytes.
  if (packet->prepend(h.data(), static_cast<unsigned>(h.size())) != 0 || sduLen > 0xFFFF) {
    st->HandleError(*this, packet->data(), static_cast<std::size_t>(packet->length()));
    return;
  }
  // Data uses Timeout3 and SendRetries, while commands use Timeout2 and no retries.
  SendSDU(st, packet->data(), static_cast<std::size_t>(packet->length()), tag, config_->Timeout3, config_->SendRetries);
}

void DatatacDriver::SendRaw(DatatacState* st, const std::string& bytes, std::uint16_t tag, std::uint32_t timeoutMs) {
  // The bytes go out as given, with no NCL framing.
  auto frame = std::make_unique<Packet>(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // A failed write is not recorded; CommPortWrite has already moved the link to Error.
  if (!CommPortWrite(frame->data(), static_cast<std::size_t>(frame->length()))) return;
  timeouts_->Add(std::move(frame), tag, timeoutMs, st, 0);
}

// ---------------------------------------------------------------- port

std::uint32_t DatatacDriver::OpenCommPort() {
  // The device is opened exclusively: a previous line goes first.
  releaseModemLine();
  // The new line delivers port data to CommPorthandler; a line that reports an error at creation
  // is dropped and the core hears the port could not be opened.
  mTAPI_ = std::make_unique<ZanTAPI>(&DatatacDriver::CommPorthandler, this, serializer_);
  if (mTAPI_->getLastError() != 0) {
    mTAPI_.reset();
    postReply(eRdn_OpenResult, eErrCommPort);
    return 0;
  }
  const std::uint32_t r = mTAPI_->initFakeTAPI(&DatatacDriver::tapiHandler, this, config_->SerialPort.c_str(), 0);
  // Results 0 and 1 go back to the caller; any other value releases the line and reports the port
  // failure.
  if (r == 0 || r == 1) return r;
  releaseModemLine();
  trace_->TraceDebug(kDtdriverLocation, "OpenCommPort: comPort.Init failed");
  postReply(eRdn_OpenResult, eErrCommPort);
  return 0;
}

bool DatatacDriver::PortHeldElsewhere(std::uint32_t reason) {
  // The line provider's error for a line already allocated elsewhere.
  return reason == static_cast<std::uint32_t>(plat::LINEERR_ALLOCATED);
}

// No retry here gets the device back from the program that holds it: the
// core hears now that the port is in use, with the provider's reason, and
// the link waits without a line for the core's close.
void DatatacDriver::ReportPortInUse(std::uint32_t reason) {
  // The line is released before the core hears, so nothing more arrives from it.
  releaseModemLine();
  trace_->TraceDetail(kDtdriverLocation, "OpenCommPort: the modem's port is in use by another program");
  postReply(eRdn_OpenResult, eErrCommPort, static_cast<std::int32_t>(reason));
}

void DatatacDriver::ApplyHandshake() {
  // Only Handshake 1 changes the port settings; any other value keeps them as they are.
  if (config_->Handshake != 1 || !mTAPI_) return;
  // The settings copy is owned here and freed on return.
  std::unique_ptr<plat::DCB> dcb(mTAPI_->GetCurrentDCB());
  if (!dcb) return;
  // Software flow control in both directions, with no CTS or DSR checks, DTR and RTS held on, and
  // 8 data bits, no parity and one stop bit.
  dcb->fOutxCtsFlow = 0;
  dcb->fOutxDsrFlow = 0;
  dcb->fDtrControl = plat::DTR_CONTROL_ENABLE;
  dcb->fOutX = 1;
  dcb->fInX = 1;
  dcb->fRtsControl = plat::RTS_CONTROL_ENABLE;
  dcb->ByteSize = 8;
  dcb->Parity = plat::NOPARITY;
  dcb->StopBits = plat::ONESTOPBIT;
  mTAPI_->SetCurrentDCB(dcb.get());
}

bool DatatacDriver::CommPortWrite(const std::uint8_t* bytes, std::size_t n) {
  if (!mTAPI_) {
    // No line to write to is a failed write: the command's state would
    // otherwise wait for an answer to something never sent.
    trace_->TraceDebug(kDtdriverLocation, "CommPortWrite failed 'cause mTAPI is NULL");
    ChangeState(dtstate::STE_Error);
    return false;
  }
  const unsigned short r = mTAPI_->write(bytes, static_cast<unsigned int>(n));
  if (r == 0) {
    // Only bytes the line accepted are counted.
    txByteCount.fetch_add(n);
    return true;
  }
  trace_->TraceDebug(kDtdriverLocation, "CommPortWrite failed with rc=%d.", r);
  // Modem failure is logged only while the link was fully up, but the move to Error happens either
  // way.
  if (modemReady && networkInitialized) trace_->LogErrorMsg(ZAN_EVT_MODEM_FAILED, ZAN_LOCATION, nullptr);
  ChangeState(dtstate::STE_Error);
  return false;
}

void DatatacDriver::ChangeBaud(std::uint32_t rate) {
  trace_->TraceDebug(kDtdriverLocation, "changing baud rate to %ld", static_cast<long>(rate));
  // Without a line the rate change is only traced.
  if (!mTAPI_) return;
  const std::uint32_t r = mTAPI_->changeBaud(rate);
  // A failed change is logged; the caller is not told.
  if (r != 0) trace_->LogErrorMsg(kEvtBaudFailed, ZAN_LOCATION, "%ld%s", static_cast<long>(r), "comport:ChangeBaud");
}

// ---------------------------------------------------------------- flow

void DatatacDriver::PauseALPQ() {
  trace_->TraceDebug(kDtdriverLocation, "PauseALPQ: queue paused");
  alpmsgQ_.stop();
}

void DatatacDriver::ThrottleALPQ() {
  // With the default 20000 ms the trace reads 20 seconds.
  trace_->TraceDebug(kDtdriverLocation, "ThrottleALPQ: throttling Q for %d secs", static_cast<int>(config_->CongestionTimeout / 1000));
  throttled = true;
  PauseALPQ();
  // The core hears of congestion only when more than 2 SDUs may be outstanding; with 2 or fewer
  // the queue is still held but nothing is posted.
  if (config_->MaxOutstandingPackets > 2) postReply(eMsg_NetworkCongested, eOK);
  throttleTimer_.start(config_->CongestionTimeout);
}

void DatatacDriver::RestartALPQ() {
  if (!throttled) {
    trace_->TraceDebug(kDtdriverLocation, "RestartALPQ: no need to unthrottle Q, not in congested state");
    return;
  }
  trace_->TraceDebug(kDtdriverLocation, "RestartALPQ: unthrottling Q");
  throttled = false;
  // A pause set through PauseALPQ by a state keeps the queue stopped; only the throttle is lifted
  // here.
  if (!alpPaused) alpmsgQ_.start();
  if (config_->MaxOutstandingPackets > 2) postReply(eMsg_NetworkNoLongerCongested, eOK);
  throttleTimer_.stop();
}

void DatatacDriver::FailQueuedPackets() {
  QueueItem* item = nullptr;
  // Drains the queue: every packet is reported as failed with its length and freed, and every
  // other item is only freed.
  while (alpmsgQ_.getFirst(item) != 0) {
    std::unique_ptr<QueueItem> owned(item);
    auto* msg = dynamic_cast<ControlMessage*>(item);
    if (msg != nullptr && msg->getMsgType() == eMsg_Packet && msg->getPacket() != nullptr) {
      postTransmitFailed(msg->getPacket()->length());
      delete msg->getPacket();
      msg->setPacket(nullptr);
    }
  }
}

void DatatacDriver::ReleaseALPQ() {
  // Clears both throttle and pause, so the queue runs whatever held it.
  throttleTimer_.stop();
  throttled = false;
  alpPaused = false;
  alpmsgQ_.start();
}

void DatatacDriver::ResumeALPQ() {
  alpPaused = false;
  // The queue restarts only when no throttle holds it.
  if (!throttled) alpmsgQ_.start();
}

// ---------------------------------------------------------------- posting

void DatatacDriver::post(ControlMessage* msg) { eventQueue_->putLast(msg); }

void DatatacDriver::postReply(std::int32_t type, eRC rc, std::int32_t v1, std::int32_t v2) {
  post(new ControlMessage(static_cast<eMsg>(type), rc, v1, v2));
}

void DatatacDriver::postInterfaceStatus(std::int32_t value, eRC rc) {
  // After a close, a good status is dropped while an error still passes. The last good on or off
  // status of the transmitter is remembered for the network status reply.
  if (closeAsked && rc == eOK) {
    // The modem is gone as far as the core knows: no status of it is good.
    trace_->TraceDebug(kDtdriverLocation, "postInterfaceStatus: %d after the close was asked for, not reported",
                       static_cast<int>(value));
    return;
  }
  auto* m = new ControlMessage(eRdn_InterfaceStatus, rc);
  m->setMsgSubtype(static_cast<eMsg>(value));
  if (rc == eOK && (value == eRdn_TransmitterOn || value == eRdn_TransmitterOff)) {
    transmitterStatus = static_cast<std::uint16_t>(value);
  }
  post(m);
}

void DatatacDriver::postNetworkStatus(std::int32_t inOrOut) {
  const bool out = inOrOut == eRdn_StatusOutOfRange;
  // An out-of-range status is posted once until an in-range one resets it: out, out, in, out posts
  // the first, third and fourth; in-range statuses are posted every time.
  if (closeAsked || (out && outOfRangeTold_)) {
    // Failed sends and events repeat what the core already knows.
    trace_->TraceDebug(kDtdriverLocation, "postNetworkStatus: %d not reported again", static_cast<int>(inOrOut));
    return;
  }
  outOfRangeTold_ = out;
  auto* m = new ControlMessage(eRdn_NetworkStatus, eOK);
  m->setMsgSubtype(static_cast<eMsg>(inOrOut));
  post(m);
}

void DatatacDriver::postHardwareEvent(std::int32_t code) {
  // After a close, hardware events are not posted.
  if (closeAsked) return;
  post(new ControlMessage(eRdn_HardwareEvent, eOK, code));
}

void DatatacDriver::postPacketStatus(std::int32_t subtype, std::int32_t value1) {
  auto* m = new ControlMessage(eRdn_PacketStatus, eOK, value1);
  m->setMsgSubtype(static_cast<eMsg>(subtype));
  post(m);
}

void DatatacDriver::postTransmitFailed(std::int32_t bytes) {
  post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, bytes));
}

// The request's value1 goes back with it: the frame tells resume from
// suspend and on from off by it.
void DatatacDriver::postNotSupported(std::int32_t code, std::int32_t value1) {
  auto* m = new ControlMessage(eRdn_NotSupported, eErrNotSupported, value1);
  m->setMsgSubtype(static_cast<eMsg>(code));
  post(m);
}

std::uint32_t DatatacDriver::capabilityMtu() const {
  const std::uint32_t mtu = config_->DatatacMTU;
  // Below 2040 the configured MTU is announced as it is; otherwise the user header and 5 bytes are
  // taken off, so 2048 with a 3-byte header becomes 2040.
  if (mtu < 2040) return mtu;
  return mtu - static_cast<std::uint32_t>(config_->userHeader.size()) - 5;
}

void DatatacDriver::postCapabilities() {
  post(ControlMessage::withRecord(eRdn_NetworkCapabilities, RDNCapabilities{config_->ModemCapabilities, 2400, capabilityMtu()}));
}

void DatatacDriver::postNetworkStatusReply(eRC rc) {
  // The pending flag is cleared on every reply, good or not.
  networkStatusPending = false;
  if (rc != eOK) {
    postReply(eMsg_NetworkStatus, rc);
    return;
  }
  // Fields: whether throttled, whether out of range, 0, whether the transmitter is off.
  post(ControlMessage::withRecord(eMsg_NetworkStatus, RDNNetworkStatus{throttled ? 1u : 0u, link_.outOfRange != 0 ? 1u : 0u, 0u,
                                                          transmitterStatus == eRdn_TransmitterOff ? 1u : 0u}));
}

void DatatacDriver::postStatusBlockReply(eRC rc) {
  statusBlockPending = false;
  if (rc != eOK) {
    postReply(eMsg_StatusBlock, rc);
    return;
  }
  // Fields as the modem sent them: rx, tx, antenna, range, flow, mode, events.
  auto digit = [](std::uint8_t c) { return static_cast<std::uint8_t>(c - '0'); };
  // Fields arrive as ASCII digits: '1' gives 1, while '2' and '0' both give 0 for the on or off
  // fields. The range field is copied raw.
  auto onOff = [&](std::uint8_t c) { return c == '2' ? std::uint8_t{0} : digit(c); };
  unsigned char rec[144] = {};
  rec[0] = digit(statusFields[3]);
  rec[1] = onOff(statusFields[1]);
  rec[2] = onOff(statusFields[0]);
  rec[3] = statusFields[2];
  rec[4] = digit(statusFields[4]);
  rec[5] = digit(statusFields[5]);
  rec[6] = link_.baseStation;
  rec[7] = link_.rxQuality;
  rec[8] = link_.modemState;
  // The counters go in host byte order at offsets 10, 12 and 14; byte 9 and everything from 16 on
  // stay zero.
  put16(rec + 10, inboundCount);
  put16(rec + 12, outboundCount);
  put16(rec + 14, radioChannel);
  // The message is given a heap copy of the record.
  auto* buffer = new unsigned char[sizeof rec];
  std::memcpy(buffer, rec, sizeof rec);
  auto* m = new ControlMessage(eMsg_StatusBlock, buffer, static_cast<std::int32_t>(sizeof rec));
  m->setrc(eOK);
  post(m);
}

void DatatacDriver::postRFStatisticsReply(eRC rc, const std::uint8_t* c) {
  if (rc != eOK || c == nullptr) {
    // A good result without data is reported as failed.
    postReply(eMsg_RFStatistics, rc == eOK ? eErrFailed : rc);
    return;
  }
  // c is read as big-endian fields and must hold at least 20 bytes: five 16-bit values, one 32-bit
  // value at offset 10 and three 16-bit values from offset 14.
  auto be16 = [&](int at) { return static_cast<std::uint16_t>(c[at] << 8 | c[at + 1]); };
  unsigned char rec[152] = {};
  for (int i = 0; i < 5; ++i) put16(rec + 2 * i, be16(2 * i));
  // The 32-bit value lands at offset 12, so bytes 10 and 11 of the record stay zero.
  put32(rec + 12, static_cast<std::uint32_t>(c[10]) << 24 | static_cast<std::uint32_t>(c[11]) << 16 |
                      static_cast<std::uint32_t>(c[12]) << 8 | c[13]);
  for (int i = 0; i < 3; ++i) put16(rec + 16 + 2 * i, be16(14 + 2 * i));
  auto* buffer = new unsigned char[sizeof rec];
  std::memcpy(buffer, rec, sizeof rec);
  auto* m = new ControlMessage(eMsg_RFStatistics, buffer, static_cast<std::int32_t>(sizeof rec));
  m->setrc(eOK);
  post(m);
}

void DatatacDriver::postNetworkMessage(const std::string& text) {
  // The text is passed with a terminating NUL, and the length counts it.
  auto* buffer = new unsigned char[text.size() + 1];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  auto* m = new ControlMessage(eRdn_NetworkMessage, buffer, static_cast<std::int32_t>(text.size() + 1));
  m->setrc(eOK);
  post(m);
}

// The packet's ownership moves into the message on the packet queue.
void DatatacDriver::deliverPacket(std::unique_ptr<Packet> packet) { packetQueue_->putLast(new ControlMessage(packet.release())); }

void DatatacDriver::SendNetworkSpecificMsg() {
  char rpm[16];
  // Eight uppercase hex digits: an rpmId of 0x1A2B gives 00001A2B.
  std::snprintf(rpm, sizeof rpm, "%08lX", static_cast<unsigned long>(rpmId));
  const std::string baud = std::to_string(_baud);
  // The four software version characters are split by a dot, so 0412 reads 04.12.
  const std::string version{swVersion[0], swVersion[1], '.', swVersion[2], swVersion[3]};
  const char* vendor = "???";
  const char* rf = "???";
  const char* ncl = "???";
  if (config_->PMR == 0) {
    switch (vendorId) {
      case '0': vendor = "Motorola"; break;
      case '1': vendor = "Vrk Corp."; break;
      case '2': vendor = "Dr. Neuhaus"; break;
      default: break;
    }
    switch (rfProtocol) {
      case '0': rf = "RD-LAP 9600"; break;
      case '1': rf = "RD-LAP 19200"; break;
      case '2': rf = "MDC 4800"; break;
      case '3': rf = "RD-LAP 19.2/MDC 4800"; break;
      default: break;
    }
    if (nclLevel == '0') ncl = "1.0/1.1";
    if (nclLevel == '2') ncl = "1.2";
  } else {
    switch (hwPlatform) {
      case 'D': vendor = "Motorola Internal 9100 Modem"; break;
      case 'E': vendor = "Motorola Eagle (RPM 100D)"; break;
      case 'F': vendor = "Motorola VRM-500"; break;
      case 'G': vendor = "Motorola Grackle"; break;
      case 'M': vendor = "Motorola VRM-650"; break;
      case 'Q': vendor = "Motorola RPM 500 with DSP156"; break;
      case 'R': vendor = "Motorola RPM 500 with DSP166"; break;
      case 'S': vendor = "Motorola VRM 600"; break;
      default: break;
    }
    switch (rfProtocol) {
      case '0': rf = "RD-LAP 19200"; break;
      case '1': rf = "RD-LAP 9600"; break;
      case '2': rf = "RD-LAP 4800"; break;
      default: break;
    }
    ncl = "PMR ???";
    if (nclLevel == '0' && releaseLevel == '1') ncl = "Private DataTAC 0.5";
    if (nclLevel == '1' && releaseLevel == '0') ncl = "Private DataTAC 1.0";
    if (nclLevel == '1' && releaseLevel == '5') ncl = "Private DataTAC 1.5";
    if (nclLevel == '2' && releaseLevel == '0') ncl = "Private DataTAC 2.0";
  }
  char* formatted = trace_->FormatMsg(kEvtModemInfo, "%s%s%s%s%s%s%s%s", rpm, vendor, rf, ncl, version.c_str(),
                                      config_->SerialPort.c_str(), baud.c_str(), config_->userHeaderText.c_str());
  // If formatting fails, the reply still comes, without text but with the capabilities in value1.
  if (formatted == nullptr) {
    postReply(eMsg_NetworkSpecific, eOK, static_cast<std::int32_t>(config_->ModemCapabilities));
    return;
  }
  const std::string text = formatted;
  // The formatted text is copied before its memory is freed.
  plat::LocalFree(formatted);
  trace_->TraceDebug(kDtdriverLocation, "SendNetworkSpecificMsg: msg is %s", text.c_str());
  const std::u16string wide = plat::utf8ToUtf16(text);
  const std::size_t bytes = wide.size() * sizeof(char16_t);
  auto* buffer = new unsigned char[bytes + sizeof(char16_t)];
  // The copy includes the UTF-16 terminator, but the length given counts only the characters.
  std::memcpy(buffer, wide.c_str(), bytes + sizeof(char16_t));
  auto* m = new ControlMessage(eMsg_NetworkSpecific, buffer, static_cast<std::int32_t>(bytes));
  m->setrc(eOK);
  m->setValue1(static_cast<std::int32_t>(config_->ModemCapabilities));
  post(m);
}
