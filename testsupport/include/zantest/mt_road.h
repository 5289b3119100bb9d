#pragma once
// The setting of one Mobitex road against the simulator, shared by the road
// tests and the road benchmark: a Mobitex interface section for the
// simulator's side of the pseudo-terminal.
#include <string>

#include "zantest/road_install.h"

namespace zantest {

inline std::string makeMtInstall(const std::string& dir) { return zantest::makeInstall(dir, "zanmobmt.so"); }

inline void writeMtConnection(const std::string& install, const std::string& slavePath, int mascVersion) {
  zantest::writeConnection(install, "Mobitex Modem", slavePath,
                           "NetworkDLL=zanmobmt.dll\r\n"
                           "SerialPort=Mobitex Modem\r\nBaudRate=19200\r\nGWMAN=100000\r\nMascVersion=" +
                               std::to_string(mascVersion) + "\r\nMpakQueueSize=5\r\n");
}

}  // namespace zantest
