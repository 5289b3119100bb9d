// Word-level operations: copies, carries, shifts and bit queries.
#include <cstring>

#include "vumo/bignum/product.h"
#include "vumo/bignum.h"

void Vumo_bnCopy(Vumo_word* r, const Vumo_word* a, std::int32_t n) {
  // memmove permits overlap; r == a and n <= 0 do nothing.
  if (n > 0 && r != a) std::memmove(r, a, static_cast<std::size_t>(n) * sizeof(Vumo_word));
}

void Vumo_bnZero(Vumo_word* r, std::int32_t n) {
  if (n > 0) std::memset(r, 0, static_cast<std::size_t>(n) * sizeof(Vumo_word));
}

// Ripples w through all n words without stopping early; the result is 0 or 1, or w itself when n =
// 0. r may equal a.
Vumo_word Vumo_bnAddWord(Vumo_word* r, const Vumo_word* a, std::int32_t n, Vumo_word w) {
  std::uint64_t carry = w;
  for (std::int32_t i = 0; i < n; ++i) {
    carry += a[i];
    r[i] = static_cast<Vumo_word>(carry);
    carry >>= 32;
  }
  return static_cast<Vumo_word>(carry);
}

Vumo_word Vumo_bnAdd(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, std::int32_t n) {
  std::uint64_t carry = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    carry += std::uint64_t{a[i]} + b[i];
    r[i] = static_cast<Vumo_word>(carry);
    carry >>= 32;
  }
  return static_cast<Vumo_word>(carry);
}

// an must be at least bn: b is added to the low bn words and the carry runs through the rest of a.
Vumo_word Vumo_bnAddLong(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn) {
  Vumo_word carry = Vumo_bnAdd(r, a, b, bn);
  return Vumo_bnAddWord(r + bn, a + bn, an - bn, carry);
}

Vumo_word Vumo_bnSubWord(Vumo_word* r, const Vumo_word* a, std::int32_t n, Vumo_word w) {
  Vumo_word borrow = w;
  for (std::int32_t i = 0; i < n; ++i) {
    Vumo_word x = a[i];
    // x is read before r[i] is written, so r may alias a; the borrow is 1 exactly when the word
    // wrapped.
    r[i] = x - borrow;
    borrow = x < borrow;
  }
  return borrow;
}

Vumo_word Vumo_bnSub(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, std::int32_t n) {
  std::uint64_t borrow = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    // A negative difference wraps the 64-bit value, setting bit 63, which becomes the borrow; a <
    // b returns 1 and leaves a - b mod 2^(32n).
    std::uint64_t d = std::uint64_t{a[i]} - b[i] - borrow;
    r[i] = static_cast<Vumo_word>(d);
    borrow = (d >> 63) & 1;
  }
  return static_cast<Vumo_word>(borrow);
}

Vumo_word Vumo_bnSubLong(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn) {
  Vumo_word borrow = Vumo_bnSub(r, a, b, bn);
  return Vumo_bnSubWord(r + bn, a + bn, an - bn, borrow);
}

Vumo_word Vumo_bnShiftLeft(Vumo_word* r, const Vumo_word* a, std::int32_t n, std::int32_t bits) {
  if (n <= 0) return 0;
  // bits must be 0 to 31; 0 is split off because 32 - bits would shift a 32-bit word by 32.
  if (bits == 0) {
    Vumo_bnCopy(r, a, n);
    return 0;
  }
  Vumo_word out = a[n - 1] >> (32 - bits);
  // Runs from the top down, so r may equal a; a = [0x80000000] shifted by 1 gives r = [0] and
  // returns 1.
  for (std::int32_t i = n - 1; i > 0; --i) r[i] = (a[i] << bits) | (a[i - 1] >> (32 - bits));
  r[0] = a[0] << bits;
  return out;
}

Vumo_word Vumo_bnShiftRight(Vumo_word* r, const Vumo_word* a, std::int32_t n, std::int32_t bits) {
  if (n <= 0) return 0;
  if (bits == 0) {
    Vumo_bnCopy(r, a, n);
    return 0;
  }
  Vumo_word out = a[0] << (32 - bits);
  // Runs bottom up so r may equal a; the bits dropped are returned at the top of the word.
  for (std::int32_t i = 0; i < n - 1; ++i) r[i] = (a[i] >> bits) | (a[i + 1] << (32 - bits));
  r[n - 1] = a[n - 1] >> bits;
  return out;
}

std::int32_t Vumo_bnWordLength(const Vumo_word* a, std::int32_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

std::int32_t Vumo_bnBitLength(const Vumo_word* a, std::int32_t n) {
  n = Vumo_bnWordLength(a, n);
  if (n == 0) return 0;
  // a = [0, 5] has two words and 3 bits in the top word: 32 + 3 = 35; zero has length 0.
  return 32 * (n - 1) + (32 - __builtin_clz(a[n - 1]));
}

std::int32_t Vumo_bnByteLength(const Vumo_word* a, std::int32_t n) { return (Vumo_bnBitLength(a, n) + 7) / 8; }

// No bounds check: bit must lie inside the caller's array.
void Vumo_bnSetBit(Vumo_word* a, std::int32_t bit) { a[bit / 32] |= Vumo_word{1} << (bit % 32); }
void Vumo_bnClearBit(Vumo_word* a, std::int32_t bit) { a[bit / 32] &= ~(Vumo_word{1} << (bit % 32)); }

bool Vumo_bnTestBit(const Vumo_word* a, std::int32_t n, std::int32_t bit) {
  // Negative bits and bits past n read as zero.
  if (bit < 0 || bit / 32 >= n) return false;
  return (a[bit / 32] >> (bit % 32)) & 1;
}

bool Vumo_bnIsZero(const Vumo_word* a, std::int32_t n) { return Vumo_bnWordLength(a, n) == 0; }

// Leading zero words are ignored, so arrays of different lengths compare by value; the result is
// -1, 0 or 1.
std::int32_t Vumo_bnCompare(const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn) {
  an = Vumo_bnWordLength(a, an);
  bn = Vumo_bnWordLength(b, bn);
  if (an != bn) return an < bn ? -1 : 1;
  for (std::int32_t i = an - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

Vumo_word Vumo_bnModWord(const Vumo_word* a, std::int32_t n, Vumo_word w) {
  std::uint64_t rem = 0;
  // Horner's rule on 32-bit chunks: rem stays below w, so (rem << 32) | a[i] stays below w * 2^32
  // and fits 64 bits.
  for (std::int32_t i = n - 1; i >= 0; --i) rem = ((rem << 32) | a[i]) % w;
  return static_cast<Vumo_word>(rem);
}
