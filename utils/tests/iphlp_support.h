#pragma once
// The IP helper on an in-memory fake, bound by name as the library binds it,
// with a runtime folder of its own for the route mutex.
#include <gtest/gtest.h>

#include "plat/iphlp.h"
#include "plat/runtimedir.h"
#include "plat/version.h"
#include "zan/iphlp.h"
#include "zantest/temp_dir.h"

class FakeIpHlpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(dir_ / "run");
    zanIpHlpTerm();
    ASSERT_TRUE(zanIpHlpInit());
    ASSERT_EQ(ZanIpHlpApiSupported(), 0u) << "iphlpapi.so not found beside the library";
  }
  void TearDown() override {
    zanIpHlpTerm();
    plat::resetOsVersion();
    plat::setRuntimeDir("");
  }
  static std::u16string name(const AdapterList& l, unsigned i) { return std::u16string(l.names[i]); }

  zantest::TempDir dir_;
  plat::FakeIpHelper fake_;
  plat::ScopedIpHelper use_{fake_};
};
