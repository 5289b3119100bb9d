#pragma once
// Reads a key of an INI file the plain way, apart from the configuration
// store, so that a test checks what the store wrote rather than what it
// reads back itself. Section and key names compare ASCII case-folded.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zantest/temp_dir.h"

namespace testing_support {

inline bool iniNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

inline std::string_view iniTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The key names of section, in file order.
inline std::vector<std::string> iniKeys(const std::string& path, std::string_view section) {
  const std::string text = readFile(path);
  std::vector<std::string> keys;
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = iniTrim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (!line.empty() && line.front() == '[') {
      const std::size_t close = line.find(']');
      inSection = close != std::string_view::npos && iniNameEquals(iniTrim(line.substr(1, close - 1)), section);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (inSection && eq != std::string_view::npos) keys.emplace_back(iniTrim(line.substr(0, eq)));
  }
  return keys;
}

// The value of key in section; nullopt when either is missing.
inline std::optional<std::string> iniValue(const std::string& path, std::string_view section, std::string_view key) {
  const std::string text = readFile(path);
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = iniTrim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (!line.empty() && line.front() == '[') {
      const std::size_t close = line.find(']');
      inSection = close != std::string_view::npos && iniNameEquals(iniTrim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (iniNameEquals(iniTrim(line.substr(0, eq)), key)) return std::string(iniTrim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

}  // namespace testing_support
