// The modem line's half that reacts to telephony: the line callback and its
// message handlers, and the take-over of a connected call by a ComPort.
#include <cstdio>
#include <cstring>
#include <new>

#include "plat/serialhandle.h"
#include "zan/serializer.h"
#include "zantapi_internal.h"

using namespace plat;
using namespace zantapi_detail;

namespace {

// Event codes passed to LogErrorMsg for the matching disconnect causes.
constexpr std::uint32_t kEvtBusy = 0x40020345;
constexpr std::uint32_t kEvtNormal = 0x40020346;
constexpr std::uint32_t kEvtReject = 0x40020347;
constexpr std::uint32_t kEvtCongestion = 0x40020348;
constexpr std::uint32_t kEvtNoAnswer = 0x40020349;
constexpr std::uint32_t kEvtNoDialTone = 0x4002034A;
// Fixed starting sizes, written into dwTotalSize, for the call-info and device-id buffers.
constexpr std::uint32_t kCallInfoSize = 296;
constexpr std::uint32_t kIdSize = 1048;

}  // namespace

void ZanTAPI::lineCallbackFunc(DWORD device, DWORD message, std::uintptr_t instance, std::uintptr_t p1,
                               std::uintptr_t p2, std::uintptr_t p3) {
  // instance carries the object pointer, so a zero instance has no object to deliver to and is
  // ignored.
  if (!instance) return;
  // Every message goes to the modem line that opened the line it names;
  // the line-device messages too, not to whichever object came last.
  auto* self = reinterpret_cast<ZanTAPI*>(instance);
  switch (message) {
    case LINE_CALLINFO: self->DoLineCallInfo(device, p1, p2, p3); break;
    case LINE_CALLSTATE: self->DoLineCallState(device, p1, p2, p3); break;
    case LINE_CLOSE: self->DoLineClose(device, p1, p2, p3); break;
    case LINE_LINEDEVSTATE: self->DoLineDevState(device, p1, p2, p3); break;
    case LINE_REPLY:
    // Line replies and phone replies go to the same handler.
    case PHONE_REPLY: self->DoLineReply(device, p1, p2, p3); break;
    case LINE_CREATE: self->DoLineCreate(device, p1, p2, p3); break;
    default:
      self->m_trace->TraceInfo(ZAN_LOCATION, "ZanTAPI::lineCallbackFunc - lineCallbackFunc message 0x%X ignored",
                               message);
      break;
  }
}

void ZanTAPI::DoLineReply(std::uintptr_t, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t) {
  const auto result = static_cast<std::int32_t>(static_cast<std::uint32_t>(p2));
  if (result != 0) ZTRACE("ZanTAPI::DoLineReply error: 0x%X", static_cast<unsigned>(result));
  else ZTRACE("ZanTAPI::DoLineReply successfully replied.");
  // Only the awaited request's reply is kept; other replies are only traced. The result is stored
  // before the flag, so WaitForReply reads the result only after it sees the flag.
  if (m_awaitedRequest.load() == static_cast<std::int32_t>(p1)) {
    m_replyResult = result;
    m_replyReceived = true;
  }
}

void ZanTAPI::DoLineClose(std::uintptr_t, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3) {
  // A close is ignored during a hang-up or when no call is active. Otherwise its three parameters
  // become the hang-up's reason, error and extra.
  if (m_hangingUp.load() || !m_callInProgress.load()) return;
  ZTRACE("ZanTAPI::DoLineClose - Call was shut down.");
  hangup(static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(p2), static_cast<std::uint32_t>(p3));
}

void ZanTAPI::DoLineCreate(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
  // New devices are counted only while a call is active and not being hung up.
  if (!m_hangingUp.load() && m_callInProgress.load()) ++m_numDevs;
}

void ZanTAPI::DoLineCallInfo(std::uintptr_t, std::uintptr_t p1, std::uintptr_t, std::uintptr_t) {
  if (m_hangingUp.load() || !m_callInProgress.load()) return;
  // Only rate changes are handled, and they are only traced with the new rate.
  if (p1 != LINECALLINFOSTATE_RATE) {
    ZTRACE("ZanTAPI::DoLineDevState - Unhandled LINEDEVSTATE message");
    return;
  }
  auto* info = static_cast<LINECALLINFO*>(allocBuffer(kCallInfoSize));
  if (!info) return;
  info->dwTotalSize = kCallInfoSize;
  LONG r = lineGetCallInfo(m_hCall.load(), info);
  if (r == 0) ZTRACE("ZanTAPI::DoLineCallInfo - Rate Change; new rate %u", info->dwRate);
  else ZTRACE("ZanTAPI::DoLineCallInfo - Rate Change; lineGetCallInfo returned error 0x%X", static_cast<unsigned>(r));
  freeBuffer(info);
}

