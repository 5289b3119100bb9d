/*
 * Implements the modem link's states as process-wide singletons, created on first request under a
 * mutex and shared by every DRStateList; the last list destroyed deletes them. Each state handles
 * data, errors and entry for a DRDriver, mostly by ACKing, by advancing, or by falling into the
 * Error state and requesting a close. The Ready state runs received bytes through the driver's
 * receive DRPacket, acknowledges each finished frame and delivers those whose address is accepted.
 * DRStateList turns a whitespace-separated string of state numbers into slots walked with Next.
 */
#include "drstates.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "drdriver.h"
#include "zan/controlmessage.h"
#include "zan/trace.h"

namespace {

constexpr const char* kDrstatesLocation = "DRState";

class STE_PortDisabled final : public DRState {
 public:
  STE_PortDisabled() : DRState("PortDisabled", kPortDisabled) {}
  // Data is only traced here; its bytes are not examined.
  void HandleData(DRDriver& d, const unsigned char*, int count) override {
    d.trace().TraceDebug(kDrstatesLocation, "State %s, data (length=%lu) not allowed in this state.", name(),
                         static_cast<unsigned long>(count));
  }
  // Reports the open as failed before switching to Error and requesting a close.
  void HandleError(DRDriver& d) override {
    d.trace().LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
    d.postOpenFailed();
    handleModemError(d, name());
  }
  void Enter(DRDriver&) override {}
};

class STE_PortEnabled final : public DRState {
 public:
  STE_PortEnabled() : DRState("PortEnabled", kPortEnabled) {}
  // Any data here is taken as the modem answering: each EOT in it is ACKed, the modem is marked
  // ready, and the driver advances with AfterStateTimer.
  void HandleData(DRDriver& d, const unsigned char* bytes, int count) override {
    d.stopStateTimer();
    ackEots(d, bytes, count);
    d.modemReady = true;
    d.advance(DRDriver::Entry::AfterStateTimer);
  }
  void HandleError(DRDriver& d) override {
    d.trace().LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
    d.trace().TraceDebug(kDrstatesLocation, "State %s, error handler called", name());
    d.postOpenFailed();
    handleModemError(d, name());
  }
  void Enter(DRDriver& d) override {
    d.trace().TraceDebug(kDrstatesLocation, "State %s sending initial NAK per DMP guidelines", name());
    // A failed NAK takes the error path instead of advancing.
    if (d.SendControl(dmp::NAK) != 0) {
      HandleError(d);
      return;
    }
    d.advance(DRDriver::Entry::AfterStateTimer);
  }
};

class STE_Initialized final : public DRState {
 public:
  STE_Initialized() : DRState("Initialized", kInitialized) {}
  void HandleData(DRDriver& d, const unsigned char* bytes, int count) override {
    d.modemReady = true;
    d.stopStateTimer();
    ackEots(d, bytes, count);
    d.advance(DRDriver::Entry::Now);
  }
  void HandleError(DRDriver& d) override {
    d.trace().LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
    d.trace().TraceDebug(kDrstatesLocation, "State %s, error handler called", name());
    d.postOpenFailed();
    handleModemError(d, name());
  }
  void Enter(DRDriver& d) override { d.advance(DRDriver::Entry::Now); }
};

class STE_Ready final : public DRState {
 public:
  STE_Ready() : DRState("Ready", kReady) {}
  void HandleData(DRDriver& d, const unsigned char* bytes, int count) override;
  // Unlike the earlier states, no open failure is posted.
  void HandleError(DRDriver& d) override {
    d.trace().LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
    d.trace().TraceDebug(kDrstatesLocation, "State %s, error handler called.", name());
    handleModemError(d, name());
  }
  void Enter(DRDriver& d) override {
    // Once per driver: a reopen or a second interface reports again.
    // Reached again after a wake, the link resumes its queue.
    if (d.readyReported) {
      d.ApplyFlowRule();
      return;
    }
    d.readyReported = true;
    // The first entry posts the interface status with the transmitter-on subtype, then the
    // in-range report.
    auto* msg = new ControlMessage(eRdn_InterfaceStatus, eOK);
    msg->setMsgSubtype(eRdn_TransmitterOn);
    d.post(msg);
    d.ReportInRange();
  }
};

class STE_Error final : public DRState {
 public:
  STE_Error() : DRState("Error", kError) {}
  void HandleData(DRDriver& d, const unsigned char*, int count) override {
    d.trace().TraceDebug(kDrstatesLocation, "State %s, data (length=%lu) discarded", name(), static_cast<unsigned long>(count));
  }
  // Errors in the Error state are only logged and traced, so no second close is requested.
  void HandleError(DRDriver& d) override {
    d.trace().LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
    d.trace().TraceDebug(kDrstatesLocation,
                         "State %s, error handler called.  We are already in the Error state, so nothing further to do.",
                         name());
  }
  void Enter(DRDriver&) override {}
};

class STE_ShuttingDown final : public DRState {
 public:
  STE_ShuttingDown() : DRState("ShuttingDown", kShuttingDown) {}
  void HandleData(DRDriver& d, const unsigned char*, int count) override {
    d.trace().TraceDebug(kDrstatesLocation, "State %s, data (length=%lu) discarded", name(), static_cast<unsigned long>(count));
  }
  void HandleError(DRDriver& d) override { d.trace().TraceDebug(kDrstatesLocation, "State %s, error handler called.", name()); }
  // Entering shutdown only calls ReportClosed; later data and errors are only traced.
  void Enter(DRDriver& d) override { d.ReportClosed(); }
};

void STE_Ready::HandleData(DRDriver& d, const unsigned char* bytes, int count) {
  d.modemReady = true;
  const unsigned char* p = bytes;
  int left = count;
  // Loops while bytes remain and the driver is not closing; each pass decodes into the same
  // receive frame until that frame ends or the chunk runs out.
  while (left > 0 && !d.closing()) {
    DRPacket& frame = d.receiveFrame();
    const int rest = frame.DoDMPEncoding(d, p, left);
    // -1 means every byte went into a frame that is still open, which is kept for the next chunk.
    if (rest < 0) break;
    // Skips the bytes taken: with left 20 and rest 5, p moves 15 and the last 5 are decoded next.
    p += left - rest;
    left = rest;
    if (frame.IsGood()) {
      frame.lastControl = dmp::ACK;
      d.SendControl(dmp::ACK);
      // Marks the frame answered, so no NAK follows for it before the next SOH.
      frame.nakSent = 1;
      d.trace().TraceDebug(kDrstatesLocation, "STE_Ready::HandleData - received %u bytes:", static_cast<unsigned>(frame.length));
      if (frame.packet == nullptr) {
        d.trace().TraceDebug(kDrstatesLocation,
                             "drPacket had a NULL Packet Pointer in STE_Ready::HandleData(); dropping bad packet");
        frame.Reset();
        continue;
      }
      d.trace().TraceHex(kDrstatesLocation, frame.data, frame.length);
      // Frames with letter 'r' are delivered whatever their address.
      if (DRPacket::IsAcceptedAddress(frame.address, frame.letter) || frame.letter == 'r') {
        d.deliverReceiveFrame();
      } else {
        frame.Reset();  // acknowledged, then dropped
      }
    } else if (frame.eotSeen && frame.length > 0) {
      frame.lastControl = dmp::NAK;
      if (frame.nakSent == 0) {
        d.SendControl(dmp::NAK);
        frame.nakSent = 1;
      }
      d.trace().TraceDetail(kDrstatesLocation, "Bad packet - dropping %u bytes", static_cast<unsigned>(frame.length));
      d.trace().TraceHex(kDrstatesLocation, frame.data, frame.length);
      frame.Reset();
    } else {
      // Anything else, such as a bad frame without data or a stop after a control byte, starts
      // over.
      frame.Reset();
    }
  }
}

// The process-wide state objects and how many lists hold them.
struct StateSet {
  std::mutex m;
  int holders = 0;
  // Indexed by state number minus one, so only numbers 1..6 fit.
  DRState* states[6] = {};
};

StateSet& stateSet() {
  static StateSet set;
  return set;
}

DRState* makeState(int number) {
  switch (number) {
    case kPortDisabled: return new STE_PortDisabled;
    case kPortEnabled: return new STE_PortEnabled;
    case kInitialized: return new STE_Initialized;
    case kReady: return new STE_Ready;
    case kError: return new STE_Error;
    case kShuttingDown: return new STE_ShuttingDown;
    default: return nullptr;
  }
}

// The singleton of a state number; only called while a list holds the set.
DRState* getState(int number) {
  StateSet& set = stateSet();
  std::lock_guard<std::mutex> g(set.m);
  // number must lie in 1..6; the list constructor checks configured numbers before calling.
  DRState*& s = set.states[number - 1];
  if (s == nullptr) s = makeState(number);
  return s;
}

}  // namespace

