#pragma once
// The DMP tokens: the single control bytes of the link, the frame bytes and
// the command letters and modem texts the driver uses.
#include <cstdint>

namespace dmp {

constexpr unsigned char SOH = 0x01;
constexpr unsigned char STX = 0x02;
constexpr unsigned char EOT = 0x04;
constexpr unsigned char ENQ = 0x05;
constexpr unsigned char ACK = 0x06;
constexpr unsigned char DLE = 0x10;
constexpr unsigned char WAK = 0x13;
constexpr unsigned char NAK = 0x15;

// Command letters.
constexpr unsigned char kQuery = 'q';      // data frame to the network
constexpr unsigned char kSelect = 's';     // data from the network, or a modem response
constexpr unsigned char kLocalQuery = 'l'; // the GO query
constexpr unsigned char kDack = 'a';
constexpr unsigned char kDwak = 'w';
constexpr unsigned char kRepeat = 'n';
constexpr unsigned char kRestart = 'r';

// Station addresses.
constexpr const char* kModemAddress = "P.0";
constexpr const char* kGoAddress = "GO";
constexpr int kMaxAddress = 10;

// Modem commands and the marker of the network status response.
constexpr const char* kNetStat = "NETSTAT";
constexpr const char* kDisableTx = "DISTX";
constexpr const char* kEnableTx = "ENTX";
constexpr const char* kNetworkStatusMarker = "Network Status";

// Buffer sizes: the transmit frame, the first receive frame, and the most
// data bytes one received frame may hold.
constexpr int kTransmitBufferSize = 2058;
constexpr int kReceiveBufferSize = 2051;
constexpr int kMaxData = 1024;

}  // namespace dmp
