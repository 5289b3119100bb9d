#pragma once
// One face for every cipher under test, so the vector table and the
// cross-checks are written once.
#include <memory>
#include <string>

#include "test_bytes.h"

namespace vtest {

class TestCipher {
 public:
  virtual ~TestCipher() = default;
  virtual int blockSize() const = 0;  // 0 for the stream cipher
  // Block ciphers: ECB with a null iv, CBC otherwise; the iv buffer is
  // updated to the chaining value. The stream cipher ignores decrypt and iv.
  virtual void crypt(bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) = 0;
};

// alg: aes (param = block bytes), des, rc2 (param = effective bits), rc4,
// rc5 / rc5w (param = rounds). Null when the library refuses the key.
std::unique_ptr<TestCipher> makeCipher(const std::string& alg, const Bytes& key, int param);

}  // namespace vtest
