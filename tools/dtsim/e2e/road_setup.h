#pragma once
// The setting of one DataTAC road against the simulator, shared by the road
// tests and the road benchmark: a private install folder with the plug-in
// and the trace library, this process's registry and runtime folder inside
// `dir`, a serial provider line and a DataTAC interface section "ConnInt1"
// for the simulator's side of the pseudo-terminal.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/tapi.h"
#include "zan/install.h"

namespace dtsim::road {

// The install folder, or an empty string when the registry could not be
// written.
inline std::string makeInstall(const std::string& dir) {
  const std::string install = dir + "/install";
  std::filesystem::create_directories(install);
  for (const char* f : {"zanmobdt.so", "zantrace.so"})
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install + "/" + f);
  plat::setRegistryRoot(dir + "/registry");
  plat::setRuntimeDir(dir + "/run");
  plat::RegKey key;
  if (plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key) != plat::ERROR_SUCCESS ||
      key.setString("InstallPath", install) != plat::ERROR_SUCCESS)
    return {};
  return install;
}

// ModemCapabilities 0x1FC: every request the driver can serve.
inline void writeConnection(const std::string& install, const std::string& slavePath, unsigned maxOutstanding = 8) {
  plat::setTelephonyProvider(std::make_shared<plat::SerialTelephony>(
      std::vector<plat::SerialTelephony::Entry>{{"DataTAC Modem", slavePath}}));
  std::ofstream(install + "/ZANDOR.INI", std::ios::binary)
      << "[Product]\r\nVersion=1\r\n"
         "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobdt.dll\r\n"
         "SerialPort=DataTAC Modem\r\nUserHeader=TE1\r\nModemCapabilities=508\r\n"
         "MaxOutstandingPackets="
      << maxOutstanding << "\r\nNCLInitSteps=0 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22\r\n";
}

}  // namespace dtsim::road
