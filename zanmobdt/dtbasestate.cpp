/*
 * Gives the DataTAC states their default behaviour and the handlers they share for modem answers
 * and events. Base states trace or discard what reaches them. The NCL states hand received bytes
 * to the driver, read the result byte of each SDU response and move the driver either to its next
 * start-up state or to STE_Error. The shared handlers map XFAIL, syntax, hardware and
 * receive-event codes to logged events, core notifications and timeout-list actions. The states
 * change only the driver passed to them, so one set, handed out by DTStates::acquire while any
 * driver holds it, serves all drivers.
 */
#include "dtbasestate.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dtdriver.h"
#include "zan/packet.h"
#include "zan/trace.h"

namespace {
constexpr const char* kDtbasestateLocation = "DatatacState";
constexpr std::uint32_t kEvtPppBeforeReady = 0x80020121u;
constexpr std::uint32_t kEvtPppReceivedEarly = 0xC0020146u;
constexpr std::uint32_t kEvtMemFull = 0x8002013Eu;
}  // namespace

// ---------------------------------------------------------------- base

void DatatacState::HandleIncomingData(DatatacDriver& d, const std::uint8_t* bytes, std::size_t n) {
  // Outside the NCL states, incoming bytes are only traced in hex and then dropped.
  d.trace().TraceDebug(kDtbasestateLocation, "%s:HandleINcomingdata, data not allowed in this state.", GetName());
  d.trace().TraceHex(kDtbasestateLocation, bytes, static_cast<int>(n));
}

// The packet is discarded, and the core gets a transmit failure carrying the packet's length.
void DatatacState::HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> packet) {
  d.trace().TraceDetail(kDtbasestateLocation, "DTNonNCLState:HandleOutgoingPPPData - not ready, discarding packet");
  d.trace().LogErrorMsg(kEvtPppBeforeReady, ZAN_LOCATION, nullptr);
  d.postTransmitFailed(packet->length());
}

// The base state ignores errors; only the NCL states turn them into STE_Error.
void DatatacState::HandleError(DatatacDriver&, const std::uint8_t*, std::size_t) {}

void DatatacState::HandleTAPIEvent(DatatacDriver& d, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                                   std::uint32_t p3) {
  d.trace().TraceDebug(kDtbasestateLocation,
                       "HandleTAPIEvent called with dwMsg = %ld, dwParam1 = %ld, dwParam2 = %ld, dwParam3 = %ld",
                       static_cast<long>(event), static_cast<long>(p1), static_cast<long>(p2), static_cast<long>(p3));
}

void DatatacState::HandleSDUResponse(DatatacDriver&, SduBody, std::uint16_t) {}
void DatatacState::HandleRxEvent(DatatacDriver&, SduBody) {}
void DatatacState::HandleSDUEvent(DatatacDriver&, std::unique_ptr<Packet>) {}

// ---------------------------------------------------------------- NCL states

void DTNCLState::HandleIncomingData(DatatacDriver& d, const std::uint8_t* bytes, std::size_t n) {
  // The driver's receiver frames the bytes and dispatches the SDUs back to the current state.
  d.ReceiveBytes(bytes, n);
}

void DTNCLState::HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> packet) {
  d.trace().LogErrorMsg(kEvtPppBeforeReady, ZAN_LOCATION, nullptr);
  d.postTransmitFailed(packet->length());
}

// Any unanswered SDU, aged packet or state-timer expiry during start-up ends in STE_Error.
void DTNCLState::HandleError(DatatacDriver& d, const std::uint8_t*, std::size_t) { d.ChangeState(dtstate::STE_Error); }

void DTNCLState::HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) {
  StandardResponse(d, body, tag, "%s:HandleSDUResponse worked");
}

void DTNCLState::HandleRxEvent(DatatacDriver& d, SduBody body) { DefaultHandleRxEvent(d, body); }

void DTNCLState::HandleSDUEvent(DatatacDriver& d, std::unique_ptr<Packet>) {
  // PPP data that arrives before the link is ready is logged and dropped.
  d.trace().LogErrorMsg(kEvtPppReceivedEarly, ZAN_LOCATION, "%s", "SDU_EV_RCV_MSG_DATA (PPP data pckt)");
}

