// The concrete link states: start-up, running, requests, sleep, transmitter,
// close and error. Each state's entry action is its Start; a state change
// goes only through DatatacDriver::ChangeState.
#include <cstring>

#include "dtbasestate.h"
#include "dtdriver.h"
#include "zan/packet.h"
#include "zan/trace.h"

namespace {

using namespace dtstate;
constexpr const char* kDtstatesLocation = "DatatacState";
// Logged when a data packet's send times out in the running state.
constexpr std::uint32_t kEvtSendFailed = 0xC002014Fu;
// Logged for each refused or unanswered shutdown command.
constexpr std::uint32_t kEvtShutdownCmd = 0x8002011Du;
// Logged when a restart has to wait for the transmitter to be switched back on.
constexpr std::uint32_t kEvtReinitDeferred = 0x800200D1u;
// The longest wait for the answer to each of the two shutdown commands (the
// time-out list ticks once a second: each ends within 4 s).
constexpr std::uint32_t kShutdownCommandMs = 3000;

// '2' or '3' handed to their handler; true when that already ran the
// owning state's HandleError (a command has no retries).
bool failureHandled(DatatacDriver& d, std::uint8_t result, SduBody& body, std::uint16_t tag) {
  // Whether the '2' or '3' handler reached the owning state's HandleError is known only by this
  // count changing; any other result calls nothing and returns false.
  const std::uint32_t before = d.failuresReported;
  if (result == '2') HandleXFAIL(d, body, tag);
  if (result == '3') HandleSyntaxError(d, body, tag);
  return d.failuresReported != before;
}

// Answered commands go through this so that the tag's time-out entry is taken off the list.
void removeTag(DatatacDriver& d, std::uint16_t tag) { d.timeouts().Remove(d.timeouts().Find(tag)); }

// The start-up waits in a range state for the network: the core hears once
// that the modem is out of range, and the modem is asked again every
// Timeout2 until it is in range or the core closes.
void waitForRange(DatatacDriver& d, DatatacState* state, std::uint8_t query, bool answerLost) {
  // Makes the out-of-range report a single one per wait; the start-up range states clear the flag
  // again when they mark the modem ready.
  if (!d.rangeWaitTold) {
    d.rangeWaitTold = true;
    d.postNetworkStatus(eRdn_StatusOutOfRange);
  }
  // A lost answer took its own time-out: ask again at once.
  if (answerLost) {
    d.SendQuery(state, query);
  } else {
    // The state timer's expiry comes back as HandleError with no bytes, and the range state's
    // HandleError then asks again through rangeWaitError.
    d.startStateTimer(d.config().Timeout2);
  }
}

// The state timer of a range wait asks again; a failed command does not.
void rangeWaitError(DatatacDriver& d, DatatacState* state, std::uint8_t query, bool timer) {
  // The pause expiring asks at once. A failed question goes through waitForRange with answerLost,
  // so the first out-of-range report is still made and the question is resent immediately.
  if (timer) {
    d.SendQuery(state, query);
  } else {
    waitForRange(d, state, query, true);
  }
}

// The core hears of the refused packet as a failed transmit of its length; a null packet is only
// traced.
void ignorePpp(DatatacDriver& d, const DatatacState& s, std::unique_ptr<Packet>& p) {
  d.trace().TraceDebug(kDtstatesLocation, "%s:HandleIncomingPPPData: Ignoring PPP data", s.GetName());
  if (p) d.postTransmitFailed(p->length());
}

// ---------------------------------------------------------------- non-NCL

class Initial final : public DatatacState {
 public:
  Initial() : DatatacState("STE_Initial", STE_Initial) {}
  // The entry action runs in phases kept in link.initialPhase. Phase 0 opens the port. The open's
  // event 256 sets phase 1 and calls Start again for the handshake and a 500 ms timer, whose
  // expiry in HandleError sets phase 2 and moves to the next start-up state. Entering again with
  // phase 2 still set is therefore a restart of a link that had got past the handshake.
  void Start(DatatacDriver& d) override {
    DTLinkContext& link = d.link();
    switch (link.initialPhase) {
      case 1:
        d.ApplyHandshake();
        d.startStateTimer(500);
        return;
      case 2:
        // A restart assumes out of range and clears every status flag. Every time-out entry is
        // failed and removed, and the receiver forgets any partial frame, all before the port is
        // opened again.
        link.outOfRange = 1;
        d.reinitPending = false;
        d.transmitterStatus = eRdn_TransmitterOff;
        d.throttled = d.modemReady = d.networkInitialized = false;
        d.networkStatusPending = d.statusBlockPending = false;
        d.timeouts().FailAll(d.state(STE_Initialized));
        d.timeouts().RemoveAll();
        d.resetReceiver();
        link.initialPhase = 0;
        d.OpenCommPort();
        return;
      default:
        d.OpenCommPort();
        return;
    }
  }
  void HandleTAPIEvent(DatatacDriver& d, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                       std::uint32_t p3) override {
    d.trace().TraceDebug(kDtstatesLocation,
                         "STE_Initial:HandleTAPIEvent called with dwMsg = %ld, dwParam1 = %ld, dwParam2 = %ld, dwParam3 = %ld",
                         static_cast<long>(event), static_cast<long>(p1), static_cast<long>(p2), static_cast<long>(p3));
    // With no modem line this event ends an open that failed and was already reported, so nothing
    // more is done.
    if (event == 1 && !d.hasModemLine()) {
      // The end of a line that failed to open: already reported (330).
      return;
    }
    if (event == 1 && DatatacDriver::PortHeldElsewhere(p2)) {
      // The open failed, it did not end: no error state, whose report would
      // tell the core a second time.
      d.link().initialPhase = 0;
      d.ReportPortInUse(p2);
      return;
    }
    // Otherwise this event ends start-up: the phase is cleared and the Error state reports the
    // failure.
    if (event == 1) {
      d.trace().TraceDebug(kDtstatesLocation, "STE_Initial:HandleTAPIEvent - lost carrier");
      d.link().initialPhase = 0;
      d.ChangeState(STE_Error);
    } else if (event == 256) {
      d.trace().TraceDebug(kDtstatesLocation, "STE_Initial:HandleTAPIEvent - commport initialized");
      d.initStep = 7;
      d.link().initialPhase = 1;
      Start(d);
    } else {
      d.trace().TraceDebug(kDtstatesLocation, "STE_Initial:HandleTAPIEvent - unknown tapi event");
    }
  }
  // In phase 1 the error is the end of the handshake pause, and start-up goes on; in any other
  // phase it ends in Error.
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    if (d.link().initialPhase == 1) {
      d.link().initialPhase = 2;
      d.ChangeState(d.NextInitState(this));
    } else {
      d.link().initialPhase = 0;
      d.ChangeState(STE_Error);
    }
  }
};

// The end states: what the modem still sends, and errors, are only traced.
class EndState : public DatatacState {
 public:
  // dataText_ is a format with one %s for the state name, traced with the bytes that still arrive
  // after the link has ended.
  EndState(const char* name, std::uint16_t number, const char* dataText)
      : DatatacState(name, number), dataText_(dataText) {}
  void HandleIncomingData(DatatacDriver& d, const std::uint8_t* b, std::size_t n) override {
    d.trace().TraceDebug(kDtstatesLocation, dataText_, GetName());
    d.trace().TraceHex(kDtstatesLocation, b, static_cast<int>(n));
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleError: ignoring errors", GetName());
  }

 private:
  const char* dataText_;
};

class ShutDown final : public EndState {
 public:
  ShutDown() : EndState("STE_ShutDown", STE_ShutDown, "%s:HandleIncomingData: ignoring incoming data") {}
  void Start(DatatacDriver& d) override {
    // Every timer stops here, on the thread that owns it: the driver is
    // destroyed from another one.
    d.stopStateTimer();
    // Packets the modem has not confirmed are not sent as far as the core
    // knows; commands simply end.
    d.timeouts().FailAll(d.state(STE_Initialized));
    d.timeouts().RemoveAll();
    // The core unloads the driver when it hears of the close: what it
    // handed over and the data queue still holds ends before that.
    d.FailQueuedPackets();
    d.ReleaseALPQ();
    // The close is posted last, after the timers, the time-out list, the queued packets and the
    // ALPQ have been dealt with.
    d.postReply(eRdn_Closed, eOK);
  }
};

