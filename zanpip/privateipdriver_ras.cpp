// Dial-up: adopting or dialling a connection of the phonebook entry,
// watching it once a second, and redialling after the listed errors.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/entropy.h"
#include "plat/module.h"
#include "plat/tapi.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "privateipconfig.h"
#include "privateipdriver.h"
#include "privateipras.h"
#include "zan/controlmessage.h"
#include "zan/trace.h"

namespace {

// Period of the once-a-second status check, and the delay before DialDeadline looks again when a
// notifier or an earlier deadline thread is still busy.
constexpr std::uint32_t kStatusPollMs = 1000;
// How long RasDialCallBack waits on m_stop after a connect before binding; a set m_stop ends the
// wait early, and m_running is checked right after.
constexpr std::uint32_t kSettleMs = 2000;
constexpr plat::DWORD kTapiVersion = 0x20000;

// lineInitialize needs a callback, but GetDefaultRasNumber only translates one address and shuts
// down, so line events are ignored.
void lineCallbackFunc(plat::DWORD, plat::DWORD, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}

// Turns a null config string into an empty one, so the std::string fields and %s traces never
// receive a null.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// Binds the dial-up entry points once; a module already loaded returns true at once. On either
// failure m_ras ends with no module, so bound() stays false and StartRasDial refuses to dial.
bool CPrivateIPDriver::loadRasLibrary() {
  if (m_ras->module != nullptr) return true;
  std::uint32_t error = 0;
  plat::HMODULE module = plat::loadLibrary(plat::kRasModuleName, &error);
  if (module == nullptr) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(error), "LoadLibrary()");
    m_trace->LogErrorMsg(kEvtRasMissing, ZAN_LOCATION, nullptr);
    return false;
  }
  m_ras->module = module;
  m_ras->RasDialA = reinterpret_cast<plat::RasDialAFn>(plat::getProcAddress(module, "RasDialA"));
  m_ras->RasEnumConnectionsA =
      reinterpret_cast<plat::RasEnumConnectionsAFn>(plat::getProcAddress(module, "RasEnumConnectionsA"));
  m_ras->RasGetConnectStatusA =
      reinterpret_cast<plat::RasGetConnectStatusAFn>(plat::getProcAddress(module, "RasGetConnectStatusA"));
  m_ras->RasGetErrorStringA =
      reinterpret_cast<plat::RasGetErrorStringAFn>(plat::getProcAddress(module, "RasGetErrorStringA"));
  m_ras->RasHangUpA = reinterpret_cast<plat::RasHangUpAFn>(plat::getProcAddress(module, "RasHangUpA"));
  m_ras->RasGetEntryPropertiesA =
      reinterpret_cast<plat::RasGetEntryPropertiesAFn>(plat::getProcAddress(module, "RasGetEntryPropertiesA"));
  // RasGetEntryPropertiesA is not required by bound(); without it GetDefaultRasNumber just leaves
  // the number empty.
  if (!m_ras->bound()) {
    // A library without the calls is as good as none.
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(plat::ERROR_PROC_NOT_FOUND),
                         "GetProcAddress()");
    m_trace->LogErrorMsg(kEvtRasMissing, ZAN_LOCATION, nullptr);
    // The fresh struct clears every pointer at once, and the old one's destructor frees the
    // half-bound module.
    m_ras = std::make_unique<RasApi>();
    return false;
  }
  return true;
}

// With RasGetErrorStringA unbound the text stays empty and the event is still logged.
void CPrivateIPDriver::TraceRasError(std::uint32_t code) {
  std::string text;
  if (m_ras->RasGetErrorStringA != nullptr) m_ras->RasGetErrorStringA(code, text);
  m_trace->LogErrorMsg(kEvtRasError, ZAN_LOCATION, "%s", text.c_str());
}

// Stop before Start so repeated calls leave one timer. The timer carries the connection handle
// rather than the driver, so StaticPollRasStatus reaches the driver only through the list and
// drops a connection already removed.
void CPrivateIPDriver::startRasStatusTimer() {
  m_rasStatusTimer->Stop();
  m_rasStatusTimer->Start(kStatusPollMs, true, &CPrivateIPDriver::StaticPollRasStatus,
                          reinterpret_cast<void*>(m_rasConnection.load()));
}

