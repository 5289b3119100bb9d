#include "document.h"

#include <string>

#include "plat/types.h"
#include "zan/zanconfig.h"

namespace {

constexpr const char* kDocProduct = "ZANDOR";
constexpr const char* kConnectionType = "CONNECTION";
constexpr std::uint32_t kTypeBytes = 64;
constexpr std::uint32_t kSectionNameChars = 128;

std::optional<std::string> readField(ZANConfig& config, const char16_t* key) {
  char buffer[kTypeBytes] = {};
  std::uint32_t size = sizeof buffer;
  if (config.GetString(key, buffer, size) != ZANCFG_OK) return std::nullopt;
  buffer[kTypeBytes - 1] = '\0';
  return std::string(buffer);
}

// Whether the config object can address the section: a name the store
// cuts, or one whose bytes were not UTF-8 in the file (read as U+FFFD),
// names no section of the file.
bool addressable(ZANConfig& config, const std::string& name) {
  if (name.find("\xEF\xBF\xBD") != std::string::npos) return false;
  char16_t current[kSectionNameChars] = {};
  if (config.GetCurrentSectionName(current, kSectionNameChars) != ZANCFG_OK) return false;
  return plat::utf16ToUtf8(current) == name;
}

}  // namespace

std::vector<std::unique_ptr<CguiConnection>> CZanguiDoc::LoadConnections(std::vector<std::string>* leftOut) {
  std::vector<std::unique_ptr<CguiConnection>> out;
  const std::vector<std::string> names = SectionNames();
  // One object for the whole reading: the file is read once.
  ZANConfig config;
  config.SetSection(kDocProduct);
  const auto service = readField(config, u"ServiceConnection");
  if (!service) config.SetString(u"ServiceConnection", "");
  for (const std::string& name : names) {
    config.SetSection(name.c_str());
    // Section types compare exactly: a "connection" section is not one.
    const auto type = readField(config, u"SectionType");
    if (!type && leftOut && !addressable(config, name)) leftOut->push_back(name);
    if (type != kConnectionType) continue;
    auto connection = std::make_unique<CguiConnection>();
    if (service && *service == name) connection->SetService(1);
    connection->SetName(name);
    connection->SetIsConnection(1);
    connection->SetProvisional(false);
    connection->Read(config);
    out.push_back(std::move(connection));
  }
  return out;
}
