// Argument checks, chaining across calls and wiping of the key objects.
#include <gtest/gtest.h>

#include <cstring>

#include "vumo/aes/aes_hw.h"
#include "cipher_adapter.h"
#include "vumo/object_internal.h"

namespace vtest {
namespace {

// Each row must be refused with VUMO_E_ARGUMENT, and no refused call may set h.
TEST(CipherApi, KeyFunctionsRefuseBadSizes) {
  TestCtx ctx;
  uint8_t k[300] = {1};
  void* h = nullptr;
  // Another library object in place of the context.
  auto other = makeCipher(ctx.get(), "rc4", Bytes(4, 1), 0);
  // An rc4 key handle passed as a context must be rejected as the wrong kind of object.
  auto* notCtx = static_cast<Vumo_ctx*>(other->key());
  struct Row {
    const char* what;
    int32_t rc;
  };
  // Each call runs while the array is built, so all are made before any check.
  const Row rows[] = {
      {"aes key 20", Vumo_aesNewKey(&h, ctx.get(), 0, k, 20, 16)},
      {"aes block 20", Vumo_aesNewKey(&h, ctx.get(), 0, k, 16, 20)},
      {"aes reserved", Vumo_aesNewKey(&h, ctx.get(), 1, k, 16, 16)},
      {"des 12", Vumo_desNewKey(&h, ctx.get(), 0, k, 12)},
      {"rc2 0 bytes", Vumo_rc2NewKey(&h, ctx.get(), 0, k, 0, 64)},
      {"rc2 129 bytes", Vumo_rc2NewKey(&h, ctx.get(), 0, k, 129, 64)},
      {"rc2 0 bits", Vumo_rc2NewKey(&h, ctx.get(), 0, k, 8, 0)},
      {"rc2 1025 bits", Vumo_rc2NewKey(&h, ctx.get(), 0, k, 8, 1025)},
      {"rc5 0 rounds", Vumo_rc5NewKey(&h, ctx.get(), 0, k, 16, 0)},
      {"rc5 257 bytes", Vumo_rc5NewKey(&h, ctx.get(), 0, k, 257, 12)},
      {"rc5w 256 rounds", Vumo_rc5wNewKey(&h, ctx.get(), 0, k, 16, 256)},
      {"rc4 empty key", Vumo_rc4NewKey(&h, ctx.get(), 0, k, 0)},
      {"not a context", Vumo_desNewKey(&h, notCtx, 0, k, 8)},
      {"null context", Vumo_aesNewKey(&h, nullptr, 0, k, 16, 16)},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.rc, VUMO_E_ARGUMENT) << r.what;
  }
  EXPECT_EQ(h, nullptr);
  // The extremes that are allowed.
  EXPECT_EQ(Vumo_rc5NewKey(&h, ctx.get(), 0, k, 256, 255), 0);
  EXPECT_EQ(Vumo_rc2NewKey(&h, ctx.get(), 0, k, 128, 1024), 0);
  EXPECT_EQ(Vumo_rc4NewKey(&h, ctx.get(), 0, k, 1), 0);
  Vumo_release(&h);
}

TEST(CipherApi, CryptRefusesWrongKeyAndPartialBlocksWritingNothing) {
  TestCtx ctx;
  auto des = makeCipher(ctx.get(), "des", Bytes(8, 3), 0);
  auto aes = makeCipher(ctx.get(), "aes", Bytes(16, 3), 16);
  Bytes in(16, 0x55), out(16, 0xEE);
  // 12 bytes is not a whole DES block: refused, and out keeps its fill.
  EXPECT_EQ(Vumo_desCrypt(des->key(), 0, nullptr, in.data(), out.data(), 12), VUMO_E_ARGUMENT);
  EXPECT_EQ(out, Bytes(16, 0xEE));
  // Each crypt function checks the key's kind: a DES key to AES, an AES key to DES or RC4, and a
  // null key are all refused.
  EXPECT_EQ(Vumo_aesCrypt(des->key(), 0, nullptr, in.data(), out.data(), 16), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_desCrypt(aes->key(), 0, nullptr, in.data(), out.data(), 16), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_rc2Crypt(nullptr, 0, nullptr, in.data(), out.data(), 16), VUMO_E_ARGUMENT);
  EXPECT_EQ(Vumo_rc4Crypt(aes->key(), in.data(), out.data(), 16), VUMO_E_ARGUMENT);
  EXPECT_EQ(out, Bytes(16, 0xEE));
  // A zero-length call with null buffers returns the block size, 16 here.
  EXPECT_EQ(Vumo_aesCrypt(aes->key(), 0, nullptr, nullptr, nullptr, 0), 16);
  // The temporary key lives until the end of this statement; 12-round rc5w reports a 16-byte
  // block.
  EXPECT_EQ(Vumo_rc5wCrypt(makeCipher(ctx.get(), "rc5w", Bytes(8, 1), 12)->key(), 0, nullptr, nullptr, nullptr, 0),
            16);
}

TEST(CipherApi, CbcChainsAcrossCallsAndWorksInPlace) {
  std::mt19937 rng(0xCBCu);
  TestCtx ctx;
  const std::pair<const char*, int> algs[] = {{"aes", 16}, {"aes", 24}, {"aes", 32}, {"des", 0},
                                              {"rc2", 64}, {"rc5", 12}, {"rc5w", 16}};
  for (auto [alg, param] : algs) {
    SCOPED_TRACE(alg);
    Bytes key = randomBytes(rng, 16);
    auto c = makeCipher(ctx.get(), alg, key, param);
    ASSERT_TRUE(c);
    size_t b = static_cast<size_t>(c->blockSize());
    Bytes iv = randomBytes(rng, b), pt = randomBytes(rng, 2 * b);
    Bytes once(2 * b), twice(2 * b);
    Bytes iv1 = iv, iv2 = iv;
    c->crypt(false, iv1.data(), pt.data(), once.data(), 2 * b);
    // Both one-block calls share iv2, which each call leaves holding the chaining value, so
    // together they must equal one two-block call and end with the same iv.
    c->crypt(false, iv2.data(), pt.data(), twice.data(), b);
    c->crypt(false, iv2.data(), pt.data() + b, twice.data() + b, b);
    EXPECT_EQ(hex(once), hex(twice));
    EXPECT_EQ(hex(iv1), hex(iv2));
    // In place, both directions.
    Bytes buf = pt, iv3 = iv;
    c->crypt(false, iv3.data(), buf.data(), buf.data(), buf.size());
    EXPECT_EQ(hex(buf), hex(once));
    iv3 = iv;
    // Decrypting in place from the original iv restores the plaintext.
    c->crypt(true, iv3.data(), buf.data(), buf.data(), buf.size());
    EXPECT_EQ(hex(buf), hex(pt));
  }
}

TEST(CipherApi, AesInstructionAndTablePathsAgree) {
  if (!vumo::rijndael::hw::available()) {
    GTEST_SKIP() << "no AES instructions on this processor";
  }
  std::mt19937 rng(0xAE5u);
  TestCtx ctx;
  for (int keyLen : {16, 24, 32}) {
    auto c = makeCipher(ctx.get(), "aes", randomBytes(rng, static_cast<size_t>(keyLen)), 16);
    // 67 blocks, an odd count, in one call per mode.
    Bytes pt = randomBytes(rng, 16 * 67), iv = randomBytes(rng, 16);
    for (bool decrypt : {false, true}) {
      for (bool cbc : {false, true}) {
        Bytes hw(pt.size()), sw(pt.size()), ivh = iv, ivs = iv;
        c->crypt(decrypt, cbc ? ivh.data() : nullptr, pt.data(), hw.data(), pt.size());
        // Same key object on the table path; the instructions are turned back on right after, so
        // later cases and tests use them again.
        vumo::rijndael::hw::setDisabled(true);
        c->crypt(decrypt, cbc ? ivs.data() : nullptr, pt.data(), sw.data(), pt.size());
        vumo::rijndael::hw::setDisabled(false);
        EXPECT_EQ(hex(hw), hex(sw)) << keyLen << (decrypt ? " decrypt" : " encrypt") << (cbc ? " cbc" : " ecb");
        EXPECT_EQ(hex(ivh), hex(ivs));
      }
    }
  }
}

// Every key object's memory reads as zeros before it is freed.
std::vector<std::pair<const void*, size_t>>* g_freed;
// Reset at the start of the test; observe ANDs every byte of each freed block into it.
bool g_allZero = true;
// Hook for Vumo_beforeFree: sees each block just before it is freed, notes whether all its bytes
// are zero and records it.
void observe(const void* block, size_t size) {
  const auto* p = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < size; ++i) g_allZero &= p[i] == 0;
  g_freed->emplace_back(block, size);
}

