/*
 * Tests the module's random key generator. A helper makes data keys of a given length and checks
 * their length and flags. The tests watch the generator's entropy credit and collection counter
 * across long keys, and check that the same generator survives logouts and failed logins. They
 * also cover the argument and no-user errors.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "module_fixture.h"
#include "vumo/rng_internal.h"

namespace {

using kpttest::Bytes;
using kpttest::CoreTest;
using kpttest::foreignUserCert;

class GeneratorTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    loginUser();
  }
  Bytes generate(std::uint32_t length) {
    eCryptoKey* k = nullptr;
    EXPECT_EQ(core.generateKey(&k, length), 0);
    if (k == nullptr) return {};
    EXPECT_EQ(k->length, length);
    EXPECT_EQ(k->flags, 0u);  // a data key
    return Bytes(k->bytes, k->bytes + k->length);
  }
};

// Every 1024 bytes the generator spends a credit of its entropy, and when
// the credit is gone it collects fresh entropy: 2 KiB keys cross both.
TEST_F(GeneratorTest, LongKeysCrossReseeds) {
  generate(16);  // the generator exists and is seeded
  const auto* rng = static_cast<const Vumo_rng*>(core.generator());
  ASSERT_NE(rng, nullptr);
  // With at least 3 credits, spending 2 on a 2048-byte key leaves at least 1, so no collection
  // happens inside it and the credit must drop by exactly 2.
  const std::int32_t credit = rng->credit;
  ASSERT_GE(credit, 3);
  Bytes key = generate(2048);
  EXPECT_EQ(rng->credit, credit - 2);
  std::set<std::uint8_t> distinct(key.begin(), key.end());
  // More than 200 of the 256 byte values are expected over 2048 bytes, and the two 1024-byte
  // halves must differ.
  EXPECT_GT(distinct.size(), 200u);
  EXPECT_NE(Bytes(key.begin(), key.begin() + 1024), Bytes(key.begin() + 1024, key.end()));
  vumo::resetCollectionStats();
  // Each further 2048-byte key spends 2 more credits; up to 40 keys are made until a collection is
  // counted.
  for (int i = 0; i < 40 && vumo::collectionStats().collections == 0; ++i) generate(2048);
  EXPECT_GE(vumo::collectionStats().collections, 1u);
}

TEST_F(GeneratorTest, TheGeneratorOutlivesLogoutsAndFailedLogins) {
  Bytes first = generate(32);
  const void* generator = core.generator();
  ASSERT_NE(generator, nullptr);
  ASSERT_EQ(core.logout(), 0);
  EXPECT_EQ(core.login(eCryptoRoleUser, foreignUserCert().data()), ECRYPTO_E_CERTIFICATE);
  loginUser();
  EXPECT_EQ(core.login(eCryptoRoleUser, foreignUserCert().data()), ECRYPTO_E_CERTIFICATE);
  loginUser();
  Bytes second = generate(32);
  // The same generator object is still in place, yet the two keys differ.
  EXPECT_EQ(core.generator(), generator);
  EXPECT_NE(first, second);
}

TEST_F(GeneratorTest, ZeroLengthAndNoUser) {
  eCryptoKey* k = nullptr;
  EXPECT_EQ(core.generateKey(&k, 0), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.generateKey(nullptr, 16), ECRYPTO_E_ARGUMENT);
  ASSERT_EQ(core.logout(), 0);
  EXPECT_EQ(core.generateKey(&k, 16), ECRYPTO_E_NO_USER);
  EXPECT_EQ(k, nullptr);
}

}  // namespace
