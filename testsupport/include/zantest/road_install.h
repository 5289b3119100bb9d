#pragma once
// One road against a simulator, the part every network sets up alike: a
// private install folder with one plug-in and the trace library, this
// process's registry and runtime folder inside `dir`, a serial provider line
// on the simulator's side of the pseudo-terminal and an interface section
// "ConnInt1" whose keys the road supplies.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/serialtapi.h"
#include "plat/tapi.h"
#include "zantest/private_install.h"

namespace zantest {

// How long a road test waits for what must eventually happen; never the
// point of a test.
constexpr std::uint32_t kWaitMs = 30000;

// The install folder, or an empty string when the registry could not be
// written.
inline std::string makeInstall(const std::string& dir, const char* plugin) {
  return zantest::makePrivateInstall(dir, {plugin});
}

// `keys` follows SectionType, each line ending in CR LF.
inline void writeConnection(const std::string& install, const std::string& lineName, const std::string& slavePath,
                            const std::string& keys) {
  plat::setTelephonyProvider(
      std::make_shared<plat::SerialTelephony>(std::vector<plat::SerialTelephony::Entry>{{lineName, slavePath}}));
  std::ofstream(install + "/ZANDOR.INI", std::ios::binary) << "[Product]\r\nVersion=1\r\n"
                                                              "[ConnInt1]\r\nSectionType=INTERFACE\r\n"
                                                           << keys;
}

// Undoes what makeInstall and writeConnection set for the process, once the
// road's core and simulator are gone.
inline void resetProcess() {
  plat::setTelephonyProvider(nullptr);
  zantest::resetPrivateInstall();
}

}  // namespace zantest
