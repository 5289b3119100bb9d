#pragma once
// The operating-system version the system reports and branches on. Linux
// reports itself as the newest Windows platform the system knows (NT 5.1);
// tests set any other version to reach the branches written for it.
#include <cstdint>
#include <string>

namespace plat {

struct OsVersion {
  std::uint32_t platformId = 0;  // VER_PLATFORM_* (plat/winconst.h)
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::string serviceText;   // the service-pack text, e.g. "Service Pack 2" or " A"
  std::string productType;   // "WINNT", "SERVERNT", "LANMANNT" or empty
  std::string productSuite;  // e.g. "Personal"; empty for none
};

OsVersion osVersion();
// Replaces the reported version until resetOsVersion.
void setOsVersion(const OsVersion& version);
void resetOsVersion();

}  // namespace plat
