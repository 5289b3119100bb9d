#pragma once
// DialCfg: the dial-up keys of one interface section, read at start-up, and
// the client's own telephone address in BCD for the address frames.
#include <cstdint>
#include <string>

class CTrace;

// Outbound frame types (the driver's current one lives in DialCfg).
constexpr std::uint8_t kDialTypeData = 0xBB;
constexpr std::uint8_t kDialTypeFirstData = 0xCC;
constexpr std::uint8_t kDialTypeAddrNoCallback = 0xCF;
constexpr std::uint8_t kDialTypeAddrAwaitingAck = 0xDE;
constexpr std::uint8_t kDialTypeAddr = 0xDF;
constexpr std::uint8_t kDialTypeTerminate = 0xEE;

constexpr int kBcdAddressSize = 14;

// Packs the digits of text into field (nibbles high first, from the field's
// first byte); the field is expected filled with 0xFF. Other characters are
// skipped (debug trace). force: the field's last nibble becomes E. At most
// nibbles digits are taken.
void BCDENCODE2(const char* text, unsigned char* field, int nibbles, bool force, CTrace* trace);

// The phone number made from a 64-bit file time when call-back is off:
// "777", then the last 21 digits at most of the high and the low 32 bits
// written one after the other as decimal numbers.
std::string clockMadeNumber(std::uint64_t fileTime);

class DialCfg {
 public:
  // 0 read; 1 no memory; 13 a key failed (the event names it).
  static constexpr std::uint16_t kLoaded = 0;
  static constexpr std::uint16_t kNoMemory = 1;
  static constexpr std::uint16_t kKeyFailed = 13;

  // The source of the current time as a 64-bit file time (100 ns units
  // since 1601); tests set a fixed one. Null: the system clock.
  using FileTimeSource = std::uint64_t (*)();
  static void setFileTimeSource(FileTimeSource source);

  DialCfg(const char16_t* section, CTrace& trace);

  std::uint16_t Load();
  void DumpCfg();
  std::uint16_t loadResult() const { return loadResult_; }

  std::string DialString;
  std::string mobilePhone;
  std::string SerialPort;
  std::uint32_t BaudRate = 9600;
  std::uint32_t shortHoldTimeout = 0;  // ms
  std::uint32_t forceLocalAc = 0;
  std::uint32_t forceLocalCc = 0;
  std::uint32_t connectionTimeout = 60;  // ms once loaded
  std::uint32_t connectRetryInterval = 0;  // ms
  std::uint32_t connectRetries = 0;
  std::uint8_t outboundType = kDialTypeAddr;
  std::string country;   // at most 3 digits
  std::string area;      // 5
  std::string company;   // 5
  std::string personal;  // 12
  unsigned char localBCDPSTNAddress[kBcdAddressSize] = {};
  std::uint32_t ModemCapabilities = 0xC1;
  std::uint32_t autoReconnect = 0;
  std::uint32_t enableCallback = 0;
  std::uint32_t wakeupInterval = 0;      // ms
  std::uint32_t addrinfAckInterval = 0;  // ms
  std::uint32_t addrinfRetries = 0;
  std::uint32_t enableAddrinfAcks = 1;
  std::uint32_t tapiReplyTimeout = 0;    // ms
  std::uint32_t afterCarrierDelay = 0;   // ms
  std::u16string section;

 private:
  bool fail(const char* key);
  void encodeAddress();

  std::uint16_t loadResult_ = kKeyFailed;
  CTrace& trace_;
};
