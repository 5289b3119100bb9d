/*
 * Checks the module's handle registry. SetUp logs in and creates one digest context and one
 * 16-byte data key. The tests show that logout, a new login, a handle of the wrong kind, foreign
 * addresses and repeated destroys are each refused with their own code, while the real handles
 * keep working.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "module_fixture.h"

namespace {

using kpttest::Bytes;
using kpttest::CoreTest;
using kpttest::userCert;

class HandlesTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    loginUser();
    ASSERT_EQ(core.digestInit(&digest, ECRYPTO_DIGEST_SHA1), 0);
    // dataKey imports a key-encryption key and a carrier, wraps and unwraps, and destroys both
    // helpers, so only this key and the digest stay registered.
    key = dataKey(Bytes(16, 7));
    ASSERT_NE(key, nullptr);
  }
  int useDigest() { return core.digestUpdate(digest, data, sizeof data); }
  int useKey() {
    std::uint8_t out[32];
    std::uint32_t n = sizeof out;
    // ECB takes no IV, hence the null pointer and zero length.
    return core.encrypt(key, eCryptoAes128Ecb, nullptr, 0, data, sizeof data, out, &n);
  }
  eCryptoDigestContext* digest = nullptr;
  eCryptoKey* key = nullptr;
  const std::uint8_t data[4] = {1, 2, 3, 4};
};

TEST_F(HandlesTest, AfterLogoutNoUserIsThere) {
  ASSERT_EQ(core.logout(), 0);
  EXPECT_EQ(useDigest(), ECRYPTO_E_NO_USER);
  EXPECT_EQ(useKey(), ECRYPTO_E_NO_USER);
}

TEST_F(HandlesTest, ANewLoginInvalidatesTheOldHandles) {
  ASSERT_EQ(core.logout(), 0);
  loginUser();
  // The relogin dropped the old registrations, so the same addresses now count as unknown handles
  // rather than as having no user.
  EXPECT_EQ(useDigest(), ECRYPTO_E_HANDLE);
  EXPECT_EQ(useKey(), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.handleCount(), 0u);
}

TEST_F(HandlesTest, AHandleOfTheWrongKindIsNotRegistered) {
  std::uint8_t out[32];
  std::uint32_t n = sizeof out;
  auto* digestAsKey = reinterpret_cast<eCryptoKey*>(digest);
  auto* keyAsDigest = reinterpret_cast<eCryptoDigestContext*>(key);
  auto* keyAsPair = reinterpret_cast<eCryptoKeyPair*>(key);
  // Each real handle passed as another type is refused, so the registry checks the kind and not
  // only the address.
  EXPECT_EQ(core.encrypt(digestAsKey, eCryptoAes128Ecb, nullptr, 0, data, sizeof data, out, &n), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.digestUpdate(keyAsDigest, data, sizeof data), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.digitalSign(keyAsPair, 0, data, sizeof data, out, &n), ECRYPTO_E_HANDLE);
  // Both still work as what they are.
  EXPECT_EQ(useDigest(), 0);
  EXPECT_EQ(useKey(), 0);
}

// An address the module never gave out: used, it is refused; given to a
// destroy, nothing is written to it or freed, the caller's variable included.
TEST_F(HandlesTest, ForeignAddressesAreRefusedAndLeftAlone) {
  // 256 bytes filled with 0xa5 and copied beforehand, so any write by the module would show in the
  // final comparison.
  alignas(16) std::uint8_t foreign[256];
  std::memset(foreign, 0xa5, sizeof foreign);
  const Bytes before(foreign, foreign + sizeof foreign);
  auto* fDigest = reinterpret_cast<eCryptoDigestContext*>(foreign);
  auto* fKey = reinterpret_cast<eCryptoKey*>(foreign);
  auto* fPair = reinterpret_cast<eCryptoKeyPair*>(foreign);
  std::uint8_t out[64];
  std::uint32_t n = sizeof out;
  EXPECT_EQ(core.digestUpdate(fDigest, data, sizeof data), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.digestFinal(fDigest, out, 20), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.encrypt(fKey, eCryptoAes128Ecb, nullptr, 0, data, sizeof data, out, &n), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.wrapKey(fKey, 0, key, out, &n), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.exportPublicKey(fPair, out, &n), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.digitalVerify(fPair, 0, data, sizeof data, out, 40), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.destroyDigest(&fDigest), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.destroyKey(&fKey), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.destroyPublicKey(&fPair), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.destroyPrivateKey(&fPair), ECRYPTO_E_HANDLE);
  // Refused destroys leave the caller's pointers as they were.
  EXPECT_EQ(fDigest, reinterpret_cast<eCryptoDigestContext*>(foreign));
  EXPECT_EQ(fKey, reinterpret_cast<eCryptoKey*>(foreign));
  EXPECT_EQ(fPair, reinterpret_cast<eCryptoKeyPair*>(foreign));
  EXPECT_EQ(Bytes(foreign, foreign + sizeof foreign), before);
  // Two handles remain: SetUp's digest and key.
  EXPECT_EQ(core.handleCount(), 2u);
}

TEST_F(HandlesTest, DestroyNullsTheVariableAndUnregisters) {
  eCryptoKey* copy = key;
  ASSERT_EQ(core.destroyKey(&key), 0);
  EXPECT_EQ(key, nullptr);
  // The copy still holds the old address, which is no longer registered. The nulled variable and a
  // null pointer both count as bad arguments.
  EXPECT_EQ(core.destroyKey(&copy), ECRYPTO_E_HANDLE);
  EXPECT_EQ(core.destroyKey(&key), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.destroyKey(nullptr), ECRYPTO_E_ARGUMENT);
  ASSERT_EQ(core.destroyDigest(&digest), 0);
  EXPECT_EQ(digest, nullptr);
  EXPECT_EQ(core.handleCount(), 0u);
}

}  // namespace
