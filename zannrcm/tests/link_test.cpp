// The NORCOM link against the simulator: parities, link replies, resends on
// time-outs (manual clock) and on NAK, held acknowledgements, ENQ.
#include <algorithm>

#include "nr_fixture.h"

namespace nrtest {
namespace {

using nrsim::Frame;

TEST_F(NorcomTest, FirstReplySetsTheParityOfTheResetRequest) {
  struct Case {
    const char* name;
    int naks;  // NAKs before the first ACKE
    bool resetEven;
  };
  // ACKE (to the ENQ) makes the reset request odd; a NAK makes it even.
  for (const Case& c : {Case{"ACKE", 0, false}, Case{"NAK", 1, true}}) {
    SCOPED_TRACE(c.name);
    sim->clearLog();
    // The ENQ is answered with the modem's last reply.
    sim->setLastReply(c.naks > 0 ? nrsim::kNak : nrsim::kAckEven);
    const std::size_t inits = core.count(eMsg_AdapterInitialized);
    ASSERT_EQ(start(), eOperationPending);
    openLine();
    advance(norcom::kStartupPollMs);
    ASSERT_TRUE(waitEvent(eMsg_AdapterInitialized, inits + 1)) << lastLog();
    const auto frames = sim->framesIn();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].primitive, 'X');
    EXPECT_EQ(frames[0].even, c.resetEven);
    // The connection goes on after the reset; once the modem's last frame
    // is acknowledged nothing of this round is left on the line for the
    // next driver to read as its first reply.
    ASSERT_TRUE(waitState(StateId::ModemReady));
    ASSERT_TRUE(eventually([&] {
      const auto log = sim->log();
      return sim->idle() && !log.empty() && log.back().rfind("<- ACK", 0) == 0;
    })) << lastLog();
    stop();
  }
}

TEST_F(NorcomTest, FramesAlternateParityAndATimedOutFrameKeepsIt) {
  bringUp();
  const auto before = sim->framesIn();
  // X, C, c alternate.
  ASSERT_EQ(before.size(), 3u);
  EXPECT_NE(before[0].even, before[1].even);
  EXPECT_NE(before[1].even, before[2].even);
  sim->silentNext(1);
  const std::uint32_t w = waits();
  sendPacket("p");
  ASSERT_TRUE(sim->waitForCount("<- frame 'd'", 1, 5000));
  timeOutWait(w + 1);
  ASSERT_TRUE(sim->waitForCount("<- frame 'd'", 2, 5000));
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  const auto frames = sim->framesIn();
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(frames[3].even, frames[4].even) << "the resend keeps its parity";
  EXPECT_EQ(frames[3], frames[4]);
  EXPECT_NE(frames[2].even, frames[3].even);
}

TEST_F(NorcomTest, FourTimeOutsAfterTrafficShutTheDriverDown) {
  bringUp();
  sim->setSilent(true);
  const std::uint32_t w = waits();
  sendPacket("p");
  for (std::uint32_t k = 1; k <= 4; ++k) {
    ASSERT_TRUE(sim->waitForCount("<- frame 'd'", k, 5000)) << k;
    timeOutWait(w + k);
  }
  ASSERT_TRUE(waitEvent(eMsg_CloseMe)) << lastLog();
  EXPECT_EQ(core.all(eMsg_CloseMe)[0].rc, eErrTimeout);
  EXPECT_EQ(sim->count("<- frame 'd'"), 4u);
  EXPECT_TRUE(env.logged("Modem not responding, transferring to close state."));
}

TEST_F(NorcomTest, ThreeSendsBeforeAnythingWasReceived) {
  sim->setSilent(true);
  ASSERT_EQ(start(), eOperationPending);
  openLine();
  advance(norcom::kStartupPollMs);
  for (std::uint32_t k = 1; k <= 3; ++k) {
    ASSERT_TRUE(sim->waitForCount("<- ENQ", k, 5000)) << k;
    timeOutWait(k);
  }
  ASSERT_TRUE(waitEvent(eMsg_OpenInterface)) << lastLog();
  EXPECT_EQ(core.all(eMsg_OpenInterface)[0].rc, eErrTimeout);
  EXPECT_EQ(core.count(eMsg_OpenInterface), 1u);
  EXPECT_EQ(sim->count("<- ENQ"), 3u);
}

