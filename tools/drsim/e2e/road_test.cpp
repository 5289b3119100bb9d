// The whole road against the simulator: the core stand-in loads the built
// DataRadio plug-in by its section's NetworkDLL, the driver reaches the
// simulator through the modem line's pass-through call over the serial
// provider and the port on the pseudo-terminal, and packets and network
// status cross in DMP. The simulator's DMP code is its own, so a misreading
// on either side shows here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../../platform/tests/support/temp_dir.h"
#include "drsim/simulator.h"
#include "road_setup.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/tapi.h"
#include "zan/install.h"
#include "zan/msgcodes.h"
#include "zansvc/core.h"

namespace {

using Kind = drsim::LogEntry::Kind;
constexpr std::uint32_t kWaitMs = 30000;  // "eventually", never the point of a test

const zansvc::Seen* lastEvent(const std::vector<zansvc::Seen>& seen, std::int32_t type) {
  const zansvc::Seen* found = nullptr;
  for (const auto& s : seen) {
    if (s.kind == zansvc::Seen::Kind::Event && s.type == type) found = &s;
  }
  return found;
}

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = drsim::road::makeInstall(dir_.path());
    ASSERT_FALSE(install_.empty());
    std::string err;
    sim_ = drsim::Simulator::open({}, &err);
    ASSERT_TRUE(sim_) << err;
    drsim::road::writeConnection(install_, sim_->slavePath(), 19200);
    core_ = std::make_unique<zansvc::Core>();
    ASSERT_TRUE(core_->ok());
  }
  void TearDown() override {
    core_.reset();
    sim_.reset();
    plat::setTelephonyProvider(nullptr);
    plat::setRegistryRoot("");
    plat::setRuntimeDir("");
  }

  testing_support::TempDir dir_;
  std::string install_;
  std::unique_ptr<drsim::Simulator> sim_;
  std::unique_ptr<zansvc::Core> core_;
};

TEST_F(RoadTest, PacketsComeBackAndNetworkStatusIsRead) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);

  const std::string packets[] = {"Hello over the radio", std::string("DLE \x10 EOT \x04 inside", 18),
                                 std::string(256, 'x')};
  for (const auto& p : packets) ASSERT_TRUE(iface->sendPacket(p));
  ASSERT_TRUE(iface->waitForPackets(3, kWaitMs));
  // One NAK on the line: the driver sends the frame again.
  sim_->nakNext(1);
  ASSERT_TRUE(iface->sendPacket(std::string_view("after a NAK")));
  ASSERT_TRUE(iface->waitForPackets(4, kWaitMs));
  std::vector<std::string> back;
  for (const auto& s : iface->seen()) {
    if (s.kind == zansvc::Seen::Kind::Packet) back.push_back(s.bytes());
  }
  ASSERT_EQ(back.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], packets[i]) << i;
  EXPECT_EQ(back[3], "after a NAK");

  // The first data frame carries the station address, the others none.
  std::vector<drsim::Frame> data;
  for (const auto& f : sim_->framesIn()) {
    if (f.letter == 'q') data.push_back(f);
  }
  ASSERT_EQ(data.size(), 5u);  // one of them twice
  EXPECT_EQ(data[0].address, "AB");
  for (std::size_t i = 1; i < data.size(); ++i) EXPECT_EQ(data[i].address, "") << i;
  EXPECT_EQ(data[3], data[4]);

  // NETSTAT: raw quality 0x80 and RSSI 0xFF as percentages 50 and 100.
  sim_->setNetStatus(drsim::NetStatus{0x80, 0xFF, true, false});
  ASSERT_TRUE(iface->request(eMsg_NetworkStatus));
  ASSERT_TRUE(iface->waitFor([](const std::vector<zansvc::Seen>& seen) { return lastEvent(seen, eMsg_SignalStrength); },
                             kWaitMs));
  auto seen = iface->seen();
  const auto* quality = lastEvent(seen, eMsg_SignalQuality);
  const auto* strength = lastEvent(seen, eMsg_SignalStrength);
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->value1, 50);
  EXPECT_EQ(quality->value2, 0x80);
  EXPECT_EQ(strength->value1, 100);
  EXPECT_EQ(strength->value2, 0xFF);
  EXPECT_NE(lastEvent(seen, eMsg_NetworkStatus), nullptr);

  EXPECT_TRUE(iface->shutdown(kWaitMs));
  EXPECT_EQ(sim_->count(Kind::BadFrameIn), 0u);
  EXPECT_EQ(sim_->count(Kind::FrameDropped), 0u);
}

TEST_F(RoadTest, AWakFromTheModemIsAnsweredWithAGoQueryAndTrafficGoesOn) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);

  sim_->sendWak();
  ASSERT_TRUE(sim_->waitFor(
      [](const std::vector<drsim::LogEntry>& log) {
        for (const auto& e : log) {
          if (e.kind == Kind::FrameIn && e.frame.letter == 'l' && e.frame.address == "GO") return true;
        }
        return false;
      },
      kWaitMs));
  // The GO answer ('a' from "GO") opened the way again.
  ASSERT_TRUE(iface->sendPacket(std::string_view("after GO")));
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  std::size_t goQueries = 0;
  for (const auto& f : sim_->framesIn()) goQueries += f.letter == 'l' ? 1 : 0;
  EXPECT_EQ(goQueries, 1u);
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

}  // namespace
