#pragma once
// The setting of one NORCOM road against the simulator, shared by the road
// tests and the road benchmark: a NORCOM interface section for the
// simulator's side of the pseudo-terminal.
#include <string>

#include "zantest/road_install.h"

namespace zantest {

inline std::string makeNrInstall(const std::string& dir) { return zantest::makeInstall(dir, "zanmobnr.so"); }

inline void writeNrConnection(const std::string& install, const std::string& slavePath) {
  zantest::writeConnection(install, "NORCOM Modem", slavePath,
                           "NetworkDLL=zanmobnr.dll\r\nSerialPort=NORCOM Modem\r\nGatewayMAN=7\r\n"
                           "TerminalMAN=9\r\nX121Address=31102\r\n");
}

}  // namespace zantest
