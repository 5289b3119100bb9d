// The dialing location and the translation of canonical numbers.
#include "plat/tapilocation.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "locationsections.h"
#include "plat/telephony.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "settingstext.h"

namespace plat {

namespace {

using settingstext::splitEntry;
using settingstext::trim;
using telephonysettings::isLocationSection;
using telephonysettings::isLocationsSection;

// g_settingsPath holds the path given to setTelephonySettingsPath, guarded by g_pathLock; while it
// is empty, telephonySettingsPath falls back to the settings file beside the loaded module.
std::mutex g_pathLock;
std::string g_settingsPath;
// Writers of the settings file in this process, one at a time.
std::mutex g_writeLock;

// True only for a non-empty run of ASCII digits, so an empty Country or Current value is rejected
// and the default stays.
bool allDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// What a modem dials of a number: digits and dial characters, no separators.
std::string dialChars(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Only these five separators are dropped; parentheses, letters, '+', '*', '#' and commas pass
    // through, so "555-12 34" becomes "5551234".
    if (c == ' ' || c == '\t' || c == '-' || c == '.' || c == '/') continue;
    out += c;
  }
  return out;
}

// Reads the whole file in binary mode, so CR LF line ends reach the rewriting functions intact; it
// returns false only when the file cannot be opened.
bool readSettings(const std::string& path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream all;
  all << f.rdbuf();
  text = all.str();
  return true;
}

// The settings text with [Locations] naming the location as current: its
// Current lines replaced, or the key or the section added.
std::string withCurrentLocation(const std::string& text, DWORD id) {
  // If the text holds any CR LF, every line this function adds uses CR LF.
  const bool crlf = text.find("\r\n") != std::string::npos;
  const std::string eol = crlf ? "\r\n" : "\n";
  const std::string entry = "Current=" + std::to_string(id);
  std::string out;
  bool inLocations = false;
  bool sectionSeen = false;
  bool written = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string raw = text.substr(at, end - at);
    at = end;
    // Matching uses the trimmed line while the output copies raw, so untouched lines keep their
    // spacing and line ends.
    const std::string line = trim(raw.back() == '\n' ? raw.substr(0, raw.size() - 1) : raw);
    if (!line.empty() && line[0] == '[') {
      // Leaving a [Locations] section that had no Current key: the entry goes just before the next
      // header, so it stays inside that section.
      if (inLocations && !written) {
        out += entry + eol;
        written = true;
      }
      inLocations = line.size() >= 2 && line.back() == ']' && isLocationsSection(trim(line.substr(1, line.size() - 2)));
      sectionSeen = sectionSeen || inLocations;
    } else if (inLocations) {
      std::string key, value;
      // The first Current line becomes the new entry and every later one is dropped by the
      // continue. This includes Current lines in a second [Locations] section.
      if (splitEntry(line, key, value) && equalsNoCase(key, "Current")) {
        if (!written) out += entry + eol;
        written = true;
        continue;
      }
    }
    out += raw;
  }
  // Reaching the end unwritten means there was no [Locations] section, or it was the last section
  // and had no Current. For "[Location]\nName=Home" with id 2 the result is
  // "[Location]\nName=Home\n[Locations]\nCurrent=2\n".
  if (written) return out;
  if (!out.empty() && out.back() != '\n') out += eol;
  if (!sectionSeen) out += "[Locations]" + eol;
  out += entry + eol;
  return out;
}

