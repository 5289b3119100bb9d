#include "drdriver.h"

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
#include "zan/msgnames.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zan/zantapi.h"

namespace {

constexpr const char* kDrdriverLocation = "DRDriver";

// Room for the GO query and for the modem's command words.
constexpr int kGoFrameSize = 32;
constexpr int kCommandFrameSize = 64;


// Reported line speed (bit/s) and MTU of the radio link.
constexpr std::uint32_t kLineSpeed = 2400;
constexpr std::uint32_t kMtu = 256;

// The driver's own queue items: a received frame, or what the modem line
// delivered. Deleting one frees everything it carries.
class DRItem final : public ControlMessage {
 public:
  explicit DRItem(std::int32_t type) : ControlMessage(static_cast<eMsg>(type)) {}
  std::unique_ptr<DRPacket> frame;
  std::vector<unsigned char> bytes;
};

}  // namespace

DRDriver::DRDriver(Serializer* serializer, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
                   std::unique_ptr<DRConfig> config, std::unique_ptr<CTrace> trace)
    : trace_(std::move(trace)),
      eventQueue_(eventQueue),
      packetQueue_(packetQueue),
      queues_(serializer, {{{&controlQueue_, "controlQueue.init()"},
                            {&inDataQueue_, "inDataQueue.init()"},
                            {&outDataQueue_, "outDataQueue.init()"}}}),
      config_(std::move(config)),
      serializer_(serializer) {
  try {
    txFrame_ = std::make_unique<DRPacket>(dmp::kTransmitBufferSize);
    cmdFrame_ = std::make_unique<DRPacket>(kCommandFrameSize);
    goFrame_ = std::make_unique<DRPacket>(kGoFrameSize);
    rxFrame_ = std::make_unique<DRPacket>(dmp::kReceiveBufferSize);
    states_ = std::make_unique<DRStateList>(config_->InitStates, *trace_);
  } catch (const std::bad_alloc&) {
    trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    constructionFailed_ = true;
    return;
  }
  LastBDLCAddress = config_->LastBDLCAddress;
  StateMachine::Actions actions;
  actions.name = &DRDriver::StateName;
  actions.enter = &DRDriver::OnStateEntry;
  actions.timeout = &DRDriver::OnStateTimer;
  machine_.init(serializer_, trace_.get(), kDrdriverLocation, plat::utf16ToUtf8(config_->section), actions, this);
  ackTimer_.init(false, &lockedTimerCallback<DRDriver, &DRDriver::OnAckTimeout>, this, serializer_);
  characterTimer_.init(false, &lockedTimerCallback<DRDriver, &DRDriver::OnCharacterTimeout>, this, serializer_);
  queryTimer_.init(false, &lockedTimerCallback<DRDriver, &DRDriver::OnQueryTimeout>, this, serializer_);
}

DRDriver::~DRDriver() = default;

// ---------------------------------------------------------------- start-up

bool DRDriver::Start() {
  post(ControlMessage::withRecord(eRdn_NetworkCapabilities, RDNCapabilities{config_->ModemCapabilities, kLineSpeed, kMtu}));
  if (!queues_.init(*trace_, ZAN_EVT_STARTUP_FAILED, "Serializer::init()", &DRDriver::HandleRequest, this)) return false;
  initStage = 4;
  queues_.start();
  initStage = 5;
  // The line's first events queue up behind this until the line is set up.
  SerializerLock g(*serializer_);
  const bool lineUp = SetupModemLine();
  if (lineUp) {
    initStage = 6;
    wakPending = false;
  }
  return lineUp;
}

bool DRDriver::SetupModemLine() {
  closing_.store(false);
  modemReady = false;
  try {
    zanTAPI_ = std::make_unique<ZanTAPI>(&DRDriver::rxBytes, this, serializer_);
  } catch (const std::bad_alloc&) {
    trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    return false;
  }
  if (zanTAPI_->getLastError() != 0) {
    trace_->LogErrorMsg(ZAN_EVT_STARTUP_FAILED, ZAN_LOCATION, "%s%d", "ZanTAPI", static_cast<int>(zanTAPI_->getLastError()));
    zanTAPI_.reset();
    return false;
  }
  const std::uint32_t r = zanTAPI_->initFakeTAPI(&DRDriver::tapiHandler, this, config_->SerialPort.c_str(), 0);
  if (r != 0 && r != 1) {
    trace_->LogErrorMsg(ZAN_EVT_STARTUP_FAILED, ZAN_LOCATION, "%s%d", "zanTAPI->initFakeTAPI()", static_cast<int>(r));
    zanTAPI_->exit(0, 0, 0);
    zanTAPI_.reset();
    return false;
  }
  return true;
}

