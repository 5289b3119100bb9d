// Random keys, IVs and data through every cipher, mode and padding, checked
// both ways against the OpenSSL command line: its encryption must equal ours
// byte for byte and decrypt with ours; padded output of ours must also
// decrypt with it. (The streaming layer without padding equals the block
// functions at every split point: cipher_stream_test.)
#include <gtest/gtest.h>

#include "cipher_adapter.h"
#include "openssl_runner.h"

namespace vtest {
namespace {

// One algorithm and key size: keyLen is the key in bytes, param goes to makeCipher, and both names
// are OpenSSL's for the same cipher.
struct CipherCase {
  const char* alg;
  int keyLen;
  int param;
  const char* ecb;  // OpenSSL's name, or null where it has no ECB form
  const char* cbc;
};

// DES with 16 and 24 key bytes maps to two- and three-key EDE; the 40- and 64-bit RC2 rows run in
// CBC only.
const CipherCase kBlockCases[] = {
    {"aes", 16, 16, "aes-128-ecb", "aes-128-cbc"}, {"aes", 24, 16, "aes-192-ecb", "aes-192-cbc"},
    {"aes", 32, 16, "aes-256-ecb", "aes-256-cbc"}, {"des", 8, 0, "des-ecb", "des-cbc"},
    {"des", 16, 0, "des-ede", "des-ede-cbc"},      {"des", 24, 0, "des-ede3", "des-ede3-cbc"},
    {"rc2", 16, 128, "rc2-ecb", "rc2-cbc"},        {"rc2", 5, 40, nullptr, "rc2-40-cbc"},
    {"rc2", 8, 64, nullptr, "rc2-64-cbc"},
};

enum class Mode { EcbRaw, CbcRaw, CbcStreamPad };

const char* modeName(Mode m) {
  switch (m) {
    case Mode::EcbRaw: return "ECB";
    case Mode::CbcRaw: return "CBC";
    default: return "CBC stream padded";
  }
}

// Builds openssl enc arguments: key in hex, the legacy and default providers, an iv only when
// given (ECB gets none), -nopad for the raw modes and -d to decrypt.
std::vector<std::string> encArgs(const std::string& name, const Bytes& key, const Bytes* iv, bool pad,
                                 bool decrypt) {
  std::vector<std::string> a{"enc", "-" + name, "-K", hex(key), "-provider", "legacy", "-provider", "default"};
  if (iv != nullptr) {
    a.insert(a.end(), {"-iv", hex(*iv)});
  }
  if (!pad) {
    a.push_back("-nopad");
  }
  if (decrypt) {
    a.push_back("-d");
  }
  return a;
}

// Ours, through the block function or the streaming layer.
Bytes ours(Vumo_ctx* ctx, const CipherCase& c, const Bytes& key, const Bytes& iv, Mode m, bool decrypt,
           const Bytes& in) {
  // A new key object per call, so each run starts from the key alone.
  auto cipher = makeCipher(ctx, c.alg, key, c.param);
  EXPECT_TRUE(cipher);
  if (!cipher) {
    return {};
  }
  if (m == Mode::EcbRaw || m == Mode::CbcRaw) {
    Bytes out(in.size());
    // The iv is copied so the chaining update stays off the caller's bytes; ECB passes null.
    Bytes chain = iv;
    EXPECT_EQ(cipher->crypt(decrypt, m == Mode::CbcRaw ? chain.data() : nullptr, in.data(), out.data(), in.size()),
              cipher->blockSize());
    return out;
  }
  Vumo_cipher s;
  // The stream takes the key, then the TestCipher gives it up, so Vumo_cipherFree is what frees
  // it.
  EXPECT_EQ(Vumo_cipherInit(&s, cipher->key(), cipher->fn()), 0);
  cipher->release();
  int32_t mode = (decrypt ? VUMO_CIPHER_DECRYPT : 0) | (m == Mode::CbcStreamPad ? VUMO_CIPHER_PAD : 0);
  EXPECT_EQ(Vumo_cipherSetMode(&s, mode, iv.data()), 0);
  // 64 spare bytes leave room for padding.
  Bytes out(in.size() + 64);
  int32_t n = Vumo_cipherUpdate(&s, in.data(), static_cast<int32_t>(in.size()), out.data());
  EXPECT_GE(n, 0);
  int32_t f = Vumo_cipherFinal(&s, out.data() + n);
  EXPECT_GE(f, 0);
  Vumo_cipherFree(&s);
  // Final's bytes follow Update's; a negative Final result adds nothing.
  out.resize(static_cast<size_t>(n + (f > 0 ? f : 0)));
  return out;
}

TEST(CipherOpenssl, BlockCiphersEveryModeAndPaddingBothWays) {
  std::mt19937 rng(0xC1F3u);
  TestCtx ctx;
  for (const auto& c : kBlockCases) {
    int block = c.alg == std::string("aes") ? 16 : 8;
    for (Mode m : {Mode::EcbRaw, Mode::CbcRaw, Mode::CbcStreamPad}) {
      if (m == Mode::EcbRaw && c.ecb == nullptr) {
        continue;
      }
      SCOPED_TRACE(std::string(c.cbc) + " " + modeName(m));
      Bytes key = randomBytes(rng, static_cast<size_t>(c.keyLen));
      Bytes iv = randomBytes(rng, static_cast<size_t>(block));
      bool pad = m == Mode::CbcStreamPad;
      // Padded runs take any length 0..99; raw runs need whole blocks, 1 to 8 of them.
      size_t len = pad ? rng() % 100 : static_cast<size_t>(block) * (1 + rng() % 8);
      Bytes pt = randomBytes(rng, len);
      std::string name = m == Mode::EcbRaw ? c.ecb : c.cbc;
      const Bytes* ivArg = m == Mode::EcbRaw ? nullptr : &iv;

      ToolResult theirs = runOpenssl(encArgs(name, key, ivArg, pad, false), pt);
      ASSERT_EQ(theirs.status, 0) << theirs.err;
      Bytes mine = ours(ctx.get(), c, key, iv, m, false, pt);
      EXPECT_EQ(hex(mine), hex(theirs.out)) << "key " << hex(key) << " iv " << hex(iv);
      // Ours must decrypt OpenSSL's output back to the plaintext.
      EXPECT_EQ(hex(ours(ctx.get(), c, key, iv, m, true, theirs.out)), hex(pt));
      // Padded output from ours must also decrypt with OpenSSL.
      if (pad) {
        ToolResult back = runOpenssl(encArgs(name, key, ivArg, pad, true), mine);
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(hex(back.out), hex(pt));
      }
    }
  }
}

TEST(CipherOpenssl, Rc4BothWays) {
  std::mt19937 rng(0x4C4u);
  TestCtx ctx;
  // rc4-40 takes a 5-byte key.
  for (auto [name, keyLen] : {std::pair<const char*, int>{"rc4", 16}, {"rc4-40", 5}}) {
    SCOPED_TRACE(name);
    Bytes key = randomBytes(rng, static_cast<size_t>(keyLen));
    Bytes pt = randomBytes(rng, 1 + rng() % 3000);
    ToolResult theirs = runOpenssl(encArgs(name, key, nullptr, true, false), pt);
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    // Ours in uneven pieces: the key stream carries over between calls.
    auto cipher = makeCipher(ctx.get(), "rc4", key, 0);
    ASSERT_TRUE(cipher);
    Bytes mine(pt.size());
    // Pieces of 1, 4, 13, 40, 24, 73, 26, ... bytes: step * 3 % 97 + 1 stays between 1 and 97, and
    // the last piece is cut to what remains.
    for (size_t off = 0, step = 1; off < pt.size(); off += step, step = step * 3 % 97 + 1) {
      size_t n = std::min(step, pt.size() - off);
      // RC4 crypt returns 0 on success, unlike the block functions, which return the block size.
      ASSERT_EQ(cipher->crypt(false, nullptr, pt.data() + off, mine.data() + off, n), 0);
    }
    EXPECT_EQ(hex(mine), hex(theirs.out));
    // OpenSSL decrypts ours back to the plaintext.
    ToolResult back = runOpenssl(encArgs(name, key, nullptr, true, true), mine);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(hex(back.out), hex(pt));
  }
}

}  // namespace
}  // namespace vtest
