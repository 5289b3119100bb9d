#pragma once
// The precomputed RSA test keys (data/rsa, made by make_rsa_fixtures.sh).
#include <string>
#include <vector>

#include "test_bytes.h"

namespace vtest {

struct RsaFixture {
  int bits;
  std::string pem;  // full path of the PEM file for OpenSSL
  Bytes n, e, d, p, q;
  int k() const { return static_cast<int>(n.size()); }
};

const std::vector<RsaFixture>& rsaFixtures();
const RsaFixture& rsaFixture(int bits);

}  // namespace vtest
