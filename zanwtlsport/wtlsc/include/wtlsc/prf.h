#pragma once
// The WTLS pseudo-random function: one P_SHA-1 over the whole secret, with
// the label in front of the seed (no split secret, no MD5 half).
#include <string_view>

#include "wtlsc/bytes.h"

namespace wtlsc {

Bytes prf(View secret, std::string_view label, View seed, std::size_t length);

}  // namespace wtlsc