void DRDriver::Teardown() {
  // Stopped first: the serializer's thread runs no further pass of
  // handlers once it has seen the stop under its lock, so after the lock
  // below no handler of this driver is under way or can start (a failed
  // start comes here with the serializer running). Timer callbacks take
  // the lock too and see the driver closing.
  queues_.stop();
  {
    SerializerLock g(*serializer_);
    // Exit without a close: the frame awaiting the modem is not sent now.
    // The queued packets come back aged from the queues' exit below.
    if (lastSent_ == txFrame_.get() && txFrame_->length > 0) ReportUnsent(txDataLength_);
    lastSent_ = nullptr;
    closing_.store(true);
  }
  if (initStage >= 6 && zanTAPI_) {
    zanTAPI_->exit(0, 0, 0);
    zanTAPI_.reset();
  }
  if (initStage >= 5) {
    ackTimer_.stop();
    characterTimer_.stop();
    queryTimer_.stop();
    machine_.stop();
  }
  queues_.exit();
  if (config_) config_->Save(LastBDLCAddress.c_str());
  initStage = 0;
}

// ---------------------------------------------------------------- threads in

void DRDriver::rxBytes(void* context, const unsigned char* bytes, unsigned int count, unsigned short flags) {
  auto* d = static_cast<DRDriver*>(context);
  const std::uint64_t taken = bytes != nullptr ? count : 0;
  if (d->closing_.load()) {
    d->rxByteCount.fetch_add(taken);
    return;
  }
  auto* item = new (std::nothrow) DRItem(requestRxBytes);
  if (item == nullptr) {
    d->trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
  } else {
    item->setValue1(flags);
    if (taken > 0) item->bytes.assign(bytes, bytes + count);
    d->inDataQueue_.putLast(item);
  }
  d->rxByteCount.fetch_add(taken);
}

void DRDriver::tapiHandler(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t, std::uint32_t) {
  auto* d = static_cast<DRDriver*>(context);
  if (d->closing_.load()) return;
  d->trace_->TraceDebug(kDrdriverLocation, "DRDriver::tapiHandler - line event %u", static_cast<unsigned>(event));
  auto* item = new (std::nothrow) DRItem(requestLineEvent);
  if (item == nullptr) {
    d->trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    return;
  }
  item->setValue1(static_cast<std::int32_t>(event));
  item->setValue2(static_cast<std::int32_t>(p1));
  d->inDataQueue_.putLast(item);
}

void DRDriver::OnAckTimeout() {
  ackTimer_.stop();
  if (commandOnLine_ && !ackPending) {
    // A modem that does not acknowledge commands: the line is free.
    trace_->TraceDebug(kDrdriverLocation, "No acknowledgement of the modem command; going on");
    commandOnLine_ = false;
    ApplyFlowRule();
  } else if (rxFrame_->length > 0) {
    // A frame is coming in: the modem is alive.
    ackTimer_.start(config_->ModemResponseTimeout);
  } else {
    if (++ackTimeouts >= kMaxAckTimeouts) {
      trace_->TraceDebug(kDrdriverLocation, "Exceeded max modem response retries - calling error handler");
      currentState()->HandleError(*this);
    }
    trace_->TraceDebug(kDrdriverLocation, "Handling modem response timeout");
    if (enqSent != 0) {
      trace_->TraceDetail(kDrdriverLocation, "Could not get last acknowledgement - modem not responding");
      enqSent = 0;
    } else {
      const unsigned char enq = dmp::ENQ;
      DRPacket enqFrame(1, &enq);
      SendToModem(enqFrame, true);
      enqSent = 1;
    }
    if (!closing()) ackTimer_.start(config_->ModemResponseTimeout);
  }
}

void DRDriver::OnCharacterTimeout() { rxFrame_->Reset(); }

const char* DRDriver::StateName(void* context, int state) {
  const DRState* s = static_cast<DRDriver*>(context)->states_->get(state);
  return s != nullptr ? s->name() : "-";
}

void DRDriver::OnStateEntry(void* context, int state) {
  auto* d = static_cast<DRDriver*>(context);
  // Entered with a wait: the state acts when the wait ends unanswered.
  if (!d->machine_.timerRunning()) d->states_->get(state)->Enter(*d);
}

// Under the serializer's lock, taken by the state machine.
void DRDriver::OnStateTimer(void* context, int state) {
  auto* d = static_cast<DRDriver*>(context);
  ZAN_ASSERT_ON_SERIALIZER(d->serializer_);
  if (!d->closing()) d->states_->get(state)->Enter(*d);
}

