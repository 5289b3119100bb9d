// The modem line's public operations, its named events and its waits.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "zan/activequeue.h"
#include "zan/controlmessage.h"
#include "zan/serializer.h"
#include "zantapi_internal.h"

using namespace plat;
using namespace zantapi_detail;

namespace zantapi_detail {

// Set by a constructor that succeeds. A destructor clears it only while it still points at that
// object, so a newer instance stays registered.
std::atomic<ZanTAPI*> g_currentInstance{nullptr};
// Shared by every instance; init and initFakeTAPI replace it only when given a non-zero timeout.
std::atomic<std::uint32_t> g_replyTimeoutMs{30000};
// Global across instances: while one exit runs, any other exit call returns 1 at once.
std::atomic<bool> g_exitRunning{false};
std::atomic<bool> g_reinitRunning{false};
// Each of these two flags is cleared when its wait starts and set when it ends, so a wait still
// running can be ended by setting it.
std::atomic<bool> g_replyWaitEnded{false};
std::atomic<bool> g_callStateWaitEnded{false};

// The constructor opens these in array order for indices below kEventCount, so their order must
// match the NamedEventIndex values.
const char* const kEventNames[5] = {"eventInitializingTAPI", "eventDialingTAPI", "eventAnsweringTAPI",
                                    "eventHangingUpTAPI", "eventWaitForEvents"};

}  // namespace zantapi_detail

namespace {

// fits requires fewer than 1024 characters, so a checked string plus its terminator takes at most
// 1024 bytes when copyField copies it.
constexpr std::uint32_t kNameField = 1024;
// Waits poll in 10 ms slices and serve the thread's messages between slices, so the waiting thread
// keeps dispatching while it blocks.
constexpr std::uint32_t kEventSliceMs = 10;
constexpr std::uint32_t kExitLockSliceMs = 10;

// How deep the calling thread is inside WaitForEvents: a wait re-entered
// through a message served during the outer one already holds the token.
thread_local int t_tokenDepth = 0;

void copyField(char* field, const char* text) {
  std::string copy = text ? text : "";  // the source may be the field itself
  // A null text writes an empty string. The copy is exactly size + 1 bytes, so callers must have
  // checked the length with fits first.
  std::memcpy(field, copy.c_str(), copy.size() + 1);
}

bool fits(const char* text) { return !text || std::strlen(text) < kNameField; }

}  // namespace

ZanTAPI::ZanTAPI(ComPortDataCallback dataCallback, void* dataContext, Serializer*)
    : m_trace(std::make_unique<CTrace>("ZanTAPI")),
      m_dataCallback(dataCallback),
      m_dataContext(dataContext),
      m_serializer(std::make_unique<Serializer>()) {
  // The constructor builds its own serializer, and init must report 1 before the serializer is
  // started.
  bool ok = m_serializer->init() == 1;
  if (ok) m_serializer->start();
  m_queue.reset(new (std::nothrow) ActiveQueue);
  ok = ok && m_queue;
  for (int i = 0; ok && i < kEventCount; ++i) {
    bool token = i == kWaitToken;
    // The wait token is auto-reset, so one waiter at a time passes it. All the other events are
    // manual-reset and stay set until resetEvent is called.
    m_events[i] = NamedEvent::open(kEventNames[i], token ? NamedEvent::AutoReset : NamedEvent::ManualReset, true);
    ok = m_events[i] != nullptr;
  }
  // After a failure there is no queue and no events. init then returns LINEERR_OPERATIONFAILED,
  // WaitForEvents returns at once, and the destructor skips exit.
  if (!ok) {
    ZTRACE("ZanTAPI::ZanTAPI - construction failed");
    for (auto& e : m_events) e.reset();
    m_queue.reset();
    m_status = ZANTAPI_STATUS_NOT_CONSTRUCTED;
    return;
  }
  g_currentInstance = this;
}

