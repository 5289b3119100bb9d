// Installs and removes what the client needs below it: its virtual adapter,
// and the I/O-control service through which the core talks to that adapter.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/clock.h"
#include "plat/devices.h"
#include "plat/module.h"
#include "plat/services.h"
#include "plat/winconst.h"
#include "zaninst/zaninst.h"

namespace {

constexpr char kHardwareId[] = "VRK_ZANDOR";
constexpr char kInfName[] = "netvrkza.inf";
constexpr char kServiceName[] = "zanioctl";
constexpr std::uint32_t kUpdateForce = 0x1;  // INSTALLFLAG_FORCE

enum : int {
  kNewdevMissing = 100,
  kUpdateMissing = 200,
  kUpdateFailed = 300,
  kCreateFailed = 500,
};

using UpdateDriver = int (*)(std::uint32_t parent, const char* hardwareId, const char* infPath, std::uint32_t flags,
                             int* rebootRequired);

// Creates, registers and installs a new adapter device. A registered
// device without its driver would show up as a broken adapter, so a failed
// install takes the device away again.
bool createDevice(UpdateDriver update, const std::string& inf, int* rebootRequired) {
  std::string classGuid;
  char className[32];
  std::uint32_t required = 0;
  if (plat::infClass(inf, classGuid, className, sizeof className, &required) != plat::ERROR_SUCCESS) return false;
  plat::DeviceInfoSet set;
  if (plat::DeviceInfoSet::createList(classGuid, set) != plat::ERROR_SUCCESS) return false;
  plat::DeviceInfo device;
  if (set.createDevice(className, device) != plat::ERROR_SUCCESS) return false;
  // A multi-string: the list ends with an empty string.
  static constexpr char kIds[] = "VRK_ZANDOR\0";
  if (set.setHardwareIds(device, kIds, sizeof kIds) != plat::ERROR_SUCCESS) return false;
  if (set.registerDevice(device) != plat::ERROR_SUCCESS) return false;
  if (update(0, kHardwareId, inf.c_str(), kUpdateForce, rebootRequired) == 0) {
    set.removeDevice(device);
    return false;
  }
  return true;
}

// Asks the service to stop and waits, bounded, until it has: true when it
// stopped (or was not running). A failed query ends the wait.
bool stopService(plat::Service& service) {
  std::uint32_t state = 0;
  const std::uint32_t rc = service.control(plat::SERVICE_CONTROL_STOP, &state);
  if (rc == plat::ERROR_SERVICE_NOT_ACTIVE) return true;
  if (rc != plat::ERROR_SUCCESS) return false;
  for (std::uint32_t queries = 0; state != plat::SERVICE_STOPPED && queries < zaninst::detail::kStopQueries;
       ++queries) {
    plat::sleep(zaninst::detail::kStopQueryIntervalMs);
    if (service.queryStatus(&state) != plat::ERROR_SUCCESS) return false;
  }
  return state == plat::SERVICE_STOPPED;
}

}  // namespace

namespace zaninst::detail {

std::uint32_t nextDeviceWithId(const plat::DeviceInfoSet& set, std::string_view id, std::uint32_t& index,
                               plat::DeviceInfo& device) {
  std::vector<char> ids(256);
  for (;; ++index) {
    if (const std::uint32_t rc = set.enumDevice(index, device); rc != plat::ERROR_SUCCESS) return rc;
    std::uint32_t required = 0;
    std::uint32_t rc = set.hardwareIds(device, ids.data(), static_cast<std::uint32_t>(ids.size()), &required);
    if (rc == plat::ERROR_INSUFFICIENT_BUFFER && required > ids.size()) {
      ids.resize(required);
      rc = set.hardwareIds(device, ids.data(), static_cast<std::uint32_t>(ids.size()), &required);
    }
    if (rc == plat::ERROR_INVALID_DATA) continue;  // a device without hardware ids
    if (rc != plat::ERROR_SUCCESS) return rc;
    // Each id is read only within what the call wrote.
    const std::size_t used = std::min<std::size_t>(required, ids.size());
    for (std::size_t i = 0; i < used && ids[i] != '\0';) {
      const std::size_t len = strnlen(ids.data() + i, used - i);
      if (std::string_view(ids.data() + i, len) == id) return plat::ERROR_SUCCESS;
      i += len + 1;
    }
  }
}

}  // namespace zaninst::detail

