#include "cipher_adapter.h"

#include "../aes/rijndael.h"
#include "../des/des.h"
#include "../rc2/rc2.h"
#include "../rc4/rc4.h"
#include "../rc5/rc5.h"

namespace vtest {
namespace {

template <class S, int B, class Crypt>
class BlockCore : public TestCipher {
 public:
  BlockCore(const S& s, int block, Crypt c) : s_(std::make_unique<S>(s)), block_(block), c_(c) {}
  int blockSize() const override { return block_; }
  void crypt(bool decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) override {
    c_(*s_, decrypt, iv, in, out, len);
  }

 private:
  std::unique_ptr<S> s_;
  int block_;
  Crypt c_;
};

template <class S, class Crypt>
std::unique_ptr<TestCipher> wrap(const S& s, int block, Crypt c) {
  return std::make_unique<BlockCore<S, 0, Crypt>>(s, block, c);
}

class Rc4Core : public TestCipher {
 public:
  explicit Rc4Core(const vumo::rc4::State& s) : s_(s) {}
  int blockSize() const override { return 0; }
  void crypt(bool, uint8_t*, const uint8_t* in, uint8_t* out, size_t len) override {
    vumo::rc4::crypt(s_, in, out, len);
  }

 private:
  vumo::rc4::State s_;
};

}  // namespace

std::unique_ptr<TestCipher> makeCipher(const std::string& alg, const Bytes& key, int param) {
  if (alg == "aes") {
    auto s = std::make_unique<vumo::rijndael::Schedule>();
    if (!vumo::rijndael::setKey(*s, key.data(), key.size(), param)) {
      return nullptr;
    }
    return wrap(*s, param, vumo::rijndael::crypt);
  }
  if (alg == "des") {
    vumo::des::Schedule s{};
    if (!vumo::des::setKey(s, key.data(), key.size())) {
      return nullptr;
    }
    return wrap(s, 8, vumo::des::crypt);
  }
  if (alg == "rc2") {
    vumo::rc2::Schedule s{};
    if (!vumo::rc2::setKey(s, key.data(), key.size(), param)) {
      return nullptr;
    }
    return wrap(s, 8, vumo::rc2::crypt);
  }
  if (alg == "rc5") {
    auto s = std::make_unique<vumo::rc5::Schedule32>();
    if (!vumo::rc5::setKey(*s, key.data(), key.size(), param)) {
      return nullptr;
    }
    return wrap(*s, 8, vumo::rc5::crypt<uint32_t>);
  }
  if (alg == "rc5w") {
    auto s = std::make_unique<vumo::rc5::Schedule64>();
    if (!vumo::rc5::setKey(*s, key.data(), key.size(), param)) {
      return nullptr;
    }
    return wrap(*s, 16, vumo::rc5::crypt<uint64_t>);
  }
  if (alg == "rc4") {
    vumo::rc4::State s{};
    if (!vumo::rc4::setKey(s, key.data(), key.size())) {
      return nullptr;
    }
    return std::make_unique<Rc4Core>(s);
  }
  return nullptr;
}

}  // namespace vtest
