/*
 * Carries out each connection state's handling of received bytes, errors and events, always acting
 * on the DialDriver passed in, since the states themselves keep no data. The base class traces and
 * discards data and only logs errors. handleDefaultEvent covers carrier, flow, send, suspend,
 * resume and sleep events, and states override just what differs. A transition is made with
 * d.ChangeState, and the follow-up event is then sent through d.state(), so the new state handles
 * it. A packet handed to HandleEvent is queued, sent or passed to dropPacket.
 */
#include "psstates.h"

#include <memory>
#include <new>

#include "plat/clock.h"
#include "plat/winconst.h"
#include "psdriver.h"
#include "zan/packet.h"
#include "zan/trace.h"

namespace {

// Tag for this file's trace lines; error log entries use ZAN_LOCATION instead.
constexpr const char* kPsstatesLocation = "DialState";
constexpr std::uint32_t kEvtUnexpected = ZAN_EVT_UNEXPECTED;

// The bytes are only traced, as a line with the state and count followed by a hex dump; nothing
// else is done with them.
void discard(DialDriver& d, const DialState& s, const unsigned char* bytes, std::uint32_t count) {
  d.trace().TraceDetail(kPsstatesLocation, "State %s, data (length=%lu) discarded.", s.name(), static_cast<unsigned long>(count));
  d.trace().TraceHex(kPsstatesLocation, bytes, static_cast<int>(count));
}

// The modem's device is held by another program: no dial can get through
// until it lets go, and the core hears that the port is in use, not that
// the gateway did not answer.
bool portInUse(std::uint32_t value) { return value == static_cast<std::uint32_t>(plat::LINEERR_ALLOCATED); }

// Only logs and traces; any state change is left to the caller.
void errorCalled(DialDriver& d, const DialState& s) {
  d.trace().LogErrorMsg(kEvtUnexpected, ZAN_LOCATION, nullptr);
  d.trace().TraceDebug(kPsstatesLocation, "State %s, error handler called.", s.name());
}

}  // namespace

// ---------------------------------------------------------------- base

void DialState::HandleData(DialDriver& d, const unsigned char* bytes, std::uint32_t count) {
  // Disabled, Initialized, Connecting, ShortHold and Error do not override this, so bytes received
  // in those states go nowhere.
  discard(d, *this, bytes, count);
}

void DialState::HandleError(DialDriver& d, std::uint32_t, std::uint32_t) { errorCalled(d, *this); }

void DialState::HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) {
  handleDefaultEvent(d, event, packet, value);
}

// Every case falls through to dropPacket at the end, so the packet is freed unless a case first
// hands it on and nulls it, as SEND_PACKET does.
void DialState::handleDefaultEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) {
  switch (event) {
    // Setting carrierLost here is what lets a later RESUME ask for a reconnect.
    case LOST_CARRIER:
      d.shortHold = 0;
      d.carrierLost = 1;
      d.ReportSuspendResume(false, value);
      break;
    case GAINED_CARRIER:
      d.waitAfterCarrier();
      d.ReportSuspendResume(true, value);
      break;
    // The transmitter is reported off only on a change, so repeated STOP_FLOW events give one
    // report, while the data queue is stopped every time.
    case STOP_FLOW:
      if (!d.transmitterOff) {
        d.transmitterOff = 1;
        d.ReportTransmitter(false);
      }
      d.stopDataQ();
      break;
    case START_FLOW:
      if (d.transmitterOff) {
        d.transmitterOff = 0;
        d.ReportTransmitter(true);
      }
      // The queue stays held while asleep.
      if (!d.asleep) d.startDataQ();
      break;
    case SEND_PACKET:
      if (packet) d.addOutgoingPacket(packet);
      // The packet now sits in the queue, so it is nulled to keep the final dropPacket from
      // freeing it.
      packet = nullptr;
      handleDefaultEvent(d, RESUME, nullptr, value);
      break;
    case SUSPEND:
      // A hold is recorded only while the carrier is up.
      if (!d.carrierLost) d.shortHold = 1;
      break;
    case RESUME:
      if (d.carrierLost) d.reconnectWanted = 1;
      break;
    // Only reports; asleep is not set here, although WAKEUP clears it.
    case SLEEP: d.ReportSleep(0xFF00); break;
    case WAKEUP: d.asleep = 0; break;
    default: break;
  }
  d.dropPacket(packet);
}

