#pragma once
// Big numbers as the tests handle them: word vectors, hexadecimal text, and
// operands shaped to reach the carries and edges of the arithmetic.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vumo/bignum/ifma.h"
#include "test_support.h"
#include "vumo/bignum.h"

namespace cryptotest {

using Words = std::vector<Vumo_word>;

inline std::string hexOf(const Vumo_word* a, std::int32_t n) {
  n = Vumo_bnWordLength(a, n);
  if (n == 0) return "0";
  std::ostringstream s;
  s << std::hex << a[n - 1];
  for (std::int32_t i = n - 2; i >= 0; --i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", a[i]);
    s << buf;
  }
  return s.str();
}
inline std::string hexOf(const Words& a) { return hexOf(a.data(), static_cast<std::int32_t>(a.size())); }

inline Words wordsOfHex(const std::string& hex, std::size_t minWords = 0) {
  Words w;
  for (std::size_t end = hex.size(); end > 0;) {
    std::size_t start = end >= 8 ? end - 8 : 0;
    w.push_back(static_cast<Vumo_word>(std::stoul(hex.substr(start, end - start), nullptr, 16)));
    end = start;
  }
  if (w.size() < minWords) w.resize(minWords, 0);
  return w;
}

// Operands of `bits` bits in one of several shapes: random, all ones
// (every carry), a single top bit, top word 0x80000000 with low words ones,
// sparse.
inline Words shapedOperand(std::mt19937_64& rng, std::int32_t bits, int shape) {
  std::int32_t n = (bits + 31) / 32;
  Words w(static_cast<std::size_t>(n), 0);
  switch (shape % 5) {
    case 0:
      for (auto& x : w) x = static_cast<Vumo_word>(rng());
      break;
    case 1:
      for (auto& x : w) x = 0xFFFFFFFFu;
      break;
    case 2:
      break;
    case 3:
      for (auto& x : w) x = 0xFFFFFFFFu;
      w[0] = static_cast<Vumo_word>(rng()) | 1;
      break;
    default:
      for (std::int32_t i = 0; i < n; i += 3) w[static_cast<std::size_t>(i)] = static_cast<Vumo_word>(rng());
      break;
  }
  // Exactly `bits` bits: clear above, set the top one.
  std::int32_t topBits = bits - 32 * (n - 1);
  if (topBits < 32) w.back() &= (Vumo_word{1} << topBits) - 1;
  w.back() |= Vumo_word{1} << (topBits - 1);
  return w;
}

// Turns the vector exponentiation path off for its lifetime, so the portable
// one runs where the processor would take the other.
struct PortablePathOnly {
  PortablePathOnly() { vumo::bn::ifma::setDisabled(true); }
  ~PortablePathOnly() { vumo::bn::ifma::setDisabled(false); }
  PortablePathOnly(const PortablePathOnly&) = delete;
  PortablePathOnly& operator=(const PortablePathOnly&) = delete;
};

// Runs the Python oracle over the cases, one result line per case.
inline std::vector<std::string> oracle(const std::vector<std::string>& cases) {
  std::string input;
  for (const auto& c : cases) input += c + "\n";
  RunResult r = run({"python3", std::string(ZAN_SOURCE_DIR) + "/crypto/tests/bn_oracle.py"}, input);
  std::vector<std::string> lines;
  if (r.status != 0) return lines;
  std::istringstream s(r.out);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

}  // namespace cryptotest
