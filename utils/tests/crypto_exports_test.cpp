// The crypto functions the utility library exports keep one linkage: C
// names, so that every caller finds them by the same plain name.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> exportedNames(const std::string& library) {
  std::set<std::string> names;
  FILE* nm = popen(("nm -D --defined-only -j " + library).c_str(), "r");
  if (nm == nullptr) return names;
  char line[1024];
  while (fgets(line, sizeof line, nm) != nullptr) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    names.insert(name);
  }
  pclose(nm);
  return names;
}

TEST(CryptoExports, AreCNamesOnly) {
  const auto names = exportedNames(std::string(ZAN_INSTALL_DIR) + "/libzanutils.so");
  ASSERT_FALSE(names.empty());
  for (const char* name : {"Vumo_rsaSign", "Vumo_dsaSign", "eCryptoDHInit", "eCryptoDHDerive", "eCryptoDHExit",
                           "RandomNumberGenerator_seed", "RandomNumberGenerator_random"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  // No free function of the library under a C++ name.
  for (const auto& name : names) {
    const bool cppFreeFunction = name.starts_with("_Z") && name.size() > 2 && name[2] >= '0' && name[2] <= '9';
    EXPECT_FALSE(cppFreeFunction && (name.find("Vumo_") != std::string::npos || name.find("eCrypto") != std::string::npos))
        << name;
  }
}

}  // namespace
