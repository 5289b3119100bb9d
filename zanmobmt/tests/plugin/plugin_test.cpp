// The built plug-in as the core loads it.
#include <zan/plugin_check.h>

namespace {

TEST(ZanmobmtPlugin, ExportsTheSixNamesOnly) { zan::test::expectSixExportsOnly("zanmobmt.so"); }

TEST(ZanmobmtPlugin, AnInterfaceWithoutConfigurationFailsToOpenCleanly) {
  zan::test::expectUnconfiguredOpenFailsCleanly("zanmobmt.so", true);
}

}  // namespace
