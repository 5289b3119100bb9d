#include "norcomcontext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "norcomman.h"
#include "norcomstates.h"
#include "plat/clock.h"
#include "plat/memory.h"
#include "plat/serial.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "zan/comport.h"
#include "zan/packet.h"
#include "zan/zanconfig.h"
#include "zan/zantapi.h"

namespace norcom {
namespace {

constexpr const char* kNorcomcontextLocation = "norcomstate";

// What the modem line delivered, copied: bytes (with the port's flags) or
// an event.
class LineItem final : public QueueItem {
 public:
  std::vector<unsigned char> bytes;
  unsigned short flags = 0;
  std::uint32_t event = 0, p1 = 0, p2 = 0, p3 = 0;
};

const char* replyName(unsigned char b) { return b == ACKE ? "ACKE" : b == ACKO ? "ACKO" : "NAK"; }

// Runs a function once on a serializer's thread.
class SerializerCall final : public ActiveObject {
 public:
  explicit SerializerCall(std::function<void()> fn) : fn_(std::move(fn)) {}
  void handler() override {
    clearActivated();
    fn_();
    done.set();
  }
  plat::Event done{plat::Event::ManualReset};

 private:
  std::function<void()> fn_;
};

constexpr std::uint32_t kExitCallWaitMs = 10000;

}  // namespace

NORCOMContext::NORCOMContext() : serializer_(std::make_unique<Serializer>()) {
  states_[static_cast<int>(StateId::ModemNotReady)] = makeState(StateId::ModemNotReady);
  ShortholdTimer.init(false, &NORCOMContext::ShortholdTimerCallback, this, serializer_.get());
}

NORCOMContext::~NORCOMContext() {
  trace_.TraceDebug(kNorcomcontextLocation, "Context Destructor");
  ExitBaseObjects();
}

bool NORCOMContext::Init(void* core, RDNPacketCallback onPacket, RDNEventCallback onEvent, const char16_t* sectionName) {
  coreContext = core;
  packetCallback = onPacket;
  eventCallback = onEvent;
  section = sectionName != nullptr ? sectionName : u"";
  trace_.TraceDebug(kNorcomcontextLocation, "RDN Init Call within the %s state", current()->name());
  StateMachine::Actions actions;
  actions.name = &NORCOMContext::StateName;
  actions.enter = &NORCOMContext::OnStateEntry;
  actions.timeout = &NORCOMContext::OnStateTimer;
  machine_.init(serializer_.get(), &trace_, kNorcomcontextLocation, plat::utf16ToUtf8(section), actions, this);
  if (serializer_->init() == 0) return false;
  started_ = true;
  if (requestQueue_.init(&NORCOMContext::RequestQCallback, this, serializer_.get()) == 0 ||
      lineQueue_.init(&NORCOMContext::LineQCallback, this, serializer_.get()) == 0 ||
      lineEvents_.init(&NORCOMContext::LineQCallback, this, serializer_.get()) == 0) {
    return false;
  }
  serializer_->start();
  running_ = true;
  {
    // The state's timer belongs to the serializer.
    SerializerLock g(*serializer_);
    startStateTimer(kStartupPollMs);
  }
  return true;
}

void NORCOMContext::ExitBaseObjects() {
  if (exited_) return;
  exited_ = true;
  trace_.TraceDebug(kNorcomcontextLocation, "NORCOMContext::ExitBaseObjects()");
  // A sender waiting for its reply sees this and returns; a resend loop
  // ends; callbacks of the modem line deliver nothing more.
  closing_.store(true);
  lineWake_.set();
  if (started_) {
    if (running_) finishOnSerializer();
    serializer_->stop();
    serializer_->waitForHandler();
  }
  if (modemLine) {
    modemLine->exit(0, 0, 0);
    modemLine.reset();
    trace_.TraceDebug(kNorcomcontextLocation, "Exited PortObject");
  }
  machine_.stop();
  ShortholdTimer.stop();
  {
    SerializerLock g(*serializer_);
    PacketTxQueue.exit();
    RxQueue.exit();
    ActionQueue.exit();
    requestQueue_.exit();
    lineQueue_.exit();
    lineEvents_.exit();
  }
  ShortholdTimer.exit();
  if (started_) serializer_->exit();
  trace_.TraceDebug(kNorcomcontextLocation, "Exited SerializerObject");
  partialPacket.reset();
  receiver_.reset();
}

void NORCOMContext::finishOnSerializer() {
  // A timer armed on the serializer's thread can only be killed there;
  // stopped from here it would log an assertion. The packets still held
  // are answered on the thread the core hears its driver on.
  SerializerCall call([this] {
    SerializerLock g(*serializer_);
    machine_.stopTimer();
    ShortholdTimer.stop();
    settlePackets();
  });
  call.init(serializer_.get());
  call.activate();
  if (plat::waitForSingle(call.done, kExitCallWaitMs) != plat::WAIT_OBJECT_0) {
    trace_.TraceDetail(kNorcomcontextLocation, "The serializer did not stop the timers in time");
  }
  SerializerLock g(*serializer_);
  call.exit();
}

// ---------------------------------------------------------------- the core's side

void NORCOMContext::queueRequest(ControlMessage* request) {
  const bool close = request->getMsgType() == eMsg_CloseInterface;
  if (close) {
    // Set before it is queued: the serializer may take it at once. The
    // first close sets the bound.
    std::uint64_t none = 0;
    closeBy_.compare_exchange_strong(none, plat::tickCount64() + kCloseBoundMs);
  }
  requestQueue_.putLast(request);
  // A sender waiting for a reply takes the close's bound.
  if (close) lineWake_.set();
}

void NORCOMContext::RequestQCallback(void* context, QueueItem* item, bool aged) {
  auto* c = static_cast<NORCOMContext*>(context);
  ZAN_ASSERT_ON_SERIALIZER(c->serializer_);
  auto* msg = dynamic_cast<ControlMessage*>(item);
  if (aged || msg == nullptr || c->closing()) {
    // The driver is ending: a packet is refused, not lost.
    if (msg != nullptr && msg->getMsgType() == eMsg_Packet) {
      c->post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed));
    }
    delete item;
    return;
  }
  if (msg->getMsgType() == eMsg_Packet) {
    Packet* p = msg->getPacket();
    msg->setPacket(nullptr);
    delete msg;
    c->SendDataRequest(p);
    return;
  }
  c->current()->RDNHandleAPIRequestCall(c, msg);
}

