// Hive files from disk: parsing never crashes or reads past the text, and a
// hive that parses, once written out, parses back to the very same hive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../platform/system/registry_hive.h"

namespace {

bool sameHive(const plat::detail::Hive& a, const plat::detail::Hive& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (std::size_t k = 0; k < a.keys.size(); ++k) {
    const auto& x = a.keys[k];
    const auto& y = b.keys[k];
    if (x.path != y.path || x.values.size() != y.values.size()) return false;
    for (std::size_t v = 0; v < x.values.size(); ++v) {
      if (x.values[v].name != y.values[v].name || x.values[v].data != y.values[v].data) return false;
      if (x.values[v].type != y.values[v].type) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  plat::detail::Hive first;
  if (!plat::detail::parseHive(text, first)) return 0;
  const std::string written = plat::detail::formatHive(first);
  plat::detail::Hive second;
  if (!plat::detail::parseHive(written, second)) std::abort();
  if (!sameHive(first, second)) std::abort();
  if (plat::detail::formatHive(second) != written) std::abort();
  return 0;
}
