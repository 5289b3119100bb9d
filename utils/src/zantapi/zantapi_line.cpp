// The modem line's commands on its serializer thread: line initialisation,
// the call, answer and hang-up, and the telephony queries they use.
#include <algorithm>
#include <cstring>
#include <string>

#include "plat/clock.h"
#include "plat/message.h"
#include "zan/serializer.h"
#include "zantapi_internal.h"

using namespace plat;
using namespace zantapi_detail;

namespace {

// The upper bound of every version negotiation in negotiate. kApiLow is the lower bound for the
// chosen line, and kLegacyApiLow is the lower bound used while FindTAPILine scans the device
// names.
constexpr std::uint32_t kApiHigh = 0x00020000;
constexpr std::uint32_t kApiLow = 0x00010004;
constexpr std::uint32_t kLegacyApiLow = 0x00010003;
// How long initializeLine keeps pumping messages after its first LINEERR_REINIT, before it calls
// lineInitialize again.
constexpr std::uint32_t kReinitPumpMs = 5000;
constexpr std::uint32_t kLineStates = LINEDEVSTATE_ALL & ~LINEDEVSTATE_TRANSLATECHANGE;  // 0x01BFFFFF
constexpr std::uint32_t kAddressStates = LINEADDRESSSTATE_ALL;
// The byte offset at which CreateCallParams places the displayable address inside the
// call-parameter buffer. The fixed part of the structure lies before it.
constexpr std::uint32_t kCallParamsFixed = 224;
// An approved error is retried, but not for ever.
constexpr int kMaxRetries = 3;

// Returns an empty string when offset or size is zero. Otherwise it reads at most size bytes from
// base plus offset and stops at the first NUL. For example, size 8 over "555\0xxxx" gives "555".
std::string textAt(const void* base, DWORD offset, DWORD size) {
  if (offset == 0 || size == 0) return {};
  const char* p = static_cast<const char*>(base) + offset;
  return std::string(p, strnlen(p, size));
}

}  // namespace

// ---- Commands ----

void ZanTAPI::initCall() {
  // Each step returns 0 on success or a line error code. The failure text takes that code as its
  // only argument.
  struct Step {
    std::int32_t (ZanTAPI::*fn)();
    const char* failure;
  };
  // The steps run in this order: initializeLine, CheckDeviceCaps, openLine, CheckLineStatus. Each
  // step's early-return guards rely on the steps before it having set m_lineApp and m_hLine.
  static const Step steps[] = {
      {&ZanTAPI::initializeLine, "ZanTAPI::initCall - initializeLine failed with code %x"},
      {&ZanTAPI::CheckDeviceCaps, "ZanTAPI::initCall - CheckDeviceCaps failed with code %x"},
      {&ZanTAPI::openLine, "ZanTAPI::initCall - openLine failed with code %x"},
      {&ZanTAPI::CheckLineStatus, "ZanTAPI::initCall - CheckLineStatus failed with code %x"},
  };
  // The first non-zero result stops the sequence. The steps after it never run, and the address
  // translation below is skipped.
  for (const Step& s : steps) {
    std::int32_t r = (this->*s.fn)();
    if (r != 0) {
      m_trace->TraceInfo(ZAN_LOCATION, s.failure, static_cast<unsigned>(r));
      // m_initializing is cleared and m_status is set before the kInitializing event is signalled,
      // so whoever wakes on that event already sees the outcome.
      m_initializing = false;
      m_status = static_cast<std::uint32_t>(r);
      setEvent(kInitializing);
      exit(m_callState.load(), static_cast<std::uint32_t>(r), 0);
      return;
    }
  }
  // The failure path for address translation only. It records ZANTAPI_STATUS_NOT_TRANSLATED rather
  // than the raw error, which goes to exit and the trace instead.
  auto fail = [this](std::uint32_t error) {
    m_status = ZANTAPI_STATUS_NOT_TRANSLATED;
    m_initializing = false;
    setEvent(kInitializing);
    ZTRACE("ZanTAPI::initCall - I_lineTranslateAddress failed with code %x", error);
    exit(m_callState.load(), error, 0);
  };
  // A null result covers both an unapproved query error and a buffer that could not be had. Both
  // paths are reported as LINEERR_NOMEM.
  LINETRANSLATEOUTPUT* out = I_lineTranslateAddress(nullptr, m_deviceId, m_apiVersion, m_number);
  if (!out) {
    fail(static_cast<std::uint32_t>(LINEERR_NOMEM));
    return;
  }
  // Both strings are copied out before the translate buffer is freed on the next line, because
  // textAt reads straight from that buffer.
  std::string displayable = textAt(out, out->dwDisplayableStringOffset, out->dwDisplayableStringSize);
  std::string dialable = textAt(out, out->dwDialableStringOffset, out->dwDialableStringSize);
  freeBuffer(out);
  // In pass-through mode an empty displayable string is accepted. Otherwise it means the number
  // could not be translated.
  if (!m_passThrough && displayable.empty()) {
    fail(static_cast<std::uint32_t>(LINEERR_INVALADDRESS));
    return;
  }
  // The string is cut so that the terminator still fits. A field of N bytes keeps at most N−1
  // characters, then the memcpy copies them with the NUL.
  displayable.resize(std::min<size_t>(displayable.size(), sizeof m_displayableNumber - 1));
  std::memcpy(m_displayableNumber, displayable.c_str(), displayable.size() + 1);
  // In pass-through mode the dialable string is used even when it is empty. Otherwise the dialable
  // string is used if present, and the displayable one is the fallback.
  const std::string& chosen = (m_passThrough || !dialable.empty()) ? dialable : displayable;
  std::string d = chosen.substr(0, sizeof m_dialableNumber - 1);
  std::memcpy(m_dialableNumber, d.c_str(), d.size() + 1);
  ZTRACE("ZanTAPI::initCall - Tapi initialized");
  m_initializing = false;
  setEvent(kInitializing);
}

