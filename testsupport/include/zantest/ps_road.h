#pragma once
// The setting of one dial-up road against the simulator, shared by the road
// tests and the road benchmark: a dial-up interface section whose modem
// line is the simulator's side of the pseudo-terminal.
#include <string>

#include "zantest/road_install.h"

namespace zantest {

inline std::string makePsInstall(const std::string& dir) { return zantest::makeInstall(dir, "zanmobps.so"); }

// shortHold: seconds of idle before the call is dropped (0: never).
inline void writePsConnection(const std::string& install, const std::string& slavePath, unsigned shortHold) {
  zantest::writeConnection(install, "Dial Modem", slavePath,
                           "NetworkDLL=zanmobps.dll\r\nSerialPort=Dial Modem\r\nBaudRate=115200\r\n"
                           "local_country_value=1\r\nlocal_ac=919\r\nlocal_co=555\r\nlocal_number=1234\r\n"
                           "force_local_ac=0\r\nforce_local_cc=0\r\nDialString=5551000\r\n"
                           "short-hold-timeout=" +
                               std::to_string(shortHold) +
                               "\r\nafterCarrierDelay=0\r\nconnection-timeout=60\r\n"
                               "connect-retry-interval=1\r\ntapi_reply_timeout=20\r\naddrinf_ack_interval=2\r\n"
                               "addrinf-retries=2\r\nenable-addrinf-acks=1\r\nModemCapabilities=0xC1\r\n"
                               "auto-reconnect=0\r\nconnect-retries=2\r\nenable-callback=1\r\n");
}

}  // namespace zantest
