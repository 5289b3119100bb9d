#pragma once
// Fixture of the core stand-in's tests: a temporary install folder holding
// the sample driver and a ZANDOR.INI, a registry and a runtime folder of the
// test's own, and the core's main window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "plat/clock.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/winconst.h"
#include "zan/install.h"
#include "zan/trace.h"
#include "zansvc/core.h"
#include "zantest/spawn.h"
#include "zantest/trace_env.h"

namespace coretest {

// "Eventually happens" waits: generous, never the point of a test.
constexpr std::uint32_t kWaitMs = 20000;

// The section every test opens, and the sample driver's module name.
constexpr const char16_t* kSection = u"ConnInt1";
constexpr const char* kSampleModule = "zansample.dll";

inline const zantest::ProcessTraceHome& traceHome() { return zantest::processTraceHome(); }

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zan_core_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    install_ = dir_ + "/install";
    std::filesystem::create_directories(install_);
    std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/zansample.so", install_ + "/zansample.so");
    // The programs a test starts trace into their own install folder.
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zantrace.so", install_ + "/zantrace.so");
    plat::setRegistryRoot(dir_ + "/registry");
    plat::setRuntimeDir(dir_ + "/run");
    plat::RegKey key;
    ASSERT_EQ(plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key), plat::ERROR_SUCCESS);
    // The process loads the trace library once, from the install folder it
    // finds first: that is a folder of the process's own, kept until it ends.
    ASSERT_EQ(key.setString("InstallPath", traceHome().path), plat::ERROR_SUCCESS);
    ASSERT_NE(GetTraceDLLHandle(), nullptr);
    auto* level = static_cast<int*>(plat::getProcAddress(GetTraceDLLHandle(), "tracelevel"));
    ASSERT_NE(level, nullptr);
    __atomic_store_n(level, 3, __ATOMIC_RELAXED);
    logStart_ = zantest::processTraceLogSize();
    ASSERT_EQ(key.setString("InstallPath", install_), plat::ERROR_SUCCESS);
    writeIni("[Product]\r\nVersion=1\r\n"
             "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\n");
    core_ = std::make_unique<zansvc::Core>();
    ASSERT_TRUE(core_->ok());
  }

  void TearDown() override {
    core_.reset();
    plat::setRegistryRoot("");
    plat::setRuntimeDir("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // What the trace library logged since the test began.
  std::string traceLog() const { return zantest::processTraceLog(logStart_); }

  void writeIni(const std::string& text) { std::ofstream(install_ + "/ZANDOR.INI", std::ios::binary) << text; }

  // Opens the test section with a start-up script for the sample driver.
  std::unique_ptr<zansvc::Interface> open(const char16_t* script = nullptr) {
    std::string error;
    auto iface = zansvc::Interface::open(kSection, script, nullptr, &error);
    EXPECT_NE(iface, nullptr) << error;
    return iface;
  }

  std::string dir_;
  std::string install_;
  std::uintmax_t logStart_ = 0;
  std::unique_ptr<zansvc::Core> core_;
};

// Runs the core as a program of its own (and other programs): the test's
// own core would answer in its place.
class ProgramTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The test's own core would answer "/exit" itself.
    core_.reset();
  }

  // Starts zansvc with the test's registry and runtime folder, its output
  // into a file; returns the pid.
  pid_t spawn(const std::vector<std::string>& args, const std::string& output, const std::string& input = "/dev/null",
              const std::string& errors = "") {
    return spawnProgram(std::string(ZAN_INSTALL_DIR) + "/zansvc", args, output, input, errors);
  }

  // The same for any program.
  pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args, const std::string& output,
                     const std::string& input = "/dev/null", const std::string& errors = "") {
    return zantest::spawnWithFiles(program, args, zantest::environmentWith(environment()), input, output, errors);
  }

  // What the programs a test starts find in their environment, besides the
  // test's own.
  std::vector<std::string> environment() const {
    std::vector<std::string> vars = {"ZAN_REGISTRY_ROOT=" + dir_ + "/registry", "ZAN_RUNTIME_DIR=" + dir_ + "/run"};
    vars.insert(vars.end(), extraEnvironment_.begin(), extraEnvironment_.end());
    return vars;
  }

  // The exit status once the program ended, -1 when it did not within the
  // wait (it is killed then).
  static int waitExit(pid_t pid) {
    for (std::uint32_t i = 0; i < coretest::kWaitMs / 10; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      plat::sleep(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool waitForOutput(const std::string& file, const std::string& text) {
    for (std::uint32_t i = 0; i < coretest::kWaitMs / 10; ++i) {
      if (read(file).find(text) != std::string::npos) return true;
      plat::sleep(10);
    }
    return false;
  }

  // Settings ("NAME=value") for the programs the test starts from now on.
  std::vector<std::string> extraEnvironment_;
};


// The events seen so far, as "type rc" texts ("283 rc 0"), packets as
// "packet TEXT", joined by "; ".
inline std::string summary(const std::vector<zansvc::Seen>& seen) {
  std::string s;
  for (const auto& e : seen) {
    if (!s.empty()) s += "; ";
    if (e.kind == zansvc::Seen::Kind::Packet) {
      s += "packet " + e.bytes();
    } else {
      s += std::to_string(e.type) + " rc " + std::to_string(e.rc);
    }
  }
  return s;
}

inline auto count(std::size_t n) {
  return [n](const std::vector<zansvc::Seen>& seen) { return seen.size() >= n; };
}

}  // namespace coretest
