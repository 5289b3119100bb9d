#pragma once
// The gateway's end of the dial-up framing, written from RFC 1662 (the
// frame check sequence computed bit by bit, the flag and the escape) and
// the frame layout the gateway expects: FF, a type byte, and for an address
// frame the caller's 14 address bytes before the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pssim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kFlag = 0x7E;
constexpr std::uint8_t kEscape = 0x7D;
constexpr std::uint8_t kTypeData = 0xBB;
constexpr std::uint8_t kTypeAddrCallback = 0xDF;
constexpr std::uint8_t kTypeAddrNoCallback = 0xCF;
constexpr std::uint8_t kTypeTerminate = 0xEE;
constexpr std::size_t kAddressSize = 14;
constexpr std::size_t kMaxFrame = 4096;  // unstuffed bytes between the flags

// FCS-16 of RFC 1662 over data, starting from fcs (0xFFFF for a new frame),
// without the final complement.
std::uint16_t fcs16(std::uint16_t fcs, const std::uint8_t* data, std::size_t n);
constexpr std::uint16_t kGoodFcs = 0xF0B8;

// The whole frame on the wire for a body (FF, type, ...): FCS appended low
// byte first, 7D and 7E stuffed, flags around.
Bytes frame(const Bytes& body);
// Flags around bytes stuffed as they are (FCS included by the caller).
Bytes stuffed(const Bytes& all);

// Feeds received bytes; hands out frame bodies (FCS checked and removed,
// a leading FF 03 removed) and what went wrong.
class Deframer {
 public:
  struct Out {
    bool good = false;
    Bytes body;        // good: the body; bad: the bytes received
    std::string why;   // bad: "fcs", "escaped flag", "too long"
  };
  void feed(const std::uint8_t* data, std::size_t n, std::vector<Out>& out);

 private:
  Bytes buf_;
  bool escaped_ = false;
  bool overflow_ = false;
};

std::string hex(const Bytes& b);

}  // namespace pssim
