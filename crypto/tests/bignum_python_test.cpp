// Differential tests of the big-number arithmetic against Python's integers,
// over operands of 1 to 4096 bits shaped to reach the carries at the
// Karatsuba and Montgomery edges.
#include <gtest/gtest.h>

#include "bn_support.h"

namespace {

using namespace cryptotest;

// One comparison: the line sent to the Python oracle, and our answer written the way the oracle
// prints it, so checking is plain string equality.
struct PythonCase {
  std::string text;  // the oracle's input line
  std::string ours;  // our result in the oracle's form
};

// Sends every case's line to the oracle in one batch and matches the answers by position, which is
// why a mismatch in count stops the test. At most ten mismatches are reported, each cut to 200
// characters.
void checkAgainstPython(const std::vector<PythonCase>& cases) {
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.text);
  auto expected = oracle(lines);
  ASSERT_EQ(expected.size(), cases.size()) << "the Python oracle did not answer every case";
  int failures = 0;
  for (std::size_t i = 0; i < cases.size() && failures < 10; ++i) {
    if (cases[i].ours != expected[i]) {
      ++failures;
      ADD_FAILURE() << cases[i].text.substr(0, 200) << "\n ours:     " << cases[i].ours.substr(0, 200)
                    << "\n expected: " << expected[i].substr(0, 200);
    }
  }
}

// Slow builds run a quarter of the random cases, rounded up: 120 becomes 30.
int scaled(int n) { return kSlowBuild ? (n + 3) / 4 : n; }

// Bit sizes around the word and Karatsuba boundaries, and random ones.
std::vector<std::int32_t> sizes(std::mt19937_64& rng, int randomCount, std::int32_t maxBits) {
  // The fixed sizes come first, then randomCount draws between 1 and maxBits. Sizes above maxBits
  // are dropped, which keeps every size when maxBits is 4096.
  std::vector<std::int32_t> s = {1, 31, 32, 33, 63, 64, 65, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096};
  for (int i = 0; i < randomCount; ++i) s.push_back(1 + static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(maxBits)));
  std::vector<std::int32_t> kept;
  for (auto b : s)
    if (b <= maxBits) kept.push_back(b);
  return kept;
}

// Each size gives two pairs: one with equal sizes, then one where b has a random 1 to 4096 bits.
// shape rises with each pair, so the operands cycle through the shapes that shapedOperand builds.
// The result buffers hold a.size() + b.size() and 2 * a.size() words, enough for the full product.
TEST(BigNumPython, MultiplyAndSquare) {
  std::mt19937_64 rng(1);
  std::vector<PythonCase> cases;
  int shape = 0;
  for (std::int32_t abits : sizes(rng, scaled(120), 4096)) {
    for (int k = 0; k < 2; ++k, ++shape) {
      std::int32_t bbits = k == 0 ? abits : 1 + static_cast<std::int32_t>(rng() % 4096);
      Words a = shapedOperand(rng, abits, shape), b = shapedOperand(rng, bbits, shape / 5 + k);
      Words r(a.size() + b.size());
      Vumo_bnMul(r.data(), a.data(), static_cast<std::int32_t>(a.size()), b.data(), static_cast<std::int32_t>(b.size()));
      cases.push_back({"mul " + hexOf(a) + " " + hexOf(b), hexOf(r)});
      Words sq(2 * a.size());
      Vumo_bnSquare(sq.data(), a.data(), static_cast<std::int32_t>(a.size()));
      cases.push_back({"sqr " + hexOf(a), hexOf(sq)});
    }
  }
  checkAgainstPython(cases);
}

// Karatsuba at and around its thresholds, with operands full of carries.
TEST(BigNumPython, KaratsubaEdges) {
  // n counts 32-bit words, so each operand has 32 * n bits; every n gets five shapes, each tested
  // with both multiply and square.
  std::mt19937_64 rng(2);
  std::vector<PythonCase> cases;
  for (std::int32_t n : {30, 31, 32, 33, 34, 62, 63, 64, 65, 66, 96, 128, 130}) {
    for (int shape = 0; shape < 5; ++shape) {
      Words a = shapedOperand(rng, 32 * n, shape), b = shapedOperand(rng, 32 * n, shape + 2);
      if (shape == 4) a[static_cast<std::size_t>(n / 2)] = 0;  // a zero half-word at the split
      Words r(2 * static_cast<std::size_t>(n)), s(2 * static_cast<std::size_t>(n));
      Vumo_bnKaratsubaMul(r.data(), a.data(), b.data(), n);
      cases.push_back({"mul " + hexOf(a) + " " + hexOf(b), hexOf(r)});
      Vumo_bnKaratsubaSquare(s.data(), a.data(), n);
      cases.push_back({"sqr " + hexOf(a), hexOf(s)});
    }
  }
  checkAgainstPython(cases);
}