// The lines of a settings text, each with its line end.
std::vector<std::string> settingsLines(const std::string& text) {
  // Each piece keeps its '\n', so joining the pieces gives the text back unchanged; the last piece
  // may have no line end, and empty text gives no pieces.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string lineWithoutEnd(const std::string& raw) {
  std::string s = raw;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The settings text with location `id`'s area code set: the value of its
// AreaCode lines replaced (their key and spacing kept), or the key added
// below the section's name; a text without any location section gets one.
std::string withAreaCode(const std::string& text, DWORD id, const std::string& code) {
  const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = settingsLines(text);
  // seen counts location sections in file order, the same numbering parseTelephonyLocations uses
  // for ids. header == lines.size() means the id-th section has not been reached.
  DWORD seen = 0;
  std::size_t header = lines.size();
  bool keyFound = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trim(lineWithoutEnd(lines[i]));
    // Comment lines are skipped as the parser skips them, so a commented-out header is never
    // counted.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::string section = line.size() >= 2 && line.back() == ']' ? trim(line.substr(1, line.size() - 2)) : "";
      if (isLocationSection(section) && ++seen == id) header = i;
      continue;
    }
    // Entries are considered only after the id-th location header; a later location header raises
    // seen past id and ends matching.
    if (header == lines.size() || seen != id) continue;
    std::string key, value;
    if (!splitEntry(line, key, value) || !equalsNoCase(key, "AreaCode")) continue;
    const std::string& raw = lines[i];
    // The value starts after '=' and any spaces or tabs. "AreaCode = 030\r\n" with code "089"
    // becomes "AreaCode = 089\r\n", and every AreaCode line in the section is rewritten.
    std::size_t valueAt = raw.find('=') + 1;
    while (valueAt < raw.size() && (raw[valueAt] == ' ' || raw[valueAt] == '\t')) ++valueAt;
    const std::string body = lineWithoutEnd(raw);
    lines[i] = raw.substr(0, std::min(valueAt, body.size())) + code + raw.substr(body.size());
    keyFound = true;
  }
  std::string out;
  if (header == lines.size()) {
    // Only the default location: it becomes the file's first location.
    for (const std::string& l : lines) out += l;
    if (!out.empty() && out.back() != '\n') out += eol;
    // Reached only for id 1 when the text has no location section. Empty text with code "089"
    // gives "[Location]\nAreaCode=089\n".
    return out + "[Location]" + eol + "AreaCode=" + code + eol;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    // With no AreaCode key in the section, the key goes right below its header, after adding a
    // line end if the header was the last line and had none.
    if (i == header && !keyFound) {
      if (out.back() != '\n') out += eol;
      out += "AreaCode=" + code + eol;
    }
  }
  return out;
}

// Writes the settings file beside and renames it, so a reader sees the old
// file or the new one, never half of it; on failure the old one stays.
LONG replaceSettings(const std::string& path, const std::string& text) {
  // A leftover .new file is truncated. A failed write or rename removes it and reports
  // LINEERR_INIFILECORRUPT while the old file stays.
  const std::string temporary = path + ".new";
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) {
      std::remove(temporary.c_str());
      return LINEERR_INIFILECORRUPT;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return LINEERR_INIFILECORRUPT;
  }
  return 0;
}