void DRDriver::OnQueryTimeout() {
  // Answers that never come must not hold the queue for good.
  if (goPending) {
    const int asks = std::max(1, static_cast<int>(config_->ModemSendRetries));
    if (goAsks_ >= asks) {
      // The modem took every query and never let the link go on: it is
      // taken as failed, as one that stops acknowledging, and what waits
      // is reported by the close.
      trace_->TraceDetail(kDrdriverLocation, "DRDriver::OnQueryTimeout - no answer to %d GO queries; giving up",
                          goAsks_);
      currentState()->HandleError(*this);
      if (closing()) return;
      goAsks_ = 0;
    }
    trace_->TraceDetail(kDrdriverLocation, "DRDriver::OnQueryTimeout - no answer to the GO query; asking again");
    goPending = false;
    goWaiting_ = false;
    SendGoQuery();
  }
  if (QuerySelectsPending > 0) {
    trace_->TraceDetail(kDrdriverLocation,
                        "DRDriver::OnQueryTimeout - no network acknowledgement for %d frames; releasing them",
                        static_cast<int>(QuerySelectsPending));
    QuerySelectsPending = 0;
  }
  ApplyFlowRule();
  armQueryTimer();
}

void DRDriver::armQueryTimer() {
  if (closing()) return;
  if ((goPending || QuerySelectsPending > 0) && config_->ModemQueryTimeout != 0) {
    queryTimer_.start(config_->ModemQueryTimeout);
  } else {
    queryTimer_.stop();
  }
}

// ---------------------------------------------------------------- requests

void DRDriver::HandleRequest(void* context, QueueItem* item, bool aged) {
  auto* d = static_cast<DRDriver*>(context);
  auto* msg = dynamic_cast<ControlMessage*>(item);
  if (aged || msg == nullptr) {
    d->failQueued(item);
    return;
  }
  d->handle(msg);
}

void DRDriver::traceRequest(std::int32_t code) {
  if (code >= zan::kMsgNameFirst && code <= zan::kMsgNameLast) {
    trace_->TraceDebug(kDrdriverLocation, "DRDriver::HandleRequest() for msg %s", zan::kMsgNames[code - zan::kMsgNameFirst]);
  } else {
    trace_->TraceDebug(kDrdriverLocation, "DRDriver::HandleRequest() for old style msg type %d", code);
  }
}

void DRDriver::handle(ControlMessage* raw) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  std::unique_ptr<ControlMessage> msg(raw);
  const std::int32_t code = msg->getMsgType();
  if (closing() && code != eRdn_Close) {
    // Nothing more is sent; a packet still gets its report.
    if (code == eMsg_Packet && msg->getPacket() != nullptr) ReportUnsent(msg->getPacket()->length());
    return;
  }
  if (code != requestRxBytes && code != requestLineEvent) traceRequest(code);
  switch (code) {
    case eMsg_CloseInterface:
    case eRdn_Close:
      RequestClose();
      // Every packet has its report before the close is confirmed, also
      // when the driver had asked for the close itself.
      failWaiting();
      enterState(states_->getShuttingDown(), Entry::Now);
      break;
    case eMsg_EnterSleepMode:
    case eRdn_SleepMode:
    case eMsg_ExitSleepMode:
      if (code == eMsg_EnterSleepMode || (code == eRdn_SleepMode && msg->getValue1() == 1)) {
        asleep = true;
        outDataQueue_.stop();
        post(new ControlMessage(eRdn_SleepMode, eOK, 1));
        modemReady = false;
      } else if (modemReady) {
        // Ready, reached again by the walk, resumes the queue.
        asleep = false;
        enterState(states_->getPortEnabled(), Entry::Now);
      } else {
        asleep = false;
        post(new ControlMessage(eRdn_SleepMode, eOK, 0));
        ApplyFlowRule();
      }
      break;
    case eMsg_NetworkCapabilities:
      post(ControlMessage::withRecord(eRdn_NetworkCapabilities, RDNCapabilities{config_->ModemCapabilities, kLineSpeed, kMtu}));
      break;
    case eMsg_NetworkSpecific:
      ReportModemInfo();
      break;
    case eMsg_NetworkStatus:
    case eMsg_SignalQuality:
    case eMsg_SignalStrength:
    case eRdn_InterfaceStatus:
    case eRdn_NetworkStatus:
    case eRdn_SignalStrength:
      QueryNetworkStatus(msg.get());
      break;
    case eMsg_Packet:
      handleOutbound(msg.get());
      break;
    case eMsg_DisableTransmitter:
      DisableTransmitter();
      break;
    case eMsg_EnableTransmitter:
      EnableTransmitter();
      break;
    case eRdn_Transmitter:
      if (msg->getValue1() == 0) {
        DisableTransmitter();
      } else {
        EnableTransmitter();
      }
      break;
    case requestHandleDRPacket: {
      auto* item = dynamic_cast<DRItem*>(msg.get());
      if (item == nullptr || !item->frame) {
        trace_->TraceDebug(kDrdriverLocation,
                           "pControlMessage had a NULL Data Pointer in DRDriver::HandleRequest(); cannot process "
                           "DRDriver::requestHandleDRPacket control message!");
        break;
      }
      handleInbound(item->frame.get());
      break;
    }
    case requestRxBytes:
      handleRx(msg.get());
      break;
    case requestLineEvent:
      handleLineEvent(static_cast<std::uint32_t>(msg->getValue1()));
      break;
    default: {
      auto* reply = new ControlMessage(eRdn_NotSupported, eErrNotSupported);
      reply->setMsgSubtype(static_cast<eMsg>(code));
      post(reply);
      break;
    }
  }
}

