#pragma once
// A road configured the way a person does it: the plug-in's wizard run
// through the script driver as the connection manager runs it, then the
// interface opened by the core stand-in and one packet carried, so that
// what the wizard saved is what the driver starts with.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plat/ui_script.h"
#include "rdn.h"
#include "zansvc/core.h"
#include "zantest/road_install.h"

namespace zantest {

// The plug-in is loaded from the install folder for the wizard alone and
// unloaded after; the steps must take the wizard on ConnInt1 to Finish.
inline void finishWizard(const std::string& install, const char* plugin,
                         const std::function<void(plat::UiScript&)>& steps) {
  void* lib = ::dlopen((install + "/" + plugin).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto config = reinterpret_cast<RDNUserConfigFn>(::dlsym(lib, "RDNUserConfig"));
  EXPECT_NE(config, nullptr);
  if (config != nullptr) {
    plat::UiScript script;
    script.onFailure([](const std::string& f) { ADD_FAILURE() << f; });
    steps(script);
    EXPECT_EQ(config(0, u"ConnInt1"), RDN_CONFIG_FINISHED);
    EXPECT_TRUE(script.done());
  }
  ::dlclose(lib);
}

// ConnInt1 written for the plug-in (`plugin`.so, named by its .dll) over the
// modem at slavePath, then the plug-in's wizard taken to Finish on it.
inline void configureByWizard(const std::string& install, const std::string& lineName, const std::string& slavePath,
                              const std::string& plugin, const std::function<void(plat::UiScript&)>& steps) {
  writeConnection(install, lineName, slavePath, "NetworkDLL=" + plugin + ".dll\r\n");
  finishWizard(install, (plugin + ".so").c_str(), steps);
}

// The core stand-in with ConnInt1 open; kept open while the test reads
// what reached the simulator.
struct OpenRoad {
  std::unique_ptr<zansvc::Core> core;
  std::unique_ptr<zansvc::Interface> iface;
};

// Opens ConnInt1 (with the core's extra text, which may be null) and
// carries one packet there and back, each wait bounded.
inline void openAndCarry(OpenRoad& road, std::string_view packet, std::uint32_t waitMs,
                         const char16_t* extra = nullptr) {
  road.core = std::make_unique<zansvc::Core>();
  ASSERT_TRUE(road.core->ok());
  std::string err;
  road.iface = zansvc::Interface::open(u"ConnInt1", extra, nullptr, &err);
  ASSERT_TRUE(road.iface) << err;
  ASSERT_EQ(road.iface->waitUntilOpen(waitMs), zansvc::Interface::OpenResult::Open);
  ASSERT_TRUE(road.iface->sendPacket(packet));
  ASSERT_TRUE(road.iface->waitForPackets(1, waitMs));
}

}  // namespace zantest