void ZanTAPI::DoLineDevState(std::uintptr_t device, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3) {
  if (m_hangingUp.load()) return;
  // A line that fails while no call is on it is news to the owner too, who
  // would otherwise learn of it only when the next call fails; hangup
  // without a call tells it at once.
  const bool lineFailed =
      p1 == LINEDEVSTATE_DISCONNECTED || p1 == LINEDEVSTATE_OUTOFSERVICE || p1 == LINEDEVSTATE_MAINTENANCE;
  // A failed line goes through even without a call: hangup then finds no call, sends the idle
  // event and returns 0.
  if (!m_callInProgress.load() && !lineFailed) return;
  const auto u2 = static_cast<std::uint32_t>(p2);
  const auto u3 = static_cast<std::uint32_t>(p3);
  switch (p1) {
    case LINEDEVSTATE_RINGING:
      ZTRACE("ZanTAPI::DoLineDevState - Line Ringing.");
      break;
    case LINEDEVSTATE_DISCONNECTED:
      ZTRACE("ZanTAPI::DoLineDevState - Line selected is now disconnected, ending call");
      hangup(LINEDEVSTATE_DISCONNECTED, u2, u3);
      break;
    case LINEDEVSTATE_OUTOFSERVICE:
      ZTRACE("ZanTAPI::DoLineDevState - Line selected is now Out of Service, ending call");
      hangup(LINEDEVSTATE_OUTOFSERVICE, u2, u3);
      break;
    case LINEDEVSTATE_MAINTENANCE:
      ZTRACE("ZanTAPI::DoLineDevState - Line selected is now out for maintenance, ending call");
      hangup(LINEDEVSTATE_MAINTENANCE, u2, u3);
      break;
    case LINEDEVSTATE_REINIT:
      // The message's second parameter tells a full reinit (0), which exits the line, from soft
      // ones. A soft LINE_LINEDEVSTATE re-enters with p3 as the state: REINIT with p3
      // LINEDEVSTATE_OUTOFSERVICE hangs up with OUTOFSERVICE, 0, 0.
      if (p2 == 0) {
        ZTRACE("ZanTAPI::DoLineDevState - Tapi line configuration has changed, ending call");
        exit(LINEDEVSTATE_REINIT, 0, u3);
      } else if (p2 == LINE_LINEDEVSTATE) {
        ZTRACE("ZanTAPI::DoLineDevState - Soft REINIT: LINE_LINEDEVSTATE.");
        if (!m_hangingUp.load()) DoLineDevState(device, p3, 0, 0);
      } else if (p2 == LINE_CREATE) {
        ZTRACE("ZanTAPI::DoLineDevState - Soft REINIT: LINE_CREATE.");
        DoLineCreate(device, 0, 0, 0);
      } else {
        ZTRACE("ZanTAPI::DoLineDevState - Ignoring soft REINIT");
      }
      break;
    case LINEDEVSTATE_TRANSLATECHANGE:
      break;
    case LINEDEVSTATE_REMOVED:
      ZTRACE("ZanTAPI::DoLineDevState - A Line device has been removed; no action taken.");
      break;
    default:
      ZTRACE("ZanTAPI::DoLineDevState - Unhandled LINEDEVSTATE message 0x%X", static_cast<unsigned>(p1));
      break;
  }
}