class Error final : public EndState {
 public:
  Error() : EndState("STE_Error", STE_Error, "%s:HandleIncomingData ignoring data") {}
  void Start(DatatacDriver& d) override {
    d.stopStateTimer();
    d.stopThrottleTimer();
    d.ReleaseALPQ();
    if (d.shuttingDown()) {
      // Failed while closing (a write during the close): the close is done.
      d.ChangeState(STE_ShutDown);
      return;
    }
    // A link that had reached the running state asks the core to close it; a failure during
    // start-up is logged and reported as an interface failure instead.
    if (d.modemReady && d.networkInitialized) {
      d.postReply(eRdn_Close, eOK);
    } else {
      d.trace().LogErrorMsg(ZAN_EVT_MODEM_FAILED, ZAN_LOCATION, nullptr);
      d.postInterfaceStatus(eRdn_InterfaceFailed, eOK);
    }
    // Set on both paths: from here the link only waits for the core's close.
    d.closeAsked = true;
  }
};

class SwitchingToNative final : public DatatacState {
 public:
  SwitchingToNative() : DatatacState("STE_SwitchingToNative", STE_SwitchingToNative) {}
  // nativeIndex is 1-based and names the next configured AT command, so it must be at least 1 on
  // entry. Example: index 1 sends the first command at 4800 baud with tag 4, and the index becomes
  // 2; from the third command on 9600 baud is used. Each command gets CR LF and two NUL bytes and
  // waits Timeout1.
  void Start(DatatacDriver& d) override {
    DTLinkContext& link = d.link();
    link.nativeDone = false;
    const auto& cmds = d.config().nativeCommands;
    if (link.nativeIndex <= cmds.size()) {
      const std::string& text = cmds[link.nativeIndex - 1];
      const std::uint32_t rate = link.nativeIndex <= 2 ? 4800 : 9600;
      d.trace().TraceDebug(kDtstatesLocation,
                           link.nativeIndex <= 2 ? "%s:Switching to native mode. Sending AT cmd %s at %ld baud"
                                                 : "%s:Switching modem to native mode. Sending AT cmd %s at %ld baud",
                           GetName(), text.c_str(), static_cast<long>(rate));
      d.ChangeBaud(rate);
      std::string bytes = text;
      bytes.append("\r\n", 2);
      bytes.push_back('\0');
      bytes.push_back('\0');
      d.SendRaw(this, bytes, static_cast<std::uint16_t>(link.nativeIndex + 3), d.config().Timeout1);
      ++link.nativeIndex;
      return;
    }
    // After the last command the index goes back to 1 for a later switch, and an NCL query tests
    // whether the modem now answers in NCL.
    link.nativeIndex = 1;
    link.nativeDone = true;
    d.trace().TraceDebug(kDtstatesLocation, "%s:We've finished sending AT cmds to modem. Now try a bogus NCL cmd to see if it worked.",
                         GetName());
    d.ChangeState(STE_BogusNCLCmd);
  }
  // AT answers are only traced: each command moves on only when its time-out reaches HandleError.
  void HandleIncomingData(DatatacDriver& d, const std::uint8_t* b, std::size_t n) override {
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleIncomingData: modem respons: ", GetName());
    d.trace().TraceHex(kDtstatesLocation, b, static_cast<int>(n));
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.trace().TraceDebug(kDtstatesLocation, "%s:Time out for AT cmd %d", GetName(), d.link().nativeIndex - 1);
    // The tag sent was nativeIndex + 3 before the increment, so nativeIndex + 2 is that same tag
    // now; for example, index 2 removes tag 4.
    removeTag(d, static_cast<std::uint16_t>(d.link().nativeIndex + 2));
    Start(d);
  }
};

class PausingAfterSwitchToNative final : public DatatacState {
 public:
  PausingAfterSwitchToNative() : DatatacState("STE_PausingAfterSwitchToNative", STE_PausingAfterSwitchToNative) {}
  // The 2000 ms pause after the switch; its expiry arrives in HandleError, which resumes start-up
  // from the step after Initial.
  void Start(DatatacDriver& d) override { d.startStateTimer(2000); }
  void HandleIncomingData(DatatacDriver&, const std::uint8_t*, std::size_t) override {}
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.ChangeState(d.NextInitState(d.state(STE_Initial)));
  }
};

// ---------------------------------------------------------------- start-up commands

enum class Cmd { Query, Set, Event, Control };

class CommandState final : public DTNCLState {
 public:
  CommandState(const char* name, std::uint16_t number, Cmd kind, std::uint8_t a, std::uint8_t b, const char* success)
      : DTNCLState(name, number), kind_(kind), a_(a), b_(b), success_(success) {}
  // a_ is the first argument for every kind; b_ is used only by Set and Event, and the Control
  // states pass 0 for it.
  void Start(DatatacDriver& d) override {
    switch (kind_) {
      case Cmd::Query: d.SendQuery(this, a_); break;
      case Cmd::Set: d.SendSet(this, a_, b_); break;
      case Cmd::Event: d.SendEventEnable(this, a_, b_); break;
      case Cmd::Control: d.SendModemControl(this, a_); break;
    }
  }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    StandardResponse(d, body, tag, success_);
  }

 private:
  Cmd kind_;
  std::uint8_t a_, b_;
  const char* success_;
};

class Pause final : public DTNCLState {
 public:
  // During the pause, any answer that arrives is a stray: its time-out entry is removed and the
  // state stays. Only the timer's expiry, through HandleError, moves start-up on.
  Pause(const char* name, std::uint16_t number, std::uint32_t ms) : DTNCLState(name, number), ms_(ms) {}
  void Start(DatatacDriver& d) override { d.startStateTimer(ms_); }
  void HandleSDUResponse(DatatacDriver& d, SduBody, std::uint16_t tag) override {
    removeTag(d, tag);
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: ignoring unexpected response", GetName());
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override { d.ChangeState(d.NextInitState(this)); }

 private:
  std::uint32_t ms_;
};

class TestingBaud final : public DTNCLState {
 public:
  TestingBaud() : DTNCLState("STE_TestingBaud", STE_TestingBaud) {}
  // The first probe uses the rate saved after the last success, or 9600 when none is saved, and
  // waits Timeout2; later probes wait Timeout1.
  void Start(DatatacDriver& d) override {
    const std::uint32_t last = d.config().LastBaudRate;
    d.link().baudFromConfig = last != 0;
    d._baud = last != 0 ? last : 9600;
    d.ChangeBaud(d._baud);
    d.SendQuery(this, 'E', d.config().Timeout2);
  }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    if (!StepSucceeded(d, body, tag)) return;
    d.trace().TraceDebug(kDtstatesLocation, "%s:ChangeCommPortBaudHandleSDUResponse: TestingBaud worked at %ld", GetName(),
                         static_cast<long>(d._baud));
    // Only a successful answer saves the rate, so the next open starts probing there.
    d.config().WriteLastBaudRate(d._baud);
    d.ChangeState(d.NextInitState(this));
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleError called with _baud = %ld", GetName(), static_cast<long>(d._baud));
    // A saved rate that fails restarts the list from its head. Example: a saved 19200 fails, _baud
    // becomes 0, and the probes then go 9600, 38400, 19200, 4800, 2400, 1200.
    if (d.link().baudFromConfig) {
      d._baud = 0;
      d.link().baudFromConfig = false;
    }
    std::uint32_t next = 0;
    switch (d._baud) {
      case 0: next = 9600; break;
      case 9600: next = 38400; break;
      case 38400: next = 19200; break;
      case 19200: next = 4800; break;
      case 4800: next = 2400; break;
      case 2400: next = 1200; break;
      default: break;
    }
    if (next != 0) {
      d._baud = next;
      d.ChangeBaud(next);
      d.SendQuery(this, 'E', d.config().Timeout1);
      return;
    }
    // After 1200 fails next stays 0: the AT switch to native mode is tried when commands are
    // configured, and otherwise start-up ends in Error.
    d.ChangeState(d.config().nativeCommands.empty() ? STE_Error : STE_SwitchingToNative);
  }
};

