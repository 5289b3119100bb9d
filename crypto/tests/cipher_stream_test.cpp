// The streaming layer: split points, held-back blocks, padding and errors.
#include <gtest/gtest.h>

#include "cipher_adapter.h"

namespace vtest {
namespace {

// Holds one cipher state for a single run: the constructor passes the test cipher's key and block
// function to Vumo_cipherInit, then sets the mode and IV, and the destructor frees the state.
struct Stream {
  Vumo_cipher s{};
  Stream(std::unique_ptr<TestCipher> c, int32_t mode, const Bytes& iv) {
    EXPECT_EQ(Vumo_cipherInit(&s, c->key(), c->fn()), 0);
    c->release();
    EXPECT_EQ(Vumo_cipherSetMode(&s, mode, iv.data()), 0);
  }
  ~Stream() { Vumo_cipherFree(&s); }
  // Feeds the pieces and Final; returns the output, or the first code.
  Bytes run(const Bytes& in, const std::vector<size_t>& cuts, int32_t* code = nullptr) {
    Bytes out(in.size() + 64);
    size_t at = 0, written = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    for (size_t end : ends) {
      int32_t n = Vumo_cipherUpdate(&s, in.data() + at, static_cast<int32_t>(end - at), out.data() + written);
      if (n < 0) {
        if (code) *code = n;
        return {};
      }
      written += static_cast<size_t>(n);
      at = end;
    }
    int32_t f = Vumo_cipherFinal(&s, out.data() + written);
    if (code) *code = f < 0 ? f : 0;
    if (f < 0) return {};
    out.resize(written + static_cast<size_t>(f));
    return out;
  }
};

// param is passed unchanged as makeCipher's last argument, the same value cipher_vectors_test
// reads from a record's block, bits or rounds field.
struct Alg {
  const char* name;
  int keyLen;
  int param;
};
const Alg kAlgs[] = {{"aes", 16, 16}, {"aes", 32, 24}, {"aes", 24, 32}, {"des", 24, 0},
                     {"rc2", 16, 128}, {"rc5", 16, 12}, {"rc5w", 24, 24}};

TEST(CipherStream, EverySplitPointGivesTheSameOutput) {
  std::mt19937 rng(0x5717u);
  TestCtx ctx;
  for (const auto& a : kAlgs) {
    for (int32_t mode : {0, VUMO_CIPHER_PAD}) {
      SCOPED_TRACE(std::string(a.name) + (mode != 0 ? " padded" : " raw"));
      Bytes key = randomBytes(rng, static_cast<size_t>(a.keyLen));
      auto probe = makeCipher(ctx.get(), a.name, key, a.param);
      ASSERT_TRUE(probe);
      size_t b = static_cast<size_t>(probe->blockSize());
      Bytes iv = randomBytes(rng, b);
      // Padded input of 3b+5 bytes leaves b-5 pad bytes to reach four blocks: for b = 16 that is
      // 53 data bytes and 11 bytes of 0x0b. Raw input is already four whole blocks.
      Bytes pt = randomBytes(rng, mode != 0 ? 3 * b + 5 : 4 * b);
      Bytes ct = Stream(makeCipher(ctx.get(), a.name, key, a.param), mode, iv).run(pt, {});
      ASSERT_EQ(ct.size(), mode != 0 ? 4 * b : 4 * b);
      // Reference: the block function over the (padded) data in one call.
      Bytes padded = pt;
      if (mode != 0) padded.resize(4 * b, static_cast<uint8_t>(4 * b - pt.size()));
      Bytes ref(padded.size());
      // crypt advances the chaining value it is given, so it works on a copy and iv stays the
      // streams' starting value.
      Bytes chain = iv;
      probe->crypt(false, chain.data(), padded.data(), ref.data(), padded.size());
      EXPECT_EQ(hex(ct), hex(ref));
      // Cut 0 and cut pt.size() each leave one of the two updates empty.
      for (size_t cut = 0; cut <= pt.size(); ++cut) {
        EXPECT_EQ(hex(Stream(makeCipher(ctx.get(), a.name, key, a.param), mode, iv).run(pt, {cut})), hex(ct))
            << "encrypt cut " << cut;
      }
      for (size_t cut = 0; cut <= ct.size(); ++cut) {
        EXPECT_EQ(hex(Stream(makeCipher(ctx.get(), a.name, key, a.param), mode | 1, iv).run(ct, {cut})), hex(pt))
            << "decrypt cut " << cut;
      }
      std::vector<size_t> bytewise;
      for (size_t i = 1; i < ct.size(); ++i) bytewise.push_back(i);
      EXPECT_EQ(hex(Stream(makeCipher(ctx.get(), a.name, key, a.param), mode | 1, iv).run(ct, bytewise)), hex(pt));
    }
  }
}

TEST(CipherStream, DesPadsSixteenBytesToTwentyFour) {
  TestCtx ctx;
  Bytes key = unhex("0123456789abcdef"), iv(8, 0), pt(16, 0x41);
  Bytes ct = Stream(makeCipher(ctx.get(), "des", key, 0), VUMO_CIPHER_PAD, iv).run(pt, {});
  // Input of whole blocks still gets a full extra block of padding, so 16 bytes become 16 + 8.
  ASSERT_EQ(ct.size(), 24u);
  // The last block is a whole block of 0x08 bytes.
  auto des = makeCipher(ctx.get(), "des", key, 0);
  Bytes last(8);
  // Decrypting the third block on its own needs the second ciphertext block as its chaining value.
  Bytes chain(ct.begin() + 8, ct.begin() + 16);
  des->crypt(true, chain.data(), ct.data() + 16, last.data(), 8);
  EXPECT_EQ(hex(last), "0808080808080808");
}

TEST(CipherStream, EmptyInputPadsToOneBlockAndBack) {
  TestCtx ctx;
  Bytes key(8, 5), iv(8, 2);
  Stream e(makeCipher(ctx.get(), "des", key, 0), VUMO_CIPHER_PAD, iv);
  Bytes out(16);
  // Update with no data returns 0, and Final then emits the single padding block.
  EXPECT_EQ(Vumo_cipherUpdate(&e.s, nullptr, 0, out.data()), 0);
  ASSERT_EQ(Vumo_cipherFinal(&e.s, out.data()), 8);
  out.resize(8);
  Stream d(makeCipher(ctx.get(), "des", key, 0), VUMO_CIPHER_DECRYPT | VUMO_CIPHER_PAD, iv);
  // Cuts {0, 8} put an empty update on each side of the one block, and decryption yields no bytes.
  EXPECT_TRUE(d.run(out, {0, 8}).empty());
}

TEST(CipherStream, DecryptionHoldsBackTheLastBlockForFinal) {
  TestCtx ctx;
  Bytes key(16, 7), iv(16, 1), pt(20, 0x33);
  Bytes ct = Stream(makeCipher(ctx.get(), "aes", key, 16), VUMO_CIPHER_PAD, iv).run(pt, {});
  ASSERT_EQ(ct.size(), 32u);
  Stream d(makeCipher(ctx.get(), "aes", key, 16), VUMO_CIPHER_DECRYPT | VUMO_CIPHER_PAD, iv);
  Bytes out(64);
  // Update returns only 16 of the 32 bytes because the last block is held back for Final, which
  // must inspect its padding.
  EXPECT_EQ(Vumo_cipherUpdate(&d.s, ct.data(), 32, out.data()), 16);
  // Final strips the 12 pad bytes from that block and returns the remaining 4.
  EXPECT_EQ(Vumo_cipherFinal(&d.s, out.data() + 16), 4);
  out.resize(20);
  EXPECT_EQ(hex(out), hex(pt));
}

TEST(CipherStream, FinalErrors) {
  TestCtx ctx;
  Bytes key(8, 9), iv(8, 0);
  // run overwrites code on each call, so one variable serves every case below.
  int32_t code = 0;
  // Unfinished block without padding.
  Stream(makeCipher(ctx.get(), "des", key, 0), VUMO_CIPHER_ENCRYPT, iv).run(Bytes(13, 1), {}, &code);
  EXPECT_EQ(code, VUMO_E_LENGTH);
  // Padded decryption of a length that is not whole blocks.
  Stream(makeCipher(ctx.get(), "des", key, 0), VUMO_CIPHER_DECRYPT | VUMO_CIPHER_PAD, iv).run(Bytes(13, 1), {}, &code);
  EXPECT_EQ(code, VUMO_E_LENGTH);
  // Bad padding: decrypt data whose last plaintext byte is 0, 9, or an
  // inconsistent run.
  for (Bytes plain : {unhex("4142434445464700"), unhex("4142434445464709"), unhex("4142434445030203")}) {
    auto des = makeCipher(ctx.get(), "des", key, 0);
    Bytes ct(8), chain = iv;
    des->crypt(false, chain.data(), plain.data(), ct.data(), 8);
    Stream(makeCipher(ctx.get(), "des", key, 0), VUMO_CIPHER_DECRYPT | VUMO_CIPHER_PAD, iv).run(ct, {}, &code);
    EXPECT_EQ(code, VUMO_E_VERIFY) << hex(plain);
  }
  // Padding of a full block of 8 decrypts to nothing.
  Bytes full(8, 8), ct(8), chain = iv;
  makeCipher(ctx.get(), "des", key, 0)->crypt(false, chain.data(), full.data(), ct.data(), 8);
  Bytes none = Stream(makeCipher(ctx.get(), "des", key, 0), VUMO_CIPHER_DECRYPT | VUMO_CIPHER_PAD, iv).run(ct, {}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(none.empty());
}

TEST(CipherStream, InitReportsTheCryptFunctionsRefusal) {
  TestCtx ctx;
  Vumo_cipher s;
  auto rc4 = makeCipher(ctx.get(), "rc4", Bytes(5, 1), 0);
  // An RC4 key is no block cipher key.
  EXPECT_EQ(Vumo_cipherInit(&s, rc4->key(), Vumo_desCrypt), VUMO_E_ARGUMENT);
}

}  // namespace
}  // namespace vtest
