// The built plug-in as the core loads it.
#include "zantest/plugin_check.h"

namespace {

TEST(ZanmobmtPlugin, ExportsTheSixNamesOnly) { zantest::expectSixExportsOnly("zanmobmt.so"); }

TEST(ZanmobmtPlugin, AnInterfaceWithoutConfigurationFailsToOpenCleanly) {
  zantest::expectUnconfiguredOpenFailsCleanly("zanmobmt.so", true);
}

}  // namespace
