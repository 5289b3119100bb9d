#pragma once
// DTConfig: the DataTAC keys of one interface section, read once when the
// driver starts; the working baud rate is written back when the modem
// answered at it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CTrace;

class DTConfig {
 public:
  static constexpr std::size_t kMaxUserHeader = 118;  // fits the packet's headroom with the SDU header
  static constexpr int kNativeSlots = 6;

  // extraUserHeader, when given, replaces the UserHeader key.
  DTConfig(const char16_t* section, CTrace& trace, const char16_t* extraUserHeader = nullptr);

  // The header bytes for a configured text; false when the text is not a
  // usable header ("TE1" is used then). Pure, for tests.
  static bool ParseUserHeader(const std::string& text, std::vector<std::uint8_t>& out);
  // Sets the header bytes from the text, falling back to "TE1" with a trace
  // and, for an invalid text, event 0x800200CF.
  void SetUserHeader(const char* text);
  // The network version as a number: the key's text (its first 5
  // characters, as the driver keeps it) read as decimal digits; 0 when it
  // is not one. The driver's routing and the configuration pages both read
  // the key through this, and the pages write it as decimal text, so a
  // version saved by a page means the same to the driver.
  static std::uint32_t NetworkVersionNumber(std::string_view text);
  static constexpr std::uint32_t kRoutedVersion = 5000;
  // Writes LastBaudRate back to the section.
  void WriteLastBaudRate(std::uint32_t rate);

  std::u16string section;
  std::string SerialPort = "COM1";
  std::string NetworkVersion = "4000";
  std::uint32_t routing = 0;
  std::vector<std::uint8_t> userHeader;  // the extended address as sent
  std::string userHeaderText;            // as configured
  std::uint16_t SendRetries = 0;
  std::uint32_t Timeout1 = 20000, Timeout2 = 20000, Timeout3 = 20000, CongestionTimeout = 20000;  // ms
  std::string ProfileFilename = "PELMOTT.PRO";
  std::vector<std::string> nativeCommands;  // SwitchToNative1.. in order
  std::uint16_t VRMSimulator = 0;
  std::uint32_t ModemCapabilities = 0;
  std::uint16_t MaximumRSSI = 255, MinimumRSSI = 0, ZANdorGWVersion = 31, Handshake = 0, NewFragmentation = 1, PMR = 0;
  std::string NCLInitSteps = "0 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22";
  std::uint32_t LastBaudRate = 0;
  std::uint16_t DatatacMTU = 1500, MaxOutstandingPackets = 8, NumNullsToPrepend = 0;
  std::uint32_t QueuedPacketTTL = 0;  // ms

 private:
  CTrace& trace_;
};

// ModemCapabilities bits the driver tests.
constexpr std::uint32_t DT_CAP_SIGNAL_STRENGTH = 0x4;
constexpr std::uint32_t DT_CAP_BATTERY = 0x8;
constexpr std::uint32_t DT_CAP_POWER_SAVE = 0x20;
constexpr std::uint32_t DT_CAP_TRANSMITTER = 0x40;
constexpr std::uint32_t DT_CAP_SLEEP = 0x80;
constexpr std::uint32_t DT_CAP_SIGNAL_QUALITY = 0x100;
