/*
 * Stress test of the module's handle and login bookkeeping. Four worker threads loop over
 * encryption, SHA-1 updates, signing, and key creation with destruction, while the test thread
 * cycles logout and login. Every return code goes into a shared set under a mutex. Each worker
 * keeps its own handle and replaces it whenever a call on it fails. The workers stop once an
 * atomic flag is raised after the last login cycle, and the tests then check the codes seen and
 * the module's final state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "module_fixture.h"

namespace {

using kpttest::Bytes;
using kpttest::userCert;

// Four workers encrypt, digest, sign, and make and destroy keys while a
// fifth thread logs the user out and in. Every answer must be one a caller
// can meet in that race: done, the handle is gone, or nobody is logged in.
class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core.powerUp();
    ASSERT_EQ(core.login(eCryptoRoleUser, userCert().data()), 0);
  }

  // All five threads call this, so the set is guarded by seenLock; only distinct codes are kept,
  // not how often each occurred.
  void note(int code) {
    std::lock_guard<std::mutex> g(seenLock);
    seen.insert(code);
  }

  // Runs the workers until the login thread has made `cycles` rounds; the
  // hook runs on the login thread after the given round.
  void race(int cycles, int hookAfter, const std::function<void()>& hook) {
    std::atomic<bool> done{false};
    const std::uint8_t data[48] = {1, 2, 3};
    // Each worker repeats its step until done is set after the last cycle; each handle pointer
    // below is read and written by one worker only.
    auto worker = [&](const std::function<void()>& step) {
      while (!done.load()) step();
    };
    eCryptoKey* cipherKey = nullptr;
    eCryptoDigestContext* digest = nullptr;
    eCryptoKeyPair* pair = nullptr;
    std::vector<std::thread> threads;
    // When there is no key yet, or an encryption with it fails (handle gone after a relogin, or no
    // user), a fresh 16-byte key is made. The failed call's code is not recorded, only the
    // retry's.
    threads.emplace_back(worker, [&] {
      std::uint8_t out[64];
      std::uint32_t n = sizeof out;
      if (cipherKey == nullptr || core.encrypt(cipherKey, eCryptoAes128Cbc, data, 16, data, 32, out, &n) != 0) {
        eCryptoKey* k = nullptr;
        note(core.generateKey(&k, 16));
        cipherKey = k;
      }
      if (cipherKey != nullptr) note(core.encrypt(cipherKey, eCryptoAes128Cbc, data, 16, data, 32, out, &n));
    });
    threads.emplace_back(worker, [&] {
      if (digest == nullptr || core.digestUpdate(digest, data, sizeof data) != 0) {
        eCryptoDigestContext* d = nullptr;
        note(core.digestInit(&d, ECRYPTO_DIGEST_SHA1));
        digest = d;
      }
      if (digest != nullptr) note(core.digestUpdate(digest, data, sizeof data));
    });
    threads.emplace_back(worker, [&] {
      std::uint8_t sig[40];
      std::uint32_t n = sizeof sig;
      if (pair == nullptr || core.digitalSign(pair, 0, data, sizeof data, sig, &n) != 0) {
        eCryptoKeyPair *pub = nullptr, *priv = nullptr;
        note(core.generateKeyPair(&pub, &priv, 0, 512));
        pair = priv;
      }
      // Reset because the sign call in the condition above may have rewritten n.
      n = sizeof sig;
      if (pair != nullptr) note(core.digitalSign(pair, 0, data, sizeof data, sig, &n));
    });
    // Creates and destroys a 24-byte key every step, so destroyKey also races the logout.
    threads.emplace_back(worker, [&] {
      eCryptoKey* k = nullptr;
      int r = core.generateKey(&k, 24);
      note(r);
      if (r == 0) note(core.destroyKey(&k));
    });
    // Each round is a logout then a login; the yields give the workers a chance to run while
    // nobody is logged in and again after the relogin.
    for (int i = 0; i < cycles; ++i) {
      note(core.logout());
      std::this_thread::yield();
      note(core.login(eCryptoRoleUser, userCert().data()));
      if (i == hookAfter) hook();
      std::this_thread::yield();
    }
    done = true;
    for (auto& t : threads) t.join();
  }

  kpt::Module core;
  std::mutex seenLock;
  std::set<int> seen;
};

TEST_F(ConcurrencyTest, LogoutsRaceOperations) {
  race(12, -1, [] {});
  for (int code : seen) EXPECT_TRUE(code == 0 || code == ECRYPTO_E_HANDLE || code == ECRYPTO_E_NO_USER) << code;
  EXPECT_TRUE(seen.count(0));
  // State 7 at the end, because every round finishes with a user login.
  EXPECT_EQ(core.state(), 7u);
}

TEST_F(ConcurrencyTest, ExhaustedMemoryMidwayFreezesTheModuleAndDestroysEveryHandle) {
  // With hookAfter 3, allocations are broken after the fourth login and four more rounds run
  // against it. The module must then end in state 8 with the memory error recorded and no handle
  // left.
  race(8, 3, [this] { core.failAllocationsAfter(0); });
  for (int code : seen) {
    EXPECT_TRUE(code == 0 || code == ECRYPTO_E_HANDLE || code == ECRYPTO_E_NO_USER || code == ECRYPTO_E_MEMORY)
        << code;
  }
  EXPECT_TRUE(seen.count(ECRYPTO_E_MEMORY));
  EXPECT_EQ(core.state(), 8u);
  EXPECT_EQ(core.getLastError(), ECRYPTO_E_MEMORY);
  EXPECT_EQ(core.handleCount(), 0u);
}

}  // namespace
