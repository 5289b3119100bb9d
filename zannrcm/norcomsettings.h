#pragma once
// The rules the NORCOM panels and page hold a value to before it may be
// saved: what the driver then accepts at its next start.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "norcomman.h"

namespace norcom {

constexpr std::size_t kManChars = 8;
constexpr std::size_t kX121Chars = 14;

// 6 to 8 characters of a MAN the driver reads (decimal, 0x hexadecimal or
// 0 octal), at most 16777215.
inline bool manTextOk(std::string_view text) {
  std::uint32_t v = 0;
  return text.size() >= 6 && text.size() <= kManChars && parseMan(text, v);
}

// 12 or 14 characters.
inline bool x121TextOk(std::string_view text) { return text.size() == 12 || text.size() == kX121Chars; }

}  // namespace norcom
