#pragma once
// A driver's interface section written into an install folder's
// ZANDOR.INI, as its configuration tests start from.
#include <fstream>
#include <map>
#include <string>

namespace zantest {

using SectionKeys = std::map<std::string, std::string>;

// ZANDOR.INI of `install`: the language, [section] with `keys` (in key
// order), then `after` as it is (sections the driver must not read from).
inline void writeSectionIni(const std::string& install, const std::string& section, const SectionKeys& keys,
                            const std::string& after = {}) {
  std::ofstream out(install + "/ZANDOR.INI", std::ios::binary);
  out << "[ZANDOR]\nDefaultLanguage=en\n[" << section << "]\n";
  for (const auto& [k, v] : keys) out << k << "=" << v << "\n";
  out << after;
}

}  // namespace zantest
