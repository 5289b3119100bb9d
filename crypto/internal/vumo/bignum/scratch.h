#pragma once
// Scratch space for big-number work. Small sizes live on the stack; the
// rare large ones (big window tables) on the heap. Either way the words are
// wiped when the scope ends, since they held secret intermediate values.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "plat/entropy.h"

namespace vumo {

template <class T, std::size_t Inline>
class Scratch {
 public:
  explicit Scratch(std::size_t n) : n_(n) {
    if (n <= Inline) {
      p_ = inline_;
    } else {
      p_ = static_cast<T*>(std::calloc(n, sizeof(T)));
    }
  }
  ~Scratch() {
    if (p_ != nullptr) plat::secureWipe(p_, n_ * sizeof(T));
    if (p_ != inline_) std::free(p_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool ok() const { return p_ != nullptr; }
  T* get() { return p_; }
  operator T*() { return p_; }

 private:
  std::size_t n_;
  T* p_;
  T inline_[Inline];
};

}  // namespace vumo
