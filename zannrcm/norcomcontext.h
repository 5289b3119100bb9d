#pragma once
// NORCOMContext: one NORCOM driver instance behind the six exports, without
// the driver frame. It owns the serializer (its one worker thread), the
// queues and timers, the modem line and the link state, and the nine
// connection states.
//
// Threads. Every state handler, the receiver (PacketHandler) and the queue
// callbacks run on the context's serializer. The exports only queue items
// for it, so nothing reaches the core from inside the core's own call. The
// modem line's threads only copy what they deliver (bytes, events) onto the
// context's queues and wake a sender that waits. The state's time-out and the idle timer
// take the serializer's lock. Lock order: the serializer, then the modem
// line's (inside ZanTAPI::write and the settings calls); the modem line's
// callbacks take neither.
//
// A sender (WriteToCommPort) holds the serializer while it waits for the
// modem's link reply; meanwhile it takes the received bytes itself and runs
// them through the receiver, so a reply ends its wait at once and a frame
// that arrives is queued with its acknowledgement held until the wait ends.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "norcompacket.h"
#include "norcomrx.h"
#include "plat/sync.h"
#include "rdn.h"
#include "statemachine.h"
#include "zan/activequeue.h"
#include "zan/activetimer.h"
#include "zan/controlmessage.h"
#include "zan/serializer.h"
#include "zan/trace.h"

class Packet;
class ZanTAPI;

namespace norcom {

class NORCOMState;

enum class StateId {
  ModemNotReady,
  Initialize,
  Initialize1,
  Initialize2,
  ModemReady,
  EnterShorthold,
  ShortholdMode,
  ShortholdLeave,
  CloseModem,
  Count
};

// Link replies as the link layer records them.
enum LinkReply { kReplyAckE = 0, kReplyAckO = 1, kReplyNak = 2 };

// Protocol times, in milliseconds.
constexpr std::uint32_t kStartupPollMs = 500;
constexpr std::uint32_t kAckWaitMs = 5000;
constexpr std::uint32_t kResetWaitMs = 60000;
constexpr std::uint32_t kConnectWaitMs = 90000;
constexpr std::uint32_t kShortholdIdleMs = 105000;
constexpr std::uint32_t kShortholdPauseMs = 15000;
constexpr std::uint32_t kCloseWaitMs = 30000;
// The core gives a close 10 s. Whatever the modem does, the driver confirms
// the close within this of the core's request: a reply wait in progress, the
// resends and the disconnect's own wait are cut short at it.
constexpr std::uint32_t kCloseBoundMs = 5000;
constexpr std::uint32_t kMaxResends = 3;
// The reply waits of one frame that goes unanswered: the first send and its
// resends (once the modem has been heard).
constexpr std::uint32_t kFrameWaitsMs = (kMaxResends + 1) * kAckWaitMs;
// From the reset request to the reset indication or the start's failure:
// the reset wait, then the ENQ that asks after it with its reply waits.
constexpr std::uint32_t kResetBoundMs = kResetWaitMs + kFrameWaitsMs;
constexpr int kMaxNaksInARow = 10;
constexpr std::uint32_t kMaxStatusTries = 30;
// CONNECT_REQUESTs sent for one connection (the first and the resends on
// the connect wait) before the driver gives up on the gateway.
constexpr std::uint32_t kMaxConnectRequests = 4;
// The data part less marker and MPAK header.
constexpr int kMaxPacketLength = kDataSize - 1 - kMpakHeaderSize;
// The payload whose echo still fits a received frame's data buffer (the
// marker and the CRC share it): the most the MTU may ever be.
constexpr int kMaxReceivePayload = kDataSize - 3 - kMpakHeaderSize;

// Error events of the driver.
constexpr std::uint32_t kEvtNotConnected = 0x80020121u;
constexpr std::uint32_t kEvtDisconnected = 0xC0020137u;
constexpr std::uint32_t kEvtNetworkSpecific = 0x40020144u;

class NORCOMContext : public ReceiverSink {
  // First: the queues and timers below need both until they are gone.
  CTrace trace_{"NORCOMDriver"};
  std::unique_ptr<Serializer> serializer_;

 public:
  NORCOMContext();
  ~NORCOMContext() override;
  NORCOMContext(const NORCOMContext&) = delete;
  NORCOMContext& operator=(const NORCOMContext&) = delete;

  // ---- exports ----
  // Stores the core's side, starts the serializer and the start-up poll.
  // False when the serializer or the context's queues could not start.
  bool Init(void* core, RDNPacketCallback onPacket, RDNEventCallback onEvent, const char16_t* section);
  // Marks the context closing (a waiting sender stops), stops the
  // serializer, ends the modem line (nothing is delivered afterwards), then
  // the timers and queues.
  void ExitBaseObjects();
  // The core's items, queued for the serializer; the context owns them.
  void queueRequest(ControlMessage* request);

