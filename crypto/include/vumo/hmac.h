#pragma once
// HMAC-SHA-1 (RFC 2104), the one MAC of the library: PKCS#12 files and the
// WTLS record layer both use it. A keyed state holds both pads already
// digested, so each MAC costs the data plus two blocks of its own.
#include <cstddef>
#include <cstdint>

constexpr std::int32_t VUMO_HMAC_SHA1_LENGTH = 20;

struct Vumo_hmacSha1 {
  std::uint32_t inner[5];
  std::uint32_t outer[5];
};

// Keys of any length (longer than a block are digested first, as the RFC
// says). Returns 0 or VUMO_E_ARGUMENT.
std::int32_t Vumo_hmacSha1Key(Vumo_hmacSha1* mac, const std::uint8_t* key, std::size_t keyLength);

// One piece of the data a MAC covers.
struct Vumo_hmacPart {
  const std::uint8_t* data;
  std::size_t length;
};

// The MAC of the concatenated parts into out (20 bytes). The keyed state is
// not changed, so one state serves any number of MACs (and threads).
std::int32_t Vumo_hmacSha1Parts(const Vumo_hmacSha1* mac, const Vumo_hmacPart* parts, std::size_t count,
                                std::uint8_t* out);

// Key and data in one call.
std::int32_t Vumo_hmacSha1Once(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data,
                               std::size_t length, std::uint8_t* out);

// Wipes a keyed state.
void Vumo_hmacSha1Wipe(Vumo_hmacSha1* mac);
