/*
 * Formats a dial-up entry's number into a fixed 64-byte buffer with snprintf, and reports whether
 * the dialing rules apply to it.
 */
#include "dialstring.h"

#include <cstdio>

#include "plat/ras.h"
#include "zan/trace.h"

namespace zandial {

EntryNumber EntryDialString(const plat::RasEntry& entry) {
  EntryNumber out;
  char buffer[kDialStringSize] = {};
  int n = 0;
  if (entry.useCountryAndAreaCodes) {
    // A country code of 0 is formatted as 1.
    const unsigned long country = entry.countryCode == 0 ? 1 : static_cast<unsigned long>(entry.countryCode);
    if (!entry.areaCode.empty())
      n = std::snprintf(buffer, sizeof buffer, "+%lu (%s) %s", country, entry.areaCode.c_str(),
                        entry.localPhoneNumber.c_str());
    else
      n = std::snprintf(buffer, sizeof buffer, "+%lu %s", country, entry.localPhoneNumber.c_str());
  } else {
    out.useDialingRules = false;
    n = std::snprintf(buffer, sizeof buffer, "%s", entry.localPhoneNumber.c_str());
  }
  // n is the length the full string needs. For example, a 70-character string gives n = 70, which
  // is at least 64, so the string is left empty rather than cut. A negative n means formatting
  // failed.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
    CTrace trace("DIAL");
    trace.TraceInfo(ZAN_LOCATION, "dial string of %d characters does not fit %zu, left empty", n, sizeof buffer - 1);
    return out;
  }
  out.dialString = buffer;
  return out;
}

}  // namespace zandial