ZanTAPI::~ZanTAPI() {
  ZanTAPI* self = this;
  // The compare-exchange clears the global only if it still names this object.
  g_currentInstance.compare_exchange_strong(self, nullptr);
  if (m_queue) exit(0, 0, 0);
  m_serializer->exit();
  // A re-initialisation that was running on the line's thread may have
  // opened telephony again; with the thread gone, close it directly.
  if (HLINE line = m_hLine.exchange(0)) lineClose(line);
  if (HLINEAPP app = m_lineApp.exchange(0)) lineShutdown(app);
  m_serializer.reset();
  m_queue.reset();
  m_comPort.reset();
  for (auto& e : m_events) e.reset();
}

// The return value 1 means the request was queued. The line is actually opened later, when the
// line's thread handles kInitCall. 0 means already initialized.
std::uint32_t ZanTAPI::init(LineEventCallback callback, void* context, const char* lineDeviceName,
                            const char* number, std::uint32_t replyTimeoutMs) {
  if (m_lineApp.load()) {
    ZTRACE("ZanTAPI::init - already initialized");
    return 0;
  }
  if (m_initializing.load()) {
    ZTRACE("ZanTAPI::init - already initializing");
    return 1;
  }
  if (!lineDeviceName || !fits(lineDeviceName) || !fits(number)) {
    ZTRACE("ZanTAPI::init - line name or number too long");
    return static_cast<std::uint32_t>(LINEERR_INVALPARAM);
  }
  if (!m_queue) return static_cast<std::uint32_t>(LINEERR_OPERATIONFAILED);
  // A hang-up still running must finish before a new initialization starts.
  WaitForEvents({kHangingUp});
  // kInitializing stays reset until it is set again, so a dial or answer that waits on it blocks
  // until initialization ends. Every failure path below sets it again so that no waiter is left
  // stuck.
  resetEvent(kInitializing);
  m_initializing = true;
  m_status = 0;
  if (replyTimeoutMs) g_replyTimeoutMs = replyTimeoutMs;
  if (!m_queue->init(msgHandler, this, m_serializer.get())) {
    m_trace->LogErrorMsg(ZAN_EVT_STARTUP_FAILED, ZAN_LOCATION, "%s%d", "tapiQueue.init()", 0);
    m_initializing = false;
    m_status = static_cast<std::uint32_t>(LINEERR_OPERATIONFAILED);
    setEvent(kInitializing);
    return static_cast<std::uint32_t>(LINEERR_OPERATIONFAILED);
  }
  // The stored number, the dialable number and the displayable number all start as the same text.
  copyField(m_number, number);
  copyField(m_dialableNumber, number);
  copyField(m_displayableNumber, number);
  copyField(m_lineDeviceName, lineDeviceName);
  m_eventCallback = callback;
  m_eventContext = context;
  if (!queueCommand(kInitCall)) {
    m_initializing = false;
    setEvent(kInitializing);
    return static_cast<std::uint32_t>(LINEERR_NOMEM);
  }
  return 1;
}

std::uint32_t ZanTAPI::initFakeTAPI(LineEventCallback callback, void* context, const char* lineDeviceName,
                                    std::uint32_t replyTimeoutMs) {
  if (!lineDeviceName || !fits(lineDeviceName)) {
    ZTRACE("ZanTAPI::initFakeTAPI - line name too long");
    return static_cast<std::uint32_t>(LINEERR_INVALPARAM);
  }
  // These settings are made before init, so the queued initialization finds them. Passing 0 as the
  // timeout keeps the value set just above.
  m_passThrough = true;
  if (replyTimeoutMs) g_replyTimeoutMs = replyTimeoutMs;
  m_mediaMode = LINEMEDIAMODE_DATAMODEM;
  m_bearerMode = LINEBEARERMODE_PASSTHROUGH;
  m_privileges = LINECALLPRIVILEGE_NONE;
  m_callParamFlags = 0;
  std::uint32_t r = init(callback, context, lineDeviceName, "", 0);
  if (r != 1) {
    ZTRACE("ZanTAPI::initFakeTAPI - init call failed with %x", r);
    return r;
  }
  // dial waits on kInitializing, so this call blocks until the initialization queued by init has
  // ended. An error stored in m_status is then returned.
  r = dial();
  if (r != 1) {
    ZTRACE("ZanTAPI::initFakeTAPI - dial call failed with %x", r);
    return r;
  }
  return 1;
}

