// The driver shell: DriverInit and DriverExit, the counted start-up and its
// undo, the modem line's callbacks and the queue handler.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "driverinit.h"
#include "mbx.h"
#include "plat/thread.h"
#include "rdn.h"
#include "zan/comport.h"
#include "zan/lockedtimer.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zan/zantapi.h"

namespace {

constexpr const char* kMobitex2Location = "ZANMOBMT";

// What the modem line delivered, copied onto the control queue.
class LineItem final : public ControlMessage {
 public:
  explicit LineItem(std::int32_t type) : ControlMessage(static_cast<eMsg>(type)) {}
  std::vector<unsigned char> bytes;
  std::uint32_t line = 0;    // the modem line it came from
  std::uint32_t reason = 0;  // a line event's second parameter: why the call ended
};

// Runs the driver's clock stop on the serializer's thread, which owns the
// system timers behind the clocks: stopped from another thread they would
// only be marked, and the attempt logged as a fault.
class ClockStop final : public ActiveObject {
 public:
  explicit ClockStop(Mbx* m, void (Mbx::*fn)()) : mbx_(m), fn_(fn) {}
  void handler() override {
    clearActivated();
    (mbx_->*fn_)();
    std::lock_guard<std::mutex> g(m_);
    done_ = true;
    cv_.notify_all();
  }
  bool waitDone(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, limit, [&] { return done_; });
  }

 private:
  Mbx* mbx_;
  void (Mbx::*fn_)();
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

constexpr std::chrono::milliseconds kClockStopWait{5000};

std::string narrow(const char16_t* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

}  // namespace

Mbx::Mbx(Serializer* serializer, ActiveQueue* eventQueue, ActiveQueue* packetQueue, const char16_t* section)
    : trace_(std::make_unique<CTrace>("MOBMT")),
      section_(narrow(section)),
      sectionWide_(section != nullptr ? section : u""),
      serializer_(serializer),
      eventQueue_(eventQueue),
      packetQueue_(packetQueue),
      rx_(*this) {
  StateMachine::Actions actions;
  actions.name = &Mbx::linkStateName;
  actions.enter = &Mbx::onLinkEntry;
  machine_.init(serializer_, trace_.get(), kMobitex2Location, section_, actions, this);
}

Mbx::~Mbx() = default;

bool Mbx::init(const char16_t* extra) {
  trace_->TraceDebug(kMobitex2Location, "Mobitex network driver started.  Compiled on %s - %s.", __DATE__, __TIME__);
  initSteps_ = 0;
  initAttempts_ = 0;
  if (mbxGetParam(sectionWide_.c_str(), extra, *trace_, params_) != 0) return false;
  waitingForInitResponse_ = params_.initResponseRequired;
  if (!makeLine()) return false;
  initSteps_ = 1;
  if (serializer_->init() == 0) return false;
  initSteps_ = 2;
  if (controlQueue_.init(&Mbx::queueHandler, this, serializer_) == 0 ||
      dataQueue_.init(&Mbx::queueHandler, this, serializer_) == 0) {
    return false;
  }
  struct Clock {
    ActiveTimer* timer;
    bool periodic;
    TimerCallback callback;
  };
  const Clock clocks[] = {
      {&congestClock_, false, &lockedTimerCallback<Mbx, &Mbx::congestTimeout>},
      {&intraFrameClock_, false, &lockedTimerCallback<Mbx, &Mbx::intraFrameTimeout>},
      {&interFrameClock_, false, &lockedTimerCallback<Mbx, &Mbx::interFrameTimeout>},
      {&rackClock_, true, &lockedTimerCallback<Mbx, &Mbx::rackTimeout>},
      {&netAckClock_, true, &lockedTimerCallback<Mbx, &Mbx::netAckTimeout>},
      {&sackClock_, true, &lockedTimerCallback<Mbx, &Mbx::sackTimeout>},
      {&pauseClock_, false, &lockedTimerCallback<Mbx, &Mbx::pauseTimeout>},
      {&agingClock_, false, &lockedTimerCallback<Mbx, &Mbx::pauseTimeout>},
      {&initResponseClock_, false, &lockedTimerCallback<Mbx, &Mbx::initResponseTimeout>},
  };
  for (const auto& c : clocks) {
    ++initSteps_;
    if (!c.timer->init(c.periodic, c.callback, this, serializer_)) return false;
  }
  rackRetries_ = sackRetries_ = 0;
  SerializerLock lock(*serializer_);
  initSteps_ = 12;
  mascInit();
  initSteps_ = 13;
  mpakInit();
  serializer_->start();
  eventQueue_->start();
  return openLine();
}

bool Mbx::makeLine() {
  try {
    zanTAPI_ = std::make_unique<ZanTAPI>(&Mbx::rxData, this, serializer_);
  } catch (const std::bad_alloc&) {
    trace_->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, kMobitex2Location, nullptr);
    return false;
  }
  if (zanTAPI_->getLastError() != 0) {
    zanTAPI_.reset();
    return false;
  }
  return true;
}

