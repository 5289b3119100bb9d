#pragma once
// The Mobitex keys of one interface section, read and checked at start-up.
#include <cstdint>
#include <string>

class CTrace;

struct MbxParams {
  // The one limit of a line device name, the same in every driver and page.
  static constexpr std::size_t kSerialPortChars = 127;
  std::string serialPort;
  // 32-bit: the usual rates above 65535 must be held.
  std::uint32_t baudRate = 9600;
  std::uint16_t mpakQueueSize = 5;
  std::uint32_t gatewayMan = 0;
  std::uint16_t gwVersion = 0;
  std::uint16_t handshake = 0;
  bool masc2 = false;
  std::uint8_t protocol = 147;  // 0: plain DATA MPAKs
  bool powerSaver = false;
  std::uint16_t initResponseRequired = 0;
  std::uint32_t maxPduAge = 5000;
};

// Result 0, or the store's result for a missing SerialPort, or 3 for a bad
// gateway MAN, protocol number or line speed (the event names the key).
// extra: the core's destination override (null or empty: none); it is
// written into DestinationOverride and read back from there.
int mbxGetParam(const char16_t* section, const char16_t* extra, CTrace& trace, MbxParams& out);
