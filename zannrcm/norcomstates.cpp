/*
 * Implements the driver's states as NORCOMState subclasses that makeState creates from a StateId.
 * Each handler works on the shared NORCOMContext, whose flags (connected, reconnecting,
 * awaitingTransmitResponse, linkDown, dataWaiting, alreadySent, closePending, closeRequested)
 * carry decisions from one state to the next. ModemNotReady reads the configuration, opens the
 * line and prepares the queues. From Initialize, which sends ENQ and waits for a reset indication
 * 'X', start-up goes through Initialize1 (status commands until in range) and Initialize2 (connect
 * request until the confirm 'g') to ModemReady. A disconnect indication 'x' leads to the shorthold
 * states, where ShortholdLeave asks for the connection again; CloseModem disconnects and answers
 * the close. Every handler takes ownership of the frame or request it is given, and requests a
 * state does not answer itself go to sharedRequest.
 */
#include "norcomstates.h"

#include <cstdlib>
#include <memory>

#include "plat/winconst.h"
#include "zan/zantapi.h"

namespace norcom {
namespace {

constexpr const char* kNorcomstatesLocation = "norcomstate";

// The status answer says the satellite is in range when its ninth data
// byte is 'O'; a shorter answer says nothing, so it is out of range.
bool inRange(const NORCOMPacket& frame) {
  // The data length counts the marker and the two CRC bytes, hence minus 3, and the ninth data
  // byte sits at index 9 because index 0 is the marker. Example: a data length of 12 gives 9 data
  // bytes and reads data()[9].
  const int dataBytes = frame.GetDataLength() - 3;  // without marker and CRC
  return dataBytes >= 9 && frame.data()[1 + 8] == 'O';
}

bool isConnectionId(const NORCOMPacket& frame, const std::string& id) {
  // The ids are compared as numbers, so 042 and 42 match; text that atoi cannot read counts as 0
  // on either side.
  return std::atoi(frame.FindParameter('I').c_str()) == std::atoi(id.c_str());
}

// ---------------------------------------------------------------- ModemNotReady

class ModemNotReady final : public NORCOMState {
 public:
  ModemNotReady() : NORCOMState("NORCOM_ModemNotReady") {}

  void Enter(NORCOMContext* c) override {
    c->trace().TraceDetail(kNorcomstatesLocation, "Entering the ModemNotReady state");
    // The action queue is prepared before the configuration is read, so it exists on every return
    // path below.
    c->ActionQueue.init(&NORCOMContext::ActionQCallback, c, &c->serializer());
    // Nothing is opened with values that were not read.
    if (!c->readConfiguration()) return;
    if (!c->openModemLine()) {
      // Whether or not the line reports its end, the start has failed.
      c->queueShutdown();
      return;
    }
    // An init result of 0 is a failure. When the transmit queue's init fails, the receive queue is
    // never initialised, because || stops at the first true operand.
    if (c->PacketTxQueue.init(&NORCOMContext::TxQCallback, c, &c->serializer()) == 0 ||
        c->RxQueue.init(&NORCOMContext::RxQCallback, c, &c->serializer()) == 0) {
      c->trace().TraceDetail(kNorcomstatesLocation, "Error initializing the Packet transmit queue with error code %d", 0);
      c->trace().LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
      c->queueShutdown();
      return;
    }
    c->trace().TraceDebug(kNorcomstatesLocation, "--> Starting RxQueue <--");
    // Only the receive queue starts here; the action queue starts in Initialize, and the transmit
    // queue only in later states.
    c->RxQueue.start();
    c->trace().TraceDebug(kNorcomstatesLocation, "ZANdor Base Objects within the ModemNotReady::HandleRDNInitCall successful");
  }