TEST_F(NorcomTest, NakResendsTheSameFrameWithItsParity) {
  bringUp();
  sim->nakNext(2);
  sendPacket("n");
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  const auto frames = sim->framesIn();
  ASSERT_GE(frames.size(), 6u);
  EXPECT_EQ(frames[3], frames[4]);
  EXPECT_EQ(frames[4], frames[5]);
  EXPECT_EQ(sim->count("-> NAK"), 2u);
}

TEST_F(NorcomTest, TenNaksInARowShutTheDriverDown) {
  bringUp();
  sim->nakNext(1000);
  sendPacket("n");
  ASSERT_TRUE(waitEvent(eMsg_CloseMe)) << lastLog();
  EXPECT_EQ(sim->count("<- frame 'd'"), 10u);
}

TEST_F(NorcomTest, ARedundantReplyEndsOnlyAResentFramesWait) {
  bringUp();
  // The previous frame's reply again: redundant. Without a resend pending
  // it ends nothing, so the frame is sent again on the time-out; with the
  // resend pending it ends that wait. Two packets in a row take both
  // parities, so both ACKE and ACKO are the redundant one once.
  for (int round = 0; round < 4; ++round) {
    const bool resendPending = round >= 2;
    SCOPED_TRACE(round);
    const std::size_t packets = core.packetList().size();
    const std::size_t dFrames = sim->count("<- frame 'd'");
    std::uint8_t previousReply;
    {
      SerializerLock g(ctx().serializer());
      previousReply = ctx().lastLinkReply == norcom::kReplyAckE ? nrsim::kAckEven : nrsim::kAckOdd;
    }
    sim->silentNext(1);
    const std::uint32_t w = waits();
    sendPacket("r" + std::to_string(round));
    ASSERT_TRUE(sim->waitForCount("<- frame 'd'", dFrames + 1, 5000));
    ASSERT_TRUE(eventually([&] { return waits() > w; }));
    if (resendPending) {
      sim->silentNext(1);
      timeOutWait(w + 1);
      ASSERT_TRUE(sim->waitForCount("<- frame 'd'", dFrames + 2, 5000));
      ASSERT_TRUE(eventually([&] { return waits() > w + 1; }));
      const std::size_t seen = env.log().size();
      sim->sendRaw({previousReply});
      // The wait ends there; the modem never took the frame, so the driver
      // waits for its transmit response until the modem sends one.
      ASSERT_TRUE(eventually([&] {
        const std::string log = env.log();
        const auto at = log.find("From a resend, so signal event", seen);
        return at != std::string::npos && log.find("WriteToCommPort Exiting", at) != std::string::npos;
      })) << lastLog();
      const std::size_t transmitted = core.count(eMsg_PacketTransmitted);
      sim->sendFrame(Frame{'t', "I42", {}, true});
      ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted, transmitted + 1));
      EXPECT_EQ(sim->count("<- frame 'd'"), dFrames + 2);
      EXPECT_EQ(core.packetList().size(), packets);
    } else {
      const std::size_t seen = env.log().size();
      sim->sendRaw({previousReply});
      ASSERT_TRUE(eventually([&] { return env.log().find("**Redundant", seen) != std::string::npos; }));
      timeOutWait(w + 1);
      ASSERT_TRUE(eventually([&] { return core.packetList().size() == packets + 1; })) << lastLog();
      EXPECT_EQ(sim->count("<- frame 'd'"), dFrames + 2) << "the redundant reply did not end the wait";
    }
  }
  EXPECT_TRUE(env.logged("From a resend, so signal event"));
}

TEST_F(NorcomTest, AFrameDuringTheWaitIsAcknowledgedAfterIt) {
  bringUp();
  sim->frameBeforeReplyNext(1);
  sendPacket("f");
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  EXPECT_TRUE(env.logged("Waiting on ACK to send ACK"));
  EXPECT_TRUE(env.logged("Received Packet before previous ACK, sending ACK"));
  // The 't' came first, acknowledged with its own parity after the wait.
  EXPECT_EQ(sim->count("-- dropped"), 0u);
}

