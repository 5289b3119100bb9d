#pragma once
// Byte strings and big-endian fields of the wire.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wtlsc {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

inline void put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
inline void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
inline void putBytes(Bytes& b, View v) { b.insert(b.end(), v.begin(), v.end()); }

// A reader that never runs past its end: a short read sets the failure flag
// and yields zeros, so a decoder checks ok() once at the end of a structure.
class Reader {
 public:
  explicit Reader(View v) : v_(v) {}
  unsigned u8() { return need(1) ? v_[pos_++] : 0; }
  unsigned u16() {
    if (!need(2)) return 0;
    const unsigned r = (unsigned(v_[pos_]) << 8) | v_[pos_ + 1];
    pos_ += 2;
    return r;
  }
  std::uint32_t u32() {
    const std::uint32_t hi = u16();
    return (hi << 16) | u16();
  }
  View take(std::size_t n) {
    if (!need(n)) return {};
    View r = v_.subspan(pos_, n);
    pos_ += n;
    return r;
  }
  View vec8() { return take(u8()); }
  View vec16() { return take(u16()); }
  View rest() { return take(v_.size() - pos_); }
  std::size_t left() const { return ok_ ? v_.size() - pos_ : 0; }
  std::size_t pos() const { return pos_; }
  bool ok() const { return ok_; }
  bool done() const { return ok_ && pos_ == v_.size(); }
  void fail() { ok_ = false; }

 private:
  bool need(std::size_t n) {
    if (!ok_ || v_.size() - pos_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  View v_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Overwrites a buffer so the compiler cannot drop it.
void wipe(void* p, std::size_t n);
inline void wipe(Bytes& b) {
  if (!b.empty()) wipe(b.data(), b.size());
  b.clear();
}

}  // namespace wtlsc
