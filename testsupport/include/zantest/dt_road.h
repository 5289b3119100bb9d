#pragma once
// The setting of one DataTAC road against the simulator, shared by the road
// tests and the road benchmark: a DataTAC interface section for the
// simulator's side of the pseudo-terminal.
#include <string>

#include "zantest/road_install.h"

namespace zantest {

inline std::string makeDtInstall(const std::string& dir) { return zantest::makeInstall(dir, "zanmobdt.so"); }

// ModemCapabilities 0x1FC: every request the driver can serve.
inline void writeDtConnection(const std::string& install, const std::string& slavePath, unsigned maxOutstanding = 8) {
  zantest::writeConnection(install, "DataTAC Modem", slavePath,
                           "NetworkDLL=zanmobdt.dll\r\n"
                           "SerialPort=DataTAC Modem\r\nUserHeader=TE1\r\nModemCapabilities=508\r\n"
                           "MaxOutstandingPackets=" +
                               std::to_string(maxOutstanding) +
                               "\r\nNCLInitSteps=0 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22\r\n");
}

}  // namespace zantest