class BogusNCLCmd final : public DTNCLState {
 public:
  BogusNCLCmd() : DTNCLState("STE_BogusNCLCmd", STE_BogusNCLCmd) {}
  void Start(DatatacDriver& d) override { d.SendQuery(this, 'E'); }
  // Any answer, whatever its result byte, shows the modem is answering NCL frames, so start-up
  // resumes from the step after Initial.
  void HandleSDUResponse(DatatacDriver& d, SduBody, std::uint16_t tag) override {
    removeTag(d, tag);
    d.ChangeState(d.NextInitState(d.state(STE_Initial)));
  }
  void HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> p) override { ignorePpp(d, *this, p); }
};

// Identity queries: a failure only skips the step.
class IdentityQuery : public DTNCLState {
 public:
  // A failed or short answer is only traced: start-up goes on without the value.
  IdentityQuery(const char* name, std::uint16_t number, std::uint8_t command, const char* errorText)
      : DTNCLState(name, number), command_(command), errorText_(errorText) {}
  void Start(DatatacDriver& d) override { d.SendQuery(this, command_); }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    if (!StepSucceeded(d, body, tag)) return;
    if (!read(d, body)) d.trace().TraceDetail(kDtstatesLocation, "%s:HandleSDUResponse: answer too short", GetName());
    d.ChangeState(d.NextInitState(this));
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.trace().TraceDebug(kDtstatesLocation, errorText_, GetName());
    d.ChangeState(d.NextInitState(this));
  }

 protected:
  virtual bool read(DatatacDriver& d, SduBody& body) = 0;

 private:
  std::uint8_t command_;
  const char* errorText_;
};

class GettingProdID final : public IdentityQuery {
 public:
  GettingProdID()
      : IdentityQuery("STE_GettingProdID", STE_GettingProdID, 'C', "%s:HandleError: GetProdID query failed. Modem init continuing") {}

 protected:
  // The four bytes fill, in order, hardware platform, RF protocol, NCL level and release level;
  // nclLevel '2' gates the later optional steps.
  bool read(DatatacDriver& d, SduBody& b) override {
    if (b.left() < 4) return false;
    std::uint8_t v[4];
    for (auto& x : v) b.take(x);
    d.hwPlatform = static_cast<char>(v[0]);
    d.rfProtocol = static_cast<char>(v[1]);
    d.nclLevel = static_cast<char>(v[2]);
    d.releaseLevel = static_cast<char>(v[3]);
    d.trace().TraceDebug(kDtstatesLocation, "%s:  HWPlatform = %x", GetName(), v[0]);
    d.trace().TraceDebug(kDtstatesLocation, "%s:  RFProtocol = %x", GetName(), v[1]);
    d.trace().TraceDebug(kDtstatesLocation, "%s:  NCLLevel = %x", GetName(), v[2]);
    d.trace().TraceDebug(kDtstatesLocation, "%s:  ReleaseLevel= %x", GetName(), v[3]);
    return true;
  }
};

class GettingRPMID final : public IdentityQuery {
 public:
  GettingRPMID()
      : IdentityQuery("STE_GettingRPMID", STE_GettingRPMID, 'E', "%s:HandleError: GetRPMID query failed. Modem init continuing") {}

 protected:
  bool read(DatatacDriver& d, SduBody& b) override {
    std::uint32_t id = 0;
    // The ID is four bytes, big-endian; too few leaves rpmId unchanged.
    if (!b.takeBE(4, id)) return false;
    d.rpmId = id;
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: GettingRPMID worked: %ld", GetName(), static_cast<long>(id));
    return true;
  }
};

class GettingVendorID final : public IdentityQuery {
 public:
  GettingVendorID()
      : IdentityQuery("STE_GettingVendorID", STE_GettingVendorID, 'K',
                      "%s:HandleError: GetVendorID query failed. Modem init continuing") {}
  void Start(DatatacDriver& d) override {
    // Only NCL level '2' modems are asked; the others skip straight to the next step.
    if (d.nclLevel == '2') {
      IdentityQuery::Start(d);
    } else {
      d.ChangeState(d.NextInitState(this));
    }
  }

 protected:
  bool read(DatatacDriver& d, SduBody& b) override {
    std::uint8_t v = 0;
    if (!b.take(v)) return false;
    d.vendorId = static_cast<char>(v);
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: GettingVendorID worked: %x", GetName(), v);
    return true;
  }
};

class GettingSWVersion final : public IdentityQuery {
 public:
  GettingSWVersion()
      : IdentityQuery("STE_GettingSWVersion", STE_GettingSWVersion, 'D',
                      "%s:HandleError: GetSWVersion query failed. Modem init continuing") {}

 protected:
  bool read(DatatacDriver& d, SduBody& b) override {
    // Four bytes are checked before any is taken, so swVersion is never partly overwritten.
    if (b.left() < 4) return false;
    for (char& c : d.swVersion) {
      std::uint8_t v = 0;
      b.take(v);
      c = static_cast<char>(v);
    }
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: GettingSWVersion worked: %x%x%x%x", GetName(), d.swVersion[0],
                         d.swVersion[1], d.swVersion[2], d.swVersion[3]);
    return true;
  }
};

class SettingModemBaudRate final : public DTNCLState {
 public:
  SettingModemBaudRate() : DTNCLState("STE_SettingModemBaudRate", STE_SettingModemBaudRate) {}
  void Start(DatatacDriver& d) override {
    // Only NCL level '2' modems have their rate changed; the others keep the rate found by
    // TestingBaud.
    if (d.nclLevel != '2') {
      d.ChangeState(d.NextInitState(this));
      return;
    }
    d.trace().TraceDebug(kDtstatesLocation, "Setmodembaud: ConfigOption = %x, NewVal = %ld", 0x4B, 38400L);
    d.SendSet(this, 'K', '5');
  }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    if (!StepSucceeded(d, body, tag)) return;
    // The port changes rate only after the modem has answered at the old one.
    d.ChangeBaud(38400);
    d._baud = 38400;
    // The modem stays at this rate until it is powered off: the next open
    // finds it there at the first probe.
    d.config().WriteLastBaudRate(d._baud);
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: Modem baud rate set to %lu.", GetName(), 38400UL);
    d.ChangeState(d.NextInitState(this));
  }
};

class GettingGroupID final : public DTNCLState {
 public:
  GettingGroupID() : DTNCLState("STE_GettingGroupID", STE_GettingGroupID) {}
  void Start(DatatacDriver& d) override { d.SendQuery(this, 'H'); }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    if (!StepSucceeded(d, body, tag)) return;
    std::uint32_t id = 0;
    // Up to 16 four-byte IDs are traced; the loop stops at the first one that does not fit fully.
    for (int i = 0; i < 16 && body.takeBE(4, id); ++i) d.trace().TraceDebug(kDtstatesLocation, "%s: group id %lx", GetName(), static_cast<unsigned long>(id));
    d.ChangeState(d.NextInitState(this));
  }
};