void DRDriver::handleOutbound(ControlMessage* msg) {
  Packet* packet = msg->getPacket();
  if (packet == nullptr) {
    trace_->TraceDebug(kDrdriverLocation,
                       "pControlMessage had a NULL Packet Pointer in DRDriver::HandleRequest(); cannot process "
                       "eMsg_Packet control message!");
    return;
  }
  trace_->TraceInfo(kDrdriverLocation, "Received packet from ALP - Pkt id=%d\tts=%05d\tDRDriver::HandleRequest",
                    static_cast<int>(packet->getId()), static_cast<int>(packet->Timestamp()));
  if (!closing()) {
    ProcessOutboundPDU(packet->data(), packet->length());
    ApplyFlowRule();
    trace_->TraceInfo(kDrdriverLocation, "Sent packet to GW - Pkt id=%d\tts=%05d\tDRDriver::HandleRequest",
                      static_cast<int>(packet->getId()), static_cast<int>(packet->Timestamp()));
  }
  // The packet goes with the message.
}

void DRDriver::ProcessOutboundPDU(const unsigned char* bytes, int length) {
  if (ackPending) {
    // The queue is stopped while a frame awaits the modem; a packet that
    // still got here must not overwrite that frame.
    trace_->TraceDetail(kDrdriverLocation, "DRDriver::ProcessOutboundPDU - a frame awaits the modem; packet not sent");
    ReportUnsent(length);
    return;
  }
  txFrame_->Reset();
  txFrame_->letter = dmp::kQuery;
  txFrame_->SetAddress(LastBDLCAddress.c_str());
  const bool withAddress = addressFlag != 0;
  const int n = txFrame_->Encode(dmp::kTransmitBufferSize, bytes, length, withAddress);
  if (n < 0) {
    trace_->LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
    ReportUnsent(length);
    return;
  }
  if (withAddress) addressFlag = 0;
  txDataLength_ = length;
  if (SendToModem(*txFrame_, true) != 0) {
    trace_->TraceDetail(kDrdriverLocation, "DRDriver::ProcessOutboundPDU - error writing packet to modem!");
    txFrame_->Reset();
    ReportUnsent(length);
    return;
  }
  // Reported as transmitted when the modem acknowledges it.
  ++QuerySelectsPending;
  armQueryTimer();
}

void DRDriver::ReportUnsent(int dataLength) {
  // The frame maps this to eMsg_PacketTransmitted with the failure's code.
  auto* msg = new ControlMessage(eRdn_PacketStatus, eErrFailed, dataLength);
  msg->setMsgSubtype(eRdn_PacketTransmitted);
  post(msg);
}

void DRDriver::failQueued(QueueItem* item) {
  auto* msg = dynamic_cast<ControlMessage*>(item);
  if (msg != nullptr && msg->getMsgType() == eMsg_Packet && msg->getPacket() != nullptr) {
    trace_->TraceDetail(kDrdriverLocation, "DRDriver - packet given up unsent (%d bytes)", msg->getPacket()->length());
    ReportUnsent(msg->getPacket()->length());
  }
  delete item;  // with its frame, packet and buffer
}

void DRDriver::failWaiting() {
  ackTimer_.stop();
  queryTimer_.stop();
  if (lastSent_ == txFrame_.get() && txFrame_->length > 0) ReportUnsent(txDataLength_);
  if (lastSent_ != nullptr) lastSent_->Reset();
  lastSent_ = nullptr;
  ackPending = false;
  commandOnLine_ = false;
  goWaiting_ = false;
  pendingCommands_.clear();
  QueueItem* item = nullptr;
  while (outDataQueue_.getFirst(item)) failQueued(item);
  // What the core still hands over is reported by HandleRequest.
  outDataQueue_.start();
}

