/*
 * Small dialog helpers: the control id of a WM_HELP request, an edit's length cap, and a
 * configuration text key read into a std::string.
 */
#include "kit/dialogtools.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "plat/ui.h"
#include "plat/winconst.h"
#include "zan/zanconfig.h"

namespace kit {

int HelpControl(plat::LPARAM lParam) {
  const auto* info = reinterpret_cast<const plat::HELPINFO*>(lParam);
  return info != nullptr ? info->iCtrlId : 0;
}

void LimitText(plat::HWND dlg, int control, std::size_t chars) {
  plat::sendDlgItemMessage(dlg, control, plat::EM_LIMITTEXT, static_cast<plat::WPARAM>(chars), 0);
}

bool ReadKey(ZANConfig& cfg, const char16_t* key, std::size_t chars, std::string& out) {
  // One byte past chars for the terminator; out is assigned only after a successful read, so a
  // failed read leaves it as it was.
  std::string buffer(chars + 1, '\0');
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  if (cfg.GetString(key, buffer.data(), size) != ZANCFG_OK) return false;
  buffer.resize(std::strlen(buffer.c_str()));
  out = std::move(buffer);
  return true;
}

std::string ReadKey(ZANConfig& cfg, const char16_t* key, std::size_t chars) {
  std::string out;
  ReadKey(cfg, key, chars, out);
  return out;
}

}  // namespace kit