bool Mbx::openLine() {
  if (!zanTAPI_ && !makeLine()) return false;
  const std::uint32_t r = zanTAPI_->initFakeTAPI(&Mbx::tapiHandler, this, params_.serialPort.c_str(), 0);
  if (r != 0 && r != 1) {
    zanTAPI_->exit(0, 0, 0);
    zanTAPI_.reset();
    trace_->TraceDebug(kMobitex2Location, "Mbx::init - comPort.Init failed");
    return false;
  }
  return true;
}

void Mbx::closeLine() {
  if (!zanTAPI_) return;
  zanTAPI_->exit(0, 0, 0);
  zanTAPI_.reset();
  // Its threads are gone: what it delivered and is still queued is stale.
  ++lineNumber_;
}

void Mbx::stopClocks() {
  ActiveTimer* const clocks[] = {&congestClock_, &intraFrameClock_, &interFrameClock_,
                                 &rackClock_,    &netAckClock_,     &sackClock_,
                                 &pauseClock_,   &agingClock_,      &initResponseClock_};
  for (int i = 0; i < 9; ++i) {
    if (initSteps_ >= 3 + i) clocks[i]->stop();
  }
}

void Mbx::exit() {
  {
    SerializerLock lock(*serializer_);
    exiting_ = true;
  }
  if (initSteps_ >= 13) {
    if (serializer_->heldByCurrentThread() || plat::currentThreadId() == serializerThread_.load()) {
      // On the serializer's thread (the frame runs the exit there, outside
      // the lock): the clocks stop here. A clock stop queued for this very
      // thread would only be waited out.
      SerializerLock lock(*serializer_);
      stopClocks();
    } else {
      // The frame may have stopped the serializer already: it runs once
      // more for this one handler; every other handler of the driver sees
      // it exiting and does nothing.
      ClockStop stop(this, &Mbx::stopClocks);
      stop.init(serializer_);
      serializer_->start();
      stop.activate();
      const bool done = stop.waitDone(kClockStopWait);
      serializer_->stop();
      if (!done) {
        SerializerLock lock(*serializer_);
        stop.exit();
        stopClocks();
      }
    }
  }
  if (initSteps_ > 1) serializer_->stop();
  // The modem line first: its deliveries reach the queues and clocks
  // freed below. Its exit waits for its threads, which never take our
  // lock, so it runs outside it.
  closeLine();
  {
    SerializerLock lock(*serializer_);
    if (initSteps_ >= 12) mascExit();
  }
  ActiveTimer* const clocks[] = {&congestClock_, &intraFrameClock_, &interFrameClock_,
                                 &rackClock_,    &netAckClock_,     &sackClock_,
                                 &pauseClock_,   &agingClock_,      &initResponseClock_};
  for (int i = 8; i >= 0; --i) {
    if (initSteps_ >= 3 + i) clocks[i]->exit();
  }
  if (initSteps_ >= 2) {
    dataQueue_.exit();
    controlQueue_.exit();
  }
  initSteps_ = 0;
}

// ---------------------------------------------------------------- threads in

