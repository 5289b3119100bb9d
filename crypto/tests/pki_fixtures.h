#pragma once
// The key, certificate and PKCS#12 fixtures in data/pki (made by
// make_pki_fixtures.sh with the OpenSSL command line), and small holders that
// release library objects at the end of a scope.
#include <string>

#include "test_bytes.h"
#include "vumo/object.h"
#include "vumo/rng.h"

namespace vtest {

std::string pkiPath(const std::string& name);
Bytes pkiFile(const std::string& name);
Bytes readFile(const std::string& path);
std::string readText(const std::string& path);

inline Vumo_item itemOf(const Bytes& b) { return {const_cast<uint8_t*>(b.data()), static_cast<int32_t>(b.size())}; }

struct Context {
  Vumo_ctx* ctx = nullptr;
  Context() { Vumo_ctxNew(&ctx); }
  ~Context() { Vumo_release(&ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

struct Object {
  void* h = nullptr;
  Object() = default;
  ~Object() { Vumo_release(&h); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  operator void*() const { return h; }
};

}  // namespace vtest
