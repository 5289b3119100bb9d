#pragma once
// The telephony provider behind the TAPI functions of plat/tapi.h. The
// functions keep the line applications, handles, request ids and message
// delivery; a provider knows its line devices and carries their calls.
//
// Two providers exist: SimulatedTelephony (plat/simtapi.h) for tests, and
// SerialTelephony (plat/serialtapi.h), which maps line names to serial
// devices. Unless one is installed, the first TAPI call installs the serial
// provider when its settings file is there (telephonySettingsPath(): in the
// install folder), with the file's lines and then the machine's serial
// devices; otherwise there is none and every TAPI call returns
// LINEERR_OPERATIONUNAVAIL.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "plat/serial.h"
#include "plat/tapilocation.h"
#include "plat/types.h"
#include "plat/winconst.h"

namespace plat {

// The TAPI functions, for providers that fail a chosen one.
enum class TapiFunction {
  Initialize, Shutdown, NegotiateAPIVersion, GetDevCaps, GetAddressCaps, Open, Close, SetStatusMessages,
  GetAddressStatus, TranslateAddress, MakeCall, Answer, Drop, DeallocateCall, GetCallStatus, GetCallInfo, GetID,
  GetTranslateCaps, SetCurrentLocation, TranslateDialog,
};

// A call as the provider names it.
using CallId = std::uint64_t;

struct LineDeviceInfo {
  bool hasName = true;
  std::string name;  // in stringFormat: ASCII or DBCS as UTF-8, UNICODE as UTF-16LE bytes, else raw
  DWORD stringFormat = STRINGFORMAT_ASCII;
  DWORD apiLow = 0x00010003;  // the API versions the device supports
  DWORD apiHigh = 0x00020000;
  DWORD bearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH;
  DWORD mediaModes = LINEMEDIAMODE_DATAMODEM;
  DWORD lineFeatures = LINEFEATURE_MAKECALL;
  DWORD callFeatures = LINECALLFEATURE_ANSWER | LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP;
  DWORD maxRate = 115200;
  // A faulty provider: the name's offset in the capabilities is reported
  // this many bytes away from where the name was written.
  std::int32_t nameOffsetShift = 0;
};

struct CallRequest {
  DWORD bearerMode = LINEBEARERMODE_VOICE;
  DWORD mediaMode = LINEMEDIAMODE_DATAMODEM;
  DWORD callParamFlags = 0;
};

struct CallStatusInfo {
  DWORD state = LINECALLSTATE_IDLE;
  DWORD stateMode = 0;
  DWORD features = 0;
};

struct CallInfoData {
  DWORD bearerMode = 0;
  DWORD mediaMode = 0;
  DWORD rate = 0;
};

// What a provider reports. Calls may come from any thread, including from
// inside a provider function the layer called; a provider must not hold a
// lock of its own while it makes them.
class TelephonyEvents {
 public:
  virtual void reply(DWORD requestId, LONG result) = 0;
  // detail: the state's mode (disconnect mode, busy mode); privilege: the
  // owner's new privilege to the call, 0 when unchanged.
  virtual void callState(CallId call, DWORD state, DWORD detail, DWORD privilege) = 0;
  // A call arrived on the device; its OFFERING state follows.
  virtual void newCall(DWORD deviceId, CallId call) = 0;
  virtual void callInfo(CallId call, DWORD infoState) = 0;
  virtual void lineDevState(DWORD deviceId, DWORD state, std::uintptr_t param2, std::uintptr_t param3) = 0;
  // The provider closed the device's lines (LINE_CLOSE); their handles die.
  virtual void lineClosed(DWORD deviceId) = 0;
  virtual void lineCreated(DWORD deviceId) = 0;

 protected:
  ~TelephonyEvents() = default;
};

class TelephonyProvider {
 public:
  virtual ~TelephonyProvider() = default;

  // Set by the layer when the provider is installed (null when removed).
  void bind(TelephonyEvents* events) { events_.store(events); }

  // An error to return from this call instead of carrying it out; 0 for
  // none. The simulated provider fails chosen calls this way.
  virtual LONG injectedError(TapiFunction) { return 0; }

  virtual DWORD deviceCount() = 0;
  virtual LONG deviceInfo(DWORD deviceId, LineDeviceInfo& info) = 0;
  virtual LONG openLine(DWORD deviceId, DWORD privileges, DWORD mediaModes) = 0;
  // privileges: those the closing line was opened with.
  virtual void closeLine(DWORD deviceId, DWORD privileges) = 0;
  // Address 0 of the device: whether a call can be made on it now.
  virtual LONG addressStatus(DWORD deviceId, DWORD& features, DWORD& activeCalls) = 0;
  // The dialable and displayable forms of a number; by default the
  // location's translation (plat/tapilocation.h).
  virtual LONG translate(DWORD deviceId, const std::string& number, std::string& dialable, std::string& displayable);
  // The current dialing location; by default the settings file's.
  virtual TelephonyLocation location() { return readTelephonyLocation(); }

  // Asynchronous requests: 0 when accepted (the reply follows through
  // events, under requestId), or an error at once.
  virtual LONG makeCall(DWORD deviceId, CallId call, DWORD requestId, const std::string& number,
                        const CallRequest& request) = 0;
  virtual LONG answer(CallId call, DWORD requestId) = 0;
  virtual LONG drop(CallId call, DWORD requestId) = 0;
  // The last handle to the call is gone.
  virtual void deallocate(CallId call) = 0;
  virtual LONG callStatus(CallId call, CallStatusInfo& status) = 0;
  virtual LONG callInfo(CallId call, CallInfoData& info) = 0;

  // The serial device behind a connected call, opened and handed over; and
  // its name, without opening it.
  virtual LONG callDeviceName(CallId call, std::string& name) = 0;
  virtual LONG openCallDevice(CallId call, std::unique_ptr<SerialDevice>& device) = 0;
  // The serial device name behind a line.
  virtual LONG lineDeviceName(DWORD deviceId, std::string& name) = 0;

 protected:
  // Null while the provider is not installed.
  TelephonyEvents* events() const { return events_.load(); }

 private:
  std::atomic<TelephonyEvents*> events_{nullptr};
};

// Installs the process's provider (null: none). Line applications still
// open on the previous provider stop receiving its messages.
void setTelephonyProvider(std::shared_ptr<TelephonyProvider> provider);
std::shared_ptr<TelephonyProvider> telephonyProvider();

// The name of the serial provider's settings file in the install folder.
constexpr const char* kTelephonySettingsFile = "telephony.ini";

}  // namespace plat
