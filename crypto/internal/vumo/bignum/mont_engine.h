#pragma once
// Montgomery arithmetic over limbs of 32 or 64 bits. The library's numbers
// are 32-bit words; exponentiation may run on 64-bit limbs (two words each)
// where the processor multiplies 64 by 64 bits, with identical results.
#include <cstdint>
#include <cstring>

#include "vumo/bignum/product.h"

namespace vumo {

template <class Limb>
struct LimbOps;

template <>
struct LimbOps<std::uint32_t> {
  using Wide = std::uint64_t;
  static Wide mul(std::uint32_t a, std::uint32_t b) { return mulWords(a, b); }
};

#if defined(__SIZEOF_INT128__)
template <>
struct LimbOps<std::uint64_t> {
  using Wide = unsigned __int128;
  static Wide mul(std::uint64_t a, std::uint64_t b) { return static_cast<Wide>(a) * b; }
};
#endif

// -m^-1 mod 2^bits of an odd limb (Newton's iteration).
template <class Limb>
Limb montInverse(Limb m0) {
  Limb x = m0;  // correct to 3 bits for odd m0
  for (int i = 0; i < 6; ++i) x *= 2 - m0 * x;
  return static_cast<Limb>(0) - x;
}

// r = a * b * R^-1 mod m over n limbs (CIOS). a < R, b < m (or a < m, b < R);
// r may coincide with a or b. t is scratch of n + 2 limbs.
template <class Limb>
inline void montMul(Limb* r, const Limb* a, const Limb* b, const Limb* m, int n, Limb mInv, Limb* t) {
  using Ops = LimbOps<Limb>;
  using Wide = typename Ops::Wide;
  constexpr int kBits = 8 * sizeof(Limb);
  for (int j = 0; j <= n; ++j) t[j] = 0;
  for (int i = 0; i < n; ++i) {
    Limb bi = b[i];
    Wide p = Ops::mul(a[0], bi) + t[0];
    Limb c1 = static_cast<Limb>(p >> kBits);
    Limb t0 = static_cast<Limb>(p);
    Limb u = t0 * mInv;
    Wide q = Ops::mul(m[0], u) + t0;
    Limb c2 = static_cast<Limb>(q >> kBits);
    for (int j = 1; j < n; ++j) {
      p = Ops::mul(a[j], bi) + t[j] + c1;
      c1 = static_cast<Limb>(p >> kBits);
      q = Ops::mul(m[j], u) + static_cast<Limb>(p) + c2;
      c2 = static_cast<Limb>(q >> kBits);
      t[j - 1] = static_cast<Limb>(q);
    }
    Wide s = static_cast<Wide>(t[n]) + c1 + c2;
    t[n - 1] = static_cast<Limb>(s);
    t[n] = static_cast<Limb>(s >> kBits);
  }
  // t < 2m: one conditional subtraction.
  bool subtract = t[n] != 0;
  if (!subtract) {
    subtract = true;
    for (int j = n - 1; j >= 0; --j) {
      if (t[j] != m[j]) {
        subtract = t[j] > m[j];
        break;
      }
    }
  }
  if (subtract) {
    Limb borrow = 0;
    for (int j = 0; j < n; ++j) {
      Limb x = t[j], y = m[j];
      Limb d = x - y - borrow;
      borrow = (x < y) || (x - y < borrow);
      r[j] = d;
    }
  } else {
    std::memcpy(r, t, sizeof(Limb) * static_cast<std::size_t>(n));
  }
}

// The same product with the columns of a * b and u * m summed together
// (product scanning): one pass over the result with the running sum in three
// limbs, no intermediate array to carry through, and the reduction factor u
// of each low column found as the column completes. N > 0 fixes the length at
// compile time (the common key sizes); N = 0 takes n. r may coincide with
// a or b; t is scratch of 2n limbs. Nothing branches on the values: the
// final subtraction is selected by a mask.
namespace detail {

template <class Limb>
inline __attribute__((always_inline)) void mulAcc(Limb& c0, Limb& c1, Limb& c2, Limb a, Limb b) {
  using Wide = typename LimbOps<Limb>::Wide;
  constexpr int kBits = 8 * sizeof(Limb);
#if defined(__x86_64__)
  // One widening multiply and a three-limb add on the carry flag; compilers
  // go through a comparison and a flag copy for the same sum.
  if constexpr (sizeof(Limb) == 8) {
    std::uint64_t lo, hi;
    __asm__("mulq %[b]\n\taddq %%rax, %[c0]\n\tadcq %%rdx, %[c1]\n\tadcq $0, %[c2]"
            : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "=a"(lo), "=d"(hi)
            : "a"(a), [b] "rm"(b)
            : "cc");
    (void)lo, (void)hi;
    return;
  }
#endif
  Wide p = LimbOps<Limb>::mul(a, b);
  Wide s = ((static_cast<Wide>(c1) << kBits) | c0) + p;
  c2 += static_cast<Limb>(s < p);
  c0 = static_cast<Limb>(s);
  c1 = static_cast<Limb>(s >> kBits);
}

// (c0, c1, c2) += the sum of x[i] * y[-i] for i < count: one column's
// run of products, four at a time.
template <class Limb>
inline __attribute__((always_inline)) void mulAccRun(Limb& c0, Limb& c1, Limb& c2, const Limb* x, const Limb* y,
                                                     int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    mulAcc(c0, c1, c2, x[i], y[-i]);
    mulAcc(c0, c1, c2, x[i + 1], y[-i - 1]);
    mulAcc(c0, c1, c2, x[i + 2], y[-i - 2]);
    mulAcc(c0, c1, c2, x[i + 3], y[-i - 3]);
  }
  for (; i < count; ++i) mulAcc(c0, c1, c2, x[i], y[-i]);
}

// (c0, c1, c2) += 2 * (d0, d1, d2); the doubled sum fits the three limbs.
template <class Limb>
inline __attribute__((always_inline)) void addDoubled(Limb& c0, Limb& c1, Limb& c2, Limb d0, Limb d1, Limb d2) {
  using Wide = typename LimbOps<Limb>::Wide;
  constexpr int kBits = 8 * sizeof(Limb);
  const Wide twice = (static_cast<Wide>((d1 << 1) | (d0 >> (kBits - 1))) << kBits) | static_cast<Limb>(d0 << 1);
  const Wide s = ((static_cast<Wide>(c1) << kBits) | c0) + twice;
  c2 += static_cast<Limb>((d2 << 1) | (d1 >> (kBits - 1))) + static_cast<Limb>(s < twice);
  c0 = static_cast<Limb>(s);
  c1 = static_cast<Limb>(s >> kBits);
}

// r = t - m when t (with its top limb) is at least m, else t; t < 2m.
template <class Limb>
inline void subtractIfAbove(Limb* r, const Limb* t, Limb top, const Limb* m, int n, Limb* d) {
  using Wide = typename LimbOps<Limb>::Wide;
  constexpr int kBits = 8 * sizeof(Limb);
  Limb borrow = 0;
  for (int j = 0; j < n; ++j) {
    Wide x = static_cast<Wide>(t[j]) - m[j] - borrow;
    d[j] = static_cast<Limb>(x);
    borrow = static_cast<Limb>(x >> kBits) & 1;
  }
  // Take the difference unless it borrowed out of t's top limb.
  const Limb keep = static_cast<Limb>(0) - ((borrow ^ 1) | top);
  for (int j = 0; j < n; ++j) r[j] = (d[j] & keep) | (t[j] & ~keep);
}

}  // namespace detail

