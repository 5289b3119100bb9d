#pragma once
// A private install folder for the private-IP configuration: the built
// plug-in, the resource and trace libraries, "zanpip.pro", a ZANDOR.INI with
// one interface section and connections that list it, a phonebook back-end
// answering from a list, and help requests recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pip_phonebook.h"
#include "zantest/config_ui_env.h"
#include "zantest/ui_recorder.h"

namespace piptest {

using zantest::panelControl;
using zantest::panelWithControlShows;
using zantest::Section;
using zantest::TestScript;

// The connections: one lists the interface after a longer name that
// starts with it, one lists only the longer name, one is no connection.
inline const char* kConnections =
    "[ZANDOR]\r\nCurrentConnection=Office\r\n"
    "[Office]\r\nSectionType=Connection\r\nInterfaceList=ConnInt12,ConnInt1\r\n"
    "[Other]\r\nSectionType=CONNECTION\r\nInterfaceList=ConnInt12\r\n"
    "[Plain]\r\nSectionType=INTERFACE\r\nInterfaceList=ConnInt1\r\n";

class PipConfigEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<zantest::ConfigUiEnv>(
        std::map<std::string, std::string>{{"ZANDOR.INI", zantest::kPlainInterface}},
        std::vector<std::string>{"zanpip.pro"});
    install = env->install();
    ras = std::make_unique<plat::ScopedRas>(phonebook);
    load();
  }
  void TearDown() override {
    env->unload();
    ras.reset();
    env.reset();
  }
  void load() { ASSERT_TRUE(env->load("zanpip.so")) << ::dlerror(); }
  void unload() { env->unload(); }
  void writeIni(const std::string& text) { env->writeIni(text); }
  // The WTLS port library in one of its forms ("whole", "dummy"), or none.
  void wtlsLibrary(const char* variant) {
    std::filesystem::remove(install + "/zanwtlsport.so");
    if (variant != nullptr)
      std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/pipwtls_" + variant + ".so",
                                 install + "/zanwtlsport.so");
  }
  // Unloads the plug-in, so its configuration object lets go of the file.
  Section unloadAndRead(const std::string& name = "ConnInt1") { return env->unloadAndRead(name); }
  Section read(const std::string& name) const { return env->section(name); }
  int runWizard() {
    const RDNUserConfigFn userConfig = env->userConfig();
    EXPECT_NE(userConfig, nullptr);
    return userConfig != nullptr ? userConfig(0, u"ConnInt1") : -1;
  }
  // The property pages in a host window.
  std::unique_ptr<zantest::PluginPages> pages() {
    return std::make_unique<zantest::PluginPages>(env->propertyPages(), u"ConnInt1");
  }

  std::unique_ptr<zantest::ConfigUiEnv> env;
  std::string install;
  Phonebook phonebook;
  std::unique_ptr<plat::ScopedRas> ras;
};

}  // namespace piptest
