#pragma once
// What every road test holds: the road's temporary folder, the install
// folder made in it, the simulator and the core stand-in. Each road's SetUp
// makes the install folder, opens its simulator, writes its connection and
// then calls startCore; the teardown ends the core before the simulator and
// puts the process's registry, runtime folder and provider back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "simroad/install.h"
#include "zansvc/core.h"
#include "zantest/temp_dir.h"

namespace simroad {

template <class Simulator, class Base = ::testing::Test>
class RoadFixture : public Base {
 protected:
  void startCore() {
    core_ = std::make_unique<zansvc::Core>();
    ASSERT_TRUE(core_->ok());
  }
  void TearDown() override {
    core_.reset();
    sim_.reset();
    resetProcess();
  }

  testing_support::TempDir dir_;
  std::string install_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<zansvc::Core> core_;
};

}  // namespace simroad
