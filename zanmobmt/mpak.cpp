/*
 * Builds and reads MPAK headers and derives the network status from flags, all as pure functions.
 */
#include "mpak.h"

namespace mpak {

const char* trafficName(int state) {
  static const char* const kNames[] = {"tfcOk",   "fromMail", "inMail",   "noTransfer",
                                       "illegal", "congest",  "tfcError", "busy"};
  // Out-of-range indices, negative or above busy, give "unknown".
  return state >= 0 && state <= busy ? kNames[state] : "unknown";
}

namespace {
// Writes the low 24 bits most significant first; higher bits are dropped.
void put24(std::uint32_t v, unsigned char* out) {
  out[0] = static_cast<unsigned char>(v >> 16);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v);
}
}  // namespace

std::size_t writeHeader(std::uint32_t ownMan, std::uint32_t gatewayMan, std::uint8_t protocol, unsigned char* out) {
  put24(ownMan, out);
  put24(gatewayMan, out + 3);
  out[6] = 0x00;
  out[7] = protocol != 0 ? kTypeHpData : kTypeData;
  out[8] = out[9] = out[10] = 0x00;
  // DATA stops before byte 11; HPDATA adds the protocol there, making 12 bytes.
  if (protocol == 0) return kDataHeader;
  out[11] = protocol;
  return kHpDataHeader;
}

Received readReceived(const unsigned char* bytes, std::size_t length, std::uint8_t protocol) {
  Received r;
  if (bytes == nullptr || length < kMinRx || length > kMaxRx) return r;
  r.valid = true;
  // Traffic is the top 3 bits of byte 6; class and type are the top 2 and low 5 bits of byte 7.
  r.traffic = (bytes[6] >> 5) & 0x07;
  r.cls = (bytes[7] >> 6) & 0x03;
  r.type = bytes[7] & 0x1F;
  if (r.cls == 0) {
    if (protocol == 0) {
      // User data needs at least 12 bytes, 13 for HPDATA: one payload byte beyond the header.
      r.userData = r.type == kTypeData && length >= kMinRx + 4;
      r.headerLength = kDataHeader;
    } else {
      r.userData = r.type == kTypeHpData && length >= kMinRx + 5;
      r.headerLength = kHpDataHeader;
    }
  }
  return r;
}

int networkStatus(const StatusInputs& in) {
  // Any single failed condition wins over everything else and reports fade-out.
  if (in.modemStatus < 2 || !in.terminalManOk || !in.awake || in.dieMode || !in.coverage) return mtfadeOut;
  if (in.flexlistOk && in.firstAckOk && in.congested <= 1 && in.modemStatus != 2) {
    // Blocked traffic (2) or transmitter off falls through to contact.
    return in.congested == 1 ? mtcongested : mtcoverage;
  }
  return mtcontact;
}

}  // namespace mpak