std::uint32_t ZanTAPI::dial() {
  // Waits until any initialization, answer or hang-up has finished. A non-zero m_status left by
  // initialization aborts the dial.
  WaitForEvents({kInitializing, kAnswering, kHangingUp});
  if (!m_lineApp.load()) return static_cast<std::uint32_t>(LINEERR_UNINITIALIZED);
  if (std::uint32_t s = m_status.load()) {
    ZTRACE("ZanTAPI::dial - initialization error occurred, aborting call");
    return s;
  }
  if (m_callInProgress.load()) {
    ZTRACE("ZanTAPI::dial - A call is already being handled");
    return static_cast<std::uint32_t>(LINEERR_INUSE);
  }
  resetEvent(kDialing);
  m_callInProgress = true;
  m_dialRetried = false;
  if (!queueCommand(kMakeCall)) {
    m_callInProgress = false;
    setEvent(kDialing);
    return static_cast<std::uint32_t>(LINEERR_NOMEM);
  }
  return 1;
}

std::uint32_t ZanTAPI::answer() {
  // With answering disabled, 0 is returned without waiting. An offer that reached this point then
  // stays in the unanswered set until its idle state frees it.
  if (!m_answerEnabled.load()) {
    ZTRACE("ZanTAPI::answer - call ignored since call answer is disabled");
    return 0;
  }
  WaitForEvents({kInitializing, kDialing, kHangingUp});
  if (std::uint32_t s = m_status.load()) {
    ZTRACE("ZanTAPI::answer - initialization error occurred, aborting call");
    return s;
  }
  if (m_callInProgress.load()) {
    ZTRACE("ZanTAPI::answer - A call is already being handled");
    return static_cast<std::uint32_t>(LINEERR_INUSE);
  }
  if (!m_lineApp.load()) return static_cast<std::uint32_t>(LINEERR_UNINITIALIZED);
  resetEvent(kAnswering);
  m_callInProgress = true;
  if (!queueCommand(kAnswerCall)) {
    m_callInProgress = false;
    setEvent(kAnswering);
    return static_cast<std::uint32_t>(LINEERR_NOMEM);
  }
  std::lock_guard<std::mutex> g(m_offersLock);
  // The call is now being answered, so it is no longer treated as a refused offer by
  // HandleForeignCall or DoCallState.
  m_unansweredOffers.erase(m_hCall.load());
  return 1;
}

std::uint32_t ZanTAPI::hangup(std::uint32_t reason, std::uint32_t error, std::uint32_t extra) {
  {
    // Under m_hangupLock the test and the set of m_hangingUp act as one step, so a second
    // concurrent hang-up returns 1 without doing anything.
    Lock g(m_hangupLock);
    if (m_hangingUp.load()) return 1;
    m_hangingUp = true;
  }
  // With no call in progress, the owner is still told the line is idle, and 0 is returned.
  if (!m_callInProgress.load()) {
    m_hangingUp = false;
    m_connected = false;
    SendIdleEvent(reason, error, extra);
    return 0;
  }
  // While a reply is awaited, the hang-up is refused and the flag is cleared, so the caller can
  // try again after WaitForReply ends.
  if (m_awaitedRequest.load() != 0) {
    m_hangingUp = false;
    return ZANTAPI_HANGUP_REPLY_AWAITED;
  }
  WaitForEvents({kInitializing, kAnswering, kDialing});
  resetEvent(kHangingUp);
  // With a call handle, the hang-up is handed to the line's thread. It returns 1 with m_hangingUp
  // still true and kHangingUp reset. If queuing fails, the local cleanup below runs instead.
  if (m_hCall.load()) {
    ZTRACE("ZanTAPI::hangup - call hangup in progress");
    m_queuedHangup[0] = reason;
    m_queuedHangup[1] = error;
    m_queuedHangup[2] = extra;
    m_hangupQueued = true;
    if (queueCommand(kHangupCall, reason, error, extra)) return 1;
    m_hangupQueued = false;
  }
  // The owner hears of a local hang-up only when it carries an error other than LINEERR_REINIT.
  if (error != 0 && static_cast<std::int32_t>(error) != LINEERR_REINIT) SendIdleEvent(reason, error, extra);
  m_connected = false;
  m_callInProgress = false;
  // Waking the waits makes WaitForReply and WaitForCallState see that no call is in progress, so
  // they return WAITERR_WAITABORTED.
  wakeWaits();
  m_hangingUp = false;
  setEvent(kHangingUp);
  return 1;
}