void NORCOMContext::post(ControlMessage* msg) {
  if (eventCallback == nullptr) {
    delete msg;
    return;
  }
  eventCallback(coreContext, msg);
}

void NORCOMContext::postWithSection(eMsg type, eRC rc) {
  const std::size_t bytes = (section.size() + 1) * sizeof(char16_t);
  auto* buffer = new unsigned char[bytes];
  std::memcpy(buffer, section.c_str(), bytes);
  auto* msg = new ControlMessage(type, buffer, static_cast<std::int32_t>(bytes));
  msg->setrc(rc);
  post(msg);
}

void NORCOMContext::postOpenFailed(eRC rc) { postWithSection(eMsg_OpenInterface, rc); }

void NORCOMContext::queueShutdown() { ActionQueue.putLast(new QueueItem()); }

void NORCOMContext::ChangeState(StateId id) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  auto& slot = states_[static_cast<int>(id)];
  if (!slot) slot = makeState(id);
  machine_.change(static_cast<int>(id));
}

const char* NORCOMContext::StateName(void* context, int state) {
  return static_cast<NORCOMContext*>(context)->states_[state]->name();
}

void NORCOMContext::OnStateEntry(void* context, int state) {
  auto* c = static_cast<NORCOMContext*>(context);
  c->stateNow.store(static_cast<StateId>(state));
  c->states_[state]->Enter(c);
}

// ---------------------------------------------------------------- queue and timer callbacks

void NORCOMContext::TxQCallback(void* context, QueueItem* item, bool aged) {
  auto* c = static_cast<NORCOMContext*>(context);
  ZAN_ASSERT_ON_SERIALIZER(c->serializer_);
  std::unique_ptr<NORCOMPacket> frame(dynamic_cast<NORCOMPacket*>(item));
  if (!frame) {
    delete item;
    return;
  }
  if (aged || c->closing()) return;
  c->trace_.TraceDebug(kNorcomcontextLocation, "--> Stopping TxQueue TxQCallback()<--");
  c->PacketTxQueue.stop();
  const bool taken = c->writeFrame(*frame);
  // What 286 reports: the frames of the queue, not the answers written.
  c->lastFrameLength = frame->frameLength();
  if (!taken && frame->primitive() == 'd' && c->dataInFlight && !c->closing()) {
    // The modem never took it: the core hears so now, not at the close.
    c->dataInFlight = false;
    c->post(new ControlMessage(eMsg_PacketTransmitFailed, eErrTimeout, frame->frameLength()));
  }
  if (!c->awaitingTransmitResponse && !c->closing()) {
    c->trace_.TraceDebug(kNorcomcontextLocation, "Not Waiting on Data Transmit Response to restart TxQueue....");
    c->PacketTxQueue.start();
  }
}

void NORCOMContext::RxQCallback(void* context, QueueItem* item, bool aged) {
  auto* c = static_cast<NORCOMContext*>(context);
  ZAN_ASSERT_ON_SERIALIZER(c->serializer_);
  auto* frame = dynamic_cast<NORCOMPacket*>(item);
  if (aged || frame == nullptr || c->closing()) {
    delete item;
    return;
  }
  c->current()->HandleReceivedPacket(c, frame);
}

void NORCOMContext::ActionQCallback(void* context, QueueItem* item, bool aged) {
  auto* c = static_cast<NORCOMContext*>(context);
  ZAN_ASSERT_ON_SERIALIZER(c->serializer_);
  delete item;
  if (aged || c->closing()) return;
  // One shutdown is enough: a second request finds the driver closing
  // already and the core has had its event.
  if (c->currentId() == StateId::CloseModem) {
    if (!c->closePending) {
      c->trace_.TraceDebug(kNorcomcontextLocation, "Action Queue: already shutting down");
      return;
    }
    // The core's close waits for a disconnect that the failed modem will
    // never answer: the failure is told, and the close confirmed now.
    c->trace_.TraceDetail(kNorcomcontextLocation, "Action Queue: the modem failed during the close");
    c->closePending = false;
    c->connected = false;
    c->stopStateTimer();
    c->PacketTxQueue.stop();
    c->reportFailure();
    c->confirmClose();
    return;
  }
  c->trace_.TraceDetail(kNorcomcontextLocation, c->interfaceOpen ? "Action Queue shutting objects down...(POST-INIT)"
                                                                 : "Action Queue shutting objects down...(PRE-INIT)");
  c->connected = false;
  c->ChangeState(StateId::CloseModem);
  c->reportFailure();
}

void NORCOMContext::reportFailure() {
  settlePackets();
  // Once the core had the interface, its end is a close, even when the
  // link was already lost (not connected) at the time.
  if (interfaceOpen) {
    post(new ControlMessage(eMsg_CloseMe, eErrTimeout));
  } else {
    postOpenFailed();
  }
}

