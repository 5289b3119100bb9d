// The modem answers late or twice: an answer within its time-out is taken,
// one after it is dropped, and a repeat is never taken for the answer to
// another command. Late frames are held by the simulator while the manual
// clock runs.
#include "dt_fixture.h"

namespace {

using namespace dttest;

class DTFaultTest : public DTDriverTest {
 protected:
  // A battery query the modem leaves unanswered: the one entry in the list
  // that a stray answer could be taken for.
  void queryLeftOpen(Rig& r) {
    r.sim->silentFor("4m", 1);
    request(r, eRdn_BatteryStrength);
    ASSERT_TRUE(r.sim->waitForCommand("4m"));
    ASSERT_TRUE(eventually([&] {
      SerializerLock g(*r.serializer);
      return r.dt().timeouts().outstanding() == 1;
    }));
  }
  bool logged(const std::string& text) {
    return eventually([&] { return env.log().find(text) != std::string::npos; });
  }
  std::int32_t outstanding(Rig& r) {
    SerializerLock g(*r.serializer);
    return r.dt().timeouts().outstanding();
  }
};

TEST_F(DTFaultTest, AnAnswerLateButWithinItsTimeoutIsTaken) {
  Rig& r = up();
  r.sim->delayFor("1@");
  sendPacket(r, "late");
  ASSERT_TRUE(r.sim->waitFor([&] { return r.sim->delayedCount() == 1; }));
  seconds(19);  // Timeout3 is 20 s
  EXPECT_EQ(r.posted.count(eMsg_PacketTransmitFailed), 0u);
  r.sim->releaseDelayed();
  ASSERT_TRUE(eventually([&] { return r.posted.count(eRdn_PacketStatus, eRdn_PacketTransmitted) == 1; })) << tail();
  seconds(5);
  EXPECT_EQ(r.posted.count(eMsg_PacketTransmitFailed), 0u);
  EXPECT_EQ(outstanding(r), 0);
}

TEST_F(DTFaultTest, AnAnswerAfterItsTimeoutIsNotTakenForAnotherCommands) {
  Rig& r = up({{"ModemCapabilities", "8"}});
  r.sim->delayFor("1@");
  sendPacket(r, "late");
  ASSERT_TRUE(r.sim->waitFor([&] { return r.sim->delayedCount() == 1; }));
  seconds(21);
  ASSERT_TRUE(eventually([&] { return r.posted.count(eMsg_PacketTransmitFailed) == 1; })) << tail();
  queryLeftOpen(r);

  r.sim->releaseDelayed();
  ASSERT_TRUE(logged("came after its SDU was done with")) << tail();
  EXPECT_EQ(r.posted.count(eRdn_PacketStatus, eRdn_PacketTransmitted), 0u);
  EXPECT_EQ(r.posted.count(eRdn_BatteryStrength), 0u);
  EXPECT_EQ(outstanding(r), 1) << "the query still waits for its own answer";
  // ... and fails on its own time-out, once.
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_BatteryStrength) == 1; }, 30000));
  EXPECT_EQ(r.posted.of(eRdn_BatteryStrength)[0].rc, eErrFailed);
}

TEST_F(DTFaultTest, ARepeatedAnswerIsTakenOnce) {
  Rig& r = up({{"ModemCapabilities", "8"}});
  queryLeftOpen(r);
  r.sim->repeatFor("1@");
  sendPacket(r, "twice");
  ASSERT_TRUE(eventually([&] { return r.posted.count(eRdn_PacketStatus, eRdn_PacketTransmitted) == 1; })) << tail();
  ASSERT_TRUE(logged("came after its SDU was done with")) << tail();
  runUntil([] { return false; }, 0);
  EXPECT_EQ(r.posted.count(eRdn_PacketStatus, eRdn_PacketTransmitted), 1u);
  EXPECT_EQ(r.posted.count(eRdn_BatteryStrength), 0u);
  EXPECT_EQ(outstanding(r), 1);
  ASSERT_TRUE(eventually([&] { return r.posted.received().size() == 1; }));
  EXPECT_EQ(r.posted.received(), std::vector<std::string>{"twice"});
}

// Received data carries no sequence number in NCL: a repeated frame is a
// second packet, for the layers above to sort out. Neither is lost.
TEST_F(DTFaultTest, ARepeatedDataEventIsDeliveredAsItCame) {
  Rig& r = up();
  r.sim->repeatNext(1);
  r.sim->sendData({'d', 'u', 'p'});
  r.sim->sendData({'n', 'e', 'x', 't'});
  ASSERT_TRUE(eventually([&] { return r.posted.received().size() == 3; })) << tail();
  EXPECT_EQ(r.posted.received(), (std::vector<std::string>{"dup", "dup", "next"}));
  EXPECT_EQ(stateOf(r), dtstate::STE_Initialized);
}

}  // namespace
