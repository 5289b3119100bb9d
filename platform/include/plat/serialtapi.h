#pragma once
// The telephony provider for real use: each line device is a serial device
// named in a settings file of the install folder ("telephony.ini"), one
// line per device:
//
//   # line name = device path
//   Radio Modem on ttyUSB0 = /dev/ttyUSB0
//
// Blank lines, comments ("#" or ";") and section headers are skipped; a
// line without "=", with an empty name or with a path that is not absolute
// is ignored; the first entry of a name wins.
//
// A pass-through call (bearer mode PASSTHROUGH) opens nothing by itself: it
// replies at once and reports CONNECTED, and lineGetID "comm/datamodem"
// opens the device and hands it over. Dialing and answering through a
// modem's commands are not carried out here: such requests fail with
// LINEERR_OPERATIONUNAVAIL, so a caller sees the same error as without a
// provider for that call.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plat/telephony.h"

namespace plat {

class SerialTelephony final : public TelephonyProvider {
 public:
  struct Entry {
    std::string name;
    std::string path;
  };

  // Reads the settings file; null with *error set when it cannot be read.
  static std::shared_ptr<SerialTelephony> fromFile(const std::string& path, DWORD* error);
  static std::vector<Entry> parse(const std::string& text);

  explicit SerialTelephony(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  DWORD deviceCount() override;
  LONG deviceInfo(DWORD deviceId, LineDeviceInfo& info) override;
  LONG openLine(DWORD deviceId, DWORD privileges, DWORD mediaModes) override;
  void closeLine(DWORD deviceId) override;
  LONG addressStatus(DWORD deviceId, DWORD& features, DWORD& activeCalls) override;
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
  struct ActiveCall {
    CallId id;
    DWORD deviceId;
    DWORD state;
    CallRequest request;
  };
  ActiveCall* find(CallId id);

  const std::vector<Entry> entries_;
  std::mutex m_;
  std::vector<ActiveCall> calls_;
};

}  // namespace plat