int NT2000InstallNdisDriver(int* rebootRequired) {
  if (rebootRequired != nullptr) *rebootRequired = 0;
  plat::Module newdev("newdev.dll");
  if (!newdev) return kNewdevMissing;
  const auto update = newdev.symbol<UpdateDriver>("UpdateDriverForPlugAndPlayDevicesA");
  if (update == nullptr) return kUpdateMissing;
  // Without an install folder there is no INF: every use of it fails.
  const std::string inf = zaninst::detail::installFile(kInfName).value_or(std::string());

  std::uint32_t search = 0;
  {
    plat::DeviceInfoSet present;
    search = plat::DeviceInfoSet::presentDevices(present);
    if (search == plat::ERROR_SUCCESS) {
      std::uint32_t index = 0;
      plat::DeviceInfo device;
      search = zaninst::detail::nextDeviceWithId(present, kHardwareId, index, device);
    }
  }
  if (search == plat::ERROR_SUCCESS)
    return update(0, kHardwareId, inf.c_str(), kUpdateForce, rebootRequired) != 0 ? 0 : kUpdateFailed;
  if (search != plat::ERROR_NO_MORE_ITEMS && search != plat::ERROR_INVALID_DATA) return static_cast<int>(search);
  return createDevice(update, inf, rebootRequired) ? 0 : kCreateFailed;
}

int NT2000RemoveNdisDriver() {
  plat::DeviceInfoSet present;
  std::uint32_t rc = plat::DeviceInfoSet::presentDevices(present);
  if (rc != plat::ERROR_SUCCESS) return static_cast<int>(rc);
  std::uint32_t firstError = plat::ERROR_SUCCESS;
  plat::DeviceInfo device;
  for (std::uint32_t index = 0;; ++index) {
    rc = zaninst::detail::nextDeviceWithId(present, kHardwareId, index, device);
    if (rc != plat::ERROR_SUCCESS) break;
    // A failed removal is passed over; the others are still removed.
    if (const std::uint32_t removed = present.removeDevice(device);
        removed != plat::ERROR_SUCCESS && firstError == plat::ERROR_SUCCESS)
      firstError = removed;
  }
  if (firstError == plat::ERROR_SUCCESS && rc != plat::ERROR_NO_MORE_ITEMS) firstError = rc;
  return static_cast<int>(firstError);
}

int CreateIoctlDriver() {
  // The image path only from an absolute system folder: a relative one
  // would name a driver file wherever the setup program runs.
  const char* windir = std::getenv("windir");
  if (windir == nullptr || windir[0] != '/') return 0;
  plat::ServiceConfig config;
  config.name = kServiceName;
  config.displayName = kServiceName;
  config.type = plat::SERVICE_KERNEL_DRIVER;
  config.startType = plat::SERVICE_AUTO_START;
  config.errorControl = plat::SERVICE_ERROR_NORMAL;
  config.imagePath = std::string(windir) + (std::string_view(windir).ends_with('/') ? "" : "/") +
                     "system32/drivers/zanioctl.sys";
  config.loadOrderGroup = "Base";

  plat::ServiceManager manager;
  if (plat::ServiceManager::open(manager) != plat::ERROR_SUCCESS) return 0;
  bool ok = true;
  {
    plat::Service present;
    if (manager.openService(kServiceName, present) == plat::ERROR_SUCCESS) {
      ok = stopService(present);
      ok = present.remove() == plat::ERROR_SUCCESS && ok;
    }
  }
  plat::Service created;
  if (manager.createService(config, created) != plat::ERROR_SUCCESS) return 0;
  return ok && created.start() == plat::ERROR_SUCCESS ? 1 : 0;
}

int RemoveIoctlDriver() {
  plat::ServiceManager manager;
  if (plat::ServiceManager::open(manager) != plat::ERROR_SUCCESS) return 0;
  plat::Service service;
  const std::uint32_t rc = manager.openService(kServiceName, service);
  if (rc == plat::ERROR_SERVICE_DOES_NOT_EXIST) return 1;
  if (rc != plat::ERROR_SUCCESS) return 0;
  const bool stopped = stopService(service);
  const bool deleted = service.remove() == plat::ERROR_SUCCESS;
  return stopped && deleted ? 1 : 0;
}
