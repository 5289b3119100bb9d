#pragma once
// Templates of the core shared by its source files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "module.h"
#include "plat/entropy.h"

namespace kpt {

template <class Body>
int Module::call(Body&& body) {
  try {
    if (state() == eCryptoStateError) return getLastError();
    return record(body());
  } catch (const std::bad_alloc&) {
    return fatal(ECRYPTO_E_MEMORY);
  }
}

template <class T>
T* Module::allocate() {
  checkAllocation();
  return new T{};
}

// A buffer wiped and freed however the call ends.
struct Secret {
  std::unique_ptr<std::uint8_t[]> p;
  std::size_t n;
  ~Secret() {
    if (!p) return;
    plat::secureWipe(p.get(), n);
#if defined(KPTCRYPTO_TEST_SEAMS)
    if (g_secretFreed != nullptr) g_secretFreed(p.get(), n);
#endif
  }
};

// Owns a handle that is not registered yet, so a failure on the way frees it.
template <class T>
struct Pending {
  T* p;
  void (*release)(T*);
  ~Pending() {
    if (p != nullptr) release(p);
  }
  T* take() {
    T* t = p;
    p = nullptr;
    return t;
  }
};

}  // namespace kpt
