/*
 * Finds fixture files under the source tree's crypto/tests/data/pki directory and reads them
 * whole, as bytes or as text; a file that cannot be opened throws std::runtime_error naming its
 * path.
 */
#include "pki_fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vtest {

std::string pkiPath(const std::string& name) { return std::string(ZAN_SOURCE_DIR) + "/crypto/tests/data/pki/" + name; }

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  // The istreambuf iterators read every byte unformatted, so binary DER passes unchanged.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
  Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

Bytes pkiFile(const std::string& name) { return readFile(pkiPath(name)); }

}  // namespace vtest
