#pragma once
// A private install folder for the kit's tests: the English resource
// library, "modems.ini" and its profiles as the build installs them, a
// ZANDOR.INI with one interface section, the simulated telephony provider,
// and help requests recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "zantest/config_ui_env.h"

namespace kittest {

using zantest::iniSection;
using zantest::Section;

// The key=value lines of a profile file, comments left out.
inline Section readProfile(const std::string& file) {
  Section out;
  std::istringstream in(zantest::readFile(file));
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

class KitEnv : public zantest::ConfigUiTest {
 protected:
  void SetUp() override {
    ConfigUiTest::SetUp();
    for (const auto& f : dataFiles()) copyInstalled(f);
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\n[Other]\r\nSerialPort=Elsewhere\r\n");
  }

  void writeModems(const std::string& text) { writeInstalled("modems.ini", text); }
};

}  // namespace kittest