void Mbx::rxData(void* context, const unsigned char* bytes, unsigned int count, unsigned short flags) {
  auto* m = static_cast<Mbx*>(context);
  auto* item = new (std::nothrow) LineItem(kRxBytes);
  if (item != nullptr) {
    item->setValue1(flags);
    item->line = m->lineNumber_.load();
    if (bytes != nullptr && count > 0) item->bytes.assign(bytes, bytes + count);
    m->controlQueue_.putLast(item);
  }
  m->rxByteCount.fetch_add(bytes != nullptr ? count : 0);
}

void Mbx::tapiHandler(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
  auto* m = static_cast<Mbx*>(context);
  auto* item = new (std::nothrow) LineItem(kLineEvent);
  if (item == nullptr) return;
  item->setValue1(static_cast<std::int32_t>(event));
  item->setValue2(static_cast<std::int32_t>(p1));
  item->line = m->lineNumber_.load();
  item->reason = p2;
  (void)p3;
  m->controlQueue_.putLast(item);
}

void Mbx::queueHandler(void* context, QueueItem* item, bool aged) {
  auto* m = static_cast<Mbx*>(context);
  m->serializerThread_.store(plat::currentThreadId());
  auto* msg = dynamic_cast<ControlMessage*>(item);
  if (aged || msg == nullptr || m->exiting_) {
    // A packet too old to send was still handed over: the core hears that
    // it failed.
    if (aged && msg != nullptr && !m->exiting_ && msg->getMsgType() == eMsg_Packet && msg->getPacket() != nullptr) {
      m->post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, msg->getPacket()->length()));
    }
    delete item;
    return;
  }
  std::unique_ptr<ControlMessage> owned(msg);
  m->handle(msg->getMsgType(), msg);
}

void Mbx::handleRx(ControlMessage* msg) {
  auto* item = dynamic_cast<LineItem*>(msg);
  if (item == nullptr) return;                   // not the port's: a request of the core with that number
  if (item->line != lineNumber_.load()) return;  // from a line closed since
  const auto flags = static_cast<unsigned short>(msg->getValue1());
  if ((flags & COMPORT_HANDLE_INVALID) != 0) {
    // The device is gone: whatever the link was doing, it is lost.
    if (zanTAPI_) {
      logEvent(ZAN_EVT_MODEM_FAILED);
      teardown('m', false);
      closeLine();
    }
    return;
  }
  const unsigned short rxFlags =
      flags & (COMPORT_BREAK | COMPORT_DSR_OFF | COMPORT_OVERRUN_ERROR | COMPORT_PARITY_ERROR | COMPORT_FRAMING_ERROR);
  // A framing error is damage like a parity error.
  const unsigned short masked =
      (rxFlags & COMPORT_FRAMING_ERROR) != 0
          ? static_cast<unsigned short>((rxFlags & ~COMPORT_FRAMING_ERROR) | masc::kFlagParity)
          : rxFlags;
  if (masked != 0) rx_.rxData(nullptr, 0, masked);
  if (!item->bytes.empty()) rx_.rxData(item->bytes.data(), item->bytes.size(), 0);
}

void Mbx::handleLineEvent(ControlMessage* msg) {
  auto* item = dynamic_cast<LineItem*>(msg);
  if (item == nullptr || item->line != lineNumber_.load()) return;  // from a line closed since
  const auto event = static_cast<std::uint32_t>(msg->getValue1());
  trace_->TraceDebug(kMobitex2Location, "Mbx::tapiHandler called with dwMsg = %ld", static_cast<long>(event));
  if (event == ZANTAPI_EVENT_ENDED) {
    trace_->TraceDebug(kMobitex2Location, "Mbx::tapiHandler - lost carrier");
    changeState(masc::comPortOff, "tapiHandler");
    // The provider's reason goes along: a device that another program holds
    // (in use) is told apart from one that failed or went away.
    post(new ControlMessage(eRdn_OpenResult, eErrCommPort, static_cast<std::int32_t>(item->reason)));
    // The link stays down: no restart, and the packets fail now.
    rackClock_.stop();
    sackClock_.stop();
    pauseClock_.stop();
    initResponseClock_.stop();
    linkLost();
    return;
  }
  if (event == ZANTAPI_EVENT_CONNECTED) {
    trace_->TraceDebug(kMobitex2Location, "Mbx::tapiHandler - commport initialized");
    setupPhysical();
    pauseClock_.start(1500);
    return;
  }
  trace_->TraceDebug(kMobitex2Location, "Mbx::tapiHandler - unknown tapi event");
}