  void HandleTAPIEvent(NORCOMContext* c, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                       std::uint32_t p3) override {
    c->trace().TraceDebug(kNorcomstatesLocation,
                          "NORCOM_ModemNotReady:HandleTAPIEvent called with dwMsg = %ld, dwParam1 = %ld, dwParam2 = "
                          "%ld, dwParam3 = %ld",
                          static_cast<long>(event), static_cast<long>(p1), static_cast<long>(p2), static_cast<long>(p3));
    if (event == ZANTAPI_EVENT_ENDED) {
      c->trace().TraceDetail(kNorcomstatesLocation, "NORCOM_ModemNotReady:HandleTAPIEvent - lost carrier");
      c->trace().TraceDetail(kNorcomstatesLocation, "Action Queue shutting objects down...(PRE-INIT)");
      // The state changes to CloseModem before the open failure is posted.
      c->ChangeState(StateId::CloseModem);
      // A port another program holds is not a modem that went quiet: the
      // core is told so, not that it waited in vain.
      c->postOpenFailed(p2 == static_cast<std::uint32_t>(plat::LINEERR_ALLOCATED) ? eErrCommPort : eErrTimeout);
    } else if (event == ZANTAPI_EVENT_CONNECTED) {
      c->trace().TraceDetail(kNorcomstatesLocation, "NORCOM_ModemNotReady:HandleTAPIEvent - commport initialized");
      // Once the line is connected, the port is set up first and then the kStartupPollMs wait
      // begins.
      c->SetupCommPort();
      c->startStateTimer(kStartupPollMs);
    } else {
      c->trace().TraceDebug(kNorcomstatesLocation, "NORCOM_ModemNotReady::HandleTAPIEvent - unknown tapi event");
    }
  }

  // Frames that arrive before start-up are dropped unread.
  void HandleReceivedPacket(NORCOMContext*, NORCOMPacket* frame) override { delete frame; }

  void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) override {
    refusePacket(c, frame, "RDNSendPacket called from the ModemNotReady State.");
  }

  void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* request) override {
    notReadyRequest(c, request);
  }

  // The requests before the modem is reset.
  static void notReadyRequest(NORCOMContext* c, ControlMessage* raw) {
    // The request is held by unique_ptr so it is freed on every return; sharedRequest gets the raw
    // pointer and does not own it.
    std::unique_ptr<ControlMessage> request(raw);
    c->trace().TraceDebug(kNorcomstatesLocation, "RDNHandleAPIRequest called with request %d", static_cast<int>(raw->getMsgType()));
    switch (raw->getMsgType()) {
      // A close is confirmed at once, capabilities get no answer at all, and status is answered
      // (1, 0); any other request is handled as in every state.
      case eMsg_CloseInterface: c->confirmClose(); return;
      case eMsg_NetworkCapabilities: return;
      case eMsg_NetworkStatus: c->replyStatus(1, 0); return;
      default: break;
    }
    sharedRequest(c, raw);
  }
};

// ---------------------------------------------------------------- Initialize

class Initialize final : public NORCOMState {
 public:
  Initialize() : NORCOMState("NORCOM_Initialize") {}

  void Enter(NORCOMContext* c) override {
    c->trace().TraceDetail(kNorcomstatesLocation, "Entering the Initialize state");
    // The action queue, prepared in ModemNotReady, starts only now.
    c->ActionQueue.start();
    // The modem's first link reply makes the link layer send the reset.
    const unsigned char enq = ENQ;
    c->WriteToCommPort(&enq, 1);
  }

  void HandleReceivedPacket(NORCOMContext* c, NORCOMPacket* raw) override {
    std::unique_ptr<NORCOMPacket> frame(raw);
    c->trace().TraceDebug(kNorcomstatesLocation, "--> Stopping RxQueue <--");
    // The receive queue is stopped while the frame is handled and started again on both paths.
    c->RxQueue.stop();
    // Only a reset indication 'X' moves on, and the state changes before AdapterInitialized is
    // posted; any other frame is traced and the state stays.
    if (frame->primitive() == 'X') {
      c->ChangeState(StateId::Initialize1);
      c->trace().TraceDetail(kNorcomstatesLocation, "RESET_INDICATION packet received in the Initialize state");
      c->post(new ControlMessage(eMsg_AdapterInitialized, eOK));
    } else {
      dumpPrimitive(c, "Unexpected Packet Received while expecting a reset indication. Primitive is:", *frame);
    }
    c->trace().TraceDebug(kNorcomstatesLocation, "--> Starting RxQueue <--");
    c->RxQueue.start();
  }

  void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) override {
    refusePacket(c, frame, "RDNSendPacket called from the NORCOM_Initialize State.");
  }

  void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* request) override {
    c->trace().TraceDebug(kNorcomstatesLocation, "RDNHandleAPIRequestCall called from the NORCOM_Initialize State.");
    ModemNotReady::notReadyRequest(c, request);
  }
};

// ---------------------------------------------------------------- Initialize1

class Initialize1 final : public NORCOMState {
 public:
  Initialize1() : NORCOMState("NORCOM_Initialize1") {}

