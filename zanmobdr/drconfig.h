#pragma once
// DRConfig: the DataRadio keys of one interface section of ZANDOR.INI, read
// at start-up; the station address is written back at exit.
#include <cstdint>
#include <string>

#include "kit/kitids.h"

class CTrace;

class DRConfig {
 public:
  static constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;
  // The configuration kit's limit: a line chosen there is read whole.
  static constexpr int kSerialPortChars = static_cast<int>(kit::kSerialPortChars);
  static constexpr int kInitStatesChars = 251;
  static constexpr int kStationChars = 10;

  // Reads the section at once; see loadResult().
  DRConfig(const char16_t* section, CTrace& trace);

  // 0 read; 1 a required key is missing, unreadable or out of range (the
  // event names it).
  std::uint16_t Load();
  // Writes the station address back as "LastBDLCAddress"; 0.
  int Save(const char* stationAddress);

  std::uint16_t loadResult() const { return loadResult_; }

  std::uint32_t MobileAddress = kNoAddress;  // network byte order
  std::uint32_t GWAddress = kNoAddress;
  std::string SerialPort;
  std::uint16_t ModemBufferSize = 0;
  // 32-bit: the usual rates above 65535 must be held.
  std::uint32_t BaudRate = 0;
  std::uint32_t ModemConnectTimeout = 0;
  std::uint32_t ModemCapabilities = 0;
  std::string InitStates;
  std::string LastBDLCAddress;
  std::uint16_t ModemSendRetries = 0;
  std::uint32_t ModemQueryTimeout = 0;
  std::uint32_t ModemResponseTimeout = 0;
  std::uint32_t ModemCharacterTimeout = 0;
  std::u16string section;

 private:
  bool missing(const char* key);
  std::uint16_t loadResult_ = 1;
  CTrace& trace_;
};

// Capability bits of ModemCapabilities.
constexpr std::uint32_t DR_CAP_NETSTAT = 0x4;       // status query, congestion, strength
constexpr std::uint32_t DR_CAP_TRANSMITTER = 0x40;  // transmitter status
constexpr std::uint32_t DR_CAP_QUALITY = 0x100;     // signal quality
