/*
 * Translates between core message codes and driver-level codes as plain decisions, touching no
 * message. mapRequest turns one core request type into a RequestMapping that tells the frame what
 * type, rc and value1 to write. mapEvent turns one driver message into up to two CoreEvents. It
 * works on a copy of FrameState and returns it, so the caller must store m.state for the next
 * call. opened is set by the first in-range status and cleared by eRdn_Closed. closeReported stops
 * a second close notice. lastNetworkStatus tells a new congestion from a repeated one.
 */
#include "rdnmap.h"

#include "zan/msgcodes.h"

namespace rdnmap {

RequestMapping mapRequest(std::int32_t type) {
  // The type starts as given, so an unmapped request keeps its own code.
  RequestMapping m;
  m.type = type;
  m.mapped = true;
  switch (type) {
    case eMsg_BatteryMode: m.type = eRdn_BatteryMode; break;
    case eMsg_BatteryStrength: m.type = eRdn_BatteryStrength; break;
    // The close goes to the driver marked pending. closeRequested lets the frame set
    // closeReported, so a later eRdn_Close or interface failure adds no CloseMe.
    case eMsg_CloseInterface:
      m.type = eRdn_Close;
      m.setRc = true;
      m.rc = eOperationPending;
      m.closeRequested = true;
      break;
    // Paired core codes collapse into one driver code, with value1 giving the direction: Disable
    // gives eRdn_Transmitter with 0, Enable gives it with 1.
    case eMsg_DisableTransmitter: m.type = eRdn_Transmitter; m.setValue1 = true; m.value1 = 0; break;
    case eMsg_EnableTransmitter: m.type = eRdn_Transmitter; m.setValue1 = true; m.value1 = 1; break;
    case eMsg_EnterSleepMode: m.type = eRdn_SleepMode; m.setValue1 = true; m.value1 = 1; break;
    case eMsg_ExitSleepMode: m.type = eRdn_SleepMode; m.setValue1 = true; m.value1 = 0; break;
    case eMsg_ResumeInterface: m.type = eRdn_SuspendResume; m.setValue1 = true; m.value1 = eRdn_Resume; break;
    case eMsg_SuspendInterface: m.type = eRdn_SuspendResume; m.setValue1 = true; m.value1 = eRdn_Suspend; break;
    case eMsg_SetBatteryMode: m.type = eRdn_SetBatteryMode; break;
    case eMsg_SignalStrength: m.type = eRdn_SignalStrength; break;
    case eMsg_OpenInterface:
      // The driver was opened by RDNInit already; a second open is passed on
      // but worth a warning.
      m.mapped = false;
      // Not mapped, so it passes unchanged; unexpected only asks for the warning.
      m.unexpected = true;
      break;
    default: m.mapped = false; break;
  }
  return m;
}

namespace {

// pass* helpers retype the driver's own message and carry rc only when given. fresh* helpers make
// a new message that always carries rc. *Section helpers put the interface's section name in the
// buffer.
CoreEvent pass(std::int32_t type) { return CoreEvent{true, type, false, 0, false}; }
CoreEvent passRc(std::int32_t type, std::int32_t rc) { return CoreEvent{true, type, true, rc, false}; }
CoreEvent passSection(std::int32_t type) { return CoreEvent{true, type, false, 0, true}; }
CoreEvent fresh(std::int32_t type, std::int32_t rc) { return CoreEvent{false, type, true, rc, false}; }
CoreEvent freshSection(std::int32_t type, std::int32_t rc) { return CoreEvent{false, type, true, rc, true}; }

// Every path below adds at most two events, the size of events.
void add(EventMapping& m, CoreEvent e) { m.events[m.count++] = e; }

// 316: the driver reports the interface's state. Before the network was
// reached the core hears of adapter-up and failure; afterwards of the
// transmitter and of a lost link.
void mapInterfaceStatus(EventMapping& m, std::int32_t subtype, std::int32_t rc) {
  FrameState& s = m.state;
  // Before the open, a transmitter report means the adapter came up. The first failure becomes a
  // failed OpenInterface. Other subtypes and later failures add nothing.
  if (!s.opened) {
    if (subtype == eRdn_TransmitterOn || subtype == eRdn_TransmitterOff) {
      add(m, freshSection(eMsg_AdapterInitialized, eOK));
    } else if (subtype == eRdn_InterfaceFailed && !s.closeReported) {
      s.closeReported = true;
      add(m, freshSection(eMsg_OpenInterface, eErrModemInitFailed));
    }
    return;
  }
  if (subtype == eRdn_TransmitterOn) {
    add(m, fresh(eMsg_EnableTransmitter, rc));
  } else if (subtype == eRdn_InterfaceFailed) {
    if (!s.closeReported) {
      s.closeReported = true;
      add(m, fresh(eMsg_CloseMe, eOK));
    }
  } else if (subtype == eRdn_TransmitterOff) {
    add(m, fresh(eMsg_DisableTransmitter, rc));
    // A successful transmitter-off gives two events: DisableTransmitter, then NetworkOutOfRange.
    if (rc == eOK) add(m, fresh(eMsg_NetworkOutOfRange, eOK));
  }
}

// 318: network status. A repeated congestion report is passed on as it came.
void mapNetworkStatus(EventMapping& m, std::int32_t subtype) {
  FrameState& s = m.state;
  if (subtype == eRdn_StatusCongested) {
    // The first congestion after any other status becomes NetworkCongested. A second one in a row
    // goes on retyped as eRdn_NetworkStatus.
    add(m, pass(s.lastNetworkStatus != eRdn_StatusCongested ? eMsg_NetworkCongested : eRdn_NetworkStatus));
  } else if (subtype == eRdn_StatusInRange && s.opened) {
    add(m, pass(eMsg_NetworkInRange));
  } else if (subtype == eRdn_StatusInRange) {
    add(m, fresh(eMsg_NetworkInRange, eOK));
    // Filled by hand because passSection carries no rc. The retyped original goes last, after the
    // new NetworkInRange, as EventMapping requires.
    m.events[m.count] = passSection(eMsg_OpenInterface);
    m.events[m.count].setRc = true;
    m.events[m.count].rc = eOK;
    ++m.count;
    s.opened = true;
  } else {
    // Any other subtype counts as out of range.
    add(m, pass(eMsg_NetworkOutOfRange));
  }
  // Recorded for every subtype, so congestion after any other status is new again.
  s.lastNetworkStatus = subtype;
}

// 320: the driver does not support a request; the core gets its own request
// code back with rc 9.
void mapNotSupported(EventMapping& m, std::int32_t subtype, std::int32_t value1) {
  switch (subtype) {
    case eRdn_BatteryStrength: add(m, passRc(eMsg_BatteryStrength, eErrNotSupported)); break;
    case eRdn_SuspendResume:
      // The request's direction comes back from value1: eRdn_Transmitter with value1 1 gives
      // EnableTransmitter with eErrNotSupported.
      add(m, passRc(value1 == eRdn_Resume ? eMsg_ResumeInterface : eMsg_SuspendInterface, eErrNotSupported));
      break;
    case eRdn_NetworkCapabilities: add(m, passRc(eMsg_NetworkCapabilities, eErrNotSupported)); break;
    case eRdn_BatteryMode: add(m, passRc(eMsg_BatteryMode, eErrNotSupported)); break;
    case eRdn_SignalStrength: add(m, passRc(eMsg_SignalStrength, eErrNotSupported)); break;
    case eRdn_Transmitter:
      add(m, passRc(value1 != 0 ? eMsg_EnableTransmitter : eMsg_DisableTransmitter, eErrNotSupported));
      break;
    default: break;  // sleep mode and anything else: the core asked for nothing it waits on
  }
}

}  // namespace

EventMapping mapEvent(const FrameState& state, std::int32_t type, std::int32_t subtype, std::int32_t rc,
                      std::int32_t value1) {
  EventMapping m;
  // Works on a copy; the caller's state changes only when it stores m.state.
  m.state = state;
  switch (type) {
    case eRdn_BatteryStrength: add(m, pass(eMsg_BatteryStrength)); break;
    case eRdn_SuspendResume:
      add(m, fresh(subtype == eRdn_Resume ? eMsg_ResumeInterface : eMsg_SuspendInterface, rc));
      // A suspend or resume failing with eErrInvalidDestination also tells the core the network is
      // out of range.
      if (rc == eErrInvalidDestination) add(m, fresh(eMsg_NetworkOutOfRange, eOK));
      break;
    case eRdn_HardwareEvent: add(m, pass(eMsg_HardwareEvent)); break;
    case eRdn_PacketStatus:
      add(m, pass(subtype == eRdn_PacketTransmitted ? eMsg_PacketTransmitted : eMsg_PacketReceived));
      break;
    case eRdn_NetworkCapabilities: add(m, pass(eMsg_NetworkCapabilities)); break;
    case eRdn_InterfaceStatus: mapInterfaceStatus(m, subtype, rc); break;
    case eRdn_NetworkMessage: add(m, pass(eMsg_NetworkMessage)); break;
    case eRdn_NetworkStatus: mapNetworkStatus(m, subtype); break;
    case eRdn_NotSupported: mapNotSupported(m, subtype, value1); break;
    case eRdn_BatteryMode: add(m, pass(eMsg_BatteryMode)); break;
    case eRdn_Close:
      // CloseMe reaches the core at most once, whichever path reports it first.
      if (!m.state.closeReported) {
        m.state.closeReported = true;
        add(m, pass(eMsg_CloseMe));
      }
      break;
    case eRdn_Closed:
      add(m, passSection(eMsg_CloseInterface));
      // Clearing opened makes the next in-range report go through the open path again.
      m.state.opened = false;
      break;
    case eRdn_SignalStrength: add(m, pass(eMsg_SignalStrength)); break;
    case eRdn_SleepMode: add(m, pass(value1 == 1 ? eMsg_EnterSleepMode : eMsg_ExitSleepMode)); break;
    case eRdn_OpenResult: add(m, passSection(eMsg_OpenInterface)); break;
    default:
      // Codes outside the driver-level set pass through unchanged, marked newStyle.
      m.newStyle = true;
      add(m, pass(type));
      break;
  }
  return m;
}

}  // namespace rdnmap
