#pragma once
// The dialer's dialog tests: a private install folder with the language
// library as the build installs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/runtimedir.h"
#include "zansfc/zansfc.h"
#include "zantest/trace_env.h"

namespace dialtest {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so", env.install() + "/zanmsg.so");
    app.SetInstanceHandle(nullptr);
    app.SetNoAutoExit(1);
  }
  void TearDown() override { plat::setRuntimeDir(""); }

  zantest::TraceEnv env;
  CWinApp app;
};

}  // namespace dialtest
