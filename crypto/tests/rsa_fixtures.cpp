/*
 * Loads every RSA test key listed in keys.txt once, on the first call, and finds a loaded key by
 * its bit size.
 */
#include "rsa_fixtures.h"

#include <stdexcept>

namespace vtest {

const std::vector<RsaFixture>& rsaFixtures() {
  static const std::vector<RsaFixture> keys = [] {
    std::string dir = std::string(ZAN_SOURCE_DIR) + "/crypto/tests/data/rsa/";
    std::vector<RsaFixture> out;
    for (const auto& r : readRecords(dir + "keys.txt")) {
      auto even = [&](const std::string& f) {
        std::string h = r.fields.at(f);
        // Odd-length hex gets a leading zero, since unhex rejects an odd digit count: "10001"
        // becomes "010001", three bytes.
        return unhex(h.size() % 2 != 0 ? "0" + h : h);
      };
      out.push_back({r.number("bits", 0), dir + r.fields.at("file"), even("n"), even("e"), even("d"), even("p"),
                     even("q")});
    }
    return out;
  }();
  return keys;
}

const RsaFixture& rsaFixture(int bits) {
  for (const auto& f : rsaFixtures()) {
    if (f.bits == bits) {
      return f;
    }
  }
  // The first match wins, and a size with no fixture throws.
  throw std::out_of_range("no RSA fixture of " + std::to_string(bits) + " bits");
}

}  // namespace vtest
