#pragma once
// DialDriver: the dial-up network driver behind the driver frame. It dials
// the gateway through the modem line (or answers its call-back), announces
// the client's address, carries packets in dial-up frames, hangs up into
// short hold when idle and redials on demand.
//
// Threads. All state logic runs on the frame's serializer: the three
// queues' handler. The modem line's callbacks (rxBytes on its port's read
// thread, tapiHandler on its own thread) and the timer callbacks only copy
// what they deliver into an item on internalRequestQueue. Lock order: the
// driver's serializer, then the modem line's (taken inside ZanTAPI::write
// and the other forwarders); nothing of the modem line calls back into the
// driver with its lock held.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "driverqueues.h"
#include "psconfig.h"
#include "pspacket.h"
#include "psstates.h"
#include "rdn.h"
#include "statemachine.h"
#include "zan/activequeue.h"
#include "zan/activetimer.h"
#include "zan/controlmessage.h"
#include "zan/trace.h"

class ZanTAPI;
class Serializer;

class DialDriver final : public DialLink {
 public:
  // Internal requests on internalRequestQueue.
  static constexpr std::int32_t modemConnectTimeout = 1027;
  static constexpr std::int32_t requestShortHold = 1028;
  static constexpr std::int32_t requestIdleTick = 1029;
  static constexpr std::int32_t requestRetry = 1030;
  static constexpr std::int32_t requestShutdownTick = 1031;
  static constexpr std::int32_t requestWake = 1032;
  static constexpr std::int32_t requestAddressAck = 1033;
  static constexpr std::int32_t requestRxBytes = 1034;
  static constexpr std::int32_t requestLineEvent = 1035;
  static constexpr std::int32_t requestStartConnecting = 1036;

  static constexpr std::uint32_t kIdleTickMs = 1000;
  static constexpr std::uint32_t kShutdownTickMs = 2000;
  static constexpr std::uint32_t kLineSpeed = 28800;

  DialDriver(Serializer* serializer, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
             std::unique_ptr<DialCfg> config, std::unique_ptr<CTrace> trace, RDNPacketCallback onPacket,
             void* coreContext);
  ~DialDriver() override;
  DialDriver(const DialDriver&) = delete;
  DialDriver& operator=(const DialDriver&) = delete;

  // The start-up stages, counted in initStage; false on a failure.
  bool Start();
  // Undoes exactly what Start reached; afterwards nothing reaches the modem.
  void Teardown();

  ActiveQueue* controlQueue() { return &msgQ_; }
  ActiveQueue* outDataQueue() { return &dataQ_; }

  static void HandleRequest(void* context, QueueItem* item, bool aged);
  static void rxBytes(void* context, const unsigned char* bytes, unsigned int count, unsigned short flags);
  static void tapiHandler(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3);

  // ---- DialLink ----
  DialCfg& cfg() override { return *config_; }
  CTrace& trace() override { return *trace_; }
  void addressFrameSent(const Packet& packet) override;
  void addressAcknowledged() override;
  void terminateReceived() override;

  // ---- used by the states ----
  DialState& state() const { return *dialStateOf(machine_.state()); }
  // The one place a state becomes current: the state machine logs the
  // change with the interface's section, then the entry action runs.
  void ChangeState(DialState& state);
  std::uint16_t WriteToModem(const unsigned char* bytes, std::uint32_t length);
  // Frames packet (owned, freed here) and writes it; true when written.
  bool sendPacket(Packet* packet, std::uint16_t headroom, const char* what);
  std::uint32_t modemConnect();
  std::uint32_t hangup();
  void EnterShortHold();
  void RequestClose();
  void ReportClosed();
  void ReportOpenResult(bool failed, std::int32_t rc, std::uint32_t value);
  void ReportConnected();
  void ReportSuspendResume(bool resume, std::uint32_t value);
  void ReportTransmitter(bool on);
  void ReportSleep(std::uint32_t value);
  int ScheduleRetry(bool immediate);
  void Sleep();
  void addOutgoingPacket(Packet* packet);
  // Frees a packet; one the core handed over is reported as not sent.
  void dropPacket(Packet* packet);
  void freeDeferred();
  // The call went down without the modem line saying so: the modem said
  // "NO CARRIER" in the data, or the port died.
  void lineLost(std::uint32_t mode);
  void deliver(DialPacket& frame);
  void post(ControlMessage* msg);
  void waitAfterCarrier();
  void startIdleTimer();
  void stopConnectTimer() { connectTimer_.stop(); }
  void stopShutdownTimer() { shutdownTimer_.stop(); }
  void stopAddressAckTimer() { addressAckTimer_.stop(); }
  void stopRetryTimer() { retryTimer_.stop(); }
  void startDataQ() { dataQ_.start(); }
  void stopDataQ() { dataQ_.stop(); }
  DialDeframer& deframer() { return deframer_; }
  DialDeframer& shutdownDeframer() { return shutdownDeframer_; }
  bool closing() const { return closing_.load(); }