void DTNCLState::StandardResponse(DatatacDriver& d, SduBody& body, std::uint16_t tag, const char* successText) {
  std::uint8_t result = 0;
  // An empty body leaves result at 0, which takes the default branch in StandardResult: the entry
  // is removed and the state becomes STE_Error.
  body.take(result);
  StandardResult(d, result, body, tag, successText);
}

void DTNCLState::StandardResult(DatatacDriver& d, std::uint8_t result, SduBody& body, std::uint16_t tag,
                                const char* successText) {
  switch (result) {
    // On success, the command's timeout entry goes first, so it cannot fire after the state has
    // moved on.
    case '1':
      d.timeouts().Remove(d.timeouts().Find(tag));
      d.trace().TraceDebug(kDtbasestateLocation, successText, GetName());
      // The driver picks the next state from the start-up order, relative to this state.
      d.ChangeState(d.NextInitState(this));
      break;
    case '2':
      // The failure handler reads its code from the rest of the body and may retry the entry, but
      // the state still becomes STE_Error.
      HandleXFAIL(d, body, tag);
      d.ChangeState(dtstate::STE_Error);
      break;
    case '3':
      HandleSyntaxError(d, body, tag);
      d.ChangeState(dtstate::STE_Error);
      break;
    default:
      d.timeouts().Remove(d.timeouts().Find(tag));
      d.ChangeState(dtstate::STE_Error);
      break;
  }
}

// The caller reads the remaining body only when this returns true; on failure the driver has
// already changed state.
bool DTNCLState::StepSucceeded(DatatacDriver& d, SduBody& body, std::uint16_t tag) {
  std::uint8_t result = 0;
  body.take(result);
  if (result != '1') {
    StandardResult(d, result, body, tag, "");
    return false;
  }
  d.timeouts().Remove(d.timeouts().Find(tag));
  return true;
}

// ---------------------------------------------------------------- shared handlers

void HandleXFAIL(DatatacDriver& d, SduBody& body, std::uint16_t tag) {
  std::uint8_t code = 0;
  body.take(code);
  CTrace& t = d.trace();
  t.TraceDebug(kDtbasestateLocation, "HandleXFAIL: code %c", code);
  DT_Timeout& list = d.timeouts();
  // Resends the SDU that `tag` names, through the timeout list's retry count.
  auto retry = [&] { list.HandleRetryLogic(list.Find(tag), true); };
  // A data SDU that is not resent is given up like an unanswered one, so
  // the core learns of it; a command's entry is only removed.
  auto remove = [&] {
    // A missing entry, or one with no owning state, is simply removed.
    DT_Timeout::Entry* e = list.Find(tag);
    if (e != nullptr && e->state != nullptr && e->state->GetNumber() == dtstate::STE_Initialized) {
      list.Fail(e);
    } else {
      list.Remove(e);
    }
  };
  auto event = [&](std::uint32_t e) { t.LogErrorMsg(e, ZAN_LOCATION, nullptr); };
  // For example, 'O' marks the link out of range, tells the core and retries, while 'C' logs and
  // gives up the entry.
  switch (code) {
    case 'A':
    case 'B':
    case 'Z': retry(); break;
    case 'C': event(0xC0020137u); remove(); break;
    case 'D':
      // Only the first 11 characters of the profile name are compared, so any profile name
      // starting with "PELMOTT.PRO" retries instead of giving up.
      if (d.config().ProfileFilename.compare(0, 11, "PELMOTT.PRO") == 0) {
        t.TraceDebug(kDtbasestateLocation,
                     "HandleXFail: Pelmott reported SDU_XFAIL_NOT_REGISTERED which means outofrange 'cause of Pelmott "
                     "firmware bug");
        retry();
      } else {
        event(0xC002013Au);
        remove();
      }
      break;
    case 'E': event(0x8002013Bu); d.postHardwareEvent(0); remove(); break;
    case 'F':
      event(0x8002013Eu);
      d.postHardwareEvent(1);
      d.ThrottleALPQ();
      // Unlike the other retries, this one passes false, after the ALP queue has been throttled.
      list.HandleRetryLogic(list.Find(tag), false);
      break;
    case 'G': event(0x80020136u); remove(); break;
    case 'H': event(0x80020135u); retry(); break;
    case 'I': event(0x80020133u); remove(); break;
    case 'J': event(0x8002013Cu); d.postHardwareEvent(5); remove(); break;
    case 'K': event(0x80020132u); remove(); break;
    case 'L': event(0x80020131u); retry(); break;
    case 'M': event(0x80020130u); retry(); d.ThrottleALPQ(); break;
    case 'N': event(0x8002013Du); remove(); break;
    case 'O':
      // The out-of-range flag is set before the core is told, so the link context matches the
      // status the core sees.
      d.link().outOfRange = 1;
      event(0x80020134u);
      d.postNetworkStatus(eRdn_StatusOutOfRange);
      retry();
      break;
    // An unknown code is treated as a give-up, not a retry.
    default:
      event(0x8002012Eu);
      t.TraceDetail(kDtbasestateLocation, "HandleXFAIL: Unknown XFAIL Code %c", code);
      remove();
      break;
  }
}