// Example: 4 gives Ready, while 0 or 8 gives null, because the numbers run from 1 to 7.
DialState* dialStateOf(int number) {
  switch (number) {
    case kDialDisabled: return &STE_Disabled::get();
    case kDialInitialized: return &STE_Initialized::get();
    case kDialConnecting: return &STE_Connecting::get();
    case kDialReady: return &STE_Ready::get();
    case kDialShortHold: return &STE_ShortHold::get();
    case kDialShuttingDown: return &STE_ShuttingDown::get();
    case kDialError: return &STE_Error::get();
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- Disabled, Error

DialState& STE_Disabled::get() {
  // A function-local static is built on first use, and that one object serves every driver.
  static STE_Disabled s;
  return s;
}

// Events only free their packet here; no carrier or flow flags change.
void STE_Disabled::HandleEvent(DialDriver& d, int, Packet* packet, std::uint32_t) { d.dropPacket(packet); }

DialState& STE_Error::get() {
  static STE_Error s;
  return s;
}

// ---------------------------------------------------------------- Initialized

DialState& STE_Initialized::get() {
  static STE_Initialized s;
  return s;
}

// The same code twice in a row is ignored, so a repeating init failure logs, reports and asks to
// close once. The lastInitErrorSet flag lets a first code of 0 count too.
void STE_Initialized::HandleError(DialDriver& d, std::uint32_t code, std::uint32_t value) {
  if (d.lastInitErrorSet && d.lastInitError == code) return;
  d.lastInitErrorSet = true;
  d.lastInitError = code;
  d.trace().LogErrorMsg(ZAN_EVT_LINE_DOWN, ZAN_LOCATION, "%s", d.cfg().SerialPort.c_str());
  d.trace().TraceDebug(kPsstatesLocation, "STE_Initialized::HandleError - could not initialize modem.");
  d.ReportOpenResult(true, eErrModemInitFailed, value);
  d.RequestClose();
}

void STE_Initialized::HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) {
  // A dropped carrier while initializing is treated as an init failure with eErrModemInitFailed,
  // so repeated drops are reported only once.
  if (event == LOST_CARRIER) {
    d.shortHold = 0;
    d.carrierLost = 1;
    HandleError(d, eErrModemInitFailed, value);
    d.dropPacket(packet);
    return;
  }
  handleDefaultEvent(d, event, packet, value);
}

// ---------------------------------------------------------------- Connecting

DialState& STE_Connecting::get() {
  static STE_Connecting s;
  return s;
}

// A port in use closes at once with eErrCommPort, whatever the attempt count. Past connectRetries
// the close reports a failed connect. Otherwise a retry is scheduled. Example: with connectRetries
// 3, attempt 4 closes and attempt 3 retries.
void STE_Connecting::HandleError(DialDriver& d, std::uint32_t, std::uint32_t value) {
  if (portInUse(value)) {
    d.trace().TraceDetail(kPsstatesLocation, "STE_Connecting::HandleError - the modem's port is in use");
    d.stopConnectTimer();
    d.post(new ControlMessage(eMsg_RedialAttempt, eErrModemConnectFailed, 0, 0));
    d.ReportOpenResult(true, eErrCommPort, value);
    d.RequestClose();
    return;
  }
  if (d.connectAttempts > d.cfg().connectRetries) {
    d.trace().LogErrorMsg(kEvtUnexpected, ZAN_LOCATION, nullptr);
    d.trace().TraceDetail(kPsstatesLocation, "STE_Connecting::HandleError - could not connect to gateway.");
    d.post(new ControlMessage(eMsg_RedialAttempt, eErrModemConnectFailed, 0, 0));
    d.ReportOpenResult(true, eErrModemConnectFailed, value);
    d.RequestClose();
    return;
  }
  // A result of 0 or 1 leaves the state as it is; any other result is reported as the open
  // result's value before the close.
  const int r = d.ScheduleRetry(false);
  if (r == 0 || r == 1) return;
  d.trace().TraceDetail(kPsstatesLocation, "STE_Connecting::HandleError - error during connect attempt");
  d.ReportOpenResult(true, eErrModemConnectFailed, static_cast<std::uint32_t>(r));
  d.RequestClose();
}

void STE_Connecting::HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) {
  switch (event) {
    case LOST_CARRIER:
      d.shortHold = 0;
      d.carrierLost = 1;
      // The connect timer is stopped before HandleError, which may schedule a new attempt.
      d.stopConnectTimer();
      HandleError(d, 0, value);
      break;
    case GAINED_CARRIER:
      d.waitAfterCarrier();
      d.startIdleTimer();
      d.lastActivity = plat::tickCount();
      d.trace().TraceDebug(kPsstatesLocation, "STE_Connecting::HandleEvent: GAINED_CARRIER!");
      d.ReportConnected();
      // After the change, d.state() is Ready, so its SEND_PACKET_ARRAY handling sends the deferred
      // packet and restarts the queue.
      d.ChangeState(STE_Ready::get());
      if (d.deferred) d.state().HandleEvent(d, SEND_PACKET_ARRAY, nullptr, 0);
      break;
    // It returns at once because handleDefaultEvent already frees the packet.
    default: handleDefaultEvent(d, event, packet, value); return;
  }
  d.dropPacket(packet);
}

