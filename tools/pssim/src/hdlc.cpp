/*
 * Builds and parses the gateway's HDLC-like frames. fcs16 runs the bitwise CRC; frame appends its
 * complement, low byte first, and hands the result to stuffed, which escapes 7D and 7E and adds
 * the flags. Deframer undoes this one read at a time. It keeps a partial frame, a pending escape
 * and an overflow mark between feed calls, and it checks the FCS over the body plus its two
 * trailing bytes.
 */
#include "pssim/hdlc.h"

#include <cstdio>

namespace pssim {

std::uint16_t fcs16(std::uint16_t fcs, const std::uint8_t* data, std::size_t n) {
  // Bitwise, LSB first, polynomial x^16 + x^12 + x^5 + 1 reflected (0x8408).
  for (std::size_t i = 0; i < n; ++i) {
    fcs ^= data[i];
    for (int b = 0; b < 8; ++b) fcs = (fcs & 1) ? static_cast<std::uint16_t>((fcs >> 1) ^ 0x8408) : fcs >> 1;
  }
  return fcs;
}

Bytes frame(const Bytes& body) {
  // The complement is what goes on the wire, so running fcs16 over the body plus these two bytes
  // gives kGoodFcs, the value Deframer checks for.
  std::uint16_t fcs = static_cast<std::uint16_t>(~fcs16(0xFFFF, body.data(), body.size()));
  Bytes all = body;
  all.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  all.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return stuffed(all);
}

Bytes stuffed(const Bytes& all) {
  Bytes out{kFlag};
  for (auto b : all) {
    if (b == kFlag || b == kEscape) {
      out.push_back(kEscape);
      // XOR with 0x20 turns 7E into 7D 5E and 7D into 7D 5D, so no flag byte appears between the
      // flags.
      out.push_back(static_cast<std::uint8_t>(b ^ 0x20));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kFlag);
  return out;
}

void Deframer::feed(const std::uint8_t* data, std::size_t n, std::vector<Out>& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = data[i];
    if (b == kFlag) {
      // A flag straight after 7D makes the frame bad; the state is reset below, so the next frame
      // starts fresh.
      if (escaped_) {
        out.push_back({false, buf_, "escaped flag"});
      } else if (overflow_) {
        out.push_back({false, buf_, "too long"});
      } else if (!buf_.empty()) {
        // Fewer than two bytes cannot hold an FCS. Back-to-back flags leave buf_ empty and report
        // nothing.
        if (buf_.size() < 2 || fcs16(0xFFFF, buf_.data(), buf_.size()) != kGoodFcs) {
          out.push_back({false, buf_, "fcs"});
        } else {
          Bytes body(buf_.begin(), buf_.end() - 2);
          // Only the pair FF 03 is removed; the gateway's FF-plus-type bodies pass through
          // unchanged.
          if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0x03) body.erase(body.begin(), body.begin() + 2);
          out.push_back({true, std::move(body), {}});
        }
      }
      buf_.clear();
      escaped_ = false;
      overflow_ = false;
      continue;
    }
    if (b == kEscape && !escaped_) {
      escaped_ = true;
      continue;
    }
    std::uint8_t v = escaped_ ? static_cast<std::uint8_t>(b ^ 0x20) : b;
    escaped_ = false;
    // Bytes past kMaxFrame plus the two FCS bytes are dropped, not stored; the frame is reported
    // as too long at its closing flag.
    if (buf_.size() >= kMaxFrame + 2) {
      overflow_ = true;
      continue;
    }
    buf_.push_back(v);
  }
}

std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Bytes are joined with single spaces, e.g. {0xFF, 0xBB} gives "FF BB".
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
    s += t;
  }
  return s;
}

}  // namespace pssim