void NORCOMContext::transmitResponse() {
  if (!dataInFlight) {
    trace_.TraceDetail(kNorcomcontextLocation, "Transmit response without a data request awaiting it");
    return;
  }
  dataInFlight = false;
  post(new ControlMessage(eMsg_PacketTransmitted, eOK, lastFrameLength));
}

void NORCOMContext::settlePackets() {
  if (dataInFlight) {
    dataInFlight = false;
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrTimeout, lastFrameLength));
  }
  // The other frames stay queued, in their order.
  std::vector<QueueItem*> keep;
  QueueItem* item = nullptr;
  while (PacketTxQueue.getFirst(item) != 0) {
    auto* frame = dynamic_cast<NORCOMPacket*>(item);
    if (frame != nullptr && frame->primitive() == 'd') {
      post(new ControlMessage(eMsg_PacketTransmitFailed, eErrTimeout));
      delete frame;
    } else {
      keep.push_back(item);
    }
  }
  for (QueueItem* k : keep) PacketTxQueue.putLast(k);
  // The core's packets not yet taken, behind the request being handled; its
  // other requests stay, in their order.
  keep.clear();
  while (requestQueue_.getFirst(item) != 0) {
    auto* msg = dynamic_cast<ControlMessage*>(item);
    if (msg != nullptr && msg->getMsgType() == eMsg_Packet) {
      post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed));
      delete msg;
    } else {
      keep.push_back(item);
    }
  }
  for (QueueItem* k : keep) requestQueue_.putLast(k);
}

void NORCOMContext::confirmClose() {
  settlePackets();
  post(new ControlMessage(eMsg_CloseInterface, eOK));
}

std::uint32_t NORCOMContext::closeTimeLeft() const {
  const std::uint64_t by = closeBy_.load();
  if (by == 0) return kCloseWaitMs;
  const std::uint64_t now = plat::tickCount64();
  return by > now ? static_cast<std::uint32_t>(by - now) : 1;
}

void NORCOMContext::startReconnect() {
  reconnecting = true;
  connectRequests = 1;
  writeConnectRequest();
  startStateTimer(kConnectWaitMs);
}

void NORCOMContext::utilityTimerInModemReady() {
  if (!reconnecting) return;
  if (connectRequests >= kMaxConnectRequests) {
    trace_.TraceDetail(kNorcomcontextLocation, "No connect confirm after %u requests, shutting down",
                       static_cast<unsigned>(connectRequests));
    reconnecting = false;
    queueShutdown();
    return;
  }
  trace_.TraceDetail(kNorcomcontextLocation, "Didn't receive the connect_confirm within 90 seconds, resending");
  ++connectRequests;
  startStateTimer(kConnectWaitMs);
  writeConnectRequest();
}

void NORCOMContext::startStateTimer(std::uint32_t ms) { machine_.startTimer(ms); }
void NORCOMContext::stopStateTimer() { machine_.stopTimer(); }

// Under the serializer's lock, taken by the state machine: the current
// state's wait ran out.
void NORCOMContext::OnStateTimer(void* context, int state) {
  auto* c = static_cast<NORCOMContext*>(context);
  ZAN_ASSERT_ON_SERIALIZER(c->serializer_);
  if (c->closing()) return;
  switch (static_cast<StateId>(state)) {
    case StateId::ModemNotReady:
      c->startupStep = !c->startupStep;
      c->ChangeState(c->startupStep ? StateId::ModemNotReady : StateId::Initialize);
      break;
    case StateId::Initialize:
      if (c->resetEnqs >= 1) {
        // The ENQ sent again brought no reset indication either.
        c->trace_.TraceDetail(kNorcomcontextLocation, "No reset indication after the second ENQ, shutting down");
        c->queueShutdown();
        break;
      }
      c->trace_.TraceDetail(kNorcomcontextLocation, "Didn't receive the reset indication within 60 seconds, resending");
      ++c->resetEnqs;
      {
        // The ENQ, answered or not, and the wait after it take no longer
        // than one frame's reply waits: the start ends within its bound.
        const std::uint64_t end = plat::tickCount64() + kFrameWaitsMs;
        const unsigned char enq = ENQ;
        // Unanswered, it has shut the driver down already.
        if (!c->WriteToCommPort(&enq, 1)) break;
        const std::uint64_t now = plat::tickCount64();
        if (now >= end) {
          c->trace_.TraceDetail(kNorcomcontextLocation, "No reset indication after the second ENQ, shutting down");
          c->queueShutdown();
          break;
        }
        c->startStateTimer(static_cast<std::uint32_t>(end - now));
      }
      break;
    case StateId::Initialize2:
      if (c->connectRequests >= kMaxConnectRequests) {
        c->trace_.TraceDetail(kNorcomcontextLocation, "No connect confirm after %u requests, shutting down",
                              static_cast<unsigned>(c->connectRequests));
        c->queueShutdown();
        break;
      }
      c->trace_.TraceDetail(kNorcomcontextLocation, "Didn't receive the connect_confirm within 2 minutes, resending");
      ++c->connectRequests;
      c->queueConnectRequest();
      c->startStateTimer(kConnectWaitMs);
      break;
    case StateId::ModemReady:
      c->utilityTimerInModemReady();
      break;
    case StateId::EnterShorthold:
      // The modem took the request but never answered it: the connection
      // is taken as ended all the same.
      c->trace_.TraceDetail(kNorcomcontextLocation,
                            "No disconnect response within 30 seconds, entering shorthold mode");
      c->post(new ControlMessage(eMsg_SuspendInterface, eOK));
      c->ChangeState(StateId::ShortholdMode);
      break;
    case StateId::CloseModem:
      if (!c->closePending) break;
      c->trace_.TraceDetail(kNorcomcontextLocation, "Didn't receive the disconnect indication within 30 seconds, shutting down");
      c->closePending = false;
      c->confirmClose();
      break;
    case StateId::ShortholdMode:
      c->leaveShortholdPause();
      break;
    default:
      break;
  }
}

