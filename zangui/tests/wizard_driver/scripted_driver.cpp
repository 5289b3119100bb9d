// A network driver's configuration wizard for the new-connection wizard's
// tests: RDNUserConfig answers what section "ScriptedDriver" of ZANDOR.INI
// says (Result), records each call there (Calls, Section, WizardHidden),
// and, as a driver's kit does, keeps one configuration object for the
// module's life, which writes what it changed when the library unloads:
// DriverKey in the interface section, and OneButtonConnect=1 and
// Backup=Home in the section that Connection names.
#include <cstdint>
#include <memory>
#include <string>

#include "plat/types.h"
#include "plat/ui.h"
#include "zan/zanconfig.h"

namespace {

std::unique_ptr<ZANConfig>& moduleConfig() {
  static std::unique_ptr<ZANConfig> config;
  return config;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int RDNUserConfig(plat::HWND parent, const char16_t* section) {
  std::unique_ptr<ZANConfig>& config = moduleConfig();
  if (!config) config = std::make_unique<ZANConfig>();
  const std::string name = section != nullptr ? plat::utf16ToUtf8(section) : std::string();
  config->SetSection("ScriptedDriver");
  std::uint32_t result = 0;
  std::uint32_t calls = 0;
  config->GetValue(u"Result", result);
  config->GetValue(u"Calls", calls);
  char connection[64] = {};
  std::uint32_t size = sizeof connection;
  const bool haveConnection = config->GetString(u"Connection", connection, size) == ZANCFG_OK;
  config->SetValue(u"Calls", calls + 1);
  config->SetString(u"Section", name.c_str());
  config->SetValue(u"WizardHidden", static_cast<std::uint32_t>(parent != 0 && !plat::isWindowVisible(parent)));
  config->SetSection(name.c_str());
  config->SetString(u"DriverKey", "configured");
  if (haveConnection) {
    config->SetSection(connection);
    config->SetValue(u"OneButtonConnect", static_cast<std::uint32_t>(1));
    config->SetString(u"Backup", "Home");
  }
  return static_cast<int>(result);
}
