#pragma once
// What every road test holds: the road's temporary folder, the install
// folder made in it, the simulator and the core stand-in. Each road's SetUp
// makes the install folder, opens its simulator, writes its connection and
// then calls startCore (startRoad does all four); the teardown ends the core before the simulator and
// puts the process's registry, runtime folder and provider back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/serial.h"
#include "zan/msgcodes.h"
#include "zansvc/core.h"
#include "zantest/road_install.h"
#include "zantest/temp_dir.h"

namespace zantest {

template <class Simulator, class Base = ::testing::Test>
class RoadFixture : public Base {
 protected:
  void startCore() {
    core_ = std::make_unique<zansvc::Core>();
    ASSERT_TRUE(core_->ok());
  }
  // The usual SetUp: the install folder of the road's plug-in, the
  // simulator opened with `options`, the connection written by
  // connect(install, slavePath), the core started.
  template <class Options, class MakeInstall, class Connect>
  void startRoad(MakeInstall makeInstall, const Options& options, Connect connect) {
    install_ = makeInstall(dir_.path());
    ASSERT_FALSE(install_.empty());
    std::string err;
    sim_ = Simulator::open(options, &err);
    ASSERT_TRUE(sim_) << err;
    connect(install_, sim_->slavePath());
    startCore();
  }
  void TearDown() override {
    core_.reset();
    sim_.reset();
    resetProcess();
  }

  zantest::TempDir dir_;
  std::string install_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<zansvc::Core> core_;
};

// The packets the interface received so far, in order.
inline std::vector<std::string> packetsBack(const zansvc::Interface& iface) {
  std::vector<std::string> back;
  for (const auto& s : iface.seen()) {
    if (s.kind == zansvc::Seen::Kind::Packet) back.push_back(s.bytes());
  }
  return back;
}

// The packets handed to an open interface come back unchanged and in
// order, and so does one more sent while the simulator refuses the next
// frame once (the driver sends it again).
template <class Simulator>
void packetsComeBackThroughANak(zansvc::Interface& iface, Simulator& sim, const std::vector<std::string>& packets) {
  for (const auto& p : packets) ASSERT_TRUE(iface.sendPacket(p));
  ASSERT_TRUE(iface.waitForPackets(packets.size(), kWaitMs));
  sim.nakNext(1);
  ASSERT_TRUE(iface.sendPacket(std::string_view("after a NAK")));
  ASSERT_TRUE(iface.waitForPackets(packets.size() + 1, kWaitMs));
  const std::vector<std::string> back = packetsBack(iface);
  ASSERT_EQ(back.size(), packets.size() + 1);
  for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(back[i], packets[i]) << i;
  EXPECT_EQ(back.back(), "after a NAK");
}

// With the modem's port held by another program, the core hears in its one
// answer to the open that the port is in use, with the provider's reason,
// and the close is still confirmed. `log` tells what the simulator saw
// when the open does not fail.
inline void openFailsWhileThePortIsHeld(const std::string& slavePath, const std::function<std::string()>& log = {}) {
  plat::DWORD held = 0;
  auto other = plat::SerialDevice::open(slavePath, &held);  // the other program
  ASSERT_TRUE(other) << held;
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Failed) << (log ? log() : "");
  EXPECT_TRUE(iface->shutdown(kWaitMs));
  std::vector<zansvc::Seen> opens;
  for (const auto& s : iface->seen()) {
    if (s.kind == zansvc::Seen::Kind::Event && s.type == eMsg_OpenInterface) opens.push_back(s);
  }
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].rc, eErrCommPort);
  EXPECT_EQ(static_cast<std::uint32_t>(opens[0].value1), 0x80000001u);  // LINEERR_ALLOCATED
}

}  // namespace zantest