  // ---- what the states use ----
  NORCOMState* current() const { return states_[machine_.state()].get(); }
  StateId currentId() const { return static_cast<StateId>(machine_.state()); }
  // Through the frame's state machine: logged once, then the state entered.
  void ChangeState(StateId id);
  void post(ControlMessage* msg);
  // 283 with the section name: rc 17 (time-out), or the port's own error.
  void postOpenFailed(eRC rc = eErrTimeout);
  void postWithSection(eMsg type, eRC rc);
  void queueShutdown();
  bool closing() const { return closing_.load(); }

  // A frame of this primitive with the parameter item of letter and value
  // (none when letter is 0) and the data; null when it does not fit.
  std::unique_ptr<NORCOMPacket> makeFrame(char primitive, char letter, const std::string& value,
                                          const void* data = nullptr, int dataLength = 0);
  void queueFrame(std::unique_ptr<NORCOMPacket> frame);
  // Builds the frame with the current parity and sends it at once.
  // False when the modem did not take it (it stopped answering, or the
  // line failed).
  bool writeFrame(NORCOMPacket& frame);
  void queueStatusCommand();
  void writeStatusCommand();
  void queueConnectRequest();
  void writeConnectRequest();
  void SendDataRequest(Packet* packet);
  void HandleDataIndication(NORCOMPacket* frame);
  void ReplyNetworkSpecific();
  void replyCapabilities();
  void replyStatus(std::uint32_t outOfRange, std::uint32_t linkDown);
  // Packet size and connection id from a CONNECT_CONFIRM or reconnect.
  void takeConnection(const NORCOMPacket& frame);
  std::uint32_t mtu() const {
    if (packetSize <= 35) return 0;
    return static_cast<std::uint32_t>(packetSize - 35 < kMaxReceivePayload ? packetSize - 35 : kMaxReceivePayload);
  }
  // A transmit response: 286 for the data request it answers; none when no
  // data request awaits one (each packet is reported once).
  void transmitResponse();
  // Every packet still held (the one awaiting its transmit response, those
  // queued as frames and those of the core not yet taken) ends with 288
  // before the driver reports its end.
  void settlePackets();
  // 264 to the core, once every packet held has had its end.
  void confirmClose();
  // The driver's time left for the core's close (the whole close wait when
  // the core has not asked); at least 1 ms.
  std::uint32_t closeTimeLeft() const;
  // The driver ends on a failure: 265 once the interface was opened, else
  // 283, each with rc 17; every packet held is refused first.
  void reportFailure();
  // The CONNECT_REQUEST that rebuilds a connection, and its wait.
  void startReconnect();
  void utilityTimerInModemReady();
  bool readConfiguration();
  bool openModemLine();
  std::uint32_t SetupCommPort();

  // Sends one frame (or one link byte) and waits for its link reply, with
  // the resends.
  bool WriteToCommPort(const unsigned char* frame, int length);
  // The receiver's entry: a batch of bytes from the modem.
  void PacketHandler(const unsigned char* bytes, int length);

  CTrace& trace() { return trace_; }

  // ---- fields the states read and write (serializer only) ----
  RDNPacketCallback packetCallback = nullptr;
  RDNEventCallback eventCallback = nullptr;
  void* coreContext = nullptr;
  int packetSize = 0;
  std::string connectionId;
  unsigned char gatewayManBytes[3] = {};
  std::uint32_t GatewayMAN = 0;
  unsigned char terminalManBytes[3] = {};
  std::uint32_t TerminalMAN = 0;
  std::string X121Address;
  std::u16string SerialPort;
  int lastFrameLength = 0;
  std::u16string section;
  std::unique_ptr<ZanTAPI> modemLine;
  bool connected = false;
  std::unique_ptr<Packet> partialPacket;
  bool startupStep = false;
  bool awaitingTransmitResponse = false;
  bool linkDown = false;
  bool closeRequested = false;
  bool alreadySent = false;
  std::uint32_t statusTries = 1;
  int resetEnqs = 0;  // ENQs sent again for a missing reset indication
  // A data request on the line awaits its transmit response.
  bool dataInFlight = false;
  // The core handed over a packet while the connection was down.
  bool dataWaiting = false;
  // A CONNECT_REQUEST after shorthold awaits its CONNECT_CONFIRM; how many
  // were sent for it.
  bool reconnecting = false;
  std::uint32_t connectRequests = 0;
  // The core was told the interface is open (283 rc 0).
  bool interfaceOpen = false;
  // A connected close awaits its DISCONNECT_RESPONSE.
  bool closePending = false;

  // Link state.
  bool lastSentOdd = false;
  LinkReply lastLinkReply = kReplyAckE;
  unsigned char lastReplySent = ACKE;
  bool resetRequestSent = false;
  std::int32_t waitingAccess = 0;
  std::uint32_t resendCount = 1;
  bool resendFlag = false;
  bool resendMarker = false;

