#pragma once
// The setting of one DataRadio road against the simulator, shared by the
// road tests and the road benchmark: a private install folder with the
// plug-in and the trace library, this process's registry and runtime folder
// inside `dir`, and then a serial provider line and a DataRadio interface
// section "ConnInt1" for the simulator's side of the pseudo-terminal.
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

namespace drsim::road {

// Returns the install folder, or an empty string when the registry could not
// be written.
inline std::string makeInstall(const std::string& dir) {
  const std::string install = dir + "/install";
  std::filesystem::create_directories(install);
  for (const char* f : {"zanmobdr.so", "zantrace.so"})
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install + "/" + f);
  plat::setRegistryRoot(dir + "/registry");
  plat::setRuntimeDir(dir + "/run");
  plat::RegKey key;
  if (plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key) != plat::ERROR_SUCCESS ||
      key.setString("InstallPath", install) != plat::ERROR_SUCCESS)
    return {};
  return install;
}

// ModemCapabilities 324 = 0x144: network status, transmitter status, signal
// quality.
inline void writeConnection(const std::string& install, const std::string& slavePath, unsigned baudRate) {
  plat::setTelephonyProvider(std::make_shared<plat::SerialTelephony>(
      std::vector<plat::SerialTelephony::Entry>{{"DataRadio Modem", slavePath}}));
  std::ofstream(install + "/ZANDOR.INI", std::ios::binary)
      << "[Product]\r\nVersion=1\r\n"
         "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobdr.dll\r\n"
         "SerialPort=DataRadio Modem\r\nBaudRate="
      << baudRate
      << "\r\nModemConnectTimeout=30000\r\n"
         "ModemResponseTimeout=5000\r\nModemCapabilities=324\r\nModemBufferSize=1024\r\n"
         "InitStates=1 2 3 4\r\nModemQueryTimeout=5000\r\nModemCharacterTimeout=1000\r\n"
         "ModemSendRetries=3\r\nLastBDLCAddress=AB\r\n";
}

}  // namespace drsim::road
