// A DataTAC connection configured through the plug-in's wizard, then opened
// by the core stand-in over the simulator: what the wizard saved is what
// the driver starts with.
#include <gtest/gtest.h>

#include <string>

#include "dtsim/simulator.h"
#include "zantest/configured_road.h"
#include "zantest/ini_readback.h"
#include "zantest/road_install.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::kWaitMs;

TEST(DtWizardRoad, ConfiguredThroughTheWizardThenOpenedAndCarriesAPacket) {
  zantest::TempDir dir;
  const std::string install = zantest::makePrivateInstall(dir.path(), {"zanmobdt.so", "zanmsg.so"});
  ASSERT_FALSE(install.empty());
  std::string err;
  auto sim = dtsim::Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  // The section as the connection manager makes it: only the driver named.
  zantest::writeConnection(install, "DataTAC Modem", sim->slavePath(), "NetworkDLL=zanmobdt.dll\r\n");
  zantest::writeFile(install + "/modems.ini", "[DATATAC]\r\nDataTAC Modem=SIMDT.PRO\r\n");
  zantest::writeFile(install + "/SIMDT.PRO",
                     "ProfileFilename=SIMDT.PRO\r\nModemCapabilities=508\r\n"
                     "NCLInitSteps=0 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22\r\n");

  ASSERT_NO_FATAL_FAILURE(zantest::finishWizard(install, "zanmobdt.so", [](plat::UiScript& s) {
    s.click(1247).type(1081, "TE1").pickText(1082, "4000").click(1247).click(1247);
  }));
  const std::string ini = install + "/ZANDOR.INI";
  EXPECT_EQ(zantest::iniValue(ini, "ConnInt1", "SerialPort"), "DataTAC Modem");
  EXPECT_EQ(zantest::iniValue(ini, "ConnInt1", "UserHeader"), "TE1");
  EXPECT_EQ(zantest::iniValue(ini, "ConnInt1", "NetworkVersion"), "4000");

  {
    zantest::OpenRoad road;
    ASSERT_NO_FATAL_FAILURE(zantest::openAndCarry(road, "configured by the wizard", kWaitMs));
  }
  sim.reset();
  zantest::resetProcess();
}

}  // namespace
