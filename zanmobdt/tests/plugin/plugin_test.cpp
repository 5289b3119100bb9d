// The built plug-in as the core loads it.
#include <zan/plugin_check.h>

namespace {

TEST(ZanmobdtPlugin, ExportsTheSixNamesOnly) { zan::test::expectSixExportsOnly("zanmobdt.so"); }

TEST(ZanmobdtPlugin, AnInterfaceWithoutConfigurationFailsToOpenCleanly) {
  zan::test::expectUnconfiguredOpenFailsCleanly("zanmobdt.so", true);
}

}  // namespace