void ZanTAPI::makeCall() {
  // The buffer carries the displayable number plus the bearer mode, media mode and flags held on
  // the object. A failed allocation still signals kDialing before the hang-up, so no one waiting
  // on dialing is left hanging.
  LINECALLPARAMS* params = CreateCallParams(m_displayableNumber);
  if (!params) {
    setEvent(kDialing);
    hangup(ZANTAPI_REASON_NOT_PLACED, static_cast<std::uint32_t>(LINEERR_NOMEM), 0);
    return;
  }
  ZTRACE("ZanTAPI::makeCall - dialing %s", m_dialableNumber);
  HCALL call = 0;
  // lineMakeCall returns a request id for the asynchronous reply, or a negative error at once.
  // WaitForReply turns either into the final result.
  LONG r = lineMakeCall(m_hLine.load(), &call, m_dialableNumber, 0, params);
  // The handle is stored before the wait so that hang-up and state handling during the wait can
  // see the call.
  m_hCall = call;
  r = WaitForReply(r);
  // A failed request's call never came to be: its handle is let go of
  // before the hang-up that reports the failure, which then drops nothing,
  // so the provider's end of that call is not taken as a second end.
  auto forgetFailedCall = [this] {
    if (HCALL failed = m_hCall.exchange(0)) lineDeallocateCall(failed);
  };
  // These dial errors skip the retry and error handling below and go straight to a not-placed
  // hang-up.
  if (r == LINEERR_DIALBILLING || r == LINEERR_DIALDIALTONE || r == LINEERR_DIALPROMPT || r == LINEERR_DIALQUIET) {
    ZTRACE("ZanTAPI::makeCall - Service Provider incorrectly sets dwDevCapFlags");
    freeBuffer(params);
    setEvent(kDialing);
    forgetFailedCall();
    hangup(ZANTAPI_REASON_NOT_PLACED, static_cast<std::uint32_t>(r), 0);
    return;
  }
  // An aborted wait does not release the call handle here. The hang-up that follows finds it still
  // set in m_hCall.
  if (r == WAITERR_WAITABORTED) {
    ZTRACE("ZanTAPI::makeCall - While Dialing, WaitForReply aborted.");
    freeBuffer(params);
    setEvent(kDialing);
    hangup(ZANTAPI_REASON_NOT_PLACED, ZANTAPI_ERROR_WAIT_ABORTED, 0);
    return;
  }
  freeBuffer(params);
  setEvent(kDialing);
  // The params buffer is freed and kDialing is signalled before any branch here, so a re-queued
  // attempt builds its own buffer.
  if (r < 0) {
    // HandleLineErr re-initialises the line for these two codes. The dial is queued once more only
    // if that worked and no retry has happened yet. m_dialRetried keeps a second failure from
    // looping.
    if ((r == LINEERR_REINIT || r == LINEERR_INVALLINEHANDLE) && HandleLineErr(r)) {
      if (!m_dialRetried.load()) {
        m_dialRetried = true;
        m_callInProgress = true;
        queueCommand(kMakeCall);
      } else {
        m_dialRetried = false;
        forgetFailedCall();
        hangup(ZANTAPI_REASON_NOT_PLACED, static_cast<std::uint32_t>(r), 0);
      }
    } else {
      ZTRACE("ZanTAPI::makeCall - lReturn = 0x%X", static_cast<unsigned>(r));
      forgetFailedCall();
      hangup(ZANTAPI_REASON_NOT_PLACED, static_cast<std::uint32_t>(r), 0);
    }
  } else {
    // A positive or zero result ends the retry episode, so a later failure may retry again.
    m_dialRetried = false;
  }
}

