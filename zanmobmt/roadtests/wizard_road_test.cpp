// A Mobitex connection configured through the plug-in's wizard, then opened
// by the core stand-in over the simulator: what the wizard saved is what
// the driver starts with.
#include <gtest/gtest.h>

#include <string>

#include "mtsim/simulator.h"
#include "zantest/configured_road.h"
#include "zantest/ini_readback.h"
#include "zantest/road_install.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::kWaitMs;

TEST(MtWizardRoad, ConfiguredThroughTheWizardThenOpenedAndCarriesAPacket) {
  zantest::TempDir dir;
  const std::string install = zantest::makePrivateInstall(dir.path(), {"zanmobmt.so", "zanmsg.so"});
  ASSERT_FALSE(install.empty());
  std::string err;
  auto sim = mtsim::Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  // The section as the connection manager makes it: only the driver named.
  zantest::writeConnection(install, "Mobitex Modem", sim->slavePath(), "NetworkDLL=zanmobmt.dll\r\n");
  zantest::writeFile(install + "/modems.ini", "[MOBITEX]\r\nMobitex Modem=SIMMT.PRO\r\n");
  zantest::writeFile(install + "/SIMMT.PRO", "BaudRate=19200\r\nMascVersion=2\r\nMpakQueueSize=5\r\n");

  ASSERT_NO_FATAL_FAILURE(zantest::finishWizard(
      install, "zanmobmt.so", [](plat::UiScript& s) { s.click(1247).type(1001, "0100000").click(1247).click(1247); }));
  const std::string ini = install + "/ZANDOR.INI";
  EXPECT_EQ(zantest::iniValue(ini, "ConnInt1", "SerialPort"), "Mobitex Modem");
  EXPECT_EQ(zantest::iniValue(ini, "ConnInt1", "GWMAN"), "100000");
  EXPECT_EQ(zantest::iniValue(ini, "ConnInt1", "MascVersion"), "2");

  {
    zantest::OpenRoad road;
    ASSERT_NO_FATAL_FAILURE(zantest::openAndCarry(road, "configured by the wizard", kWaitMs));
  }
  sim.reset();
  zantest::resetProcess();
}

}  // namespace
