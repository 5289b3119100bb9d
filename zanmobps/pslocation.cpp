// The telephony location's country and area codes for the dial-up panels.
#include <cstring>

#include "plat/types.h"
#include "psconfigui.h"

namespace plat {
// The telephony layer's location query (country and city code, 8 bytes
// each, 0 on success). Bound weakly: a platform build without a location
// leaves the number fields empty, as a machine without one does.
__attribute__((weak)) LONG tapiGetLocationInfo(char* countryCode, char* cityCode);
}  // namespace plat

namespace dialup {

bool currentLocation(std::string& country, std::string& city) {
  if (&plat::tapiGetLocationInfo == nullptr) return false;
  char c[8] = {};
  char a[8] = {};
  if (plat::tapiGetLocationInfo(c, a) != 0) return false;
  c[sizeof c - 1] = '\0';
  a[sizeof a - 1] = '\0';
  country = c;
  city = a;
  return true;
}

}  // namespace dialup
