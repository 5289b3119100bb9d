/*
 * Moves 32- and 64-bit words to and from byte arrays in big- or little-endian order, and rotates
 * words for the hash and cipher code. Every load and store works one byte at a time with shifts,
 * so the result does not depend on the host's byte order or alignment. The 64-bit forms are built
 * from two 32-bit halves, high half first.
 */
#pragma once
// Byte-order helpers for the algorithms' fixed-width loads and stores.
#include <cstdint>

namespace vumo {

inline std::uint32_t loadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t loadBe64(const std::uint8_t* p) {
  return (std::uint64_t{loadBe32(p)} << 32) | loadBe32(p + 4);
}
inline std::uint32_t loadLe32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
inline void storeBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline void storeBe64(std::uint8_t* p, std::uint64_t v) {
  storeBe32(p, static_cast<std::uint32_t>(v >> 32));
  storeBe32(p + 4, static_cast<std::uint32_t>(v));
}
inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
// n must lie in 1..31 (1..63 for rotr64), so that the opposite shift by width minus n stays below
// the word width.
inline std::uint32_t rotl32(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline std::uint32_t rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline std::uint64_t rotr64(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace vumo