// ---------------------------------------------------------------- the link

std::uint16_t DRDriver::SendToModem(DRPacket& frame, bool expectModemAck) {
  if (closing()) return 0;
  if (frame.length == 0 || !frame.frame) {
    trace_->TraceDetail(kDrdriverLocation, "0 byte Packet discarded!");
    return 0;
  }
  ++frame.attempts;
  trace_->TraceDebug(kDrdriverLocation, "Executing # %d send attempt, modemACK = %d", frame.attempts, expectModemAck ? 1 : 0);
  if (frame.attempts > static_cast<int>(config_->ModemSendRetries)) {
    trace_->TraceDetail(kDrdriverLocation, "Packet discarded after exceeding max send retries to modem.");
    const bool inFlight = &frame == lastSent_ || expectModemAck;
    if (&frame == txFrame_.get()) {
      lowerQuerySelects();
      ReportUnsent(txDataLength_);
    }
    if (&frame == goFrame_.get()) goPending = false;  // asked again by the next WAK
    frame.Reset();
    // A repeated acknowledgement given up changes nothing for the frame
    // that awaits the modem.
    if (inFlight) {
      ackTimer_.stop();
      lastSent_ = nullptr;
      // Nothing awaits the modem's acknowledgement any more; left set, the
      // queue would stay stopped with no timer to end the wait.
      ackPending = false;
      wakPending = false;
      ApplyFlowRule();
      armQueryTimer();
    }
    return eErrFailed;
  }
  if (expectModemAck) {
    ackPending = true;
    if (&frame == txFrame_.get() || &frame == cmdFrame_.get() || &frame == goFrame_.get()) lastSent_ = &frame;
    outDataQueue_.stop();
    ackTimer_.start(config_->ModemResponseTimeout);
  }
  const unsigned short r = zanTAPI_ ? zanTAPI_->write(frame.frame.get(), frame.length) : 6;
  if (r == 0) return 0;
  if (expectModemAck) {
    // Nothing awaits the modem after all: the queue must not stay stopped.
    ackPending = false;
    lastSent_ = nullptr;
    ackTimer_.stop();
    ApplyFlowRule();
  }
  trace_->LogErrorMsg(ZAN_EVT_STARTUP_FAILED, ZAN_LOCATION, "%s%d", "comPort.write", static_cast<int>(r));
  auto* status = new ControlMessage(eRdn_InterfaceStatus, eErrCommPort);
  status->setMsgSubtype(eRdn_InterfaceFailed);
  post(status);
  return eErrCommPort;
}

std::uint16_t DRDriver::SendControl(unsigned char token) {
  try {
    lastAck_ = std::make_unique<DRPacket>(1, &token);
  } catch (const std::bad_alloc&) {
    trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    return eErrFailed;
  }
  lastAck_->lastControl = token;
  return SendToModem(*lastAck_, false);
}

void DRDriver::HandleControlByte(unsigned char token) {
  switch (token) {
    case dmp::ENQ:
      trace_->TraceDebug(kDrdriverLocation, "Received ENQ from modem; resending last acknowledgment");
      if (lastAck_) SendToModem(*lastAck_, false);
      break;
    case dmp::ACK: {
      ackTimer_.stop();
      ackTimeouts = 0;
      trace_->TraceDebug(kDrdriverLocation, "Received ACK from modem");
      if (commandOnLine_ && lastSent_ == nullptr) {
        // The command's: nothing else was on the line.
        commandOnLine_ = false;
        ApplyFlowRule();
        break;
      }
      ackPending = false;
      wakPending = false;
      DRPacket* acked = lastSent_;
      lastSent_ = nullptr;
      if (acked == txFrame_.get() && acked->length > 0) {
        post(new ControlMessage(eMsg_PacketTransmitted, eOK, acked->length));
      }
      if (acked != nullptr) acked->Reset();
      ApplyFlowRule();
      break;
    }
    case dmp::WAK:
      ackTimer_.stop();
      ackTimeouts = 0;
      trace_->TraceDebug(kDrdriverLocation, "Received WAK from modem");
      {
        // The modem took the frame and asks to wait: it is not sent again,
        // and the GO query asks when the link may go on.
        DRPacket* taken = lastSent_;
        lastSent_ = nullptr;
        if (taken == txFrame_.get() && taken->length > 0) {
          post(new ControlMessage(eMsg_PacketTransmitted, eOK, taken->length));
        }
        if (taken != nullptr) taken->Reset();
      }
      commandOnLine_ = false;
      wakPending = true;
      ackPending = false;
      outDataQueue_.stop();
      SendGoQuery();
      break;
    case dmp::NAK:
      ackTimer_.stop();
      ackTimeouts = 0;
      trace_->TraceDebug(kDrdriverLocation, "Received NAK from modem; resending last packet");
      if (lastSent_ != nullptr) {
        SendToModem(*lastSent_, true);
      } else if (commandOnLine_) {
        // A command goes once: the modem refused it, the line is free.
        trace_->TraceDetail(kDrdriverLocation, "The modem refused the command; it is not sent again");
        commandOnLine_ = false;
        ApplyFlowRule();
      } else {
        trace_->TraceDetail(kDrdriverLocation, "0 byte Packet discarded!");
      }
      break;
    default:
      break;
  }
}

