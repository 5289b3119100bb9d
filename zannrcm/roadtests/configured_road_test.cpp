// A NORCOM interface configured the way a person does it, through the
// built plug-in's wizard (RDNUserConfig, driven by the script driver), then
// opened by the core stand-in over the simulator: what the panels saved is
// what the driver reads, and its MANs and address reach the wire.
#include <gtest/gtest.h>

#include <string>

#include "nrsim/simulator.h"
#include "zansfc/zansfc.h"
#include "zantest/configured_road.h"
#include "zantest/road_install.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::kWaitMs;

// Control ids of the wizard, as the language library's templates give them.
constexpr int kNext = 1247;
constexpr int kGatewayMan = 1134;
constexpr int kTerminalMan = 1133;
constexpr int kX121 = 1135;

TEST(NorcomConfiguredRoad, WizardThenOpenOverTheSimulator) {
  zantest::TempDir dir;
  const std::string install = zantest::makePrivateInstall(dir.path(), {"zanmobnr.so", "zanmsg.so"});
  ASSERT_FALSE(install.empty());
  zantest::writeFile(install + "/modems.ini", "[NORCOM]\r\ndefault=nrsat.ini\r\nNORCOM Modem=nrsat.ini\r\n");
  zantest::writeFile(install + "/nrsat.ini", "BaudRate=9600\r\n");
  std::string err;
  auto sim = nrsim::Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  {
    CWinApp app;
    app.SetNoAutoExit(1);
    ASSERT_NO_FATAL_FAILURE(
        zantest::configureByWizard(install, "NORCOM Modem", sim->slavePath(), "zanmobnr", [](plat::UiScript& s) {
          s.click(kNext)
              .type(kGatewayMan, "0000007")
              .type(kTerminalMan, "16777215")
              .click(kNext)
              .type(kX121, "311020000001")
              .click(kNext)
              .click(kNext);
        }));
  }

  auto road = std::make_unique<zantest::OpenRoad>();
  ASSERT_NO_FATAL_FAILURE(zantest::openAndCarry(*road, "configured", kWaitMs, u""));
  bool sawConnect = false, sawData = false;
  for (const auto& f : sim->framesIn()) {
    if (f.primitive == 'c') sawConnect = f.params == "A311020000001";
    // Terminal 16777215 as the sender, gateway 7 (read as decimal) as the addressee.
    if (f.primitive == 'd') sawData = nrsim::hex(f.data).substr(0, 17) == "FF FF FF 00 00 07";
  }
  EXPECT_TRUE(sawConnect);
  EXPECT_TRUE(sawData);
  road.reset();
  sim.reset();
  zantest::resetProcess();
}

}  // namespace
