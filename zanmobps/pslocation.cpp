// The telephony location's country and area codes for the dial-up panels.
#include "plat/tapilocation.h"
#include "psconfigui.h"

namespace dialup {

bool currentLocation(std::string& country, std::string& city) {
  char c[8] = {};
  char a[8] = {};
  if (plat::tapiGetLocationInfo(c, a) != 0) return false;
  country = c;
  city = a;
  return true;
}

}  // namespace dialup