// ---------------------------------------------------------------- Ready

DialState& STE_Ready::get() {
  static STE_Ready s;
  return s;
}

void STE_Ready::HandleData(DialDriver& d, const unsigned char* bytes, std::uint32_t count) {
  d.trace().TraceDebug(kPsstatesLocation, "STE_Ready::HandleData: %d bytes", static_cast<int>(count));
  // Only frames whose result is kUnframeDeliver are passed on. Unframing runs link callbacks that
  // may change the driver's state, which is why the check below reads d.state() again.
  d.deframer().feed(bytes, count, d, [&d](DialPacket& frame, std::uint16_t result) {
    if (result == kUnframeDeliver) d.deliver(frame);
  });
  // Without modem-status lines the only word of a dropped call is the
  // modem's own result, sent once it is back in command mode.
  if (&d.state() == &STE_Ready::get() && d.deframer().pendingEndsWithLine("NO CARRIER")) {
    d.trace().TraceDetail(kPsstatesLocation, "STE_Ready::HandleData - the modem reports NO CARRIER");
    // Clears the pending bytes so the same text is not matched again on the next chunk.
    d.deframer().reset();
    d.lineLost(plat::LINEDISCONNECTMODE_NORMAL);
  }
}

void STE_Ready::HandleError(DialDriver& d, std::uint32_t, std::uint32_t) {
  errorCalled(d, *this);
  // The state changes to Error before ReportClosed runs.
  d.ChangeState(STE_Error::get());
  // Through ReportClosed, so the interface is reported closed only once.
  d.ReportClosed();
}

void STE_Ready::HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) {
  switch (event) {
    case LOST_CARRIER:
      d.shortHold = 0;
      d.carrierLost = 1;
      // The stop is needed because an address acknowledgement cannot arrive on a dropped call.
      d.stopAddressAckTimer();
      d.ReportSuspendResume(false, value);
      if (d.cfg().autoReconnect) {
        d.trace().TraceDebug(kPsstatesLocation,
                             "STE_Ready::HandleEvent - changing to short hold mode and attempting to automatically "
                             "reconnect after losing carrier");
        // The line may not know yet that the call is gone.
        d.hangup();
        d.ChangeState(STE_ShortHold::get());
        // Traced through ShortHold: RESUME sets reconnectWanted and zeroes connectAttempts, and
        // its SUSPEND, with shortHold cleared above, reaches HandleError, which schedules the
        // first retry. If the driver is asleep or the transmitter is off, RESUME does nothing.
        d.state().HandleEvent(d, RESUME, nullptr, 0);
      } else {
        d.EnterShortHold();
      }
      break;
    case SUSPEND:
    // The packet, if any, is freed below.
    case TERM_PACKET: d.EnterShortHold(); break;
    case START_FLOW:
      if (d.transmitterOff) {
        d.transmitterOff = 0;
        d.ReportTransmitter(true);
      }
      // A deferred packet comes first; that path restarts the queue itself after sending.
      if (d.deferred) HandleEvent(d, SEND_PACKET_ARRAY, nullptr, 0);
      else if (!d.asleep) d.startDataQ();
      break;
    case SEND_PACKET:
      if (!packet) break;
      d.trace().TraceInfo(kPsstatesLocation, "STE_Ready::HandleEvent - Received packet from ALP - Pkt id=%d",
                          static_cast<int>(packet->getId()));
      // The packet goes into the queue while it cannot be written. The return skips dropPacket
      // because the packet is no longer this handler's.
      if (d.transmitterOff || d.asleep || d.shortHold) {
        d.addOutgoingPacket(packet);
        return;
      }
      // sendPacket takes the packet, so dropPacket is skipped.
      d.sendPacket(packet, 17, "packet");
      return;
    case SEND_PACKET_ARRAY: {
      // The deferred packet stays with the driver until a later START_FLOW or carrier gain can
      // send it.
      if (!d.deferred || d.transmitterOff || d.asleep || d.shortHold) break;
      Packet* p = d.deferred;
      // The packet is taken out of the driver before it is sent.
      d.deferred = nullptr;
      d.deferredCount = 0;
      d.sendPacket(p, 18, "\"deferred\" packet");
      d.startDataQ();
      break;
    }
    // Sleep is handled by the driver, not by the base handler's report.
    case SLEEP: d.Sleep(); break;
    default: handleDefaultEvent(d, event, packet, value); return;
  }
  d.dropPacket(packet);
}

