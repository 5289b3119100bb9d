#pragma once
// Which sections of the telephony settings file describe dialing locations
// rather than lines: "[Location]", "[Location <name>]" and "[Locations]".
#include <string>
#include <string_view>

#include "plat/types.h"

namespace plat::telephonysettings {

// A section that describes one location.
inline bool isLocationSection(std::string_view section) {
  constexpr std::string_view kLocation = "Location";
  if (section.size() < kLocation.size() || !equalsNoCase(section.substr(0, kLocation.size()), kLocation)) return false;
  return section.size() == kLocation.size() || section[kLocation.size()] == ' ';
}

// The section that names the current location.
inline bool isLocationsSection(std::string_view section) { return equalsNoCase(section, "Locations"); }

}  // namespace plat::telephonysettings
