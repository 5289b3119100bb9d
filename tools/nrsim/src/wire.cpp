/*
 * Frames and unframes the simulator's serial traffic. encode lays out the primitive byte, the
 * parameter text, a parity marker (STX for even, DC2 for odd) and the data. It then appends crc16
 * of all that, low byte first, escapes link bytes with DLE plus bit 7, and wraps the result in SOH
 * and ETX. Decoder::feed undoes these steps one byte at a time, and its state survives between
 * calls, so a frame may arrive split across any number of feeds. It also reports bare link bytes
 * and stray bytes as separate items. Frame::param and describe read the fields of a decoded frame.
 */
#include "nrsim/wire.h"

namespace nrsim {
namespace {

// Any of these bytes inside a frame body is escaped, so a raw one on the line can only be framing
// or link traffic.
bool isLinkByte(std::uint8_t b) {
  return b == kSoh || b == kEtx || b == kEnq || b == kAckEven || b == kDle || b == kNak || b == kAckOdd;
}

}  // namespace

std::string Frame::param(char letter) const {
  std::size_t i = 0;
  // Fields are split on ';' and each starts with its letter: for "I42;M", param('I') gives "42"
  // and param('M') gives "", the same as an absent letter. Empty fields are skipped by end > i.
  while (i <= params.size()) {
    std::size_t end = params.find(';', i);
    if (end == std::string::npos) end = params.size();
    if (end > i && params[i] == letter) return params.substr(i + 1, end - i - 1);
    i = end + 1;
  }
  return {};
}

std::string Frame::describe() const {
  std::string s = "'" + std::string(1, primitive) + "' " + (even ? "even" : "odd");
  if (!params.empty()) s += " [" + params + "]";
  if (!data.empty()) s += " " + std::to_string(data.size()) + " bytes";
  return s;
}

std::uint16_t crc16(const Bytes& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

Bytes encode(const Frame& f, bool breakCrc) {
  Bytes plain;
  plain.push_back(static_cast<std::uint8_t>(f.primitive));
  plain.insert(plain.end(), f.params.begin(), f.params.end());
  const std::size_t marker = plain.size();
  plain.push_back(f.even ? kStx : kDc2);
  plain.insert(plain.end(), f.data.begin(), f.data.end());
  // The CRC covers primitive, params, marker and data; sent low byte first it makes crc16 of the
  // whole unescaped body zero, which is the check feed makes.
  std::uint16_t crc = crc16(plain);
  // Flipping one bit makes the receiver's CRC check fail; the tests use this to provoke a NAK or a
  // Bad item.
  if (breakCrc) crc ^= 0x0001;
  plain.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  plain.push_back(static_cast<std::uint8_t>(crc >> 8));
  Bytes out{kSoh};
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i != marker && isLinkByte(plain[i])) {
      out.push_back(kDle);
      // Example: a data byte 0x06 goes out as 10 86, and feed masks with 0x7F to get it back.
      out.push_back(static_cast<std::uint8_t>(plain[i] | 0x80));
    } else {
      out.push_back(plain[i]);
    }
  }
  out.push_back(kEtx);
  return out;
}

std::string hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t c : b) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<Decoded> Decoder::feed(const std::uint8_t* data, std::size_t n) {
  std::vector<Decoded> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = data[i];
    if (b == kSoh) {
      // An SOH inside an unfinished frame reports that frame as Bad and starts a new one.
      if (inFrame_) out.push_back({Decoded::Kind::Bad, 0, {}, "restarted"});
      inFrame_ = true;
      escaped_ = false;
      body_.clear();
      continue;
    }
    // Bare link bytes pass through even mid-frame without ending it, since inside a frame they
    // only appear escaped.
    if (b == kEnq || b == kAckEven || b == kAckOdd || b == kNak) {
      out.push_back({Decoded::Kind::Link, b, {}, {}});
      continue;
    }
    if (!inFrame_) {
      out.push_back({Decoded::Kind::Junk, b, {}, {}});
      continue;
    }
    if (b == kDle) {
      escaped_ = true;
      continue;
    }
    if (b != kEtx) {
      body_.push_back(escaped_ ? static_cast<std::uint8_t>(b & 0x7F) : b);
      escaped_ = false;
      continue;
    }
    inFrame_ = false;
    // The marker is the first STX or DC2 after the primitive: neither is
    // ever escaped, and parameters are text.
    Decoded d;
    // Four bytes is the least a body can hold: primitive, marker and two CRC bytes.
    if (body_.size() < 4 || crc16(body_) != 0) {
      d.kind = Decoded::Kind::Bad;
      d.why = body_.size() < 4 ? "short" : "crc";
      out.push_back(d);
      continue;
    }
    Frame f;
    f.primitive = static_cast<char>(body_[0]);
    std::size_t m = 1;
    while (m < body_.size() - 2 && body_[m] != kStx && body_[m] != kDc2) ++m;
    // The search stops before the two CRC bytes, so they are never taken for the marker.
    if (m >= body_.size() - 2) {
      out.push_back({Decoded::Kind::Bad, 0, {}, "no marker"});
      continue;
    }
    f.params.assign(body_.begin() + 1, body_.begin() + static_cast<std::ptrdiff_t>(m));
    f.even = body_[m] == kStx;
    f.data.assign(body_.begin() + static_cast<std::ptrdiff_t>(m) + 1, body_.end() - 2);
    d.kind = Decoded::Kind::Frame;
    d.frame = std::move(f);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace nrsim