std::uint32_t ZanTAPI::exit(std::uint32_t reason, std::uint32_t error, std::uint32_t extra) {
  if (!m_lineApp.load()) return 0;
  // An exit running on another thread holds the lock while it waits for this
  // line's thread: there, give way to it instead of waiting for it.
  if (onLineThread()) {
    while (!m_exitLock.try_lock_for_ms(kExitLockSliceMs)) {
      if (g_exitRunning.load()) return 1;
    }
  } else {
    m_exitLock.lock();
  }
  Lock g(m_exitLock, std::adopt_lock);
  // g_exitRunning is checked again under the lock, because another exit may have run while this
  // one waited.
  if (g_exitRunning.load()) return 1;
  g_exitRunning = true;
  hangup(reason, error, extra);
  // On the modem line's own thread a queued hang-up would run only after
  // this command: carry it out here instead of waiting for it.
  if (onLineThread() && m_hangupQueued.exchange(false)) {
    SerializerLock g(*m_serializer);
    hangupCall(m_queuedHangup[0], m_queuedHangup[1], m_queuedHangup[2]);
  }
  // On the line's thread a kHangingUp that this object reset is skipped, because WaitForEvents
  // ignores held events there.
  WaitForEvents({kHangingUp});
  resetEvent(kHangingUp);
  m_queue->exit();
  if (HLINE line = m_hLine.load()) {
    // Each close is retried while HandleLineErr accepts the error, at most 4 calls in all. tries
    // runs from 0 to 3 before the loop gives up.
    for (int tries = 0;; ++tries) {
      LONG r = lineClose(line);
      if (r == 0 || tries >= 3 || !HandleLineErr(r)) {
        if (r != 0) ZTRACE("ZanTAPI::exit - lineClose unhandled error: 0x%X", static_cast<unsigned>(r));
        break;
      }
    }
    ZTRACE("ZanTAPI::exit - Line Closed.");
    m_hLine = 0;
  }
  if (HLINEAPP app = m_lineApp.load()) {
    for (int tries = 0;; ++tries) {
      LONG r = lineShutdown(app);
      if (r == 0 || tries >= 3 || !HandleLineErr(r)) {
        if (r != 0) ZTRACE("ZanTAPI::exit - lineShutdown unhandled error: 0x%X", static_cast<unsigned>(r));
        break;
      }
    }
    ZTRACE("ZanTAPI::exit - Line Shut down.");
    m_lineApp = 0;
  }
  g_exitRunning = false;
  setEvent(kHangingUp);
  m_callInProgress = false;
  wakeWaits();
  ZTRACE("ZanTAPI::exit - TAPI uninitialized.");
  return 0;
}

// ---- Forwarders: the port is used under the serializer's lock, the lock a
// hang-up on the modem line's thread holds while it frees the port.

