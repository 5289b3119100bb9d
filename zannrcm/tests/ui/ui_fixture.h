#pragma once
// A private install folder for the NORCOM configuration tests: the English
// resource library, a "modems.ini" with the NORCOM modem and its profile, a
// ZANDOR.INI with one interface section, one simulated
// data-modem line, and help requests recorded. Sections are read back from
// the file by a reader of their own, not through the configuration store.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plat/help.h"
#include "plat/runtimedir.h"
#include "plat/simtapi.h"
#include "plat/telephony.h"
#include "plat/ui.h"
#include "zan/zanconfig.h"
#include "zansfc/zansfc.h"
#include "zantest/trace_env.h"
#include "zantest/ui_recorder.h"

namespace nrtest {

using Section = std::map<std::string, std::string>;

inline Section readSection(const std::string& file, const std::string& name) {
  Section out;
  std::istringstream in(testing_support::readFile(file));
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inside = line == "[" + name + "]";
      continue;
    }
    if (!inside || line.empty() || line.front() == ';') continue;
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

class UiEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    testing_support::TraceEnv::setLevel(3);
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so", env.install() + "/zanmsg.so");
    testing_support::writeFile(env.install() + "/modems.ini", "[NORCOM]\r\ndefault=nrsat.ini\r\nNORCOM Modem=nrsat.ini\r\n");
    testing_support::writeFile(env.install() + "/nrsat.ini", "BaudRate=9600\r\n");
    writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\n");
    sim = std::make_shared<plat::SimulatedTelephony>();
    plat::SimulatedTelephony::LineSpec spec;
    spec.info.name = "NORCOM Modem";
    spec.info.mediaModes = plat::LINEMEDIAMODE_DATAMODEM;
    spec.info.stringFormat = plat::STRINGFORMAT_ASCII;
    spec.devicePath = "/dev/null";
    sim->addLine(spec);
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

  std::string iniPath() const { return env.install() + "/ZANDOR.INI"; }
  void writeIni(const std::string& text) { testing_support::writeFile(iniPath(), text); }
  // The section as the file holds it once the shared image is written back
  // (the last object to close a changed image writes it).
  Section section() const {
    { ZANConfig flush; }
    return readSection(iniPath(), "ConnInt1");
  }
  std::unique_ptr<ZANConfig> config() {
    auto c = std::make_unique<ZANConfig>();
    c->SetSection("ConnInt1");
    return c;
  }
  // The help ids asked for since the last call.
  std::vector<std::uintptr_t> takeHelps() {
    std::vector<std::uintptr_t> out;
    for (const auto& h : helps) out.push_back(h.data);
    helps.clear();
    return out;
  }

  testing_support::TraceEnv env;
  CWinApp app;
  std::shared_ptr<plat::SimulatedTelephony> sim;
  std::vector<plat::HelpRequest> helps;
};

}  // namespace nrtest
