/*
 * Builds a TestCipher from an algorithm name and key: makeCipher calls the matching key
 * constructor, keeps its crypt function and asks that function for the block size. crypt forwards
 * to the stored function, except for rc4, which has none and goes to Vumo_rc4Crypt without
 * direction or iv. TestCtx allocates a bare context and releases it when destroyed.
 */
#include "cipher_adapter.h"

namespace vtest {

TestCtx::TestCtx() { Vumo_alloc(&h_, nullptr, &Vumo_typeCtx, sizeof(Vumo_ctx)); }
TestCtx::~TestCtx() { Vumo_release(&h_); }

int32_t TestCipher::crypt(bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  auto n = static_cast<int32_t>(len);
  if (fn_ == nullptr) {
    return Vumo_rc4Crypt(key_, in, out, n);
  }
  return fn_(key_, decrypt ? 1 : 0, iv, in, out, n);
}

std::unique_ptr<TestCipher> makeCipher(Vumo_ctx* ctx, const std::string& alg, const Bytes& key, int param) {
  void* h = nullptr;
  // An unknown name leaves rc at -1, so the result is null.
  int32_t rc = -1;
  Vumo_cryptFn fn = nullptr;
  auto len = static_cast<int32_t>(key.size());
  if (alg == "aes") {
    rc = Vumo_aesNewKey(&h, ctx, 0, key.data(), len, param);
    fn = Vumo_aesCrypt;
  } else if (alg == "des") {
    rc = Vumo_desNewKey(&h, ctx, 0, key.data(), len);
    fn = Vumo_desCrypt;
  } else if (alg == "rc2") {
    rc = Vumo_rc2NewKey(&h, ctx, 0, key.data(), len, param);
    fn = Vumo_rc2Crypt;
  } else if (alg == "rc5") {
    rc = Vumo_rc5NewKey(&h, ctx, 0, key.data(), len, param);
    fn = Vumo_rc5Crypt;
  } else if (alg == "rc5w") {
    rc = Vumo_rc5wNewKey(&h, ctx, 0, key.data(), len, param);
    fn = Vumo_rc5wCrypt;
  } else if (alg == "rc4") {
    rc = Vumo_rc4NewKey(&h, ctx, 0, key.data(), len);
  }
  if (rc != 0) {
    return nullptr;
  }
  // A zero-length call with null buffers returns the block size; rc4 stores 0.
  int block = fn != nullptr ? fn(h, 0, nullptr, nullptr, nullptr, 0) : 0;
  return std::make_unique<TestCipher>(h, fn, block);
}

}  // namespace vtest
