// A DataTAC connection configured through the plug-in's wizard, then opened
// by the core stand-in over the simulator: what the wizard saved is what
// the driver starts with.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dtsim/simulator.h"
#include "plat/runtimedir.h"
#include "plat/tapi.h"
#include "plat/ui_script.h"
#include "rdn.h"
#include "simroad/install.h"
#include "zansvc/core.h"
#include "zantest/ini_readback.h"
#include "zantest/temp_dir.h"

namespace {

constexpr std::uint32_t kWaitMs = 30000;  // "eventually", never the point of a test

// The wizard runs with the plug-in loaded on its own, and the core starts only after it is closed,
// so the driver can only see what the wizard wrote to disk.
TEST(DtWizardRoad, ConfiguredThroughTheWizardThenOpenedAndCarriesAPacket) {
  testing_support::TempDir dir;
  const std::string install = simroad::makeInstall(dir.path(), "zanmobdt.so");
  ASSERT_FALSE(install.empty());
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so", install + "/zanmsg.so");
  std::string err;
  auto sim = dtsim::Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  // The section as the connection manager makes it: only the driver named.
  simroad::writeConnection(install, "DataTAC Modem", sim->slavePath(), "NetworkDLL=zanmobdt.dll\r\n");
  // The modem name saved as SerialPort must resolve through modems.ini to a profile file, which is
  // written next.
  testing_support::writeFile(install + "/modems.ini", "[DATATAC]\r\nDataTAC Modem=SIMDT.PRO\r\n");
  testing_support::writeFile(install + "/SIMDT.PRO",
                             "ProfileFilename=SIMDT.PRO\r\nModemCapabilities=508\r\n"
                             "NCLInitSteps=0 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22\r\n");

  {
    void* lib = ::dlopen((install + "/zanmobdt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto config = reinterpret_cast<RDNUserConfigFn>(::dlsym(lib, "RDNUserConfig"));
    ASSERT_NE(config, nullptr);
    plat::UiScript script;
    script.onFailure([](const std::string& f) { ADD_FAILURE() << f; });
    // Each step answers one wizard page in order; config() drives the pages, and script.done()
    // then shows that every scripted step was used.
    script.click(1247).type(1081, "TE1").pickText(1082, "4000").click(1247).click(1247);
    EXPECT_EQ(config(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
    EXPECT_TRUE(script.done());
    ::dlclose(lib);
  }
  const std::string ini = install + "/ZANDOR.INI";
  // These keys are read back from the file the core will read, not from the wizard's memory.
  EXPECT_EQ(testing_support::iniValue(ini, "ConnInt1", "SerialPort"), "DataTAC Modem");
  EXPECT_EQ(testing_support::iniValue(ini, "ConnInt1", "UserHeader"), "TE1");
  EXPECT_EQ(testing_support::iniValue(ini, "ConnInt1", "NetworkVersion"), "4000");

  {
    zansvc::Core core;
    ASSERT_TRUE(core.ok());
    auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
    ASSERT_TRUE(iface) << err;
    // The packet must come back through the simulator, so the driver really started from the saved
    // section.
    ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
    ASSERT_TRUE(iface->sendPacket("configured by the wizard"));
    ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  }
  // The simulator is closed first, then the process-wide platform settings are set back to empty
  // so later tests start without them.
  sim.reset();
  plat::setTelephonyProvider(nullptr);
  plat::setRegistryRoot("");
  plat::setRuntimeDir("");
}

}  // namespace
