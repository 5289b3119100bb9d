#pragma once
// Fixture of the installer library's tests: an install folder with a blank
// in its name, and a registry, runtime folder, device database, service
// database, system module folder and home of the test's own. Programs the
// test starts share the registry and runtime folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <utility>
#include <optional>
#include <mutex>

#include "zantest/eventually.h"
#include "zantest/temp_dir.h"
#include "../src/internal.h"
#include "plat/clock.h"
#include "plat/devices.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/services.h"
#include "plat/ui_answer.h"
#include "plat/version.h"
#include "plat/winconst.h"
#include "zan/install.h"

using zantest::eventually;

namespace zaninst_test {

namespace fs = std::filesystem;
using zantest::readFile;
using zantest::writeFile;

// Answers every message box with OK and keeps what it was shown.
class RecordingAnswerer : public plat::Answerer {
 public:
  int messageBox(const plat::MessageBoxRequest& box) override {
    std::lock_guard<std::mutex> lock(m_);
    shown_.push_back(box);
    return plat::IDOK;
  }
  std::optional<std::string> openFile(const plat::OpenFileRequest&) override { return std::nullopt; }
  // The boxes shown so far, taken (the record is emptied).
  std::vector<plat::MessageBoxRequest> take() {
    std::lock_guard<std::mutex> lock(m_);
    return std::exchange(shown_, {});
  }

 private:
  std::mutex m_;
  std::vector<plat::MessageBoxRequest> shown_;
};

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install());
    fs::create_directories(dir_ / "system");
    plat::setRegistryRoot(dir_ / "registry");
    plat::setRuntimeDir(dir_ / "run");
    plat::setDeviceDatabase(dir_ / "devices");
    fs::create_directories(dir_ / "devices");
    plat::setServiceDatabase(dir_ / "services");
    plat::setSystemModuleFolder(dir_ / "system");
    setenv("ZAN_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    setenv("ZAN_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    oldHome_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    setInstallPath(install());
    previousAnswerer_ = plat::setAnswerer(&answerer_);
  }
  void TearDown() override {
    plat::setAnswerer(previousAnswerer_);
    plat::resetOsVersion();
    plat::setDriverUpdateSimulation({});
    plat::setServiceSimulation({});
    plat::setSystemModuleFolder("");
    plat::setServiceDatabase("");
    plat::setDeviceDatabase("");
    plat::setRuntimeDir("");
    plat::setRegistryRoot("");
    unsetenv("ZAN_REGISTRY_ROOT");
    unsetenv("ZAN_RUNTIME_DIR");
    setenv("HOME", oldHome_.c_str(), 1);
  }

  std::string install() const { return dir_ / "My Programs"; }
  std::string install(const std::string& name) const { return install() + "/" + name; }
  std::string home() const { return dir_ / "home"; }

  static void setInstallPath(const std::string& path) {
    plat::RegKey key;
    ASSERT_EQ(plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key), plat::ERROR_SUCCESS);
    if (path.empty())
      key.deleteValue("InstallPath");
    else
      ASSERT_EQ(key.setString("InstallPath", path), plat::ERROR_SUCCESS);
  }
  void writeIni(const std::string& text) const { writeFile(install("ZANDOR.INI"), text); }
  std::string ini() const { return readFile(install("ZANDOR.INI")); }

  // The platform's driver update module in the system module folder: the
  // real one, the one without its update function, or none.
  enum class Newdev { Real, WithoutUpdate, Missing };
  void placeNewdev(Newdev kind) const {
    const std::string target = dir_ / "system/newdev.so";
    fs::remove(target);
    if (kind == Newdev::Real) fs::copy_file(std::string(ZAN_INSTALL_DIR) + "/system/newdev.so", target);
    if (kind == Newdev::WithoutUpdate)
      fs::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/modules/newdev_without_update.so", target);
  }
  void placeIns32() const {
    fs::copy_file(std::string(ZAN_INSTALL_DIR) + "/system/zanins32.so", dir_ / "system/zanins32.so");
  }
  void writeInf() const {
    writeFile(install("netvrkza.inf"), "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\n"
                                       "ClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\r\n");
  }

  // The message boxes the library showed since the last call.
  std::vector<plat::MessageBoxRequest> shownBoxes() { return answerer_.take(); }

  zantest::TempDir dir_;
  std::string oldHome_;
  RecordingAnswerer answerer_;
  plat::Answerer* previousAnswerer_ = nullptr;
};

// Runs f on a thread of its own while the manual clock follows it: each time
// it blocks on the clock, the clock moves on by stepMs. Returns f's result
// and how much clock time it took.
template <typename F>
std::pair<int, std::uint64_t> runOnClock(plat::ManualClock& clock, std::uint32_t stepMs, F f) {
  const std::uint64_t start = clock.now();
  std::atomic<bool> done{false};
  int result = -1;
  std::thread t([&] {
    result = f();
    done = true;
  });
  while (!done.load()) {
    if (clock.waitForClockWaiters(1, 20) && !done.load()) clock.advance(stepMs);
  }
  t.join();
  return {result, clock.now() - start};
}

}  // namespace zaninst_test
