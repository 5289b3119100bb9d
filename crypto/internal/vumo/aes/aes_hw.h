#pragma once
// The processor's AES instructions for 128-bit blocks, used when present:
// several times faster than the lookup tables and free of their cache-timing
// leak. The round keys are the table schedule's, so both paths agree.
#include <cstddef>
#include <cstdint>

namespace vumo::rijndael::hw {

bool available();

// Tests force the table path to check it on machines that have the
// instructions.
void setDisabled(bool disabled);

void crypt(const uint32_t* enc, const uint32_t* dec, int rounds, bool decrypt, uint8_t* iv, const uint8_t* in,
           uint8_t* out, size_t len);

}  // namespace vumo::rijndael::hw
