/*
 * Offers serial ports as telephony lines, read from a text file of "name = path" lines. Making a
 * call on a line does no dialing: the call is connected at once and openCallDevice then opens the
 * port behind it. A call goes from makeCall (connected) through drop (idle) to deallocate, which
 * removes it. The call list is guarded by m_, which is released before events are reported;
 * entries_ is read without it. A device ID is an index into entries_.
 */
#include "plat/serialtapi.h"

#include <fstream>
#include <sstream>

#include "plat/errors.h"

namespace plat {
namespace {

// Strips spaces, tabs and CR from both ends; an all-blank line becomes empty.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<SerialTelephony::Entry> SerialTelephony::parse(const std::string& text) {
  std::vector<Entry> out;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    // Comment lines and "[section]" headers are skipped, so an INI-style file reads as one flat
    // list.
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Split at the first '=': "COM1 = /dev/ttyS0" gives name "COM1" and path "/dev/ttyS0".
    Entry e{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
    // Entries without a name or an absolute path are dropped.
    if (e.name.empty() || e.path.empty() || e.path[0] != '/') continue;
    bool known = false;
    // On a repeated name the first entry wins and file order is kept.
    for (const auto& x : out) known = known || x.name == e.name;
    if (!known) out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<SerialTelephony> SerialTelephony::fromFile(const std::string& path, DWORD* error) {
  std::ifstream f(path);
  // A missing file and an unreadable one both give ERROR_FILE_NOT_FOUND; error may be null.
  if (!f) {
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  std::ostringstream text;
  text << f.rdbuf();
  if (error) *error = ERROR_SUCCESS;
  // A file with no usable lines still succeeds, with zero devices.
  return std::make_shared<SerialTelephony>(parse(text.str()));
}

// Callers hold m_ while they use the returned pointer.
SerialTelephony::ActiveCall* SerialTelephony::find(CallId id) {
  for (auto& c : calls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

DWORD SerialTelephony::deviceCount() { return static_cast<DWORD>(entries_.size()); }

LONG SerialTelephony::deviceInfo(DWORD deviceId, LineDeviceInfo& info) {
  if (deviceId >= entries_.size()) return LINEERR_BADDEVICEID;
  info = LineDeviceInfo();
  info.name = entries_[deviceId].name;
  return 0;
}

// Opening a line only checks the ID; the port is touched only by openCallDevice.
LONG SerialTelephony::openLine(DWORD deviceId, DWORD, DWORD) {
  return deviceId < entries_.size() ? 0 : LINEERR_BADDEVICEID;
}

void SerialTelephony::closeLine(DWORD) {}

LONG SerialTelephony::addressStatus(DWORD deviceId, DWORD& features, DWORD& activeCalls) {
  if (deviceId >= entries_.size()) return LINEERR_BADDEVICEID;
  std::lock_guard<std::mutex> g(m_);
  // Idle calls that are not yet deallocated do not count.
  activeCalls = 0;
  for (const auto& c : calls_) {
    if (c.deviceId == deviceId && c.state != LINECALLSTATE_IDLE) ++activeCalls;
  }
  features = activeCalls == 0 ? LINEADDRFEATURE_MAKECALL : 0;
  return 0;
}

LONG SerialTelephony::makeCall(DWORD deviceId, CallId call, DWORD requestId, const std::string&,
                               const CallRequest& request) {
  if (deviceId >= entries_.size()) return LINEERR_BADDEVICEID;
  if (request.bearerMode != LINEBEARERMODE_PASSTHROUGH) return LINEERR_OPERATIONUNAVAIL;
  {
    std::lock_guard<std::mutex> g(m_);
    for (const auto& c : calls_) {
      // One call at a time per line; an idle call left on the line does not block a new one.
      if (c.deviceId == deviceId && c.state != LINECALLSTATE_IDLE) return LINEERR_CALLUNAVAIL;
    }
    // Straight to connected; the address argument is unused.
    calls_.push_back({call, deviceId, LINECALLSTATE_CONNECTED, request});
  }
  // Events go out after m_ is released, so a handler may call back into this object without
  // blocking on it.
  if (TelephonyEvents* ev = events()) {
    ev->reply(requestId, 0);
    ev->callState(call, LINECALLSTATE_CONNECTED, 0, 0);
  }
  return 0;
}

// There are no incoming calls to answer.
LONG SerialTelephony::answer(CallId, DWORD) { return LINEERR_OPERATIONUNAVAIL; }

LONG SerialTelephony::drop(CallId call, DWORD requestId) {
  {
    std::lock_guard<std::mutex> g(m_);
    ActiveCall* c = find(call);
    if (!c) return LINEERR_INVALCALLHANDLE;
    // The call stays listed as idle until deallocate; dropping it again succeeds and repeats both
    // events.
    c->state = LINECALLSTATE_IDLE;
  }
  if (TelephonyEvents* ev = events()) {
    ev->reply(requestId, 0);
    ev->callState(call, LINECALLSTATE_IDLE, 0, 0);
  }
  return 0;
}

// An unknown call ID is ignored.
void SerialTelephony::deallocate(CallId call) {
  std::lock_guard<std::mutex> g(m_);
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->id == call) {
      calls_.erase(it);
      return;
    }
  }
}

LONG SerialTelephony::callStatus(CallId call, CallStatusInfo& status) {
  std::lock_guard<std::mutex> g(m_);
  ActiveCall* c = find(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  status.state = c->state;
  status.stateMode = 0;
  // A connected call offers only dropping; an idle one offers nothing.
  status.features = c->state == LINECALLSTATE_IDLE ? 0 : LINECALLFEATURE_DROP;
  return 0;
}

LONG SerialTelephony::callInfo(CallId call, CallInfoData& info) {
  std::lock_guard<std::mutex> g(m_);
  ActiveCall* c = find(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  info.bearerMode = c->request.bearerMode;
  info.mediaMode = c->request.mediaMode;
  info.rate = 0;
  return 0;
}

LONG SerialTelephony::callDeviceName(CallId call, std::string& name) {
  std::lock_guard<std::mutex> g(m_);
  ActiveCall* c = find(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  // The name reported for a call is its port path, not the configured line name.
  name = entries_[c->deviceId].path;
  return 0;
}

LONG SerialTelephony::openCallDevice(CallId call, std::unique_ptr<SerialDevice>& device) {
  std::string path;
  {
    std::lock_guard<std::mutex> g(m_);
    ActiveCall* c = find(call);
    if (!c) return LINEERR_INVALCALLHANDLE;
    // A dropped call cannot open the port.
    if (c->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
    path = entries_[c->deviceId].path;
  }
  DWORD err = 0;
  // Opened after m_ is released, from a copy of the path.
  device = SerialDevice::open(path, &err);
  if (device) return 0;
  // The device is missing or in use by another program.
  return err == ERROR_ACCESS_DENIED ? LINEERR_ALLOCATED : LINEERR_NODEVICE;
}

LONG SerialTelephony::lineDeviceName(DWORD deviceId, std::string& name) {
  if (deviceId >= entries_.size()) return LINEERR_BADDEVICEID;
  // As with callDeviceName, the port path is reported.
  name = entries_[deviceId].path;
  return 0;
}

}  // namespace plat
