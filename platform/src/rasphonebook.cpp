// The dial-up phonebook's text.
#include "plat/rasphonebook.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>


namespace plat {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so CRLF line endings and indented lines
// read the same. An all-blank string gives an empty one.
std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Folds only ASCII letters; other bytes must match exactly.
bool sameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Accepts one to nine plain digits only, so the value is at most 999999999 and always fits a
// DWORD. Signs, spaces and hex are refused.
bool decimal(const std::string& v, DWORD& out) {
  if (v.empty() || v.size() > 9) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  out = static_cast<DWORD>(std::strtoul(v.c_str(), nullptr, 10));
  return true;
}

bool ipv4Address(const std::string& v) {
  in_addr a{};
  return inet_pton(AF_INET, v.c_str(), &a) == 1;
}

// An absolute path is kept as given unless it climbs with "..". A bare name such as "vpn" becomes
// "/run/netns/vpn", while names holding a slash, "." and ".." are refused.
bool namespacePath(const std::string& v, std::string& out) {
  if (v.empty()) return false;
  if (v[0] == '/') {
    if (v.find("/../") != std::string::npos || v.ends_with("/..")) return false;
    out = v;
    return true;
  }
  if (v.find('/') != std::string::npos || v == "." || v == "..") return false;
  out = "/run/netns/" + v;
  return true;
}

// "connect" in any case becomes 0, and every other word must be a nonzero decimal, so "Connect 5
// connect" gives {0, 5, 0}. An empty script or any bad word leaves out unchanged.
bool script(const std::string& v, std::vector<DWORD>& out) {
  std::vector<DWORD> items;
  std::istringstream in(v);
  std::string word;
  while (in >> word) {
    DWORD e = 0;
    if (sameNoCase(word, "connect")) {
      items.push_back(0);
    } else if (decimal(word, e) && e != 0) {
      items.push_back(e);
    } else {
      return false;
    }
  }
  if (items.empty()) return false;
  out = std::move(items);
  return true;
}

}  // namespace

// On any error this returns RAS_ERROR_CORRUPT_PHONEBOOK, puts the line number and reason in why,
// and leaves out untouched. On success it returns 0.
DWORD parseRasPhonebook(const std::string& text, std::vector<RasPhonebookEntry>& out, std::string* why) {
  std::vector<RasPhonebookEntry> entries;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  auto bad = [&](const std::string& what) {
    if (why) *why = "line " + std::to_string(lineNo) + ": " + what;
    return RAS_ERROR_CORRUPT_PHONEBOOK;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // "[]" is too short, while "[ ]" passes here but fails below because its trimmed name is
      // empty.
      if (line.back() != ']' || line.size() < 3) return bad("a section header without its name");
      RasPhonebookEntry e;
      e.name = trim(line.substr(1, line.size() - 2));
      if (e.name.empty()) return bad("an entry without a name");
      // Names are compared without case, so "[Work]" after "[work]" is a duplicate.
      if (findRasEntry(entries, e.name)) return bad("the entry \"" + e.name + "\" twice");
      entries.push_back(std::move(e));
      continue;
    }
    // Keys before the first header, lines without '=' and unknown keys are skipped. A repeated key
    // overwrites the earlier value in the latest entry.
    if (entries.empty()) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    RasPhonebookEntry& e = entries.back();
    DWORD n = 0;
    if (sameNoCase(key, "PhoneNumber")) {
      e.properties.localPhoneNumber = value;
    } else if (sameNoCase(key, "UseCountryAndAreaCodes")) {
      if (!decimal(value, n) || n > 1) return bad("UseCountryAndAreaCodes is 0 or 1");
      e.properties.useCountryAndAreaCodes = n == 1;
    } else if (sameNoCase(key, "CountryCode")) {
      if (!decimal(value, n)) return bad("CountryCode is a decimal number");
      e.properties.countryCode = n;
    } else if (sameNoCase(key, "AreaCode")) {
      e.properties.areaCode = value;
    } else if (sameNoCase(key, "User")) {
      e.user = value;
    } else if (sameNoCase(key, "PasswordHash")) {
      e.passwordHash = value;
    } else if (sameNoCase(key, "DialScript")) {
      if (!script(value, e.script)) return bad("DialScript holds \"connect\" or error numbers");
    } else if (sameNoCase(key, "ProviderNamespace")) {
      if (!namespacePath(value, e.providerNamespace)) return bad("ProviderNamespace is a name or an absolute path");
    } else if (sameNoCase(key, "LocalAddress")) {
      if (!ipv4Address(value)) return bad("LocalAddress is a dotted address");
      e.localAddress = value;
    } else if (sameNoCase(key, "RemoteAddress")) {
      if (!ipv4Address(value)) return bad("RemoteAddress is a dotted address");
      e.remoteAddress = value;
    }
  }
  // Every entry gets the same fixed device type and name, since the text has no keys for them.
  for (RasPhonebookEntry& e : entries) {
    e.properties.deviceType = "modem";
    e.properties.deviceName = "veth";
  }
  out = std::move(entries);
  return 0;
}

// Reads the whole file before parsing. A file that cannot be opened yields
// RAS_ERROR_CANNOT_OPEN_PHONEBOOK instead.
DWORD readRasPhonebook(const std::string& path, std::vector<RasPhonebookEntry>& out, std::string* why) {
  std::ifstream f(path);
  if (!f) {
    if (why) *why = "cannot read " + path;
    return RAS_ERROR_CANNOT_OPEN_PHONEBOOK;
  }
  std::ostringstream text;
  text << f.rdbuf();
  return parseRasPhonebook(text.str(), out, why);
}

// Gives the first entry whose name matches without case, or nullptr. The pointer stays valid only
// while entries is not resized.
const RasPhonebookEntry* findRasEntry(const std::vector<RasPhonebookEntry>& entries, const std::string& name) {
  for (const RasPhonebookEntry& e : entries) {
    if (sameNoCase(e.name, name)) return &e;
  }
  return nullptr;
}

}  // namespace plat
