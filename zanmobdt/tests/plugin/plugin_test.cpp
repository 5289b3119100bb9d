// The built plug-in as the core loads it. (An interface without keys still
// starts here: every DataTAC key has a default.)
#include <zan/plugin_check.h>

namespace {

TEST(ZanmobdtPlugin, ExportsTheSixNamesOnly) { zan::test::expectSixExportsOnly("zanmobdt.so"); }

}  // namespace
