// The built plug-in as the core loads it. (An interface without keys still
// starts here: every DataTAC key has a default.)
#include "zantest/plugin_check.h"

namespace {

TEST(ZanmobdtPlugin, ExportsTheSixNamesOnly) { zantest::expectSixExportsOnly("zanmobdt.so"); }

}  // namespace
