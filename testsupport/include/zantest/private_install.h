#pragma once
// A private install folder as the product's registry names it: the files a
// test needs copied from the build's install folder, and this process's
// registry and runtime folder beside it, so nothing leaks between tests.
#include <filesystem>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/winconst.h"
#include "zan/install.h"
#include "zantest/driver_keys.h"

namespace zantest {

// dir/install with `files` and the trace library; the registry and runtime
// folder in dir. An empty string when the registry could not be written.
inline std::string makePrivateInstall(const std::string& dir, const std::vector<std::string>& files) {
  const std::string install = dir + "/install";
  std::filesystem::create_directories(install);
  for (const std::string& f : files)
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install + "/" + f);
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zantrace.so", install + "/zantrace.so");
  plat::setRegistryRoot(dir + "/registry");
  plat::setRuntimeDir(dir + "/run");
  plat::RegKey key;
  if (plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key) != plat::ERROR_SUCCESS ||
      key.setString("InstallPath", install) != plat::ERROR_SUCCESS)
    return {};
  addDriverKeys();
  return install;
}

// Puts the process's registry and runtime folder back.
inline void resetPrivateInstall() {
  plat::setRuntimeDir("");
  plat::setRegistryRoot("");
}

}  // namespace zantest