template <class Limb, int N>
void montMulColumns(Limb* r, const Limb* a, const Limb* b, const Limb* m, int n, Limb mInv, Limb* t) {
  const int len = N > 0 ? N : n;
  Limb* u = t;
  Limb* low = t + len;
  Limb c0 = 0, c1 = 0, c2 = 0;
  for (int k = 0; k < len; ++k) {
    detail::mulAccRun(c0, c1, c2, a, b + k, k);
    detail::mulAccRun(c0, c1, c2, u, m + k, k);
    detail::mulAcc(c0, c1, c2, a[k], b[0]);
    u[k] = c0 * mInv;
    detail::mulAcc(c0, c1, c2, u[k], m[0]);  // clears the column's low limb
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  for (int k = len; k < 2 * len - 1; ++k) {
    const int first = k - len + 1;
    detail::mulAccRun(c0, c1, c2, a + first, b + len - 1, 2 * len - 1 - k);
    detail::mulAccRun(c0, c1, c2, u + first, m + len - 1, 2 * len - 1 - k);
    low[k - len] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  low[len - 1] = c0;
  // u is spent: it holds the difference.
  detail::subtractIfAbove(r, low, c1, m, len, u);
}

// r = a * a * R^-1 mod m (a < m) by columns like montMulColumns, each
// product a[i] * a[j] with i < j formed once and the column's sum of them
// doubled: a quarter fewer limb products than multiplying a by itself. The
// same column order, the same masked final subtraction, no branch on the
// values; r may coincide with a, t is scratch of 2n limbs.
template <class Limb, int N>
void montSqrColumns(Limb* r, const Limb* a, const Limb* m, int n, Limb mInv, Limb* t) {
  const int len = N > 0 ? N : n;
  Limb* u = t;
  Limb* low = t + len;
  Limb c0 = 0, c1 = 0, c2 = 0;
  for (int k = 0; k < len; ++k) {
    Limb d0 = 0, d1 = 0, d2 = 0;
    detail::mulAccRun(d0, d1, d2, a, a + k, (k + 1) / 2);
    detail::addDoubled(c0, c1, c2, d0, d1, d2);
    if (k % 2 == 0) detail::mulAcc(c0, c1, c2, a[k / 2], a[k / 2]);
    detail::mulAccRun(c0, c1, c2, u, m + k, k);
    u[k] = c0 * mInv;
    detail::mulAcc(c0, c1, c2, u[k], m[0]);  // clears the column's low limb
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  for (int k = len; k < 2 * len - 1; ++k) {
    Limb d0 = 0, d1 = 0, d2 = 0;
    const int first = k - len + 1;
    detail::mulAccRun(d0, d1, d2, a + first, a + len - 1, (k + 1) / 2 - first);
    detail::addDoubled(c0, c1, c2, d0, d1, d2);
    if (k % 2 == 0) detail::mulAcc(c0, c1, c2, a[k / 2], a[k / 2]);
    detail::mulAccRun(c0, c1, c2, u + first, m + len - 1, 2 * len - 1 - k);
    low[k - len] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  low[len - 1] = c0;
  detail::subtractIfAbove(r, low, c1, m, len, u);
}

template <class Limb>
using MontMulFn = void (*)(Limb*, const Limb*, const Limb*, const Limb*, int, Limb, Limb*);

// The product for n limbs: unrolled for the common key sizes.
template <class Limb>
MontMulFn<Limb> montMulFor(int n) {
  switch (n) {
    case 8: return &montMulColumns<Limb, 8>;
    case 16: return &montMulColumns<Limb, 16>;
    case 24: return &montMulColumns<Limb, 24>;
    case 32: return &montMulColumns<Limb, 32>;
    case 48: return &montMulColumns<Limb, 48>;
    case 64: return &montMulColumns<Limb, 64>;
    default: return &montMulColumns<Limb, 0>;
  }
}

template <class Limb>
using MontSqrFn = void (*)(Limb*, const Limb*, const Limb*, int, Limb, Limb*);

template <class Limb>
MontSqrFn<Limb> montSqrFor(int n) {
  switch (n) {
    case 8: return &montSqrColumns<Limb, 8>;
    case 16: return &montSqrColumns<Limb, 16>;
    case 24: return &montSqrColumns<Limb, 24>;
    case 32: return &montSqrColumns<Limb, 32>;
    case 48: return &montSqrColumns<Limb, 48>;
    case 64: return &montSqrColumns<Limb, 64>;
    default: return &montSqrColumns<Limb, 0>;
  }
}

// Packs 32-bit words into limbs (zero-filling the last half limb) and back.
template <class Limb>
void toLimbs(Limb* out, const std::uint32_t* w, int words) {
  if constexpr (sizeof(Limb) == 4) {
    std::memcpy(out, w, 4 * static_cast<std::size_t>(words));
  } else {
    int limbs = (words + 1) / 2;
    for (int j = 0; j < limbs; ++j) {
      std::uint64_t lo = w[2 * j];
      std::uint64_t hi = 2 * j + 1 < words ? w[2 * j + 1] : 0;
      out[j] = lo | (hi << 32);
    }
  }
}

template <class Limb>
void fromLimbs(std::uint32_t* w, const Limb* in, int words) {
  if constexpr (sizeof(Limb) == 4) {
    std::memcpy(w, in, 4 * static_cast<std::size_t>(words));
  } else {
    for (int i = 0; i < words; ++i) w[i] = static_cast<std::uint32_t>(in[i / 2] >> (32 * (i % 2)));
  }
}

}  // namespace vumo
