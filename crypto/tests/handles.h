#pragma once
// Owners of the library's handles in tests: released however a test ends.
#include <gtest/gtest.h>

#include "vumo/dsa/group_key.h"
#include "vumo/object.h"
#include "vumo/rng.h"

namespace vtest {

struct Ctx {
  Vumo_ctx* c = nullptr;
  Ctx() { EXPECT_EQ(Vumo_ctxNew(&c), 0); }
  ~Ctx() { Vumo_release(&c); }
};

// A DSA or DH key handle, with its body for the tests that look inside.
struct Obj {
  void* h = nullptr;
  ~Obj() { Vumo_release(&h); }
  vumo::group::Key& body() { return *static_cast<vumo::group::Key*>(h); }
};

}  // namespace vtest
