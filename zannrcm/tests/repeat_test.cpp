// Frames the modem sends again: the same frame when our acknowledgement was
// lost (the parity of the last frame taken), and a confirm of the connection
// already made. Each is acknowledged, and none changes anything twice.
#include <algorithm>

#include "nr_fixture.h"

namespace nrtest {
namespace {

using nrsim::Frame;

class NorcomRepeat : public NorcomTest {
 protected:
  // The modem has heard the driver out and the driver has taken in what it
  // sent, and what that started has run.
  void settle() {
    ASSERT_TRUE(eventually([&] { return sim->idle() && ctx().rxBytesTaken.load() >= sim->bytesWritten(); }))
        << lastLog();
    drain();
    ASSERT_TRUE(eventually([&] { return sim->idle(); })) << lastLog();
  }
  std::size_t countOf(const std::string& payload) {
    const auto p = core.packetList();
    return static_cast<std::size_t>(std::count(p.begin(), p.end(), payload));
  }
};

// The echo of the driver's packet comes twice, as the modem sends a data
// indication whose acknowledgement it did not get: the core gets it once,
// the driver answers it once and acknowledges both.
TEST_F(NorcomRepeat, ADataIndicationSentAgainIsAcknowledgedAgainAndTakenOnce) {
  bringUp();
  sim->replyLostNext('d');
  sendPacket("echo");
  ASSERT_TRUE(sim->waitForCount("-- reply lost", 1, 10000)) << lastLog();
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted)) << lastLog();
  settle();
  if (HasFatalFailure()) return;
  EXPECT_EQ(countOf("echo"), 1u);
  EXPECT_EQ(core.count(eMsg_PacketReceived), 1u);
  EXPECT_EQ(sim->count("<- frame 't'"), 1u) << "one transmit response for one indication";
  // Both sends of the indication were acknowledged: the modem gave up on
  // nothing.
  EXPECT_EQ(sim->count("-- dropped"), 0u);
  EXPECT_EQ(sim->count("-> ENQ"), 0u);
  EXPECT_TRUE(env.logged("Frame received again, acknowledged again and dropped")) << lastLog();
  // The next indication, of the other parity, is a new one.
  sendPacket("next");
  ASSERT_TRUE(eventually([&] { return countOf("next") == 1; })) << lastLog();
  settle();
  EXPECT_EQ(core.count(eMsg_PacketReceived), 2u);
}

// The confirm of the connection made comes again: sent again as the same
// frame (its acknowledgement lost), or as a frame of its own (the modem
// answered a connect request twice) while a data request awaits its
// transmit response. No resume, no in-range, and the packet in flight ends
// with its transmit response.
class NorcomRepeatedConfirm : public NorcomRepeat, public ::testing::WithParamInterface<bool> {};

TEST_P(NorcomRepeatedConfirm, ChangesNothing) {
  const bool sameFrame = GetParam();
  if (sameFrame) sim->replyLostNext('g');
  bringUp();
  sim->setTransmitResponse(false);
  sendPacket("kept");
  // The modem took it and the gateway echoed it.
  ASSERT_TRUE(eventually([&] { return countOf("kept") == 1; })) << lastLog();
  if (!sameFrame) sim->sendConnectConfirm();
  ASSERT_TRUE(eventually([&] { return sim->count("-> frame 'g'") == 2; })) << lastLog();
  settle();
  if (HasFatalFailure()) return;
  sim->sendFrame(Frame{'t', "I42", {}, true});
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted)) << lastLog();
  settle();
  if (HasFatalFailure()) return;
  EXPECT_EQ(core.count(eMsg_ResumeInterface), 0u);
  EXPECT_EQ(core.count(eMsg_NetworkInRange), 0u);
  EXPECT_EQ(core.count(eMsg_PacketTransmitFailed), 0u);
  EXPECT_EQ(core.count(eMsg_PacketTransmitted), 1u);
  EXPECT_EQ(state(), StateId::ModemReady);
  // The connection goes on: the next packet is answered.
  sim->setTransmitResponse(true);
  sendPacket("after");
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted, 2)) << lastLog();
  EXPECT_EQ(core.count(eMsg_PacketTransmitFailed), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, NorcomRepeatedConfirm, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SameFrameAgain" : "AFrameOfItsOwn"; });

}  // namespace
}  // namespace nrtest