unsigned short ZanTAPI::write(const unsigned char* data, unsigned int length) {
  // write reports ZANTAPI_WRITE_NO_CALL whenever no call is connected, even if a port still
  // exists.
  SerializerLock g(*m_serializer);
  if (!m_connected.load()) {
    ZTRACE("ZanTAPI::write failed - no call is active!");
    return ZANTAPI_WRITE_NO_CALL;
  }
  if (!m_comPort) {
    ZTRACE("ZanTAPI::write failed - NULL comPort pointer!");
    return ZANTAPI_WRITE_NO_PORT;
  }
  return m_comPort->write(data, length);
}

int ZanTAPI::control(unsigned short what, short on) {
  SerializerLock g(*m_serializer);
  int r = 0;
  if (!m_connected.load()) ZTRACE("ZanTAPI::control failed - no call is active!");
  else if (!m_comPort) ZTRACE("ZanTAPI::control failed - NULL comPort pointer!");
  else r = m_comPort->control(what, on);
  return r;
}

short ZanTAPI::getStatus(unsigned short which) {
  SerializerLock g(*m_serializer);
  short r = 0;
  if (!m_connected.load()) ZTRACE("ZanTAPI::getStatus failed - no call is active!");
  else if (!m_comPort) ZTRACE("ZanTAPI::getStatus failed - NULL comPort pointer!");
  else r = m_comPort->getStatus(which);
  return r;
}

// These four forwarders need only a port, not a connected call. HandleCallStateConnected takes the
// returned DCB into a unique_ptr.
DCB* ZanTAPI::GetCurrentDCB() {
  SerializerLock g(*m_serializer);
  return m_comPort ? m_comPort->GetCurrentDCB() : nullptr;
}

std::uint32_t ZanTAPI::SetCurrentDCB(DCB* settings) {
  SerializerLock g(*m_serializer);
  return m_comPort ? m_comPort->SetCurrentDCB(settings) : 0;
}

std::uint32_t ZanTAPI::changeBaud(unsigned int rate) {
  SerializerLock g(*m_serializer);
  return m_comPort ? m_comPort->changeBaud(rate) : 0;
}

std::int32_t ZanTAPI::getLastError() const {
  SerializerLock g(*m_serializer);
  return m_comPort ? m_comPort->getLastError() : 0;
}

// ---- Commands ----

bool ZanTAPI::queueCommand(std::int32_t type, std::uint32_t reason, std::uint32_t error, std::uint32_t extra) {
  // The queue takes the message, and msgHandler deletes it on every path.
  auto* msg = new (std::nothrow) ControlMessage(static_cast<eMsg>(type), static_cast<eRC>(reason),
                                                static_cast<std::int32_t>(error), static_cast<std::int32_t>(extra));
  if (!msg) {
    m_trace->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    return false;
  }
  m_queue->putLast(msg);
  return true;
}

void ZanTAPI::msgHandler(void* context, QueueItem* item, bool aged) {
  auto* self = static_cast<ZanTAPI*>(context);
  auto* msg = static_cast<ControlMessage*>(item);
  // Aged items are only deleted. Each item that runs records the current thread as the line's
  // thread, which onLineThread compares against.
  if (!aged) {
    self->m_lineThread = currentThreadId();
    switch (static_cast<std::int32_t>(msg->getMsgType())) {
      case kInitCall: self->initCall(); break;
      case kMakeCall: self->makeCall(); break;
      case kAnswerCall: self->answerCall(); break;
      case kHangupCall:
        // An exit on this thread may have carried it out already.
        if (self->m_hangupQueued.exchange(false)) {
          self->hangupCall(static_cast<std::uint32_t>(msg->getrc()), static_cast<std::uint32_t>(msg->getValue1()),
                           static_cast<std::uint32_t>(msg->getValue2()));
        }
        break;
      default: break;
    }
  }
  delete msg;
}

// ---- Named events and waits ----

void ZanTAPI::setEvent(NamedEventIndex e) {
  if (!m_events[e]) return;
  // The held bit is cleared before the event is set, and set before the event is reset. Example:
  // resetEvent(kDialing) sets bit 1 << kDialing until setEvent(kDialing) clears it.
  m_heldEvents.fetch_and(~(1u << e));
  m_events[e]->set();
}

