#pragma once
// The setting of one DataRadio road against the simulator, shared by the
// road tests and the road benchmark: a DataRadio interface section for the
// simulator's side of the pseudo-terminal.
#include <string>

#include "zantest/road_install.h"

namespace zantest {

inline std::string makeDrInstall(const std::string& dir) { return zantest::makeInstall(dir, "zanmobdr.so"); }

// ModemCapabilities 324 = 0x144: network status, transmitter status, signal
// quality.
inline void writeDrConnection(const std::string& install, const std::string& slavePath, unsigned baudRate) {
  zantest::writeConnection(
      install, "DataRadio Modem", slavePath,
      "NetworkDLL=zanmobdr.dll\r\nSerialPort=DataRadio Modem\r\nBaudRate=" + std::to_string(baudRate) +
          "\r\nModemConnectTimeout=30000\r\n"
          "ModemResponseTimeout=5000\r\nModemCapabilities=324\r\nModemBufferSize=1024\r\n"
          "InitStates=1 2 3 4\r\nModemQueryTimeout=5000\r\nModemCharacterTimeout=1000\r\n"
          "ModemSendRetries=3\r\nLastBDLCAddress=AB\r\n");
}

}  // namespace zantest