class GettingConfigBlock final : public DTNCLState {
 public:
  GettingConfigBlock() : DTNCLState("STE_GettingConfigBlock", STE_GettingConfigBlock) {}
  void Start(DatatacDriver& d) override { d.SendQuery(this, 'A'); }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    std::uint8_t result = 0;
    body.take(result);
    // A success needs 12 bytes after the result: eight single bytes, the product fields and the
    // software version, then a four-byte big-endian RPM ID.
    if (result == '1') {
      removeTag(d, tag);
      if (body.left() < 12) {
        d.trace().TraceDetail(kDtstatesLocation, "%s:HandleSDUResponse: answer too short (%d)", GetName(), static_cast<int>(body.left()));
      } else {
        std::uint8_t v[8];
        for (auto& x : v) body.take(x);
        d.hwPlatform = static_cast<char>(v[0]);
        d.rfProtocol = static_cast<char>(v[1]);
        d.nclLevel = static_cast<char>(v[2]);
        d.releaseLevel = static_cast<char>(v[3]);
        std::memcpy(d.swVersion, v + 4, 4);
        body.takeBE(4, d.rpmId);
        d.trace().TraceDebug(kDtstatesLocation, "%s: RPM ID : %ld", GetName(), static_cast<long>(d.rpmId));
      }
    } else if (result == '2' || result == '3') {
      if (failureHandled(d, result, body, tag)) return;  // HandleError moved on
    } else {
      removeTag(d, tag);
    }
    // Every outcome not taken by failureHandled continues start-up, so this block only fills in
    // the same fields the identity queries set.
    d.ChangeState(d.NextInitState(this));
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleError: Do nothing", GetName());
    d.ChangeState(d.NextInitState(this));
  }
};

// Range and status block: the last start-up steps, and two requests.
class GettingRangeInfo final : public DTNCLState {
 public:
  GettingRangeInfo() : DTNCLState("STE_GettingRangeInfo", STE_GettingRangeInfo) {}
  // Serves both a status-block request and start-up. In start-up it first reports the transmitter
  // on and marks the modem ready, then asks for range only when not already in range; a
  // VRMSimulator of 1 counts as in range.
  void Start(DatatacDriver& d) override {
    if (d.networkInitialized || d.statusBlockPending) {
      d.SendQuery(this, 'e');
      return;
    }
    d.postInterfaceStatus(eRdn_TransmitterOn, eOK);
    d.modemReady = true;
    d.rangeWaitTold = false;
    d.trace().TraceDebug(kDtstatesLocation, "%s:Modem initialized.", GetName());
    if (d.config().VRMSimulator == 1) {
      d.link().outOfRange = 0;
    } else if (d.link().outOfRange != 0) {
      d.SendQuery(this, 'e');
      return;
    }
    d.trace().TraceDebug(kDtstatesLocation, "%s:Network initialized.  In-range event received early, so GetRangeInfo() never called",
                         GetName());
    d.ChangeState(d.NextInitState(this));
  }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    std::uint8_t result = 0;
    body.take(result);
    // Taken before the answer is handled, so the failure path below still knows whether this was
    // start-up.
    const bool startUp = !d.networkInitialized && !d.statusBlockPending;
    if (result == '1') {
      removeTag(d, tag);
      // A short answer holds just the range byte, '1' meaning in range; a longer one carries base
      // station, receive quality and modem state instead, and outOfRange stays as it was.
      if (body.left() <= 2) {
        std::uint8_t range = 0;
        body.take(range);
        d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: Range query returned mode 2 / 3 resp. Range = %c", GetName(), range);
        if (range == '1') d.link().outOfRange = 0;
      } else {
        DTLinkContext& l = d.link();
        body.take(l.baseStation);
        body.take(l.rxQuality);
        body.take(l.modemState);
        d.trace().TraceDebug(kDtstatesLocation,
                             "%s:HandleSDUResponse: Range query returned mode 1 / 4 resp. basestation = %c, rxQuality = %c, "
                             "modemState = %c",
                             GetName(), l.baseStation, l.rxQuality, l.modemState);
      }
      // A pending status-block request goes on by running GettingStatusBlock's Start directly,
      // without a state change.
      if (d.statusBlockPending) d.state(STE_GettingStatusBlock)->Start(d);
      // Only start-up still in this state goes on to wait or to advance.
      if (d.networkInitialized || d.current() != this) return;
      if (d.link().outOfRange != 0) {
        d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: Range query returned out-of-range. Wait for range event", GetName());
        waitForRange(d, this, 'e', false);
        return;
      }
      d.ChangeState(d.NextInitState(this));
      return;
    }
    bool handled = false;
    if (result == '2' || result == '3') {
      handled = failureHandled(d, result, body, tag);
    } else {
      removeTag(d, tag);
      // An unknown result reports out of range at once; for '2' and '3' that report is made only
      // in start-up, below.
      d.postNetworkStatus(eRdn_StatusOutOfRange);
    }
    if (handled) return;
    removeTag(d, tag);
    if (d.statusBlockPending) {
      d.trace().TraceDebug(kDtstatesLocation, "%s:HandleError: GetRangeInfo (R_RADIO_IN_RANGE) failed.", GetName());
      d.postStatusBlockReply(eErrFailed);
    }
    // A failed range answer during start-up ends it.
    if (startUp) {
      if (result == '2' || result == '3') d.postNetworkStatus(eRdn_StatusOutOfRange);
      d.ChangeState(STE_Error);
    }
  }
  void HandleError(DatatacDriver& d, const std::uint8_t* bytes, std::size_t) override {
    const bool timer = bytes == nullptr;  // the pause between two questions
    // Only a command failure, not the pause expiring, fails a pending status-block request.
    if (!timer && d.statusBlockPending) {
      d.trace().TraceDebug(kDtstatesLocation, "%s:HandleError: GetRangeInfo (R_RADIO_IN_RANGE) failed.", GetName());
      d.postStatusBlockReply(eErrFailed);
    }
    // During start-up the range wait carries on after either kind of error.
    if (!d.networkInitialized && d.current() == this) {
      rangeWaitError(d, this, 'e', timer);
      return;
    }
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleError: Do nothing", GetName());
  }
  void HandleRxEvent(DatatacDriver& d, SduBody body) override {
    std::uint8_t type = 0;
    if (!body.take(type)) return;
    switch (type) {
      // An in-range event ends a start-up range wait at once; out-of-range only marks the link,
      // and power-saving events are traced.
      case '1':
        d.link().outOfRange = 0;
        if (!d.networkInitialized && d.current() == this) d.ChangeState(d.NextInitState(this));
        break;
      case '2':
        d.link().outOfRange = 1;
        d.trace().TraceDebug(kDtstatesLocation, "%s:HandleRxEvent: Rcvd out-of-range before initial in-range.", GetName());
        break;
      case '3': d.trace().TraceDebug(kDtstatesLocation, "%s:HandleRxEvent: Power-saving enabled.", GetName()); break;
      case '4': d.trace().TraceDebug(kDtstatesLocation, "%s:HandleRxEvent: Power-saving disabled.", GetName()); break;
      default: break;
    }
  }
};