  void Enter(NORCOMContext* c) override {
    c->trace().TraceDetail(kNorcomstatesLocation, "Entering the Initialize1 state");
    // Each entry queues one status command; its answer 'R' is handled below.
    c->queueStatusCommand();
  }

  void HandleReceivedPacket(NORCOMContext* c, NORCOMPacket* raw) override {
    std::unique_ptr<NORCOMPacket> frame(raw);
    c->trace().TraceHex(kNorcomstatesLocation, frame->data(), frame->GetDataLength());
    if (frame->primitive() != 'R') {
      dumpPrimitive(c, "Unexpected Packet Received while expecting a command response. Primitive is:", *frame);
      return;
    }
    if (inRange(*frame)) {
      c->ChangeState(StateId::Initialize2);
      c->trace().TraceDetail(kNorcomstatesLocation, "Satellite is in range, proceeding with connection");
      return;
    }
    c->trace().TraceDetail(kNorcomstatesLocation, "Satellite out of range, checking again...");
    // The limit is tested before the count is raised, so the shutdown comes on the first
    // out-of-range answer after statusTries exceeds kMaxStatusTries. Until then, each such answer
    // queues one more command.
    if (c->statusTries > kMaxStatusTries) {
      c->trace().TraceDetail(kNorcomstatesLocation, "Couldn't establish a connection with the satellite...shutting down");
      c->trace().LogErrorMsg(ZAN_EVT_NO_COVERAGE, ZAN_LOCATION, "%s", "NORCOM");
      c->queueShutdown();
      return;
    }
    c->queueStatusCommand();
    ++c->statusTries;
  }

  void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) override {
    refusePacket(c, frame, "RDNSendPacket called from the NORCOM_Initialize1 State.");
  }

  void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* raw) override {
    std::unique_ptr<ControlMessage> request(raw);
    c->trace().TraceDebug(kNorcomstatesLocation, "RDNHandleAPIRequestCall called from the NORCOM_Initialize1 State.");
    // Capabilities get no answer here and status is answered (0, 0).
    if (raw->getMsgType() == eMsg_NetworkCapabilities) return;
    if (raw->getMsgType() == eMsg_NetworkStatus) return c->replyStatus(0, 0);
    sharedRequest(c, raw);
  }
};

// ---------------------------------------------------------------- Initialize2

class Initialize2 final : public NORCOMState {
 public:
  Initialize2() : NORCOMState("NORCOM_Initialize2") {}

  void Enter(NORCOMContext* c) override {
    c->trace().TraceDetail(kNorcomstatesLocation, "Entering the Initialize2 state");
    // connectRequests restarts at 1 for the request queued next, and the kConnectWaitMs wait
    // starts after it.
    c->connectRequests = 1;
    c->queueConnectRequest();
    c->startStateTimer(kConnectWaitMs);
  }

  void HandleReceivedPacket(NORCOMContext* c, NORCOMPacket* raw) override {
    std::unique_ptr<NORCOMPacket> frame(raw);
    c->trace().TraceDebug(kNorcomstatesLocation, "--> Stopping RxQueue <--");
    c->RxQueue.stop();
    switch (frame->primitive()) {
      // A disconnect indication ends the start. connected is cleared before CloseModem is entered,
      // so CloseModem's Enter takes its unconnected branch and stops the queues and timers without
      // sending a disconnect.
      case 'x':
        c->trace().TraceDetail(kNorcomstatesLocation, "Received Disconnect Indication with cause %d and diagnostic %d",
                               std::atoi(frame->FindParameter('C').c_str()), std::atoi(frame->FindParameter('D').c_str()));
        c->trace().LogErrorMsg(kEvtDisconnected, ZAN_LOCATION, nullptr);
        c->connected = false;
        c->postOpenFailed();
        c->ChangeState(StateId::CloseModem);
        break;
      case 'g':
        // The connection's values are taken before ModemReady is entered. Capabilities are replied
        // before OpenInterface is reported, and interfaceOpen and connected are set last.
        c->takeConnection(*frame);
        c->ChangeState(StateId::ModemReady);
        c->trace().TraceDetail(kNorcomstatesLocation, "CONNECT_CONFIRM packet received in the Initialize state");
        c->replyCapabilities();
        c->postWithSection(eMsg_OpenInterface, eOK);
        c->interfaceOpen = true;
        c->connected = true;
        break;
      default:
        dumpPrimitive(c, "Unexpected Packet Received while expecting a connect confirm indication. Primitive is:",
                      *frame);
        break;
    }
    c->trace().TraceDebug(kNorcomstatesLocation, "--> Starting RxQueue <--");
    c->RxQueue.start();
  }