void NORCOMContext::leaveShortholdPause() {
  ChangeState(StateId::ShortholdLeave);
  trace_.TraceDetail(kNorcomcontextLocation, "Shorthold Timer says it's ok to leave shorthold when ready");
}

void NORCOMContext::ShortholdTimerCallback(void* context) {
  auto* c = static_cast<NORCOMContext*>(context);
  SerializerLock g(*c->serializer_);
  ZAN_ASSERT_ON_SERIALIZER(c->serializer_);
  if (c->closing()) return;
  if (c->currentId() == StateId::ShortholdMode) {
    c->leaveShortholdPause();
    return;
  }
  // Only a connected driver goes idle into shorthold.
  if (c->currentId() != StateId::ModemReady) return;
  c->trace_.TraceDetail(kNorcomcontextLocation, "Shorthold Timer Popped!!!!");
  c->trace_.TraceDebug(kNorcomcontextLocation, "--> Stopping TxQueue <--");
  c->PacketTxQueue.stop();
  c->ChangeState(StateId::EnterShorthold);
}

// ---------------------------------------------------------------- the modem line

void NORCOMContext::OnLineEvent(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                                std::uint32_t p3) {
  auto* c = static_cast<NORCOMContext*>(context);
  if (c->closing()) return;
  auto* item = new (std::nothrow) LineItem();
  if (item == nullptr) return;
  item->event = event;
  item->p1 = p1;
  item->p2 = p2;
  item->p3 = p3;
  c->lineEvents_.putLast(item);
}

void NORCOMContext::OnLineData(void* context, const unsigned char* bytes, unsigned int count, unsigned short flags) {
  auto* c = static_cast<NORCOMContext*>(context);
  const std::uint64_t taken = bytes != nullptr ? count : 0;
  if (!c->closing()) {
    auto* item = new (std::nothrow) LineItem();
    if (item != nullptr) {
      if (taken > 0) item->bytes.assign(bytes, bytes + count);
      item->flags = flags;
      c->lineQueue_.putLast(item);
      c->lineWake_.set();
    }
  }
  c->rxByteCount.fetch_add(taken);
}

void NORCOMContext::LineQCallback(void* context, QueueItem* item, bool aged) {
  auto* c = static_cast<NORCOMContext*>(context);
  ZAN_ASSERT_ON_SERIALIZER(c->serializer_);
  if (aged || c->closing()) {
    if (auto* line = dynamic_cast<LineItem*>(item)) c->rxBytesTaken.fetch_add(line->bytes.size());
    delete item;
    return;
  }
  c->handleLineItem(item);
}

void NORCOMContext::handleLineItem(QueueItem* raw) {
  std::unique_ptr<LineItem> item(dynamic_cast<LineItem*>(raw));
  if (!item) {
    delete raw;
    return;
  }
  // Counted once the bytes have been dealt with, whatever became of them.
  struct Taken {
    std::atomic<std::uint64_t>& count;
    std::size_t n;
    ~Taken() { count.fetch_add(n); }
  } taken{rxBytesTaken, item->bytes.size()};
  if (item->bytes.empty() && item->flags == 0) {
    current()->HandleTAPIEvent(this, item->event, item->p1, item->p2, item->p3);
    lineEventsHandled.fetch_add(1);
    return;
  }
  if ((item->flags & COMPORT_HANDLE_INVALID) != 0) {
    // The modem is gone: nothing written will be answered.
    if (!lineGone_) {
      lineGone_ = true;
      trace_.LogErrorMsg(ZAN_EVT_MODEM_FAILED, ZAN_LOCATION, nullptr);
      queueShutdown();
    }
    return;
  }
  if (!item->bytes.empty()) PacketHandler(item->bytes.data(), static_cast<int>(item->bytes.size()));
}

std::uint32_t NORCOMContext::SetupCommPort() {
  if (!modemLine) return 0;
  std::unique_ptr<plat::DCB> dcb(modemLine->GetCurrentDCB());
  if (!dcb) return 0;
  dcb->ByteSize = 8;
  dcb->Parity = plat::NOPARITY;
  dcb->StopBits = plat::ONESTOPBIT;
  dcb->fOutxCtsFlow = 0;
  dcb->fOutxDsrFlow = 0;
  dcb->fOutX = 0;
  dcb->fInX = 0;
  dcb->fDsrSensitivity = 0;
  dcb->fDtrControl = plat::DTR_CONTROL_ENABLE;
  dcb->fRtsControl = plat::RTS_CONTROL_DISABLE;
  return modemLine->SetCurrentDCB(dcb.get());
}

