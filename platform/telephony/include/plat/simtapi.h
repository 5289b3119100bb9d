#pragma once
// A telephony provider for tests: a table of line devices, each with a
// serial device (usually a pseudo-terminal) behind it, and scripted call
// progress.
//
// A request (lineMakeCall, lineAnswer, lineDrop) runs its script: replies,
// call states with their detail and privilege, and holds. A hold stops the
// script until the test calls proceed(), so a reply can come late or never.
// Tests also raise events at any time (offered calls, call states, line
// states such as REINIT, a closed line, a new line) and make the next call
// of a chosen function fail with a chosen error.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/telephony.h"

namespace plat {

class SimulatedTelephony final : public TelephonyProvider {
 public:
  struct LineSpec {
    LineDeviceInfo info;
    std::string devicePath;  // the serial device behind the line's calls
    DWORD addressFeatures = LINEADDRFEATURE_MAKECALL;
  };

  struct Step {
    enum Kind { Reply, State, Hold } kind = Reply;
    LONG result = 0;
    DWORD state = 0;
    DWORD detail = 0;
    DWORD privilege = 0;
  };
  static Step reply(LONG result = 0) { return {Step::Reply, result, 0, 0, 0}; }
  static Step state(DWORD s, DWORD detail = 0, DWORD privilege = 0) { return {Step::State, 0, s, detail, privilege}; }
  static Step hold() { return {Step::Hold, 0, 0, 0, 0}; }

  struct CallRecord {
    CallId id = 0;
    DWORD deviceId = 0;
    bool incoming = false;
    std::string number;
    CallRequest request;
    DWORD state = 0;
    DWORD stateMode = 0;
    int answers = 0;
    int drops = 0;
    bool deallocated = false;
    int deviceOpens = 0;
  };

  // A line device; returns its id. Lines added after lineInitialize are
  // announced with createLine.
  DWORD addLine(const LineSpec& spec);
  void setLine(DWORD deviceId, const LineSpec& spec);

  // Scripts for the next requests of each kind (used once each, in order).
  // Without one: a make-call replies 0 and connects; an answer replies 0
  // and connects; a drop replies 0 and goes idle.
  void scriptMakeCall(std::vector<Step> steps);
  void scriptAnswer(std::vector<Step> steps);
  void scriptDrop(std::vector<Step> steps);
  // Runs the oldest held script on to its next hold or end; false when none
  // is held.
  bool proceed();

  // The next `times` calls of the function fail with the error.
  void failNext(TapiFunction function, LONG error, int times = 1);
  // How often the function was called.
  int callCount(TapiFunction function) const;
  // lineTranslateAddress's result: an error, or the two forms of every
  // number. Reset with resetTranslation.
  void setTranslation(LONG error, const std::string& dialable, const std::string& displayable);
  void resetTranslation();

  // Events. offerCall announces a new call and its OFFERING state with the
  // owner's privilege.
  CallId offerCall(DWORD deviceId);
  void sendCallState(CallId call, DWORD state, DWORD detail = 0, DWORD privilege = 0);
  void sendCallInfo(CallId call, DWORD infoState);
  void sendLineDevState(DWORD deviceId, DWORD state, std::uintptr_t param2 = 0, std::uintptr_t param3 = 0);
  void sendLineClose(DWORD deviceId);
  DWORD createLine(const LineSpec& spec);

  // Inspection.
  std::vector<CallRecord> calls() const;
  CallRecord lastCall() const;
  int openLines(DWORD deviceId) const;

  // ---- TelephonyProvider ----
  LONG injectedError(TapiFunction f) override;
  DWORD deviceCount() override;
  LONG deviceInfo(DWORD deviceId, LineDeviceInfo& info) override;
  LONG openLine(DWORD deviceId, DWORD privileges, DWORD mediaModes) override;
  void closeLine(DWORD deviceId, DWORD privileges) override;
  LONG addressStatus(DWORD deviceId, DWORD& features, DWORD& activeCalls) override;
  LONG translate(DWORD deviceId, const std::string& number, std::string& dialable, std::string& displayable) override;
  LONG makeCall(DWORD deviceId, CallId call, DWORD requestId, const std::string& number,
                const CallRequest& request) override;
  LONG answer(CallId call, DWORD requestId) override;
  LONG drop(CallId call, DWORD requestId) override;
  void deallocate(CallId call) override;
  LONG callStatus(CallId call, CallStatusInfo& status) override;
  LONG callInfo(CallId call, CallInfoData& info) override;
  LONG callDeviceName(CallId call, std::string& name) override;
  LONG openCallDevice(CallId call, std::unique_ptr<SerialDevice>& device) override;
  LONG lineDeviceName(DWORD deviceId, std::string& name) override;

 private:
  struct Pending {
    CallId call;
    DWORD requestId;
    std::vector<Step> steps;
  };
  // Takes steps up to the next hold (under the lock), recording the states;
  // the rest is kept as held.
  std::vector<Step> takeSteps(Pending p);
  void emit(CallId call, DWORD requestId, const std::vector<Step>& steps);
  void record(CallId call, DWORD state, DWORD detail);
  std::vector<Step> nextScript(std::deque<std::vector<Step>>& scripts, std::vector<Step> fallback);

  mutable std::mutex m_;
  std::vector<LineSpec> lines_;
  std::map<DWORD, int> open_;
  std::deque<std::vector<Step>> makeScripts_, answerScripts_, dropScripts_;
  std::deque<Pending> held_;
  std::map<TapiFunction, std::deque<LONG>> failures_;
  std::map<TapiFunction, int> counts_;
  std::map<CallId, CallRecord> calls_;
  CallId nextIncoming_ = 1ull << 48;
  bool translationSet_ = false;
  LONG translationError_ = 0;
  std::string dialable_, displayable_;
};

}  // namespace plat
