/*
 * Implements the Hive model and the text encoding of hive files. Keys are a flat vector of
 * canonical paths, searched linearly and compared case-insensitively, and create keeps ancestors
 * ahead of their descendants. Parent and child relations come from path prefixes rather than
 * stored links. parseHive builds a Hive line by line and refuses the whole text at the first
 * malformed line. formatHive writes the form parseHive reads, escaping names and strings so they
 * cannot collide with the format's own characters.
 */
#include "registry_hive.h"

#include "plat/types.h"
#include "plat/winconst.h"

namespace plat::detail {
namespace {

constexpr std::size_t kMaxKeyNameLength = 255;

// Example: parent "A\B" matches "a\b\c" but not "A\BC", because the next character must be a
// backslash; a path is never its own prefix.
bool isPrefixPath(std::string_view parent, std::string_view path) {
  // parent is an ancestor of path (or parent is the root)
  if (parent.empty()) return !path.empty();
  return path.size() > parent.size() && path[parent.size()] == '\\' &&
         equalsNoCase(path.substr(0, parent.size()), parent);
}

// Covers control bytes and every character the line syntax gives a meaning to, so an escaped name
// holds no separator.
bool needsEscape(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '%' || c == '=' || c == '[' || c == ']' || c == '@' ||
         c == ';';
}

const char kHex[] = "0123456789ABCDEF";

// Each byte that needs escaping becomes % followed by two uppercase hex digits, so a newline
// becomes %0A.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (needsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses escape and accepts hex digits in either case; bytes that were not escaped pass through
// unchanged.
bool unescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // For "%4" at index 0, i + 2 equals the size, so the text is rejected.
    if (i + 2 >= s.size()) return false;
    int hi = hexDigit(s[i + 1]);
    int lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// An odd length or a non-hex digit fails; an empty string gives empty data.
bool parseHexBytes(std::string_view s, std::string& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = hexDigit(s[i]);
    int lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// Splits at the first '=', which an escaped name cannot contain, and then at the first ':' into
// type word and body.
bool parseValueLine(std::string_view line, HiveValue& v) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  auto name = line.substr(0, eq);
  // A bare @ marks the default value, stored with an empty name; a literal @ in a name is always
  // escaped, so the two never collide.
  if (name == "@") {
    v.name.clear();
  } else if (name.empty() || !unescape(name, v.name)) {
    return false;
  }
  auto rest = line.substr(eq + 1);
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  auto type = rest.substr(0, colon);
  auto body = rest.substr(colon + 1);
  if (type == "sz") {
    v.type = REG_SZ;
    return unescape(body, v.data);
  }
  if (type == "dword") {
    if (body.size() != 8) return false;
    std::string bytes;
    if (!parseHexBytes(body, bytes)) return false;
    // Text is big-endian for reading; the value is kept little-endian as a
    // REG_DWORD's bytes are.
    v.type = REG_DWORD;
    // Example: "00000003" parses to 00 00 00 03 and is stored as 03 00 00 00.
    v.data.assign({bytes[3], bytes[2], bytes[1], bytes[0]});
    return true;
  }
  if (type == "hex") {
    v.type = REG_BINARY;
    return parseHexBytes(body, v.data);
  }
  return false;
}

}  // namespace

// Example: "\A\\B\" becomes "A\B", and empty input gives the empty root path.
std::optional<std::string> canonicalKeyPath(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  // The <= lets the last component, which has no backslash after it, be handled; i = j + 1 then
  // passes the end and stops the loop.
  while (i <= path.size()) {
    auto j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    auto part = path.substr(i, j - i);
    if (part.size() > kMaxKeyNameLength) return std::nullopt;
    if (!part.empty()) {
      if (!out.empty()) out += '\\';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

// Expects canonical inputs. An empty side returns the other unchanged, so no stray backslash
// appears.
std::string joinKeyPath(std::string_view parent, std::string_view sub) {
  if (parent.empty()) return std::string(sub);
  if (sub.empty()) return std::string(parent);
  std::string out(parent);
  out += '\\';
  out += sub;
  return out;
}

HiveKey* Hive::find(std::string_view path) {
  for (auto& k : keys)
    if (equalsNoCase(k.path, path)) return &k;
  return nullptr;
}

const HiveKey* Hive::find(std::string_view path) const {
  return const_cast<Hive*>(this)->find(path);
}

bool Hive::exists(std::string_view path) const {
  // The empty path is the root and always exists; a key also exists when only its descendants are
  // stored.
  if (path.empty() || find(path)) return true;
  for (const auto& k : keys)
    if (isPrefixPath(path, k.path)) return true;
  return false;
}

// Adds each missing prefix in order, so "A\B\C" adds "A", "A\B" and "A\B\C". A prefix already
// stored keeps its values.
HiveKey& Hive::create(std::string_view path) {
  std::size_t pos = 0;
  while (true) {
    auto j = path.find('\\', pos);
    auto prefix = path.substr(0, j == std::string_view::npos ? path.size() : j);
    if (!find(prefix)) keys.push_back(HiveKey{std::string(prefix), {}});
    if (j == std::string_view::npos) break;
    pos = j + 1;
  }
  return *find(path);
}

// Takes the first component after path from each descendant and keeps each name once,
// case-insensitively, in the order first seen. With the empty root path, every stored key is a
// descendant.
std::vector<std::string> Hive::children(std::string_view path) const {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    if (!isPrefixPath(path, k.path)) continue;
    auto rest = std::string_view(k.path).substr(path.empty() ? 0 : path.size() + 1);
    auto name = rest.substr(0, rest.find('\\'));
    bool seen = false;
    for (const auto& n : out)
      if (equalsNoCase(n, name)) seen = true;
    if (!seen) out.emplace_back(name);
  }
  return out;
}

bool Hive::hasChildren(std::string_view path) const {
  for (const auto& k : keys)
    if (isPrefixPath(path, k.path)) return true;
  return false;
}

// With the empty path every key matches, so the whole hive is cleared.
void Hive::removeTree(std::string_view path) {
  std::erase_if(keys, [&](const HiveKey& k) {
    return equalsNoCase(k.path, path) || isPrefixPath(path, k.path);
  });
}

// Lines may end in CRLF, and empty and ';' lines are skipped. Values before any header go to the
// root key.
bool parseHive(std::string_view text, Hive& out) {
  out.keys.clear();
  HiveKey* current = nullptr;
  std::size_t pos = 0;
  std::string path;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || !unescape(line.substr(1, line.size() - 2), path)) return false;
      auto canon = canonicalKeyPath(path);
      // A header must already be canonical, so "[A\\B]" or "[\A]" is refused rather than
      // normalized.
      if (!canon || *canon != path) return false;
      // A repeated header returns the existing key, so its values keep accumulating.
      current = &out.create(path);
      continue;
    }
    if (!current) current = &out.create("");
    HiveValue v;
    if (!parseValueLine(line, v)) return false;
    bool replaced = false;
    // A repeated value name replaces the earlier value in place, so the last line wins.
    for (auto& old : current->values) {
      if (equalsNoCase(old.name, v.name)) {
        old = v;
        replaced = true;
      }
    }
    if (!replaced) current->values.push_back(std::move(v));
  }
  return true;
}

// The text has only three value types. A REG_DWORD that is not four bytes long, and every type
// other than REG_SZ, is written as hex and reads back as REG_BINARY.
std::string formatHive(const Hive& hive) {
  std::string out = "; registry hive: keys in [brackets], values as name=type:data\n";
  for (const auto& k : hive.keys) {
    out += '[';
    out += escape(k.path);
    out += "]\n";
    for (const auto& v : k.values) {
      out += v.name.empty() ? std::string("@") : escape(v.name);
      out += '=';
      if (v.type == REG_DWORD && v.data.size() == 4) {
        out += "dword:";
        // Digits run from the high byte down, the big-endian order parseValueLine expects.
        for (int i = 3; i >= 0; --i) {
          auto c = static_cast<unsigned char>(v.data[i]);
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
      } else if (v.type == REG_SZ) {
        out += "sz:";
        out += escape(v.data);
      } else {
        out += "hex:";
        for (char ch : v.data) {
          auto c = static_cast<unsigned char>(ch);
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace plat::detail
