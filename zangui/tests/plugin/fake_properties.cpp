// A properties library for the tests, loaded as the install folder's
// "zanguip.dll": it writes the other connections' names, each followed by
// ";", into AutoStart and accepts unless the encryption is 99.
#include <cstring>
#include <string>

#include "commands.h"

extern "C" __attribute__((visibility("default"))) int DoConnectionProperties(plat::HWND,
                                                                             ConnectionPropertiesBlock* block,
                                                                             const zangui::ConnectionNameList* others) {
  std::string joined;
  for (std::uint32_t i = 0; i < others->count; ++i) joined += std::string((&others->names[0])[i]) + ";";
  std::memset(block->autoStart, 0, sizeof block->autoStart);
  std::memcpy(block->autoStart, joined.data(), std::min(joined.size(), sizeof block->autoStart - 1));
  return block->encryption == 99 ? 1 : 0;
}
