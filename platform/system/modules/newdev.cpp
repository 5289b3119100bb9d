// The driver update module "newdev.dll", simulated over the platform's
// device database. Built a second time without its update function, as on
// systems that lack it.
#include <cstdint>

#include "plat/devices.h"
#include "plat/winconst.h"

#ifndef ZAN_NEWDEV_WITHOUT_UPDATE
// Installs the INF as the driver of every device that carries the hardware
// id; TRUE on success. *rebootRequired (when not null) tells whether a
// restart is needed.
extern "C" __attribute__((visibility("default"))) int UpdateDriverForPlugAndPlayDevicesA(
    std::uint32_t /*parent window*/, const char* hardwareId, const char* fullInfPath, std::uint32_t /*flags*/,
    int* rebootRequired) {
  if (hardwareId == nullptr || fullInfPath == nullptr) return 0;
  bool reboot = false;
  const std::uint32_t rc = plat::updateDriverForDevices(hardwareId, fullInfPath, &reboot);
  if (rebootRequired != nullptr) *rebootRequired = reboot ? 1 : 0;
  return rc == plat::ERROR_SUCCESS ? 1 : 0;
}
#else
// Something must be exported for the module to be what it claims.
extern "C" __attribute__((visibility("default"))) int DiInstallDriverA(std::uint32_t, const char*, std::uint32_t,
                                                                      int*) {
  return 0;
}
#endif
