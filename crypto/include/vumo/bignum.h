#pragma once
// Unsigned big integers for the public-key code: little-endian arrays of
// 32-bit words with the count passed separately (high zero words are fine).
// The caller owns all storage. Sizes are capped at VUMO_BN_MAX_WORDS (double
// for products and dividends) and larger inputs give LENGTH, because numbers
// arrive from peers and must not dictate how much scratch we allocate.
#include <cstdint>

#include "vumo/errors.h"

using Vumo_word = std::uint32_t;

constexpr std::int32_t VUMO_BN_MAX_BITS = 16384;
constexpr std::int32_t VUMO_BN_MAX_WORDS = VUMO_BN_MAX_BITS / 32;

// Random source: one byte 0..255 per call, or a negative code.
using Vumo_randomFn = std::int32_t (*)(void* ctx);

// ---- Word arrays. The destination comes first and may alias an input
// unless a note says otherwise; a returned word is the carry/borrow.
void Vumo_bnCopy(Vumo_word* r, const Vumo_word* a, std::int32_t n);  // overlap-safe
void Vumo_bnZero(Vumo_word* r, std::int32_t n);
Vumo_word Vumo_bnAddWord(Vumo_word* r, const Vumo_word* a, std::int32_t n, Vumo_word w);
Vumo_word Vumo_bnAdd(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, std::int32_t n);
// r (an words) = a (an words) + b (bn <= an words).
Vumo_word Vumo_bnAddLong(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn);
Vumo_word Vumo_bnSubWord(Vumo_word* r, const Vumo_word* a, std::int32_t n, Vumo_word w);
Vumo_word Vumo_bnSub(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, std::int32_t n);
// r (an words) = a (an words) - b (bn <= an words), the longer first.
Vumo_word Vumo_bnSubLong(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn);
// r[0..n) += a[0..n) * w.
Vumo_word Vumo_bnMulAdd(Vumo_word* r, const Vumo_word* a, std::int32_t n, Vumo_word w);
// r (an + bn words) = a * b; r must not overlap a or b.
void Vumo_bnMul(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn);
// r (2n words) = a * a; r must not overlap a.
void Vumo_bnSquare(Vumo_word* r, const Vumo_word* a, std::int32_t n);
// Karatsuba forms of the n-by-n product and square (schoolbook below the
// thresholds or for odd lengths); r (2n words) must not overlap the operands.
void Vumo_bnKaratsubaMul(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, std::int32_t n);
void Vumo_bnKaratsubaSquare(Vumo_word* r, const Vumo_word* a, std::int32_t n);
constexpr std::int32_t VUMO_BN_KARATSUBA_MUL_WORDS = 32;
constexpr std::int32_t VUMO_BN_KARATSUBA_SQUARE_WORDS = 64;
// Shifts by 0..31 bits; returns the bits shifted out (in the low bits for a
// left shift, in the high bits for a right shift).
Vumo_word Vumo_bnShiftLeft(Vumo_word* r, const Vumo_word* a, std::int32_t n, std::int32_t bits);
Vumo_word Vumo_bnShiftRight(Vumo_word* r, const Vumo_word* a, std::int32_t n, std::int32_t bits);
std::int32_t Vumo_bnBitLength(const Vumo_word* a, std::int32_t n);
std::int32_t Vumo_bnByteLength(const Vumo_word* a, std::int32_t n);  // significant bytes
std::int32_t Vumo_bnWordLength(const Vumo_word* a, std::int32_t n);  // significant words
void Vumo_bnSetBit(Vumo_word* a, std::int32_t bit);
void Vumo_bnClearBit(Vumo_word* a, std::int32_t bit);
bool Vumo_bnTestBit(const Vumo_word* a, std::int32_t n, std::int32_t bit);
bool Vumo_bnIsZero(const Vumo_word* a, std::int32_t n);
// -1, 0 or 1; lengths may differ.
std::int32_t Vumo_bnCompare(const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn);
Vumo_word Vumo_bnModWord(const Vumo_word* a, std::int32_t n, Vumo_word w);

// ---- Division and modular arithmetic.
// Long division (Knuth's algorithm D). The quotient (an words, or null for
// none) and the remainder (mn words) must not overlap the operands. 0, or
// VUMO_E_ARGUMENT for a zero divisor, VUMO_E_LENGTH for oversized operands.
std::int32_t Vumo_bnDivMod(Vumo_word* q, Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* m,
                           std::int32_t mn);
// r = a * b mod m, all n words. 0 or a code.
std::int32_t Vumo_bnModMul(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, const Vumo_word* m, std::int32_t n);