bool NORCOMContext::readConfiguration() {
  ZANConfig cfg;
  cfg.SetSection(section.c_str());
  auto failed = [&](const char* key, const char* how, int r) {
    trace_.TraceDetail(kNorcomcontextLocation, "Error Reading the configuration file, %s returned %d", how, r);
    trace_.LogErrorMsg(ZAN_EVT_CONFIG_MISSING, ZAN_LOCATION, "%s", key);
    queueShutdown();
    return false;
  };
  // The modem panel stores up to 127 characters of a line name.
  char16_t port[128] = {};
  std::uint32_t size = 128;
  int r = cfg.GetString(u"SerialPort", port, size);
  if (r != ZANCFG_OK) return failed("SerialPort", "GetString", r);
  SerialPort = port;
  // A MAN is a number as the configuration's numbers are (0x hexadecimal,
  // a leading 0 octal, else decimal) and 24 bits on the air. A value that is
  // there but is no such number is invalid, not missing; it is never cut to
  // fit.
  auto readMan = [&](const char* key, const char16_t* wideKey, std::uint32_t& out) -> bool {
    char text[65] = {};
    std::uint32_t n = sizeof text;
    const int rc = cfg.GetString(wideKey, text, n);
    if (rc == ZANCFG_OK && parseMan(text, out)) return true;
    if (rc != ZANCFG_OK && rc != ZANCFG_BUFFER_TOO_SMALL) return failed(key, "GetValue", rc);
    trace_.TraceDetail(kNorcomcontextLocation, "Error Reading the configuration file, GetValue returned %d",
                       ZANCFG_UNUSABLE);
    trace_.LogErrorMsg(ZAN_EVT_STARTUP_FAILED, ZAN_LOCATION, "%s%d", key, ZANCFG_UNUSABLE);
    queueShutdown();
    return false;
  };
  if (!readMan("GatewayMAN", u"GatewayMAN", GatewayMAN)) return false;
  if (!readMan("TerminalMAN", u"TerminalMAN", TerminalMAN)) return false;
  char x121[15] = {};
  size = sizeof x121;
  r = cfg.GetString(u"X121Address", x121, size);
  if (r != ZANCFG_OK) return failed("X121Address", "GetString", r);
  X121Address = x121;
  for (int i = 0; i < 3; ++i) {
    gatewayManBytes[i] = static_cast<unsigned char>(GatewayMAN >> (16 - 8 * i));
    terminalManBytes[i] = static_cast<unsigned char>(TerminalMAN >> (16 - 8 * i));
  }
  return true;
}

