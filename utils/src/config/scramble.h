#pragma once
// The scrambled form of stored secrets: 32 bytes, position-shifted and
// XOR-chained, written as 64 lower-case hexadecimal digits. It keeps the
// casual reader of the file from seeing a password; it is no encryption.
#include <cstdint>
#include <string>
#include <string_view>

namespace zancfg {

constexpr std::size_t kScrambledBytes = 32;

struct ScrambleKey {
  std::uint8_t multiplier;
  std::uint8_t start;
};

// The key every deliverable uses: the settings "ScrambleMultiplier" and
// "ScrambleStart" of the product key when present, else the built-in values.
ScrambleKey scrambleKey();

// clear holds at most 32 bytes (the caller refuses longer secrets).
std::string EncryptStringToHex(std::string_view clear, ScrambleKey key);
// False for anything but empty text or 64 hexadecimal digits.
bool DecryptStringFromHex(std::string_view hex, std::string& clear, ScrambleKey key);

}  // namespace zancfg
