// A dial-up interface configured the way a person does it, through the
// built plug-in's wizard (RDNUserConfig, driven by the script driver), then
// opened by the core stand-in over the simulated modem: the number the
// panel saved is translated from the dialing location and dialled.
#include <gtest/gtest.h>

#include <string>

#include "plat/tapilocation.h"
#include "pssim/simulator.h"
#include "zansfc/zansfc.h"
#include "zantest/configured_road.h"
#include "zantest/road_install.h"
#include "zantest/temp_dir.h"

namespace {

using Kind = pssim::LogEntry::Kind;
using zantest::kWaitMs;

// Control ids of the wizard, as the language library's templates give them.
constexpr int kNext = 1247;
constexpr int kCountry = 1119;
constexpr int kArea = 1120;
constexpr int kNumber = 1121;

TEST(DialConfiguredRoad, WizardThenDialTheTranslatedNumber) {
  zantest::TempDir dir;
  // The modem list and the dial-up profile as the build installs them.
  const std::string install =
      zantest::makePrivateInstall(dir.path(), {"zanmobps.so", "zanmsg.so", "modems.ini", "pstn.ini"});
  ASSERT_FALSE(install.empty());
  // Dialling from area 919 of country 1: another area is a long-distance call.
  const std::string telephony = install + "/telephony.ini";
  zantest::writeFile(telephony, "[Location]\r\nCountry=1\r\nAreaCode=919\r\nLongDistancePrefix=1\r\n");
  plat::setTelephonySettingsPath(telephony);
  std::string err;
  auto sim = pssim::Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  {
    CWinApp app;
    app.SetNoAutoExit(1);
    // Modem, number (the location filled 1 and 919), short hold off,
    // call-back off, finish.
    ASSERT_NO_FATAL_FAILURE(
        zantest::configureByWizard(install, "Dial Modem", sim->slavePath(), "zanmobps", [](plat::UiScript& s) {
          s.click(kNext)
              .type(kCountry, "1")
              .type(kArea, "613")
              .type(kNumber, "555 0100")
              .click(kNext)
              .click(kNext)
              .click(kNext)
              .click(kNext);
        }));
  }

  auto road = std::make_unique<zantest::OpenRoad>();
  ASSERT_NO_FATAL_FAILURE(zantest::openAndCarry(*road, "configured", kWaitMs));
  bool dialled = false;
  for (const auto& e : sim->log()) {
    if (e.kind == Kind::Command && e.text.rfind("ATD", 0) == 0) {
      dialled = true;
      EXPECT_EQ(e.text, "ATDT16135550100");
    }
  }
  EXPECT_TRUE(dialled);
  road.reset();
  sim.reset();
  plat::setTelephonySettingsPath("");
  zantest::resetProcess();
}

}  // namespace
