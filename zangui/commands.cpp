#include "commands.h"

#include <cstddef>
#include <cstring>

#include "plat/module.h"
#include "zan/install.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"

namespace zangui {

namespace {

// Logged when the properties library cannot be loaded.
constexpr std::uint32_t kLogLoadFailed = 0x80020003;

Hooks realHooks() {
  Hooks h;
  h.properties = RunPropertiesLibrary;
  h.startProgram = [](const std::vector<std::string>& argv, plat::Process* process) {
    return RunProgram(argv, process);
  };
  h.api.openApi = eOpenApi;
  h.api.closeApi = eCloseApi;
  h.api.getConnectionInfo = eGetConnectionInfo;
  h.api.logoff = eLogoff;
  h.api.freeEventMemory = eFreeEventMemory;
  return h;
}

}  // namespace

ConnectionNames::ConnectionNames(std::vector<std::string> names) : names_(std::move(names)) {
  static_assert(offsetof(ConnectionNameList, names) % sizeof(std::uintptr_t) == 0);
  constexpr std::size_t head = offsetof(ConnectionNameList, names) / sizeof(std::uintptr_t);
  storage_.assign(head + std::max<std::size_t>(names_.size(), 1), 0);
  const auto count = static_cast<std::uint32_t>(names_.size());
  std::memcpy(storage_.data(), &count, sizeof count);
  for (std::size_t i = 0; i < names_.size(); ++i)
    storage_[head + i] = reinterpret_cast<std::uintptr_t>(names_[i].c_str());
}

Hooks& hooks() {
  static Hooks h = realHooks();
  return h;
}

void resetHooks() { hooks() = realHooks(); }

std::string InstallFilePath(const std::string& name) {
  char path[1024] = {};
  if (!GetInstallPath(path, sizeof path)) return {};
  std::string out(path);
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
  return out + name;
}

int RunPropertiesLibrary(plat::HWND frame, ConnectionPropertiesBlock& block, const ConnectionNameList& others) {
  const std::string path = InstallFilePath(kPropertiesLibrary);
  std::uint32_t error = 0;
  // Only the install folder's library: a bare name would be searched for
  // in other folders too.
  plat::Module library;
  if (!path.empty()) library = plat::Module(path, &error);
  const auto entry = library ? library.symbol<DoConnectionPropertiesFn>(kPropertiesEntry) : nullptr;
  if (entry == nullptr) {
    CTrace trace("CZanguiView");
    trace.LogErrorMsg(kLogLoadFailed, ZAN_LOCATION, "%d%s", static_cast<int>(error), "LoadLibrary()");
    return PROPERTIES_NO_LIBRARY;
  }
  return entry(frame, &block, &others);
}

std::optional<std::string> ReadServiceConnection() {
  ZANConfig config;
  config.SetSection("ZANDOR");
  char buffer[64] = {};
  std::uint32_t size = sizeof buffer;
  if (config.GetString(u"ServiceConnection", buffer, size) != ZANCFG_OK) return std::nullopt;
  buffer[sizeof buffer - 1] = '\0';
  return std::string(buffer);
}

void WriteServiceConnection(const std::string& name) {
  ZANConfig config;
  config.SetSection("ZANDOR");
  config.SetString(u"ServiceConnection", name.c_str());
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace zangui
