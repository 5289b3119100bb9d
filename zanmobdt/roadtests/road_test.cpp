// The whole road against the simulator: the core stand-in loads the built
// DataTAC plug-in by its section's NetworkDLL, the driver reaches the
// simulator through the modem line's pass-through call over the serial
// provider and the port on the pseudo-terminal, and packets and requests
// cross in NCL. The simulator's NCL code is its own, so a misreading on
// either side shows here.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "dtsim/simulator.h"
#include "plat/serial.h"
#include "zan/msgcodes.h"
#include "zansvc/core.h"
#include "zantest/dt_road.h"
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
  std::vector<std::string> back;
  for (const auto& s : iface->seen()) {
    if (s.kind == zansvc::Seen::Kind::Packet) back.push_back(s.bytes());
  }
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], packets[i]) << i;

  ASSERT_TRUE(iface->request(eMsg_NetworkStatus));
  ASSERT_TRUE(iface->waitFor(
      [](const std::vector<zansvc::Seen>& seen) {
        for (const auto& s : seen) {
          if (s.kind == zansvc::Seen::Kind::Event && s.type == eMsg_NetworkStatus) return true;
        }
        return false;
      },
      kWaitMs));
  EXPECT_TRUE(iface->shutdown(kWaitMs));
  EXPECT_EQ(sim_->badFramesIn(), 0u);
  EXPECT_GE(sim_->count("5B0"), 1u);  // the orderly close
  EXPECT_GE(sim_->count("5C0"), 1u);
}

// The core hears that the port is in use, with the provider's reason, in
// its one answer to the open; the close is still confirmed.
TEST_F(DtRoadTest, AModemPortHeldByAnotherProgramFailsTheOpenAsInUse) {
  plat::DWORD held = 0;
  auto other = plat::SerialDevice::open(sim_->slavePath(), &held);  // the other program
  ASSERT_TRUE(other) << held;
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Failed);
  EXPECT_TRUE(iface->shutdown(kWaitMs));
  std::vector<zansvc::Seen> opens;
  for (const auto& s : iface->seen()) {
    if (s.kind == zansvc::Seen::Kind::Event && s.type == eMsg_OpenInterface) opens.push_back(s);
  }
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].rc, eErrCommPort);
  EXPECT_EQ(static_cast<std::uint32_t>(opens[0].value1), 0x80000001u);  // LINEERR_ALLOCATED
  EXPECT_EQ(sim_->sdusIn().size(), 0u);
}

TEST(DtPlugin, ExportsTheSixEntryPoints) {
  void* lib = ::dlopen(ZAN_INSTALL_DIR "/zanmobdt.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  for (const char* name :
       {"RDNInit", "RDNExit", "RDNSendPacket", "RDNHandleAPIRequest", "RDNUserConfig", "GetPropertyPages"})
    EXPECT_NE(::dlsym(lib, name), nullptr) << name;
  // Nothing of the driver's own is visible.
  EXPECT_EQ(::dlsym(lib, "DriverInit"), nullptr);
  ::dlclose(lib);
}

}  // namespace
