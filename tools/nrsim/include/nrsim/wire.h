#pragma once
// The NORCOM modem link as the modem sees it, written from the wire format:
// SOH, primitive, parameters, marker (STX even, DC2 odd), data, CRC-16 low
// byte first, ETX; link bytes inside a frame go out as DLE and the byte with
// bit 7 set. The CRC is computed bit by bit.
#include <cstdint>
#include <string>
#include <vector>

namespace nrsim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSoh = 0x01, kStx = 0x02, kEtx = 0x03, kEnq = 0x05, kAckEven = 0x06, kDle = 0x10,
                       kDc2 = 0x12, kNak = 0x15, kAckOdd = 0x16;

struct Frame {
  char primitive = 0;
  std::string params;
  Bytes data;
  bool even = true;
  bool operator==(const Frame&) const = default;

  // The value of the item that starts with the letter; empty when none.
  std::string param(char letter) const;
  std::string describe() const;
};

std::uint16_t crc16(const Bytes& bytes);
// The frame on the line; breakCrc flips one CRC bit.
Bytes encode(const Frame& f, bool breakCrc = false);
std::string hex(const Bytes& b);

// Bytes from the driver, split into link bytes and frames.
struct Decoded {
  enum class Kind { Link, Frame, Bad, Junk } kind = Kind::Junk;
  std::uint8_t byte = 0;  // Link: the byte
  Frame frame;            // Frame
  std::string why;        // Bad
};

class Decoder {
 public:
  std::vector<Decoded> feed(const std::uint8_t* data, std::size_t n);

 private:
  bool inFrame_ = false;
  bool escaped_ = false;
  Bytes body_;  // unescaped, primitive through CRC
};

}  // namespace nrsim
