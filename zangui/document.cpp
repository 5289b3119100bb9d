#include "document.h"

#include <string>

#include "plat/types.h"
#include "zan/zanconfig.h"

namespace {

constexpr const char* kDocProduct = "ZANDOR";
constexpr const char* kConnectionType = "CONNECTION";
constexpr std::uint32_t kTypeBytes = 64;

std::optional<std::string> readField(ZANConfig& config, const char16_t* key) {
  char buffer[kTypeBytes] = {};
  std::uint32_t size = sizeof buffer;
  if (config.GetString(key, buffer, size) != ZANCFG_OK) return std::nullopt;
  buffer[kTypeBytes - 1] = '\0';
  return std::string(buffer);
}

}  // namespace

std::vector<std::unique_ptr<CguiConnection>> CZanguiDoc::LoadConnections() {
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
    if (readField(config, u"SectionType") != kConnectionType) continue;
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