  ActiveQueue PacketTxQueue;
  ActiveQueue RxQueue;
  ActiveQueue ActionQueue;
  ActiveTimer ShortholdTimer;
  Serializer& serializer() { return *serializer_; }

  // Bytes the modem line handed over so far, and its events handled (tests
  // wait on them).
  std::atomic<std::uint64_t> rxByteCount{0};
  std::atomic<std::uint32_t> lineEventsHandled{0};
  // Modem lines opened: each reports its start (or its end) as a line event
  // in its own time, which a test on the manual clock waits for.
  std::atomic<std::uint32_t> linesOpened{0};
  // Waits for a link reply begun (their deadline set); and a wake for a
  // waiting sender, which then looks at its deadline and its queue again.
  std::atomic<std::uint32_t> replyWaits{0};
  // A sender is in such a wait now: it holds the serializer until the
  // reply or the deadline.
  std::atomic<bool> inReplyWait{false};
  // The time on the clock that such a wait last looked at before it slept,
  // and the bytes of the modem line dealt with so far: a test on the manual
  // clock sees when the driver has taken in the present.
  std::atomic<std::uint64_t> replyWaitSaw{~std::uint64_t{0}};
  std::atomic<std::uint64_t> rxBytesTaken{0};
  // The current state, for those that may not take the serializer.
  std::atomic<StateId> stateNow{StateId::ModemNotReady};
  void wakeSender() { lineWake_.set(); }

  // ---- callbacks ----
  static void TxQCallback(void* context, QueueItem* item, bool aged);
  static void RxQCallback(void* context, QueueItem* item, bool aged);
  static void ActionQCallback(void* context, QueueItem* item, bool aged);
  static void ShortholdTimerCallback(void* context);
  static void OnLineEvent(void* context, std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3);
  static void OnLineData(void* context, const unsigned char* bytes, unsigned int count, unsigned short flags);

  // The current state's wait (the machine's timer): ended by the next
  // change or by stopStateTimer(); its end reaches OnStateTimer.
  void startStateTimer(std::uint32_t ms);
  void stopStateTimer();
  // The shorthold pause is over (the state's wait, or the idle timer).
  void leaveShortholdPause();

 private:
  static void RequestQCallback(void* context, QueueItem* item, bool aged);
  static void LineQCallback(void* context, QueueItem* item, bool aged);
  void handleLineItem(QueueItem* item);
  // The state machine's: a state's name and its entry.
  static const char* StateName(void* context, int state);
  static void OnStateEntry(void* context, int state);
  static void OnStateTimer(void* context, int state);
  // On the serializer's thread, which owns them: stops both timers and
  // refuses every packet still held.
  void finishOnSerializer();
  enum class WaitResult { Signalled, Timeout, Closed };
  WaitResult waitForReply(std::uint32_t ms);
  void writeLink(unsigned char b);
  bool writeBytes(const unsigned char* bytes, int length);
  void modemSilent();
  bool firstReply() const;

  // ReceiverSink
  void onLinkReply(unsigned char reply) override;
  void onEnq() override;
  void onBadFrame(BadFrame why) override;
  void onFrame(std::unique_ptr<NORCOMPacket> frame) override;
  void onStray(unsigned char b) override;

  std::atomic<bool> closing_{false};
  // When the core's close is to be confirmed by, on the driver's clock (0:
  // no close asked). A frame that goes unanswered once the core asked is not
  // sent again, and no reply is waited for past it.
  std::atomic<std::uint64_t> closeBy_{0};
  // The parity of the last frame taken from the modem; none before the
  // first.
  std::optional<bool> lastFrameEven_;
  bool exited_ = false;
  bool started_ = false;
  bool running_ = false;  // the serializer's thread takes work
  // The core's requests and packets, and what the modem line delivered
  // (bytes on lineQueue_, events on lineEvents_).
  ActiveQueue requestQueue_;
  ActiveQueue lineQueue_;
  ActiveQueue lineEvents_;
  // Set by the modem line with every delivery and by the exit: a waiting
  // sender looks at its queue again.
  plat::Event lineWake_{plat::Event::AutoReset};
  bool replySignalled_ = false;
  // The frame awaiting its reply is a lone ENQ: the modem answers it with
  // its last reply, which is bound to repeat the one before.
  bool enqAwaiting_ = false;
  bool lineGone_ = false;
  // A reassembly was dropped: its remaining pieces are answered, not kept.
  bool droppingPieces_ = false;
  NORCOMReceiver receiver_{*this};
  std::unique_ptr<NORCOMState> states_[static_cast<int>(StateId::Count)];
  StateMachine machine_{"NORCOMContext state", static_cast<int>(StateId::ModemNotReady)};
};

}  // namespace norcom