void ZanTAPI::resetEvent(NamedEventIndex e) {
  if (!m_events[e]) return;
  m_heldEvents.fetch_or(1u << e);
  m_events[e]->reset();
}

void ZanTAPI::wakeWaits() { m_wake.set(); }

bool ZanTAPI::onLineThread() const { return m_lineThread.load() == currentThreadId(); }

int ZanTAPI::pumpOne() {
  Msg m;
  if (!peekMessage(m, PM_REMOVE)) return 0;
  dispatchMessage(m);
  return 1;
}

void ZanTAPI::pumpAll() {
  while (pumpOne()) {
  }
}

void ZanTAPI::WaitForEvents(std::initializer_list<NamedEventIndex> events) {
  if (!m_events[kWaitToken]) return;
  // Only the outermost wait on a thread takes the auto-reset token, so waits on different threads
  // run one at a time, while a wait re-entered through a dispatched message passes straight
  // through.
  const bool token = t_tokenDepth == 0;
  if (token) {
    while (m_events[kWaitToken]->wait(kEventSliceMs) != WAIT_OBJECT_0) pumpAll();
  }
  ++t_tokenDepth;
  const bool own = onLineThread();
  for (NamedEventIndex e : events) {
    // Only this thread would set an event this object holds: no waiting
    // for oneself.
    if (own && (m_heldEvents.load() & (1u << e))) continue;
    while (m_events[e]->wait(kEventSliceMs) != WAIT_OBJECT_0) pumpAll();
  }
  --t_tokenDepth;
  if (token) m_events[kWaitToken]->set();
}

std::int32_t ZanTAPI::WaitForReply(std::int32_t request) {
  g_replyWaitEnded = false;
  // A request below 1 is already an error code rather than a request id, so it is returned at once
  // with no wait.
  if (request < 1) {
    g_replyWaitEnded = true;
    m_awaitedRequest = 0;
    return request;
  }
  m_replyReceived = false;
  m_replyResult = LINEERR_OPERATIONFAILED;
  m_awaitedRequest = request;
  m_trace->TraceDetail(ZAN_LOCATION, "ZanTAPI::WaitForReply - waiting for the reply to request 0x%X",
                       static_cast<unsigned>(request));
  // The unsigned subtraction stays right across a tick-count wrap. With start 0xFFFFFF00 and now
  // 0x00000100, elapsed is 0x200, which is 512 ms.
  const std::uint32_t start = tickCount();
  const std::uint32_t limit = g_replyTimeoutMs.load();
  std::int32_t result;
  for (;;) {
    pumpOne();
    // The result stays LINEERR_OPERATIONFAILED unless DoLineReply records a reply for this
    // request.
    if (m_replyReceived.load()) {
      result = m_replyResult.load();
      break;
    }
    if (!m_callInProgress.load() || g_replyWaitEnded.load()) {
      result = WAITERR_WAITABORTED;
      break;
    }
    const std::uint32_t elapsed = tickCount() - start;
    if (elapsed >= limit) {
      ZTRACE("ZanTAPI::WaitForReply - no reply to request 0x%X within %u ms", static_cast<unsigned>(request),
             limit);
      result = WAITERR_WAITABORTED;
      break;
    }
    Waitable* objects[] = {&m_wake};
    // The thread sleeps for the remaining time, until new input arrives or wakeWaits sets m_wake.
    msgWaitForMultiple(objects, false, limit - elapsed, QS_ALLINPUT);
  }
  g_replyWaitEnded = true;
  m_awaitedRequest = 0;
  return result;
}