void ZanTAPI::traceDisconnectMode(std::uint32_t mode) {
  auto text = [this](const char* what) { ZTRACE("ZanTAPI::DoLineCallState - Call state now %s; ending call", what); };
  auto event = [this](std::uint32_t code) { m_trace->LogErrorMsg(code, ZAN_LOCATION, nullptr); };
  // Some causes go to the error log as event codes, others only to the trace, and congestion goes
  // to both. An unknown mode is traced in hex.
  switch (mode) {
    case LINEDISCONNECTMODE_NORMAL: event(kEvtNormal); break;
    case LINEDISCONNECTMODE_UNKNOWN: text("Disconnected: Unknown reason"); break;
    case LINEDISCONNECTMODE_REJECT: event(kEvtReject); break;
    case LINEDISCONNECTMODE_PICKUP: text("Disconnected: Local phone picked up"); break;
    case LINEDISCONNECTMODE_FORWARDED: text("Disconnected: Forwarded"); break;
    case LINEDISCONNECTMODE_BUSY: event(kEvtBusy); break;
    case LINEDISCONNECTMODE_NOANSWER: event(kEvtNoAnswer); break;
    case LINEDISCONNECTMODE_BADADDRESS: text("Disconnected: Bad Address"); break;
    case LINEDISCONNECTMODE_UNREACHABLE: text("Disconnected: Unreachable"); break;
    case LINEDISCONNECTMODE_CONGESTION:
      event(kEvtCongestion);
      text("Disconnected: Network Congestion");
      break;
    case LINEDISCONNECTMODE_INCOMPATIBLE: text("Disconnected: Incompatible"); break;
    case LINEDISCONNECTMODE_UNAVAIL: text("Disconnected: Unavail"); break;
    case LINEDISCONNECTMODE_NODIALTONE: event(kEvtNoDialTone); break;
    default: {
      char reason[64];
      std::snprintf(reason, sizeof reason, "Disconnected: LINECALLSTATE; Reason %x", mode);
      text(reason);
      break;
    }
  }
}

void ZanTAPI::DoLineCallState(std::uintptr_t device, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3) {
  const auto call = static_cast<HCALL>(device);
  const auto state = static_cast<std::uint32_t>(p1);
  const auto detail = static_cast<std::uint32_t>(p2);
  const auto privilege = static_cast<std::uint32_t>(p3);
  // For call-state messages the first parameter is the call handle, so messages about another call
  // stop here.
  if (HandleForeignCall(call, state)) return;

  // The state is recorded and waiters are woken even during a hang-up, so WaitForCallState sees
  // every state of this call.
  m_callState = state;
  m_callStateSeen = true;
  wakeWaits();
  if (m_hangingUp.load()) return;
  if (!AcceptPrivilege(state, detail, privilege)) return;
  DoCallState(call, state, detail, privilege);
}

// Another call than the one this line handles: an offer is refused, and a
// refused or untaken offer is freed once it is idle. True when the message
// was such a call's.
bool ZanTAPI::HandleForeignCall(HCALL call, std::uint32_t state) {
  bool refusedOffer;
  {
    std::lock_guard<std::mutex> g(m_offersLock);
    // A refused offer is a call that is not the current one but is still in the unanswered set.
    refusedOffer = call != m_hCall.load() && m_unansweredOffers.count(call) != 0;
  }
  // While this line has a call, every other call's messages are swallowed. An offer is dropped and
  // remembered, and a remembered offer is freed when it goes idle.
  if ((m_callInProgress.load() && call != m_hCall.load()) || refusedOffer) {
    if (state == LINECALLSTATE_OFFERING) {
      ZTRACE("ZanTAPI::DoLineCallState - second call offered, dropping it");
      lineDrop(call, nullptr, 0);
      std::lock_guard<std::mutex> g(m_offersLock);
      m_unansweredOffers.insert(call);
    } else if (state == LINECALLSTATE_IDLE && refusedOffer) {
      lineDeallocateCall(call);
      std::lock_guard<std::mutex> g(m_offersLock);
      m_unansweredOffers.erase(call);
    }
    return true;
  }
  return false;
}

// The privilege the message grants: false when the call goes no further
// (monitoring only, or a privilege this line does not know, which ends it).
bool ZanTAPI::AcceptPrivilege(std::uint32_t state, std::uint32_t detail, std::uint32_t privilege) {
  // Privilege 0 grants nothing new and goes on. Monitor alone stops here, owner goes on with or
  // without monitor, and any other value ends the call.
  switch (privilege) {
    case 0:
      break;
    case LINECALLPRIVILEGE_MONITOR:
      ZTRACE("ZanTAPI::DoLineCallState - line given monitor privilege");
      return false;
    case LINECALLPRIVILEGE_OWNER:
      ZTRACE("ZanTAPI::DoLineCallState - line given owner privilege");
      break;
    case LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR:
      ZTRACE("ZanTAPI::DoLineCallState - line given owner and monitor privilege");
      break;
    default:
      ZTRACE("ZanTAPI::DoLineCallState - Unknown LINECALLPRIVILEGE message: ending call");
      hangup(state, detail, privilege);
      return false;
  }
  return true;
}