// ---------------------------------------------------------------- ShortHold

DialState& STE_ShortHold::get() {
  static STE_ShortHold s;
  return s;
}

void STE_ShortHold::HandleError(DialDriver& d, std::uint32_t code, std::uint32_t value) {
  // Without a reconnect in progress an error is only logged.
  if (!d.reconnectWanted) {
    errorCalled(d, *this);
    return;
  }
  d.stopConnectTimer();
  if (d.connectAttempts <= d.cfg().connectRetries) {
    // true is passed only for the first attempt. Example: with connectRetries 2, attempts 0 to 2
    // retry and attempt 3 gives up.
    const int r = d.ScheduleRetry(d.connectAttempts == 0);
    if (r == 0 || r == 1) return;
    d.trace().TraceDetail(kPsstatesLocation, "STE_ShortHold::HandleError - error on connect attempt");
    // A retry that cannot be scheduled ends like used-up attempts.
  } else {
    d.trace().TraceDetail(kPsstatesLocation, "STE_ShortHold::HandleError - could not connect to gateway.");
  }
  d.stopAddressAckTimer();
  d.reconnectWanted = 0;
  d.post(new ControlMessage(eMsg_RedialAttempt, eErrModemConnectFailed, 0, 0));
  // With nothrow, a failed allocation only skips the suspend report. While closing, the message is
  // deleted without being posted.
  auto* m = new (std::nothrow) ControlMessage(eRdn_SuspendResume, static_cast<eRC>(code), static_cast<std::int32_t>(value));
  if (m && !d.closing()) {
    m->setMsgSubtype(eRdn_Suspend);
    d.post(m);
  } else {
    delete m;
  }
  d.freeDeferred();
  d.startDataQ();
}

