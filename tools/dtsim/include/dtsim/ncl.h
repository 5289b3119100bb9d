#pragma once
// NCL as the radio modem reads and writes it on its serial line, written
// from the wire format apart from the driver's own codec, so that a
// misreading on one side is not mirrored on the other.
//
// Frame: SOH (01), the SDU with each of 01 04 10 11 13 sent as 10 and the
// byte XOR 20, the 16-bit sum of the plain SDU bytes (high, low; escaped
// the same way), EOT (04). SDU: class, body length (2, big-endian), tag
// (2, big-endian), body.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dtsim {

using Bytes = std::vector<std::uint8_t>;

struct Sdu {
  std::uint8_t cls = 0;  // 'A' command, 'B' event, 'C' response
  std::uint16_t tag = 0;
  Bytes body;
  bool operator==(const Sdu&) const = default;
};

Bytes sduBytes(const Sdu& s);
Bytes frameOf(const Bytes& sdu);
inline Bytes frameOf(const Sdu& s) { return frameOf(sduBytes(s)); }

// Byte-by-byte reader of the driver's frames.
class Reader {
 public:
  struct Result {
    bool good = false;  // false: a broken frame (why says how)
    Sdu sdu;
    std::string why;
  };
  std::optional<Result> push(std::uint8_t b);
  bool busy() const { return inFrame_; }

 private:
  bool inFrame_ = false;
  bool dle_ = false;
  Bytes buf_;
};

std::string hex(const Bytes& b);

}  // namespace dtsim