TEST(BigNumPython, DivideAndReduce) {
  std::mt19937_64 rng(3);
  std::vector<PythonCase> cases;
  int shape = 0;
  for (std::int32_t mbits : sizes(rng, scaled(120), 4096)) {
    for (int k = 0; k < 2; ++k, ++shape) {
      // k = 0 uses a dividend with twice the modulus bits. k = 1 picks 1 to 2 * mbits + 40 bits,
      // so some dividends are shorter than the modulus and some longer. The quotient buffer has
      // a's word count and the remainder buffer m's.
      std::int32_t abits = k == 0 ? 2 * mbits : 1 + static_cast<std::int32_t>(rng() % (2 * static_cast<std::uint64_t>(mbits) + 40));
      Words a = shapedOperand(rng, abits, shape), m = shapedOperand(rng, mbits, shape + 1 + k);
      std::int32_t an = static_cast<std::int32_t>(a.size()), mn = static_cast<std::int32_t>(m.size());
      Words q(a.size()), r(m.size());
      ASSERT_EQ(Vumo_bnDivMod(q.data(), r.data(), a.data(), an, m.data(), mn), 0);
      cases.push_back({"divmod " + hexOf(a) + " " + hexOf(m), hexOf(q) + " " + hexOf(r)});
      // The modular multiply runs only when a fits in m's word count, and a is zero-extended to
      // that length first.
      if (an <= mn) {
        Words b = shapedOperand(rng, mbits, shape + 3);
        Words ar(m.size(), 0), mm(m.size());
        std::copy(a.begin(), a.end(), ar.begin());
        ASSERT_EQ(Vumo_bnModMul(mm.data(), ar.data(), b.data(), m.data(), mn), 0);
        cases.push_back({"modmul " + hexOf(ar) + " " + hexOf(b) + " " + hexOf(m), hexOf(mm)});
      }
    }
  }
  checkAgainstPython(cases);
}

// Montgomery exponentiation (odd moduli, both k) and the plain one (any
// modulus), over every window width; the Montgomery one on the vector path
// (where the processor has it) and on the portable one.
void modularExponentiationCases(std::vector<PythonCase>& cases, bool montgomeryOnly) {
  // The fixed seed makes both calls from the ModularExponentiation test draw the same operands.
  // The skip for large moduli comes after every draw, so the second pass stays in step with the
  // first.
  std::mt19937_64 rng(4);
  std::vector<std::int32_t> modBits = {1, 2, 31, 32, 33, 63, 64, 65, 127, 160, 512, 1023, 1024, 2048};
  if (!kSlowBuild) modBits.push_back(4096);
  for (int i = 0; i < scaled(24); ++i) modBits.push_back(2 + static_cast<std::int32_t>(rng() % 2100));
  // Exponent sizes that switch the fixed window (32, 128, 384, 1536 bits).
  std::vector<std::int32_t> expBits = {0,   1,   17,  32,  33,  100,  128,  129,  150,  160,  161,  250,
                                       256, 257, 384, 385, 520, 544, 1536, 1537, 2048, 2080, 2100};
  // Each modulus size gets three cases; shape varies the operands and also steps through expBits
  // in turn.
  int shape = 0;
  for (std::int32_t mb : modBits) {
    for (int k = 0; k < 3; ++k, ++shape) {
      Words m = shapedOperand(rng, mb, shape);
      // Forces the modulus to be odd, as the Montgomery cases need.
      m[0] |= 1;
      std::int32_t n = static_cast<std::int32_t>(m.size());
      std::int32_t eb = expBits[static_cast<std::size_t>(shape) % expBits.size()];
      // Slow builds cap the exponent at 600 bits for moduli above 1100 bits.
      if (kSlowBuild && mb > 1100 && eb > 600) eb = 600;
      Words e = eb == 0 ? Words(1, 0) : shapedOperand(rng, eb, shape + 1);
      Words base = shapedOperand(rng, 32 * n, shape + 2);  // any value below 2^(32n)
      std::int32_t en = static_cast<std::int32_t>(e.size());
      // Moduli the vector path does not take ran the portable one already.
      if (montgomeryOnly && n > vumo::bn::ifma::kMaxWords) continue;
      Words mont(static_cast<std::size_t>(Vumo_bnMontWords(n))), r(m.size()), plain(m.size());
      // kk takes the values 2, 3, 2 over the three cases of one size.
      std::int32_t kk = 2 + k % 2;
      ASSERT_EQ(Vumo_bnMontSetup(mont.data(), m.data(), n, kk), 0);
      // Each case runs once with the Montgomery data and once with nullptr, and both results go to
      // the oracle.
      ASSERT_EQ(Vumo_bnModExp(r.data(), base.data(), e.data(), en, m.data(), n, mont.data()), 0);
      std::string text = "modexp " + hexOf(base) + " " + hexOf(e) + " " + hexOf(m);
      cases.push_back({text, hexOf(r)});
      ASSERT_EQ(Vumo_bnModExp(r.data(), base.data(), e.data(), en, m.data(), n, nullptr), 0);
      cases.push_back({text, hexOf(r)});
      if (montgomeryOnly) continue;
      // The plain form on the same odd modulus and on an even one.
      ASSERT_EQ(Vumo_bnModExpPlain(plain.data(), base.data(), e.data(), en, m.data(), n), 0);
      cases.push_back({text, hexOf(plain)});
      // The even variant clears bit 0 and is skipped when that leaves zero.
      if (mb > 1) {
        Words even = m;
        even[0] &= ~1u;
        if (Vumo_bnWordLength(even.data(), n) > 0) {
          ASSERT_EQ(Vumo_bnModExpPlain(plain.data(), base.data(), e.data(), en, even.data(), n), 0);
          cases.push_back({"modexp " + hexOf(base) + " " + hexOf(e) + " " + hexOf(even), hexOf(plain)});
        }
      }
    }
  }
}

