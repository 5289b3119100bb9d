#pragma once
// The gateway MAN as the Mobitex wizard panel and property page edit it:
// what a text in the edit means, and the key GWMAN read and written so that
// the driver (mbxGetParam) accepts at its next start what a page saved.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ZANConfig;

namespace gwman {

inline constexpr int kEditChars = 8;  // the edit's limit
inline constexpr std::size_t kMinChars = 6;
inline constexpr std::uint32_t kMinMan = 100000;
inline constexpr std::uint32_t kMaxMan = 0xFFFFFF;  // three bytes on the wire

enum class Check {
  Short,    // fewer than 6 or more than 8 characters: not complete, no message
  Good,     // 6 to 8 decimal digits naming a MAN in range
  Invalid,  // 6 to 8 characters that name no MAN: the message box
};

// *value gets the MAN when Good.
Check check(std::string_view text, std::uint32_t* value = nullptr);

// GWMAN of cfg's current section as the driver reads it; 0 when missing or
// no number.
std::uint32_t read(ZANConfig& cfg);
// The edit's text for a stored MAN: decimal, empty for 0.
std::string text(std::uint32_t man);
// Writes GWMAN as the decimal number of a Good text (so a leading zero is
// never read back as octal); anything else leaves the key as it is. True
// when written.
bool save(ZANConfig& cfg, std::string_view text);

}  // namespace gwman
