#pragma once
// The setting of one Mobitex road against the simulator, shared by the road
// tests and the road benchmark: a private install folder with the plug-in
// and the trace library, this process's registry and runtime folder inside
// `dir`, then a serial provider line and a Mobitex interface section
// "ConnInt1" for the simulator's side of the pseudo-terminal.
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

namespace mtsim::road {

inline std::string makeInstall(const std::string& dir) {
  const std::string install = dir + "/install";
  std::filesystem::create_directories(install);
  for (const char* f : {"zanmobmt.so", "zantrace.so"})
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install + "/" + f);
  plat::setRegistryRoot(dir + "/registry");
  plat::setRuntimeDir(dir + "/run");
  plat::RegKey key;
  if (plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key) != plat::ERROR_SUCCESS ||
      key.setString("InstallPath", install) != plat::ERROR_SUCCESS)
    return {};
  return install;
}

inline void writeConnection(const std::string& install, const std::string& slavePath, int mascVersion) {
  plat::setTelephonyProvider(std::make_shared<plat::SerialTelephony>(
      std::vector<plat::SerialTelephony::Entry>{{"Mobitex Modem", slavePath}}));
  std::ofstream(install + "/ZANDOR.INI", std::ios::binary)
      << "[Product]\r\nVersion=1\r\n"
         "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobmt.dll\r\n"
         "SerialPort=Mobitex Modem\r\nBaudRate=19200\r\nGWMAN=100000\r\nMascVersion="
      << mascVersion << "\r\nMpakQueueSize=5\r\n";
}

}  // namespace mtsim::road