  void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) override {
    refusePacket(c, frame, "RDNSendPacketCall called from the Initialize2 state");
  }

  void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* raw) override {
    std::unique_ptr<ControlMessage> request(raw);
    c->trace().TraceDebug(kNorcomstatesLocation, "RDNHandleAPIRequest called from the Initialize2 state");
    // Unlike in Initialize1, capabilities reach sharedRequest and are answered.
    if (raw->getMsgType() == eMsg_NetworkStatus) return c->replyStatus(0, 0);
    sharedRequest(c, raw);
  }
};

// ---------------------------------------------------------------- ModemReady

class ModemReady final : public NORCOMState {
 public:
  ModemReady() : NORCOMState("NORCOM_ModemReady") {}

  void Enter(NORCOMContext* c) override { c->trace().TraceDetail(kNorcomstatesLocation, "Entering the ModemReady state"); }

  void HandleReceivedPacket(NORCOMContext* c, NORCOMPacket* raw) override {
    c->trace().TraceDebug(kNorcomstatesLocation, "--> Stopping RxQueue HandleRcvPkt()<--");
    c->RxQueue.stop();
    c->trace().TraceDebug(kNorcomstatesLocation, "--> Stopping TxQueue HandleRcvPkt()<--");
    // Both queues are stopped for the handling, and each branch below decides on its own whether
    // the transmit queue starts again.
    c->PacketTxQueue.stop();
    // A data indication is handed on with its ownership, and the return skips the receive-queue
    // restart at the end of this method.
    if (raw->primitive() == 'd') {
      c->HandleDataIndication(raw);
      return;
    }
    std::unique_ptr<NORCOMPacket> frame(raw);
    switch (frame->primitive()) {
      case 'g':
        c->trace().TraceDetail(kNorcomstatesLocation, "Received Connect Confirm Indication");
        // A confirm counts as a repeat only while connected, not reconnecting and with the same
        // connection id. The transmit queue then restarts only when no transmit response is
        // awaited.
        if (c->connected && !c->reconnecting && isConnectionId(*frame, c->connectionId)) {
          // The connection made is confirmed again (a request sent again on
          // its wait was answered too): nothing changes, the data request
          // on its way included.
          c->trace().TraceDetail(kNorcomstatesLocation, "Connect confirm of the present connection again, ignored");
          if (!c->awaitingTransmitResponse) c->PacketTxQueue.start();
          break;
        }
        // Any other confirm makes a new connection: the core is told it may resume and is in
        // range, the flags are updated and the transmit queue starts.
        c->takeConnection(*frame);
        c->trace().TraceDetail(kNorcomstatesLocation, "CONNECT_CONFIRM packet received in the Initialize state");
        c->post(new ControlMessage(eMsg_ResumeInterface, eOK));
        c->post(new ControlMessage(eMsg_NetworkInRange, eOK));
        c->linkDown = false;
        c->awaitingTransmitResponse = false;
        c->connected = true;
        c->trace().TraceDebug(kNorcomstatesLocation, "--> Starting TxQueue <--");
        c->PacketTxQueue.start();
        break;
      // A transmit response frees the transmit queue again before transmitResponse is called.
      case 't':
        c->trace().TraceDebug(kNorcomstatesLocation, "Received Data Transmit Response");
        c->awaitingTransmitResponse = false;
        c->trace().TraceDebug(kNorcomstatesLocation, "--> Restarting PacketTxQueue HandleRcvPkt()<--");
        c->PacketTxQueue.start();
        c->transmitResponse();
        break;
      case 'x': {
        // Diagnostics 152 and 134 only choose the trace text; every disconnect indication takes
        // the same path.
        const int diagnostic = std::atoi(frame->FindParameter('D').c_str());
        c->trace().TraceDetail(kNorcomstatesLocation, "Received Disconnect Indication with cause %d and diagnostic %d",
                               std::atoi(frame->FindParameter('C').c_str()), diagnostic);
        c->trace().TraceDebug(kNorcomstatesLocation, "--> Stopping TxQueue <--");
        c->PacketTxQueue.stop();
        c->trace().TraceDetail(kNorcomstatesLocation, diagnostic == 152   ? "Satellite has gone out of range"
                                          : diagnostic == 134 ? "--> RAM Connection to the GW is down <--"
                                                              : "--> Disconnected from NORCOM <--");
        // connected is cleared before EnterShorthold is entered, so its Enter posts
        // SuspendInterface and moves straight to ShortholdMode without a disconnect request. The
        // transmit queue stays stopped.
        c->connected = false;
        c->post(new ControlMessage(eMsg_NetworkOutOfRange, eOK));
        c->ShortholdTimer.stop();
        c->linkDown = true;
        c->reconnecting = false;
        c->ChangeState(StateId::EnterShorthold);
        break;
      }
      default:
        dumpPrimitive(c, "Unknown Packet received in the ModemReady State...Primitive is:", *frame);
        // An unknown frame leaves the state as it is and restarts the transmit queue unless a
        // transmit response is awaited.
        if (!c->awaitingTransmitResponse) {
          c->trace().TraceDebug(kNorcomstatesLocation, "--> Starting TxQueue <--");
          c->PacketTxQueue.start();
        }
        break;
    }
    c->trace().TraceDebug(kNorcomstatesLocation, "--> Starting RxQueue exit-HandleRcvPkt()<--");
    c->RxQueue.start();
  }