void HandleSyntaxError(DatatacDriver& d, SduBody& body, std::uint16_t tag) {
  std::uint8_t code = 0;
  body.take(code);
  d.trace().TraceDebug(kDtbasestateLocation, "HandleSyntaxError: code %x", code);
  // 'c' and 'd' each have their own event; every other code logs the third one.
  const std::uint32_t e = code == 'c' ? 0x8002012Cu : code == 'd' ? 0x8002012Bu : 0x8002012Du;
  d.trace().LogErrorMsg(e, ZAN_LOCATION, nullptr);
  // A syntax error always retries the SDU, whatever the code.
  d.timeouts().HandleRetryLogic(d.timeouts().Find(tag), true);
}

void HandleHWEvent(DatatacDriver& d, SduBody& body) {
  std::uint8_t code = 0;
  // An event body with no code byte is traced and changes nothing.
  if (!body.take(code)) {
    d.trace().TraceDetail(kDtbasestateLocation, "HandleHWEvent: event without a code");
    return;
  }
  CTrace& t = d.trace();
  switch (code) {
    case '1': t.TraceDebug(kDtbasestateLocation, "HandleHWEvent: SELF TEST"); break;
    case '2': t.TraceDebug(kDtbasestateLocation, "HandleHWEvent: LOW BATT"); d.postHardwareEvent(0); break;
    case '3':
      t.TraceDebug(kDtbasestateLocation, "HandleHWEvent: MEM FULL");
      t.LogErrorMsg(kEvtMemFull, ZAN_LOCATION, nullptr);
      d.postHardwareEvent(1);
      d.ThrottleALPQ();
      break;
    case '4':
      t.TraceDebug(kDtbasestateLocation, "HandleHWEvent: BATT_OK");
      d.postHardwareEvent(2);
      // A battery-OK event restarts the transmitter by moving to the state that enables it after a
      // disable.
      d.ChangeState(dtstate::STE_EnablingTransmitterAfterDisable);
      break;
    case '5': t.TraceDebug(kDtbasestateLocation, "HandleHWEvent: MEM OK"); d.postHardwareEvent(3); d.RestartALPQ(); break;
    // The modem reporting OFF ends the link in STE_Error.
    case '6': t.TraceDebug(kDtbasestateLocation, "HandleHWEvent: OFF"); d.postHardwareEvent(4); d.ChangeState(dtstate::STE_Error); break;
    default: t.TraceDebug(kDtbasestateLocation, "HandleHWEvent: Unknown Event (%d) !", code); d.postHardwareEvent(5); break;
  }
}