// The driver's frame goes unanswered while the modem sends one of its own:
// the driver holds that frame's acknowledgement until its own wait ends.
// The modem's shorter wait runs out first and it sends its frame again (its
// ENQ gets the reply before the held one). The repeat is the same frame:
// no assertion, and the core gets its packet once.
TEST_F(NorcomTest, AFrameTheModemSendsAgainWhileItsAckIsHeldIsTakenOnce) {
  bringUp();
  sim->silentNext(1);
  const std::uint32_t w = waits();
  sendPacket("mine");
  ASSERT_TRUE(sim->waitForCount("<- frame 'd'", 1, 5000));
  ASSERT_TRUE(eventually([&] { return waits() > w; }));
  // From the gateway (MAN 7) to the terminal (MAN 9), MPAK type 4.
  nrsim::Bytes data{0, 0, 7, 0, 0, 9, 0, 4, 0, 0, 0, 0x93, 'g', 'w'};
  sim->sendFrame(Frame{'d', "I42", data, true});
  // Sent, asked after with an ENQ, and sent again.
  ASSERT_TRUE(sim->waitForCount("-> frame 'd'", 2, 10000)) << lastLog();
  ASSERT_TRUE(eventually([&] { return ctx().rxByteCount.load() >= sim->bytesWritten(); }));
  ASSERT_TRUE(eventually([&] { return env.logged("Waiting on ACK to send ACK"); }));
  timeOutWait(w + 1);
  // The driver's packet comes back from the gateway after the held frame.
  ASSERT_TRUE(eventually([&] {
    const auto p = core.packetList();
    return std::find(p.begin(), p.end(), "mine") != p.end();
  })) << lastLog();
  const auto packets = core.packetList();
  EXPECT_EQ(std::count(packets.begin(), packets.end(), "gw"), 1) << "the repeat is not a second packet";
  EXPECT_FALSE(env.logged("EVENT 0xC0020005")) << lastLog();
  EXPECT_EQ(core.count(eMsg_CloseMe), 0u);
}

TEST_F(NorcomTest, EnqBeforeAnyReplyIsAnsweredWithAcke) {
  ASSERT_EQ(start(), eOperationPending);
  openLine();
  sim->sendEnq();
  ASSERT_TRUE(sim->waitForCount("<- ACKE", 1, 5000));
  EXPECT_EQ(sim->count("<- ACKO"), 0u);
}

TEST_F(NorcomTest, EnqGetsTheLastReplyTheDriverSent) {
  bringUp();
  sim->badCrcNext(1);
  sim->sendReconnect();  // a frame the driver refuses (bad CRC), then takes
  ASSERT_TRUE(sim->waitForCount("<- NAK", 1, 5000));
  const std::size_t acks = sim->count("<- ACK");
  sim->sendEnq();
  ASSERT_TRUE(sim->waitForCount("<- ACK", acks + 1, 5000)) << "the last reply sent was the resend's ACK";
}

TEST_F(NorcomTest, GarbageAndBadFramesLoseNothing) {
  bringUp();
  sim->sendGarbage();
  sim->badCrcNext(1);
  sendPacket("g");
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  EXPECT_EQ(core.packetList()[0], "g");
}

TEST_F(NorcomTest, AModemThatVanishesShutsTheDriverDown) {
  bringUp();
  sim->vanish();
  ASSERT_TRUE(sim->waitForCount("-- vanished", 1, 5000));
  sendPacket("gone");
  ASSERT_TRUE(waitEvent(eMsg_CloseMe)) << lastLog();
  EXPECT_EQ(core.all(eMsg_CloseMe)[0].rc, eErrTimeout);
  EXPECT_EQ(core.count(eMsg_CloseMe), 1u);
}

TEST_F(NorcomTest, ExitWhileASenderWaits) {
  bringUp();
  sim->setSilent(true);
  const std::uint32_t w = waits();
  sendPacket("w");
  ASSERT_TRUE(eventually([&] { return waits() > w; }));
  stop();
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace nrtest