  void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) override {
    c->trace().TraceDebug(kNorcomstatesLocation, "RDNSendPacketCall called from the ModemReady state");
    // In ModemReady the core's packet is queued at once, and queueFrame takes ownership of it.
    c->queueFrame(std::unique_ptr<NORCOMPacket>(frame));
  }

  void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* raw) override {
    std::unique_ptr<ControlMessage> request(raw);
    if (raw->getMsgType() == eMsg_CloseInterface) {
      // Reported when the disconnect is answered, or after its wait. Without
      // a connection (lost, being rebuilt) there is nothing to disconnect:
      // the close is answered at once.
      const bool wasConnected = c->connected;
      // CloseModem's Enter acts on connected: when it is set, Enter queues the disconnect and sets
      // closePending. That is why connected is read into wasConnected first.
      c->ChangeState(StateId::CloseModem);
      if (!wasConnected) c->confirmClose();
      return;
    }
    sharedRequest(c, raw);
  }
};

// ---------------------------------------------------------------- the two shorthold states

class EnterShorthold final : public NORCOMState {
 public:
  EnterShorthold() : NORCOMState("NORCOM_EnterShorthold") {}

  void Enter(NORCOMContext* c) override {
    c->trace().TraceDetail(kNorcomstatesLocation, "Entering the EnterShorthold state");
    // alreadySent is cleared so that the first packet in ShortholdLeave writes a status command.
    // The disconnect request carries the connection id as item I.
    if (c->connected) {
      c->alreadySent = false;
      c->trace().TraceDetail(kNorcomstatesLocation, "Sending the disconnect request");
      // The disconnect frame is written directly here rather than queued.
      auto f = c->makeFrame('e', 'I', c->connectionId);
      // Taken by the modem but never answered: the wait ends it.
      if (f && c->writeFrame(*f)) c->startStateTimer(kCloseWaitMs);
    } else {
      c->post(new ControlMessage(eMsg_SuspendInterface, eOK));
      c->ChangeState(StateId::ShortholdMode);
    }
  }

  void HandleReceivedPacket(NORCOMContext* c, NORCOMPacket* raw) override {
    std::unique_ptr<NORCOMPacket> frame(raw);
    if (frame->primitive() == 'l') {
      // An 'l' with another connection id is only traced; the machine still goes on to
      // ShortholdMode.
      if (!isConnectionId(*frame, c->connectionId))
        c->trace().TraceDetail(kNorcomstatesLocation, "INFO - Disconnected incorrect Connection ID!");
      c->trace().TraceDetail(kNorcomstatesLocation, "Disconnect Response received...Entering Shorthold Mode");
      c->post(new ControlMessage(eMsg_SuspendInterface, eOK));
      c->ChangeState(StateId::ShortholdMode);
    } else if (frame->primitive() == 't') {
      c->transmitResponse();
    } else {
      dumpPrimitive(c, "Packet received in the EnterShorthold State...Primitive is:", *frame);
    }
  }

