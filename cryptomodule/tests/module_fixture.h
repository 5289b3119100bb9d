#pragma once
// Shared by the module's tests: the core (one fresh instance per test, with
// its fault seams) and the role certificates made at configure time.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module.h"
#include "test_bytes.h"

namespace kpttest {

using vtest::Bytes;

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline const Bytes& userCert() {
  static const Bytes b = readFile(KPTCRYPTO_USER_DER);
  return b;
}
inline const Bytes& officerCert() {
  static const Bytes b = readFile(KPTCRYPTO_OFFICER_DER);
  return b;
}
// Issued by an authority with the module authority's Name but another key.
inline const Bytes& foreignUserCert() {
  static const Bytes b = readFile(std::string(KPTCRYPTO_PKI_DIR) + "/foreign-user.der");
  return b;
}

inline std::string dataFile(const std::string& name) {
  return std::string(ZAN_SOURCE_DIR) + "/cryptomodule/tests/data/" + name;
}

// A powered-up core; loginUser() puts it in state 7.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core.powerUp();
    ASSERT_EQ(core.state(), 6u);
  }
  void loginUser() { ASSERT_EQ(core.login(eCryptoRoleUser, userCert().data()), 0); }
  eCryptoKey* importKey(const Bytes& bytes) {
    eCryptoKey* k = nullptr;
    EXPECT_EQ(core.importKey(&k, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    return k;
  }
  // A data key with the given bytes: imported keys are key-encryption only,
  // so the bytes go in through a wrap and an unwrap.
  eCryptoKey* dataKey(const Bytes& bytes);

  kpt::Module core;
};

inline eCryptoKey* CoreTest::dataKey(const Bytes& bytes) {
  // Pad to whole blocks of at least 16 bytes for the wrap; the cipher uses
  // the key's first bytes only.
  Bytes padded = bytes;
  while (padded.size() < 16 || padded.size() % 8 != 0) padded.push_back(0);
  eCryptoKey* kek = importKey(Bytes(16, 0x5a));
  eCryptoKey* carrier = importKey(padded);
  Bytes wrapped(padded.size() + 8);
  std::uint32_t n = static_cast<std::uint32_t>(wrapped.size());
  EXPECT_EQ(core.wrapKey(kek, eCryptoKekAes128, carrier, wrapped.data(), &n), 0);
  eCryptoKey* key = nullptr;
  EXPECT_EQ(core.unwrapKey(kek, eCryptoKekAes128, wrapped.data(), n, &key), 0);
  core.destroyKey(&kek);
  core.destroyKey(&carrier);
  return key;
}

}  // namespace kpttest
