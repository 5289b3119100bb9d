// A temporary install folder in which a driver plug-in's configuration
// wizard and pages run as the connection manager runs them: the language
// library and trace stand-in copied in, ZANDOR.INI, "modems.ini" and modem
// profiles written by the test, named modem lines for the modem panel, and
// help requests recorded. The plug-in is loaded with dlopen for each test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/help.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/telephony.h"
#include "plat/ui.h"
#include "rdn.h"
#include "zan/install.h"
#include "zantest/ini_readback.h"
#include "zantest/temp_dir.h"

namespace zan::test {

struct HelpSeen {
  std::uint32_t command;
  std::uintptr_t data;
  bool operator==(const HelpSeen&) const = default;
};

class ConfigUiEnv {
 public:
  // files: name -> text, written into the install folder (ZANDOR.INI,
  // modems.ini, profiles, telephony.ini naming the modem lines).
  explicit ConfigUiEnv(const std::map<std::string, std::string>& files) {
    plat::setRegistryRoot(dir_ / "registry");
    plat::setRuntimeDir(dir_ / "run");
    {
      plat::RegKey key;
      plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key);
      key.setString("InstallPath", dir_.path());
    }
    for (const char* lib : {"zanmsg.so", "zantrace.so"}) {
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + lib, dir_ / lib);
    }
    for (const auto& [name, text] : files) testing_support::writeFile(dir_ / name, text);
    if (files.count("telephony.ini") != 0) {
      plat::setTelephonyProvider(plat::SerialTelephony::fromFile(dir_ / "telephony.ini", nullptr));
    }
    plat::setHelpObserver([this](const plat::HelpRequest& r) {
      std::lock_guard<std::mutex> g(helpMu_);
      help_.push_back({r.command, r.data});
    });
  }
  ~ConfigUiEnv() {
    if (lib_ != nullptr) ::dlclose(lib_);
    plat::setHelpObserver(nullptr);
    plat::setTelephonyProvider(nullptr);
    plat::setRuntimeDir("");
    plat::setRegistryRoot("");
  }
  ConfigUiEnv(const ConfigUiEnv&) = delete;
  ConfigUiEnv& operator=(const ConfigUiEnv&) = delete;

  // Loads the plug-in from the build's install folder; false on failure.
  bool load(const char* file) {
    lib_ = ::dlopen((std::string(ZAN_INSTALL_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    return lib_ != nullptr;
  }
  // Unloads the plug-in: its module-wide configuration object closes, and
  // with it what the pages changed reaches the file.
  void unload() {
    if (lib_ != nullptr) ::dlclose(lib_);
    lib_ = nullptr;
  }
  RDNUserConfigFn userConfig() const { return reinterpret_cast<RDNUserConfigFn>(::dlsym(lib_, "RDNUserConfig")); }
  GetPropertyPagesFn propertyPages() const {
    return reinterpret_cast<GetPropertyPagesFn>(::dlsym(lib_, "GetPropertyPages"));
  }

  std::string path(const std::string& name) const { return dir_ / name; }
  std::string ini() const { return dir_ / "ZANDOR.INI"; }
  std::optional<std::string> value(const char* section, const char* key) const {
    return testing_support::iniValue(ini(), section, key);
  }
  // The help requests since the last call.
  std::vector<HelpSeen> takeHelp() {
    std::lock_guard<std::mutex> g(helpMu_);
    return std::exchange(help_, {});
  }

 private:
  testing_support::TempDir dir_;
  void* lib_ = nullptr;
  std::mutex helpMu_;
  std::vector<HelpSeen> help_;
};

// The panel of a wizard frame that is shown now (its template's id is the
// panel's dialog id as the kit keeps it); 0 when none.
inline plat::HWND shownPanel(plat::HWND frame) {
  for (plat::HWND child : plat::childWindows(frame)) {
    if (plat::className(child) == "#32770" && plat::isWindowVisible(child)) return child;
  }
  return 0;
}

inline bool nextEnabled(plat::HWND frame) { return plat::isWindowEnabled(plat::getDlgItem(frame, 1247)); }

}  // namespace zan::test
