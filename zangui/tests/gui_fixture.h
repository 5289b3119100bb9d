#pragma once
// The connection manager's tests: a private install folder with the language
// library and "defconn.pro" as the build installs them, a home folder of the
// test's own for the shortcuts, and ZANDOR.INI read back apart from the
// configuration store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plat/runtimedir.h"
#include "zansfc/zansfc.h"
#include "zantest/ini_readback.h"
#include "zantest/trace_env.h"

namespace guitest {

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    for (const char* f : {"zanmsg.so", "defconn.pro"})
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, env.install() + "/" + f);
    std::filesystem::create_directories(home());
    if (const char* h = getenv("HOME")) oldHome_ = h;
    setenv("HOME", home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    app.SetInstanceHandle(nullptr);
    app.SetNoAutoExit(1);
  }
  void TearDown() override {
    if (oldHome_)
      setenv("HOME", oldHome_->c_str(), 1);
    else
      unsetenv("HOME");
    plat::setRuntimeDir("");
  }

  std::string home() const { return env.dir() / "home"; }
  std::string ini() const { return env.install() + "/ZANDOR.INI"; }
  void writeIni(const std::string& text) const { zantest::writeFile(ini(), text); }
  std::string iniText() const { return zantest::readFile(ini()); }
  std::optional<std::string> value(const std::string& section, const std::string& key) const {
    return zantest::iniValue(ini(), section, key);
  }
  zantest::IniSection section(const std::string& name) const { return zantest::iniSection(ini(), name); }
  // The section names as the file holds them, in file order.
  std::vector<std::string> sections() const {
    std::vector<std::string> out;
    std::string text = iniText();
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string_view line = zantest::iniTrim(std::string_view(text).substr(pos, end - pos));
      if (!line.empty() && line.front() == '[' && line.find(']') != std::string_view::npos)
        out.emplace_back(line.substr(1, line.find(']') - 1));
      pos = end + 1;
    }
    return out;
  }
  std::string desktopLink(const std::string& name) const { return home() + "/Desktop/" + name + ".desktop"; }
  std::string groupLink(const std::string& name) const {
    return home() + "/.local/share/applications/Programs/Vrk Telvane/" + name + ".desktop";
  }

  zantest::TraceEnv env;
  CWinApp app;

 private:
  std::optional<std::string> oldHome_;
};

}  // namespace guitest
