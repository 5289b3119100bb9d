// The whole dial-up road: the core stand-in loads the built plug-in by its
// section's NetworkDLL, the serial provider dials the simulated modem on a
// pseudo-terminal, and packets cross in dial-up frames to the simulated
// gateway, whose framing is its own.
#include <gtest/gtest.h>

#include <string>

#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/tapi.h"
#include "pssim/simulator.h"
#include "zan/msgcodes.h"
#include "zansvc/core.h"
#include "zantest/ps_road.h"
#include "zantest/road_fixture.h"
#include "zantest/temp_dir.h"

namespace {

using Kind = pssim::LogEntry::Kind;
using zantest::kWaitMs;

class DialRoadTest : public zantest::RoadFixture<pssim::Simulator> {
 protected:
  // Each test writes its own connection.
  void SetUp() override {
    startRoad(zantest::makePsInstall, pssim::Options{}, [](const std::string&, const std::string&) {});
  }
};

using zantest::packetsBack;

TEST_F(DialRoadTest, DialPacketsShortHoldRedialAndClose) {
  zantest::writePsConnection(install_, sim_->slavePath(), 2);
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);

  const std::string packets[] = {"over the phone line", std::string("flag \x7E escape \x7D inside", 22),
                                 std::string(512, 'x')};
  for (const auto& p : packets) ASSERT_TRUE(iface->sendPacket(p));
  ASSERT_TRUE(iface->waitForPackets(3, kWaitMs));
  auto back = packetsBack(*iface);
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], packets[i]) << i;

  // Two idle seconds drop the call; the next packet dials again.
  ASSERT_TRUE(sim_->waitFor(
      [](const std::vector<pssim::LogEntry>& log) {
        for (const auto& e : log) {
          if (e.kind == Kind::Line && e.text == "carrier off") return true;
        }
        return false;
      },
      kWaitMs));
  EXPECT_FALSE(sim_->online());
  ASSERT_TRUE(iface->sendPacket(std::string_view("after short hold")));
  ASSERT_TRUE(iface->waitForPackets(4, kWaitMs));
  EXPECT_EQ(packetsBack(*iface)[3], "after short hold");
  std::size_t dials = 0;
  for (const auto& c : sim_->commands()) dials += c.rfind("ATDT", 0) == 0;
  EXPECT_EQ(dials, 2u);

  EXPECT_TRUE(iface->shutdown(kWaitMs));
  EXPECT_EQ(sim_->count(Kind::BadFrameIn), 0u);
  // The gateway saw the terminate frame.
  EXPECT_EQ(sim_->framesIn().back(), (pssim::Bytes{0xFF, 0xEE}));
}

}  // namespace
