#pragma once
// A private install folder for the kit's tests: the English resource
// library, "modems.ini" and its profiles as the build installs them, a
// ZANDOR.INI with one interface section, the simulated telephony provider,
// and help requests recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plat/help.h"
#include "plat/runtimedir.h"
#include "plat/simtapi.h"
#include "plat/telephony.h"
#include "zan/zanconfig.h"
#include "zansfc/zansfc.h"
#include "zantest/trace_env.h"
#include "zantest/ui_recorder.h"

namespace kittest {

using Section = std::map<std::string, std::string>;

inline std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads one section of an INI file on its own, without the configuration
// store: keys as written, values as written (no spaces trimmed inside).
inline Section readSection(const std::string& file, const std::string& name) {
  Section out;
  std::istringstream in(testing_support::readFile(file));
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inside = lower(line) == "[" + lower(name) + "]";
      continue;
    }
    if (!inside || line.empty() || line.front() == ';') continue;
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The key=value lines of a profile file, comments left out.
inline Section readProfile(const std::string& file) {
  Section out;
  std::istringstream in(testing_support::readFile(file));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == ';' || line.front() == '[') continue;
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The files the build puts into the install folder from data/.
inline std::vector<std::string> dataFiles() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(std::string(ZAN_SOURCE_DIR) + "/data")) {
    const std::string n = e.path().filename().string();
    if (n != "CMakeLists.txt" && n != "README.md") out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class KitEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    testing_support::TraceEnv::setLevel(3);
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so", env.install() + "/zanmsg.so");
    for (const auto& f : dataFiles())
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, env.install() + "/" + f);
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\n[Other]\r\nSerialPort=Elsewhere\r\n");
    sim = std::make_shared<plat::SimulatedTelephony>();
    plat::setTelephonyProvider(sim);
    app.SetInstanceHandle(nullptr);
    app.SetNoAutoExit(1);
    plat::setHelpObserver([this](const plat::HelpRequest& r) { helps.push_back(r); });
  }
  void TearDown() override {
    plat::setHelpObserver(nullptr);
    plat::setTelephonyProvider(nullptr);
    plat::setRuntimeDir("");
  }

  std::string install() const { return env.install(); }
  std::string iniPath() const { return install() + "/ZANDOR.INI"; }
  void writeIni(const std::string& text) { testing_support::writeFile(iniPath(), text); }
  void writeModems(const std::string& text) { testing_support::writeFile(install() + "/modems.ini", text); }
  Section section(const std::string& name = "ConnInt1") const { return readSection(iniPath(), name); }

  // A data-modem line (or another kind, with other media modes).
  plat::DWORD addLine(const std::string& name, plat::DWORD media = plat::LINEMEDIAMODE_DATAMODEM,
                      plat::DWORD format = plat::STRINGFORMAT_ASCII) {
    plat::SimulatedTelephony::LineSpec spec;
    spec.info.name = name;
    spec.info.mediaModes = media;
    spec.info.stringFormat = format;
    spec.devicePath = "/dev/null";
    return sim->addLine(spec);
  }

  // The interface's configuration as a driver library holds it.
  std::unique_ptr<ZANConfig> config(const char* section = "ConnInt1") {
    auto c = std::make_unique<ZANConfig>();
    c->SetSection(section);
    return c;
  }

  testing_support::TraceEnv env;
  CWinApp app;
  std::shared_ptr<plat::SimulatedTelephony> sim;
  std::vector<plat::HelpRequest> helps;
};

}  // namespace kittest
