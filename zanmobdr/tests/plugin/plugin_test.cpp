// The built plug-in as the core loads it.
#include "zantest/plugin_check.h"

namespace {

TEST(ZanmobdrPlugin, ExportsTheSixNamesOnly) { zantest::expectSixExportsOnly("zanmobdr.so"); }

TEST(ZanmobdrPlugin, AnInterfaceWithoutConfigurationFailsToOpenCleanly) {
  zantest::expectUnconfiguredOpenFailsCleanly("zanmobdr.so", true);
}

}  // namespace
