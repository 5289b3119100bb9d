// A dial-up interface configured the way a person does it, through the
// built plug-in's wizard (RDNUserConfig, driven by the script driver), then
// opened by the core stand-in over the simulated modem: the number the
// panel saved is translated from the dialing location and dialled.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/runtimedir.h"
#include "plat/tapi.h"
#include "plat/tapilocation.h"
#include "plat/ui_script.h"
#include "pssim/simulator.h"
#include "rdn.h"
#include "road_setup.h"
#include "zan/msgcodes.h"
#include "zansfc/zansfc.h"
#include "zansvc/core.h"
#include "zantest/temp_dir.h"

namespace {

using Kind = pssim::LogEntry::Kind;
constexpr std::uint32_t kWaitMs = 30000;  // "eventually", never the point of a test

// Control ids of the wizard, as the language library's templates give them.
constexpr int kNext = 1247;
constexpr int kCountry = 1119;
constexpr int kArea = 1120;
constexpr int kNumber = 1121;

TEST(DialConfiguredRoad, WizardThenDialTheTranslatedNumber) {
  testing_support::TempDir dir;
  const std::string install = pssim::road::makeInstall(dir.path());
  ASSERT_FALSE(install.empty());
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so", install + "/zanmsg.so");
  // The modem list and the dial-up profile as the build installs them.
  for (const char* f : {"modems.ini", "pstn.ini"})
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install + "/" + f);
  // Dialling from area 919 of country 1: another area is a long-distance call.
  const std::string telephony = install + "/telephony.ini";
  testing_support::writeFile(telephony, "[Location]\r\nCountry=1\r\nAreaCode=919\r\nLongDistancePrefix=1\r\n");
  plat::setTelephonySettingsPath(telephony);
  std::string err;
  auto sim = pssim::Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  simroad::writeConnection(install, "Dial Modem", sim->slavePath(), "NetworkDLL=zanmobps.dll\r\n");

  {
    // The connection manager's side: the plug-in loaded only for its wizard.
    void* lib = ::dlopen((install + "/zanmobps.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto config = reinterpret_cast<RDNUserConfigFn>(::dlsym(lib, "RDNUserConfig"));
    ASSERT_NE(config, nullptr);
    CWinApp app;
    app.SetNoAutoExit(1);
    plat::UiScript s;
    std::vector<std::string> failures;
    s.onFailure([&](const std::string& f) { failures.push_back(f); });
    // Modem, number (the location filled 1 and 919), short hold off,
    // call-back off, finish.
    s.click(kNext)
        .type(kCountry, "1")
        .type(kArea, "613")
        .type(kNumber, "555 0100")
        .click(kNext)
        .click(kNext)
        .click(kNext)
        .click(kNext);
    EXPECT_EQ(config(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
    EXPECT_TRUE(failures.empty()) << failures.front();
    ::dlclose(lib);
  }

  auto core = std::make_unique<zansvc::Core>();
  ASSERT_TRUE(core->ok());
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
  ASSERT_TRUE(iface->sendPacket(std::string_view("configured")));
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  bool dialled = false;
  for (const auto& e : sim->log()) {
    if (e.kind == Kind::Command && e.text.rfind("ATD", 0) == 0) {
      dialled = true;
      EXPECT_EQ(e.text, "ATDT16135550100");
    }
  }
  EXPECT_TRUE(dialled);
  iface.reset();
  core.reset();
  sim.reset();
  plat::setTelephonySettingsPath("");
  plat::setTelephonyProvider(nullptr);
  plat::setRegistryRoot("");
  plat::setRuntimeDir("");
}

}  // namespace
