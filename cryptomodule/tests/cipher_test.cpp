/*
 * Checks the module's encrypt and decrypt against the openssl command-line tool, and against fixed
 * cases for arguments, key lengths and buffer sizes. Each test logs in as the user in SetUp and
 * goes through run(). run() fills the output with 0xee first, so a test can see which bytes were
 * written; it keeps the returned length in lastLength whatever the result, and trims the output
 * only on success. kVariants pairs each padded algorithm code with its openssl cipher name, key
 * size and block size, and opensslArgs turns one row into the matching enc command line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "module_fixture.h"
#include "openssl_runner.h"

namespace {

using kpttest::Bytes;
using kpttest::CoreTest;
using vtest::hex;

// legacy marks single DES, for which opensslArgs loads the legacy provider next to the default
// one.
struct Variant {
  int algorithm;  // padded; eCryptoNoPadding is added for the other half
  const char* openssl;
  std::size_t keyBytes;
  std::size_t block;
  bool cbc;
  bool legacy;
};

const Variant kVariants[] = {
    {eCryptoDesCbc, "des-cbc", 8, 8, true, true},          {eCryptoDesEcb, "des-ecb", 8, 8, false, true},
    {eCryptoTdesCbc, "des-ede3-cbc", 24, 8, true, false},  {eCryptoTdesEcb, "des-ede3", 24, 8, false, false},
    {eCryptoAes128Cbc, "aes-128-cbc", 16, 16, true, false}, {eCryptoAes128Ecb, "aes-128-ecb", 16, 16, false, false},
    {eCryptoAes192Cbc, "aes-192-cbc", 24, 16, true, false}, {eCryptoAes192Ecb, "aes-192-ecb", 24, 16, false, false},
    {eCryptoAes256Cbc, "aes-256-cbc", 32, 16, true, false}, {eCryptoAes256Ecb, "aes-256-ecb", 32, 16, false, false},
};

class CipherTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    loginUser();
  }
  // room is both the buffer size and the length passed in. An empty iv goes in as a null pointer
  // with length 0.
  int run(bool decrypt, eCryptoKey* key, int algorithm, const Bytes& iv, const Bytes& in, Bytes* out,
          std::uint32_t room) {
    out->assign(room, 0xee);
    std::uint32_t n = room;
    const std::uint8_t* ivp = iv.empty() ? nullptr : iv.data();
    auto ivn = static_cast<std::uint32_t>(iv.size());
    auto len = static_cast<std::uint32_t>(in.size());
    int r = decrypt ? core.decrypt(key, algorithm, ivp, ivn, in.data(), len, out->data(), &n)
                    : core.encrypt(key, algorithm, ivp, ivn, in.data(), len, out->data(), &n);
    lastLength = n;
    if (r == 0) out->resize(n);
    return r;
  }
  std::uint32_t lastLength = 0;
};

// Key and IV are written as hex of only keyBytes and block bytes, so one 32-byte key serves every
// variant. For decryption, -d goes right after enc.
std::vector<std::string> opensslArgs(const Variant& v, bool decrypt, bool padded, const Bytes& key, const Bytes& iv) {
  std::vector<std::string> a{"enc", std::string("-") + v.openssl, "-K", hex(key.data(), v.keyBytes)};
  if (decrypt) a.insert(a.begin() + 1, "-d");
  if (v.cbc) {
    a.push_back("-iv");
    a.push_back(hex(iv.data(), v.block));
  }
  if (!padded) a.push_back("-nopad");
  if (v.legacy) {
    for (const char* p : {"-provider", "legacy", "-provider", "default"}) a.push_back(p);
  }
  return a;
}

// The ten algorithms with and without padding, each way against OpenSSL.
TEST_F(CipherTest, TwentyVariantsAgreeWithOpenssl) {
  // A fixed seed makes every run use the same key, IVs and data.
  std::mt19937 rng(104);
  const Bytes keyBytes = vtest::randomBytes(rng, 32);
  eCryptoKey* key = dataKey(keyBytes);
  ASSERT_NE(key, nullptr);
  for (const Variant& v : kVariants) {
    for (bool padded : {true, false}) {
      SCOPED_TRACE(std::string(v.openssl) + (padded ? " padded" : " unpadded"));
      const int algorithm = v.algorithm | (padded ? 0 : eCryptoNoPadding);
      const Bytes iv = vtest::randomBytes(rng, v.block);
      // 37 bytes is not a whole number of blocks for either cipher, so padding is exercised;
      // unpadded data is three whole blocks.
      const Bytes plain = vtest::randomBytes(rng, padded ? 37 : 3 * v.block);
      Bytes ours;
      // 128 bytes of room covers the largest output, 37 bytes padded to 48.
      ASSERT_EQ(run(false, key, algorithm, v.cbc ? iv : Bytes{}, plain, &ours, 128), 0);
      auto theirs = vtest::runOpenssl(opensslArgs(v, false, padded, keyBytes, iv), plain);
      ASSERT_EQ(theirs.status, 0) << theirs.err;
      EXPECT_EQ(hex(ours), hex(theirs.out));
      // OpenSSL's ciphertext of other data, decrypted by the module.
      const Bytes other = vtest::randomBytes(rng, padded ? 2 * v.block : 2 * v.block);
      auto sealed = vtest::runOpenssl(opensslArgs(v, false, padded, keyBytes, iv), other);
      ASSERT_EQ(sealed.status, 0) << sealed.err;
      Bytes back;
      ASSERT_EQ(run(true, key, algorithm, v.cbc ? iv : Bytes{}, sealed.out, &back, 128), 0);
      EXPECT_EQ(hex(back), hex(other));
    }
  }
}

// Decryption with padding: the pad byte must be 1 to a block and repeated;
// otherwise 325, the out length as it was, and nothing of the plaintext out.
TEST_F(CipherTest, BadPaddingIsRefusedAndRevealsNothing) {
  // One 32-byte key; each variant takes its first keyBytes.
  const Bytes keyBytes(32, 0x42);
  eCryptoKey* key = dataKey(keyBytes);
  struct Case {
    const char* what;
    const Variant* variant;
    Bytes lastBlock;
  };
  const Variant& aes = kVariants[5];  // AES-128-ECB
  const Variant& des = kVariants[1];  // DES-ECB
  Bytes mixed(16, 3);
  mixed[14] = 4;
  const std::vector<Case> cases = {
      {"pad byte 0", &aes, Bytes(16, 0)},
      {"pad byte 0x11", &aes, Bytes(16, 0x11)},
      {"a block and one more", &aes, Bytes(16, 17)},
      {"mixed pad bytes", &aes, mixed},
      {"DES pad byte 9", &des, Bytes(8, 9)},
      {"DES pad byte 0", &des, Bytes(8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A block of 0x61 bytes followed by the crafted last block is encrypted by openssl without
    // padding, then decrypted with the padded algorithm, so the module reads the crafted bytes as
    // the pad.
    Bytes plain(c.variant->block, 0x61);
    plain.insert(plain.end(), c.lastBlock.begin(), c.lastBlock.end());
    auto sealed = vtest::runOpenssl(opensslArgs(*c.variant, false, false, keyBytes, {}), plain);
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    Bytes out;
    EXPECT_EQ(run(true, key, c.variant->algorithm, {}, sealed.out, &out, 64), ECRYPTO_E_PADDING);
    // A refused decryption leaves the out length at the 64 passed in.
    EXPECT_EQ(lastLength, 64u);
    // Where the plaintext would have gone is zeros; beyond it, untouched.
    Bytes expected(64, 0xee);
    // The module wipes exactly the length of the ciphertext, here two blocks.
    std::fill(expected.begin(), expected.begin() + static_cast<long>(sealed.out.size()), 0);
    EXPECT_EQ(hex(out), hex(expected));
  }
}

TEST_F(CipherTest, ArgumentsKeysAndLengths) {
  eCryptoKey* key = dataKey(Bytes(16, 5));
  const Bytes block16(16, 1), bytes20(20, 2), iv8(8, 3);
  Bytes out;
  // AES-128-CBC: 16 bytes become 32 and come back as 16.
  ASSERT_EQ(run(false, key, eCryptoAes128Cbc, Bytes(16, 0), block16, &out, 64), 0);
  EXPECT_EQ(out.size(), 32u);
  Bytes back;
  ASSERT_EQ(run(true, key, eCryptoAes128Cbc, Bytes(16, 0), out, &back, 64), 0);
  EXPECT_EQ(back, block16);
  // Unpadded data that is not whole blocks: the library's argument code.
  EXPECT_EQ(run(false, key, eCryptoAes128Ecb | eCryptoNoPadding, {}, bytes20, &out, 64),
            ECRYPTO_LIBRARY_ERROR(0x80000003u));
  // An IV shorter than a block for CBC; ECB needs none.
  EXPECT_EQ(run(false, key, eCryptoDesCbc, Bytes(4, 0), block16, &out, 64), ECRYPTO_E_ARGUMENT);
  // DES takes only the first 8 of the key's 16 bytes, so this key serves DES but not triple DES.
  EXPECT_EQ(run(false, key, eCryptoDesEcb, {}, block16, &out, 64), 0);
  // A key too short for triple DES.
  EXPECT_EQ(run(false, key, eCryptoTdesCbc, iv8, block16, &out, 64), ECRYPTO_E_KEY_SHORT);
  // Too small an output: refused, the length untouched.
  EXPECT_EQ(run(false, key, eCryptoAes128Ecb, {}, block16, &out, 31), ECRYPTO_E_BUFFER);
  EXPECT_EQ(lastLength, 31u);
  // Decryption needs room equal to the input, here 32 bytes.
  EXPECT_EQ(run(true, key, eCryptoAes128Ecb, {}, Bytes(32, 0), &out, 31), ECRYPTO_E_BUFFER);
  // Algorithms that are none of the twenty.
  for (int algorithm : {0, 11, 0x80, 0x8B, 0x100 + 5, -1}) {
    EXPECT_EQ(run(false, key, algorithm, {}, block16, &out, 64), ECRYPTO_E_ALGORITHM) << algorithm;
  }
  // Null pointers and empty data.
  std::uint32_t n = 64;
  std::uint8_t buf[64];
  EXPECT_EQ(core.encrypt(key, eCryptoAes128Ecb, nullptr, 0, nullptr, 16, buf, &n), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.encrypt(key, eCryptoAes128Ecb, nullptr, 0, buf, 0, buf, &n), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.encrypt(key, eCryptoAes128Ecb, nullptr, 0, buf, 16, nullptr, &n), ECRYPTO_E_ARGUMENT);
  EXPECT_EQ(core.encrypt(key, eCryptoAes128Ecb, nullptr, 0, buf, 16, buf, nullptr), ECRYPTO_E_ARGUMENT);
  // A null IV with a non-zero IV length is refused before the algorithm is even looked up.
  EXPECT_EQ(core.encrypt(key, eCryptoAes128Cbc, nullptr, 16, buf, 16, buf, &n), ECRYPTO_E_ARGUMENT);
  // A null key is refused before its registration is checked.
  EXPECT_EQ(core.encrypt(nullptr, eCryptoAes128Ecb, nullptr, 0, buf, 16, buf, &n), ECRYPTO_E_ARGUMENT);
}

TEST_F(CipherTest, TheCallersIvIsNotChanged) {
  eCryptoKey* key = dataKey(Bytes(16, 5));
  const Bytes iv(16, 0x77);
  Bytes ivCopy = iv, out;
  // The module chains on a copy, so the caller's IV comes back as it went in.
  ASSERT_EQ(run(false, key, eCryptoAes128Cbc, ivCopy, Bytes(48, 1), &out, 64), 0);
  EXPECT_EQ(ivCopy, iv);
}

}  // namespace