void DefaultHandleRxEvent(DatatacDriver& d, SduBody& body) {
  DTLinkContext& link = d.link();
  // In-range clears the flag every time, but the core is told only once the modem is ready.
  auto inRange = [&] {
    link.outOfRange = 0;
    if (d.modemReady) d.postNetworkStatus(eRdn_StatusInRange);
  };
  // Bodies of up to 2 bytes hold a one-byte event type; longer ones are PMR events whose value
  // follows two skipped bytes.
  if (body.left() <= 2) {
    std::uint8_t type = 0;
    if (!body.take(type)) return;
    switch (type) {
      case '1': inRange(); break;
      case '2': link.outOfRange = 1; d.postNetworkStatus(eRdn_StatusOutOfRange); break;
      case '3': d.trace().TraceDebug(kDtbasestateLocation, "DefaultHandleRxEvent: Power-saving enabled."); break;
      case '4': d.trace().TraceDebug(kDtbasestateLocation, "DefaultHandleRxEvent: Power-saving disabled."); break;
      default: break;
    }
    return;
  }
  std::uint8_t v = 0;
  body.skip(2);
  body.take(v);
  // Only the value 2 means in range; any other PMR value, including one missing from a short body
  // (left at 0), means out of range.
  if (v == 2) {
    d.trace().TraceDebug(kDtbasestateLocation, "DefaultHandleRxEvent: Rcvd PMR in-range event.");
    inRange();
  } else {
    d.trace().TraceDebug(kDtbasestateLocation, "DefaultHandleRxEvent: Rcvd PMR event %d. Assumed to mean outofrange", v);
    link.outOfRange = 1;
    d.postNetworkStatus(eRdn_StatusOutOfRange);
  }
}

// Maps raw values linearly onto 0..100 and clamps at the ends; for example, with minimum -110,
// maximum -50 and raw -80, the result is 30*100/60 = 50.
std::int32_t NormalizeSignalStrength(std::int32_t raw, std::int32_t minimum, std::int32_t maximum) {
  if (minimum < maximum) {
    if (raw < minimum) return 0;
    if (raw > maximum) return 100;
    return (raw - minimum) * 100 / (maximum - minimum);
  }
  // With the scale reversed, higher raw is weaker: with minimum 110, maximum 50 and raw 80, the
  // result is (50-80)*100/60+100 = 50.
  if (minimum > maximum) {
    if (raw > minimum) return 0;
    if (raw < maximum) return 100;
    return (maximum - raw) * 100 / (minimum - maximum) + 100;
  }
  // An empty scale, where minimum equals maximum, always gives 0.
  return 0;
}

// ---------------------------------------------------------------- moderator

DatatacModerator::DatatacModerator(const std::string& steps) {
  // Only the first 127 characters are parsed; at most kMaxSteps numbers are kept.
  const std::string text = steps.substr(0, 127);
  std::size_t i = 0;
  while (i < text.size() && steps_.size() < kMaxSteps) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    const std::size_t end = text.find(' ', i);
    const std::string part = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    // strtoul uses base 0, so "0x16" and "22" both give 22, and a leading 0 is read as octal.
    steps_.push_back(static_cast<std::uint16_t>(std::strtoul(part.c_str(), nullptr, 0)));
    if (end == std::string::npos) break;
    // `end` points at a space, which the inner loop skips on the next pass.
    i = end;
  }
}

// The first match wins: with steps "0 1 4 22", Next(4) gives 22, while Next(22) and Next(5) give
// false.
bool DatatacModerator::Next(std::uint16_t current, std::uint16_t& next) const {
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i] != current) continue;
    if (i + 1 >= steps_.size()) return false;
    next = steps_[i + 1];
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- the set

std::shared_ptr<DTStates> DTStates::acquire() {
  // The weak pointer does not keep the set alive: once the last driver drops it, the next acquire
  // builds a fresh one.
  static std::mutex m;
  static std::weak_ptr<DTStates> shared;
  std::lock_guard<std::mutex> g(m);
  std::shared_ptr<DTStates> s = shared.lock();
  if (!s) {
    s = std::make_shared<DTStates>();
    shared = s;
  }
  return s;
}

DTStates::~DTStates() = default;

bool DTStates::known(std::uint16_t number) const {
  // Numbered states sit at their own index and the error state is in the last slot, so the last
  // slot never counts for a number.
  return number == dtstate::STE_Error || (number < states_.size() - 1 && states_[number] != nullptr);
}

DatatacState* DTStates::get(std::uint16_t number) const {
  // An unknown number falls back to the error state in the last slot.
  if (!known(number)) return states_.back().get();
  return number == dtstate::STE_Error ? states_.back().get() : states_[number].get();
}
