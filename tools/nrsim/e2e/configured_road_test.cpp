// A NORCOM interface configured the way a person does it, through the
// built plug-in's wizard (RDNUserConfig, driven by the script driver), then
// opened by the core stand-in over the simulator: what the panels saved is
// what the driver reads, and its MANs and address reach the wire.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nrsim/simulator.h"
#include "plat/runtimedir.h"
#include "plat/tapi.h"
#include "plat/ui_script.h"
#include "rdn.h"
#include "road_setup.h"
#include "zan/msgcodes.h"
#include "zansfc/zansfc.h"
#include "zansvc/core.h"
#include "zantest/temp_dir.h"

namespace {

constexpr std::uint32_t kWaitMs = 30000;  // "eventually", never the point of a test

// Control ids of the wizard, as the language library's templates give them.
constexpr int kNext = 1247;
constexpr int kGatewayMan = 1134;
constexpr int kTerminalMan = 1133;
constexpr int kX121 = 1135;

TEST(NorcomConfiguredRoad, WizardThenOpenOverTheSimulator) {
  testing_support::TempDir dir;
  const std::string install = nrsim::road::makeInstall(dir.path());
  ASSERT_FALSE(install.empty());
  std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanmsg.so", install + "/zanmsg.so");
  testing_support::writeFile(install + "/modems.ini", "[NORCOM]\r\ndefault=nrsat.ini\r\nNORCOM Modem=nrsat.ini\r\n");
  testing_support::writeFile(install + "/nrsat.ini", "BaudRate=9600\r\n");
  std::string err;
  auto sim = nrsim::Simulator::open({}, &err);
  ASSERT_TRUE(sim) << err;
  simroad::writeConnection(install, "NORCOM Modem", sim->slavePath(), "NetworkDLL=zanmobnr.dll\r\n");

  {
    // The connection manager's side: the plug-in loaded only for its wizard.
    void* lib = ::dlopen((install + "/zanmobnr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto config = reinterpret_cast<RDNUserConfigFn>(::dlsym(lib, "RDNUserConfig"));
    ASSERT_NE(config, nullptr);
    CWinApp app;
    app.SetNoAutoExit(1);
    plat::UiScript s;
    std::vector<std::string> failures;
    s.onFailure([&](const std::string& f) { failures.push_back(f); });
    s.click(kNext)
        .type(kGatewayMan, "0000007")
        .type(kTerminalMan, "16777215")
        .click(kNext)
        .type(kX121, "311020000001")
        .click(kNext)
        .click(kNext);
    EXPECT_EQ(config(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
    EXPECT_TRUE(failures.empty()) << failures.front();
    ::dlclose(lib);
  }

  auto core = std::make_unique<zansvc::Core>();
  ASSERT_TRUE(core->ok());
  auto iface = zansvc::Interface::open(u"ConnInt1", u"", nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
  ASSERT_TRUE(iface->sendPacket("configured"));
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  bool sawConnect = false, sawData = false;
  for (const auto& f : sim->framesIn()) {
    if (f.primitive == 'c') sawConnect = f.params == "A311020000001";
    // Terminal 16777215 as the sender, gateway 7 (read as decimal) as the addressee.
    if (f.primitive == 'd') sawData = nrsim::hex(f.data).substr(0, 17) == "FF FF FF 00 00 07";
  }
  EXPECT_TRUE(sawConnect);
  EXPECT_TRUE(sawData);
  iface.reset();
  core.reset();
  sim.reset();
  plat::setTelephonyProvider(nullptr);
  plat::setRegistryRoot("");
  plat::setRuntimeDir("");
}

}  // namespace
