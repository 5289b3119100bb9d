#pragma once
// One face for every cipher under test, so the vector table and the
// cross-checks are written once. Each wraps a library key object.
#include <memory>
#include <string>

#include "test_bytes.h"
#include "vumo/cipher.h"

namespace vtest {

// A bare library context for tests that need no random numbers.
class TestCtx {
 public:
  TestCtx();
  ~TestCtx();
  TestCtx(const TestCtx&) = delete;
  TestCtx& operator=(const TestCtx&) = delete;
  Vumo_ctx* get() const { return static_cast<Vumo_ctx*>(h_); }

 private:
  void* h_ = nullptr;
};

class TestCipher {
 public:
  TestCipher(void* key, Vumo_cryptFn fn, int block) : key_(key), fn_(fn), block_(block) {}
  ~TestCipher() { Vumo_release(&key_); }
  TestCipher(const TestCipher&) = delete;
  TestCipher& operator=(const TestCipher&) = delete;

  int blockSize() const { return block_; }  // 0 for the stream cipher
  void* key() const { return key_; }
  Vumo_cryptFn fn() const { return fn_; }
  // Block ciphers: ECB with a null iv, CBC otherwise. The stream cipher
  // ignores decrypt and iv. Returns the library's result.
  int32_t crypt(bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len);
  // Hands the key to a stream (which then owns it).
  void* release() {
    void* k = key_;
    key_ = nullptr;
    return k;
  }

 private:
  void* key_;
  Vumo_cryptFn fn_;
  int block_;
};

// alg: aes (param = block bytes), des, rc2 (param = effective bits), rc4,
// rc5 / rc5w (param = rounds). Null when the library refuses the key.
std::unique_ptr<TestCipher> makeCipher(Vumo_ctx* ctx, const std::string& alg, const Bytes& key, int param);

}  // namespace vtest
