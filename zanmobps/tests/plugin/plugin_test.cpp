// The built plug-in as the core and the connection manager load it.
#include <zan/plugin_check.h>

namespace {

TEST(ZanmobpsPlugin, ExportsTheSixNamesOnly) { zan::test::expectSixExportsOnly("zanmobps.so"); }

TEST(ZanmobpsPlugin, AnInterfaceWithoutConfigurationFailsToOpenCleanly) {
  zan::test::expectUnconfiguredOpenFailsCleanly("zanmobps.so", true);
}

}  // namespace
