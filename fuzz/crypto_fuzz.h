#pragma once
// What the crypto fuzz targets share: a check that ends the run on a broken
// invariant, so the fuzzer reports it, and one library context per process.
#include <cstdlib>

#include "vumo/rng.h"

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline Vumo_ctx* context() {
  static Vumo_ctx* ctx = [] {
    Vumo_ctx* c = nullptr;
    check(Vumo_ctxNew(&c) == 0);
    return c;
  }();
  return ctx;
}