void DRState::handleModemError(DRDriver& d, const char* stateName) {
  d.trace().TraceDebug(kDrstatesLocation, "DRState::handleModemError called from state %s - shutting down!", stateName);
  // Error is entered at once, before the close is requested.
  d.enterState(d.states().getError(), DRDriver::Entry::Now);
  d.RequestClose();
}

// Sends one ACK per EOT byte anywhere in the chunk, without decoding frames.
void DRState::ackEots(DRDriver& d, const unsigned char* bytes, int count) {
  int acks = 0;
  for (int i = 0; i < count; ++i) {
    if (bytes[i] == dmp::EOT) {
      d.SendControl(dmp::ACK);
      ++acks;
    }
  }
  d.trace().TraceDebug(kDrstatesLocation, "State %s, data received and ACKed %d times:", name(), acks);
  d.trace().TraceHex(kDrstatesLocation, bytes, count);
}

DRStateList::DRStateList(const std::string& initStates, CTrace& trace) {
  {
    StateSet& set = stateSet();
    std::lock_guard<std::mutex> g(set.m);
    // Counted before any state is fetched, so the set outlives this list.
    ++set.holders;
  }
  std::istringstream in(initStates);
  std::string piece;
  bool tooMany = false;
  while (in >> piece) {
    if (filled_ >= kSlots) {
      tooMany = true;
      break;
    }
    char* end = nullptr;
    const long n = std::strtol(piece.c_str(), &end, 10);
    // Tokens such as "12x", "0" or "7" are logged and leave a nullptr slot: "2 9 4" fills state 2,
    // nullptr, state 4.
    if (end == piece.c_str() || *end != '\0' || n < 1 || n > 6) {
      trace.LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
      slots_[filled_++] = nullptr;
      continue;
    }
    slots_[filled_++] = getState(static_cast<int>(n));
  }
  // The list has ten places; what does not fit is reported, not kept.
  if (tooMany) trace.LogErrorMsg(ZAN_EVT_UNEXPECTED, ZAN_LOCATION, nullptr);
}

