#pragma once
// Bounded readers of what callers take from an ApiEvent. Each reads only
// within the record's dataLength: a record too short for a field gives
// nothing, and texts are copied into terminated buffers whether or not the
// record terminates them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "zanapi.h"
#include "zanapi/wire.h"

namespace zanapi {

// Where event 262 keeps the connection name.
inline constexpr std::size_t kConnectionNameOffset = wire::kConnectionNameAt;
// Bit of the capability flags (event 274): signal strength can be asked.
inline constexpr std::uint32_t kCapSignalStrength = 0x4;
// Connection states of event 262.
inline constexpr std::int32_t kStateNothingOpen = 0;
inline constexpr std::int32_t kStateInterfaceOpen = 1;
inline constexpr std::int32_t kStateLoggedOn = 2;

// The data of a record, which may be shorter than sizeof(ApiEvent).
inline const std::uint8_t* dataOf(const ApiEvent* e) {
  return reinterpret_cast<const std::uint8_t*>(e) + offsetof(ApiEvent, data);
}

// A 32-bit word of the data at offset (little-endian, as the core writes
// it); nothing when the record is too short.
inline std::optional<std::uint32_t> readWord(const ApiEvent* e, std::size_t offset) {
  if (e == nullptr || offset > e->dataLength || e->dataLength - offset < 4) return std::nullopt;
  const std::uint8_t* p = dataOf(e) + offset;
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// The state of event 262.
inline std::optional<std::int32_t> readState(const ApiEvent* e) {
  const auto w = readWord(e, 0);
  return w ? std::optional<std::int32_t>(static_cast<std::int32_t>(*w)) : std::nullopt;
}

// The capability flags of event 274.
inline std::optional<std::uint32_t> readCapabilities(const ApiEvent* e) { return readWord(e, 0); }
inline bool signalStrengthAvailable(const ApiEvent* e) {
  const auto caps = readCapabilities(e);
  return caps && (*caps & kCapSignalStrength) != 0;
}

// Copies the UTF-16 text at data offset (up to its terminator or the end of
// the data) into out[outChars], always terminated; returns the characters
// copied. A record without that offset gives the empty text.
inline std::size_t copyWideText(const ApiEvent* e, std::size_t offset, char16_t* out, std::size_t outChars) {
  if (out == nullptr || outChars == 0) return 0;
  std::size_t n = 0;
  if (e != nullptr && offset <= e->dataLength) {
    const std::size_t available = (e->dataLength - offset) / 2;
    while (n < available && n + 1 < outChars) {
      const std::uint8_t* p = dataOf(e) + offset + 2 * n;
      const auto c = static_cast<char16_t>(p[0] | (p[1] << 8));
      if (c == 0) break;
      out[n++] = c;
    }
  }
  out[n] = 0;
  return n;
}

// Copies the ANSI text of the data (prompt or challenge of events 261 and
// 300: dataLength bytes, or fewer up to a zero byte) into out[outSize],
// always terminated; returns the bytes copied.
inline std::size_t copyAnsiText(const ApiEvent* e, char* out, std::size_t outSize) {
  if (out == nullptr || outSize == 0) return 0;
  std::size_t n = 0;
  if (e != nullptr) {
    const std::uint8_t* p = dataOf(e);
    while (n < e->dataLength && n + 1 < outSize && p[n] != 0) {
      out[n] = static_cast<char>(p[n]);
      ++n;
    }
  }
  out[n] = 0;
  return n;
}

// The same as strings, bounded by the record alone.
inline std::u16string wideText(const ApiEvent* e, std::size_t offset) {
  std::u16string s;
  if (e == nullptr || offset > e->dataLength) return s;
  const std::uint8_t* p = dataOf(e);
  for (std::size_t i = offset; i + 1 < e->dataLength; i += 2) {
    const auto c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}
inline std::string ansiText(const ApiEvent* e) {
  std::string s;
  if (e == nullptr) return s;
  const std::uint8_t* p = dataOf(e);
  for (std::size_t i = 0; i < e->dataLength && p[i] != 0; ++i) s.push_back(static_cast<char>(p[i]));
  return s;
}

// The connection name of event 262 (at data byte 32) and of event 272 (the
// whole data).
inline std::u16string connectionName(const ApiEvent* e) {
  if (e == nullptr) return {};
  return wideText(e, e->code == eMsg_ConnectionInfo ? kConnectionNameOffset : 0);
}

}  // namespace zanapi