// Precomputed Montgomery constants for an odd n-word modulus m, stored by
// key objects so each operation skips the setup. Layout (R = 2^(32n)):
// [0] -m^-1 mod 2^32, [1] k, then R mod m, then R^k mod m.
constexpr std::int32_t Vumo_bnMontWords(std::int32_t n) { return 2 * n + 2; }
std::int32_t Vumo_bnMontSetup(Vumo_word* data, const Vumo_word* m, std::int32_t n, std::int32_t k);
inline Vumo_word Vumo_bnMontInverse(const Vumo_word* data) { return data[0]; }
inline const Vumo_word* Vumo_bnMontR(const Vumo_word* data) { return data + 2; }
inline const Vumo_word* Vumo_bnMontRk(const Vumo_word* data, std::int32_t n) { return data + 2 + n; }
// r (n words) = t * R^-1 mod m for t of 2n words (t is overwritten).
void Vumo_bnMontReduce(Vumo_word* r, Vumo_word* t, const Vumo_word* m, std::int32_t n, Vumo_word mInv);
// r = a * b * R^-1 mod m (a, b below R; r may coincide with a or b).
void Vumo_bnMontMul(Vumo_word* r, const Vumo_word* a, const Vumo_word* b, const Vumo_word* m, std::int32_t n,
                    Vumo_word mInv);
// r (n words) = base^e mod m in Montgomery form, with a fixed window whose
// steps do not depend on the exponent's bits (square and multiply for
// exponents of up to 32 bits); base has n words (any value below 2^(32n)).
// A zero exponent gives 1.
std::int32_t Vumo_bnModExp(Vumo_word* r, const Vumo_word* base, const Vumo_word* e, std::int32_t en,
                           const Vumo_word* m, std::int32_t n, const Vumo_word* mont);
// The same for moduli without precomputed data (any modulus but zero):
// square-and-multiply with long division.
std::int32_t Vumo_bnModExpPlain(Vumo_word* r, const Vumo_word* base, const Vumo_word* e, std::int32_t en,
                                const Vumo_word* m, std::int32_t n);
// The sliding window width for an exponent of en words, as the library has
// always reported it; Vumo_bnModExp itself now takes fixed windows.
std::int32_t Vumo_bnWindowBits(const Vumo_word* e, std::int32_t en);

// r (mn words) = a^-1 mod m. 1 when the inverse exists, 0 when not, or a code.
std::int32_t Vumo_bnModInverse(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* m, std::int32_t mn);
// r (max(an, bn) words) = gcd(a, b). 0 or a code.
std::int32_t Vumo_bnGcd(Vumo_word* r, const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn);
// 1 when gcd(a, b) = 1, else 0 (or a code).
std::int32_t Vumo_bnCoprime(const Vumo_word* a, std::int32_t an, const Vumo_word* b, std::int32_t bn);

// ---- Conversions.
// Big-endian bytes into n words: leading zero bytes are skipped; -1 when the
// value needs more than n words, else 0 (the words above are zeroed).
std::int32_t Vumo_bnFromBytes(Vumo_word* a, std::int32_t n, const std::uint8_t* bytes, std::int32_t length);
// Two modes. fixed > 0: left-padded big-endian into out[0..fixed), returns
// out, or null if the number needs more room. fixed == 0: writes backwards
// so the bytes end at out, shaped as a DER INTEGER body (shortest form, sign
// byte added if needed, zero as a single 00), and returns their start.
std::uint8_t* Vumo_bnToBytes(std::uint8_t* out, std::int32_t fixed, const Vumo_word* a, std::int32_t n);
// A random number of at most `bits` bits (0: all of the n words), drawn
// from the given source so that tests can make it reproducible. The bytes
// are taken in a fixed order, most significant word first, so that one
// source gives one number on every platform. 0 or the source's code.
std::int32_t Vumo_bnRandom(Vumo_word* a, std::int32_t n, std::int32_t bits, Vumo_randomFn source, void* sourceCtx);

// ---- Primes.
// The 1025 odd primes 3..8171, then a zero.
extern const std::uint16_t Vumo_smallPrimes[1026];
constexpr std::int32_t VUMO_SMALL_PRIME_COUNT = 1025;
// 1 when base^(n-1) mod n = 1.
std::int32_t Vumo_bnFermat(Vumo_word base, const Vumo_word* n, std::int32_t words);
// ceil(t/2) rounds (at least one) with random bases; 1 probably prime, 0
// composite, or the source's code.
std::int32_t Vumo_bnMillerRabin(std::int32_t t, const Vumo_word* n, std::int32_t words, Vumo_randomFn source,
                                void* sourceCtx);
// Steps the candidate to a prime of at most maxBits bits (t > 0: Fermat to
// base t; t <= 0: Miller-Rabin with -t). A safe prime also has (p-1)/2
// prime. When a step carries out or grows too long, a fresh candidate of the
// same size is drawn. 1 found, 0 failed, or a code.
std::int32_t Vumo_bnPrimeSearch(Vumo_word* candidate, std::int32_t words, std::int32_t maxBits, std::int32_t test,
                                std::int32_t safe, Vumo_randomFn source, void* sourceCtx);
// Finds q (stepping by 2) and p = m*q + 1 (p has qWords + mWords words),
// both free of small factors, q passing qRounds and p pRounds of
// Miller-Rabin. 1 found, 0 failed, or a code.
std::int32_t Vumo_bnPrimeSearchLinked(Vumo_word* q, std::int32_t qWords, std::int32_t qMaxBits, const Vumo_word* m,
                                      std::int32_t mWords, Vumo_word* p, std::int32_t qRounds, std::int32_t pRounds,
                                      Vumo_randomFn source, void* sourceCtx);
