/*
 * Reports the OS version callers see: a fixed NT 5.1 build 2600 record whose service text names
 * the running kernel, unless setOsVersion has stored an override. resetOsVersion drops the
 * override, and one mutex guards it for all three functions.
 */
#include "plat/version.h"

#include <sys/utsname.h>

#include <mutex>
#include <optional>

#include "plat/winconst.h"

namespace plat {
namespace {

std::mutex g_mutex;
std::optional<OsVersion> g_override;

OsVersion linuxVersion() {
  OsVersion v;
  v.platformId = VER_PLATFORM_WIN32_NT;
  v.major = 5;
  v.minor = 1;
  v.build = 2600;
  v.productType = "WINNT";
  // The service text names the kernel actually running, for the logs.
  struct utsname u{};
  // If uname fails, the service text keeps its default value.
  if (::uname(&u) == 0) v.serviceText = std::string(u.sysname) + " " + u.release;
  return v;
}

}  // namespace

OsVersion osVersion() {
  std::lock_guard lock(g_mutex);
  return g_override ? *g_override : linuxVersion();
}

void setOsVersion(const OsVersion& version) {
  std::lock_guard lock(g_mutex);
  g_override = version;
}

void resetOsVersion() {
  std::lock_guard lock(g_mutex);
  g_override.reset();
}

}  // namespace plat