// The caller owns the result and frees it with freeBuffer. Null means allocBuffer failed.
LINECALLPARAMS* ZanTAPI::CreateCallParams(const char* address) {
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(address));
  // For a 10-character address, size = 224 + 2 × 11 = 246. Only the first 11 bytes after the fixed
  // part are filled.
  const std::uint32_t size = kCallParamsFixed + 2 * (length + 1);
  auto* p = static_cast<LINECALLPARAMS*>(allocBuffer(size));
  if (!p) return nullptr;
  p->dwTotalSize = size;
  p->dwBearerMode = m_bearerMode;
  p->dwMediaMode = m_mediaMode;
  p->dwCallParamFlags = m_callParamFlags;
  p->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
  p->dwAddressID = 0;
  p->dwDisplayableAddressSize = length + 1;
  p->dwDisplayableAddressOffset = kCallParamsFixed;
  // length + 1 copies the terminator too, matching dwDisplayableAddressSize.
  std::memcpy(reinterpret_cast<char*>(p) + kCallParamsFixed, address, length + 1);
  return p;
}

void ZanTAPI::answerCall() {
  // lineAnswer works on whatever call handle m_hCall holds at this moment.
  LONG r = lineAnswer(m_hCall.load(), nullptr, 0);
  r = WaitForReply(r);
  if (r == WAITERR_WAITABORTED) {
    ZTRACE("ZanTAPI::answerCall - While Dialing, WaitForReply aborted.");
    setEvent(kAnswering);
    hangup(m_callState.load(), ZANTAPI_ERROR_WAIT_ABORTED, 0);
    return;
  }
  setEvent(kAnswering);
  // HandleLineErr is called here only for its trace and re-initialisation side effects. Its
  // approval result is not used.
  HandleLineErr(r);
  if (r < 0) hangup(m_callState.load(), static_cast<std::uint32_t>(r), 0);
}

void ZanTAPI::hangupCall(std::uint32_t reason, std::uint32_t error, std::uint32_t extra) {
  // The COM port is shut down and released before the call is dropped.
  if (m_comPort) {
    m_comPort->exit();
    m_comPort.reset();
  }
  // Among the shown paths, dropLine returns 0, LINEERR_UNINITIALIZED or LINEERR_NOMEM. In
  // practice, only the no-buffer case takes the early exit below.
  std::int32_t r = dropLine();
  // On this path exit takes over. The call handle, connection flags and waits are left as they
  // are, and only the hanging-up state is cleared and signalled.
  if (r != 0 && r != LINEERR_UNINITIALIZED) {
    exit(reason, error, extra);
    m_hangingUp = false;
    setEvent(kHangingUp);
    return;
  }
  if (!m_passThrough) {
    // The loop ends when the handle is freed, after the retry count is used up (at most
    // kMaxRetries + 1 calls), or on an error HandleLineErr does not approve. A re-initialisation
    // done by HandleLineErr may itself clear m_hCall, which also ends the loop.
    for (int tries = 0; m_hCall.load(); ++tries) {
      LONG d = lineDeallocateCall(m_hCall.load());
      if (d == 0 || tries >= kMaxRetries || !HandleLineErr(d)) {
        if (d != 0) ZTRACE("ZanTAPI::hangupCall - lineDeallocateCall unhandled error: 0x%X", static_cast<unsigned>(d));
        break;
      }
    }
    ZTRACE("ZanTAPI::hangupCall - Call Deallocated.");
  }
  // The handle is cleared even when deallocation failed, so no later code acts on it.
  m_hCall = 0;
  m_connected = false;
  m_callInProgress = false;
  wakeWaits();
  m_hangingUp = false;
  setEvent(kHangingUp);
  ZTRACE("ZanTAPI::hangupCall - Call stopped");
  // A take-over failure is told even in pass-through mode, where a hang-up
  // otherwise ends silently.
  if (m_reportHangup.exchange(false) || !m_passThrough) SendIdleEvent(reason, error, extra);
}

