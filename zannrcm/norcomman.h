#pragma once
// The one rule for a MAN as text, kept by the driver's reader and the
// configuration pages alike: decimal digits only, a value that fits the 24
// bits a MAN has on the air. A leading 0 is a decimal digit here, never an
// octal prefix, so the page and the driver always mean the same number.
#include <cstdint>
#include <string_view>

namespace norcom {

constexpr std::uint32_t kMaxManValue = 0xFFFFFF;  // 16777215

// True when text is a MAN; value then holds it.
inline bool parseMan(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  std::uint32_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > kMaxManValue) return false;
  }
  value = v;
  return true;
}

}  // namespace norcom