void DRDriver::SendGoQuery() {
  if (goPending) return;
  goPending = true;
  addressFlag = 1;
  armQueryTimer();
  if ((ackPending && lastSent_ != goFrame_.get()) || commandOnLine_) {
    // Another frame awaits the modem: the query follows it.
    goWaiting_ = true;
    return;
  }
  sendGoFrame();
}

void DRDriver::sendGoFrame() {
  goWaiting_ = false;
  ++goAsks_;
  goFrame_->Reset();
  goFrame_->letter = dmp::kLocalQuery;
  goFrame_->SetAddress(dmp::kGoAddress);
  goFrame_->Encode(kGoFrameSize, nullptr, 0, true);
  SendToModem(*goFrame_, true);
}

std::uint16_t DRDriver::SendModemCommand(const char* text) {
  if (closing()) return eErrFailed;
  trace_->TraceDebug(kDrdriverLocation, "DRDriver::SendModemCommand() sending %s to MRM", text);
  if (ackPending || commandOnLine_ || goWaiting_ || wakPending || goPending) {
    // One frame on the line at a time: the command follows what is there.
    pendingCommands_.emplace_back(text);
    return 0;
  }
  return writeCommand(text);
}

std::uint16_t DRDriver::writeCommand(const std::string& text) {
  // A frame of its own, with the select letter and the modem's address:
  // the data frame that may await the modem stays as it was sent.
  cmdFrame_->Reset();
  cmdFrame_->SetAddress(dmp::kModemAddress);
  addressFlag = 1;
  const int n = cmdFrame_->Encode(kCommandFrameSize, reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()), true);
  if (n < 0) {
    trace_->LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
    return eErrFailed;
  }
  // Written once: a command is not acknowledged by every modem, and is
  // never sent again.
  if (SendToModem(*cmdFrame_, false) != 0) return static_cast<std::uint16_t>(eErrCommPort);
  if (!closing()) {
    commandOnLine_ = true;
    outDataQueue_.stop();
    ackTimer_.start(config_->ModemResponseTimeout);
  }
  return 0;
}

bool DRDriver::sendWaiting() {
  if (closing()) return false;
  if (ackPending || commandOnLine_) return true;
  if (goWaiting_) {
    sendGoFrame();
    return ackPending;
  }
  if (wakPending || goPending) return false;
  while (!pendingCommands_.empty()) {
    const std::string text = std::move(pendingCommands_.front());
    pendingCommands_.pop_front();
    writeCommand(text);
    if (commandOnLine_) return true;
  }
  return false;
}

void DRDriver::lowerQuerySelects() {
  if (QuerySelectsPending > 0) --QuerySelectsPending;
}

void DRDriver::ApplyFlowRule() {
  if (closing()) {
    // Packets still handed over are reported, not held.
    outDataQueue_.start();
    return;
  }
  sendWaiting();
  const bool open = !wakPending && QuerySelectsPending < kMaxQuerySelects && !goPending && !ackPending &&
                    !commandOnLine_ && transmitterOff == 0 && rssi != 0 && !asleep;
  if (open) {
    outDataQueue_.start();
  } else {
    outDataQueue_.stop();
  }
}

void DRDriver::RequestClose() {
  if (closing()) return;
  closing_.store(true);
  post(new ControlMessage(eRdn_Close, eOK));
  failWaiting();
}

void DRDriver::ReportClosed() { post(new ControlMessage(eRdn_Closed, eOK)); }

void DRDriver::ReportInRange() {
  auto* msg = new ControlMessage(eRdn_NetworkStatus, eOK);
  msg->setMsgSubtype(eRdn_StatusInRange);
  post(msg);
  ApplyFlowRule();
}

void DRDriver::post(ControlMessage* msg) { eventQueue_->putLast(msg); }