void STE_ShortHold::HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) {
  switch (event) {
    case LOST_CARRIER:
    case SUSPEND:
      // The first SUSPEND or dropped carrier ends the hold. Later ones during a reconnect count as
      // a failed attempt through HandleError.
      if (d.shortHold) {
        d.shortHold = 0;
        // A call that dropped told the core already, on its way here.
        if (!d.carrierLost) {
          d.carrierLost = 1;
          d.ReportSuspendResume(false, value);
        }
      } else if (d.reconnectWanted) {
        HandleError(d, eErrModemConnectFailed, value);
      }
      break;
    case GAINED_CARRIER:
      d.waitAfterCarrier();
      // Once the state is Ready, a deferred packet is sent. Otherwise, if the transmitter is on,
      // an empty packet of length 0 goes through Ready's SEND_PACKET.
      d.ChangeState(STE_Ready::get());
      if (d.deferred) {
        d.state().HandleEvent(d, SEND_PACKET_ARRAY, nullptr, 0);
      } else if (!d.transmitterOff) {
        // If the allocation fails, the empty packet is simply not sent.
        if (auto* empty = new (std::nothrow) Packet()) {
          empty->length(0);
          d.state().HandleEvent(d, SEND_PACKET, empty, 0);
        }
      }
      d.lastActivity = plat::tickCount();
      d.startIdleTimer();
      d.ReportSuspendResume(true, 0);
      break;
    case START_FLOW:
      // Flow that is already on does nothing here, unlike the base handler. With a deferred packet
      // waiting, RESUME begins a reconnect.
      if (!d.transmitterOff) break;
      d.transmitterOff = 0;
      d.ReportTransmitter(true);
      if (d.deferred) HandleEvent(d, RESUME, nullptr, 0);
      else if (!d.asleep) d.startDataQ();
      break;
    case SEND_PACKET:
      if (packet) d.addOutgoingPacket(packet);
      packet = nullptr;
      // The queue is held so the packet waits for the reconnect that RESUME may start.
      d.stopDataQ();
      HandleEvent(d, RESUME, nullptr, 0);
      break;
    case RESUME:
      // This is skipped while asleep, while a reconnect is already wanted, or while the
      // transmitter is off.
      if (d.asleep || d.reconnectWanted || d.transmitterOff) break;
      d.reconnectWanted = 1;
      d.connectAttempts = 0;
      // If shortHold is still set, SUSPEND only ends the hold. Otherwise it calls HandleError,
      // which schedules a retry with connectAttempts at 0.
      HandleEvent(d, SUSPEND, nullptr, 0);
      break;
    case SLEEP: d.Sleep(); break;
    case WAKEUP:
      if (d.asleep) {
        d.asleep = 0;
        // reinitLine is set only when waking from sleep.
        d.reinitLine = 1;
      }
      break;
    default: handleDefaultEvent(d, event, packet, value); return;
  }
  d.dropPacket(packet);
}

// ---------------------------------------------------------------- ShuttingDown

DialState& STE_ShuttingDown::get() {
  static STE_ShuttingDown s;
  return s;
}

void STE_ShuttingDown::HandleData(DialDriver& d, const unsigned char* bytes, std::uint32_t count) {
  discard(d, *this, bytes, count);
  // Frames are still read for their type, so a gateway's 0xEE is seen.
  d.shutdownDeframer().feed(bytes, count, d, nullptr);
  // A gateway that ends the call on the terminate frame: the modem says so
  // in band, and the call is down without waiting for the hang-up tick.
  if (&d.state() == &STE_ShuttingDown::get() && d.shutdownDeframer().pendingEndsWithLine("NO CARRIER")) {
    d.trace().TraceDetail(kPsstatesLocation, "STE_ShuttingDown::HandleData - the modem reports NO CARRIER");
    // Clears the pending text so a later chunk does not report the same loss again.
    d.shutdownDeframer().reset();
    d.lineLost(plat::LINEDISCONNECTMODE_NORMAL);
  }
}

void STE_ShuttingDown::HandleError(DialDriver& d, std::uint32_t, std::uint32_t) {
  errorCalled(d, *this);
  // ReportClosed is called, but the state itself is left unchanged here.
  d.ReportClosed();
}

void STE_ShuttingDown::HandleEvent(DialDriver& d, int event, Packet* packet, std::uint32_t value) {
  // The packet is owned for the whole call, so on every path that does not send it, it is freed on
  // return; events not handled below only free it.
  std::unique_ptr<Packet> owned(packet);
  if (event == LOST_CARRIER) {
    d.stopShutdownTimer();
    d.ReportClosed();
  } else if (event == TERM_PACKET && value == 0) {
    d.stopShutdownTimer();
    // The call is reported closed at once unless hangup returns 1.
    if (d.hangup() != 1) d.ReportClosed();
  } else if (event == TERM_PACKET && value == 1 && owned) {
    d.cfg().outboundType = kDialTypeTerminate;
    // release passes ownership to sendPacket. If sending fails, the code hangs up just as it does
    // for a value of 0.
    if (!d.sendPacket(owned.release(), 17, "terminate")) {
      d.trace().TraceDetail(kPsstatesLocation, "STE_ShuttingDown::HandleEvent - TERM_PACKET error returned from WriteToModem()");
      d.stopShutdownTimer();
      if (d.hangup() != 1) d.ReportClosed();
    }
  }
}
