// The built plug-in's surface: the six plug-in names, the driver class and
// the dial-up status window, nothing else of its own; the refusals that need no network.
#include <gtest/gtest.h>
#include "zantest/plugin_check.h"

#include "zan/controlmessage.h"
#include "zan/packet.h"
#include "zantest/netns.h"
#include "zantest/pip_road.h"

namespace {

// Besides the six plug-in names checked by expectSixExportsOnly, the demangled dynamic symbol list
// (-C) must show the driver's two status callbacks, its vtable and typeinfo, and the status
// window's procedure and constructor.
TEST(ZanpipPlugin, ExportsTheSixNamesTheDriverClassAndTheStatusWindow) {
  zantest::expectSixExportsOnly("zanpip.so");
  const auto r = zantest::runProgram({"nm", "-D", "--defined-only", "-C", std::string(ZAN_INSTALL_DIR) + "/zanpip.so"});
  ASSERT_EQ(r.status, 0);
  for (const char* name : {"CPrivateIPDriver::ReceiveControlMsgFromStatusDLL(ControlMessage*)",
                           "CPrivateIPDriver::UpdateNetworkSpecificFromStatusDLL()", "vtable for CPrivateIPDriver",
                           "typeinfo for CPrivateIPDriver",
                           "CPrivateIPRasStatusWnd::WndProc(unsigned int, unsigned int, unsigned long, long)",
                           "CPrivateIPRasStatusWnd::CPrivateIPRasStatusWnd(CPrivateIPDriver*)"}) {
    EXPECT_TRUE(zantest::contains(r.out, name)) << name;
  }
  // Helpers of the driver stay inside.
  for (const char* hidden : {"CPrivateIPConfig::", "WtlsPortLib::", "isWtlsPortAvailable", "parseDottedAddress"}) {
    EXPECT_FALSE(zantest::contains(r.out, hidden)) << hidden;
  }
}

TEST(ZanpipPlugin, NullHandlesAndAMissingGatewayAreRefused) {
  zantest::TempDir dir;
  const std::string install = zantest::makePipInstall(dir.path());
  ASSERT_FALSE(install.empty());
  // The interface section sets only SectionType and UseLan=1 and names no gateway address.
  std::ofstream(install + "/ZANDOR.INI", std::ios::binary) << "[PipInt]\nSectionType=INTERFACE\nUseLan=1\n";
  zantest::PluginLibrary lib("zanpip.so");
  ASSERT_NE(lib.handle, nullptr);
  // Each entry point is looked up by name; the assert below stops the run before a null function
  // pointer could be called.
  auto init = reinterpret_cast<RDNInitFn>(lib.sym("RDNInit"));
  auto exit = reinterpret_cast<RDNExitFn>(lib.sym("RDNExit"));
  auto send = reinterpret_cast<RDNSendPacketFn>(lib.sym("RDNSendPacket"));
  auto request = reinterpret_cast<RDNHandleAPIRequestFn>(lib.sym("RDNHandleAPIRequest"));
  ASSERT_TRUE(init && exit && send && request);
  // Starts non-null so the next check shows that a refused init writes nullptr into the handle.
  RDNHandle handle = reinterpret_cast<RDNHandle>(1);
  EXPECT_EQ(init(nullptr, &handle, nullptr, nullptr, u"PipInt", nullptr), eErrInvalidParameter);
  EXPECT_EQ(handle, nullptr);
  Packet packet;
  EXPECT_FALSE(send(&packet, nullptr));  // still the caller's
  ControlMessage msg(eMsg_NetworkStatus);
  EXPECT_FALSE(request(&msg, nullptr));  // no driver lives
  // Exit with a null handle is answered 0.
  EXPECT_EQ(exit(nullptr), 0);
  plat::setRegistryRoot("");
}

}  // namespace