std::int32_t ZanTAPI::dropLine() {
  // Without an application, a line and a call there is nothing to drop. hangupCall treats this
  // code as a normal, non-failing case.
  if (!m_lineApp.load() || !m_hLine.load() || !m_hCall.load()) return LINEERR_UNINITIALIZED;
  LINECALLSTATUS* status = I_lineGetCallStatus(nullptr, m_hCall.load());
  if (!status) return LINEERR_NOMEM;
  // A call already idle needs no lineDrop and no wait for the idle state.
  const bool idle = status->dwCallState == LINECALLSTATE_IDLE;
  freeBuffer(status);
  if (idle) return 0;
  // tries runs from 0 to kMaxRetries inclusive, so lineDrop is tried at most four times.
  // LINEERR_INVALCALLSTATE ends the retries like success.
  for (int tries = 0; tries <= kMaxRetries; ++tries) {
    LONG r = WaitForReply(lineDrop(m_hCall.load(), nullptr, 0));
    if (r == WAITERR_WAITABORTED) {
      ZTRACE("ZanTAPI::dropLine - lineDrop: WAITERR_WAITABORTED.");
      break;
    }
    if (r == 0 || r == LINEERR_INVALCALLSTATE) break;
    if (!HandleLineErr(r)) {
      ZTRACE("ZanTAPI::dropLine - lineDrop unhandled error: 0x%X", static_cast<unsigned>(r));
      break;
    }
  }
  // The wait for IDLE happens whatever the drops returned. A timeout or abort is only traced, and
  // the function still reports success.
  std::int32_t w = WaitForCallState(LINECALLSTATE_IDLE);
  if (w == WAITERR_WAITTIMEDOUT) ZTRACE("ZanTAPI::dropLine - WaitForCallState timed out waiting for IDLE state.");
  else if (w == WAITERR_WAITABORTED) ZTRACE("ZanTAPI::dropLine - WAITERR_WAITABORTED while waiting for IDLE state.");
  ZTRACE("ZanTAPI::dropLine - Call Dropped.");
  return 0;
}

// ---- Line set-up ----

std::int32_t ZanTAPI::initializeLine() {
  // An existing application handle means initialisation was already done, and the function does
  // nothing.
  if (m_lineApp.load()) return 0;
  HLINEAPP app = 0;
  DWORD numDevs = 0;
  bool reinitSeen = false;
  // Only non-REINIT errors count against kMaxRetries. A REINIT is retried exactly once after the
  // pump, and a second one gives up.
  for (int tries = 0;; ++tries) {
    LONG r = lineInitialize(&app, nullptr, lineCallbackFunc, "ZanTAPI", &numDevs);
    if (r == 0) break;
    if (r == LINEERR_REINIT) {
      if (reinitSeen) {
        ZTRACE("ZanTAPI::initializeLine - other telephony applications have not yet given up TAPI");
        return LINEERR_REINIT;
      }
      reinitSeen = true;
      // Let the other applications see the re-initialisation through.
      const std::uint32_t start = tickCount();
      // elapsed comes from an unsigned tick difference, so it stays correct across a tick-counter
      // wrap. Each wait is for only the time left, for example 3200 ms when 1800 ms have passed.
      for (std::uint32_t elapsed = 0; elapsed < kReinitPumpMs; elapsed = tickCount() - start) {
        msgWaitForMultiple({}, false, kReinitPumpMs - elapsed, QS_ALLINPUT);
        pumpAll();
      }
      continue;
    }
    // LINEERR_NODEVICE leaves the loop rather than returning. The no-device report below then
    // handles it together with a zero device count.
    if (r == LINEERR_NODEVICE) break;
    if (tries < kMaxRetries && HandleLineErr(r)) continue;
    ZTRACE("ZanTAPI::initCall - lineInitialize unhandled error: 0x%X", static_cast<unsigned>(r));
    return r;
  }
  // m_lineApp is set only when an application handle came back. m_numDevs is always overwritten,
  // which bounds the scan in FindTAPILine.
  if (app) m_lineApp = app;
  m_numDevs = numDevs;
  if (!app || numDevs == 0) {
    ZTRACE("ZanTAPI::HandleNoDevicesInstalled - There are no devices configured for Telephony use.");
    ZTRACE("ZanTAPI::initializeLine - No devices installed.");
    return LINEERR_NODEVICE;
  }
  m_deviceId = FindTAPILine(m_lineDeviceName);
  // FindTAPILine returns 0xFFFFFFFF when no device name matched.
  if (m_deviceId == 0xFFFFFFFFu) {
    ZTRACE("ZanTAPI::initCall - device %s not found!", m_lineDeviceName);
    return LINEERR_NODEVICE;
  }
  m_apiVersion = I_lineNegotiateAPIVersion(m_deviceId);
  if (m_apiVersion == 0) return LINEERR_INCOMPATIBLEAPIVERSION;
  ZTRACE("ZanTAPI::initCall - negotiated api version 0x%X", m_apiVersion);
  return 0;
}

