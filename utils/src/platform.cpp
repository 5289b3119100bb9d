/*
 * Reads the running OS version on each call and turns it into a platform code and, when asked, a
 * readable description. platformOf maps the platform id and major/minor numbers to the enum, and
 * describe builds text from the same version fields. ZanGetPlatform hands the caller a
 * kDescriptionSize-byte buffer made with new[] that holds the text, truncated to fit.
 */
#include <cstdio>
#include <string>

#include "plat/types.h"
#include "plat/version.h"
#include "plat/winconst.h"
#include "zan/install.h"

namespace {

constexpr std::size_t kDescriptionSize = 256;

// Only the listed NT and 9x pairs get their own code: NT 5.1 gives WINXP, NT 5.2 or 6.0 falls to
// OTHER, and so does any 9x minor other than 0, 10 or 90.
ZAN_PLATFORM platformOf(const plat::OsVersion& v) {
  if (v.platformId == plat::VER_PLATFORM_WIN32_NT) {
    if (v.major < 5) return ZAN_PLATFORM_WINNT;
    if (v.major == 5 && v.minor == 0) return ZAN_PLATFORM_WIN2000;
    if (v.major == 5 && v.minor == 1) return ZAN_PLATFORM_WINXP;
    return ZAN_PLATFORM_OTHER;
  }
  if (v.platformId == plat::VER_PLATFORM_WIN32_WINDOWS && v.major == 4) {
    if (v.minor == 0) return ZAN_PLATFORM_WIN95;
    if (v.minor == 10) return ZAN_PLATFORM_WIN98;
    if (v.minor == 90) return ZAN_PLATFORM_WINME;
  }
  return ZAN_PLATFORM_OTHER;
}

bool startsWith(const std::string& s, char c) {
  return !s.empty() && s[0] == c;
}

std::string describe(const plat::OsVersion& v) {
  std::string d;
  // The first letter of the service text marks the release: on 4.0 a 'C' or 'B' adds OSR2, and on
  // 4.10 an 'A' adds SE.
  if (v.platformId == plat::VER_PLATFORM_WIN32_WINDOWS && v.major == 4) {
    if (v.minor == 0) {
      d = "Microsoft Windows 95 ";
      if (startsWith(v.serviceText, 'C') || startsWith(v.serviceText, 'B')) d += "OSR2 ";
    } else if (v.minor == 10) {
      d = "Microsoft Windows 98 ";
      if (startsWith(v.serviceText, 'A')) d += "SE ";
    } else if (v.minor == 90) {
      d = "Microsoft Windows Me ";
    }
  } else if (v.platformId == plat::VER_PLATFORM_WIN32_NT) {
    if (v.major <= 4) d = "Microsoft Windows NT ";
    else if (v.major == 5 && v.minor == 0) d = "Microsoft Windows 2000 ";
    else if (v.major == 5 && v.minor == 1) d = "Microsoft Windows XP ";
    if (plat::equalsNoCase(v.productType, "WINNT")) {
      if (v.major <= 4) d += "Workstation ";
      else d += plat::equalsNoCase(v.productSuite, "Personal") ? "Home " : "Professional ";
    } else if (plat::equalsNoCase(v.productType, "SERVERNT")) {
      d += "Server ";
    }
  } else if (v.platformId == plat::VER_PLATFORM_WIN32s) {
    d = "Microsoft Win32s ";
  }
  char version[kDescriptionSize];
  std::snprintf(version, sizeof version, "version %u.%u %s (Build %u)", v.major, v.minor,
                v.serviceText.c_str(), v.build);
  d += version;
  return d;
}

}  // namespace

ZAN_PLATFORM ZanGetPlatform(char** description) {
  plat::OsVersion v = plat::osVersion();
  if (description) {
    *description = new char[kDescriptionSize];
    plat::copyUtf8Truncated(*description, kDescriptionSize, describe(v));
  }
  return platformOf(v);
}