void DRDriver::postOpenFailed() { post(new ControlMessage(eRdn_OpenResult, eErrModemInitFailed)); }

void DRDriver::stopCharacterTimer() { characterTimer_.stop(); }
void DRDriver::startCharacterTimer() { characterTimer_.start(config_->ModemCharacterTimeout); }
void DRDriver::startStateTimer() { machine_.startTimer(kStateTimerMs); }
void DRDriver::stopStateTimer() { machine_.stopTimer(); }

// ---------------------------------------------------------------- states

void DRDriver::enterState(DRState* state, Entry entry) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  machine_.change(state->number(), entry == Entry::Now ? 0 : kStateTimerMs);
}

bool DRDriver::advance(Entry entry) {
  if (DRState* next = states_->Next()) {
    enterState(next, entry);
    return true;
  }
  if (readyReported) {
    // A wake-up walks on from where the start-up ended: back to Ready.
    enterState(states_->getReady(), entry);
    return true;
  }
  trace_->TraceDetail(kDrdriverLocation, "Start-up list ended at place %d before Ready", states_->position());
  postOpenFailed();
  DRState::handleModemError(*this, currentState()->name());
  return false;
}

void DRDriver::deliverReceiveFrame() {
  std::unique_ptr<DRPacket> next;
  auto* item = new (std::nothrow) DRItem(requestHandleDRPacket);
  try {
    next = std::make_unique<DRPacket>(0);
  } catch (const std::bad_alloc&) {
  }
  if (item == nullptr || !next) {
    trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    delete item;
    rxFrame_->Reset();
    return;
  }
  rxFrame_->packet->length(rxFrame_->length);
  item->frame = std::move(rxFrame_);
  rxFrame_ = std::move(next);
  inDataQueue_.putLast(item);
}

// ---------------------------------------------------------------- from the modem

void DRDriver::handleLineEvent(std::uint32_t event) {
  if (event == ZANTAPI_EVENT_ENDED) {
    currentState()->HandleError(*this);
    return;
  }
  if (event != ZANTAPI_EVENT_CONNECTED || currentState() != states_->getPortDisabled() || !zanTAPI_) return;
  std::unique_ptr<plat::DCB> dcb(zanTAPI_->GetCurrentDCB());
  if (!dcb) {
    trace_->LogErrorMsg(ZAN_EVT_STARTUP_FAILED, ZAN_LOCATION, "%s%d", "zanTAPI->GetCurrentDCB()", 2);
    currentState()->HandleError(*this);
    return;
  }
  dcb->BaudRate = config_->BaudRate;
  dcb->ByteSize = 8;
  dcb->Parity = plat::NOPARITY;
  dcb->StopBits = plat::ONESTOPBIT;
  dcb->fOutxCtsFlow = 1;
  dcb->fDtrControl = plat::DTR_CONTROL_HANDSHAKE;
  // Settings the port refused (a rate it cannot run) fail the start-up
  // rather than leave the line at a speed the modem does not use.
  if (const std::uint32_t r = zanTAPI_->SetCurrentDCB(dcb.get()); r != 0) {
    trace_->LogErrorMsg(ZAN_EVT_STARTUP_FAILED, ZAN_LOCATION, "%s%d", "zanTAPI->SetCurrentDCB()", static_cast<int>(r));
    currentState()->HandleError(*this);
    return;
  }
  advance(Entry::Now);
}

void DRDriver::handleRx(ControlMessage* msg) {
  auto* item = dynamic_cast<DRItem*>(msg);
  if (item == nullptr) return;
  const auto flags = static_cast<unsigned short>(msg->getValue1());
  if ((flags & COMPORT_HANDLE_INVALID) != 0) {
    // The port's reading ended: the modem is gone, whatever the link was
    // doing. The state's error handling reports it and closes.
    if (!lineDown) {
      lineDown = true;
      trace_->LogErrorMsg(ZAN_EVT_LINE_DOWN, ZAN_LOCATION, "%s", config_->SerialPort.c_str());
    }
    trace_->TraceDetail(kDrdriverLocation, "DRDriver::rxBytes - the serial port is gone");
    currentState()->HandleError(*this);
    return;
  }
  if ((flags & (COMPORT_BREAK | COMPORT_DSR_OFF)) != 0) {
    if (!lineDown) {
      lineDown = true;
      trace_->LogErrorMsg(ZAN_EVT_LINE_DOWN, ZAN_LOCATION, "%s", config_->SerialPort.c_str());
    }
    // The port reports what happened since its last report in one call: a
    // break and DSR coming back may arrive together, and the resume must
    // not be lost with it.
    if ((flags & COMPORT_DSR_ON) == 0) return;
  }
  if (!item->bytes.empty() && (flags & (COMPORT_BREAK | COMPORT_DSR_OFF)) == 0) {
    currentState()->HandleData(*this, item->bytes.data(), static_cast<int>(item->bytes.size()));
    return;
  }
  if (flags == 0) {
    trace_->TraceDetail(kDrdriverLocation, "DRDriver::rxBytes received an invalid 0 byte frame!");
    return;
  }
  if (lineDown && zanTAPI_ && zanTAPI_->getStatus(0) != 0) {
    trace_->TraceDebug(kDrdriverLocation,
                       "DRDriver::rxBytes - dsr indicates comport ready, so resume transfer flow control message "
                       "sent to ALP");
    lineDown = false;
    wakPending = false;
    QuerySelectsPending = 0;
    ApplyFlowRule();
  }
}

