// The built plug-in as the core loads it: the six exports, the refusals of a
// null handle, and an instance that is started and ended at once.
#include "zantest/plugin_check.h"

#include "zan/controlmessage.h"
#include "zan/packet.h"

namespace {

TEST(ZanmobnrPlugin, ExportsTheSixNamesOnly) { zantest::expectSixExportsOnly("zanmobnr.so"); }

TEST(ZanmobnrPlugin, ANullHandleLeavesTheItemWithTheCaller) {
  zantest::PluginLibrary lib("zanmobnr.so");
  ASSERT_NE(lib.handle, nullptr);
  auto send = reinterpret_cast<RDNSendPacketFn>(lib.sym("RDNSendPacket"));
  auto request = reinterpret_cast<RDNHandleAPIRequestFn>(lib.sym("RDNHandleAPIRequest"));
  auto exit = reinterpret_cast<RDNExitFn>(lib.sym("RDNExit"));
  ASSERT_TRUE(send && request && exit);
  Packet packet;
  EXPECT_FALSE(send(&packet, nullptr));
  ControlMessage msg(eMsg_NetworkStatus);
  EXPECT_FALSE(request(&msg, nullptr));
  EXPECT_EQ(exit(nullptr), 0);
}

TEST(ZanmobnrPlugin, StartsPendingAndEndsAtOnce) {
  zantest::PluginLibrary lib("zanmobnr.so");
  ASSERT_NE(lib.handle, nullptr);
  auto init = reinterpret_cast<RDNInitFn>(lib.sym("RDNInit"));
  auto exit = reinterpret_cast<RDNExitFn>(lib.sym("RDNExit"));
  auto config = reinterpret_cast<RDNUserConfigFn>(lib.sym("RDNUserConfig"));
  ASSERT_TRUE(init && exit && config);
  RDNHandle handle = nullptr;
  // The outcome comes later, by events; nothing is read before the first poll.
  EXPECT_EQ(init(nullptr, &handle, nullptr, nullptr, u"NoSuchSection", nullptr), eOperationPending);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(exit(handle), 0);
  EXPECT_EQ(config(0, u"NoSuchSection"), RDN_CONFIG_CANCELLED);
}

}  // namespace
