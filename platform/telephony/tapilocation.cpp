// The dialing location and the translation of canonical numbers.
#include "plat/tapilocation.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "plat/telephony.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "settingstext.h"

namespace plat {

namespace {

using settingstext::splitEntry;
using settingstext::trim;

std::mutex g_pathLock;
std::string g_settingsPath;

bool allDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// What a modem dials of a number: digits and dial characters, no separators.
std::string dialChars(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '-' || c == '.' || c == '/') continue;
    out += c;
  }
  return out;
}

std::string installFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&installFolder), &info) == 0 || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

TelephonyLocation parseTelephonyLocation(const std::string& text) {
  TelephonyLocation loc;
  std::istringstream in(text);
  std::string raw;
  bool inLocation = false;
  while (std::getline(in, raw)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      inLocation = line.size() >= 2 && line.back() == ']' && equalsNoCase(trim(line.substr(1, line.size() - 2)), "Location");
      if (inLocation) loc.configured = true;
      continue;
    }
    if (!inLocation) continue;
    std::string key, value;
    if (!splitEntry(line, key, value)) continue;
    if (equalsNoCase(key, "Name")) {
      if (!value.empty()) loc.name = value;
    } else if (equalsNoCase(key, "Country")) {
      // A country code has at most three digits; anything else keeps the default.
      if (allDigits(value) && value.size() <= 3) loc.countryCode = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (equalsNoCase(key, "AreaCode")) {
      loc.areaCode = value;
    } else if (equalsNoCase(key, "LongDistancePrefix")) {
      loc.longDistancePrefix = value;
    } else if (equalsNoCase(key, "InternationalPrefix")) {
      loc.internationalPrefix = value;
    } else if (equalsNoCase(key, "CancelCallWaiting")) {
      loc.cancelCallWaiting = value;
    }
  }
  return loc;
}

void setTelephonySettingsPath(std::string_view path) {
  std::lock_guard g(g_pathLock);
  g_settingsPath = path;
}

std::string telephonySettingsPath() {
  {
    std::lock_guard g(g_pathLock);
    if (!g_settingsPath.empty()) return g_settingsPath;
  }
  return installFolder() + "/" + kTelephonySettingsFile;
}

TelephonyLocation readTelephonyLocation() {
  std::ifstream f(telephonySettingsPath());
  if (!f) return TelephonyLocation{};
  std::ostringstream text;
  text << f.rdbuf();
  return parseTelephonyLocation(text.str());
}

LONG translateNumber(const TelephonyLocation& location, const std::string& number, DWORD options,
                     TranslatedNumber& out) {
  const std::string n = trim(number);
  std::string dialable;
  std::string displayable;
  DWORD dest = location.countryCode;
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
    if (i < n.size() && n[i] == '(') {
      const std::size_t close = n.find(')', i);
      if (close == std::string::npos) return LINEERR_INVALADDRESS;
      area = trim(n.substr(i + 1, close - i - 1));
      if (!area.empty() && !allDigits(area)) return LINEERR_INVALADDRESS;
      i = close + 1;
    }
    const std::string subscriber = trim(n.substr(i));
    if (dialChars(subscriber).empty()) return LINEERR_INVALADDRESS;
    if (dest == location.countryCode) {
      if (area.empty() || area == location.areaCode) {
        dialable = dialChars(subscriber);
        displayable = subscriber;
      } else {
        dialable = dialChars(location.longDistancePrefix) + area + dialChars(subscriber);
        displayable = location.longDistancePrefix + " " + area + " " + subscriber;
      }
    } else {
      dialable = dialChars(location.internationalPrefix) + country + area + dialChars(subscriber);
      displayable = location.internationalPrefix + " " + country + (area.empty() ? "" : " " + area) + " " + subscriber;
    }
  }
  if ((options & LINETRANSLATEOPTION_CANCELCALLWAITING) && !location.cancelCallWaiting.empty()) {
    dialable = location.cancelCallWaiting + dialable;
  }
  out = TranslatedNumber{dialable, displayable, dest};
  return 0;
}

LONG tapiGetLocationInfo(char countryCode[8], char areaCode[8]) {
  if (!countryCode || !areaCode) return LINEERR_INVALPOINTER;
  TelephonyLocation loc;
  if (auto provider = telephonyProvider()) {
    loc = provider->location();
  } else {
    loc = readTelephonyLocation();
  }
  std::snprintf(countryCode, 8, "%u", static_cast<unsigned>(loc.countryCode));
  std::snprintf(areaCode, 8, "%.7s", loc.areaCode.c_str());
  return 0;
}

}  // namespace plat
