/*
 * SimulatedTelephony is a scripted, in-memory telephony provider. Tests register lines, queue
 * scripts of steps for make-call, answer and drop, inject per-function errors, and override number
 * translation. Each request takes its next queued script, or a default one, and runs it under m_
 * up to the first Hold step. State steps update the call's record, and whatever follows the Hold
 * is parked in held_ until proceed() resumes it. The collected replies and state reports are then
 * sent to the bound events sink after m_ is released. Call records stay in calls_, keyed by call
 * id, and the status queries and test accessors read them from there.
 */
#include "plat/simtapi.h"

namespace plat {

using SimGuard = std::lock_guard<std::mutex>;

// The device id is the index in lines_, so ids are dense from 0: the first line added is 0, the
// second 1.
DWORD SimulatedTelephony::addLine(const LineSpec& spec) {
  SimGuard g(m_);
  lines_.push_back(spec);
  return static_cast<DWORD>(lines_.size() - 1);
}

void SimulatedTelephony::setLine(DWORD deviceId, const LineSpec& spec) {
  SimGuard g(m_);
  // An out-of-range id is ignored; this never appends a line.
  if (deviceId < lines_.size()) lines_[deviceId] = spec;
}

// Scripts queue in order; each makeCall consumes the oldest one.
void SimulatedTelephony::scriptMakeCall(std::vector<Step> steps) {
  SimGuard g(m_);
  makeScripts_.push_back(std::move(steps));
}

void SimulatedTelephony::scriptAnswer(std::vector<Step> steps) {
  SimGuard g(m_);
  answerScripts_.push_back(std::move(steps));
}

void SimulatedTelephony::scriptDrop(std::vector<Step> steps) {
  SimGuard g(m_);
  dropScripts_.push_back(std::move(steps));
}

// Caller holds m_. Takes the oldest queued script, or the fallback when the queue is empty, so
// scripts apply to successive requests in order and then the defaults return.
std::vector<SimulatedTelephony::Step> SimulatedTelephony::nextScript(std::deque<std::vector<Step>>& scripts,
                                                                      std::vector<Step> fallback) {
  if (scripts.empty()) return fallback;
  auto s = std::move(scripts.front());
  scripts.pop_front();
  return s;
}

// Caller holds m_. Unknown ids are ignored; detail is kept as stateMode, which callStatus reports
// back.
void SimulatedTelephony::record(CallId call, DWORD state, DWORD detail) {
  auto it = calls_.find(call);
  if (it == calls_.end()) return;
  it->second.state = state;
  it->second.stateMode = detail;
}

// Caller holds m_. State steps are recorded at once, so status queries agree before the reports
// are emitted. For {reply(0), Hold, state(CONNECTED)}, out is {reply(0)} and held_ gets
// {state(CONNECTED)}. The Hold itself is never returned, and later Holds stay in the parked
// remainder, so each proceed releases one segment.
std::vector<SimulatedTelephony::Step> SimulatedTelephony::takeSteps(Pending p) {
  std::vector<Step> out;
  for (size_t i = 0; i < p.steps.size(); ++i) {
    const Step& s = p.steps[i];
    if (s.kind == Step::Hold) {
      held_.push_back({p.call, p.requestId, std::vector<Step>(p.steps.begin() + static_cast<long>(i) + 1, p.steps.end())});
      break;
    }
    if (s.kind == Step::State) record(p.call, s.state, s.detail);
    out.push_back(s);
  }
  return out;
}

// Runs after m_ is released. The sink takes its own lock, and the layer calls into the provider
// while holding that lock, so emitting under m_ would take the two locks in the opposite order.
// Without a sink, nothing is sent, but the states are already recorded.
void SimulatedTelephony::emit(CallId call, DWORD requestId, const std::vector<Step>& steps) {
  TelephonyEvents* ev = events();
  if (!ev) return;
  for (const auto& s : steps) {
    if (s.kind == Step::Reply) ev->reply(requestId, s.result);
    else if (s.kind == Step::State) ev->callState(call, s.state, s.detail, s.privilege);
  }
}

// Resumes the oldest parked remainder across all calls, and returns false when none is parked. The
// remainder may itself stop at another Hold.
bool SimulatedTelephony::proceed() {
  Pending p;
  std::vector<Step> steps;
  {
    SimGuard g(m_);
    if (held_.empty()) return false;
    p = std::move(held_.front());
    held_.pop_front();
    steps = takeSteps(p);
  }
  emit(p.call, p.requestId, steps);
  return true;
}

// Queues times copies of error; each injectedError for function consumes one. A times of zero or
// less queues nothing.
void SimulatedTelephony::failNext(TapiFunction function, LONG error, int times) {
  SimGuard g(m_);
  for (int i = 0; i < times; ++i) failures_[function].push_back(error);
}

// Counts every injectedError query for the function, including those that returned an injected
// error.
int SimulatedTelephony::callCount(TapiFunction function) const {
  SimGuard g(m_);
  auto it = counts_.find(function);
  return it == counts_.end() ? 0 : it->second;
}

// While set, translate returns error if nonzero, and otherwise these fixed strings, whatever the
// number or device.
void SimulatedTelephony::setTranslation(LONG error, const std::string& dialable, const std::string& displayable) {
  SimGuard g(m_);
  translationSet_ = true;
  translationError_ = error;
  dialable_ = dialable;
  displayable_ = displayable;
}

// The stored strings remain but are unused until the next setTranslation.
void SimulatedTelephony::resetTranslation() {
  SimGuard g(m_);
  translationSet_ = false;
}

// Incoming ids come from nextIncoming_, which is separate from the ids the layer assigns. newCall
// is sent before the state because the layer drops state reports for calls it has no handle for.
CallId SimulatedTelephony::offerCall(DWORD deviceId) {
  CallId id;
  {
    SimGuard g(m_);
    id = nextIncoming_++;
    CallRecord r;
    r.id = id;
    r.deviceId = deviceId;
    r.incoming = true;
    r.state = LINECALLSTATE_OFFERING;
    calls_[id] = r;
  }
  if (TelephonyEvents* ev = events()) {
    ev->newCall(deviceId, id);
    ev->callState(id, LINECALLSTATE_OFFERING, 0, LINECALLPRIVILEGE_OWNER);
  }
  return id;
}

// An unknown call gets no record, but its state is still reported.
void SimulatedTelephony::sendCallState(CallId call, DWORD state, DWORD detail, DWORD privilege) {
  {
    SimGuard g(m_);
    record(call, state, detail);
  }
  if (TelephonyEvents* ev = events()) ev->callState(call, state, detail, privilege);
}

void SimulatedTelephony::sendCallInfo(CallId call, DWORD infoState) {
  if (TelephonyEvents* ev = events()) ev->callInfo(call, infoState);
}

void SimulatedTelephony::sendLineDevState(DWORD deviceId, DWORD state, std::uintptr_t param2,
                                          std::uintptr_t param3) {
  if (TelephonyEvents* ev = events()) ev->lineDevState(deviceId, state, param2, param3);
}

// The open count is zeroed, not decremented, so every open of the device is forgotten before the
// sink is told.
void SimulatedTelephony::sendLineClose(DWORD deviceId) {
  {
    SimGuard g(m_);
    open_[deviceId] = 0;
  }
  if (TelephonyEvents* ev = events()) ev->lineClosed(deviceId);
}

DWORD SimulatedTelephony::createLine(const LineSpec& spec) {
  DWORD id = addLine(spec);
  if (TelephonyEvents* ev = events()) ev->lineCreated(id);
  return id;
}

std::vector<SimulatedTelephony::CallRecord> SimulatedTelephony::calls() const {
  SimGuard g(m_);
  std::vector<CallRecord> out;
  for (const auto& [id, r] : calls_) out.push_back(r);
  return out;
}

// Picks the outgoing call with the highest id. If none beats the id of a default CallRecord, the
// default is returned.
SimulatedTelephony::CallRecord SimulatedTelephony::lastCall() const {
  SimGuard g(m_);
  CallRecord last;
  for (const auto& [id, r] : calls_) {
    if (!r.incoming && r.id > last.id) last = r;
  }
  return last;
}

int SimulatedTelephony::openLines(DWORD deviceId) const {
  SimGuard g(m_);
  auto it = open_.find(deviceId);
  return it == open_.end() ? 0 : it->second;
}

// Queried by the layer at the start of every TAPI function. It counts the query, then returns the
// oldest queued error, or 0 to let the function run.
LONG SimulatedTelephony::injectedError(TapiFunction f) {
  SimGuard g(m_);
  ++counts_[f];
  auto it = failures_.find(f);
  if (it == failures_.end() || it->second.empty()) return 0;
  LONG e = it->second.front();
  it->second.pop_front();
  return e;
}

DWORD SimulatedTelephony::deviceCount() {
  SimGuard g(m_);
  return static_cast<DWORD>(lines_.size());
}

LONG SimulatedTelephony::deviceInfo(DWORD deviceId, LineDeviceInfo& info) {
  SimGuard g(m_);
  if (deviceId >= lines_.size()) return LINEERR_BADDEVICEID;
  info = lines_[deviceId].info;
  return 0;
}

// Only counts opens per device; privileges and media modes are ignored.
LONG SimulatedTelephony::openLine(DWORD deviceId, DWORD, DWORD) {
  SimGuard g(m_);
  if (deviceId >= lines_.size()) return LINEERR_BADDEVICEID;
  ++open_[deviceId];
  return 0;
}

// Never goes below zero; operator[] adds a zero entry for a device never opened.
void SimulatedTelephony::closeLine(DWORD deviceId, DWORD) {
  SimGuard g(m_);
  if (open_[deviceId] > 0) --open_[deviceId];
}

// Active calls are those on this device that are neither deallocated nor idle.
LONG SimulatedTelephony::addressStatus(DWORD deviceId, DWORD& features, DWORD& activeCalls) {
  SimGuard g(m_);
  if (deviceId >= lines_.size()) return LINEERR_BADDEVICEID;
  features = lines_[deviceId].addressFeatures;
  activeCalls = 0;
  for (const auto& [id, r] : calls_) {
    if (r.deviceId == deviceId && !r.deallocated && r.state != LINECALLSTATE_IDLE) ++activeCalls;
  }
  return 0;
}

// Without an override, this falls back to the base translation from the provider's location, after
// m_ is released.
LONG SimulatedTelephony::translate(DWORD deviceId, const std::string& number, std::string& dialable,
                                   std::string& displayable) {
  {
    SimGuard g(m_);
    if (translationSet_) {
      if (translationError_) return translationError_;
      dialable = dialable_;
      displayable = displayable_;
      return 0;
    }
  }
  return TelephonyProvider::translate(deviceId, number, dialable, displayable);
}

// The record exists before the script runs, so its State steps are recorded. Returns 0 even if the
// script replies with an error, since request results travel only through reply.
LONG SimulatedTelephony::makeCall(DWORD deviceId, CallId call, DWORD requestId, const std::string& number,
                                  const CallRequest& request) {
  std::vector<Step> steps;
  {
    SimGuard g(m_);
    if (deviceId >= lines_.size()) return LINEERR_BADDEVICEID;
    CallRecord r;
    r.id = call;
    r.deviceId = deviceId;
    r.number = number;
    r.request = request;
    calls_[call] = r;
    steps = takeSteps({call, requestId,
                       nextScript(makeScripts_, {reply(0), state(LINECALLSTATE_CONNECTED)})});
  }
  emit(call, requestId, steps);
  return 0;
}

// The default script replies 0, then reports ACCEPTED and CONNECTED. answers counts every request
// on a known call.
LONG SimulatedTelephony::answer(CallId call, DWORD requestId) {
  std::vector<Step> steps;
  {
    SimGuard g(m_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    ++it->second.answers;
    steps = takeSteps({call, requestId,
                       nextScript(answerScripts_, {reply(0), state(LINECALLSTATE_ACCEPTED),
                                                   state(LINECALLSTATE_CONNECTED)})});
  }
  emit(call, requestId, steps);
  return 0;
}

// The default script replies 0, then reports IDLE.
LONG SimulatedTelephony::drop(CallId call, DWORD requestId) {
  std::vector<Step> steps;
  {
    SimGuard g(m_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    ++it->second.drops;
    steps = takeSteps({call, requestId, nextScript(dropScripts_, {reply(0), state(LINECALLSTATE_IDLE)})});
  }
  emit(call, requestId, steps);
  return 0;
}

// The record is only flagged, so it stays visible to calls(), while addressStatus stops counting
// it.
void SimulatedTelephony::deallocate(CallId call) {
  SimGuard g(m_);
  auto it = calls_.find(call);
  if (it != calls_.end()) it->second.deallocated = true;
}

LONG SimulatedTelephony::callStatus(CallId call, CallStatusInfo& status) {
  SimGuard g(m_);
  auto it = calls_.find(call);
  if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
  status.state = it->second.state;
  status.stateMode = it->second.stateMode;
  // Every call reports only the drop feature.
  status.features = LINECALLFEATURE_DROP;
  return 0;
}

LONG SimulatedTelephony::callInfo(CallId call, CallInfoData& info) {
  SimGuard g(m_);
  auto it = calls_.find(call);
  if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
  info.bearerMode = it->second.request.bearerMode;
  info.mediaMode = it->second.request.mediaMode;
  // offerCall accepts any deviceId, so a call may name no line; its rate is then 0.
  info.rate = it->second.deviceId < lines_.size() ? lines_[it->second.deviceId].info.maxRate : 0;
  return 0;
}

LONG SimulatedTelephony::callDeviceName(CallId call, std::string& name) {
  SimGuard g(m_);
  auto it = calls_.find(call);
  if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
  if (it->second.deviceId >= lines_.size()) return LINEERR_OPERATIONFAILED;
  name = lines_[it->second.deviceId].devicePath;
  return 0;
}

// The path is copied under m_ and the device is opened after it is released. deviceOpens counts
// attempts, including failed opens.
LONG SimulatedTelephony::openCallDevice(CallId call, std::unique_ptr<SerialDevice>& device) {
  std::string path;
  {
    SimGuard g(m_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    if (it->second.deviceId >= lines_.size()) return LINEERR_OPERATIONFAILED;
    path = lines_[it->second.deviceId].devicePath;
    ++it->second.deviceOpens;
  }
  device = SerialDevice::open(path, nullptr);
  return device ? 0 : LINEERR_OPERATIONFAILED;
}

LONG SimulatedTelephony::lineDeviceName(DWORD deviceId, std::string& name) {
  SimGuard g(m_);
  if (deviceId >= lines_.size()) return LINEERR_BADDEVICEID;
  name = lines_[deviceId].devicePath;
  return 0;
}

}  // namespace plat