// What the line does in each state of its own call.
void ZanTAPI::DoCallState(HCALL call, std::uint32_t state, std::uint32_t detail, std::uint32_t privilege) {
  switch (state) {
    case LINECALLSTATE_IDLE: {
      ZTRACE("ZanTAPI::DoLineCallState - Call state now Idle, ending call");
      // An offer that was never taken is freed here.
      bool untaken;
      {
        std::lock_guard<std::mutex> g(m_offersLock);
        untaken = m_unansweredOffers.erase(call) != 0;
      }
      // An offer that was never taken and had no call in progress is freed, and m_hCall is cleared
      // only if it still names that offer.
      if (untaken && !m_callInProgress.load()) {
        lineDeallocateCall(call);
        HCALL expected = call;
        m_hCall.compare_exchange_strong(expected, 0);
      }
      // After the hang-up the owner also gets a reset event whose first parameter is 1.
      hangup(LINECALLSTATE_IDLE, detail, privilege);
      SendResetEvent(1, detail, privilege);
      break;
    }
    case LINECALLSTATE_OFFERING:
      ZTRACE("ZanTAPI::DoLineCallState - Call state now Offering");
      ZTRACE("ZanTAPI::DoLineCallState - Attempting to answer incoming call");
      // The offer becomes the current call and stays in the unanswered set until answer queues it.
      // If answering is disabled, it stays there until it goes idle.
      m_hCall = call;
      {
        std::lock_guard<std::mutex> g(m_offersLock);
        m_unansweredOffers.insert(call);
      }
      answer();
      break;
    case LINECALLSTATE_ACCEPTED:
      ZTRACE("ZanTAPI::DoLineCallState - Call state now Accepted");
      m_incoming = true;
      break;
    case LINECALLSTATE_DIALTONE:
      ZTRACE("ZanTAPI::DoLineCallState - Call state now Dial Tone");
      break;
    case LINECALLSTATE_DIALING:
      ZTRACE("ZanTAPI::DoLineCallState - Call state now Dialing");
      m_incoming = false;
      break;
    case LINECALLSTATE_RINGBACK:
      ZTRACE("ZanTAPI::DoLineCallState - Call state now RingBack");
      break;
    case LINECALLSTATE_BUSY:
      m_trace->LogErrorMsg(kEvtBusy, ZAN_LOCATION, nullptr);
      hangup(LINECALLSTATE_BUSY, detail, privilege);
      break;
    case LINECALLSTATE_SPECIALINFO:
      ZTRACE("ZanTAPI::DoLineCallState - Call state now Special Info, probably couldn't dial number; ending call");
      hangup(LINECALLSTATE_SPECIALINFO, detail, privilege);
      break;
    case LINECALLSTATE_CONNECTED:
      HandleCallStateConnected();
      break;
    case LINECALLSTATE_PROCEEDING:
      ZTRACE("ZanTAPI::DoLineCallState - Call state now Proceeding");
      break;
    case LINECALLSTATE_DISCONNECTED:
      traceDisconnectMode(detail);
      hangup(LINECALLSTATE_DISCONNECTED, detail, privilege);
      break;
    default:
      ZTRACE("ZanTAPI::DoLineCallState - Unhandled LINECALLSTATE message 0x%X", state);
      break;
  }
}