// The first pass uses whichever path the library picks. If the vector path exists, a second pass
// runs the Montgomery cases again while the PortablePathOnly object is alive.
TEST(BigNumPython, ModularExponentiation) {
  std::vector<PythonCase> cases;
  modularExponentiationCases(cases, false);
  if (vumo::bn::ifma::available()) {
    PortablePathOnly portable;
    modularExponentiationCases(cases, true);
  }
  checkAgainstPython(cases);
}

TEST(BigNumPython, InverseAndGcd) {
  std::mt19937_64 rng(5);
  std::vector<PythonCase> cases;
  int shape = 0;
  for (std::int32_t mbits : sizes(rng, scaled(60), 4096)) {
    for (int k = 0; k < 2; ++k, ++shape) {
      if (kSlowBuild && mbits > 2100 && k == 1) continue;
      // m alternates between shape 0 and the running shape, and a has up to 64 bits more than m.
      Words m = shapedOperand(rng, mbits, shape % 2 == 0 ? 0 : shape);
      std::int32_t abits = 1 + static_cast<std::int32_t>(rng() % (static_cast<std::uint64_t>(mbits) + 64));
      Words a = shapedOperand(rng, abits, shape + 1);
      // m without its top word and a are both multiplied by the same 8-bit f, so f divides both.
      // ma is one word longer during the multiply and is then cut back to m's word count.
      if (k == 1 && mbits > 8) {
        // A shared factor: no inverse, and a gcd above 1.
        Words f = shapedOperand(rng, 8, 0);
        Words ma(m.size() + 1), aa(a.size() + 1);
        Vumo_bnMul(ma.data(), m.data(), static_cast<std::int32_t>(m.size()) - 1, f.data(), 1);
        Vumo_bnMul(aa.data(), a.data(), static_cast<std::int32_t>(a.size()), f.data(), 1);
        ma.resize(m.size());
        m = ma;
        a = aa;
      }
      std::int32_t an = static_cast<std::int32_t>(a.size()), mn = static_cast<std::int32_t>(m.size());
      // A zero modulus is skipped.
      if (Vumo_bnIsZero(m.data(), mn)) continue;
      Words inv(m.size());
      std::int32_t rc = Vumo_bnModInverse(inv.data(), a.data(), an, m.data(), mn);
      ASSERT_GE(rc, 0);
      // rc 1 means an inverse was found; any other non-negative rc is sent as "none", the form the
      // oracle uses when there is no inverse.
      cases.push_back({"inverse " + hexOf(a) + " " + hexOf(m), rc == 1 ? hexOf(inv) : "none"});
      // The gcd buffer gets the word count of the longer operand.
      Words g(static_cast<std::size_t>(std::max(an, mn)));
      ASSERT_EQ(Vumo_bnGcd(g.data(), a.data(), an, m.data(), mn), 0);
      cases.push_back({"gcd " + hexOf(a) + " " + hexOf(m), hexOf(g)});
      // Coprimality is checked here against the text of our own gcd, not through the oracle.
      EXPECT_EQ(Vumo_bnCoprime(a.data(), an, m.data(), mn), hexOf(g) == "1" ? 1 : 0);
    }
  }
  checkAgainstPython(cases);
}

}  // namespace
