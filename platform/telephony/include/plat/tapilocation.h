#pragma once
// The dialing location and the translation of canonical numbers into what a
// modem dials. The location lives in the telephony settings file
// (kTelephonySettingsFile), section [Location]:
//
//   [Location]
//   Name=Office
//   Country=49                 ; the country code where the machine is
//   AreaCode=30
//   LongDistancePrefix=0
//   InternationalPrefix=00
//   CancelCallWaiting=*43#     ; dialled first when the caller asks for it
//
// A missing file, section or key keeps the default below.
//
// Further locations follow in sections named "Location" and a name of the
// section's own ("[Location Home]"); a location's id is its place among
// the location sections, from 1. The current one is named by id:
//
//   [Locations]
//   Current=2                  ; missing or unknown: the first
//
// Without any location section there is one location, the default, id 1.
//
// Canonical numbers look like "+49 (30) 555123" or "+49 555123": a "+",
// the country code, the area code in parentheses (optional), the subscriber
// number. A number without the "+" is dialled exactly as it stands.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"

namespace plat {

struct TelephonyLocation {
  DWORD id = 1;
  std::string name = "Default Location";
  DWORD countryCode = 1;
  std::string areaCode;
  std::string longDistancePrefix = "1";
  std::string internationalPrefix = "011";
  std::string cancelCallWaiting;
  // Whether the settings hold a location at all (a [Location] section);
  // the values above are defaults when not.
  bool configured = false;
};

struct TelephonyLocations {
  std::vector<TelephonyLocation> list;  // never empty
  DWORD currentId = 1;                  // always one of the list's
  const TelephonyLocation& current() const;
};

// The current location of a settings file's text.
TelephonyLocation parseTelephonyLocation(const std::string& text);
// Every location of a settings file's text, and the current one.
TelephonyLocations parseTelephonyLocations(const std::string& text);
// The current location of the settings file in the install folder, or of
// the file set with setTelephonySettingsPath (tests; empty returns to the
// default).
TelephonyLocation readTelephonyLocation();
TelephonyLocations readTelephonyLocations();
// Makes the location with this id the current one, in the settings file;
// the rest of the file is kept as it is. 0, LINEERR_INVALLOCATION for an
// id the file has no location of, or LINEERR_INIFILECORRUPT when the file
// cannot be written. Without a settings file only the default location
// (id 1) exists, and choosing it writes nothing.
LONG setCurrentTelephonyLocation(DWORD id);

// What the dialing-properties dialog changes: the current location (0:
// kept) and area codes by location id.
struct TelephonyLocationChanges {
  DWORD currentId = 0;
  std::map<DWORD, std::string> areaCodes;
};
// The longest area code: what tapiGetLocationInfo hands out.
inline constexpr std::size_t kAreaCodeMax = 7;
// Digits only, at most kAreaCodeMax of them (none is an area code too).
bool isAreaCode(const std::string& code);
// Makes the changes in the settings file in one write, as
// setCurrentTelephonyLocation does; an area code replaces the value of the
// location's AreaCode key or adds the key below the section's name. A
// change to the default location of a missing file or a file without
// location sections adds a [Location] section. 0 (also when nothing
// changes and nothing is written), LINEERR_INVALLOCATION for an id the file
// has no location of, LINEERR_INVALPARAM for an area code that is not
// one, LINEERR_INIFILECORRUPT when the file cannot be written; nothing is
// written on any failure.
LONG changeTelephonyLocations(const TelephonyLocationChanges& changes);
void setTelephonySettingsPath(std::string_view path);
std::string telephonySettingsPath();

struct TranslatedNumber {
  std::string dialable;
  std::string displayable;
  DWORD destCountry = 0;  // the number's country; the location's for a number dialled as it stands
};

// Translates a number from the location (options: LINETRANSLATEOPTION_*):
// the same country and area (or none) dial the subscriber number; another
// area of the country the long-distance prefix, area and number; another
// country the international prefix, country, area and number. Blanks and
// separators ("-", ".", "/") of a canonical number leave the dialable form;
// the displayable form keeps the number's own spacing. Cancelling call waiting puts the
// location's code in front of the dialable form. 0, or LINEERR_INVALADDRESS
// for a "+" number that is not canonical.
LONG translateNumber(const TelephonyLocation& location, const std::string& number, DWORD options,
                     TranslatedNumber& out);

// The country code and area code of the current location, each up to 7
// characters and terminated, into buffers of 8 bytes; 0, or
// LINEERR_INVALPOINTER for a null buffer.
LONG tapiGetLocationInfo(char countryCode[8], char areaCode[8]);

}  // namespace plat