bool NORCOMContext::openModemLine() {
  try {
    modemLine = std::make_unique<ZanTAPI>(&NORCOMContext::OnLineData, this, serializer_.get());
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::string name = plat::utf16ToUtf8(SerialPort);
  const std::uint32_t r = modemLine->initFakeTAPI(&NORCOMContext::OnLineEvent, this, name.c_str(), 0);
  if (r != 0 && r != 1) {
    trace_.TraceDetail(kNorcomcontextLocation, "Error initializing the COM Port with error code %ld",
                       static_cast<long>(modemLine->getLastError()));
    return false;
  }
  linesOpened.fetch_add(1);
  return true;
}

// ---------------------------------------------------------------- frames out

std::unique_ptr<NORCOMPacket> NORCOMContext::makeFrame(char primitive, char letter, const std::string& value,
                                                       const void* data, int dataLength) {
  auto f = std::make_unique<NORCOMPacket>();
  f->setPrimitive(primitive);
  f->SetParameterLength(0);
  if (letter != 0) {
    const auto l = static_cast<unsigned char>(letter);
    if (!f->AppendParameter(&l, 1) || !f->AppendParameter(value.data(), static_cast<int>(value.size()))) return nullptr;
  }
  if (dataLength > 0 && (dataLength > kDataSize - 1 || !f->AppendData(data, dataLength))) return nullptr;
  return f;
}

void NORCOMContext::queueFrame(std::unique_ptr<NORCOMPacket> frame) {
  if (frame) PacketTxQueue.putLast(frame.release());
}

bool NORCOMContext::writeFrame(NORCOMPacket& frame) {
  frame.setEven(lastSentOdd);
  if (frame.Build(frame.GetParameterLength(), frame.GetDataLength()) == nullptr) {
    trace_.TraceDetail(kNorcomcontextLocation, "A frame that does not fit its buffers was not sent");
    return false;
  }
  if (frame.primitive() == 'd') {
    awaitingTransmitResponse = true;
    dataInFlight = true;
  }
  return WriteToCommPort(frame.frame(), frame.frameLength());
}

void NORCOMContext::queueStatusCommand() { queueFrame(makeFrame('C', 0, {}, "status", 6)); }

void NORCOMContext::writeStatusCommand() {
  if (auto f = makeFrame('C', 0, {}, "status", 6)) writeFrame(*f);
}

void NORCOMContext::queueConnectRequest() { queueFrame(makeFrame('c', 'A', X121Address)); }

void NORCOMContext::writeConnectRequest() {
  if (auto f = makeFrame('c', 'A', X121Address)) writeFrame(*f);
}

// ---------------------------------------------------------------- the link: sending

bool NORCOMContext::writeBytes(const unsigned char* bytes, int length) {
  if (!modemLine) return false;
  return modemLine->write(bytes, static_cast<unsigned int>(length)) == 0;
}

void NORCOMContext::writeLink(unsigned char b) {
  writeBytes(&b, 1);
  lastReplySent = b;
}

void NORCOMContext::modemSilent() {
  trace_.LogErrorMsg(ZAN_EVT_MODEM_FAILED, ZAN_LOCATION, nullptr);
  queueShutdown();
}

NORCOMContext::WaitResult NORCOMContext::waitForReply(std::uint32_t ms) {
  const std::uint64_t deadline = plat::tickCount64() + ms;
  replyWaits.fetch_add(1);
  inReplyWait.store(true);
  struct Leaving {
    std::atomic<bool>& flag;
    ~Leaving() { flag.store(false); }
  } leaving{inReplyWait};
  for (;;) {
    if (closing()) return WaitResult::Closed;
    // The clock first: a reply the modem line queued before it was read
    // came in time.
    const std::uint64_t now = plat::tickCount64();
    // The bytes the modem line queued meanwhile go through the receiver
    // here: the serializer is this thread's until the reply.
    QueueItem* item = nullptr;
    while (!replySignalled_ && lineQueue_.getFirst(item) != 0) handleLineItem(item);
    if (replySignalled_) return WaitResult::Signalled;
    // The core's close is confirmed by its bound, whatever the modem does.
    std::uint64_t end = deadline;
    const std::uint64_t closeBy = closeBy_.load();
    if (closeBy != 0 && closeBy < end) end = closeBy;
    if (now >= end) return WaitResult::Timeout;
    replyWaitSaw.store(now);
    plat::waitForSingle(lineWake_, static_cast<std::uint32_t>(end - now));
  }
}

bool NORCOMContext::WriteToCommPort(const unsigned char* frame, int length) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  trace_.TraceDebug(kNorcomcontextLocation, "--> Stopping RxQueue WriteToCommPort()<--");
  RxQueue.stop();
  bool resending = resendFlag;
  int naks = 0;
  bool toggle = true;
  // A resend holds the core's frames back; once this frame is through, the
  // queue is as the caller left it (a start-up ENQ sent again must not
  // leave it stopped for good).
  const bool txWasStarted = PacketTxQueue.started();
  bool txStoppedHere = false;
  for (;;) {
    if (toggle) {
      if (resending) {
        trace_.TraceDebug(kNorcomcontextLocation, "--> Stopping TxQueue WriteToCommPort()<--");
        PacketTxQueue.stop();
        txStoppedHere = true;
      } else {
        lastSentOdd = !lastSentOdd;
      }
    }
    toggle = true;
    resendFlag = false;
    trace_.TraceDebug(kNorcomcontextLocation, "Writing to COM, packet is %s", lastSentOdd ? "odd" : "even");
    replySignalled_ = false;
    const int rc = modemLine ? modemLine->write(frame, static_cast<unsigned int>(length)) : -1;
    if (rc != 0) {
      trace_.TraceDetail(kNorcomcontextLocation, "WriteToCommPort failed with rc=%d.", rc);
      modemSilent();
      return false;
    }
    waitingAccess = 1;
    enqAwaiting_ = length == 1 && frame[0] == ENQ;
    const WaitResult r = waitForReply(kAckWaitMs);
    enqAwaiting_ = false;
    const std::int32_t held = waitingAccess;
    waitingAccess -= 1;
    if (held != 1) {
      trace_.TraceDebug(kNorcomcontextLocation, "waitingAccess decremented to %d", static_cast<int>(waitingAccess));
      trace_.TraceDebug(kNorcomcontextLocation, "Received Packet before previous ACK, sending ACK");
      writeLink(receiver_.lastReceivedEven() ? ACKE : ACKO);
      waitingAccess = 0;
    }
    if (r == WaitResult::Closed) return false;
    if (r == WaitResult::Timeout) {
      trace_.TraceDetail(kNorcomcontextLocation, "Modem Timeout Timer Popped!!!!");
      // The core is closing: a modem that let one wait pass is not given
      // the resends' time on top of the close.
      const bool closeWaiting = closeBy_.load() != 0;
      if (closeWaiting) trace_.TraceDetail(kNorcomcontextLocation, "A close is waiting: the frame is not sent again");
      if (resendCount < kMaxResends && !closeWaiting) {
        ++resendCount;
        resendFlag = true;
        resendMarker = true;
        resending = true;
        continue;
      }
      trace_.TraceDetail(kNorcomcontextLocation, "Modem not responding, transferring to close state.");
      modemSilent();
      return false;
    }
    // The resend was answered: a repeated reply later belongs to nothing.
    resendMarker = false;
    trace_.TraceDebug(kNorcomcontextLocation, "--> Starting RxQueue WriteToCommPort(), WAIT_OBJECT_0 <--");
    RxQueue.start();
    if (!resendFlag) break;
    // NAK: the same frame again, same parity; not for ever.
    if (++naks >= kMaxNaksInARow) {
      trace_.TraceDetail(kNorcomcontextLocation, "Modem refused the frame %d times, transferring to close state.", naks);
      resendFlag = false;
      modemSilent();
      return false;
    }
    trace_.TraceDebug(kNorcomcontextLocation, "--> Stopping TxQueue WriteToCommPort()<--");
    PacketTxQueue.stop();
    txStoppedHere = true;
    toggle = false;
  }
  if (txStoppedHere && txWasStarted) PacketTxQueue.start();
  trace_.TraceDebug(kNorcomcontextLocation, "--> WriteToCommPort Exiting... <--");
  return true;
}

// ---------------------------------------------------------------- the link: receiving

void NORCOMContext::PacketHandler(const unsigned char* bytes, int length) {
  ZAN_ASSERT_ON_SERIALIZER(serializer_);
  resendCount = 0;
  ShortholdTimer.stop();
  trace_.TraceDebug(kNorcomcontextLocation, "Packet Handler received following bytes:");
  trace_.TraceHex(kNorcomcontextLocation, bytes, length);
  receiver_.feed(bytes, length);
  // A batch that restarted nothing (a repeated or late reply, an ENQ, line
  // noise) must not leave an idle connection without its way into
  // shorthold: it counts as traffic like the rest.
  if (connected && currentId() == StateId::ModemReady) ShortholdTimer.start(kShortholdIdleMs);
}

bool NORCOMContext::firstReply() const { return currentId() == StateId::Initialize && !resetRequestSent; }

