// The whole road against the simulator: the core stand-in loads the built
// Mobitex plug-in by its section's NetworkDLL, the driver reaches the
// simulator through the modem line's pass-through call over the serial
// provider and the port on the pseudo-terminal, and packets cross as MPAKs
// in MASC 1 and MASC 2. The simulator's MASC code is its own, so a
// misreading on either side shows here.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mtsim/simulator.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/tapi.h"
#include "zan/msgcodes.h"
#include "zansvc/core.h"
#include "zantest/mt_road.h"
#include "zantest/road_fixture.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::kWaitMs;

class MobitexRoad : public zantest::RoadFixture<mtsim::Simulator, ::testing::TestWithParam<int>> {
 protected:
  void SetUp() override {
    install_ = zantest::makeMtInstall(dir_.path());
    ASSERT_FALSE(install_.empty());
    std::string err;
    mtsim::Options o;
    o.masc2 = GetParam() == 2;
    sim_ = mtsim::Simulator::open(o, &err);
    ASSERT_TRUE(sim_) << err;
    zantest::writeMtConnection(install_, sim_->slavePath(), 2);
    startCore();
  }
  std::string simLog() const {
    std::string s;
    for (const auto& l : sim_->log()) s += l + "\n";
    return s;
  }
};

TEST_P(MobitexRoad, StartPacketsBothWaysARequestAndClose) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open) << simLog();
  EXPECT_EQ(sim_->masc2Active(), GetParam() == 2);

  const std::string packets[] = {"Hello over Mobitex", std::string("^\r:\x00\xff", 5), std::string(512, 'x')};
  for (const auto& p : packets) ASSERT_TRUE(iface->sendPacket(p));
  ASSERT_TRUE(iface->waitForPackets(3, kWaitMs)) << simLog();
  const std::vector<std::string> back = zantest::packetsBack(*iface);
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], packets[i]) << i;

  ASSERT_TRUE(iface->request(eMsg_NetworkSpecific));
  ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkSpecific, kWaitMs)) << simLog();

  EXPECT_TRUE(iface->shutdown(kWaitMs));
  EXPECT_EQ(sim_->countLines("bad frame"), 0u) << simLog();
  EXPECT_EQ(sim_->countLines("-- dropped"), 0u);
}

// The core unloads the driver on every close: once the close is confirmed,
// RDNExit returns promptly (no wait on the frame's or the driver's own
// limits for a thread that is the one waiting).
TEST_P(MobitexRoad, TheUnloadAfterAConfirmedCloseIsPrompt) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open) << simLog();
  ASSERT_TRUE(iface->request(eMsg_CloseInterface));
  ASSERT_TRUE(iface->waitForEvent(eMsg_CloseInterface, kWaitMs)) << simLog();
  const auto begin = std::chrono::steady_clock::now();
  iface->close();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  // Well below the 5 s limits that a wait on its own thread ran into.
  EXPECT_LT(took.count(), 3000);
}

// The core hears that the port is in use, with the provider's reason, in
// its one answer to the open; the close is still confirmed.
TEST_P(MobitexRoad, AModemPortHeldByAnotherProgramFailsTheOpenAsInUse) {
  ASSERT_NO_FATAL_FAILURE(zantest::openFailsWhileThePortIsHeld(sim_->slavePath(), [this] { return simLog(); }));
  EXPECT_EQ(sim_->countLines("<- "), 0u) << simLog();
}

INSTANTIATE_TEST_SUITE_P(Masc, MobitexRoad, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return "Masc" + std::to_string(i.param); });

}  // namespace