class GettingStatusBlock final : public DTNCLState {
 public:
  GettingStatusBlock() : DTNCLState("STE_GettingStatusBlock", STE_GettingStatusBlock) {}
  void Start(DatatacDriver& d) override {
    // Same two roles as GettingRangeInfo, but a network-status request also uses this query.
    if (d.networkStatusPending || d.statusBlockPending) {
      d.SendQuery(this, 'B');
      return;
    }
    d.postInterfaceStatus(eRdn_TransmitterOn, eOK);
    d.modemReady = true;
    d.rangeWaitTold = false;
    if (d.config().VRMSimulator == 1) {
      d.link().outOfRange = 0;
    } else if (d.link().outOfRange != 0) {
      d.SendQuery(this, 'B');
      return;
    }
    d.ChangeState(d.NextInitState(this));
  }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    std::uint8_t result = 0;
    body.take(result);
    const bool request = d.networkStatusPending || d.statusBlockPending;
    // At least 13 bytes must follow the result: the status fields, then outbound count, inbound
    // count and radio channel as 2-byte big-endian values; the range status is the fourth field.
    if (result == '1' && body.left() >= 13) {
      removeTag(d, tag);
      for (auto& f : d.statusFields) body.take(f);
      std::uint32_t out = 0, in = 0, ch = 0;
      body.takeBE(2, out);
      body.takeBE(2, in);
      body.takeBE(2, ch);
      d.outboundCount = static_cast<std::uint16_t>(out);
      d.inboundCount = static_cast<std::uint16_t>(in);
      d.radioChannel = static_cast<std::uint16_t>(ch);
      const std::uint8_t range = d.statusFields[3];
      d.trace().TraceDebug(kDtstatesLocation,
                           "%s:rxstatus = %c, txstatus = %c, antennaStatus = %c, rangestatus = %c, flowControl = %c, rcvMode "
                           "= %c, eventsState = %c, outboundMsgCount = %d, inboundMsgCount = %d, radiochannel = %d",
                           GetName(), d.statusFields[0], d.statusFields[1], d.statusFields[2], range, d.statusFields[4],
                           d.statusFields[5], d.statusFields[6], static_cast<int>(out), static_cast<int>(in),
                           static_cast<int>(ch));
      if (request) {
        // A request reports a range change only when it differs from what the link holds: '1'
        // while marked out of range, or '2' while marked in range.
        if (range == '1' && d.link().outOfRange == 1) {
          d.link().outOfRange = 0;
          d.postNetworkStatus(eRdn_StatusInRange);
        } else if (range == '2' && d.link().outOfRange == 0) {
          d.link().outOfRange = 1;
          d.postNetworkStatus(eRdn_StatusOutOfRange);
        }
      }
      // A status-block request is answered in preference to a network-status one; one reply per
      // answer.
      if (d.statusBlockPending) {
        d.postStatusBlockReply(eOK);
      } else if (d.networkStatusPending) {
        d.postNetworkStatusReply(eOK);
      }
      if (d.networkInitialized || d.current() != this) {
        // A request's answer, or a late one from the start-up's wait.
      } else if (d.link().outOfRange != 0 && range != '1') {
        d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: Range query returned out-of-range. Wait for range event", GetName());
        waitForRange(d, this, 'B', false);
      } else {
        d.link().outOfRange = 0;
        d.ChangeState(d.NextInitState(this));
      }
      return;
    }
    if (result == '1') {
      d.trace().TraceDetail(kDtstatesLocation, "%s:HandleSDUResponse: status block too short (%d)", GetName(), static_cast<int>(body.left()));
    }
    // A failed request is answered as failed without touching start-up; start-up ends in Error
    // unless the failure handler already moved on.
    if (request) {
      removeTag(d, tag);
      if (d.networkStatusPending) {
        d.postNetworkStatusReply(eErrFailed);
      } else {
        d.postStatusBlockReply(eErrFailed);
      }
      return;
    }
    if ((result == '2' || result == '3') && failureHandled(d, result, body, tag)) return;
    removeTag(d, tag);
    d.postNetworkStatus(eRdn_StatusOutOfRange);
    d.ChangeState(STE_Error);
  }
  void HandleError(DatatacDriver& d, const std::uint8_t* bytes, std::size_t) override {
    const bool timer = bytes == nullptr;  // the pause between two questions
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleError: Do nothing", GetName());
    // Only a failed question, not the pause expiring, fails a pending request.
    if (!timer && d.networkStatusPending) {
      d.postNetworkStatusReply(eErrFailed);
    } else if (!timer && d.statusBlockPending) {
      d.postStatusBlockReply(eErrFailed);
    }
    if (!d.networkInitialized && d.current() == this) rangeWaitError(d, this, 'B', timer);
  }
  void HandleRxEvent(DatatacDriver& d, SduBody body) override {
    std::uint8_t type = 0;
    // A short event holds its range byte directly: '1' in range, '2' out of range.
    if (body.left() <= 2) {
      if (!body.take(type)) return;
      if (type == '1') d.link().outOfRange = 0;
      if (type == '2') d.link().outOfRange = 1;
    } else {
      body.skip(2);
      body.take(type);
      d.link().outOfRange = type == 2 ? 0 : 1;
    }
    // Start-up advances as soon as the link is marked in range.
    if (!d.networkInitialized && d.link().outOfRange == 0 && d.current() == this) d.ChangeState(d.NextInitState(this));
  }
};

// ---------------------------------------------------------------- running

class Initialized final : public DTNCLState {
 public:
  Initialized() : DTNCLState("STE_Initialized", STE_Initialized) {}
  // Entering the running state marks the network initialized, reports in range, and restarts and
  // resumes the ALPQ so that held data flows.
  void Start(DatatacDriver& d) override {
    d.networkInitialized = true;
    d.postNetworkStatus(eRdn_StatusInRange);
    d.RestartALPQ();
    d.ResumeALPQ();
  }
  void HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> p) override { d.SendDataPacket(this, std::move(p)); }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    std::uint8_t result = 0;
    body.take(result);
    DT_Timeout& list = d.timeouts();
    if (result == '1') {
      // A success for a tag that is no longer listed, for example one already timed out, is
      // ignored.
      if (DT_Timeout::Entry* e = list.Find(tag)) {
        d.postPacketStatus(eRdn_PacketTransmitted, e->frame->length());
        list.Remove(e);
      }
    } else if (result == '2') {
      HandleXFAIL(d, body, tag);
    } else if (result == '3') {
      HandleSyntaxError(d, body, tag);
    } else {
      // An unknown result fails that packet's entry.
      list.Fail(list.Find(tag));
    }
    // Throttling lifts once fewer packets are outstanding than MaxOutstandingPackets. Example:
    // with a maximum of 4 and 4 outstanding, one confirmation leaves 3 and restarts the queue.
    if (d.throttled && list.outstanding() < d.config().MaxOutstandingPackets) d.RestartALPQ();
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t n) override {
    d.trace().LogErrorMsg(kEvtSendFailed, ZAN_LOCATION, "%s", d.config().SerialPort.c_str());
    d.trace().TraceDetail(kDtstatesLocation, "%s:HandleError: Pckt send attempt timed out. Discarding pckt", GetName());
    // n is passed on as the failed packet's size for the core's report.
    d.postTransmitFailed(static_cast<std::int32_t>(n));
  }
  void HandleRxEvent(DatatacDriver& d, SduBody body) override { RunningRxEvent(d, *this, body); }
  void HandleSDUEvent(DatatacDriver& d, std::unique_ptr<Packet> p) override { DefaultHandleIncomingPPPData(d, std::move(p)); }

  // Shared with the transmitter states: range events go to the core at once, power-saving events
  // are only traced.
  static void RunningRxEvent(DatatacDriver& d, const DatatacState& s, SduBody& body) {
    std::uint8_t type = 0;
    if (!body.take(type)) return;
    switch (type) {
      case '1': d.link().outOfRange = 0; d.postNetworkStatus(eRdn_StatusInRange); break;
      case '2': d.link().outOfRange = 1; d.postNetworkStatus(eRdn_StatusOutOfRange); break;
      case '3': d.trace().TraceDebug(kDtstatesLocation, "%s:HandleRxEvent: Power-saving enabled.", s.GetName()); break;
      case '4': d.trace().TraceDebug(kDtstatesLocation, "%s:HandleRxEvent: Power-saving disabled.", s.GetName()); break;
      default: break;
    }
  }
  // p must not be null. Incoming data shows the link is in range, so a link marked out of range is
  // set back, and the core is told only once the modem is ready.
  static void DefaultHandleIncomingPPPData(DatatacDriver& d, std::unique_ptr<Packet> p) {
    d.trace().TraceDebug(kDtstatesLocation, "DefaultHandleIncomingPPPData: entering w/ %d bytes", p->length());
    if (d.link().outOfRange == 1) {
      d.link().outOfRange = 0;
      if (d.modemReady) d.postNetworkStatus(eRdn_StatusInRange);
    }
    d.deliverPacket(std::move(p));
  }
};

