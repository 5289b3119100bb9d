/*
 * Encodes SDUs into NCL frames and decodes the driver's frames a byte at a time. sduBytes lays out
 * the five header bytes ahead of the body; frameOf adds the 16-bit sum of those plain bytes,
 * escapes everything between SOH and EOT, and brackets it. Reader::push undoes the escaping as
 * bytes arrive and, at EOT, checks the size, then the sum, then the length field, in that order.
 * hex renders bytes for the observer log.
 */
#include "dtsim/ncl.h"

namespace dtsim {

namespace {
bool special(std::uint8_t b) { return b == 0x01 || b == 0x04 || b == 0x10 || b == 0x11 || b == 0x13; }
}  // namespace

Bytes sduBytes(const Sdu& s) {
  Bytes out;
  out.push_back(s.cls);
  // The length counts the body only, not the five header bytes.
  out.push_back(static_cast<std::uint8_t>((s.body.size() >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(s.body.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>(s.tag >> 8));
  out.push_back(static_cast<std::uint8_t>(s.tag & 0xFF));
  out.insert(out.end(), s.body.begin(), s.body.end());
  return out;
}

Bytes frameOf(const Bytes& sdu) {
  // Sum of the unescaped SDU, of which the low 16 bits are sent; e.g. class 'A', tag 0 and an
  // empty body sum to 0x41 and give sum bytes 00 41.
  unsigned sum = 0;
  for (std::uint8_t b : sdu) sum += b;
  Bytes plain = sdu;
  plain.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
  plain.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  Bytes out{0x01};
  // The sum bytes are escaped too, so a low sum byte of 04 cannot end the frame early.
  for (std::uint8_t b : plain) {
    if (special(b)) {
      out.push_back(0x10);
      out.push_back(static_cast<std::uint8_t>(b ^ 0x20));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x04);
  return out;
}

std::optional<Reader::Result> Reader::push(std::uint8_t b) {
  // SOH always starts a new frame; a frame it cuts short is reported as broken, not dropped
  // silently.
  if (b == 0x01) {
    std::optional<Result> broken;
    if (inFrame_) broken = Result{false, {}, "SOH inside a frame"};
    inFrame_ = true;
    dle_ = false;
    buf_.clear();
    return broken;
  }
  if (!inFrame_) return std::nullopt;  // bytes between frames (AT text) are the caller's
  // An escaped byte never reaches the SOH or EOT checks: 10 24 adds 04 to the buffer.
  if (b == 0x10) {
    dle_ = true;
    return std::nullopt;
  }
  if (b != 0x04) {
    buf_.push_back(dle_ ? static_cast<std::uint8_t>(b ^ 0x20) : b);
    dle_ = false;
    return std::nullopt;
  }
  inFrame_ = false;
  // Seven is the five header bytes plus the two sum bytes, the size of a frame with an empty body.
  if (buf_.size() < 7) return Result{false, {}, "too short"};
  unsigned sum = 0;
  for (std::size_t i = 0; i + 2 < buf_.size(); ++i) sum += buf_[i];
  const unsigned fcs = static_cast<unsigned>(buf_[buf_.size() - 2]) << 8 | buf_.back();
  if ((sum & 0xFFFF) != fcs) return Result{false, {}, "bad sum"};
  const std::size_t len = static_cast<std::size_t>(buf_[1]) << 8 | buf_[2];
  // For a three-byte body the buffer holds 10 bytes, so the field must read 3.
  if (len != buf_.size() - 7) return Result{false, {}, "length field"};
  Result r{true, {}, {}};
  r.sdu.cls = buf_[0];
  r.sdu.tag = static_cast<std::uint16_t>(buf_[3] << 8 | buf_[4]);
  r.sdu.body.assign(buf_.begin() + 5, buf_.end() - 2);
  return r;
}

std::string hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t c : b) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

}  // namespace dtsim
