#pragma once
// The one rule for a MAN as text, kept by the driver's reader and the
// configuration pages alike: a number as the configuration's numbers are
// read (0x or 0X hexadecimal, a leading 0 octal, else decimal), written
// whole (no sign, blank or other character), that fits the 24 bits a MAN
// has on the air. So the page saves only what the driver reads as the
// same number.
#include <cstdint>
#include <string_view>

namespace norcom {

constexpr std::uint32_t kMaxManValue = 0xFFFFFF;  // 16777215

// True when text is a MAN; value then holds it.
inline bool parseMan(std::string_view text, std::uint32_t& value) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::uint32_t v = 0;
  for (const char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (d >= base) return false;
    v = v * base + d;
    if (v > kMaxManValue) return false;
  }
  value = v;
  return true;
}

}  // namespace norcom
