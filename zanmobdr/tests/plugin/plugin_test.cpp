// The built plug-in as the core loads it.
#include <zan/plugin_check.h>

namespace {

TEST(ZanmobdrPlugin, ExportsTheSixNamesOnly) { zan::test::expectSixExportsOnly("zanmobdr.so"); }

TEST(ZanmobdrPlugin, AnInterfaceWithoutConfigurationFailsToOpenCleanly) {
  zan::test::expectUnconfiguredOpenFailsCleanly("zanmobdr.so", true);
}

}  // namespace
