#pragma once
// The setting of one NORCOM road against the simulator, shared by the road
// tests and the road benchmark: a NORCOM interface section for the
// simulator's side of the pseudo-terminal.
#include <string>

#include "simroad/install.h"

namespace nrsim::road {

inline std::string makeInstall(const std::string& dir) { return simroad::makeInstall(dir, "zanmobnr.so"); }

inline void writeConnection(const std::string& install, const std::string& slavePath) {
  simroad::writeConnection(install, "NORCOM Modem", slavePath,
                           "NetworkDLL=zanmobnr.dll\r\nSerialPort=NORCOM Modem\r\nGatewayMAN=7\r\n"
                           "TerminalMAN=9\r\nX121Address=31102\r\n");
}

}  // namespace nrsim::road
