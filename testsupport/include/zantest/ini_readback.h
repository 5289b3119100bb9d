#pragma once
// Reads a key of an INI file the plain way, apart from the configuration
// store, so that a test checks what the store wrote rather than what it
// reads back itself. Section and key names compare ASCII case-folded.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zantest/temp_dir.h"

namespace zantest {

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

// Calls line(text) for each line of section in file order, the text as the
// file holds it but for its line end. line returns false to stop.
template <class Line>
void forEachIniLine(const std::string& path, std::string_view section, Line line) {
  const std::string text = readFile(path);
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view raw = std::string_view(text).substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view trimmed = iniTrim(raw);
    if (!trimmed.empty() && trimmed.front() == '[') {
      const std::size_t close = trimmed.find(']');
      inSection = close != std::string_view::npos && iniNameEquals(iniTrim(trimmed.substr(1, close - 1)), section);
      continue;
    }
    if (inSection && !line(raw)) return;
  }
}

// The key names of section, in file order.
inline std::vector<std::string> iniKeys(const std::string& path, std::string_view section) {
  std::vector<std::string> keys;
  forEachIniLine(path, section, [&](std::string_view raw) {
    const std::string_view line = iniTrim(raw);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) keys.emplace_back(iniTrim(line.substr(0, eq)));
    return true;
  });
  return keys;
}

// The value of key in section; nullopt when either is missing.
inline std::optional<std::string> iniValue(const std::string& path, std::string_view section, std::string_view key) {
  std::optional<std::string> value;
  forEachIniLine(path, section, [&](std::string_view raw) {
    const std::string_view line = iniTrim(raw);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !iniNameEquals(iniTrim(line.substr(0, eq)), key)) return true;
    value = std::string(iniTrim(line.substr(eq + 1)));
    return false;
  });
  return value;
}

using IniSection = std::map<std::string, std::string>;

// Every key=value line of section, comments left out: keys and values as
// written, nothing trimmed, so that a stray blank the store wrote shows.
inline IniSection iniSection(const std::string& path, std::string_view section) {
  IniSection out;
  forEachIniLine(path, section, [&](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (!line.empty() && line.front() != ';' && eq != std::string_view::npos)
      out[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    return true;
  });
  return out;
}

}  // namespace zantest