std::string installFolder() {
  Dl_info info{};
  // dladdr on this function's own address gives the path of the binary or shared object that holds
  // it. The folder is everything before the last '/', so "/a/lib/x.so" gives "/a/lib". It is "."
  // when the lookup fails or the path has no slash.
  if (::dladdr(reinterpret_cast<void*>(&installFolder), &info) == 0 || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

const TelephonyLocation& TelephonyLocations::current() const {
  for (const TelephonyLocation& loc : list) {
    if (loc.id == currentId) return loc;
  }
  // When currentId matches no entry, the first one is used. Lists from parseTelephonyLocations
  // always have at least one entry.
  return list.front();
}

TelephonyLocations parseTelephonyLocations(const std::string& text) {
  TelephonyLocations out;
  std::istringstream in(text);
  std::string raw;
  TelephonyLocation* loc = nullptr;
  bool inLocations = false;
  std::string current;
  while (std::getline(in, raw)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::string section = line.size() >= 2 && line.back() == ']' ? trim(line.substr(1, line.size() - 2)) : "";
      // Any header ends the previous location, so keys under a non-location section are ignored by
      // the !loc check below.
      loc = nullptr;
      inLocations = isLocationsSection(section);
      if (isLocationSection(section)) {
        TelephonyLocation next;
        // Ids are 1-based positions in file order: the third location section gets id 3 whatever
        // its header says.
        next.id = static_cast<DWORD>(out.list.size() + 1);
        next.configured = true;
        out.list.push_back(next);
        loc = &out.list.back();
      }
      continue;
    }
    std::string key, value;
    if (!splitEntry(line, key, value)) continue;
    if (inLocations) {
      // When [Locations] repeats Current, the last value wins.
      if (equalsNoCase(key, "Current")) current = value;
      continue;
    }
    if (!loc) continue;
    if (equalsNoCase(key, "Name")) {
      // An empty Name keeps the default.
      if (!value.empty()) loc->name = value;
    } else if (equalsNoCase(key, "Country")) {
      // A country code has at most three digits; anything else keeps the default.
      if (allDigits(value) && value.size() <= 3)
        loc->countryCode = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (equalsNoCase(key, "AreaCode")) {
      // These values are taken verbatim, even when empty, and override the defaults.
      loc->areaCode = value;
    } else if (equalsNoCase(key, "LongDistancePrefix")) {
      loc->longDistancePrefix = value;
    } else if (equalsNoCase(key, "InternationalPrefix")) {
      loc->internationalPrefix = value;
    } else if (equalsNoCase(key, "CancelCallWaiting")) {
      loc->cancelCallWaiting = value;
    }
  }
  // A text with no location section yields one default-constructed location, so current() and
  // front() always have an entry.
  if (out.list.empty()) out.list.emplace_back();
  out.currentId = out.list.front().id;
  // The nine-digit limit keeps strtoul within a DWORD. A number outside 1..count falls back to the
  // first location, so Current=3 with two locations selects id 1.
  if (allDigits(current) && current.size() <= 9) {
    const DWORD id = static_cast<DWORD>(std::strtoul(current.c_str(), nullptr, 10));
    if (id >= 1 && id <= out.list.size()) out.currentId = id;
  }
  return out;
}

TelephonyLocation parseTelephonyLocation(const std::string& text) { return parseTelephonyLocations(text).current(); }

void setTelephonySettingsPath(std::string_view path) {
  std::lock_guard g(g_pathLock);
  g_settingsPath = path;
}

std::string telephonySettingsPath() {
  {
    std::lock_guard g(g_pathLock);
    // The path is copied out under the lock, so installFolder runs unlocked.
    if (!g_settingsPath.empty()) return g_settingsPath;
  }
  return installFolder() + "/" + kTelephonySettingsFile;
}

TelephonyLocations readTelephonyLocations() {
  std::string text;
  // A missing or unreadable file reads as empty text: one default location.
  if (!readSettings(telephonySettingsPath(), text)) return parseTelephonyLocations("");
  return parseTelephonyLocations(text);
}

TelephonyLocation readTelephonyLocation() { return readTelephonyLocations().current(); }

LONG setCurrentTelephonyLocation(DWORD id) {
  // g_writeLock serializes this read-modify-write with changeTelephonyLocations in this process.
  std::lock_guard g(g_writeLock);
  const std::string path = telephonySettingsPath();
  std::string text;
  // Without a file only the default location exists: id 1 is accepted without writing and any
  // other id is rejected.
  if (!readSettings(path, text)) return id == 1 ? 0 : LINEERR_INVALLOCATION;
  if (id == 0 || id > parseTelephonyLocations(text).list.size()) return LINEERR_INVALLOCATION;
  const std::string updated = withCurrentLocation(text, id);
  // An unchanged text skips the write.
  if (updated == text) return 0;
  return replaceSettings(path, updated);
}

bool isAreaCode(const std::string& code) {
  // An empty string passes, as does any run of up to kAreaCodeMax digits.
  return code.size() <= kAreaCodeMax && code.find_first_not_of("0123456789") == std::string::npos;
}

LONG changeTelephonyLocations(const TelephonyLocationChanges& changes) {
  std::lock_guard g(g_writeLock);
  const std::string path = telephonySettingsPath();
  std::string text;
  // Without a file only the default location exists; a change to it
  // writes one.
  if (!readSettings(path, text)) text.clear();
  // Every change is checked against the original count before anything is written, so one bad
  // entry leaves the file untouched.
  const std::size_t count = parseTelephonyLocations(text).list.size();
  for (const auto& [id, code] : changes.areaCodes) {
    if (id == 0 || id > count) return LINEERR_INVALLOCATION;
    if (!isAreaCode(code)) return LINEERR_INVALPARAM;
  }
  if (changes.currentId > count) return LINEERR_INVALLOCATION;
  std::string updated = text;
  for (const auto& [id, code] : changes.areaCodes) updated = withAreaCode(updated, id, code);
  // The updated text is parsed again because withAreaCode may have created the first location
  // section. Setting current id 1 on an empty file after an area-code change then writes no
  // [Locations] section, since id 1 is already current.
  if (changes.currentId != 0 && parseTelephonyLocations(updated).currentId != changes.currentId)
    updated = withCurrentLocation(updated, changes.currentId);
  // An empty change set on a missing file writes nothing.
  if (updated == text) return 0;
  return replaceSettings(path, updated);
}

LONG translateNumber(const TelephonyLocation& location, const std::string& number, DWORD options,
                     TranslatedNumber& out) {
  const std::string n = trim(number);
  std::string dialable;
  std::string displayable;
  DWORD dest = location.countryCode;
  // A number that is not canonical (no leading '+') passes through with its original spacing, and
  // the destination stays the location's country.
  if (n.empty() || n[0] != '+') {
    dialable = number;
    displayable = number;
  } else {
    std::size_t i = 1;
    const std::size_t countryStart = i;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    const std::string country = n.substr(countryStart, i - countryStart);
    if (country.empty() || country.size() > 3) return LINEERR_INVALADDRESS;
    dest = static_cast<DWORD>(std::strtoul(country.c_str(), nullptr, 10));
    while (i < n.size() && n[i] == ' ') ++i;
    std::string area;
    // The area in parentheses is optional; "()" counts as no area.
    if (i < n.size() && n[i] == '(') {
      const std::size_t close = n.find(')', i);
      if (close == std::string::npos) return LINEERR_INVALADDRESS;
      area = trim(n.substr(i + 1, close - i - 1));
      if (!area.empty() && !allDigits(area)) return LINEERR_INVALADDRESS;
      i = close + 1;
    }
    const std::string subscriber = trim(n.substr(i));
    // The subscriber part must keep at least one dial character.
    if (dialChars(subscriber).empty()) return LINEERR_INVALADDRESS;
    // Example: location country 49, area 30, long-distance prefix "0". Then "+49 (89) 123-45"
    // dials "08912345" and displays "0 89 123-45", while "+49 (30) 123-45" dials "12345".
    if (dest == location.countryCode) {
      if (area.empty() || area == location.areaCode) {
        dialable = dialChars(subscriber);
        displayable = subscriber;
      } else {
        dialable = dialChars(location.longDistancePrefix) + area + dialChars(subscriber);
        displayable = location.longDistancePrefix + " " + area + " " + subscriber;
      }
    } else {
      // Example: international prefix "00" from country 1. Then "+49 (89) 12345" dials
      // "00498912345" and displays "00 49 89 12345".
      dialable = dialChars(location.internationalPrefix) + country + area + dialChars(subscriber);
      displayable = location.internationalPrefix + " " + country + (area.empty() ? "" : " " + area) + " " + subscriber;
    }
  }
  // The call-waiting code is prepended only to the dialable string, without separator removal, and
  // applies to non-canonical numbers too.
  if ((options & LINETRANSLATEOPTION_CANCELCALLWAITING) && !location.cancelCallWaiting.empty()) {
    dialable = location.cancelCallWaiting + dialable;
  }
  out = TranslatedNumber{dialable, displayable, dest};
  return 0;
}

LONG tapiGetLocationInfo(char countryCode[8], char areaCode[8]) {
  if (!countryCode || !areaCode) return LINEERR_INVALPOINTER;
  TelephonyLocation loc;
  // A registered telephony provider's location takes precedence over the settings file.
  if (auto provider = telephonyProvider()) {
    loc = provider->location();
  } else {
    loc = readTelephonyLocation();
  }
  // Both buffers are 8 bytes. "%.7s" keeps at most seven characters of the area code, so
  // "123456789" gives "1234567"; snprintf always NUL-terminates.
  std::snprintf(countryCode, 8, "%u", static_cast<unsigned>(loc.countryCode));
  std::snprintf(areaCode, 8, "%.7s", loc.areaCode.c_str());
  return 0;
}

}  // namespace plat