// Query states run by requests: one reply per request.
class QueryState : public DTNCLState {
 public:
  QueryState(const char* name, std::uint16_t number, const char* errorText) : DTNCLState(name, number), errorText_(errorText) {}
  // openQuery records the request for this state's number; every reply first passes takeQuery for
  // the same number, which pairs it with that request.
  void Start(DatatacDriver& d) override {
    d.openQuery(GetNumber());
    send(d);
  }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    // all is copied before the result byte is taken, so succeed can still read the whole body.
    SduBody all = body;
    std::uint8_t result = 0;
    // A body too short even for the result byte fails the request.
    if (!resultByte(body, result)) {
      removeTag(d, tag);
      failed(d);
      return;
    }
    if (result == '1') {
      removeTag(d, tag);
      // A success whose value cannot be read fails the request as well.
      if (!succeed(d, all, body)) {
        d.trace().TraceDetail(kDtstatesLocation, "%s:HandleSDUResponse: answer too short", GetName());
        failed(d);
      }
      return;
    }
    if ((result == '2' || result == '3') && failureHandled(d, result, body, tag)) return;
    removeTag(d, tag);
    failed(d);
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.trace().TraceDetail(kDtstatesLocation, errorText_, GetName());
    failed(d);
  }
  void HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> p) override { ignorePpp(d, *this, p); }

 protected:
  virtual void send(DatatacDriver& d) = 0;
  virtual bool resultByte(SduBody& body, std::uint8_t& r) { return body.take(r); }
  // body after the result byte; all: the whole body.
  virtual bool succeed(DatatacDriver& d, SduBody& all, SduBody& body) = 0;
  virtual void reply(DatatacDriver& d, eRC rc, std::int32_t v1, std::int32_t v2) = 0;
  void failed(DatatacDriver& d) {
    if (d.takeQuery(GetNumber())) reply(d, eErrFailed, 0, 0);
  }
  void answer(DatatacDriver& d, eRC rc, std::int32_t v1 = 0, std::int32_t v2 = 0) {
    if (d.takeQuery(GetNumber())) reply(d, rc, v1, v2);
  }

 private:
  const char* errorText_;
};

class GettingRadioChannel final : public QueryState {
 public:
  GettingRadioChannel()
      : QueryState("STE_GettingRadioChannel", STE_GettingRadioChannel,
                   "%s:HandleError: Query failed.  Sending modeminfo msg w/ blank radio channel.") {}

 protected:
  void send(DatatacDriver& d) override { d.SendQuery(this, 'j'); }
  // The answer's content is not read; the network-specific message is sent on success and on
  // failure alike.
  bool succeed(DatatacDriver& d, SduBody&, SduBody&) override {
    answer(d, eOK);
    return true;
  }
  void reply(DatatacDriver& d, eRC, std::int32_t, std::int32_t) override { d.SendNetworkSpecificMsg(); }
};

// The modem's value queries: alike but for the command, where the result
// byte and the value sit in the answer, and the reply that carries the
// value. Only NCL level '2' modems answer them.
struct ValueQueryRow {
  // How the reply's two values come from the value read.
  enum class Values { Both, Rssi, First };
  const char* name;
  std::uint16_t number;
  bool vendor;  // asked in the vendor's own command set
  std::uint8_t command;
  std::size_t resultAt;  // bytes before the result byte
  std::size_t valueAt;   // bytes between the result byte and the value
  std::int32_t replyType;
  Values values;
  const char* unsupportedText;
  const char* errorText;
};

// Each row becomes one ValueQuery state, placed by its number in DTStates. The vendor row skips
// two bytes, reads the result, skips four more and reads the value.
constexpr ValueQueryRow kValueQueries[] = {
    {"STE_GettingBatteryStrength", STE_GettingBatteryStrength, false, 'm', 0, 0, eRdn_BatteryStrength,
     ValueQueryRow::Values::Both, "GetBatteryStrength: Modem NCL level %x does not support battery strength queries",
     "%s:HandleError: Modem battery strength query failed."},
    // The raw value is the fifth byte after the result byte.
    {"STE_GettingSignalStrength", STE_GettingSignalStrength, false, 'k', 0, 4, eRdn_SignalStrength,
     ValueQueryRow::Values::Rssi, "GetSignalStrength: Modem NCL level %x does not support signal strength queries",
     "%s:HandleError: Modem signal strength query failed."},
    // A vendor answer has two bytes before its result.
    {"STE_GettingSignalQuality", STE_GettingSignalQuality, true, 'A', 2, 4, eMsg_SignalQuality,
     ValueQueryRow::Values::First, "GetSignalQuality: Modem NCL level %x does not support signal quality queries",
     "%s:HandleError: Modem signal quality query failed."},
};

class ValueQuery final : public QueryState {
 public:
  explicit ValueQuery(const ValueQueryRow& row) : QueryState(row.name, row.number, row.errorText), row_(row) {}

 protected:
  void send(DatatacDriver& d) override {
    // Levels other than '2' are answered as not supported at once; nothing is sent, so no answer
    // or time-out follows.
    if (d.nclLevel != '2') {
      d.trace().TraceDebug(kDtstatesLocation, row_.unsupportedText, d.nclLevel);
      answer(d, eErrNotSupported);
    } else if (row_.vendor) {
      d.SendVendorQuery(this, row_.command);
    } else {
      d.SendQuery(this, row_.command);
    }
  }
  bool resultByte(SduBody& body, std::uint8_t& r) override { return body.skip(row_.resultAt) && body.take(r); }
  bool succeed(DatatacDriver& d, SduBody&, SduBody& body) override {
    std::uint8_t v = 0;
    if (!body.skip(row_.valueAt) || !body.take(v)) return false;
    // Both repeats the value in the two reply fields; Rssi sends the value normalized against
    // MinimumRSSI and MaximumRSSI, then the raw one; First leaves the second field 0.
    switch (row_.values) {
      case ValueQueryRow::Values::Both:
        answer(d, eOK, v, v);
        break;
      case ValueQueryRow::Values::Rssi: {
        const std::int32_t pct = NormalizeSignalStrength(v, d.config().MinimumRSSI, d.config().MaximumRSSI);
        d.trace().TraceDebug(kDtstatesLocation, "NormalizeSignalStrength: rawRSSI = %d, normalized RSSI = %d", v, pct);
        answer(d, eOK, pct, v);
        break;
      }
      case ValueQueryRow::Values::First:
        answer(d, eOK, v);
        break;
    }
    return true;
  }
  void reply(DatatacDriver& d, eRC rc, std::int32_t v1, std::int32_t v2) override {
    d.postReply(row_.replyType, rc, v1, v2);
  }

 private:
  // Refers to a row of kValueQueries, which has static storage.
  const ValueQueryRow& row_;
};

class GettingRFStatistics final : public QueryState {
 public:
  GettingRFStatistics()
      : QueryState("STE_GettingRFStatistics", STE_GettingRFStatistics, "%s:HandleError: Modem rf statistics query failed.") {}

 protected:
  void send(DatatacDriver& d) override {
    // Asked only when PMR is set in the configuration; otherwise the request is answered as not
    // supported.
    if (d.config().PMR != 0) {
      d.SendQuery(this, 'l');
      return;
    }
    answer(d, eErrNotSupported);
  }
  bool succeed(DatatacDriver& d, SduBody&, SduBody& body) override {
    // At least 20 bytes must follow the result; the reply gets a pointer into the answer at that
    // point.
    if (body.left() < 20) return false;
    if (d.takeQuery(GetNumber())) d.postRFStatisticsReply(eOK, body.here());
    return true;
  }
  void reply(DatatacDriver& d, eRC rc, std::int32_t, std::int32_t) override { d.postRFStatisticsReply(rc, nullptr); }
};

// ---------------------------------------------------------------- power saving

