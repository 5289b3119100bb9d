#pragma once
// Mbx: the Mobitex network driver behind the driver frame. It opens the
// modem's serial line with a pass-through call of the modem line, brings
// the MASC link up with the modem (MASC 1 or 2), learns its own MAN and then
// carries the core's packets as MPAKs, one frame on the line at a time.
//
// Threads. All of the driver's work runs on the frame's serializer: the
// queue handler there, the nine clock callbacks under its lock. The modem
// line's threads (its serial read thread and its own serializer) only copy
// what they deliver into a message on the control queue. Lock order: the
// driver's serializer, then the modem line's (taken inside ZanTAPI::write
// and the other forwarders); the modem line's callbacks never take the
// driver's.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "masc_lwr.h"
#include "masc_upr.h"
#include "mbxparam.h"
#include "mpak.h"
#include "statemachine.h"
#include "zan/activequeue.h"
#include "zan/activetimer.h"
#include "zan/controlmessage.h"
#include "zan/trace.h"

class ZanTAPI;
class Serializer;
class Packet;

class Mbx final : public masc::RxSink {
 public:
  // Internal message types on the control queue.
  static constexpr std::int32_t kPoll = 136;
  static constexpr std::int32_t kTrySendMpak = 187;
  static constexpr std::int32_t kFrameSubtype = 1024;
  static constexpr std::int32_t kRxBytes = 1025;    // bytes or line flags from the port
  static constexpr std::int32_t kLineEvent = 1026;  // an event of the modem line
  // An MPAK the modem or the network refused as invalid.
  static constexpr std::uint32_t kEvtIllegalMpak = 0xC0020152u;

  // The delivery-report clock of a taken item.
  static constexpr std::uint32_t kSackMs = 10000;
  static constexpr std::uint16_t kItems = 11;
  static constexpr std::uint16_t kSystemItem = 10;
  static constexpr std::uint16_t kEndOfList = 15;
  static constexpr std::uint8_t kNoItem = 0xFF;

  enum ItemState : std::uint16_t { isFree = 0, isQueued = 1, isSent = 2, isTaken = 3 };
  enum Sleep { awake = 0, asleep = 1, waking = 2 };

  Mbx(Serializer* serializer, ActiveQueue* eventQueue, ActiveQueue* packetQueue, const char16_t* section);
  ~Mbx() override;
  Mbx(const Mbx&) = delete;
  Mbx& operator=(const Mbx&) = delete;

  // The start-up, counted step by step; false on a failure (reported).
  bool init(const char16_t* extra);
  // Undoes exactly the steps init completed; afterwards nothing reaches the
  // modem or the frame.
  void exit();

  ActiveQueue* controlQueue() { return &controlQueue_; }
  ActiveQueue* dataQueue() { return &dataQueue_; }
  CTrace& trace() { return *trace_; }

  // Queue delivery (both queues), on the serializer.
  static void queueHandler(void* context, QueueItem* item, bool aged);
  // The modem line's callbacks, on its threads: handed to the serializer.
  static void rxData(void* context, const unsigned char* bytes, unsigned int count, unsigned short flags);
  static void tapiHandler(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3);

  // The clocks' callbacks (zan/lockedtimer.h): run under this serializer's
  // lock, none once the driver exits.
  Serializer& clockSerializer() { return *serializer_; }
  bool clocksClosed() const { return exiting_; }

  // ---- what tests read (under the serializer's lock) ----
  int linkState() const { return machine_.state(); }
  int lineMode() const { return lineMode_; }
  std::uint32_t gap() const { return gap_; }
  std::uint32_t intraMargin() const { return intraMargin_; }
  std::uint32_t ackMargin() const { return ackMargin_; }
  bool transmitterOn() const { return transmitterOn_; }
  bool coverage() const { return coverage_; }
  std::uint32_t ownMan() const { return ownMan_; }
  int networkStatus() const { return networkStatus_; }
  int congested() const { return congested_; }
  std::uint16_t queueLength() const { return queueLength_; }
  std::uint16_t initSteps() const { return initSteps_; }
  const MbxParams& params() const { return params_; }
  int itemState(int i) const { return items_[static_cast<std::size_t>(i)].state; }
  bool powerSaving() const { return powerSaving_; }
  int sleepState() const { return sleep_; }
  bool lineOpen() const { return zanTAPI_ != nullptr; }
  bool flowOn() const { return mascFlowOn_; }
  bool dataQueueRunning() const { return lastFlowFlag_ != 0; }
  // Bytes the port has handed over so far (tests wait on it).
  std::atomic<std::uint64_t> rxByteCount{0};

