#pragma once
// DatatacDriver: the DataTAC network driver behind the driver frame. It
// opens the modem's serial line with a pass-through call of the modem line,
// walks the configured NCL start-up list and then carries PPP packets as
// data SDUs, answering the core's requests with NCL queries.
//
// Threads. All of the driver's work runs on the frame's serializer: the
// queue handlers there, the timer callbacks (state, throttle, the time-out
// list's tick) under SerializerLock. The modem line's threads (its serial
// read thread and its own serializer) only copy what they deliver into an
// item on inQ. Lock order: the driver's serializer, then the modem line's
// (taken inside ZanTAPI::write and changeBaud); the modem line's callbacks
// never take the driver's.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "driverqueues.h"
#include "dtbasestate.h"
#include "dtconfig.h"
#include "dtncl.h"
#include "dttimeout.h"
#include "statemachine.h"
#include "zan/activequeue.h"
#include "zan/activetimer.h"
#include "zan/controlmessage.h"
#include "zan/trace.h"

class ZanTAPI;
class Serializer;

// What one driver's link keeps between states; reset with the driver.
struct DTLinkContext {
  std::uint32_t initialPhase = 0;  // STE_Initial: 0 open, 1 connected, 2 restart
  bool baudFromConfig = false;     // STE_TestingBaud tries LastBaudRate
  bool nativeDone = false;         // STE_SwitchingToNative sent every command
  std::uint16_t nativeIndex = 1;   // next native-mode command, 1-based
  std::uint32_t outOfRange = 1;
  std::uint8_t baseStation = 0, rxQuality = 0, modemState = 0;  // last mode 1 / 4 range answer
};

class DatatacDriver final : public DTTimeoutOwner, private ncl::Receiver::Sink {
 public:
  static constexpr std::int32_t requestRxBytes = 1026;    // bytes or flags from the port
  static constexpr std::int32_t requestLineEvent = 1027;  // an event of the modem line

  DatatacDriver(Serializer* serializer, ActiveQueue* eventQueue, ActiveQueue* packetQueue, const char16_t* section,
                const char16_t* extra);
  ~DatatacDriver() override;
  DatatacDriver(const DatatacDriver&) = delete;
  DatatacDriver& operator=(const DatatacDriver&) = delete;

  // The throttle clock's callback (zan/lockedtimer.h): under this
  // serializer's lock, none once the driver exits.
  Serializer& clockSerializer() { return *serializer_; }
  bool clocksClosed() const { return exiting_.load() || !timeouts_; }

  bool initOk() const { return initOk_; }
  ActiveQueue* controlQueue() { return &ctrlMsgQ_; }
  ActiveQueue* packetQueue() { return &alpmsgQ_; }

  // Queue delivery, on the serializer.
  static void msgHandler(void* context, QueueItem* item, bool aged);
  // The modem line's callbacks, on its threads.
  static void CommPorthandler(void* context, const unsigned char* bytes, unsigned int count, unsigned short flags);
  static void tapiHandler(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3);

  // ---- used by the states ----
  CTrace& trace() { return *trace_; }
  const DTConfig& config() const { return *config_; }
  DTConfig& config() { return *config_; }
  DT_Timeout& timeouts() { return *timeouts_; }
  DTLinkContext& link() { return link_; }
  DatatacState* current() const { return states_->get(static_cast<std::uint16_t>(machine_.state())); }
  DatatacState* state(std::uint16_t number) const;
  void ChangeState(DatatacState* next);
  void ChangeState(std::uint16_t number) { ChangeState(state(number)); }
  // A request's state: entered, or its entry run again when it is current.
  void RequestState(std::uint16_t number);
  DatatacState* NextInitState(const DatatacState* from);
  void startStateTimer(std::uint32_t ms);
  void stopStateTimer();
  void stopThrottleTimer();

  // NCL.
  void ReceiveBytes(const std::uint8_t* bytes, std::size_t n);  // the receive path of the NCL states
  void resetReceiver() { receiver_.reset(); }
  void SendSDU(DatatacState* state, const std::uint8_t* sdu, std::size_t n, std::uint16_t tag, std::uint32_t timeoutMs,
               std::uint16_t retries);
  void SendQuery(DatatacState* state, std::uint8_t command, std::uint32_t timeoutMs = 0);
  // timeoutMs, when not 0, shortens the wait for the answer below Timeout2.
  void SendSet(DatatacState* state, std::uint8_t command, std::uint8_t parameter, std::uint32_t timeoutMs = 0);
  void SendEventEnable(DatatacState* state, std::uint8_t event, std::uint8_t parameter);
  void SendVendorQuery(DatatacState* state, std::uint8_t command);
  void SendModemControl(DatatacState* state, std::uint8_t command);  // '6' cmd, tag 1
  void SendDataPacket(DatatacState* state, std::unique_ptr<Packet> packet);
  // Writes raw bytes (native-mode AT commands) and enters them in the list.
  void SendRaw(DatatacState* state, const std::string& bytes, std::uint16_t tag, std::uint32_t timeoutMs);
  DatatacState* GetHandlerForThisPacket(std::uint16_t& tag);

  // Port.
  std::uint32_t OpenCommPort();
  bool hasModemLine() const { return mTAPI_ != nullptr; }
  // The line's call ended with this reason because another program holds
  // the modem's device.
  static bool PortHeldElsewhere(std::uint32_t reason);
  // Lets the line go and fails the open as a port in use, with the reason.
  void ReportPortInUse(std::uint32_t reason);
  void ApplyHandshake();
  bool CommPortWrite(const std::uint8_t* bytes, std::size_t n);
  void ChangeBaud(std::uint32_t rate);

