#pragma once
// Dial-up networking: dial a phonebook entry, list and watch connections,
// hang up, read an entry's properties, and the texts of the error numbers.
//
// The system binds these functions by name from the module "rasapi32.dll"
// (platform/rasapi32), whose own back-end keeps the phonebook
// (kRasPhonebookFile in the install folder) and makes the link real: a veth
// pair whose near end is the dial-up adapter. A test installs a back-end of
// its own (FakeRas, plat/rasfake.h) with ScopedRas; the module's functions
// then go to it. Error numbers keep their Windows values.
//
// Records are typed: no size fields, and no "buffer too small" answers.
//
// Notifications: RasDialA takes a function notifier and returns at once;
// the dial's states then arrive on the back-end's own notifier thread,
// never before RasDialA has returned, one at a time, in order. A notifier
// may dial or hang up from inside a notification. After RasHangUpA returns
// no further notification of that connection starts (one already running
// on the notifier thread finishes).
//
// Threads: every function may be called from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"
#include "plat/winconst.h"

namespace plat {

// A connection; 0 is none. Handles are never reused within a process.
using HRASCONN = std::uint32_t;

// Dial states.
using RASCONNSTATE = std::uint32_t;
constexpr RASCONNSTATE RASCS_OpenPort = 0;
constexpr RASCONNSTATE RASCS_PortOpened = 1;
constexpr RASCONNSTATE RASCS_ConnectDevice = 2;
constexpr RASCONNSTATE RASCS_DeviceConnected = 3;
constexpr RASCONNSTATE RASCS_AllDevicesConnected = 4;
constexpr RASCONNSTATE RASCS_Authenticate = 5;
constexpr RASCONNSTATE RASCS_Authenticated = 14;
constexpr RASCONNSTATE RASCS_Projected = 18;
constexpr RASCONNSTATE RASCS_Connected = 0x2000;
constexpr RASCONNSTATE RASCS_Disconnected = 0x2001;

// Error numbers.
constexpr DWORD RAS_ERROR_INVALID_PORT_HANDLE = 601;
constexpr DWORD RAS_ERROR_BUFFER_TOO_SMALL = 603;  // never returned here; named for callers that test it
constexpr DWORD RAS_ERROR_CANNOT_OPEN_PHONEBOOK = 621;
constexpr DWORD RAS_ERROR_CANNOT_LOAD_PHONEBOOK = 622;
constexpr DWORD RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
constexpr DWORD RAS_ERROR_CORRUPT_PHONEBOOK = 625;
constexpr DWORD RAS_ERROR_REMOTE_DISCONNECTION = 629;  // the link was lost
constexpr DWORD RAS_ERROR_HARDWARE_FAILURE = 630;
constexpr DWORD RAS_ERROR_USER_DISCONNECTION = 631;
constexpr DWORD RAS_ERROR_PORT_NOT_AVAILABLE = 633;
constexpr DWORD RAS_ERROR_REQUEST_TIMEOUT = 638;  // e.g. a hang-up whose link removal never ended
constexpr DWORD RAS_ERROR_NO_CONNECTION = 668;
constexpr DWORD RAS_ERROR_LINE_BUSY = 676;
constexpr DWORD RAS_ERROR_NO_ANSWER = 678;
constexpr DWORD RAS_ERROR_NO_CARRIER = 679;
constexpr DWORD RAS_ERROR_NO_DIALTONE = 680;
constexpr DWORD RAS_ERROR_AUTHENTICATION_FAILURE = 691;

// The notifier type RasDialA takes: a function of type 1.
constexpr DWORD RAS_NOTIFIER_TYPE1 = 1;
// Use the phonebook's prefix and suffix (accepted, no effect here).
constexpr DWORD RDEOPT_UsePrefixSuffix = 0x00000001;

struct RasDialExtensions {
  DWORD options = 0;
};

struct RasDialParams {
  std::string entryName;   // the phonebook entry; empty dials phoneNumber alone
  std::string phoneNumber; // empty: the entry's own number
  std::string callbackNumber;
  std::string userName;
  std::string password;    // the caller wipes its copy after the dial
  std::string domain;
};

struct RasConnection {
  HRASCONN handle = 0;
  std::string entryName;
  std::string deviceType;  // "modem"
  std::string deviceName;  // the dial-up adapter's interface name once up
};

struct RasConnStatus {
  RASCONNSTATE state = RASCS_OpenPort;
  DWORD error = 0;         // non-zero: the dial failed or the link was lost
  std::string deviceType;
  std::string deviceName;
  std::string phoneNumber; // the number dialled
};

struct RasEntry {
  std::string localPhoneNumber;
  bool useCountryAndAreaCodes = false;
  DWORD countryCode = 0;
  std::string areaCode;
  std::string deviceType;
  std::string deviceName;
};

// A type-1 notifier: the connection, WM_RASDIALEVENT, the state reached, the
// error (0 for none) and an extended error.
using RASDIALFUNC1 = void (*)(HRASCONN connection, std::uint32_t message, RASCONNSTATE state, DWORD error,
                              DWORD extendedError);

// What a back-end provides. dial returns 0 with the new handle, or an
// error at once (nothing then follows).
class RasBackend {
 public:
  virtual ~RasBackend() = default;
  virtual DWORD dial(const RasDialExtensions* extensions, const RasDialParams& params, RASDIALFUNC1 notifier,
                     HRASCONN& connection) = 0;
  virtual DWORD enumConnections(std::vector<RasConnection>& out) = 0;
  virtual DWORD connectStatus(HRASCONN connection, RasConnStatus& out) = 0;
  virtual DWORD hangUp(HRASCONN connection) = 0;
  virtual DWORD entryProperties(const std::string& entry, RasEntry& out) = 0;
  virtual DWORD enumEntries(std::vector<std::string>& out) = 0;
};

// Installs a back-end for its lifetime; they nest. For a test's main thread
// while no other thread uses RAS.
class ScopedRas {
 public:
  explicit ScopedRas(RasBackend& backend);
  ~ScopedRas();
  ScopedRas(const ScopedRas&) = delete;
  ScopedRas& operator=(const ScopedRas&) = delete;

