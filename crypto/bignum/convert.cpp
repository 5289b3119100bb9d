// Conversions between numbers and big-endian bytes, and random numbers.
#include "vumo/bignum.h"

// Leading zero bytes are skipped so that padded encodings fit; what remains must fit in 4 * n
// bytes, or the call returns -1. The last byte lands lowest: the bytes 01 02 03 04 05 give a[0] =
// 0x02030405 and a[1] = 0x01.
std::int32_t Vumo_bnFromBytes(Vumo_word* a, std::int32_t n, const std::uint8_t* bytes, std::int32_t length) {
  if (n < 0 || length < 0 || (bytes == nullptr && length > 0)) return -1;
  while (length > 0 && bytes[0] == 0) {
    ++bytes;
    --length;
  }
  if (length > 4 * n) return -1;
  Vumo_bnZero(a, n);
  for (std::int32_t i = 0; i < length; ++i) {
    std::int32_t fromEnd = length - 1 - i;
    a[fromEnd / 4] |= Vumo_word{bytes[i]} << (8 * (fromEnd % 4));
  }
  return 0;
}

// When fixed > 0, writes exactly fixed bytes forward from out, zero-padded on the left, and fails
// if the number is longer. When fixed is 0, writes backwards into the bytes before out and returns
// the start, adding a leading 0 when the value is zero or its top bit is set: 0x80 becomes 00 80
// in out[-2..-1].
std::uint8_t* Vumo_bnToBytes(std::uint8_t* out, std::int32_t fixed, const Vumo_word* a, std::int32_t n) {
  std::int32_t bytes = Vumo_bnByteLength(a, n);
  auto byteAt = [a](std::int32_t fromEnd) { return static_cast<std::uint8_t>(a[fromEnd / 4] >> (8 * (fromEnd % 4))); };
  if (fixed > 0) {
    if (bytes > fixed) return nullptr;
    for (std::int32_t i = 0; i < fixed; ++i) {
      std::int32_t fromEnd = fixed - 1 - i;
      out[i] = fromEnd < bytes ? byteAt(fromEnd) : 0;
    }
    return out;
  }
  if (fixed < 0) return nullptr;
  std::uint8_t* p = out;
  for (std::int32_t i = 0; i < bytes; ++i) *--p = byteAt(i);
  if (bytes == 0 || (p[0] & 0x80) != 0) *--p = 0;
  return p;
}

// For example, bits 40 with n 4 gives full 1 and rest 8: a[1] keeps its low 8 bits and a[2..3] are
// zeroed. bits 0, or bits of 32 * n or more, keeps every word. A negative byte from source is
// returned as it is.
std::int32_t Vumo_bnRandom(Vumo_word* a, std::int32_t n, std::int32_t bits, Vumo_randomFn source, void* sourceCtx) {
  if (n < 0 || bits < 0 || source == nullptr) return VUMO_E_ARGUMENT;
  for (std::int32_t i = n - 1; i >= 0; --i) {
    Vumo_word w = 0;
    for (int k = 0; k < 4; ++k) {
      std::int32_t b = source(sourceCtx);
      if (b < 0) return b;
      w = (w << 8) | static_cast<Vumo_word>(b & 0xFF);
    }
    a[i] = w;
  }
  if (bits > 0 && bits < 32 * n) {
    std::int32_t full = bits / 32;
    std::int32_t rest = bits % 32;
    if (rest != 0) {
      a[full] &= (Vumo_word{1} << rest) - 1;
      ++full;
    }
    Vumo_bnZero(a + full, n - full);
  }
  return VUMO_OK;
}
