// The modem's frames come late: an acknowledgement late within the
// driver's margin is taken as it is; one held past it is asked for again,
// and the stale copy that arrives afterwards changes nothing. Each packet
// still reaches the gateway once and comes back once.
#include "mbx_fixture.h"

namespace {

using mbxtest::MbxTest;

class MbxDelayTest : public MbxTest {
 protected:
  void holdTheNextAckOf(const std::string& payload) {
    sim->delayNext(1);
    sendPacket(payload);
    ASSERT_TRUE(sim->waitForLine("-- frame held", 5000)) << simLog();
    ASSERT_TRUE(waitState(masc::awaitAck)) << tail();
  }
  std::size_t packetsAtTheGateway() { return sim->countLines("<- binary \"M "); }
};

TEST_F(MbxDelayTest, AnAcknowledgementLateWithinTheMarginIsTaken) {
  bringUp();
  holdTheNextAckOf("late");
  advance(1000);  // the margin is 2000 ms and the frame's line time
  sim->releaseDelayed();
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 1; })) << tail() << simLog();
  EXPECT_EQ(frameSide.packetList()[0], "late");
  ASSERT_TRUE(waitEvent(eRdn_PacketStatus, eRdn_PacketTransmitted)) << tail() << simLog();
  EXPECT_EQ(sim->countLines("<- short '!'"), 0u);
  EXPECT_EQ(packetsAtTheGateway(), 1u);
}

// The driver asks again ('!'); the late acknowledgement and the answer to
// the question then come one behind the other, and the second changes
// nothing.
TEST_F(MbxDelayTest, AnAcknowledgementPastTheMarginIsAskedForAndItsRepeatChangesNothing) {
  bringUp();
  holdTheNextAckOf("late");
  advance(2100);
  ASSERT_TRUE(sim->waitForLine("<- short '!'", 5000)) << simLog();
  ASSERT_TRUE(eventually([&] { return sim->delayedCount() >= 2; })) << simLog();
  sim->releaseDelayed();
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 1; })) << tail() << simLog();
  ASSERT_TRUE(waitEvent(eRdn_PacketStatus, eRdn_PacketTransmitted)) << tail() << simLog();
  ASSERT_TRUE(waitState(masc::ready)) << tail();

  sendPacket("next");
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 2; })) << tail() << simLog();
  EXPECT_EQ(frameSide.packetList(), (std::vector<std::string>{"late", "next"}));
  ASSERT_TRUE(waitEvent(eRdn_PacketStatus, eRdn_PacketTransmitted, 2));
  drain();
  EXPECT_EQ(packetsAtTheGateway(), 2u) << simLog();
  EXPECT_EQ(frameSide.count(eRdn_PacketStatus, eRdn_PacketTransmitted), 2u);
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 0u);
}

}  // namespace