  // RxSink: the receiver's findings become control messages.
  void longFrame(unsigned char type, const char* text, std::size_t textLength, const unsigned char* data,
                 std::size_t dataLength) override;
  void ackFrame(unsigned char ack) override;
  void protocolFrame(const char* text) override;
  void shortFrame(unsigned char type) override;
  void repeatRequest(unsigned char frameType) override;
  void lineBreak() override;
  void startWatchdog(std::uint32_t ms) override;
  void stopWatchdog() override;
  void note(const char* what, int value) override;

 private:
  struct Item {
    std::uint16_t next = kEndOfList;
    std::uint16_t state = isFree;
    std::uint16_t length = 0;
    std::uint16_t pdu = 0;
    std::uint32_t queuedAt = 0;
    std::uint16_t header = 0;     // header bytes in front of the payload
    std::uint16_t sends = 0;      // times written to the modem
    std::uint32_t netAckDue = 0;  // tick by which the network reports it
    std::unique_ptr<Packet> packet;
    std::vector<unsigned char> system;  // item 10's bytes
    const unsigned char* data() const;
  };

  // ---- shell (mobitex2.cpp) ----
  void handle(std::int32_t type, ControlMessage* msg);
  void handleLineEvent(ControlMessage* msg);
  void handleRx(ControlMessage* msg);
  void post(ControlMessage* msg);
  void postPacket(ControlMessage* msg);
  void postInternal(std::int32_t type);
  void interfaceStatus(eMsg subtype);
  void logEvent(std::uint32_t code);
  // The modem line's object; false (out of memory logged) when it cannot
  // be had.
  bool makeLine();
  bool openLine();
  void closeLine();

  // ---- link (masc_upr: mbx_link.cpp) ----
  void changeState(int state, const char* caller);
  // The link state machine's: a state's name, and its entry.
  static const char* linkStateName(void* context, int state);
  static void onLinkEntry(void* context, int state);
  bool setupPhysical();
  void resetFlags(bool full);
  void sendInitFrame(int version, bool full);
  void mascStartup();
  void handleInitFrame(const char* text);
  void handleAck(unsigned char c);
  void trySendFrame(bool initFinished);
  void teardown(char reason, bool tryRestart);
  void mascClose();
  void mascSleepMode(bool enter);
  void mascCommParm();
  void applyParams(const masc::InitParams& p);
  void toggleAndAck();
  void repeatLastFrame();
  void startRack(std::uint32_t frameLength);
  std::size_t writeShort(const char* frame, std::size_t length);
  std::uint16_t writeLong(int format, unsigned char type, const std::string& text, const unsigned char* data,
                          std::size_t dataLength, bool intoBuffer);
  void writeParameterFrame();
  void mascInit();
  void mascExit();
  void rackTimeout();
  void sackTimeout();
  void interFrameTimeout();
  void pauseTimeout();
  void initResponseTimeout();
  void intraFrameTimeout();
  void congestTimeout();
  void netAckTimeout();
  void armNetAck();
  void stopClocks();

  // ---- MPAK (mpak: mbx_mpak.cpp) ----
  void mpakInit();
  void mpakHandle(std::int32_t type, ControlMessage* msg);
  void mpakHandleTxData(std::unique_ptr<Packet> packet);
  void packetAdd(std::unique_ptr<Packet> packet, std::uint16_t header);
  void packetRemove(std::uint16_t item);
  std::uint8_t nextMpak(bool dataAllowed);
  void releaseItem(std::uint16_t item, bool keepListed);
  void dropItem(std::uint16_t item, const char* why);
  void linkLost();
  void rememberEnded(std::uint16_t item);
  int returnedItem(const unsigned char* payload, std::size_t length) const;
  bool wentOut(std::uint16_t item) const;
  void networkDelivery(std::uint16_t item);
  void negativeDelivery(std::uint16_t item);
  void resetItems();
  void queueSystemMpak(const unsigned char* bytes, std::size_t length);
  bool trySendMpak();
  void mpakHandleAck(std::uint16_t item);
  void mpakHandleNack(std::uint16_t item);
  void mpakHandleRxData(std::unique_ptr<Packet> packet);
  void calcNetworkStatus();
  void startAging();
  void notifyModemStatus(int value);
  void notifyFlow(bool on);
  void notifyShutdown(char reason, bool tryRestart);
  void mpakNotifyPowerMode(std::uint32_t mode);
  bool dataMayGo() const;

  // ---- requests and reports (mbx_reports.cpp) ----
  void handleFrameMessage(std::int32_t type, ControlMessage* msg);
  void handleFullFrame(const char* text, std::unique_ptr<Packet> packet);
  void handleStatusAnswer(const char* text);
  void handleDeliveryReport(const char* text);
  void handleErrorCode(std::uint32_t code);
  void tryNetworkSpecificReply();
  void notSupported(std::int32_t type, std::int32_t value1);