class PowerSave final : public DTNCLState {
 public:
  PowerSave(const char* name, std::uint16_t number, bool on) : DTNCLState(name, number), on_(on) {}
  // One class serves both directions. With NCL level '2' the set is sent; otherwise a running link
  // replies not supported, and start-up skips the step.
  void Start(DatatacDriver& d) override {
    if (d.nclLevel == '2') {
      d.openQuery(GetNumber());
      d.SendSet(this, 'I', on_ ? '1' : 0x00);
    } else if (d.modemReady) {
      d.postReply(eRdn_SetBatteryMode, eErrNotSupported, on_ ? 1 : 0);
    } else {
      d.ChangeState(d.NextInitState(this));
    }
  }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    removeTag(d, tag);
    std::uint8_t result = 0;
    body.take(result);
    // The mode is recorded only on success; a running link's request gets its reply, and start-up
    // continues whatever the result.
    if (result == '1') d.powerSaveMode = on_ ? 1 : 0;
    if (d.modemReady) {
      if (d.takeQuery(GetNumber())) d.postReply(eRdn_SetBatteryMode, result == '1' ? eOK : eErrFailed, on_ ? 1 : 0);
      return;
    }
    if (result != '1') d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: cmd failed.  continuing init process", GetName());
    d.ChangeState(d.NextInitState(this));
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    if (d.modemReady) {
      if (d.takeQuery(GetNumber())) d.postReply(eRdn_SetBatteryMode, eErrFailed, on_ ? 1 : 0);
      return;
    }
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleError: called.  continue init process", GetName());
    d.ChangeState(d.NextInitState(this));
  }

 private:
  bool on_;
};

// ---------------------------------------------------------------- sleep

void Reinitialise(DatatacDriver& d) {
  if (d.closeAsked) return;  // the link failed meanwhile: it waits for the core's close
  // With the transmitter off, the restart waits: reinitPending makes
  // EnablingTransmitterAfterDisable restart the link instead of switching the transmitter on.
  if (d.transmitterStatus != eRdn_TransmitterOff) {
    d.postInterfaceStatus(eRdn_Initializing, eOK);
    d.ChangeState(STE_Initial);
  } else {
    d.trace().LogErrorMsg(kEvtReinitDeferred, ZAN_LOCATION, nullptr);
    d.reinitPending = true;
  }
}

// Receive events off (asleep) or on (awake): the core hears the outcome
// either way, and no data is sent meanwhile.
class SleepSwitch : public DTNCLState {
 public:
  using DTNCLState::DTNCLState;
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    std::uint8_t result = 0;
    body.take(result);
    if (result == '1') {
      removeTag(d, tag);
      d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: cmd succeeded.", GetName());
      Succeeded(d);
      return;
    }
    // When failureHandled saw no report, the tag is removed and Failed runs here.
    if ((result == '2' || result == '3') && failureHandled(d, result, body, tag)) return;  // HandleError ran
    removeTag(d, tag);
    Failed(d);
  }
  void HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> p) override {
    d.trace().TraceDetail(kDtstatesLocation, "%s:HandleOutgoingPPPData: Cannot send PPP data in this state.  Discarding packet of size %ld",
                          GetName(), static_cast<long>(p->length()));
    d.postTransmitFailed(p->length());
  }

 protected:
  virtual void Succeeded(DatatacDriver& d) = 0;
  virtual void Failed(DatatacDriver& d) = 0;
};

class EnteringSleepMode final : public SleepSwitch {
 public:
  EnteringSleepMode() : SleepSwitch("STE_EnteringSleepMode", STE_EnteringSleepMode) {}
  void Start(DatatacDriver& d) override {
    // Data is stopped before the command goes out, so nothing is sent while the modem changes
    // mode.
    d.PauseALPQ();
    d.alpPaused = true;
    d.SendEventEnable(this, 'D', '0');
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleError: EnteringSleepMode (disablerxevent) cmd failed.",
                         GetName());
    Failed(d);
  }

 protected:
  // On success the link stays in this state, asleep.
  void Succeeded(DatatacDriver& d) override { d.postReply(eRdn_SleepMode, eOK, 1); }
  // The modem did not go to sleep: the core was told so and goes on
  // sending, so the data held for the sleep flows again.
  void Failed(DatatacDriver& d) override {
    d.postReply(eRdn_SleepMode, eErrFailed, 1);
    if (d.current() == this) d.ChangeState(STE_Initialized);
  }
};

class LeavingSleepMode final : public SleepSwitch {
 public:
  LeavingSleepMode() : SleepSwitch("STE_LeavingSleepMode", STE_LeavingSleepMode) {}
  void Start(DatatacDriver& d) override { d.SendEventEnable(this, 'D', '1'); }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.trace().TraceDetail(kDtstatesLocation, "%s:HandleError: LeavingSleepMode (enablerxevent) cmd failed.", GetName());
    Failed(d);
  }

 protected:
  void Succeeded(DatatacDriver& d) override {
    d.postReply(eRdn_SleepMode, eOK, 0);
    // Initialized restarts and resumes the ALPQ that EnteringSleepMode paused.
    d.ChangeState(STE_Initialized);
  }
  // The core asked for the wake: it hears that it failed before the link
  // starts again (or waits for the transmitter).
  void Failed(DatatacDriver& d) override {
    d.postReply(eRdn_SleepMode, eErrFailed, 0);
    Reinitialise(d);
  }
};

// ---------------------------------------------------------------- transmitter

// The transmitter off or on: nothing is sent meanwhile, but what the modem
// receives still reaches the core.
class TransmitterSwitch : public DTNCLState {
 public:
  using DTNCLState::DTNCLState;
  void HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> p) override { ignorePpp(d, *this, p); }
  void HandleRxEvent(DatatacDriver& d, SduBody body) override { Initialized::RunningRxEvent(d, *this, body); }
  void HandleSDUEvent(DatatacDriver& d, std::unique_ptr<Packet> p) override {
    Initialized::DefaultHandleIncomingPPPData(d, std::move(p));
  }
};

class DisablingTransmitter final : public TransmitterSwitch {
 public:
  DisablingTransmitter() : TransmitterSwitch("STE_DisablingTransmitter", STE_DisablingTransmitter) {}
  void Start(DatatacDriver& d) override {
    // The command goes out before the ALPQ is paused.
    d.SendSet(this, 'B', '0');
    d.PauseALPQ();
    d.alpPaused = true;
  }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    std::uint8_t result = 0;
    body.take(result);
    if (result == '1') {
      d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: Transmitter disabled", GetName());
      // On success the link stays in this state while the transmitter is off.
      d.postInterfaceStatus(eRdn_TransmitterOff, eOK);
      removeTag(d, tag);
      return;
    }
    if (result == '2' || result == '3') {
      if (failureHandled(d, result, body, tag)) return;
      removeTag(d, tag);
      // The core hears that the transmitter is still on and that the disable failed.
      d.postInterfaceStatus(eRdn_TransmitterOn, eOK);
      d.postInterfaceStatus(eRdn_TransmitterOff, eErrFailed);
      StillOn(d);
      return;
    }
    removeTag(d, tag);
    d.postInterfaceStatus(eRdn_TransmitterOff, eErrFailed);
    StillOn(d);
  }
  // No answer: the modem is gone, so the request failed and nothing about
  // its transmitter is known.
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.postInterfaceStatus(eRdn_TransmitterOff, eErrFailed);
    d.ChangeState(STE_Error);
  }

 private:
  // The modem kept its transmitter on: the data held for the switch flows
  // again.
  void StillOn(DatatacDriver& d) {
    if (d.current() == this) d.ChangeState(STE_Initialized);
  }
};

