#include "startname.h"

#include <cstdint>

#include "cmdline.h"
#include "zan/zanconfig.h"

namespace zandial {

bool IsConnectionSection(ZANConfig& config, const std::string& name) {
  if (name.empty() || name.size() > kConnectionNameMax) return false;
  config.SetSection(name.c_str());
  char type[256] = {};
  std::uint32_t size = sizeof type;
  if (config.GetString(u"SectionType", type, size) != ZANCFG_OK) return false;
  const std::string want = "CONNECTION";
  std::size_t i = 0;
  for (; type[i] != '\0' && i < want.size(); ++i) {
    const char c = type[i] >= 'a' && type[i] <= 'z' ? static_cast<char>(type[i] - 'a' + 'A') : type[i];
    if (c != want[i]) return false;
  }
  return i == want.size() && type[i] == '\0';
}

namespace {

// The settings could not be read: what the store says of its file, and that
// the name's connection is not known for it.
StartName unreadable(const std::string& name) {
  std::string why = ZANConfigProblem();
  if (why.empty()) why = "the settings could not be read";
  const std::string about = name.empty() ? "which connection to use" : "whether \"" + name + "\" is a connection";
  return {{}, 0, kExitSettingsUnreadable, name, why + "; " + about + " is not known"};
}

}  // namespace

StartName ResolveConnectionName(ZANConfig& config, const CommandLine& line) {
  StartName out;
  // A name the store would cut could select another section.
  if (line.nameTooLong) return {{}, IDS_NOT_A_CONNECTION, kExitNoConnection, line.tooLongName, {}};
  std::string name = line.name;
  if (name.empty()) {
    config.SetSection("ZANDOR");
    char current[256] = {};
    std::uint32_t size = sizeof current;
    const auto rc = config.GetString(u"CurrentConnection", current, size);
    if (rc == ZANCFG_UNUSABLE) return unreadable({});
    if (rc == ZANCFG_OK) name = current;
  }
  if (name.empty()) return {{}, IDS_NO_CONNECTION, kExitNoConnection, {}, {}};
  if (!IsConnectionSection(config, name)) {
    // A file that could not be read says nothing of the name.
    config.SetSection(name.c_str());
    char type[8] = {};
    std::uint32_t size = sizeof type;
    if (config.GetString(u"SectionType", type, size) == ZANCFG_UNUSABLE) return unreadable(name);
    return {{}, IDS_NOT_A_CONNECTION, kExitNoConnection, name, {}};
  }
  out.name = name;
  return out;
}

}  // namespace zandial
