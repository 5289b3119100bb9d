/*
 * Maps fixed group ids -1, -2 and -3 to their modulus sizes. Each modulus is written as 0xFF bytes
 * except the last three, which come from kTails.
 */
#include "vumo/dh/dh_groups.h"

#include <cstring>

namespace vumo::dh {
namespace {

// Low three bytes of p for ids -1, -2, -3: 2^24 - 0x0094E5, 2^24 - 0x10AED9,
// 2^24 - 0x1DA311.
constexpr std::uint8_t kTails[9] = {0xFF, 0x6B, 0x1B, 0xEF, 0x51, 0x27, 0xE2, 0x5C, 0xEF};

}  // namespace

std::int32_t groupBits(std::int32_t groupId) {
  switch (groupId) {
    case -1: return 512;
    case -2: return 1024;
    case -3: return 2048;
    default: return 0;
  }
}

bool groupModulus(std::int32_t groupId, std::uint8_t* out) {
  std::int32_t bits = groupBits(groupId);
  if (bits == 0) {
    return false;
  }
  std::int32_t len = bits / 8;
  std::memset(out, 0xFF, static_cast<size_t>(len - 3));
  // Each id owns three consecutive kTails bytes, so id -2 reads from offset 3.
  std::memcpy(out + len - 3, kTails + 3 * (-groupId - 1), 3);
  return true;
}

}  // namespace vumo::dh