  void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) override {
    c->trace().TraceDebug(kNorcomstatesLocation, "RDNSendPacketCall called from the EnterShorthold state");
    // dataWaiting makes ShortholdLeave ask for the connection on entry, while the packet itself
    // waits in the queue.
    c->dataWaiting = true;
    c->queueFrame(std::unique_ptr<NORCOMPacket>(frame));
  }

  void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* raw) override { shortholdRequest(c, raw); }

  static void shortholdRequest(NORCOMContext* c, ControlMessage* raw) {
    std::unique_ptr<ControlMessage> request(raw);
    // In the shorthold states, status is answered (1, 1).
    if (raw->getMsgType() == eMsg_NetworkStatus) return c->replyStatus(1, 1);
    sharedRequest(c, raw);
  }
};

class ShortholdMode final : public NORCOMState {
 public:
  ShortholdMode() : NORCOMState("NORCOM_ShortholdMode") {}

  void Enter(NORCOMContext* c) override {
    c->trace().TraceDetail(kNorcomstatesLocation, "Entering ShortholdMode state...");
    // reconnecting is cleared and the shorthold timer stopped. The receive queue is stopped for
    // the pause and started again by ShortholdLeave's Enter.
    c->reconnecting = false;
    c->ShortholdTimer.stop();
    c->RxQueue.stop();
    c->startStateTimer(kShortholdPauseMs);
  }

  void HandleReceivedPacket(NORCOMContext* c, NORCOMPacket* raw) override {
    std::unique_ptr<NORCOMPacket> frame(raw);
    // During the pause, only a late transmit response is acted on.
    if (frame->primitive() == 't') {
      c->trace().TraceDebug(kNorcomstatesLocation, "Received Data Transmit Response in ShortholdMode");
      c->transmitResponse();
    } else {
      dumpPrimitive(c, "Packet received in the EnterShorthold State...Primitive is:", *frame);
    }
  }

  void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) override {
    c->trace().TraceDebug(kNorcomstatesLocation, "RDNSendPacketCall called from the ShortholdMode state");
    c->dataWaiting = true;
    c->queueFrame(std::unique_ptr<NORCOMPacket>(frame));
  }

  void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* raw) override {
    EnterShorthold::shortholdRequest(c, raw);
  }
};

class ShortholdLeave final : public NORCOMState {
 public:
  ShortholdLeave() : NORCOMState("NORCOM_ShortholdLeave") {}

  void Enter(NORCOMContext* c) override {
    c->trace().TraceDetail(kNorcomstatesLocation, "Entering the ShortholdLeave state...");
    c->RxQueue.start();
    // A packet that came during the pause asks for the connection as the
    // next one would: it must not wait for another.
    if (c->linkDown || c->dataWaiting) {
      // alreadySent is set so that a packet arriving next does not write a second status command.
      c->dataWaiting = false;
      c->alreadySent = true;
      c->writeStatusCommand();
    }
  }

  void HandleReceivedPacket(NORCOMContext* c, NORCOMPacket* raw) override {
    std::unique_ptr<NORCOMPacket> frame(raw);
    c->trace().TraceDebug(kNorcomstatesLocation, "HandleReceivedPacket called from shortholdLeave...");
    switch (frame->primitive()) {
      // A connection made from the gateway side: its values are taken, and the transmit queue runs
      // again after the change to ModemReady.
      case 'c':
        c->awaitingTransmitResponse = false;
        c->takeConnection(*frame);
        c->trace().TraceDetail(kNorcomstatesLocation, "Reconnected from Gateway...new packet size is %d", c->packetSize);
        c->trace().TraceDetail(kNorcomstatesLocation, "new connection ID is %s", c->connectionId.c_str());
        c->post(new ControlMessage(eMsg_ResumeInterface, eOK));
        c->post(new ControlMessage(eMsg_NetworkInRange, eOK));
        c->ChangeState(StateId::ModemReady);
        // The queue of the core's packets goes again with the connection.
        c->PacketTxQueue.start();
        break;
      case 'R':
        if (inRange(*frame)) {
          c->trace().TraceDetail(kNorcomstatesLocation, "Satellite is in range, proceeding with connection");
          // Setting awaitingTransmitResponse keeps ModemReady from restarting the transmit queue
          // on a repeated confirm or an unknown frame. It stays that way until a new connection or
          // a transmit response clears the flag.
          c->awaitingTransmitResponse = true;
          c->ChangeState(StateId::ModemReady);
          // Sent again on its wait until confirmed, as at the first connect.
          c->startReconnect();
        } else {
          c->trace().TraceDetail(kNorcomstatesLocation, "Satellite out of range, checking again...");
          // When out of range, another status command is written unless a close has been
          // requested.
          if (!c->closeRequested) c->writeStatusCommand();
        }
        break;
      case 't':
        // A late response to a data request of the connection that ended.
        c->transmitResponse();
        break;
      default:
        dumpPrimitive(c, "Unexpected Packet Received while expecting a command response. Primitive is:", *frame);
        break;
    }
  }

