#pragma once
// Bytes as a line may show them: printable ASCII as it is, every other byte,
// the backslash and any of `alsoEscaped` as \xHH. Both ends of the client
// API print what they got this way; a caller that quotes what it prints
// escapes the quote too, so that a quoted field ends where it seems to.
#include <cstdio>
#include <string>
#include <string_view>

namespace zanapi {

inline std::string printable(std::string_view bytes, std::string_view alsoEscaped = {}) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && alsoEscaped.find(static_cast<char>(c)) == std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace zanapi
