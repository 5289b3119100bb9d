/*
 * Checks and converts the gateway MAN between the edit's text and the GWMAN key. check accepts
 * only 6 to 8 decimal digits naming a value from 100000 to 0xFFFFFF, save writes just such a text
 * as a number, read gives 0 for a missing key, and text shows 0 as an empty edit.
 */
#include "gwman.h"

#include "zan/zanconfig.h"

namespace gwman {

Check check(std::string_view text, std::uint32_t* value) {
  // Length is judged before any character, so an unfinished entry of 5 digits comes back Short,
  // never Invalid.
  if (text.size() < kMinChars || text.size() > static_cast<std::size_t>(kEditChars)) return Check::Short;
  std::uint32_t v = 0;
  for (const char ch : text) {
    // Digits only: the store reads "0..." as octal and "0x..." as hex.
    if (ch < '0' || ch > '9') return Check::Invalid;
    v = v * 10 + static_cast<std::uint32_t>(ch - '0');  // 8 digits fit
  }
  if (v < kMinMan || v > kMaxMan) return Check::Invalid;
  if (value != nullptr) *value = v;
  return Check::Good;
}

std::uint32_t read(ZANConfig& cfg) {
  std::uint32_t v = 0;
  return cfg.GetValue(u"GWMAN", v) == ZANCFG_OK ? v : 0;
}

std::string text(std::uint32_t man) { return man == 0 ? std::string() : std::to_string(man); }

bool save(ZANConfig& cfg, std::string_view text) {
  std::uint32_t v = 0;
  if (check(text, &v) != Check::Good) return false;
  return cfg.SetValue(u"GWMAN", v) == ZANCFG_OK;
}

}  // namespace gwman
