#pragma once
// The setting of one Mobitex road against the simulator, shared by the road
// tests and the road benchmark: a Mobitex interface section for the
// simulator's side of the pseudo-terminal.
#include <string>

#include "simroad/install.h"

namespace mtsim::road {

inline std::string makeInstall(const std::string& dir) { return simroad::makeInstall(dir, "zanmobmt.so"); }

inline void writeConnection(const std::string& install, const std::string& slavePath, int mascVersion) {
  simroad::writeConnection(install, "Mobitex Modem", slavePath,
                           "NetworkDLL=zanmobmt.dll\r\n"
                           "SerialPort=Mobitex Modem\r\nBaudRate=19200\r\nGWMAN=100000\r\nMascVersion=" +
                               std::to_string(mascVersion) + "\r\nMpakQueueSize=5\r\n");
}

}  // namespace mtsim::road