  // Per driver: the code Initialized last handled (a repeat is silent).
  std::uint32_t lastInitError = 0;
  bool lastInitErrorSet = false;
  std::uint32_t connectAttempts = 0;
  std::uint32_t gatewayInitiated = 0;
  std::uint32_t addrinfRetries = 0;
  std::uint32_t reinitLine = 0;
  std::uint32_t initStage = 0;
  Packet* deferred = nullptr;
  std::uint16_t deferredCount = 0;
  std::uint16_t shortHold = 0;
  std::uint16_t reconnectWanted = 0;
  std::uint16_t carrierLost = 0;
  std::uint16_t asleep = 0;
  std::uint16_t transmitterOff = 0;
  std::uint32_t lastActivity = 0;
  // Bytes the port has handed over (tests wait on it).
  std::atomic<std::uint64_t> rxByteCount{0};

 private:
  void handle(ControlMessage* msg);
  void startConnecting();
  bool setupPhysicalPort();
  void retryTimerFired();
  void shutdownTick();
  void addressAckTimerHandler();
  void lineEvent(std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3);
  void receivedBytes(const unsigned char* bytes, std::uint32_t count, std::uint16_t flags);
  void postInternal(std::int32_t code);
  static void onTimer(void* context, std::int32_t code);
  // The state machine's: a state's name and its entry action.
  static const char* StateName(void* context, int state);
  static void OnStateEntry(void* context, int state);
  void stopTimers();
  // Every packet still on dataQ is answered as not sent (on the serializer).
  void failQueuedPackets();
  // Each core packet ends in exactly one transmitted or failed report.
  void settle(const Packet* packet, bool sent, std::uint32_t length = 0);

  std::unique_ptr<CTrace> trace_;
  std::atomic<bool> closing_{false};
  bool closedReported_ = false;
  // The driver asked the core to close it: the call is not worth a goodbye.
  bool closeAsked_ = false;
  // Call-ended events still due from calls the driver dropped itself; they
  // tell nothing about a dial made since.
  std::uint32_t staleEnds_ = 0;
  // A dial was accepted and its outcome (connected or ended) has not come:
  // a line going out of service then is that dial's failure.
  bool dialPending_ = false;
  // The modem's port failed under a call: the call's end is reported as the
  // port's failure (eErrCommPort), once; the provider's word that the line
  // is out of service then adds nothing. Cleared by the next call.
  bool portLost_ = false;
  bool portLostReported_ = false;
  // The packets of the core that the driver holds and has not reported.
  std::vector<const Packet*> corePackets_;
  RDNPacketCallback onPacket_;
  void* coreContext_;
  std::unique_ptr<ZanTAPI> zanTAPI_;
  ActiveQueue* eventQueue_;
  ActiveQueue* packetQueue_;
  ActiveQueue msgQ_;
  ActiveQueue dataQ_;
  ActiveQueue internalRequestQueue_;
  DriverQueues queues_;
  Serializer* serializer_;
  ActiveTimer connectTimer_;
  ActiveTimer idleTimer_;
  ActiveTimer retryTimer_;
  ActiveTimer shutdownTimer_;
  ActiveTimer wakeTimer_;
  ActiveTimer addressAckTimer_;
  std::unique_ptr<DialCfg> config_;
  DialDeframer deframer_;
  DialDeframer shutdownDeframer_;
  StateMachine machine_{"DialDriver state", kDialDisabled};
  std::unique_ptr<Packet> addrInfCopy_;
};
