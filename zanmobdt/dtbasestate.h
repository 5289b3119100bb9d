#pragma once
// The DataTAC link as a state machine. The state objects hold no driver
// data: everything a state changes lives in its DatatacDriver (and the
// driver's link context), so one set of state objects serves every driver
// of the process. The set is reference-counted: each driver holds it, and
// the last driver to go frees it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dtncl.h"

class DatatacDriver;
class DTConfig;
class CTrace;
class Packet;

namespace dtstate {
// State numbers, as NCLInitSteps lists them.
enum : std::uint16_t {
  STE_Initial = 0,
  STE_TestingBaud = 1,
  STE_NCLRebooting = 2,
  STE_PauseAfterNCLReboot = 3,
  STE_SettingRcvMode = 4,
  STE_EnablingRcvDataEvent = 5,
  STE_EnablingRxEvent = 6,
  STE_EnablingHWEvent = 7,
  STE_EnablingControlEvent = 8,
  STE_SettingRTSCTS = 9,
  STE_SettingXONXOFF = 10,
  STE_EnablingReceiver = 11,
  STE_EnablingTransmitter = 12,
  STE_GettingProdID = 13,
  STE_GettingRPMID = 14,
  STE_GettingVendorID = 15,
  STE_GettingSWVersion = 16,
  STE_SettingModemBaudRate = 17,
  STE_PauseAfterSetBaudRate = 18,
  STE_EnablingPowerSaveMode = 19,
  STE_GettingGroupID = 20,
  STE_GettingRangeInfo = 21,
  STE_Initialized = 22,
  STE_DisablingTransmitter = 23,
  STE_EnablingTransmitterAfterDisable = 24,
  STE_GettingRadioChannel = 25,
  STE_GettingBatteryStrength = 26,
  STE_GettingSignalStrength = 27,
  STE_EnteringSleepMode = 28,
  STE_LeavingSleepMode = 29,
  STE_ShuttingDownTransmitter = 30,
  STE_ShuttingDownReceiver = 31,
  STE_BogusNCLCmd = 32,
  STE_ShutDown = 33,
  STE_SwitchingToNative = 34,
  STE_PausingAfterSwitchToNative = 35,
  STE_NCLFlushingModemQueues = 36,
  STE_DisablingPowerSaveMode = 37,
  STE_GettingSignalQuality = 38,
  STE_GettingConfigBlock = 39,
  STE_GettingStatusBlock = 40,
  STE_GettingRFStatistics = 41,
  STE_Error = 99,
};
}  // namespace dtstate

// A response or event body read front to back; every read checks what is
// left, so a short body is noticed, never read past.
class SduBody {
 public:
  SduBody(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  explicit SduBody(const ncl::Sdu& sdu) : p_(sdu.body), n_(sdu.length) {}
  bool take(std::uint8_t& out) {
    if (pos_ >= n_) return false;
    out = p_[pos_++];
    return true;
  }
  bool skip(std::size_t k) {
    if (n_ - pos_ < k) return false;
    pos_ += k;
    return true;
  }
  bool takeBE(std::size_t bytes, std::uint32_t& out) {
    if (n_ - pos_ < bytes) return false;
    out = 0;
    for (std::size_t i = 0; i < bytes; ++i) out = out << 8 | p_[pos_++];
    return true;
  }
  std::size_t left() const { return n_ - pos_; }
  const std::uint8_t* here() const { return p_ + pos_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

class DatatacState {
 public:
  DatatacState(const char* name, std::uint16_t number) : name_(name), number_(number) {}
  virtual ~DatatacState() = default;
  DatatacState(const DatatacState&) = delete;
  DatatacState& operator=(const DatatacState&) = delete;

  virtual void HandleIncomingData(DatatacDriver& d, const std::uint8_t* bytes, std::size_t n);
  virtual void HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> packet);
  // An SDU not answered or out of retries (its frame bytes), an aged
  // packet, or the state timer (no bytes).
  virtual void HandleError(DatatacDriver& d, const std::uint8_t* bytes, std::size_t n);
  virtual void HandleTAPIEvent(DatatacDriver& d, std::uint32_t event, std::uint32_t p1, std::uint32_t p2,
                               std::uint32_t p3);
  virtual void Start(DatatacDriver& d) = 0;
  const char* GetName() const { return name_; }
  std::uint16_t GetNumber() const { return number_; }

  virtual bool speaksNCL() const { return false; }
  virtual void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag);
  virtual void HandleRxEvent(DatatacDriver& d, SduBody body);
  // Received PPP data: the ready states hand it to the core.
  virtual void HandleSDUEvent(DatatacDriver& d, std::unique_ptr<Packet> packet);

 private:
  const char* name_;
  std::uint16_t number_;
};

// The states that speak NCL: the receive path and the start-up defaults.
class DTNCLState : public DatatacState {
 public:
  using DatatacState::DatatacState;
  bool speaksNCL() const override { return true; }
  void HandleIncomingData(DatatacDriver& d, const std::uint8_t* bytes, std::size_t n) override;
  void HandleOutgoingPPPData(DatatacDriver& d, std::unique_ptr<Packet> packet) override;
  void HandleError(DatatacDriver& d, const std::uint8_t* bytes, std::size_t n) override;
  void HandleSDUResponse(DatatacDriver& d, SduBody body, std::uint16_t tag) override;
  void HandleRxEvent(DatatacDriver& d, SduBody body) override;
  void HandleSDUEvent(DatatacDriver& d, std::unique_ptr<Packet> packet) override;

 protected:
  // '1': remove the entry, trace, next start-up state; '2' and '3' their
  // handlers then STE_Error; other: remove, STE_Error.
  void StandardResponse(DatatacDriver& d, SduBody& body, std::uint16_t tag, const char* successText);
  // The same with the result byte already taken off.
  void StandardResult(DatatacDriver& d, std::uint8_t result, SduBody& body, std::uint16_t tag, const char* successText);
  // A start-up step's answer that carries more: '1' removes the entry and
  // returns true, the rest to read; any other result goes as in
  // StandardResult and returns false.
  bool StepSucceeded(DatatacDriver& d, SduBody& body, std::uint16_t tag);
};

// Every state object, made once per set.
class DTStates {
 public:
  // The process's set, made when the first driver needs it.
  static std::shared_ptr<DTStates> acquire();
  DTStates();
  ~DTStates();
  // Unknown numbers give STE_Error (with a trace by the caller).
  DatatacState* get(std::uint16_t number) const;
  bool known(std::uint16_t number) const;

 private:
  std::vector<std::unique_ptr<DatatacState>> states_;
};

// The start-up order from NCLInitSteps.
class DatatacModerator {
 public:
  static constexpr std::size_t kMaxSteps = 64;
  explicit DatatacModerator(const std::string& steps);
  // The number after `current` in the list; false when it is not listed or
  // is the last.
  bool Next(std::uint16_t current, std::uint16_t& next) const;
  const std::vector<std::uint16_t>& steps() const { return steps_; }

 private:
  std::vector<std::uint16_t> steps_;
};

// Shared handlers of responses and events.
void HandleXFAIL(DatatacDriver& d, SduBody& body, std::uint16_t tag);
void HandleSyntaxError(DatatacDriver& d, SduBody& body, std::uint16_t tag);
void HandleHWEvent(DatatacDriver& d, SduBody& body);
void DefaultHandleRxEvent(DatatacDriver& d, SduBody& body);
// Raw RSSI to 0..100 on the configured scale.
std::int32_t NormalizeSignalStrength(std::int32_t raw, std::int32_t minimum, std::int32_t maximum);
