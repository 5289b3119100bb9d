// The dial-up phonebook's text.
#include "plat/rasphonebook.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "plat/types.h"
#include "settingstext.h"

namespace plat {

namespace {

using settingstext::splitEntry;
using settingstext::trim;

// At most nine digits, so the value fits in a DWORD (999999999 is below 2^32); signs, spaces and
// empty text are refused.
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

// A bare name becomes a path under /run/netns ("isp" gives "/run/netns/isp"); an absolute path is
// kept if it has no ".." component; a relative path with a slash is refused.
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

// "connect" in any case gives 0 and a nonzero decimal gives that error: "691 connect" gives {691,
// 0}. LinkRas's prepareDial takes one item per dial, repeating the last. An empty list is refused
// and out keeps its value.
bool script(const std::string& v, std::vector<DWORD>& out) {
  std::vector<DWORD> items;
  std::istringstream in(v);
  std::string word;
  while (in >> word) {
    DWORD e = 0;
    if (equalsNoCase(word, "connect")) {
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

// Lines before the first section and keys it does not know are skipped. The first bad line fails
// the whole parse with its line number in why, and out is left unchanged.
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
      // "[]" is refused here, since a name needs at least three characters with the brackets.
      if (line.back() != ']' || line.size() < 3) return bad("a section header without its name");
      RasPhonebookEntry e;
      e.name = trim(line.substr(1, line.size() - 2));
      if (e.name.empty()) return bad("an entry without a name");
      // Names are compared without case, as findRasEntry compares them, so "ISP" after "isp" is a
      // duplicate.
      if (findRasEntry(entries, e.name)) return bad("the entry \"" + e.name + "\" twice");
      entries.push_back(std::move(e));
      continue;
    }
    if (entries.empty()) continue;
    std::string key, value;
    if (!splitEntry(line, key, value)) continue;
    RasPhonebookEntry& e = entries.back();
    DWORD n = 0;
    if (equalsNoCase(key, "PhoneNumber")) {
      e.properties.localPhoneNumber = value;
    } else if (equalsNoCase(key, "UseCountryAndAreaCodes")) {
      if (!decimal(value, n) || n > 1) return bad("UseCountryAndAreaCodes is 0 or 1");
      e.properties.useCountryAndAreaCodes = n == 1;
    } else if (equalsNoCase(key, "CountryCode")) {
      if (!decimal(value, n)) return bad("CountryCode is a decimal number");
      e.properties.countryCode = n;
    } else if (equalsNoCase(key, "AreaCode")) {
      e.properties.areaCode = value;
    } else if (equalsNoCase(key, "User")) {
      e.user = value;
    } else if (equalsNoCase(key, "PasswordHash")) {
      e.passwordHash = value;
    } else if (equalsNoCase(key, "DialScript")) {
      if (!script(value, e.script)) return bad("DialScript holds \"connect\" or error numbers");
    } else if (equalsNoCase(key, "ProviderNamespace")) {
      if (!namespacePath(value, e.providerNamespace)) return bad("ProviderNamespace is a name or an absolute path");
    } else if (equalsNoCase(key, "LocalAddress")) {
      if (!ipv4Address(value)) return bad("LocalAddress is a dotted address");
      e.localAddress = value;
    } else if (equalsNoCase(key, "RemoteAddress")) {
      if (!ipv4Address(value)) return bad("RemoteAddress is a dotted address");
      e.remoteAddress = value;
    }
  }
  // Every entry gets the same device type and name, whatever the file says.
  for (RasPhonebookEntry& e : entries) {
    e.properties.deviceType = "modem";
    e.properties.deviceName = "veth";
  }
  out = std::move(entries);
  return 0;
}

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

// The first match without regard to case; the pointer stays valid only while the vector is
// unchanged.
const RasPhonebookEntry* findRasEntry(const std::vector<RasPhonebookEntry>& entries, const std::string& name) {
  for (const RasPhonebookEntry& e : entries) {
    if (equalsNoCase(e.name, name)) return &e;
  }
  return nullptr;
}

}  // namespace plat