  void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) override {
    c->trace().TraceDebug(kNorcomstatesLocation, "alreadySent is %s", c->alreadySent ? "true" : "false");
    // Only the first packet in this state writes a status command; every packet is queued.
    if (!c->alreadySent) {
      c->alreadySent = true;
      c->writeStatusCommand();
    }
    c->trace().TraceDebug(kNorcomstatesLocation, "RDNSendPacketCall called from the ShortholdLeave state");
    c->queueFrame(std::unique_ptr<NORCOMPacket>(frame));
  }

  void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* raw) override {
    std::unique_ptr<ControlMessage> request(raw);
    // Status is answered (0, 0) here.
    if (raw->getMsgType() == eMsg_NetworkStatus) return c->replyStatus(0, 0);
    sharedRequest(c, raw);
  }
};

// ---------------------------------------------------------------- CloseModem

class CloseModem final : public NORCOMState {
 public:
  CloseModem() : NORCOMState("NORCOM_CloseModem") {}

  void Enter(NORCOMContext* c) override {
    c->trace().TraceDetail(kNorcomstatesLocation, "Entering the CloseModem state...");
    if (c->connected) {
      c->trace().TraceDetail(kNorcomstatesLocation, "Sending a Disconnect Packet");
      // The disconnect is queued, not written directly. closePending marks that the close is still
      // to be confirmed when the response 'l' arrives.
      c->queueFrame(c->makeFrame('e', 'I', c->connectionId));
      c->closePending = true;
      // Within the core's wait for the close, not the disconnect's own.
      c->startStateTimer(c->closeTimeLeft());
      return;
    }
    // Without a connection nothing is sent: the queues and the shorthold timer stop, and this
    // branch confirms no close.
    c->trace().TraceDetail(kNorcomstatesLocation, "Uninitialized Close Modem...stopping queues & timers");
    c->PacketTxQueue.stop();
    c->RxQueue.stop();
    c->ShortholdTimer.stop();
    // The state's wait ended with the change.
  }

  void HandleReceivedPacket(NORCOMContext* c, NORCOMPacket* raw) override {
    std::unique_ptr<NORCOMPacket> frame(raw);
    switch (frame->primitive()) {
      case 't':
        c->trace().TraceDebug(kNorcomstatesLocation, "Received Data Transmit Response in CloseModem");
        // A transmit response still frees the transmit queue during the close.
        c->awaitingTransmitResponse = false;
        c->trace().TraceDebug(kNorcomstatesLocation, "--> Restarting PacketTxQueue CM-HandleRcvPkt()<--");
        c->PacketTxQueue.start();
        c->transmitResponse();
        break;
      case 'l':
        if (!isConnectionId(*frame, c->connectionId))
          c->trace().TraceDetail(kNorcomstatesLocation, "INFO - Disconnected incorrect Connection ID!");
        // The close was answered already (its wait ended it, or a failure).
        if (!c->closePending) break;
        c->trace().TraceDetail(kNorcomstatesLocation, "Disconnect Response received...All systems shutting down");
        // closePending is cleared first, so a second 'l' confirms nothing.
        c->closePending = false;
        c->stopStateTimer();
        c->confirmClose();
        break;
      default:
        dumpPrimitive(c, "Destroying incoming packet in the CloseModem state...Primitive is:", *frame);
        break;
    }
  }

  void RDNSendPacketCall(NORCOMContext* c, NORCOMPacket* frame) override {
    c->trace().TraceDebug(kNorcomstatesLocation, "Destroying outgoing packet in the CloseModem state...");
    delete frame;
    // Refused, not lost: the core hears of every packet it handed over.
    c->post(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed));
  }

  void RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* raw) override {
    std::unique_ptr<ControlMessage> request(raw);
    if (raw->getMsgType() == eMsg_CloseInterface) {
      // A close under way answers for this one too.
      if (!c->closePending) c->confirmClose();
      return;
    }
    sharedRequest(c, raw);
  }
};

}  // namespace

// ---------------------------------------------------------------- the base