// Adopts a connected link of the configured phonebook entry or dials a new one; false when
// unbound, not running, binding fails or RasDialA fails. redial only selects RasRedialing, which
// later makes the connect path send capabilities instead of the init messages.
bool CPrivateIPDriver::StartRasDial(bool redial) {
  m_trace->TraceInfo(ZAN_LOCATION, "StartRasDial()");
  if (!m_ras->bound() || !m_running) return false;
  auto& list = privateip::driverList();
  std::vector<plat::RasConnection> connections;
  const plat::DWORD enumResult = m_ras->RasEnumConnectionsA(connections);
  m_trace->TraceDetail(ZAN_LOCATION, "RasEnumConnections rc=%ld,buffSize=%ld,conns=%ld", static_cast<long>(enumResult),
                       static_cast<long>(connections.size() * 412), static_cast<long>(connections.size()));
  const char* entry = m_config->RasPhoneBookEntry();
  // A matching entry that is not yet connected is passed over and a fresh dial follows; a failed
  // enumeration skips adoption altogether.
  if (entry != nullptr && enumResult == 0) {
    for (const auto& c : connections) {
      if (!plat::equalsNoCase(c.entryName, entry)) continue;
      plat::RasConnStatus status;
      if (m_ras->RasGetConnectStatusA(c.handle, status) != 0 || status.state != plat::RASCS_Connected) continue;
      // Someone else's link: used, never hung up by this driver.
      m_trace->LogErrorMsg(kEvtRasError, ZAN_LOCATION, "%s",
                           ("Adopting dial-up link " + c.deviceName + " of " + c.entryName +
                            ", not dialled by this driver; it is left up at close")
                               .c_str());
      // An adopted link goes straight to RasUp: there is no dial, so no deadline and no dial
      // notifications.
      list.add(this, c.handle);
      m_rasConnection = c.handle;
      m_rasState = RasUp;
      m_preExisting = true;
      if (!BindInterface()) return false;
      startInitTimer();
      m_retries = 0;
      startRasStatusTimer();
      return true;
    }
  }

  plat::RasDialParams params;
  params.entryName = orEmpty(entry);
  // Precedence: dial-string override, then the configured number, then the entry's own number from
  // GetDefaultRasNumber, which is empty if that lookup fails.
  if (m_config->DialStringOverride() != nullptr) {
    params.phoneNumber = m_config->DialStringOverride();
  } else if (m_config->RasPhoneNumber() != nullptr) {
    params.phoneNumber = m_config->RasPhoneNumber();
  } else {
    GetDefaultRasNumber(params.entryName.c_str(), params.phoneNumber);
  }
  m_trace->TraceInfo(ZAN_LOCATION, "Dialing %s", params.phoneNumber.c_str());
  params.callbackNumber = orEmpty(m_config->RasCallbackNumber());
  params.userName = orEmpty(m_config->RasUserid());
  params.password = orEmpty(m_config->RasPassword());
  params.domain = orEmpty(m_config->RasDomain());
  plat::RasDialExtensions extensions;
  extensions.options = plat::RDEOPT_UsePrefixSuffix;
  plat::HRASCONN handle = 0;
  plat::DWORD result;
  {
    // The connection's node is in the list before its first notification
    // can look for it.
    std::lock_guard g(list.lock());
    // With the lock held, a notification for the new handle blocks in StaticRasDialCallBack until
    // the node and m_rasState are in place.
    result = m_ras->RasDialA(&extensions, nullptr, params, plat::RAS_NOTIFIER_TYPE1,
                             &CPrivateIPDriver::StaticRasDialCallBack, &handle);
    if (result == 0) {
      list.add(this, handle);
      m_rasConnection = handle;
      // Set with the node, before any notification can read it.
      m_rasState = redial ? RasRedialing : RasDialing;
      m_preExisting = false;
    }
  }
  // The password copy is wiped whether or not RasDialA succeeded.
  plat::secureWipe(params.password.data(), params.password.size());
  if (result != 0) {
    TraceRasError(result);
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(result), "RasDial()");
    return false;
  }
  // Only a started dial gets a deadline.
  startDialDeadline(handle);
  return true;
}

// m_dialDeadlineFor names the connection this deadline belongs to; DialDeadline does nothing once
// m_rasConnection holds another handle, as after a redial.
void CPrivateIPDriver::startDialDeadline(std::uintptr_t connection) {
  m_dialDeadlineFor = connection;
  m_dialTimer->Stop();
  m_dialTimer->Start(kDialTimeoutMs, false, &CPrivateIPDriver::StaticDialDeadline, this);
}

void CPrivateIPDriver::StaticDialDeadline(void* driver) { static_cast<CPrivateIPDriver*>(driver)->DialDeadline(); }

