// The built plug-in as the core and the connection manager load it.
#include "zantest/plugin_check.h"

namespace {

TEST(ZanmobpsPlugin, ExportsTheSixNamesOnly) { zantest::expectSixExportsOnly("zanmobps.so"); }

TEST(ZanmobpsPlugin, AnInterfaceWithoutConfigurationFailsToOpenCleanly) {
  zantest::expectUnconfiguredOpenFailsCleanly("zanmobps.so", true);
}

}  // namespace