TEST(CipherApi, KeysAreWipedWhenReleasedAlsoThroughTheStream) {
  TestCtx ctx;
  std::vector<std::pair<const void*, size_t>> freed;
  g_freed = &freed;
  g_allZero = true;
  // Installed before any key is made and removed before the checks, so other tests run without it.
  Vumo_beforeFree = observe;
  for (const char* alg : {"aes", "des", "rc2", "rc4", "rc5", "rc5w"}) {
    // Each temporary is destroyed at once, releasing its key: six frees. 16 is the AES block size;
    // the rest get 64, which des and rc4 do not take.
    makeCipher(ctx.get(), alg, Bytes(16, 0xA5), alg == std::string("aes") ? 16 : 64);
  }
  Vumo_cipher s;
  auto c = makeCipher(ctx.get(), "aes", Bytes(16, 0xA5), 16);
  // release hands the key to the stream, so only Vumo_cipherFree frees it: the seventh free, which
  // also nulls s.key.
  ASSERT_EQ(Vumo_cipherInit(&s, c->release(), Vumo_aesCrypt), 0);
  Vumo_cipherFree(&s);
  Vumo_beforeFree = nullptr;
  // The context is released only when ctx leaves scope, after this count.
  EXPECT_EQ(freed.size(), 7u);
  EXPECT_TRUE(g_allZero);
  EXPECT_EQ(s.key, nullptr);
}

}  // namespace
}  // namespace vtest