 private:
  RasBackend* previous_;
};
// The installed back-end; null when none (the module then uses its own).
RasBackend* installedRas();

// The text of a RAS or Win32 error number ("Error 678: ..."); a number
// without a text of its own gets a generic one.
std::string rasErrorText(DWORD error);

// The phonebook's file name in the install folder.
constexpr const char* kRasPhonebookFile = "rasphone.pbk";
// The phonebook the module reads: kRasPhonebookFile in the install folder,
// or the file set here (tests); an empty path returns to the default.
void setRasPhonebookPath(std::string_view path);
std::string rasPhonebookPath();
// The module's name as the system gives it.
constexpr const char* kRasModuleName = "rasapi32.dll";

// The module's functions, bound by these names with getProcAddress.
// phonebook: null or empty for the default one (the only one there is;
// anything else is ERROR_CANNOT_OPEN_PHONEBOOK). RasDialA refuses a
// notifier type other than 1 and a null notifier with
// ERROR_INVALID_PARAMETER. RasGetErrorStringA fills text with
// rasErrorText(error). After RasHangUpA the handle is gone whatever it
// returns; a non-zero result says the connection's link is left standing.
using RasDialAFn = DWORD (*)(const RasDialExtensions* extensions, const char* phonebook,
                             const RasDialParams& params, DWORD notifierType, RASDIALFUNC1 notifier,
                             HRASCONN* connection);
using RasEnumConnectionsAFn = DWORD (*)(std::vector<RasConnection>& out);
using RasGetConnectStatusAFn = DWORD (*)(HRASCONN connection, RasConnStatus& out);
using RasGetErrorStringAFn = DWORD (*)(DWORD error, std::string& text);
using RasHangUpAFn = DWORD (*)(HRASCONN connection);
using RasGetEntryPropertiesAFn = DWORD (*)(const char* phonebook, const char* entry, RasEntry& out);
using RasEnumEntriesAFn = DWORD (*)(const char* phonebook, std::vector<std::string>& out);

}  // namespace plat
