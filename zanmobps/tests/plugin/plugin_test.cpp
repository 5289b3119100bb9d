// The built plug-in as the core and the connection manager load it.
#include <zan/plugin_check.h>

namespace {

TEST(ZanmobpsPlugin, ExportsTheSixNamesOnly) { zan::test::expectSixExportsOnly("zanmobps.so"); }

TEST(ZanmobpsPlugin, AnInterfaceWithoutConfigurationFailsToOpenCleanly) {
  zan::test::PluginLibrary lib("zanmobps.so");
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  auto init = reinterpret_cast<RDNInitFn>(lib.sym("RDNInit"));
  auto exit = reinterpret_cast<RDNExitFn>(lib.sym("RDNExit"));
  ASSERT_TRUE(init && exit);
  RDNHandle handle = nullptr;
  EXPECT_EQ(init(nullptr, &handle, nullptr, nullptr, u"NoSuchSection", nullptr), eErrFailed);
  EXPECT_EQ(exit(handle), 1);
}

}  // namespace