// Returns the first device id whose name equals name, or 0xFFFFFFFF when none does. Each device's
// version is negotiated with the legacy lower bound so older providers are still listed.
std::uint32_t ZanTAPI::FindTAPILine(const char* name) {
  LINEDEVCAPS* caps = nullptr;
  std::uint32_t found = 0xFFFFFFFFu;
  for (std::uint32_t id = 0; id < m_numDevs && found == 0xFFFFFFFFu; ++id) {
    std::uint32_t version = I_lineNegotiateLegacyAPIVersion(id);
    // The caps buffer is handed back in so that it is reused and grown across devices, and it is
    // freed once after the loop. When version is zero the old buffer is kept, but its contents are
    // not read, because lineName becomes "Line Unavailable".
    if (version) caps = I_lineGetDevCaps(caps, id, version);
    std::string lineName;
    if (!version || !caps) {
      lineName = "Line Unavailable";
    } else if (caps->dwLineNameSize == 0 || caps->dwLineNameOffset == 0) {
      lineName = "Line Unnamed";
    } else if (std::uint64_t{caps->dwLineNameOffset} < sizeof(LINEDEVCAPS) ||
               std::uint64_t{caps->dwLineNameOffset} + caps->dwLineNameSize >
                   std::min(caps->dwUsedSize, caps->dwTotalSize)) {
      // A provider that points the name outside what it filled in gives no
      // name to match: reading there would take other bytes for one.
      lineName = "Line Unavailable";
    } else if (caps->dwStringFormat == STRINGFORMAT_ASCII || caps->dwStringFormat == STRINGFORMAT_DBCS) {
      lineName = textAt(caps, caps->dwLineNameOffset, caps->dwLineNameSize);
    } else if (caps->dwStringFormat == STRINGFORMAT_UNICODE) {
      // dwLineNameSize is in bytes, so it gives size / 2 UTF-16 units. An odd last byte is
      // dropped.
      std::u16string w(caps->dwLineNameSize / 2, u'\0');
      std::memcpy(w.data(), reinterpret_cast<const char*>(caps) + caps->dwLineNameOffset, w.size() * 2);
      // The name is cut at the first NUL unit before conversion, so trailing padding does not
      // reach the comparison.
      w.resize(std::char_traits<char16_t>::length(w.c_str()));
      lineName = utf16ToUtf8(w);
    } else {
      ZTRACE("ZanTAPI::FindTAPILine - Device id 0x%x uses invalid format 0x%x.", id,
             static_cast<unsigned>(caps->dwStringFormat));
    }
    // An unknown string format leaves lineName empty, so it ends up with this placeholder, as do
    // names that came out empty.
    if (lineName.empty()) lineName = "Line Name is Empty";
    if (lineName == name) {
      ZTRACE("ZanTAPI::FindTAPILine - found device %s (id 0x%X)", name, id);
      found = id;
    }
  }
  freeBuffer(caps);
  return found;
}

std::int32_t ZanTAPI::CheckDeviceCaps() {
  if (!m_lineApp.load()) return LINEERR_UNINITIALIZED;
  LINEADDRESSCAPS* acaps = I_lineGetAddressCaps(nullptr, m_deviceId, m_apiVersion, 0, 0);
  if (!acaps) return LINEERR_NOMEM;
  const DWORD callFeatures = acaps->dwCallFeatures;
  freeBuffer(acaps);
  // Answering and dialing are both required, checked in that order. The first missing feature
  // decides the trace.
  if (!(callFeatures & LINECALLFEATURE_ANSWER)) {
    ZTRACE("ZanTAPI::CheckDeviceCaps - Error: the selected device doesn't support call answering");
    return LINEERR_INVALFEATURE;
  }
  if (!(callFeatures & LINECALLFEATURE_DIAL)) {
    ZTRACE("ZanTAPI::CheckDeviceCaps - Error: the selected device doesn't support call dialing");
    return LINEERR_INVALFEATURE;
  }
  LINEDEVCAPS* caps = I_lineGetDevCaps(nullptr, m_deviceId, m_apiVersion);
  if (!caps) return LINEERR_NOMEM;
  const DWORD bearer = caps->dwBearerModes;
  const DWORD media = caps->dwMediaModes;
  const DWORD features = caps->dwLineFeatures;
  freeBuffer(caps);
  // A missing voice bearer mode is only a warning. DATAMODEM media and MAKECALL are the hard
  // requirements below.
  if (!(bearer & LINEBEARERMODE_VOICE)) {
    ZTRACE("ZanTAPI::CheckDeviceCaps - Warning - the selected line doesn't support VOICE capabilities");
  }
  if (bearer & LINEBEARERMODE_MULTIUSE) ZTRACE("ZanTAPI::CheckDeviceCaps - MULTIUSE bearer mode: possibly ISDN");
  if (bearer & LINEBEARERMODE_ALTSPEECHDATA) ZTRACE("ZanTAPI::CheckDeviceCaps - ALTSPEECHDATA bearer mode: possibly ISDN");
  if (!(media & LINEMEDIAMODE_DATAMODEM)) {
    ZTRACE("ZanTAPI::CheckDeviceCaps - Error: the selected device doesn't support DATAMODEM capabilities");
    return LINEERR_INVALBEARERMODE;
  }
  if (media & LINEMEDIAMODE_MIXED) ZTRACE("ZanTAPI::CheckDeviceCaps - MIXED media mode supported");
  if (media & LINEMEDIAMODE_DIGITALDATA) ZTRACE("ZanTAPI::CheckDeviceCaps - DIGITALDATA media mode supported");
  // Set before the MAKECALL check, so it stays set even when that check fails. openLine and
  // CreateCallParams read it.
  m_mediaMode = LINEMEDIAMODE_DATAMODEM;
  if (!(features & LINEFEATURE_MAKECALL)) {
    ZTRACE("ZanTAPI::CheckDeviceCaps - Error: the selected device doesn't support MAKECALL capabilities");
    return LINEERR_INVALFEATURE;
  }
  return 0;
}