void NORCOMState::RDNHandleAPIRequestCall(NORCOMContext* c, ControlMessage* raw) {
  // The request is owned here and freed after sharedRequest answers it.
  std::unique_ptr<ControlMessage> request(raw);
  sharedRequest(c, raw);
}

void NORCOMState::sharedRequest(NORCOMContext* c, ControlMessage* request) {
  const eMsg type = request->getMsgType();
  c->trace().TraceDebug(kNorcomstatesLocation, "RDNHandleAPIRequest called with request %d", static_cast<int>(type));
  switch (type) {
    case eMsg_CloseInterface:
      // Example: closing while connected enters CloseModem, whose Enter queues the disconnect,
      // sets closePending and starts its wait. Both of those are undone at once here, so the later
      // 'l' finds closePending false and confirms nothing more.
      if (c->connected) {
        c->closeRequested = true;
        c->ChangeState(StateId::CloseModem);
        // Answered now, once: the disconnect goes out without a second
        // confirmation of its own.
        c->closePending = false;
        c->stopStateTimer();
      } else {
        // Without a connection a shutdown is queued; either way the close is confirmed exactly
        // once here.
        c->queueShutdown();
      }
      c->confirmClose();
      break;
    case eMsg_NetworkCapabilities: c->replyCapabilities(); break;
    case eMsg_NetworkSpecific: c->ReplyNetworkSpecific(); break;
    // Status is (0, 0) while connected and (1, 1) otherwise.
    case eMsg_NetworkStatus: c->replyStatus(c->connected ? 0 : 1, c->connected ? 0 : 1); break;
    case eMsg_OpenInterface:
      c->trace().TraceDetail(kNorcomstatesLocation, "Received OpenInterface within an already open interface.");
      // A second open is refused with eErrFailed, and the interface already open is left as it is.
      c->post(new ControlMessage(eMsg_OpenInterface, eErrFailed));
      break;
    // Any other request is answered with its own type and eErrNotSupported.
    default: c->post(new ControlMessage(type, eErrNotSupported)); break;
  }
}

// Among these states only ModemNotReady overrides this; everywhere else TAPI events are only
// traced.
void NORCOMState::HandleTAPIEvent(NORCOMContext* c, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                                  std::uint32_t p3) {
  c->trace().TraceDebug(kNorcomstatesLocation,
                        "HandleTAPIEvent called with dwMsg = %ld, dwParam1 = %ld, dwParam2 = %ld, dwParam3 = %ld",
                        static_cast<long>(event), static_cast<long>(p1), static_cast<long>(p2), static_cast<long>(p3));
}

// The packet is freed and the core is told with eErrNotInitialized, where CloseModem reports
// eErrFailed.
void NORCOMState::refusePacket(NORCOMContext* c, NORCOMPacket* frame, const char* traceText) {
  delete frame;
  c->post(new ControlMessage(eMsg_PacketTransmitFailed, eErrNotInitialized));
  c->trace().LogErrorMsg(kEvtNotConnected, ZAN_LOCATION, nullptr);
  c->trace().TraceDetail(kNorcomstatesLocation, "%s", traceText);
}

void NORCOMState::dumpPrimitive(NORCOMContext* c, const char* text, const NORCOMPacket& frame) {
  c->trace().TraceDetail(kNorcomstatesLocation, "%s", text);
  // The primitive is copied to a local so that TraceHex gets a one-byte buffer.
  const char p = frame.primitive();
  c->trace().TraceHex(kNorcomstatesLocation, &p, 1);
}

// Each call builds a new state object; StateId::Count, or any value not listed, gives nullptr.
std::unique_ptr<NORCOMState> makeState(StateId id) {
  switch (id) {
    case StateId::ModemNotReady: return std::make_unique<ModemNotReady>();
    case StateId::Initialize: return std::make_unique<Initialize>();
    case StateId::Initialize1: return std::make_unique<Initialize1>();
    case StateId::Initialize2: return std::make_unique<Initialize2>();
    case StateId::ModemReady: return std::make_unique<ModemReady>();
    case StateId::EnterShorthold: return std::make_unique<EnterShorthold>();
    case StateId::ShortholdMode: return std::make_unique<ShortholdMode>();
    case StateId::ShortholdLeave: return std::make_unique<ShortholdLeave>();
    case StateId::CloseModem: return std::make_unique<CloseModem>();
    case StateId::Count: break;
  }
  return nullptr;
}

}  // namespace norcom