// Runs from the one-shot dial timer and reports the silent dial as a failure on its own thread,
// marked like a notifier.
void CPrivateIPDriver::DialDeadline() {
  // A dial that neither connects nor fails is ended here, as a dial
  // nobody answered: otherwise the core would wait for it without end.
  const std::uintptr_t handle = m_dialDeadlineFor;
  auto& list = privateip::driverList();
  {
    std::lock_guard g(list.lock());
    const int state = m_rasState;
    // Any of these means the dial already connected, failed or closed, or the driver is stopping,
    // so there is nothing to end.
    if (m_destroying || !m_running || handle == 0 || m_rasConnection != handle ||
        (state != RasDialing && state != RasRedialing)) {
      return;
    }
    // A notification being handled right now, or the last deadline's
    // redial still under way: look again shortly.
    const bool busy =
        m_rasNotifierActive || (m_deadlineThread && plat::waitForSingle(*m_deadlineThread, 0) != plat::WAIT_OBJECT_0);
    if (busy) {
      m_dialTimer->Start(kStatusPollMs, false, &CPrivateIPDriver::StaticDialDeadline, this);
      return;
    }
    // No later notification of this dial reaches the driver, and the
    // failure is handled as a notifier would: destruction waits for it.
    list.remove(this, handle);
    // The same mark StaticRasDialCallBack sets, so destruction waits for this thread as for a
    // notifier.
    m_rasNotifierActive = true;
    m_notifierIdle.reset();
  }
  m_trace->TraceInfo(ZAN_LOCATION, "Dial not answered within %u ms", static_cast<unsigned>(kDialTimeoutMs));
  // Off the host's window thread: a redial pauses between tries.
  m_deadlineThread = plat::Thread::start([this] {
    // The fake no-answer goes through the normal error path: hang-up, then a redial only if
    // RasRetryReturnCodes lists the code, else eMsg_OpenInterface with eErrModemInitFailed.
    RasDialCallBack(plat::RASCS_Disconnected, plat::RAS_ERROR_NO_ANSWER);
    std::lock_guard g(privateip::driverList().lock());
    m_rasNotifierActive = false;
    m_notifierIdle.set();
    return 0u;
  });
  // With no thread started, nothing would clear the mark, so it is cleared here.
  if (!m_deadlineThread) {
    std::lock_guard g(list.lock());
    m_rasNotifierActive = false;
    m_notifierIdle.set();
  }
}

// Routes a dial notification to the driver owning the handle; a handle with no node, closed or
// taken over by DialDeadline, is dropped.
void CPrivateIPDriver::StaticRasDialCallBack(plat::HRASCONN connection, std::uint32_t, plat::RASCONNSTATE state,
                                             plat::DWORD error, plat::DWORD) {
  CPrivateIPDriver* driver = nullptr;
  {
    auto& list = privateip::driverList();
    std::lock_guard g(list.lock());
    driver = list.find(connection);
    // Marked under the list's lock: destruction unlinks under it and then
    // waits for this mark to clear.
    if (driver != nullptr) {
      driver->m_rasNotifierActive = true;
      driver->m_notifierIdle.reset();
    }
  }
  if (driver == nullptr) return;
  driver->RasDialCallBack(state, error);
  // Cleared under the list's lock too: destruction reads the mark under it,
  // so the driver cannot go while the event is still being set.
  std::lock_guard g(privateip::driverList().lock());
  driver->m_rasNotifierActive = false;
  driver->m_notifierIdle.set();
}

bool CPrivateIPDriver::notifierActive() {
  std::lock_guard g(privateip::driverList().lock());
  return m_rasNotifierActive;
}

// Intermediate dial states only trace; an error takes the failure path and RASCS_Connected the
// bind path.
void CPrivateIPDriver::RasDialCallBack(std::uint32_t state, std::uint32_t error) {
  m_trace->TraceDetail(ZAN_LOCATION, "RasDialCallBack ConnectionState=%d Error=%d", static_cast<int>(state),
                       static_cast<int>(error));
  if (m_destroying) return;
  // The dial has ended one way or the other: its deadline is done with.
  if (error != 0 || state == plat::RASCS_Connected) m_dialTimer->Stop();
  if (error != 0) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(error), "RasDial()");
    TraceRasError(error);
    // Hanging up first removes the node and sets RasIdle, so a redial adds a fresh node for its
    // new handle.
    CloseRasConnection();
    // RetryRasDial blocks for the pause between tries before redialling.
    if (RetryRC(error) && RetryRasDial()) return;
    m_trace->TraceInfo(ZAN_LOCATION, "Failed to start Ras connection");
    sendSimple(eMsg_OpenInterface, eErrModemInitFailed);
    return;
  }
  // Every other progress state is only traced.
  if (state != plat::RASCS_Connected) return;
  startAdapterWatch();
  // The new adapter's address and routes settle first.
  plat::waitForSingle(m_stop, kSettleMs);
  // A stop during the settle leaves the interface unbound and the state unchanged.
  if (!m_running) return;
  BindInterface();
  // A redial reports only capabilities, since the init messages went out with the first connect.
  if (m_rasState == RasRedialing) {
    sendCapabilities(0);
  } else {
    SendInitMessages(this);
  }
  m_rasState = RasUp;
  // A successful connect resets the retry count, so each lost link gets the full number of
  // retries.
  m_retries = 0;
  startRasStatusTimer();
}

