#pragma once
// Exponentiation with the processor's 52-bit vector multiply-add, where it
// has one: eight limb products per instruction instead of one. The results
// are the portable path's, bit for bit.
#include <cstdint>

#include "vumo/bignum.h"

namespace vumo::bn::ifma {

// Moduli up to this many words take the vector path.
constexpr std::int32_t kMaxWords = 64;

// True when the processor (and the build) offers the path and tests have not
// turned it off.
bool available();
void setDisabled(bool disabled);

// r (n words) = base^e mod m for an odd m of n <= kMaxWords words, base any
// value below 2^(32n), e of es significant words (es > 0). Only when
// available(). VUMO_OK or a code.
std::int32_t modExp(Vumo_word* r, const Vumo_word* base, const Vumo_word* e, std::int32_t es, const Vumo_word* m,
                    std::int32_t n);

}  // namespace vumo::bn::ifma