void DRDriver::handleInbound(DRPacket* frame) {
  if (frame->packet == nullptr) {
    trace_->TraceDebug(kDrdriverLocation,
                       "drPacket had a NULL Packet Pointer in DRDriver::HandleRequest(); cannot process "
                       "DRDriver::requestHandleDRPacket control message!");
    return;
  }
  const bool fromGo = std::strcmp(frame->address, dmp::kGoAddress) == 0;
  switch (frame->letter) {
    case dmp::kDack:
    case dmp::kDwak:
      if (fromGo) {
        trace_->TraceDebug(kDrdriverLocation, "Received response (DACK/DWAK) to local query in DRDriver::HandleRequest()");
        goAsks_ = 0;
        goPending = false;
        goWaiting_ = false;
        wakPending = false;
      } else {
        lowerQuerySelects();
        trace_->TraceDebug(kDrdriverLocation, "received network DACK/DWAK, DRDriver::QuerySelectsPending = %d",
                           QuerySelectsPending);
        wakPending = false;
      }
      ApplyFlowRule();
      armQueryTimer();
      break;
    case dmp::kRepeat:
      if (fromGo) {
        goAsks_ = 0;
        goPending = false;
        goWaiting_ = false;
      } else {
        lowerQuerySelects();
      }
      SendGoQuery();
      armQueryTimer();
      break;
    case dmp::kRestart:
      trace_->TraceDebug(kDrdriverLocation, "Handling DR restart packet (cmd %c)", frame->letter);
      QuerySelectsPending = 0;
      wakPending = false;
      ApplyFlowRule();
      armQueryTimer();
      break;
    case dmp::kSelect: {
      trace_->TraceDebug(kDrdriverLocation, "Processing select in DRDriver::HandleRequest()");
      char rest[dmp::kMaxAddress + 1];
      DRPacket::StripStationPrefix(frame->address, rest, sizeof rest);
      if (std::strcmp(rest, "0") == 0) {
        handleCommandResponse(*frame);
        break;
      }
      Packet* packet = frame->packet;
      trace_->TraceInfo(kDrdriverLocation, "Received packet from GW - Pkt id=%d\tts=%05d\tDRDriver::HandleRequest",
                        static_cast<int>(packet->getId()), static_cast<int>(packet->Timestamp()));
      post(new ControlMessage(eMsg_PacketReceived, eOK, static_cast<std::int32_t>(frame->length)));
      frame->packet = nullptr;  // the core's from here on
      frame->data = nullptr;
      packetQueue_->putLast(new ControlMessage(packet));
      trace_->TraceInfo(kDrdriverLocation, "Sent packet to ALP - Pkt id=%d\tts=%05d\tDRDriver::HandleRequest",
                        static_cast<int>(packet->getId()), 0);
      break;
    }
    default:
      trace_->TraceDebug(kDrdriverLocation, "Ignoring DR command packet (cmd %c)", frame->letter);
      break;
  }
}

void DRDriver::handleCommandResponse(DRPacket& frame) {
  // Copied by length and terminated: the modem's bytes carry no terminator.
  const std::string text(reinterpret_cast<const char*>(frame.data), frame.length);
  trace_->TraceDebug(kDrdriverLocation, "Received command response %s in DRDriver::HandleRequest()", text.c_str());
  if (commandOnLine_ && lastSent_ == nullptr) {
    // Answered without an acknowledgement first: the line is free.
    commandOnLine_ = false;
    ackTimer_.stop();
    ApplyFlowRule();
  }
  if (text.find(dmp::kNetworkStatusMarker) != std::string::npos) {
    ParseNetStatResponse(text.c_str());
    ReportNetworkStatus();
  } else {
    trace_->TraceDebug(kDrdriverLocation, "Ignored command response %s in DRDriver::HandleRequest()", text.c_str());
  }
}