std::int32_t ZanTAPI::openLine() {
  if (!m_lineApp.load()) return LINEERR_UNINITIALIZED;
  // A line already open is reused, and its privileges and media mode are not changed.
  if (m_hLine.load()) return 0;
  HLINE line = 0;
  for (int tries = 0;; ++tries) {
    // The object's address goes in as the callback instance, so line callbacks can be tied back to
    // this object.
    LONG r = lineOpen(m_lineApp.load(), m_deviceId, &line, m_apiVersion, 0, reinterpret_cast<std::uintptr_t>(this),
                      m_privileges, m_mediaMode, nullptr);
    if (r == 0) break;
    // An allocated line is not retried and not passed to HandleLineErr.
    if (r == LINEERR_ALLOCATED) {
      ZTRACE("ZanTAPI::openLine - Line is already in use by a non-TAPI application or by another TAPI Service "
             "Provider.");
      return LINEERR_ALLOCATED;
    }
    if (tries < kMaxRetries && HandleLineErr(r)) continue;
    ZTRACE("ZanTAPI::openLine - lineOpen unhandled error: 0x%X", static_cast<unsigned>(r));
    ZTRACE("ZanTAPI::openLine - Error on Requested line");
    return r;
  }
  m_hLine = line;
  // Failing to set status messages is only traced. The line stays open and openLine still reports
  // success.
  for (int tries = 0;; ++tries) {
    LONG r = lineSetStatusMessages(line, kLineStates, kAddressStates);
    if (r == 0) break;
    if (tries < kMaxRetries && HandleLineErr(r)) continue;
    ZTRACE("ZanTAPI::openLine - lineSetStatusMessages unhandled error: 0x%X", static_cast<unsigned>(r));
    break;
  }
  return 0;
}

std::int32_t ZanTAPI::CheckLineStatus() {
  if (!m_lineApp.load() || !m_hLine.load()) return LINEERR_UNINITIALIZED;
  LINEADDRESSSTATUS* status = I_lineGetAddressStatus(nullptr, m_hLine.load(), 0);
  if (!status) return LINEERR_NOMEM;
  // Only address 0 is checked, the same address CreateCallParams selects.
  const bool canCall = (status->dwAddressFeatures & LINEADDRFEATURE_MAKECALL) != 0;
  freeBuffer(status);
  if (canCall) return 0;
  ZTRACE("ZanTAPI::CheckLineStatus - This line is not available to place a call, requested line is already in use.");
  return LINEERR_CALLUNAVAIL;
}

// ---- Queries ----

namespace {

// Runs a query into a buffer that grows to the size the answer needs,
// retrying an error while it is approved. Null on an unapproved error (the
// buffer freed) or when no buffer could be had.
template <class T, class Query, class Approve, class Alloc, class Free>
T* sizedQuery(T* buffer, std::uint32_t firstSize, Query&& query, Approve&& approve, Alloc&& alloc, Free&& freeIt) {
  // alloc receives the existing buffer, so a caller's buffer is reused or grown rather than always
  // made anew.
  buffer = static_cast<T*>(alloc(buffer, firstSize));
  // tries counts only failed queries. Regrowing after a short buffer is not counted, and the loop
  // ends when alloc yields null.
  for (int tries = 0; buffer;) {
    LONG r = query(buffer);
    if (r != 0) {
      // An approved error retries with the same buffer. After kMaxRetries approved retries, or on
      // the first unapproved error, freeIt releases the buffer.
      if (tries++ < kMaxRetries && approve(r)) continue;
      freeIt(buffer, r);
      return nullptr;
    }
    // A first size of 1264 with a needed size of 2000 regrows the buffer to 2000 and queries
    // again. The query only returns once the answer fits.
    if (buffer->dwNeededSize <= buffer->dwTotalSize) return buffer;
    buffer = static_cast<T*>(alloc(buffer, buffer->dwNeededSize));
  }
  return nullptr;
}

}  // namespace

