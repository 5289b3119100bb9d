// The whole road against the simulator: the core stand-in loads the built
// DataTAC plug-in by its section's NetworkDLL, the driver reaches the
// simulator through the modem line's pass-through call over the serial
// provider and the port on the pseudo-terminal, and packets and requests
// cross in NCL. The simulator's NCL code is its own, so a misreading on
// either side shows here.
#include <gtest/gtest.h>

#include <string>

#include "dtsim/simulator.h"
#include "zan/msgcodes.h"
#include "zansvc/core.h"
#include "zantest/dt_road.h"
#include "zantest/plugin_check.h"
#include "zantest/road_fixture.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::kWaitMs;

class DtRoadTest : public zantest::RoadFixture<dtsim::Simulator> {
 protected:
  void SetUp() override {
    startRoad(zantest::makeDtInstall, dtsim::Options{},
              [](const std::string& install, const std::string& path) { zantest::writeDtConnection(install, path); });
  }
};

TEST_F(DtRoadTest, StartPacketsBothWaysARequestAndClose) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);

  const std::string packets[] = {"Hello over the radio", std::string("SOH \x01 EOT \x04 DLE \x10 XON \x11 XOFF \x13"),
                                 std::string(1400, 'x')};
  for (const auto& p : packets) ASSERT_TRUE(iface->sendPacket(p));
  ASSERT_TRUE(iface->waitForPackets(3, kWaitMs));
  const std::vector<std::string> back = zantest::packetsBack(*iface);
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], packets[i]) << i;

  ASSERT_TRUE(iface->request(eMsg_NetworkStatus));
  ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkStatus, kWaitMs));
  EXPECT_TRUE(iface->shutdown(kWaitMs));
  EXPECT_EQ(sim_->badFramesIn(), 0u);
  EXPECT_GE(sim_->count("5B0"), 1u);  // the orderly close
  EXPECT_GE(sim_->count("5C0"), 1u);
}

// The core hears that the port is in use, with the provider's reason, in
// its one answer to the open; the close is still confirmed.
TEST_F(DtRoadTest, AModemPortHeldByAnotherProgramFailsTheOpenAsInUse) {
  ASSERT_NO_FATAL_FAILURE(zantest::openFailsWhileThePortIsHeld(sim_->slavePath()));
  EXPECT_EQ(sim_->sdusIn().size(), 0u);
}

// Nothing of the driver's own is visible.
TEST(DtPlugin, ExportsTheSixEntryPoints) { zantest::expectSixExportsOnly("zanmobdt.so"); }

}  // namespace