  // Flow.
  void ThrottleALPQ();
  void PauseALPQ();
  void RestartALPQ();
  void ResumeALPQ();  // entry into STE_Initialized: a paused queue runs again
  // The link is closing or failed: packets held back by congestion or sleep
  // are let through, to be answered as not sent.
  void ReleaseALPQ();
  // Every packet still on the data queue ends now, as not sent.
  void FailQueuedPackets();

  // Posting.
  void post(ControlMessage* msg);
  void postInterfaceStatus(std::int32_t value, eRC rc);
  void postNetworkStatus(std::int32_t inOrOut);
  void postHardwareEvent(std::int32_t code);
  void postPacketStatus(std::int32_t subtype, std::int32_t value1);
  void postNotSupported(std::int32_t code, std::int32_t value1);
  void postReply(std::int32_t type, eRC rc, std::int32_t v1 = 0, std::int32_t v2 = 0);
  void postTransmitFailed(std::int32_t bytes);
  void postCapabilities();
  void postNetworkStatusReply(eRC rc);
  void postStatusBlockReply(eRC rc);
  void postRFStatisticsReply(eRC rc, const std::uint8_t* counters);  // 20 bytes
  void postNetworkMessage(const std::string& text);
  void deliverPacket(std::unique_ptr<Packet> packet);
  void SendNetworkSpecificMsg();
  std::uint32_t capabilityMtu() const;

  // Identity and flags; touched on the serializer only.
  std::uint32_t rpmId = 0;
  std::uint32_t _baud = 0;
  char vendorId = ' ', rfProtocol = ' ', nclLevel = ' ', hwPlatform = ' ', releaseLevel = ' ';
  char swVersion[4] = {' ', ' ', ' ', ' '};
  std::uint16_t transmitterStatus = 333;
  bool reinitPending = false, throttled = false, modemReady = false, networkInitialized = false;
  std::uint32_t powerSaveMode = 2;
  bool statusBlockPending = false, networkStatusPending = false;
  // The start-up's range wait has told the core the modem is out of range.
  bool rangeWaitTold = false;
  // The driver has asked the core to close it (STE_Error): from then on the
  // core hears only the answers to its own close and requests.
  bool closeAsked = false;
  bool alpPaused = false;
  // The status block's fields from the last answer.
  std::uint8_t statusFields[7] = {};
  std::uint16_t outboundCount = 0, inboundCount = 0, radioChannel = 0;
  int initStep = 0;
  // Failures handed to a state's HandleError so far: a response handler
  // that may have led to one learns from it whether to answer again.
  std::uint32_t failuresReported = 0;
  // Requests whose reply is still owed, one bit per query state number:
  // every request gets exactly one reply, whichever path answers first.
  std::uint64_t openQueries = 0;
  void openQuery(std::uint16_t n) { openQueries |= std::uint64_t{1} << n; }
  bool takeQuery(std::uint16_t n) {
    const std::uint64_t bit = std::uint64_t{1} << n;
    const bool was = (openQueries & bit) != 0;
    openQueries &= ~bit;
    return was;
  }

  bool shuttingDown() const { return shuttingDown_.load(); }
  void setShuttingDown() { shuttingDown_.store(true); }
  // Bytes the port handed over, and bytes written to it, so far (tests
  // wait on them).
  std::atomic<std::uint64_t> rxByteCount{0};
  std::atomic<std::uint64_t> txByteCount{0};

  // DTTimeoutOwner
  bool WriteFrame(const std::uint8_t* bytes, std::size_t n) override { return CommPortWrite(bytes, n); }
  bool IsThrottled() const override { return throttled; }
  std::uint32_t CongestionTimeoutMs() const override;
  void ReportFailure(DatatacState* state, const std::uint8_t* bytes, std::size_t n) override;
  Serializer* TimeoutSerializer() override { return serializer_; }

 private:
  bool InitModem();
  void handle(ControlMessage* msg);
  void HandleRequest(ControlMessage* msg);
  void handleRx(ControlMessage* msg);
  void onSdu(const ncl::Sdu& sdu, std::unique_ptr<Packet>& packet) override;
  void HandleSDUEvent(const ncl::Sdu& sdu, std::unique_ptr<Packet>& packet);
  // The state machine's: a state's name, its entry, its timer's expiry.
  static const char* StateName(void* context, int state);
  static void OnStateEntry(void* context, int state);
  static void OnStateTimer(void* context, int state);
  void ThrottleTimeout();
  void releaseModemLine();

  // First: everything below may trace until it is gone.
  std::unique_ptr<CTrace> trace_;
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> exiting_{false};  // the driver is being destroyed: nothing is delivered
  std::shared_ptr<DTStates> states_;
  std::unique_ptr<DTConfig> config_;
  Serializer* serializer_;
  ActiveQueue* eventQueue_;
  ActiveQueue* packetQueue_;
  ActiveTimer throttleTimer_;
  ActiveQueue alpmsgQ_;
  ActiveQueue ctrlMsgQ_;
  ActiveQueue inQ_;
  DriverQueues queues_;
  // After the state set it names, so it goes first; the destructor stops
  // its timer before anything its time-out reaches is gone.
  StateMachine machine_{"DatatacDriver state", dtstate::STE_Initial};
  std::unique_ptr<DatatacModerator> moderator_;
  std::unique_ptr<DT_Timeout> timeouts_;
  std::unique_ptr<ZanTAPI> mTAPI_;
  DTLinkContext link_;
  ncl::Receiver receiver_;
  bool initOk_ = false;
  // The core was told the modem is out of range and not since that it is
  // back: one report per spell.
  bool outOfRangeTold_ = false;
};
