/*
 * Tests key wrapping in the core. WrapTest logs in a user before each test, and its wrap helper
 * sizes the output and trims it to what wrapKey wrote. The tests cover published vectors in both
 * directions, agreement with the openssl command line on random keys, rejection of changed bytes,
 * bad lengths and key types, and imported keys acting only as key-encrypting keys. Through the
 * g_secretFreed hook they also check that the work buffer is zeroed before it is freed on every
 * path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "module_fixture.h"
#include "openssl_runner.h"

namespace {

using kpt::g_secretFreed;
using kpttest::Bytes;
using kpttest::CoreTest;
using vtest::hex;

class WrapTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Every test in this fixture starts with the user logged in.
    loginUser();
  }
  // Wraps `key` under `kek`; the code, and the bytes on success.
  int wrap(eCryptoKey* kek, int type, eCryptoKey* key, Bytes* out, std::uint32_t room = 2048) {
    // n tells wrapKey how much it may write. On success the output is cut to the n it reported; on
    // failure it is emptied.
    out->assign(room, 0);
    std::uint32_t n = room;
    int r = core.wrapKey(kek, type, key, out->data(), &n);
    out->resize(r == 0 ? n : 0);
    return r;
  }
};

TEST_F(WrapTest, PublishedVectorsBothWays) {
  // Each of the six records gives a type, a kek, a key and the expected wrapped bytes.
  auto records = vtest::readRecords(kpttest::dataFile("rfc3394.txt"));
  ASSERT_EQ(records.size(), 6u);
  for (const auto& v : records) {
    SCOPED_TRACE(v.where);
    const int type = v.number("type", -1);
    eCryptoKey* kek = importKey(v.bytes("kek"));
    eCryptoKey* key = importKey(v.bytes("key"));
    Bytes wrapped;
    ASSERT_EQ(wrap(kek, type, key, &wrapped), 0);
    EXPECT_EQ(hex(wrapped), hex(v.bytes("wrapped")));
    // Unwrapped, the key wraps to the same bytes again: its bytes came back.
    eCryptoKey* back = nullptr;
    Bytes given = v.bytes("wrapped");
    // Unwraps the published bytes rather than the ones produced here, so both directions are
    // tested against the vector.
    ASSERT_EQ(core.unwrapKey(kek, type, given.data(), static_cast<std::uint32_t>(given.size()), &back), 0);
    Bytes again;
    ASSERT_EQ(wrap(kek, type, back, &again), 0);
    EXPECT_EQ(hex(again), hex(given));
  }
}

TEST_F(WrapTest, RandomKeysAgreeWithOpenssl) {
  // A fixed seed gives the same keys on every run.
  std::mt19937 rng(3394);
  const char* ciphers[] = {"id-aes128-wrap", "id-aes192-wrap", "id-aes256-wrap"};
  for (int type = 0; type < 3; ++type) {
    // Every length is a whole number of 8-byte blocks and at least two blocks.
    for (std::size_t length : {16u, 24u, 40u, 64u}) {
      SCOPED_TRACE(std::string(ciphers[type]) + " " + std::to_string(length));
      // The KEK length follows the type: 16, 24 and 32 bytes for types 0, 1 and 2, matching the
      // cipher names.
      Bytes kekBytes = vtest::randomBytes(rng, 16 + 8 * static_cast<std::size_t>(type));
      Bytes keyBytes = vtest::randomBytes(rng, length);
      eCryptoKey* kek = importKey(kekBytes);
      eCryptoKey* key = importKey(keyBytes);
      Bytes ours;
      ASSERT_EQ(wrap(kek, type, key, &ours), 0);
      // openssl gets the KEK through -K and the RFC 3394 initial value through -iv. Its output
      // must equal ours, and decrypting ours must give back the key.
      auto theirs = vtest::runOpenssl({"enc", std::string("-") + ciphers[type], "-K", hex(kekBytes), "-iv",
                                       "A6A6A6A6A6A6A6A6"},
                                      keyBytes);
      ASSERT_EQ(theirs.status, 0) << theirs.err;
      EXPECT_EQ(hex(ours), hex(theirs.out));
      auto plain = vtest::runOpenssl({"enc", "-d", std::string("-") + ciphers[type], "-K", hex(kekBytes), "-iv",
                                      "A6A6A6A6A6A6A6A6"},
                                     ours);
      ASSERT_EQ(plain.status, 0) << plain.err;
      EXPECT_EQ(hex(plain.out), hex(keyBytes));
    }
  }
}

TEST_F(WrapTest, EveryChangedByteFailsTheIntegrityCheck) {
  // A 32-byte key wraps to 40 bytes. Flipping bit 0x40 of each byte in turn must fail the unwrap
  // and leave out null.
  eCryptoKey* kek = importKey(Bytes(16, 0x11));
  eCryptoKey* key = importKey(Bytes(32, 0x22));
  Bytes wrapped;
  ASSERT_EQ(wrap(kek, eCryptoKekAes128, key, &wrapped), 0);
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    Bytes changed = wrapped;
    changed[i] ^= 0x40;
    eCryptoKey* out = nullptr;
    EXPECT_EQ(core.unwrapKey(kek, eCryptoKekAes128, changed.data(), static_cast<std::uint32_t>(changed.size()), &out),
              ECRYPTO_E_UNWRAP)
        << "byte " << i;
    EXPECT_EQ(out, nullptr);
  }
  // Only the KEK and the key remain, so no failed unwrap left a handle behind.
  EXPECT_EQ(core.handleCount(), 2u);
}

TEST_F(WrapTest, TooSmallAnOutputSaysHowMuchIsNeeded) {
  eCryptoKey* kek = importKey(Bytes(16, 1));
  eCryptoKey* key = importKey(Bytes(16, 2));
  std::uint8_t out[10];
  std::uint32_t n = sizeof out;
  EXPECT_EQ(core.wrapKey(kek, eCryptoKekAes128, key, out, &n), ECRYPTO_E_BUFFER);
  // Given 10 bytes of room, wrapKey refuses and writes the needed size into n. A 16-byte key needs
  // 24, one 8-byte block more than the key.
  EXPECT_EQ(n, 24u);
}

TEST_F(WrapTest, LengthsThatCannotBeWrappedOrUnwrapped) {
  eCryptoKey* kek = importKey(Bytes(32, 1));
  // Wrapping: fewer than two blocks, or a partial block that would be lost.
  for (std::size_t length : {1u, 8u, 15u, 20u, 33u}) {
    eCryptoKey* key = importKey(Bytes(length, 3));
    Bytes out;
    EXPECT_EQ(wrap(kek, eCryptoKekAes256, key, &out), ECRYPTO_E_WRAP_LENGTH) << length;
  }
  // Unwrapping: below three blocks or not whole blocks, refused before any
  // arithmetic on the length.
  Bytes wrapped(64, 0x33);
  // Lengths 0, 7, 8 and 16 are below three blocks (24 bytes); 23, 25 and 31 are not multiples of
  // 8.
  for (std::uint32_t length : {0u, 7u, 8u, 16u, 23u, 25u, 31u}) {
    eCryptoKey* out = nullptr;
    EXPECT_EQ(core.unwrapKey(kek, eCryptoKekAes256, wrapped.data(), length, &out), ECRYPTO_E_WRAP_LENGTH) << length;
  }
  // More than 1024 key bytes would come out.
  Bytes huge(1024 + 16, 0);
  eCryptoKey* out = nullptr;
  // 1040 wrapped bytes, a valid multiple of 8, would unwrap to 1032 key bytes, so the length
  // passes its checks but the result is too large.
  EXPECT_EQ(core.unwrapKey(kek, eCryptoKekAes256, huge.data(), static_cast<std::uint32_t>(huge.size()), &out),
            ECRYPTO_E_BUFFER);
}

TEST_F(WrapTest, KeyTypesAndKeyLengths) {
  eCryptoKey* shortKek = importKey(Bytes(16, 1));
  eCryptoKey* key = importKey(Bytes(16, 2));
  Bytes out;
  // A 16-byte KEK is too short for the 192-bit type. Types 3 and -1 fall outside 0 to 2, and a
  // null KEK, a null length pointer or a null output are argument errors.
  EXPECT_EQ(wrap(shortKek, eCryptoKekAes192, key, &out), ECRYPTO_E_KEY_SHORT);
  EXPECT_EQ(wrap(shortKek, 3, key, &out), ECRYPTO_E_ALGORITHM);
  EXPECT_EQ(wrap(shortKek, -1, key, &out), ECRYPTO_E_ALGORITHM);
  EXPECT_EQ(wrap(nullptr, 0, key, &out), ECRYPTO_E_ARGUMENT);
  std::uint32_t n = 64;
  EXPECT_EQ(core.wrapKey(shortKek, 0, key, out.data(), nullptr), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.wrapKey(shortKek, 0, key, nullptr, &n), ECRYPTO_E_ARGUMENT);
}

// An imported key only wraps: it is refused for data and still wraps.
TEST_F(WrapTest, AnImportedKeyWrapsButEncryptsNothing) {
  eCryptoKey* kek = importKey(Bytes(16, 9));
  const std::uint8_t data[16] = {};
  std::uint8_t out[32];
  std::uint32_t n = sizeof out;
  EXPECT_EQ(core.encrypt(kek, eCryptoAes128Ecb, nullptr, 0, data, sizeof data, out, &n), ECRYPTO_E_KEK_ONLY);
  EXPECT_EQ(core.decrypt(kek, eCryptoAes128Ecb, nullptr, 0, data, sizeof data, out, &n), ECRYPTO_E_KEK_ONLY);
  eCryptoKey* key = importKey(Bytes(16, 2));
  Bytes wrapped;
  EXPECT_EQ(wrap(kek, eCryptoKekAes128, key, &wrapped), 0);
  // What it unwraps is a data key.
  eCryptoKey* dataKey = nullptr;
  // The key that comes out of the unwrap is accepted by encrypt, unlike the KEK that wrapped it.
  ASSERT_EQ(core.unwrapKey(kek, 0, wrapped.data(), static_cast<std::uint32_t>(wrapped.size()), &dataKey), 0);
  n = sizeof out;
  EXPECT_EQ(core.encrypt(dataKey, eCryptoAes128Ecb, nullptr, 0, data, sizeof data, out, &n), 0);
}

// What the wrap and unwrap leave of their work buffer when they free it,
// however they end: a key's blocks must never linger in freed memory.
struct FreedBuffer {
  std::size_t size;
  bool wiped;
};
std::vector<FreedBuffer> g_freed;

// Records the size of each freed secret buffer and whether every byte was zero at that moment.
void noteFreed(const std::uint8_t* p, std::size_t n) {
  g_freed.push_back({n, std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; })});
}

TEST_F(WrapTest, TheWorkBufferIsWipedOnEveryPath) {
  eCryptoKey* kek = importKey(Bytes(16, 0x11));
  eCryptoKey* key = importKey(Bytes(16, 0x22));
  Bytes wrapped;
  ASSERT_EQ(wrap(kek, eCryptoKekAes128, key, &wrapped), 0);
  Bytes altered = wrapped;
  // Flipping one bit lets the unwrap reach the integrity check and fail there.
  altered[3] ^= 0x01;
  struct Case {
    const char* path;
    std::function<int()> run;
    int code;
  };
  eCryptoKey* out = nullptr;
  auto unwrap = [&](const Bytes& bytes) {
    return core.unwrapKey(kek, eCryptoKekAes128, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &out);
  };
  const Case cases[] = {
      {"wrap",
       [&] {
         Bytes o;
         return wrap(kek, eCryptoKekAes128, key, &o);
       },
       ECRYPTO_OK},
      {"unwrap", [&] { return unwrap(wrapped); }, ECRYPTO_OK},
      {"unwrap of altered bytes", [&] { return unwrap(altered); }, ECRYPTO_E_UNWRAP},
      // The cipher key and the work buffer are had; the new key's memory is not.
      {"unwrap out of memory",
       [&] {
         // Lets two allocations succeed and fails the third.
         core.failAllocationsAfter(2);
         return unwrap(wrapped);
       },
       ECRYPTO_E_MEMORY},
  };
  // The hook is set only around the loop. Each case must free exactly one buffer of 24 bytes, the
  // wrapped size of a 16-byte key, and every byte of it must be zero.
  g_secretFreed = noteFreed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_freed.clear();
    EXPECT_EQ(c.run(), c.code);
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0].size, 24u);
    EXPECT_TRUE(g_freed[0].wiped);
  }
  // Cleared so that later tests do not call noteFreed or fill g_freed.
  g_secretFreed = nullptr;
}

}  // namespace