// Builds the retry-approval, regrow and failure callbacks shared by the plain queries. The failure
// callback traces the error and frees the buffer.
#define SIZED_QUERY(T, buffer, first, label, call, unhandled)                                                      \
  sizedQuery<T>(                                                                                                  \
      buffer, first, [&](T* b) { return call; }, [&](LONG r) { return HandleLineErr(r) != 0; },                   \
      [&](void* b, std::uint32_t size) { return CheckAndReAllocBuffer(b, size, label); },                         \
      [&](T* b, LONG r) {                                                                                         \
        ZTRACE(unhandled, static_cast<unsigned>(r));                                                              \
        freeBuffer(b);                                                                                            \
      })

LINEDEVCAPS* ZanTAPI::I_lineGetDevCaps(LINEDEVCAPS* buffer, std::uint32_t deviceId, std::uint32_t apiVersion) {
  return SIZED_QUERY(LINEDEVCAPS, buffer, 1264, "lineGetDevCaps: ",
                     lineGetDevCaps(m_lineApp.load(), deviceId, apiVersion, 0, b),
                     "ZanTAPI::I_lineGetDevCaps - lineGetDevCaps unhandled error: 0x%X");
}

LINEADDRESSCAPS* ZanTAPI::I_lineGetAddressCaps(LINEADDRESSCAPS* buffer, std::uint32_t deviceId,
                                               std::uint32_t apiVersion, std::uint32_t addressId,
                                               std::uint32_t extVersion) {
  return SIZED_QUERY(LINEADDRESSCAPS, buffer, 1204, "lineGetAddressCaps: ",
                     lineGetAddressCaps(m_lineApp.load(), deviceId, addressId, apiVersion, extVersion, b),
                     "ZanTAPI::I_lineGetAddressCaps - lineGetAddressCaps unhandled error: 0x%X");
}

LINEADDRESSSTATUS* ZanTAPI::I_lineGetAddressStatus(LINEADDRESSSTATUS* buffer, HLINE line, std::uint32_t addressId) {
  return SIZED_QUERY(LINEADDRESSSTATUS, buffer, 1088, "lineGetAddressStatus: ",
                     lineGetAddressStatus(line, addressId, b),
                     "ZanTAPI::I_lineGetAddressStatus - lineGetAddressStatus unhandled error: 0x%X");
}

LINECALLSTATUS* ZanTAPI::I_lineGetCallStatus(LINECALLSTATUS* buffer, HCALL call) {
  return SIZED_QUERY(LINECALLSTATUS, buffer, 1060, "lineGetCallStatus: ", lineGetCallStatus(call, b),
                     "ZanTAPI::I_lineGetCallStatus - lineGetCallStatus unhandled error: 0x%X");
}

LINETRANSLATEOUTPUT* ZanTAPI::I_lineTranslateAddress(LINETRANSLATEOUTPUT* buffer, std::uint32_t deviceId,
                                                     std::uint32_t apiVersion, const char* number) {
  // Written out rather than through SIZED_QUERY so that an untranslatable number gets its own
  // trace line before the general one.
  return sizedQuery<LINETRANSLATEOUTPUT>(
      buffer, 1064,
      [&](LINETRANSLATEOUTPUT* b) {
        return lineTranslateAddress(m_lineApp.load(), deviceId, apiVersion, number, 0,
                                    LINETRANSLATEOPTION_CANCELCALLWAITING, b);
      },
      [&](LONG r) { return HandleLineErr(r) != 0; },
      [&](void* b, std::uint32_t size) { return CheckAndReAllocBuffer(b, size, "lineTranslateAddress: "); },
      [&](LINETRANSLATEOUTPUT* b, LONG r) {
        if (r == LINEERR_INVALADDRESS) ZTRACE("ZanTAPI::I_lineTranslateAddress - Unable to translate phone number");
        ZTRACE("ZanTAPI::I_lineTranslateAddress - lineTranslateAddress unhandled error: 0x%X",
               static_cast<unsigned>(r));
        freeBuffer(b);
      });
}

