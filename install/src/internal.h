#pragma once
// The installer support library's internals, shared by its sources and its
// tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/devices.h"
#include "plat/window.h"

namespace zaninst::detail {

// A file of the install folder ("<folder>/<name>", the name reaching the
// file in any case); nullopt without an install path.
std::optional<std::string> installFile(std::string_view name);

// Walks a device list from index on to the next device whose hardware ids
// hold id (compared exactly): ERROR_SUCCESS with index and device at the
// match, else the error that ended the walk (ERROR_NO_MORE_ITEMS at its
// end).
std::uint32_t nextDeviceWithId(const plat::DeviceInfoSet& set, std::string_view id, std::uint32_t& index,
                               plat::DeviceInfo& device);

// The Windows version class of the uninstall sequence.
enum VersionClass : int {
  kVersionNt = 0,      // an NT platform other than 5.0 and 5.1
  kVersion9x = 1,
  kVersionOther = 2,
  kVersion2000 = 3,
  kVersionXp = 4,
};
VersionClass windowsVersionClass();

// The uninstall sequence's bounds, on the platform clock.
inline constexpr std::uint32_t kExitCommandWaitMs = 30000;
inline constexpr std::uint32_t kHelperWaitMs = 5 * 60 * 1000;
// The service stop wait: at most this many status queries, this far apart.
inline constexpr std::uint32_t kStopQueries = 120;
inline constexpr std::uint32_t kStopQueryIntervalMs = 250;

}  // namespace zaninst::detail
