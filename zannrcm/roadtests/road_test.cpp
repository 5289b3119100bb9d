// The whole road against the simulator: the core stand-in loads the built
// NORCOM plug-in by its section's NetworkDLL, the driver reaches the
// simulator through the modem line's pass-through call over the serial
// provider and the port on the pseudo-terminal, and packets and requests
// cross in NORCOM frames. The simulator's framing is its own, so a
// misreading on either side shows here.
#include <gtest/gtest.h>

#include <string>

#include "nrsim/simulator.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/tapi.h"
#include "zan/msgcodes.h"
#include "zansvc/core.h"
#include "zantest/nr_road.h"
#include "zantest/road_fixture.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::kWaitMs;

class NorcomRoadTest : public zantest::RoadFixture<nrsim::Simulator> {
 protected:
  void SetUp() override { startRoad(zantest::makeNrInstall, nrsim::Options{}, zantest::writeNrConnection); }
};

TEST_F(NorcomRoadTest, StartPacketsBothWaysARequestAndClose) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", u"", nullptr, &err);
  ASSERT_TRUE(iface) << err;
  EXPECT_EQ(iface->initResult(), eOperationPending);
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);

  // A NAK on the line: the driver sends the frame again.
  ASSERT_NO_FATAL_FAILURE(zantest::packetsComeBackThroughANak(
      *iface, *sim_,
      {"Hello over the satellite", std::string("SOH \x01 ETX \x03 DLE \x10 ACK \x06", 19), std::string(477, 'x')}));

  ASSERT_TRUE(iface->request(eMsg_NetworkStatus));
  ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkStatus, kWaitMs));
  const auto seen = iface->seen();
  const auto* caps = zansvc::findEvent(seen, eMsg_NetworkCapabilities);
  ASSERT_NE(caps, nullptr);
  const auto* reset = zansvc::findEvent(seen, eMsg_AdapterInitialized);
  ASSERT_NE(reset, nullptr);
  EXPECT_TRUE(reset->bytes().empty()) << "no section on 257";

  EXPECT_TRUE(iface->shutdown(kWaitMs));
  const auto after = iface->seen();
  const auto* closed = zansvc::findEvent(after, eMsg_CloseInterface);
  ASSERT_NE(closed, nullptr);
  EXPECT_TRUE(closed->bytes().empty()) << "no section on 264";
  EXPECT_EQ(sim_->count("<- bad frame"), 0u);
  EXPECT_EQ(sim_->count("-- dropped"), 0u);
  EXPECT_EQ(sim_->count("<- frame 'e'"), 1u);
}

// The core gives a close 10 s. A modem that went silent while a packet
// awaits its transmit response has the close confirmed within that, on the
// real clock, with the packet's end before it.
TEST_F(NorcomRoadTest, ACloseToASilentModemIsConfirmedWithinTheCoresWait) {
  constexpr std::uint32_t kCoresCloseWaitMs = 10000;
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", u"", nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
  // The modem takes the packet, then falls silent before its transmit
  // response.
  sim_->setTransmitResponse(false);
  ASSERT_TRUE(iface->sendPacket(std::string("unanswered")));
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  sim_->setSilent(true);
  EXPECT_TRUE(iface->shutdown(kCoresCloseWaitMs)) << "the close was not confirmed in the core's wait";
  const auto seen = iface->seen();
  bool ended = false;
  for (const auto& s : seen) {
    if (s.kind != zansvc::Seen::Kind::Event) continue;
    if (s.type == eMsg_PacketTransmitFailed || s.type == eMsg_PacketTransmitted) ended = true;
    if (s.type == eMsg_CloseInterface) break;
  }
  EXPECT_TRUE(ended) << "the packet's end before the close";
}

}  // namespace
