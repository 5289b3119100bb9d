#pragma once
// The in-memory form of one hive file and its text encoding.
//
// File format (UTF-8 text, one item per line; ';' starts a comment line):
//   [SOFTWARE\Vrk\Telvane]          a key, by its full path
//   InstallPath=sz:/opt/telvane     a string value
//   Level=dword:00000003            a 32-bit value, 8 hex digits
//   Blob=hex:01ff                   bytes, two hex digits each
//   @=sz:text                       the key's default (unnamed) value
// Names and string values escape control bytes and the characters
// % = [ ] @ ; as %XX, so every line reads back to exactly what was stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::detail {

struct HiveValue {
  std::string name;
  std::uint32_t type = 0;
  std::string data;  // raw bytes; a string without terminator
};

struct HiveKey {
  std::string path;  // components joined by '\', no leading or trailing '\'
  std::vector<HiveValue> values;
};

class Hive {
 public:
  std::vector<HiveKey> keys;  // in stored order; ancestors are stored too

  HiveKey* find(std::string_view path);
  const HiveKey* find(std::string_view path) const;
  bool exists(std::string_view path) const;
  // Adds the key and each missing ancestor; returns the key.
  HiveKey& create(std::string_view path);
  // Direct subkey names of path, in stored order.
  std::vector<std::string> children(std::string_view path) const;
  bool hasChildren(std::string_view path) const;
  // Removes path and everything below it.
  void removeTree(std::string_view path);
};

// Canonical key path: components split on '\', empty ones dropped. Null when
// a component is longer than a registry key name may be (255).
std::optional<std::string> canonicalKeyPath(std::string_view path);
std::string joinKeyPath(std::string_view parent, std::string_view sub);

// Parses a hive file; false on any malformed line (the caller refuses the
// file rather than guess).
bool parseHive(std::string_view text, Hive& out);
std::string formatHive(const Hive& hive);

}  // namespace plat::detail