void CPrivateIPDriver::StaticPollRasStatus(void* connection) {
  const auto handle = static_cast<plat::HRASCONN>(reinterpret_cast<std::uintptr_t>(connection));
  CPrivateIPDriver* driver = nullptr;
  {
    auto& list = privateip::driverList();
    std::lock_guard g(list.lock());
    driver = list.find(handle);
  }
  // The timer is stopped (and waited for) before its driver goes, so a
  // driver found here outlives this call.
  if (driver != nullptr) driver->PollRasStatus(handle);
}

// The code comes from the failed status call itself or from the link's reported error; a clean
// status returns. E.g. a dropped link reporting 629 with RasRetryReturnCodes "629" redials after
// eMsg_AdapterResetInProgress; an unlisted code sends eMsg_CloseMe.
void CPrivateIPDriver::PollRasStatus(std::uintptr_t connection) {
  plat::RasConnStatus status;
  const plat::DWORD result = m_ras->RasGetConnectStatusA(static_cast<plat::HRASCONN>(connection), status);
  plat::DWORD code = 0;
  if (result != 0) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(result),
                         "RasGetConnectStatus()");
    code = result;
  } else if (status.error == 0) {
    return;
  } else {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(status.error),
                         "RasGetConnectStatus()");
    TraceRasError(status.error);
    code = status.error;
  }
  m_trace->LogErrorMsg(kEvtLinkLost, ZAN_LOCATION, "%s", orEmpty(m_config->RasPhoneBookEntry()));
  // Readiness is cleared and the interface unbound before the hang-up, so nothing uses the adapter
  // while it goes.
  m_ready.reset();
  UnbindInterface();
  CloseRasConnection();
  if (RetryRC(code)) {
    sendSimple(eMsg_AdapterResetInProgress, eOK);
    m_trace->TraceInfo(ZAN_LOCATION, "Redial in progress");
    auto& list = privateip::driverList();
    std::lock_guard g(list.lock());
    // A redial that fails to start falls through to eMsg_CloseMe.
    if (StartRasDial(true)) return;
  }
  sendSimple(eMsg_CloseMe, eOK);
}

// Tries count since the last connect. E.g. RasNumberOfRetries 2: the third call makes tries 3 > 2
// and returns false without pausing; RasSecondsBetweenRetries 5 waits 5000 ms on m_stop.
bool CPrivateIPDriver::RetryRasDial() {
  m_trace->LogErrorMsg(kEvtRedial, ZAN_LOCATION, "%s", orEmpty(m_config->RasPhoneBookEntry()));
  sendSimple(eMsg_AdapterResetInProgress, eOK);
  const int tries = ++m_retries;
  if (tries > static_cast<int>(m_config->RasNumberOfRetries())) return false;
  // Destruction cuts the pause short.
  if (plat::waitForSingle(m_stop, m_config->RasSecondsBetweenRetries() * 1000u) == plat::WAIT_OBJECT_0) return false;
  return StartRasDial();
}

// Splits the list at spaces and parses each item with base 0. E.g. "629 0x2B3 abc": 629 matches
// code 629, "0x2B3" matches 691, and "abc" is skipped because strtol consumed nothing. A null list
// never redials.
bool CPrivateIPDriver::RetryRC(std::uint32_t code) const {
  const char* list = m_config->RasRetryReturnCodes();
  if (list == nullptr) return false;
  std::string items = list;
  std::size_t at = 0;
  while (at < items.size()) {
    while (at < items.size() && items[at] == ' ') ++at;
    std::size_t end = items.find(' ', at);
    if (end == std::string::npos) end = items.size();
    if (end > at) {
      const std::string item = items.substr(at, end - at);
      errno = 0;
      char* stop = nullptr;
      const long value = std::strtol(item.c_str(), &stop, 0);
      // Only the leading digits need to parse, so "629abc" also matches 629.
      if (errno == 0 && stop != item.c_str() && static_cast<std::uint32_t>(value) == code) return true;
    }
    at = end;
  }
  return false;
}

