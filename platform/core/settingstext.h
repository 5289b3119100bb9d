#pragma once
// The pieces of the layer's "[section]" / "key = value" settings texts that
// every reader of them shares.
#include <cstddef>
#include <string>

namespace plat::settingstext {

// s without the blanks, tabs and carriage returns around it.
inline std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A line's key and value, each trimmed; false for a line without '='.
inline bool splitEntry(const std::string& line, std::string& key, std::string& value) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = trim(line.substr(0, eq));
  value = trim(line.substr(eq + 1));
  return true;
}

}  // namespace plat::settingstext