void Mbx::post(ControlMessage* msg) {
  if (msg->getMsgType() == eRdn_Close) closeAsked_ = true;
  eventQueue_->putLast(msg);
}
void Mbx::postPacket(ControlMessage* msg) { packetQueue_->putLast(msg); }
void Mbx::postInternal(std::int32_t type) { controlQueue_.putLast(new ControlMessage(static_cast<eMsg>(type))); }

void Mbx::interfaceStatus(eMsg subtype) {
  auto* m = new ControlMessage(eRdn_InterfaceStatus);
  m->setMsgSubtype(subtype);
  post(m);
}

void Mbx::logEvent(std::uint32_t code) { trace_->LogErrorMsg(code, kMobitex2Location, nullptr); }

// ---------------------------------------------------------------- the receiver's findings

void Mbx::longFrame(unsigned char type, const char* text, std::size_t textLength, const unsigned char* data,
                    std::size_t dataLength) {
  auto* buffer = new unsigned char[textLength + 1];
  std::memcpy(buffer, text, textLength + 1);
  auto* m = new ControlMessage(static_cast<eMsg>(type), buffer, static_cast<std::int32_t>(textLength + 1));
  m->setMsgSubtype(static_cast<eMsg>(kFrameSubtype));
  if (dataLength > 0) {
    auto* p = new Packet(data, static_cast<int>(dataLength));
    p->frameSize(static_cast<unsigned short>(dataLength));
    m->setPacket(p);
  }
  trace_->TraceDebug(kMobitex2Location, "rxFrameEnd - adding control msg for frame type [%c]", type);
  trace_->TraceDebug(kMobitex2Location, "rxFrameEnd - text is %s", text);
  controlQueue_.putLast(m);
}

void Mbx::ackFrame(unsigned char ack) { controlQueue_.putLast(new ControlMessage(static_cast<eMsg>('*'), eOK, ack)); }

void Mbx::protocolFrame(const char* text) {
  auto* buffer = new unsigned char[3];
  std::memcpy(buffer, text, 3);
  controlQueue_.putLast(new ControlMessage(static_cast<eMsg>('~'), buffer, 3));
}

void Mbx::shortFrame(unsigned char type) { controlQueue_.putLast(new ControlMessage(static_cast<eMsg>(type), eOK, 0)); }

void Mbx::repeatRequest(unsigned char frameType) {
  controlQueue_.putLast(new ControlMessage(static_cast<eMsg>('^'), eOK, frameType));
}

void Mbx::lineBreak() { postInternal(kPoll); }

void Mbx::startWatchdog(std::uint32_t ms) { intraFrameClock_.start(ms); }
void Mbx::stopWatchdog() { intraFrameClock_.stop(); }

void Mbx::note(const char* what, int value) { trace_->TraceDebug(kMobitex2Location, "%s %d", what, value); }

// ---------------------------------------------------------------- exports

int DriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
               ActiveQueue** controlQueue, ActiveQueue** dataQueue, const char16_t* section, const char16_t* extra,
               RDNPacketCallback /*onPacket*/, void* /*coreContext*/) {
  return RunDriverInit(serializer, driver, eventQueue, packetQueue, controlQueue, dataQueue, [&]() -> StartedDriver {
    auto m = std::make_unique<Mbx>(serializer, eventQueue, packetQueue, section);
    m->trace().TraceDebug(kMobitex2Location, "DriverInit()");
    if (!m->init(extra)) {
      // A failed start is undone here; DriverExit never comes for it.
      m->exit();
      return {};
    }
    m->trace().TraceDetail(kMobitex2Location, "DriverInit() finished successfully");
    ActiveQueue* control = m->controlQueue();
    ActiveQueue* data = m->dataQueue();
    return {m.release(), control, data};
  });
}

int DriverExit(void* driver) {
  auto* m = static_cast<Mbx*>(driver);
  if (m == nullptr) return 0;
  m->exit();
  delete m;
  return 0;
}