class EnablingTransmitterAfterDisable final : public TransmitterSwitch {
 public:
  EnablingTransmitterAfterDisable()
      : TransmitterSwitch("STE_EnablingTransmitterAfterDisable", STE_EnablingTransmitterAfterDisable) {}
  void Start(DatatacDriver& d) override {
    // A restart deferred by Reinitialise happens now, instead of the enable command.
    if (d.reinitPending) {
      d.postInterfaceStatus(eRdn_Initializing, eOK);
      d.ChangeState(STE_Initial);
      return;
    }
    d.SendSet(this, 'B', '1');
  }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    std::uint8_t result = 0;
    body.take(result);
    if (result == '1') {
      d.postInterfaceStatus(eRdn_TransmitterOn, eOK);
      removeTag(d, tag);
      d.ChangeState(STE_Initialized);
      return;
    }
    if (result == '2' || result == '3') {
      if (failureHandled(d, result, body, tag)) return;
      removeTag(d, tag);
      // The transmitter is reported still off and the link stays in this state.
      d.postInterfaceStatus(eRdn_TransmitterOff, eOK);
      return;
    }
    // Any other result only removes the tag; the state does not change.
    removeTag(d, tag);
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.postInterfaceStatus(eRdn_TransmitterOn, eErrFailed);
    d.ChangeState(STE_Error);
  }
};

// ---------------------------------------------------------------- close

class ShuttingDown final : public DTNCLState {
 public:
  // command_ is sent with '0'; next_ chains the transmitter command to the receiver command and
  // that to ShutDown.
  ShuttingDown(const char* name, std::uint16_t number, std::uint8_t command, std::uint16_t next, const char* what)
      : DTNCLState(name, number), command_(command), next_(next), what_(what) {}
  // Each of the two commands waits at most kShutdownCommandMs: the core
  // waits 10 s for the close, less than Timeout2 twice.
  void Start(DatatacDriver& d) override { d.SendSet(this, command_, '0', kShutdownCommandMs); }
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override {
    std::uint8_t result = 0;
    body.take(result);
    if (result == '1') {
      removeTag(d, tag);
      d.trace().TraceDebug(kDtstatesLocation, "%s:Modem %s shutdown succeeded", GetName(), what_);
    } else if (result == '2') {
      removeTag(d, tag);
      std::uint8_t code = 0;
      body.take(code);
      d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: %s failed w/ XFAIL code %x", GetName(), GetName(), code);
      d.trace().LogErrorMsg(kEvtShutdownCmd, ZAN_LOCATION, nullptr);
    } else if (result == '3') {
      const bool handled = failureHandled(d, result, body, tag);
      d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: %s failed w/ syntax error", GetName(), GetName());
      d.trace().LogErrorMsg(kEvtShutdownCmd, ZAN_LOCATION, nullptr);
      if (handled) return;  // HandleError moved on
      removeTag(d, tag);
    } else {
      removeTag(d, tag);
      d.trace().TraceDebug(kDtstatesLocation, "%s:HandleSDUResponse: %s failed w/ unknown code", GetName(), GetName());
      d.trace().LogErrorMsg(kEvtShutdownCmd, ZAN_LOCATION, nullptr);
    }
    // Every answer not taken by failureHandled moves on, so a modem that refuses a shutdown
    // command does not hold up the close.
    d.ChangeState(next_);
  }
  void HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) override {
    d.trace().TraceDebug(kDtstatesLocation, "%s:Modem %s shutdown failed", GetName(), what_);
    d.trace().LogErrorMsg(kEvtShutdownCmd, ZAN_LOCATION, nullptr);
    // A time-out skips any remaining command and goes straight to ShutDown.
    if (d.current() == this) d.ChangeState(STE_ShutDown);
  }
  void HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> p) override { ignorePpp(d, *this, p); }
  // Incoming data is dropped; the packet is freed on return.
  void HandleSDUEvent(DatatacDriver& d, std::unique_ptr<Packet>) override {
    d.trace().TraceDebug(kDtstatesLocation, "%s:HandleIncomingPPPData: Ignoring PPP data", GetName());
  }

 private:
  std::uint8_t command_;
  std::uint16_t next_;
  const char* what_;
};

}  // namespace

DTStates::DTStates() {
  // Sized so that every numbered state up to STE_GettingRFStatistics has a slot; put places each
  // state by its own number, so the order of the calls does not matter, and an unfilled slot stays
  // null.
  states_.resize(STE_GettingRFStatistics + 1);
  auto put = [&](DatatacState* s) { states_[s->GetNumber()].reset(s); };
  put(new Initial);
  put(new TestingBaud);
  put(new CommandState("STE_NCLRebooting", STE_NCLRebooting, Cmd::Control, '4', 0, "%s:HandleSDUResponse: NCLReboot worked"));
  put(new Pause("STE_PauseAfterNCLReboot", STE_PauseAfterNCLReboot, 2000));
  put(new CommandState("STE_SettingRcvMode", STE_SettingRcvMode, Cmd::Set, 'A', '0', "%s:HandleSDUResponse: SettingRcvMode worked"));
  put(new CommandState("STE_EnablingRcvDataEvent", STE_EnablingRcvDataEvent, Cmd::Event, 'A', '1',
                       "%s:HandleSDUResponse: EnablingRcvDataEvent worked"));
  put(new CommandState("STE_EnablingRxEvent", STE_EnablingRxEvent, Cmd::Event, 'D', '1', "%s:HandleSDUResponse: EnablingRxEvent worked"));
  put(new CommandState("STE_EnablingHWEvent", STE_EnablingHWEvent, Cmd::Event, 'E', '1', "%s:HandleSDUResponse: EnablingHWEvent worked"));
  put(new CommandState("STE_EnablingControlEvent", STE_EnablingControlEvent, Cmd::Event, 'G', '1',
                       "%s:HandleSDUResponse: EnablingControlEvent worked"));
  put(new CommandState("STE_SettingRTSCTS", STE_SettingRTSCTS, Cmd::Set, 'D', '2', "%s:HandleSDUResponse: SettingRTSCTS worked"));
  put(new CommandState("STE_SettingXONXOFF", STE_SettingXONXOFF, Cmd::Set, 'D', '1', "%s:HandleSDUResponse: SettingXONXOFF worked"));
  put(new CommandState("STE_EnablingReceiver", STE_EnablingReceiver, Cmd::Set, 'C', '1', "%s:HandleSDUResponse: EnablingReceiver worked"));
  put(new CommandState("STE_EnablingTransmitter", STE_EnablingTransmitter, Cmd::Set, 'B', '1',
                       "%s:HandleSDUResponse: EnablingTransmitter worked"));
  put(new GettingProdID);
  put(new GettingRPMID);
  put(new GettingVendorID);
  put(new GettingSWVersion);
  put(new SettingModemBaudRate);
  put(new Pause("STE_PauseAfterSetBaudRate", STE_PauseAfterSetBaudRate, 150));
  put(new PowerSave("STE_EnablingPowerSaveMode", STE_EnablingPowerSaveMode, true));
  put(new GettingGroupID);
  put(new GettingRangeInfo);
  put(new Initialized);
  put(new DisablingTransmitter);
  put(new EnablingTransmitterAfterDisable);
  put(new GettingRadioChannel);
  put(new EnteringSleepMode);
  put(new LeavingSleepMode);
  put(new ShuttingDown("STE_ShuttingDownTransmitter", STE_ShuttingDownTransmitter, 'B', STE_ShuttingDownReceiver, "transmitter"));
  put(new ShuttingDown("STE_ShuttingDownReceiver", STE_ShuttingDownReceiver, 'C', STE_ShutDown, "receiver"));
  put(new BogusNCLCmd);
  put(new ShutDown);
  put(new SwitchingToNative);
  put(new PausingAfterSwitchToNative);
  put(new CommandState("STE_NCLFlushingModemQueues", STE_NCLFlushingModemQueues, Cmd::Control, '3', 0,
                       "%s:HandleSDUResponse: NCLFlushModemQueues worked"));
  put(new PowerSave("STE_DisablingPowerSaveMode", STE_DisablingPowerSaveMode, false));
  put(new GettingConfigBlock);
  put(new GettingStatusBlock);
  put(new GettingRFStatistics);
  for (const auto& row : kValueQueries) put(new ValueQuery(row));
  // Error is appended after the numbered slots rather than placed by its number.
  states_.emplace_back(new Error);
}
