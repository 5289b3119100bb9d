#pragma once
// The network drivers' registry keys as the product's installer writes them
// (the build's "drivers.hive"), added to the hive of the process's registry
// as demo.sh adds them, so that a test's registry lists the six drivers.
#include <fstream>
#include <iterator>
#include <string>

#include "plat/registry.h"

namespace zantest {

// Appends the keys to the local machine's hive file; nothing when the build
// has no such file or the hive does not exist yet.
inline void addDriverKeys() {
  std::ifstream in(std::string(ZAN_INSTALL_DIR) + "/drivers.hive", std::ios::binary);
  const std::string hive = plat::registryRoot() + "/HKLM.hive";
  if (!in || !std::ifstream(hive)) return;
  const std::string keys((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(hive, std::ios::binary | std::ios::app) << "\n" << keys;
}

}  // namespace zantest
