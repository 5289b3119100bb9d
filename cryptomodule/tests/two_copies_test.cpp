/*
 * Loads libzanutils.so and libkptcrypto.so side by side from ZAN_INSTALL_DIR with RTLD_LOCAL, and
 * uses dlsym to check which names each one exports. Two internal names must be visible in neither
 * library, and the generator functions only in zanutils. With both libraries loaded, the zanutils
 * generator must return different output on two draws.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Both builds of the crypto library in one process: each keeps its library
// functions to itself, so neither can bind the other's.
struct Library {
  void* handle;
  // RTLD_NOW resolves every reference at load time, so an unresolved one makes dlopen fail here.
  // RTLD_LOCAL keeps each library's symbols from binding later loads.
  explicit Library(const std::string& name)
      : handle(dlopen((std::string(ZAN_INSTALL_DIR) + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  // A failed load leaves handle null, and a null handle is never passed to dlclose.
  ~Library() { if (handle != nullptr) dlclose(handle); }
  void* symbol(const char* name) const { return dlsym(handle, name); }
};

TEST(TwoCopies, LibraryFunctionsStayHidden) {
  Library utils("libzanutils.so");
  Library module("libkptcrypto.so");
  ASSERT_NE(utils.handle, nullptr) << dlerror();
  ASSERT_NE(module.handle, nullptr) << dlerror();
  const char* internal[] = {"_Z10Vumo_allocPPvP8Vumo_ctxPK9Vumo_typej", "_Z12Vumo_releasePPv"};
  for (const char* name : internal) {
    EXPECT_EQ(utils.symbol(name), nullptr) << name;
    EXPECT_EQ(module.symbol(name), nullptr) << name;
  }
  // The generator exports belong to zanutils only.
  for (const char* name : {"RandomNumberGenerator_seed", "RandomNumberGenerator_random"}) {
    EXPECT_NE(utils.symbol(name), nullptr) << name;
    EXPECT_EQ(module.symbol(name), nullptr) << name;
  }
}

TEST(TwoCopies, BothGeneratorsWorkInOneProcess) {
  Library utils("libzanutils.so");
  Library module("libkptcrypto.so");
  ASSERT_NE(utils.handle, nullptr) << dlerror();
  ASSERT_NE(module.handle, nullptr) << dlerror();
  using Draw = void (*)(unsigned char*, unsigned);
  auto draw = reinterpret_cast<Draw>(utils.symbol("RandomNumberGenerator_random"));
  ASSERT_NE(draw, nullptr);
  unsigned char a[32] = {}, b[32] = {};
  draw(a, sizeof a);
  draw(b, sizeof b);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
}

}  // namespace
