#pragma once
// Plug and Play device installation, simulated: nothing on Linux installs a
// Windows device, so the devices live in a database folder of one file per
// device, which tests choose and seed. The calls keep the system's device
// installation functions' contracts and Win32 errors (ERROR_NO_MORE_ITEMS
// past the last device, ERROR_INSUFFICIENT_BUFFER with the size needed,
// ERROR_INVALID_DATA for a property the device does not have).
//
// A device file ("<instance id with '\' as '#'>.dev") holds lines
// "key=value":
//   id=ROOT\NET\0000          the instance id
//   class={4D36E972-...}      the class GUID
//   hardwareid=VRK_ZANDOR     one line per id, in order; none: no ids
//   driver=/path/netvrkza.inf the INF its driver was installed from
//   registered=1              registered with the class installer
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The device installation functions' own error, at its Windows value.
constexpr std::uint32_t ERROR_NO_SUCH_DEVINST = 0xE000020Bu;

// The database folder. Chosen in this order: the folder set here, the
// environment variable ZAN_DEVICE_DB, then $XDG_DATA_HOME/zandor/devices.
// An empty path returns to the environment's choice.
void setDeviceDatabase(std::string_view folder);
std::string deviceDatabase();

struct DeviceRecord {
  std::string instanceId;
  std::string classGuid;
  std::vector<std::string> hardwareIds;
  std::string driverInf;
  bool registered = false;
};

// Every device of the database, in instance-id order.
std::vector<DeviceRecord> listDevices();
// Writes (or replaces) one device's file.
std::uint32_t writeDevice(const DeviceRecord& device);

// One device of a list.
struct DeviceInfo {
  std::string instanceId;
};

// A device information list: a snapshot of the present devices, or a list
// of one class that new devices are created in.
class DeviceInfoSet {
 public:
  // The present devices of all classes.
  static std::uint32_t presentDevices(DeviceInfoSet& out);
  // An empty list of one class.
  static std::uint32_t createList(std::string_view classGuid, DeviceInfoSet& out);

  DeviceInfoSet() = default;
  DeviceInfoSet(DeviceInfoSet&&) noexcept = default;
  DeviceInfoSet& operator=(DeviceInfoSet&&) noexcept = default;
  DeviceInfoSet(const DeviceInfoSet&) = delete;
  DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

  bool isOpen() const { return open_; }
  // The device at index; ERROR_NO_MORE_ITEMS past the end.
  std::uint32_t enumDevice(std::uint32_t index, DeviceInfo& out) const;
  // The hardware ids as a multi-string (each id terminated, one more
  // terminator at the end). *required receives the bytes needed;
  // ERROR_INSUFFICIENT_BUFFER when size is smaller, ERROR_INVALID_DATA when
  // the device has no ids.
  std::uint32_t hardwareIds(const DeviceInfo& device, char* buffer, std::uint32_t size,
                            std::uint32_t* required) const;
  // A new device of the list's class with a generated instance id; it
  // reaches the database when registered.
  std::uint32_t createDevice(std::string_view className, DeviceInfo& out);
  std::uint32_t setHardwareIds(const DeviceInfo& device, const char* multi, std::uint32_t size);
  // The class installer's register and remove.
  std::uint32_t registerDevice(const DeviceInfo& device);
  std::uint32_t removeDevice(const DeviceInfo& device);

 private:
  DeviceRecord* find(const DeviceInfo& device);
  const DeviceRecord* find(const DeviceInfo& device) const;

  bool open_ = false;
  std::string classGuid_;  // empty for all classes
  std::vector<DeviceRecord> devices_;
};

// The class of an INF file, from its [Version] section's ClassGUID and
// Class. ERROR_FILE_NOT_FOUND without the file, ERROR_INVALID_DATA
// without either entry, ERROR_INSUFFICIENT_BUFFER (and *required) when the
// class name does not fit size bytes.
std::uint32_t infClass(const std::string& infPath, std::string& classGuid, char* className, std::uint32_t size,
                       std::uint32_t* required);

// The driver update of "newdev.dll": installs the INF as the driver of
// every registered device that carries the hardware id (compared exactly).
// Fails with ERROR_NO_SUCH_DEVINST when none does, or with what the
// simulation below says. *reboot receives whether a restart is needed.
std::uint32_t updateDriverForDevices(std::string_view hardwareId, const std::string& infPath, bool* reboot);

// What a driver update does besides its work, for tests.
struct DriverUpdateSimulation {
  bool rebootRequired = false;
  std::uint32_t failWith = 0;  // non-zero: every update fails with it
};
void setDriverUpdateSimulation(const DriverUpdateSimulation& simulation);

}  // namespace plat