void CPrivateIPDriver::CloseRasConnection() {
  auto& list = privateip::driverList();
  // One closer at a time, and never while a notifier looks the driver up.
  std::lock_guard g(list.lock());
  // The RasClosing mark turns a second close into a no-op; a finished close leaves RasIdle.
  if (m_rasState == RasClosing) return;
  m_rasState = RasClosing;
  if (m_rasStatusTimer) m_rasStatusTimer->Stop();
  const std::uintptr_t handle = m_rasConnection;
  // With no handle there is no hang-up and no node to remove.
  if (handle == 0) return;
  // An unbound RasHangUpA counts as a successful hang-up.
  const plat::DWORD hungUp =
      m_ras->RasHangUpA != nullptr ? m_ras->RasHangUpA(static_cast<plat::HRASCONN>(handle)) : 0;
  if (hungUp != 0) {
    // The connection is gone, its link is not: say so, or the next start
    // takes the leftover link for one of its own.
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(hungUp), "RasHangUp()");
    TraceRasError(hungUp);
    m_trace->TraceInfo(ZAN_LOCATION, "CloseRasConnection: the dial-up link of %s is left up",
                       orEmpty(m_config->RasPhoneBookEntry()));
  }
  m_rasState = RasIdle;
  // Only this driver's node: another driver may have adopted the same link.
  list.remove(this, handle);
  m_rasConnection = 0;
  m_trace->TraceInfo(ZAN_LOCATION, "CloseRasConnection complete");
}

// Fills number from the entry's properties, empty if they are unavailable. With country and area
// codes in use, a canonical form is translated to a dialable string; any translation failure keeps
// the local number. E.g. country 44, area "20", local "5551234" gives "+44 (20) 5551234"; country
// 0 is taken as 1.
void CPrivateIPDriver::GetDefaultRasNumber(const char* entry, std::string& number) {
  number.clear();
  if (m_ras->RasGetEntryPropertiesA == nullptr) return;
  plat::RasEntry properties;
  const plat::DWORD result = m_ras->RasGetEntryPropertiesA(nullptr, entry, properties);
  if (result != 0) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(result),
                         "RasGetEntryProperties");
    return;
  }
  number = properties.localPhoneNumber;
  if (!properties.useCountryAndAreaCodes) return;
  const unsigned country = properties.countryCode == 0 ? 1 : properties.countryCode;
  std::string canonical = "+" + std::to_string(country) + " ";
  if (!properties.areaCode.empty()) canonical += "(" + properties.areaCode + ") ";
  canonical += properties.localPhoneNumber;

  plat::HLINEAPP app = 0;
  plat::DWORD devices = 0;
  plat::LONG rc = plat::lineInitialize(&app, nullptr, &lineCallbackFunc, "ZANDial", &devices);
  if (rc != 0) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(rc), "lineInitializeEx()");
    return;
  }
  std::vector<unsigned char> buffer(40);
  // Retries at the size the call reports as needed, only while that stays under 65536; a larger
  // need falls through and keeps the local number unless the string already fits.
  for (;;) {
    auto* out = reinterpret_cast<plat::LINETRANSLATEOUTPUT*>(buffer.data());
    std::memset(buffer.data(), 0, buffer.size());
    out->dwTotalSize = static_cast<plat::DWORD>(buffer.size());
    rc = plat::lineTranslateAddress(app, 0, kTapiVersion, canonical.c_str(), 0,
                                    plat::LINETRANSLATEOPTION_CANCELCALLWAITING, out);
    if (rc == 0 && out->dwNeededSize > out->dwTotalSize && out->dwNeededSize < 65536) {
      buffer.resize(out->dwNeededSize);
      continue;
    }
    if (rc != 0) {
      m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(rc),
                           "lineTranslateAddress()");
    } else if (out->dwDialableStringSize > 0 &&
               std::size_t(out->dwDialableStringOffset) + out->dwDialableStringSize <= buffer.size()) {
      const char* text = reinterpret_cast<const char*>(buffer.data() + out->dwDialableStringOffset);
      number.assign(text, strnlen(text, out->dwDialableStringSize));
    }
    break;
  }
  // The line application is shut down on every path that initialized it.
  plat::lineShutdown(app);
}
