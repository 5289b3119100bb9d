// Where the product is installed. The installer support library compiles
// this source too, for its own GetInstallPath.
#include <cstring>
#include <string>

#include "libstate.h"
#include "plat/registry.h"
#include "plat/winconst.h"
#include "zan/install.h"

namespace zan::detail {

bool readInstallPath(std::string& out) {
  plat::RegKey key;
  if (plat::RegKey::open(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key) != plat::ERROR_SUCCESS)
    return false;
  std::string value;
  if (key.getString("InstallPath", value) != plat::ERROR_SUCCESS) return false;
  // An empty path would turn "\zantrace.dll" into a file at the root of the
  // file system, and a relative one would load code and read the
  // configuration from wherever the process happens to run: both count as
  // not set.
  if (value.empty() || value[0] != '/') return false;
  out = std::move(value);
  return true;
}

}  // namespace zan::detail

bool GetInstallPath(char* buffer, std::uint32_t size) {
  if (!buffer || size == 0) return false;
  std::string path;
  if (!zan::detail::readInstallPath(path) || path.size() + 1 > size) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}
