// A Mobitex connection configured through the plug-in's wizard, then opened
// by the core stand-in over the simulator: what the wizard saved is what
// the driver starts with.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mtsim/simulator.h"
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

TEST(MtWizardRoad, ConfiguredThroughTheWizardThenOpenedAndCarriesAPacket) {
  testing_support::TempDir dir;
  // An empty path means the temporary install could not be made.
  const std::string install = simroad::makeInstall(dir.path(), "zanmobmt.so");
  ASSERT_FALSE(install.empty());
  // The message module is copied beside the driver so the temporary install holds both.
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so", install + "/zanmsg.so");
  std::string err;
  // Default simulator options; its slave path is the serial line written into the connection
  // section.
  auto sim = mtsim::Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  // The section as the connection manager makes it: only the driver named.
  simroad::writeConnection(install, "Mobitex Modem", sim->slavePath(), "NetworkDLL=zanmobmt.dll\r\n");
  testing_support::writeFile(install + "/modems.ini", "[MOBITEX]\r\nMobitex Modem=SIMMT.PRO\r\n");
  // The profile that modems.ini names for the modem; the MascVersion=2 read back from the section
  // below comes from here.
  testing_support::writeFile(install + "/SIMMT.PRO",
                             "BaudRate=19200\r\nMascVersion=2\r\nMpakQueueSize=5\r\n");

  {
    void* lib = ::dlopen((install + "/zanmobmt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto config = reinterpret_cast<RDNUserConfigFn>(::dlsym(lib, "RDNUserConfig"));
    ASSERT_NE(config, nullptr);
    plat::UiScript script;
    script.onFailure([](const std::string& f) { ADD_FAILURE() << f; });
    // Replayed in order against the dialogs that RDNUserConfig raises; the typed "0100000" is read
    // back below as GWMAN "100000".
    script.click(1247).type(1001, "0100000").click(1247).click(1247);
    // A null parent window and the section ConnInt1, which the readback below inspects.
    EXPECT_EQ(config(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
    EXPECT_TRUE(script.done());
    ::dlclose(lib);
  }
  const std::string ini = install + "/ZANDOR.INI";
  EXPECT_EQ(testing_support::iniValue(ini, "ConnInt1", "SerialPort"), "Mobitex Modem");
  EXPECT_EQ(testing_support::iniValue(ini, "ConnInt1", "GWMAN"), "100000");
  EXPECT_EQ(testing_support::iniValue(ini, "ConnInt1", "MascVersion"), "2");

  {
    // Scoped to this block, so the interface and core are gone before the simulator is reset.
    zansvc::Core core;
    ASSERT_TRUE(core.ok());
    auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
    ASSERT_TRUE(iface) << err;
    ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
    ASSERT_TRUE(iface->sendPacket("configured by the wizard"));
    ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  }
  // Process-wide platform settings are cleared so later tests in the same process start without
  // them.
  sim.reset();
  plat::setTelephonyProvider(nullptr);
  plat::setRegistryRoot("");
  plat::setRuntimeDir("");
}

}  // namespace
