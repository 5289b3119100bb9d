#pragma once
// One road against a simulator, the part every network sets up alike: a
// private install folder with one plug-in and the trace library, this
// process's registry and runtime folder inside `dir`, a serial provider line
// on the simulator's side of the pseudo-terminal and an interface section
// "ConnInt1" whose keys the road supplies.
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

namespace simroad {

// The install folder, or an empty string when the registry could not be
// written.
inline std::string makeInstall(const std::string& dir, const char* plugin) {
  const std::string install = dir + "/install";
  std::filesystem::create_directories(install);
  for (const char* f : {plugin, "zantrace.so"})
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install + "/" + f);
  plat::setRegistryRoot(dir + "/registry");
  plat::setRuntimeDir(dir + "/run");
  plat::RegKey key;
  if (plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key) != plat::ERROR_SUCCESS ||
      key.setString("InstallPath", install) != plat::ERROR_SUCCESS)
    return {};
  return install;
}

// `keys` follows SectionType, each line ending in CR LF.
inline void writeConnection(const std::string& install, const std::string& lineName, const std::string& slavePath,
                            const std::string& keys) {
  plat::setTelephonyProvider(std::make_shared<plat::SerialTelephony>(
      std::vector<plat::SerialTelephony::Entry>{{lineName, slavePath}}));
  std::ofstream(install + "/ZANDOR.INI", std::ios::binary)
      << "[Product]\r\nVersion=1\r\n"
         "[ConnInt1]\r\nSectionType=INTERFACE\r\n"
      << keys;
}

// Undoes what makeInstall and writeConnection set for the process, once the
// road's core and simulator are gone.
inline void resetProcess() {
  plat::setTelephonyProvider(nullptr);
  plat::setRegistryRoot("");
  plat::setRuntimeDir("");
}

}  // namespace simroad
