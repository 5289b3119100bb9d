#include "zan/install.h"

#include <cstring>
#include <string>

#include "libstate.h"
#include "plat/registry.h"
#include "plat/winconst.h"

bool GetInstallPath(char* buffer, std::uint32_t size) {
  if (!buffer || size == 0) return false;
  std::string path;
  if (!zan::detail::readInstallPath(path) || path.size() + 1 > size) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

void SetMainWindow(std::uint32_t window) {
  auto& st = zan::detail::libraryState();
  st.mainThreadId.store(zan::detail::callingThreadId());
  st.mainWindow.store(window);
}
