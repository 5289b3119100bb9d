#pragma once
// DRDriver: the DataRadio network driver behind the driver frame. It opens
// the modem's serial line with a pass-through call of the modem line, walks
// the configured start-up states and then runs the DMP link: every outbound
// packet becomes one acknowledged data frame, and inbound frames are sorted
// by their command letter.
//
// Threads. All of the driver's work runs on the frame's serializer: queue
// handlers there, timer callbacks under Serializer::lock. The modem line's
// threads (its serial read thread and its own serializer) only copy what
// they deliver into a message on inDataQueue. Lock order: the driver's
// serializer, then the modem line's (taken inside ZanTAPI::write and the
// other forwarders); the modem line's callbacks never take the driver's.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "drconfig.h"
#include "drpacket.h"
#include "driverqueues.h"
#include "drstates.h"
#include "statemachine.h"
#include "zan/activequeue.h"
#include "zan/activetimer.h"
#include "zan/controlmessage.h"
#include "zan/trace.h"

class ZanTAPI;
class Serializer;

class DRDriver : public DRLink {
 public:
  // Internal request codes on the driver's own queues.
  static constexpr std::int32_t requestHandleDRPacket = 1025;
  static constexpr std::int32_t requestRxBytes = 1026;    // bytes or line flags from the port
  static constexpr std::int32_t requestLineEvent = 1027;  // an event of the modem line

  static constexpr std::uint32_t kStateTimerMs = 2000;
  static constexpr int kMaxAckTimeouts = 5;
  static constexpr int kMaxQuerySelects = 3;

  DRDriver(Serializer* serializer, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
           std::unique_ptr<DRConfig> config, std::unique_ptr<CTrace> trace);
  ~DRDriver() override;
  DRDriver(const DRDriver&) = delete;
  DRDriver& operator=(const DRDriver&) = delete;

  bool constructed() const { return !constructionFailed_; }
  // The start-up stages; false on a failure (already reported).
  bool Start();
  // Undoes exactly what Start did; afterwards nothing reaches the modem.
  void Teardown();

  ActiveQueue* controlQueue() { return &controlQueue_; }
  ActiveQueue* outDataQueue() { return &outDataQueue_; }
  ActiveQueue* inDataQueue() { return &inDataQueue_; }

  // Queue delivery (all three queues), on the serializer.
  static void HandleRequest(void* context, QueueItem* item, bool aged);
  // The modem line's callbacks, on its threads: handed to the serializer.
  static void rxBytes(void* context, const unsigned char* bytes, unsigned int count, unsigned short flags);
  static void tapiHandler(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3);
  // What the clocks' callbacks (zan/lockedtimer.h) run under and check.
  Serializer& clockSerializer() { return *serializer_; }
  bool clocksClosed() const { return closing(); }
  // The state machine's: a state's name, its entry, its timer's expiry.
  static const char* StateName(void* context, int state);
  static void OnStateEntry(void* context, int state);
  static void OnStateTimer(void* context, int state);

  // ---- link operations used by the frame codec and the states ----
  void stopCharacterTimer() override;
  void startCharacterTimer() override;
  std::uint16_t SendControl(unsigned char token) override;
  void HandleControlByte(unsigned char token) override;
  CTrace& trace() override { return *trace_; }

  std::uint16_t SendToModem(DRPacket& frame, bool expectModemAck);
  void SendGoQuery();
  std::uint16_t SendModemCommand(const char* text);
  void RequestClose();
  void ReportClosed();
  void ReportInRange();
  // First sends what waits for the line (a GO query, a modem command),
  // then starts or stops outDataQueue.
  void ApplyFlowRule();
  void post(ControlMessage* msg);
  void postOpenFailed();

  // The state machine.
  DRState* currentState() const { return states_->get(machine_.state()); }
  // How a state that becomes current is entered: its action at once, or
  // once the state timer expires (the wait for the modem's answer, which
  // the state's data handler cuts short by stopping the timer).
  enum class Entry { Now, AfterStateTimer };
  // The one place a state becomes current: the state machine logs the
  // change with the interface's section name, ends the old state's wait,
  // then runs the state's action or starts the state timer whose expiry
  // runs it. On the serializer only.
  void enterState(DRState* state, Entry entry);
  // Enters the next listed start-up state as entry says; false when the
  // list ran out or the place is empty: the start-up then fails (330 and
  // the error handling) unless Ready was reached before, in which case the
  // driver returns to Ready.
  bool advance(Entry entry);
  DRStateList& states() { return *states_; }
  void startStateTimer();
  void stopStateTimer();
  DRPacket& receiveFrame() { return *rxFrame_; }
  // Hands the good receive frame to inDataQueue and starts a new one.
  void deliverReceiveFrame();

