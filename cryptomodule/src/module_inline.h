#pragma once
// Templates of the core shared by its source files.
#include <new>

#include "module.h"

namespace kpt {

template <class Body>
int Module::call(Body&& body) {
  try {
    if (state() == 8) return getLastError();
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
