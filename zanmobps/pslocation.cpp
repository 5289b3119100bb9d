// The telephony location's country and area codes for the dial-up panels.
#include "plat/tapilocation.h"
#include "plat/telephony.h"
#include "psconfigui.h"

namespace dialup {

bool currentLocation(std::string& country, std::string& city) {
  // No location set up: the defaults are nobody's codes, and a number
  // built on them would dial the wrong country.
  const auto provider = plat::telephonyProvider();
  if (!(provider ? provider->location() : plat::readTelephonyLocation()).configured) return false;
  char c[8] = {};
  char a[8] = {};
  if (plat::tapiGetLocationInfo(c, a) != 0) return false;
  country = c;
  city = a;
  return true;
}

}  // namespace dialup