  const DRConfig& config() const { return *config_; }

  // Link flags, one set per driver; touched on the serializer only.
  bool wakPending = false;
  bool modemReady = false;
  bool goPending = false;
  std::int16_t QuerySelectsPending = 0;
  bool ackPending = false;
  int ackTimeouts = 0;
  bool lineDown = false;
  bool readyReported = false;
  bool asleep = false;  // between a sleep request and the wake
  std::string LastBDLCAddress;

  std::uint32_t addressFlag = 1;
  std::uint16_t enqSent = 0;
  std::uint32_t transmitterOff = 0;
  std::int16_t signalQuality = 0;
  std::int16_t rssi = 1;  // sending may start before any status arrived
  std::uint32_t congested = 0;
  std::uint16_t initStage = 0;

  bool closing() const { return closing_.load(); }
  // The clocks' expiries, under the serializer's lock and only while the
  // driver is not closing.
  void OnAckTimeout();
  void OnCharacterTimeout();
  void OnQueryTimeout();

  // Bytes the port has handed over so far, queued or dropped (diagnostics;
  // tests wait on it before they look for the driver's answer).
  std::atomic<std::uint64_t> rxByteCount{0};

 private:
  void handle(ControlMessage* msg);
  void handleRx(ControlMessage* msg);
  void handleLineEvent(std::uint32_t event);
  void handleInbound(DRPacket* frame);
  void handleCommandResponse(DRPacket& frame);
  void handleOutbound(ControlMessage* msg);
  void ProcessOutboundPDU(const unsigned char* bytes, int length);
  // A packet that will not reach the modem: the core hears of it.
  void ReportUnsent(int dataLength);
  // A queued item given up unhandled: a packet is reported unsent.
  void failQueued(QueueItem* item);
  // Once the interface closes: the frame awaiting the modem and every
  // packet queued are reported unsent, and packets that still come are
  // reported as they arrive, so that each has its report before the close.
  void failWaiting();
  // Sends what waits for the line; true when a frame now awaits the modem.
  bool sendWaiting();
  void sendGoFrame();
  std::uint16_t writeCommand(const std::string& text);
  // The network-answer timer runs while a GO answer or a network
  // acknowledgement is awaited.
  void armQueryTimer();
  void QueryNetworkStatus(ControlMessage* request);
  void EnableTransmitter();
  void DisableTransmitter();
  void ParseNetStatResponse(const char* text);
  void ReportNetworkStatus();
  void HandleTransmitterStatus();
  void HandleCongestedStatus();
  void HandleSignalQuality();
  void HandleSignalStrength();
  void ReportModemInfo();
  bool SetupModemLine();
  void lowerQuerySelects();
  void traceRequest(std::int32_t code);

  // First: everything below may trace until it is gone.
  std::unique_ptr<CTrace> trace_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<ZanTAPI> zanTAPI_;
  ActiveQueue* eventQueue_;
  ActiveQueue* packetQueue_;
  ActiveQueue controlQueue_;
  ActiveQueue inDataQueue_;
  ActiveQueue outDataQueue_;
  DriverQueues queues_;
  std::unique_ptr<DRConfig> config_;
  Serializer* serializer_;
  ActiveTimer ackTimer_;
  ActiveTimer characterTimer_;
  ActiveTimer queryTimer_;
  std::unique_ptr<DRPacket> rxFrame_;
  std::unique_ptr<DRStateList> states_;
  StateMachine machine_{"DRDriver state", kPortDisabled};
  // Data frames, modem commands and the GO query each have a frame of
  // their own, so nothing sent overwrites a frame the modem may still ask
  // for again. lastSent_ is the one awaiting the modem's ACK (a NAK sends
  // it again, whole).
  std::unique_ptr<DRPacket> txFrame_;
  std::unique_ptr<DRPacket> cmdFrame_;
  std::unique_ptr<DRPacket> goFrame_;
  DRPacket* lastSent_ = nullptr;
  int txDataLength_ = 0;     // the data of the frame in txFrame_
  bool goWaiting_ = false;   // a GO query waits for the line
  int goAsks_ = 0;           // GO queries sent since the last answer from "GO"
  // A command was written once, with no acknowledgement awaited; a modem
  // may still acknowledge it. Until its ACK, its answer or one response
  // time-out, no other frame goes out, so that ACK is never taken for
  // another frame's.
  bool commandOnLine_ = false;
  std::deque<std::string> pendingCommands_;
  std::unique_ptr<DRPacket> lastAck_;
  bool constructionFailed_ = false;
};

// Percentage of a raw 0..255 value, truncated toward zero.
inline std::int32_t DRPercent(std::int32_t raw) { return raw * 100 / 255; }
