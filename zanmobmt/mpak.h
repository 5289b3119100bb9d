#pragma once
// The MPAK layer's decisions as pure functions: the header in front of an
// outgoing packet, the reading of a received MPAK, and the network status
// reported to the core.
#include <cstddef>
#include <cstdint>

namespace mpak {

constexpr std::size_t kMaxPayload = 512;
constexpr std::size_t kMinRx = 8;
constexpr std::size_t kMaxRx = 560;
constexpr std::size_t kDataHeader = 11;
constexpr std::size_t kHpDataHeader = 12;
constexpr std::uint8_t kTypeData = 2;
constexpr std::uint8_t kTypeHpData = 4;
constexpr std::uint8_t kTypeGroupList = 0x0F;
constexpr std::uint8_t kTypeFlexList = 0x11;
constexpr std::uint8_t kTypeTime = 0x14;
constexpr std::uint32_t kManMin = 100000;
constexpr std::uint32_t kManMax = 0xFFFFFF;

// Traffic states of a received MPAK.
enum Traffic : int { tfcOk = 0, fromMail, inMail, noTransfer, illegal, congest, tfcError, busy };
const char* trafficName(int state);

// Network status reported to the core.
enum NetworkStatus : int { mtfadeOut = 0, mtcontact = 1, mtcongested = 2, mtcoverage = 3 };

// Writes the header (11 bytes, 12 with a protocol number) into out; returns
// its length. protocol 0: DATA, else HPDATA with that protocol.
std::size_t writeHeader(std::uint32_t ownMan, std::uint32_t gatewayMan, std::uint8_t protocol, unsigned char* out);

// A received MPAK as the driver reads it.
struct Received {
  bool valid = false;     // length within 8..560
  int cls = 0;            // 0 user data, 3 system
  int type = 0;
  int traffic = tfcOk;
  bool userData = false;  // class 0 of the expected kind with a payload
  std::size_t headerLength = 0;
};
Received readReceived(const unsigned char* bytes, std::size_t length, std::uint8_t protocol);

struct StatusInputs {
  int modemStatus = 0;  // 0 down, 1 initialising, 2 transmitter off, 3 up
  bool terminalManOk = false;
  bool awake = true;
  bool dieMode = false;
  bool coverage = false;
  bool flexlistOk = false;
  bool firstAckOk = false;
  int congested = 0;  // 0 none, 1 congested, 2 blocked
};
int networkStatus(const StatusInputs& in);

}  // namespace mpak