void NORCOMContext::onLinkReply(unsigned char reply) {
  if (firstReply()) {
    // The reset request takes the parity the modem did not just confirm.
    trace_.TraceDebug(kNorcomcontextLocation, "Received %s, Signaling Event", replyName(reply));
    replySignalled_ = true;
    lastSentOdd = reply == ACKE;
    auto reset = makeFrame('X', 0, {});
    reset->setEven(!lastSentOdd);
    if (reset->Build(0, 0) != nullptr) writeBytes(reset->frame(), reset->frameLength());
    startStateTimer(kResetWaitMs);
    trace_.TraceDebug(kNorcomcontextLocation, "%s Received", replyName(reply));
    resetRequestSent = true;
    lastLinkReply = reply == ACKE ? kReplyAckE : reply == ACKO ? kReplyAckO : kReplyNak;
    return;
  }
  const LinkReply now = reply == ACKE ? kReplyAckE : reply == ACKO ? kReplyAckO : kReplyNak;
  if (now == kReplyNak) {
    if (currentId() == StateId::Initialize) {
      replySignalled_ = true;
      trace_.TraceDebug(kNorcomcontextLocation, "**Redundant NAK**");
    } else {
      trace_.TraceDebug(kNorcomcontextLocation, "**NAK Received**");
      resendFlag = true;
      replySignalled_ = true;
    }
  } else if (now != lastLinkReply) {
    trace_.TraceDebug(kNorcomcontextLocation, "Received %s, Signaling Event", replyName(reply));
    replySignalled_ = true;
    if (connected) ShortholdTimer.start(kShortholdIdleMs);
  } else {
    // The same reply twice: only a resend after a time-out waits for it
    // (its first reply may have been the one that was late).
    trace_.TraceDebug(kNorcomcontextLocation, "**Redundant %s**", replyName(reply));
    if (resendMarker) {
      trace_.TraceDebug(kNorcomcontextLocation, "From a resend, so signal event");
      replySignalled_ = true;
      resendMarker = false;
    } else if (enqAwaiting_) {
      replySignalled_ = true;
    }
  }
  lastLinkReply = now;
}

void NORCOMContext::onEnq() {
  trace_.TraceDebug(kNorcomcontextLocation, "ENQ Received, resending last ACK");
  writeLink(lastReplySent);
  // Frames of the core wait while a data request awaits its response.
  if (!awaitingTransmitResponse) {
    trace_.TraceDebug(kNorcomcontextLocation, "--> Starting TxQueue <--");
    PacketTxQueue.start();
  }
}

void NORCOMContext::onBadFrame(BadFrame why) {
  writeLink(NAK);
  switch (why) {
    case BadFrame::EtxBeforeSoh: trace_.TraceDebug(kNorcomcontextLocation, "ETX received in EXPECTING_SOH state of packet handler"); break;
    case BadFrame::EtxInParameters:
      trace_.TraceDebug(kNorcomcontextLocation, "ETX received in RECEIVE_PARAMETERS state of packet handler");
      break;
    case BadFrame::Crc: trace_.TraceDebug(kNorcomcontextLocation, "Invalid CRC received in packet handler"); break;
    case BadFrame::TooLong: trace_.TraceDebug(kNorcomcontextLocation, "Frame longer than the receive buffers dropped"); break;
  }
}

void NORCOMContext::onStray(unsigned char b) {
  trace_.TraceDebug(kNorcomcontextLocation, "Unexpected bytes received in the EXPECTING_SOH state of the packet handler");
  trace_.TraceHex(kNorcomcontextLocation, &b, 1);
}

void NORCOMContext::onFrame(std::unique_ptr<NORCOMPacket> frame) {
  // Each new frame of the modem takes the other parity: one with the parity
  // of the last frame taken is that frame again, sent because our
  // acknowledgement was lost. It is acknowledged again and not taken again.
  // The reset indication starts the modem's frames anew.
  const bool even = frame->even();
  if (lastFrameEven_.has_value() && *lastFrameEven_ == even && frame->primitive() != 'X') {
    trace_.TraceDetail(kNorcomcontextLocation, "Frame received again, acknowledged again and dropped");
    if (waitingAccess == 1) {
      waitingAccess += 1;
      trace_.TraceDebug(kNorcomcontextLocation, "Waiting on ACK to send ACK");
    } else if (waitingAccess == 0) {
      writeLink(even ? ACKE : ACKO);
    }
    // Otherwise the acknowledgement held for it answers the repeat too.
    return;
  }
  lastFrameEven_ = even;
  if (waitingAccess != 0) {
    // Our own frame waits for its reply: this one's acknowledgement
    // follows that wait.
    if (waitingAccess != 1) ZanLogAssertError(kNorcomcontextLocation, 786);
    waitingAccess += 1;
    trace_.TraceDebug(kNorcomcontextLocation, "Waiting on ACK to send ACK");
  } else {
    writeLink(even ? ACKE : ACKO);
  }
  if (connected) {
    trace_.TraceDebug(kNorcomcontextLocation, "Starting Shorthold Timer");
    ShortholdTimer.start(kShortholdIdleMs);
  }
  RxQueue.putLast(frame.release());
  trace_.TraceDebug(kNorcomcontextLocation, "Placed Inbound Packet on the Queue");
}

// ---------------------------------------------------------------- data

void NORCOMContext::SendDataRequest(Packet* raw) {
  std::unique_ptr<Packet> packet(raw);
  if (!packet) return;
  // Above the MTU the core was told, the packet or its echo would not fit.
  const bool overMtu = packetSize > 0 && static_cast<std::uint32_t>(packet->length()) > mtu();
  if (overMtu || packet->length() > kMaxPacketLength ||
      !NORCOMPacket::AddMpakHeader(*packet, gatewayManBytes, terminalManBytes)) {
    trace_.TraceDetail(kNorcomcontextLocation, "Packet of %d bytes is longer than a frame carries", packet->length());
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrInvalidParameter, packet->length()));
    return;
  }
  auto frame = makeFrame('d', 'I', connectionId, packet->data(), packet->length());
  if (!frame) {
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrInvalidParameter, packet->length()));
    return;
  }
  packet.reset();
  current()->RDNSendPacketCall(this, frame.release());
}