// A state of 0 means any call-state message. A non-zero state is also accepted if it is already
// current before anything is pumped.
std::int32_t ZanTAPI::WaitForCallState(std::uint32_t state) {
  g_callStateWaitEnded = false;
  m_callStateSeen = false;
  const std::uint32_t start = tickCount();
  const std::uint32_t limit = g_replyTimeoutMs.load();
  std::int32_t result;
  for (;;) {
    if (state != 0 && m_callState.load() == state) {
      result = 0;
      break;
    }
    pumpOne();
    if ((state == 0 && m_callStateSeen.load()) || (state != 0 && m_callState.load() == state)) {
      result = 0;
      break;
    }
    if (!m_callInProgress.load() || g_callStateWaitEnded.load()) {
      ZTRACE("ZanTAPI::WaitForCallState - WAITABORTED");
      result = WAITERR_WAITABORTED;
      break;
    }
    const std::uint32_t elapsed = tickCount() - start;
    // Using > and a sleep one ms longer gives at least the full limit. With a limit of 30000, an
    // elapsed of 30000 still waits one more ms before WAITERR_WAITTIMEDOUT.
    if (elapsed > limit) {
      ZTRACE("ZanTAPI::WaitForCallState - WAITTIMEDOUT");
      result = WAITERR_WAITTIMEDOUT;
      break;
    }
    Waitable* objects[] = {&m_wake};
    msgWaitForMultiple(objects, false, limit - elapsed + 1, QS_ALLINPUT);
  }
  g_callStateWaitEnded = true;
  return result;
}

// ---- Buffers for the variable-sized telephony structures: the allocated
// size sits in front of the block, as the system reads it back.

void* ZanTAPI::allocBuffer(std::uint32_t size) {
  // An 8-byte zeroed header holds the requested size, and the caller receives the address just
  // past it. bufferSize and freeBuffer must only be given such addresses.
  auto* p = static_cast<std::uint64_t*>(std::calloc(1, size + sizeof(std::uint64_t)));
  if (!p) return nullptr;
  p[0] = size;
  return p + 1;
}

std::uint32_t ZanTAPI::bufferSize(const void* buffer) {
  return static_cast<std::uint32_t>(static_cast<const std::uint64_t*>(buffer)[-1]);
}

void ZanTAPI::freeBuffer(void* buffer) {
  if (buffer) std::free(static_cast<std::uint64_t*>(buffer) - 1);
}

// A buffer large enough is reused, and its first DWORD, the total-size field, is set to the
// capacity. Otherwise the old buffer is freed before allocating, so after a failure the old
// pointer is gone and null is returned. Example: a 1048-byte buffer that needs 2000 becomes a new
// 2000-byte block whose total size reads 2000.
void* ZanTAPI::CheckAndReAllocBuffer(void* buffer, std::uint32_t size, const char* label) {
  if (buffer && bufferSize(buffer) >= size) {
    *static_cast<DWORD*>(buffer) = bufferSize(buffer);
    return buffer;
  }
  freeBuffer(buffer);
  void* fresh = allocBuffer(size);
  if (!fresh) {
    ZTRACE("ZanTAPI::CheckAndReAllocBuffer - %s", label);
    ZTRACE("ZanTAPI::CheckAndReAllocBuffer - LocalAlloc : 0x%X", static_cast<unsigned>(ERROR_NOT_ENOUGH_MEMORY));
    ZTRACE("ZanTAPI::HandleNoMem - Out of Memory error, cancelling action.");
    return nullptr;
  }
  *static_cast<DWORD*>(fresh) = size;
  return fresh;
}

// ---- Owner events ----

void ZanTAPI::SendIdleEvent(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
  // The callback is read once per event, so a null callback simply drops it.
  if (LineEventCallback cb = m_eventCallback.load()) cb(m_eventContext.load(), ZANTAPI_EVENT_ENDED, p1, p2, p3);
}

void ZanTAPI::SendConnectedEvent(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
  if (LineEventCallback cb = m_eventCallback.load()) cb(m_eventContext.load(), ZANTAPI_EVENT_CONNECTED, p1, p2, p3);
}

void ZanTAPI::SendResetEvent(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
  if (LineEventCallback cb = m_eventCallback.load()) cb(m_eventContext.load(), ZANTAPI_EVENT_RESET, p1, p2, p3);
}