  // First: everything below may trace until it is gone.
  std::unique_ptr<CTrace> trace_;
  std::string section_;
  std::u16string sectionWide_;
  Serializer* serializer_;
  ActiveQueue* eventQueue_;
  ActiveQueue* packetQueue_;
  ActiveQueue controlQueue_;
  ActiveQueue dataQueue_;
  std::unique_ptr<ZanTAPI> zanTAPI_;
  std::uint16_t initSteps_ = 0;
  // Counts the modem lines closed: what an earlier line delivered is dropped.
  std::atomic<std::uint32_t> lineNumber_{0};
  bool exiting_ = false;  // under the serializer's lock
  // The serializer's thread, as its handlers and clocks see it: the exit
  // tells by it whether it runs there.
  std::atomic<std::uint32_t> serializerThread_{0};
  bool closeAsked_ = false;  // eRdn_Close posted: the core is to close the driver
  MbxParams params_;

  ActiveTimer congestClock_;
  ActiveTimer intraFrameClock_;
  ActiveTimer interFrameClock_;
  ActiveTimer rackClock_;
  ActiveTimer netAckClock_;
  ActiveTimer sackClock_;
  ActiveTimer pauseClock_;
  ActiveTimer agingClock_;
  ActiveTimer initResponseClock_;
  // The link's states. Its clocks belong to frames and exchanges, not to
  // a state, so the machine starts no timer of its own.
  StateMachine machine_{"link state", masc::comPortOff};

  // Receiver and transmit buffer.
  masc::Receiver rx_;
  std::array<unsigned char, masc::kFrameBuffer> txBuf_{};
  std::uint16_t lastFrameLength_ = 0;  // L of the frame in txBuf_; 0 nothing to repeat
  std::uint16_t lastFrameOnLine_ = 0;

  // Link.
  int lineMode_ = masc::kLine7Bit;
  std::uint32_t baudInUse_ = 9600;
  std::uint32_t intraMargin_ = 500;
  std::uint32_t gap_ = 0;
  std::uint32_t ackMargin_ = 10000;
  bool gapElapsed_ = true;
  int rackRetries_ = 0;
  int sackRetries_ = 0;
  bool serviceBlocked_ = false;
  bool mpakRefused_ = false;
  bool pausing_ = false;
  int sleep_ = awake;
  bool transmitterOn_ = true;
  bool coverage_ = false;
  bool dieMode_ = false;
  unsigned char ourAck_ = '-';
  bool paramsAnswered_ = false;  // our '%' frame answered the modem's: repeat it on '!'
  unsigned char lastRxAck_ = '-';
  std::uint8_t lastItemSent_ = kNoItem;
  std::uint16_t pending_ = 0;
  std::uint16_t deferred_ = 0;
  std::uint16_t waitingForInitResponse_ = 0;
  std::uint16_t initAttempts_ = 0;
  bool reportReinit_ = false;
  // Restarts and init frames since the link was last up: a modem that never
  // completes the start is given up after a few.
  int restarts_ = 0;
  int initSends_ = 0;
  bool linkGone_ = false;  // torn down for good: packets fail at once
  std::uint32_t refusalDue_ = 0;
  // Payloads of packets failed while the network had them: should it
  // return one afterwards, its failure was reported already.
  std::deque<std::vector<unsigned char>> endedInFlight_;

  // MPAK.
  int modemStatus_ = 0;
  bool mascFlowOn_ = false;
  bool powerSaving_ = false;
  bool terminalManOk_ = false;
  bool flexlistOk_ = false;
  bool firstAckOk_ = false;
  int congested_ = 0;
  int networkStatus_ = mpak::mtfadeOut;
  bool closing_ = false;
  bool opened_ = false;  // the core heard the interface open (in coverage once)
  std::uint16_t pduNumber_ = 0;
  std::uint16_t lastFlowFlag_ = 0;
  std::uint16_t mpakRequests_ = 0;
  std::uint8_t mpakRequest_ = kNoItem;
  std::array<Item, kItems> items_{};
  std::uint16_t head_ = kEndOfList;
  std::uint16_t tail_ = kEndOfList;
  std::uint16_t queueLength_ = 0;
  std::uint16_t freeSearch_ = 0;
  std::array<unsigned char, 12> listAnswer_{};
  std::array<unsigned char, 9> powerMode_{};

  // The modem's answers.
  std::uint32_t ownMan_ = 0;
  std::string qAnswer_;
  std::string z01Answer_;
  std::string z02Answer_;
  bool networkSpecificAsked_ = false;
  std::uint32_t networkSpecificDue_ = 0;
};