DRStateList::~DRStateList() {
  StateSet& set = stateSet();
  std::lock_guard<std::mutex> g(set.m);
  // The last list deletes every state; a later getState creates them afresh.
  if (--set.holders > 0) return;
  for (DRState*& s : set.states) {
    delete s;
    s = nullptr;
  }
}

int DRStateList::holders() {
  StateSet& set = stateSet();
  std::lock_guard<std::mutex> g(set.m);
  return set.holders;
}

// Advances before reading; past the filled slots it returns nullptr, as an invalid entry does.
DRState* DRStateList::Next() {
  ++position_;
  if (position_ >= filled_) return nullptr;
  return slots_[position_];
}

DRState* DRStateList::getPortDisabled() { return getState(kPortDisabled); }
DRState* DRStateList::getPortEnabled() { return getState(kPortEnabled); }
DRState* DRStateList::getInitialized() { return getState(kInitialized); }
DRState* DRStateList::getReady() { return getState(kReady); }
DRState* DRStateList::getError() { return getState(kError); }
DRState* DRStateList::getShuttingDown() { return getState(kShuttingDown); }

// Numbers outside the six constants give nullptr without indexing the set.
DRState* DRStateList::get(int number) {
  switch (number) {
    case kPortDisabled: return getPortDisabled();
    case kPortEnabled: return getPortEnabled();
    case kInitialized: return getInitialized();
    case kReady: return getReady();
    case kError: return getError();
    case kShuttingDown: return getShuttingDown();
    default: return nullptr;
  }
}
