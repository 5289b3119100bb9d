#pragma once
// The DER forms of keys, shared by key export and the component codec. The
// numbers go in slots 0..7 in the order of their format; slot 9 holds the
// prepared AlgorithmIdentifier (RSA) or object identifier (DSA, DH).
#include <cstdint>

#include "vumo/der.h"

namespace vumo::keys {

constexpr std::int32_t kAlgSlot = 9;
constexpr std::int32_t kSlots = 10;

inline constexpr const char* kRsaPkcs8 =
    "30(020100 X[9+] 04(30(020100 02[0&]02[1&]02[2&]02[3&]02[4&]02[5&]02[6&]02[7&])))";
inline constexpr const char* kRsaPrivate = "30(020100 02[0&]02[1&]02[2&]02[3&]02[4&]02[5&]02[6&]02[7&])";
inline constexpr const char* kRsaPublic = "30(X[9+] 03(00 30(02[0&]02[1&])))";
inline constexpr const char* kDsaPkcs8 = "30(020100 30(X[9+]30(02[0&]02[1&]02[2&]))04(02[3&]))";
inline constexpr const char* kDsaPublic = "30(30(X[9+]30(02[0&]02[1&]02[2&]))03(00 02[3&]))";
inline constexpr const char* kDsaParams = "30(X[9+]30(02[0&]02[1&]02[2&]))";
inline constexpr const char* kDhPkcs8 = "30(020100 30(X[9+]30(02[0&]02[1&]))04(02[2&]))";
inline constexpr const char* kDhPublic = "30(30(X[9+]30(02[0&]02[1&]))03(00 02[2&]))";
inline constexpr const char* kDhParams = "30(X[9+]30(02[0&]02[1&]))";

// Encodes a template so that it starts at out[0]: measures first, then
// writes exactly there. Returns the length, outLength minus the length
// needed when out is too small, or an error code.
std::int32_t encodeAtStart(const char* templ, std::uint8_t* out, std::int32_t outLength, const Vumo_slot* slots);

}  // namespace vumo::keys