std::uint32_t ZanTAPI::HandleCallStateConnected() {
  // The exchange lets only the first connected message set up the port. Any repeat returns 0, and
  // the failure paths reach hangup, which clears m_connected.
  if (m_connected.exchange(true)) return 0;
  // The port appears under the lock that the forwarders take.
  SerializerLock g(*m_serializer);

  auto* id = static_cast<VARSTRING*>(CheckAndReAllocBuffer(nullptr, kIdSize, "lineGetID: "));
  // A failing lineGetID is retried while HandleLineErr accepts the error, at most three retries. A
  // reply that needs more room reallocates to dwNeededSize and asks again. For example, 1500
  // needed against 1048 gives a 1500-byte buffer.
  for (int tries = 0; id;) {
    LONG r = lineGetID(0, 0, m_hCall.load(), LINECALLSELECT_CALL, id, "comm/datamodem");
    if (r != 0) {
      if (tries++ < 3 && HandleLineErr(r)) continue;
      ZTRACE("ZanTAPI::HandleCallStateConnected - lineGetID unhandled error: %X", static_cast<unsigned>(r));
      freeBuffer(id);
      HandleErrorConnecting(r);
      return static_cast<std::uint32_t>(r);
    }
    if (id->dwNeededSize <= id->dwTotalSize) break;
    id = static_cast<VARSTRING*>(CheckAndReAllocBuffer(id, id->dwNeededSize, "lineGetID: "));
  }
  // A failed reallocation leaves id null and ends the loop, which is treated like a string too
  // short to hold a handle.
  if (!id || id->dwStringSize < sizeof(SerialHandle)) {
    freeBuffer(id);
    HandleErrorConnecting(LINEERR_NOMEM);
    return static_cast<std::uint32_t>(LINEERR_NOMEM);
  }
  ZTRACE("ZanTAPI::HandleCallStateConnected - Connected!  Starting communications!");
  // The string part begins with the handle of the call's serial device.
  SerialHandle handle = kNoSerialHandle;
  // memcpy reads the handle at dwStringOffset without assuming it is aligned.
  std::memcpy(&handle, reinterpret_cast<const char*>(id) + id->dwStringOffset, sizeof handle);
  freeBuffer(id);
  std::unique_ptr<SerialDevice> device = takeSerialDevice(handle);

  // The port owns the device from here on, on every path; a missing device
  // leaves the port's last error set.
  m_comPort.reset(new (std::nothrow) ComPort(std::move(device)));
  if (!m_comPort) {
    m_trace->LogErrorMsg(ZAN_EVT_OUT_OF_MEMORY, ZAN_LOCATION, nullptr);
    HandleErrorConnecting(LINEERR_NOMEM);
    return static_cast<std::uint32_t>(LINEERR_NOMEM);
  }
  auto dropPort = [this] { m_comPort.reset(); };  // closes the device
  if (std::int32_t e = m_comPort->getLastError()) {
    dropPort();
    HandleErrorConnecting(e);
    return static_cast<std::uint32_t>(e);
  }
  const std::unique_ptr<DCB> settings(m_comPort->GetCurrentDCB());
  if (!settings) {
    dropPort();
    HandleErrorConnecting(LINEERR_NOMEM);
    return static_cast<std::uint32_t>(LINEERR_NOMEM);
  }
  // fAbortOnError is cleared in the port's current settings before they are passed to init.
  settings->fAbortOnError = 0;
  std::int32_t r = m_comPort->init(m_dataCallback, m_dataContext, m_serializer.get(), settings.get());
  if (r != 0) {
    dropPort();
    HandleErrorConnecting(r);
    return static_cast<std::uint32_t>(r);
  }
  auto* info = static_cast<LINECALLINFO*>(allocBuffer(kCallInfoSize));
  if (info) {
    info->dwTotalSize = kCallInfoSize;
    LONG ri = lineGetCallInfo(m_hCall.load(), info);
    if (ri == 0) ZTRACE("ZanTAPI::HandleCallStateConnected - call rate %u", info->dwRate);
    else ZTRACE("ZanTAPI::HandleCallStateConnected - lineGetCallInfo returned error 0x%X", static_cast<unsigned>(ri));
    freeBuffer(info);
  }
  ZTRACE("ZanTAPI::HandleCallStateConnected - Connected to '%s'", m_displayableNumber);
  // The first parameter tells the owner whether the call came in: 1 for incoming, 0 for dialed.
  SendConnectedEvent(m_incoming.load() ? 1 : 0, 0, 0);
  return 0;
}

void ZanTAPI::HandleErrorConnecting(std::int32_t error) {
  if (m_comPort) {
    m_comPort->exit();
    m_comPort.reset();
  }
  // m_reportHangup is set only in pass-through mode, before the hang-up runs. The connect error
  // becomes the hang-up's error, with ZANTAPI_REASON_PORT_FAILED as the reason.
  if (m_passThrough) m_reportHangup = true;
  hangup(ZANTAPI_REASON_PORT_FAILED, static_cast<std::uint32_t>(error), 0);
  ZTRACE("ZanTAPI::HandleErrorConnecting - Failed to Connect to '%s'", m_lineDeviceName);
}
