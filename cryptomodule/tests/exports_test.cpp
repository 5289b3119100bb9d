/*
 * Checks the shared library's public surface. Its dynamic symbol table must equal the names in
 * module_exports.inc, and every name must bind by dlsym. A caller written in C must work through
 * the header, and the library-error macro must add in unsigned arithmetic.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "module_api.h"
#include "module_fixture.h"
#include "test_support.h"

extern "C" int kpt_c_caller_digest(const char* library, const unsigned char* certificate, unsigned char digest[20]);

namespace {

TEST(ModuleExports, TheSymbolTableHoldsExactlyTheApi) {
  auto r = cryptotest::run({"nm", "-D", "--defined-only", kpttest::ModuleApi::path()});
  ASSERT_EQ(r.status, 0);
  std::set<std::string> names;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string value, type, name;
    // nm prints "value type name"; lines with fewer fields leave name empty and are skipped.
    fields >> value >> type >> name;
    if (!name.empty()) names.insert(name);
  }
  std::set<std::string> expected;
// Each KPT_EXPORT entry adds its own name, so the expected set follows the list, and the count
// pins the list at 26.
#define KPT_EXPORT(n) expected.insert(#n);
#include "module_exports.inc"
#undef KPT_EXPORT
  EXPECT_EQ(expected.size(), 26u);
  EXPECT_EQ(names, expected);
}

TEST(ModuleExports, EveryExportBindsByName) {
  kpttest::ModuleApi api;
  ASSERT_NE(api.handle, nullptr) << dlerror();
  EXPECT_TRUE(api.complete());
}

TEST(ModuleExports, ACallerWrittenInCUsesTheHeader) {
  unsigned char digest[20] = {};
  ASSERT_EQ(kpt_c_caller_digest(kpttest::ModuleApi::path().c_str(), kpttest::userCert().data(), digest), 0);
  EXPECT_EQ(vtest::hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(ModuleExports, LibraryCodesAddUpInUnsignedArithmetic) {
  // The macro adds 325 in unsigned arithmetic; with the top bit still set, the result read as int
  // is negative, as the next check expects for 0x80000003.
  EXPECT_EQ(static_cast<unsigned>(ECRYPTO_LIBRARY_ERROR(0x80000005u)), 0x80000005u + 325u);
  EXPECT_LT(ECRYPTO_LIBRARY_ERROR(0x80000003u), 0);
}

}  // namespace