void NORCOMContext::HandleDataIndication(NORCOMPacket* raw) {
  std::unique_ptr<NORCOMPacket> frame(raw);
  trace_.TraceDebug(kNorcomcontextLocation, "Received Data Receive Indication");
  if (std::atoi(frame->FindParameter('I').c_str()) != std::atoi(connectionId.c_str())) {
    trace_.TraceDetail(kNorcomcontextLocation, "INFO - Received Data from incorrect Connection ID!");
  }
  int check = kMpakOk;
  if (!partialPacket && !droppingPieces_) check = frame->CheckMpakHeader(gatewayManBytes, terminalManBytes);
  // A continuation piece has the marker and the CRC at least.
  if ((partialPacket || droppingPieces_) && frame->GetDataLength() < 3) check = kMpakWrongSender;
  trace_.TraceDebug(kNorcomcontextLocation, "Current Error #%d", check);
  // Each piece is answered, whatever becomes of it.
  if (auto t = makeFrame('t', 'I', connectionId)) writeFrame(*t);
  if (check != kMpakOk) {
    trace_.TraceDetail(kNorcomcontextLocation, check == kMpakErrorByte ? "--> Error Bit set in MPAK header <--" : "MANGLED PACKET!!!");
  } else {
    const bool continuation = partialPacket || droppingPieces_;
    const int offset = continuation ? 1 : frame->payloadOffset();
    const int n = frame->GetDataLength() - offset - 2;
    const unsigned char* payload = frame->data() + offset;
    trace_.TraceDebug(kNorcomcontextLocation, "Incoming Packet follows, Current Offset is %d", offset);
    trace_.TraceHex(kNorcomcontextLocation, payload, n);
    post(new ControlMessage(eMsg_PacketReceived, eOK, frame->unescapedLength()));
    if (partialPacket && partialPacket->offset() + partialPacket->length() + n > Packet::BufferSize) {
      // Handing on a cut packet would be worse than losing it; the pieces
      // still to come belong to nothing.
      trace_.TraceDetail(kNorcomcontextLocation, "Reassembled packet exceeds %d bytes, dropped", Packet::MaxPayload);
      partialPacket.reset();
      droppingPieces_ = true;
    }
    if (droppingPieces_) {
      if (!frame->more()) droppingPieces_ = false;
    } else {
      if (partialPacket) {
        partialPacket->append(payload, n);
      } else {
        partialPacket = std::make_unique<Packet>(payload, n);
      }
      if (!frame->more()) {
        partialPacket->frameSize(static_cast<unsigned short>(partialPacket->length()));
        Packet* whole = partialPacket.release();
        if (packetCallback != nullptr) {
          packetCallback(coreContext, whole);
        } else {
          delete whole;
        }
      }
    }
  }
  if (!awaitingTransmitResponse) {
    trace_.TraceDebug(kNorcomcontextLocation, "--> Starting TxQueue HandleRcvPkt()<--");
    PacketTxQueue.start();
  }
  trace_.TraceDebug(kNorcomcontextLocation, "--> Starting RxQueue exit-HandleRcvPkt()<--");
  RxQueue.start();
}

void NORCOMContext::takeConnection(const NORCOMPacket& frame) {
  if (dataInFlight) {
    // Its transmit response belonged to the connection that ended.
    dataInFlight = false;
    post(new ControlMessage(eMsg_PacketTransmitFailed, eErrTimeout, lastFrameLength));
  }
  reconnecting = false;
  stopStateTimer();
  packetSize = std::atoi(frame.FindParameter('S').c_str());
  connectionId = frame.FindParameter('I');
  // The idle time counts from the connection: a connection that never
  // carries anything still goes into shorthold.
  ShortholdTimer.start(kShortholdIdleMs);
}

void NORCOMContext::replyCapabilities() {
  post(ControlMessage::withRecord(eMsg_NetworkCapabilities, RDNCapabilities{2, 9600, mtu()}));
}

void NORCOMContext::replyStatus(std::uint32_t outOfRange, std::uint32_t down) {
  post(ControlMessage::withRecord(eMsg_NetworkStatus, RDNNetworkStatus{0, outOfRange, down, outOfRange}));
}

void NORCOMContext::ReplyNetworkSpecific() {
  char* formatted = trace_.FormatMsg(kEvtNetworkSpecific, "%u%u%s", static_cast<unsigned>(TerminalMAN),
                                     static_cast<unsigned>(GatewayMAN), X121Address.c_str());
  std::string text;
  if (formatted != nullptr) {
    text = formatted;
    plat::LocalFree(formatted);
  } else {
    // Without the trace library the request is still answered, with the
    // same inserts as plain text.
    text = std::to_string(TerminalMAN) + " " + std::to_string(GatewayMAN) + " " + X121Address;
  }
  trace_.TraceDebug(kNorcomcontextLocation, "ReplyNetworkSpecific: msg is %s", text.c_str());
  const std::u16string wide = plat::utf8ToUtf16(text);
  const std::size_t bytes = wide.size() * sizeof(char16_t);
  auto* buffer = new unsigned char[bytes + sizeof(char16_t)];
  std::memcpy(buffer, wide.c_str(), bytes + sizeof(char16_t));
  post(new ControlMessage(eMsg_NetworkSpecific, buffer, static_cast<std::int32_t>(bytes)));
}

}  // namespace norcom