// Returns the negotiated version, or 0 on failure, which callers treat as no usable version. Only
// approved errors are retried, at most kMaxRetries times.
std::uint32_t ZanTAPI::negotiate(std::uint32_t deviceId, std::uint32_t low, const char* label) {
  for (int tries = 0;; ++tries) {
    DWORD version = 0;
    LINEEXTENSIONID ext;
    // The range runs from low to kApiHigh. The extension id is filled in but not used.
    LONG r = lineNegotiateAPIVersion(m_lineApp.load(), deviceId, low, kApiHigh, &version, &ext);
    if (r == 0) {
      if (low == kLegacyApiLow) ZTRACE("ZanTAPI::FindTAPILine - negotiated legacy api version 0x%X", version);
      return version;
    }
    if (tries < kMaxRetries && HandleLineErr(r)) continue;
    if (r == LINEERR_INCOMPATIBLEAPIVERSION) {
      ZTRACE("ZanTAPI::%s - INCOMPATIBLEAPIVERSION for device 0x%X", label, deviceId);
    } else {
      ZTRACE("ZanTAPI::%s - lineNegotiateAPIVersion unhandled error: 0x%X", label, static_cast<unsigned>(r));
    }
    return 0;
  }
}

std::uint32_t ZanTAPI::I_lineNegotiateAPIVersion(std::uint32_t deviceId) {
  return negotiate(deviceId, kApiLow, "I_lineNegotiateAPIVersion");
}

std::uint32_t ZanTAPI::I_lineNegotiateLegacyAPIVersion(std::uint32_t deviceId) {
  return negotiate(deviceId, kLegacyApiLow, "I_lineNegotiateLegacyAPIVersion");
}

// The result means retry allowed: 1 for success, 1 when re-initialisation worked, and 0 for every
// other code, positive ones included. For the named codes the only effect is a trace line.
int ZanTAPI::HandleLineErr(std::int32_t result) {
  if (result > 0) return 0;
  if (result == 0) return 1;
  switch (result) {
    case LINEERR_REINIT:
    case LINEERR_INVALLINEHANDLE:
      ZTRACE("ZanTAPI::HandleLineErr - handling error: 0x%X", static_cast<unsigned>(result));
      return HandleReInit();
    case LINEERR_INIFILECORRUPT:
    case LINEERR_INVALCARD:
    case LINEERR_INVALLOCATION:
      ZTRACE("ZanTAPI::HandleIniFileCorrupt - The telephony configuration is corrupt or has not been made yet.");
      return 0;
    case LINEERR_NODRIVER:
      ZTRACE("ZanTAPI::HandleNoDriver - One of the components of the Telephony device driver is missing.");
      return 0;
    case LINEERR_NOMEM:
      ZTRACE("ZanTAPI::HandleNoMem - Out of Memory error, cancelling action.");
      return 0;
    case LINEERR_OPERATIONFAILED:
      ZTRACE("ZanTAPI::HandleOperationFailed - TAPI Operation Failed for unknown reasons.");
      return 0;
    case LINEERR_RESOURCEUNAVAIL:
      ZTRACE("ZanTAPI::HandleResourceUnavail - A telephony resource is temporarily unavailable.");
      return 0;
    case LINEERR_NOMULTIPLEINSTANCE:
      ZTRACE("ZanTAPI::HandleNoMultipleInstance - Two copies of the same Telephony driver installed.");
      return 0;
    default:
      return 0;
  }
}

int ZanTAPI::HandleReInit() {
  // The flags block nested entry. An exit running in the process, or a re-initialisation already
  // under way (for example one reached again through exit), is refused with 0.
  if (g_reinitRunning.load() || g_exitRunning.load()) return 0;
  g_reinitRunning = true;
  ZTRACE("ZanTAPI::HandleReInit - reinitializing our use of TAPI.");
  // A non-zero result from exit means it did not take the line down for this call, so nothing is
  // re-initialised.
  if (exit(m_callState.load(), static_cast<std::uint32_t>(LINEERR_REINIT), 0) != 0) {
    // Another exit is taking the line down: nothing to re-initialise.
    g_reinitRunning = false;
    return 0;
  }
  // The name and number are copied before exit and init run, so init gets the values held at this
  // point whatever those calls do to the fields.
  std::string name = m_lineDeviceName;
  std::string number = m_number;
  // The callback and its context are passed through unchanged, so the caller keeps receiving
  // events after re-initialisation.
  init(m_eventCallback.load(), m_eventContext.load(), name.c_str(), number.c_str(), 0);
  g_reinitRunning = false;
  return 1;
}
