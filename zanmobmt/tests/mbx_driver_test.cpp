// The driver against the modem simulator over a pseudo-terminal, its
// clocks on the manual clock: starts in both MASC versions, packets both
// ways, the link's time-outs and restart, the MPAK queue, the modem's
// reports and the requests of the core.
#include "mbx_fixture.h"

namespace {

using mbxtest::Keys;
using mbxtest::MbxTest;

// Builds a test payload of n bytes that cycle through 26 consecutive characters from seed, so its
// content can be checked byte for byte: payload(3) is "abc", and payload(512) runs 19 full cycles
// and then 18 more characters.
std::string payload(std::size_t n, char seed = 'a') {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i % 26));
  return s;
}

// MASC 2 is the default here: bringUp() with no keys and the default simulator ends with the
// transmitter switched on.
TEST_F(MbxTest, Masc2StartBringsTheNetworkUp) {
  bringUp();
  EXPECT_TRUE(waitEvent(eRdn_InterfaceStatus, eRdn_TransmitterOn));
  // locked() runs the lambda under the driver's lock, so the getters read a consistent state
  // rather than one the driver thread is changing.
  locked([](Mbx& m) {
    EXPECT_EQ(m.lineMode(), masc::kLineBinary);
    EXPECT_EQ(m.ownMan(), 0x12D687u);
    EXPECT_EQ(m.intraMargin(), 500u);
    EXPECT_EQ(m.gap(), 0u);
    EXPECT_EQ(m.ackMargin(), 2000u);  // 19200000 / 9600
    EXPECT_EQ(m.networkStatus(), mpak::mtcoverage);
    return 0;
  });
  // The capabilities went to the packet queue at start.
  EXPECT_TRUE(eventually([&] {
    // The driver thread appends to frameSide, so each look at its records takes the same mutex.
    std::lock_guard<std::mutex> g(frameSide.m);
    // The network capabilities must be the first record queued, and that record must be 12 bytes
    // long.
    return !frameSide.packetQueueRecords.empty() &&
           frameSide.packetQueueRecords[0].type == eRdn_NetworkCapabilities &&
           frameSide.packetQueueRecords[0].buffer.size() == 12;
  }));
  EXPECT_TRUE(sim->masc2Active());
  // Every change of the link state is logged once, with the interface's
  // section and the step that made it.
  EXPECT_EQ(env.count("ConnInt2: link state comPortOff -> dtrOn (setupPhysical)"), 1) << env.log();
  // Every log line that mentions a link state must carry the interface's "ConnInt2:" prefix; the
  // two counts differ if any line lacks it.
  EXPECT_EQ(env.count(" link state "), env.count("ConnInt2: link state ")) << env.log();
}

TEST_F(MbxTest, PacketsTravelBothWaysAndDeliveryIsReported) {
  bringUp();
  // The packets are 5, 512 and 1 bytes long, so each length appears only once and identifies its
  // packet in the reports.
  const std::vector<std::string> sent = {"hello", payload(512), "x"};
  for (const auto& p : sent) sendPacket(p);
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == sent.size(); })) << tail() << simLog();
  EXPECT_EQ(frameSide.packetList(), sent);
  ASSERT_TRUE(waitEvent(eRdn_PacketStatus, eRdn_PacketTransmitted, 3));
  std::vector<std::int32_t> lengths;
  for (const auto& e : frameSide.all(eRdn_PacketStatus)) {
    if (e.subtype == eRdn_PacketTransmitted) lengths.push_back(e.v1);
  }
  // Transmitted reports carry the packet's length in v1, and they arrive in the order the packets
  // were sent.
  EXPECT_EQ(lengths, (std::vector<std::int32_t>{5, 512, 1}));
  EXPECT_EQ(frameSide.count(eRdn_PacketStatus, eRdn_PacketReceived), 3u);
  // HPDATA with protocol 147, binary in MASC 2: 512 bytes and a 12-byte
  // header, once, under whichever item number was free (item 0 again when
  // the first packet's report came before it was taken).
  EXPECT_EQ(sim->countLines("\" 524 bytes"), 1u) << simLog();
}

// MascVersion 1 together with gateway version 31 gives a 7-bit line and a 10000 ms acknowledgement
// margin instead of the 2000 ms of MASC 2.
TEST_F(MbxTest, PlainDataGatewayAndMasc1Line) {
  Keys k;
  k.values["MascVersion"] = "1";
  k.values["ZANdorGWVersion"] = "31";
  bringUp(k);
  locked([](Mbx& m) {
    EXPECT_EQ(m.lineMode(), masc::kLine7Bit);
    EXPECT_EQ(m.ackMargin(), 10000u);
    return 0;
  });
  sendPacket("over a 7-bit line");
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 1; })) << tail() << simLog();
  EXPECT_EQ(frameSide.packetList()[0], "over a 7-bit line");
  // The simulator must not have switched to 8-bit reception, which confirms the 7-bit line from
  // the modem's side as well.
  EXPECT_FALSE(sim->eightBit());
  EXPECT_EQ(sim->countLines("frame '0' \"M 0\" 1 bytes"), 0u);
}

// A modem without MASC 2 still yields an 8-bit line, and packets pass over it.
TEST_F(MbxTest, Masc1ModemAnswersTheMasc2InitWithAPlainAck) {
  mtsim::Options o;
  o.masc2 = false;
  bringUp({}, o);
  locked([](Mbx& m) {
    EXPECT_EQ(m.lineMode(), masc::kLine8Bit);
    return 0;
  });
  EXPECT_FALSE(sim->masc2Active());
  sendPacket("masc 1 with the driver's parity");
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 1; })) << tail() << simLog();
}

TEST_F(MbxTest, ProtocolAnswerRepeatsTheMasc2Init) {
  startSim();
  // The simulator gives one Protocol answer to the MASC 2 init before it accepts the init.
  sim->answerMasc2(mtsim::Masc2Answer::Protocol, 1);
  ASSERT_EQ(start(), 1);
  waitLineUp();
  // 1500 ms is the port's set-up wait before the init; the init line must then appear twice, the
  // original and the repeat after the Protocol answer.
  advance(1500);
  ASSERT_TRUE(waitEvent(eRdn_NetworkStatus, eRdn_StatusInRange)) << tail() << simLog();
  EXPECT_EQ(sim->countLines("<- frame '0' \"2 03,338,0,32\""), 2u);
}

TEST_F(MbxTest, RackExhaustionTearsDownAndTheRestartBringsTheLinkBack) {
  bringUp();
  // With acknowledgements withheld, the data frame stays unanswered and the link sits in awaitAck.
  sim->setWithholdAcks(true);
  sendPacket("lost ack");
  ASSERT_TRUE(sim->waitForLine("ack withheld", 5000));
  ASSERT_TRUE(waitState(masc::awaitAck));
  // 2000 ms margin plus the frame's line time: twice '!', then the end.
  for (int i = 0; i < 2; ++i) {
    // Each 2100 ms step covers the 2000 ms margin plus the frame's line time, and makes the driver
    // ask once more with '!'; the i + 1 argument waits for the n-th such line.
    advance(2100);
    ASSERT_TRUE(sim->waitForLine("<- short '!'", 5000, static_cast<std::size_t>(i + 1))) << simLog();
  }
  sim->setWithholdAcks(false);
  // The third expiry, after two unanswered '!', tears the link down; acks are allowed again first
  // so that the restarted link can work.
  advance(2100);
  ASSERT_TRUE(waitEvent(eRdn_InterfaceStatus, eRdn_InterfaceFailed)) << tail();
  ASSERT_TRUE(waitState(masc::comPortOff));
  // A second later the line opens again and the link comes back.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  advance(1000);
  waitLineUp();
  advance(1500);
  ASSERT_TRUE(waitState(masc::ready)) << tail() << simLog();
  ASSERT_TRUE(waitEvent(eRdn_InterfaceStatus, eRdn_Initializing));
  // The packet was put back in the queue and goes out again.
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 1; })) << tail() << simLog();
  // The packet that lost its acknowledgement is sent again after the restart, not dropped.
  EXPECT_EQ(frameSide.packetList()[0], "lost ack");
}

TEST_F(MbxTest, UnansweredPollsTearTheLinkDown) {
  bringUp();
  sim->setIgnorePolls(true);
  for (int i = 0; i < 2; ++i) {
    // Each 10 s step without traffic sends a '#' poll, which the simulator ignores; after two
    // polls the third step tears the link down with restart allowed.
    advance(10000);
    ASSERT_TRUE(sim->waitForLine("<- short '#'", 5000, static_cast<std::size_t>(i + 1))) << simLog();
  }
  advance(10000);
  ASSERT_TRUE(waitEvent(eRdn_InterfaceStatus, eRdn_InterfaceFailed)) << tail();
  EXPECT_TRUE(waitState(masc::comPortOff));
  EXPECT_NE(env.log().find("teardown(reason '#', tryRestart 1)"), std::string::npos);
}

TEST_F(MbxTest, UnansweredInitGivesUpAfterTwoAttempts) {
  startSim();
  sim->setIgnoreInit(true);
  Keys k;
  // InitResponseRequired makes the driver wait 30 s for the init's answer, repeat the init once,
  // and then close.
  k.values["InitResponseRequired"] = "1";
  ASSERT_EQ(start(k), 1);
  waitLineUp();
  advance(1500);
  ASSERT_TRUE(sim->waitForLine("init ignored", 5000));
  advance(30000);
  ASSERT_TRUE(sim->waitForLine("init ignored", 5000, 2));
  advance(30000);
  ASSERT_TRUE(waitEvent(eRdn_Close)) << tail();
  EXPECT_EQ(frameSide.count(eMsg_CloseMe), 0u);  // never posted by the driver itself
  EXPECT_TRUE(waitEvent(eRdn_InterfaceStatus, eRdn_InterfaceFailed));
}

TEST_F(MbxTest, VanishedModemIsReported) {
  bringUp();
  // Destroying the simulator closes the far side of the pseudo-terminal, which the driver sees as
  // a vanished device.
  sim.reset();  // the far side closes: the port's device is gone
  ASSERT_TRUE(waitEvent(eRdn_Close)) << tail();
  EXPECT_TRUE(waitEvent(eRdn_InterfaceStatus, eRdn_InterfaceFailed));
  EXPECT_TRUE(waitState(masc::comPortOff));
}

TEST_F(MbxTest, QueueOfOneStopsAndRestartsTheDataQueue) {
  Keys k;
  // With room for one MPAK and no delivery reports, the first packet takes the only slot, so the
  // second must wait.
  k.values["MpakQueueSize"] = "1";
  bringUp(k);
  sim->setDeliveryReports(false);
  sendPacket("first");
  sendPacket("second");
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 1; })) << tail();
  // The second waits in the driver's data queue, not lost.
  EXPECT_EQ(locked([](Mbx& m) { return m.queueLength(); }), 1);
  EXPECT_EQ(frameSide.count(eMsg_PacketTransmitFailed), 0u);
  sim->setDeliveryReports(true);
  // A delivery report for item 0 frees the slot, and the waiting packet goes out.
  sim->sendStatus("F H0");
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 2; })) << tail() << simLog();
  EXPECT_EQ(frameSide.packetList()[1], "second");
}

TEST_F(MbxTest, OversizedAndEmptyPacketsFailVisibly) {
  bringUp();
  // 513 bytes is one over the 512 that passes below, and an empty packet fails too; in both cases
  // v1 carries the rejected length.
  sendPacket(payload(513));
  sendPacket("");
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitFailed, -1, 2));
  const auto failed = frameSide.all(eMsg_PacketTransmitFailed);
  EXPECT_EQ(failed[0].v1, 513);
  EXPECT_EQ(failed[1].v1, 0);
  sendPacket(payload(512));
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 1; }));
}

TEST_F(MbxTest, ModemReportsTable) {
  bringUp();
  // Each case pairs a modem report with the event it must cause; v1 is checked only when nonzero.
  struct Case {
    const char* text;
    std::int32_t type, subtype, v1;
  };
  const Case cases[] = {
      {"F A02,08", eRdn_SignalStrength, -1, 34},
      {"F A02,09", eRdn_SignalStrength, -1, 35},
      {"F A02,32", eRdn_SignalStrength, -1, 100},
      {"F A03,40", eRdn_BatteryStrength, -1, 0x40},
      {"F A01,02", eRdn_BatteryMode, -1, 1},
      {"F G", eRdn_NetworkStatus, eRdn_StatusOutOfRange, 0},
      {"F F", eRdn_NetworkStatus, eRdn_StatusInRange, 0},
      {"F S1,0", eRdn_NetworkStatus, eRdn_StatusOutOfRange, 0},
      {"F F", eRdn_NetworkStatus, eRdn_StatusInRange, 0},
      {"F K01", eRdn_NetworkStatus, eRdn_StatusOutOfRange, 0},  // the network lost: die mode
      {"F K02", eRdn_NetworkStatus, eRdn_StatusInRange, 0},
      {"F K03", eRdn_Close, -1, 0},
      {"F KF8", eRdn_InterfaceStatus, eRdn_TransmitterOff, 0},
      {"F KFA", eRdn_HardwareEvent, -1, 0},
  };
  for (const auto& c : cases) {
    // Counting before each send lets a repeated case such as "F F" wait for a new event rather
    // than match an old one.
    const std::size_t before = frameSide.count(c.type, c.subtype);
    sim->sendStatus(c.text);
    ASSERT_TRUE(waitEvent(c.type, c.subtype, before + 1)) << c.text << "\n" << tail();
    if (c.v1 != 0) {
      const auto all = frameSide.all(c.type);
      EXPECT_EQ(all.back().v1, c.v1) << c.text;
    }
  }
}

TEST_F(MbxTest, MalformedAndEmptyFramesChangeNothing) {
  bringUp();
  // None of these texts, the empty M frame, the bad frames or the garbage may change the own MAN
  // or the network status, or stop packets.
  for (const char* t : {"F A02,3", "F Hx", "F P12", "N 05,", "F ", "Q"}) sim->sendStatus(t);
  sim->sendEmptyM();
  sim->sendBroken(mtsim::Broken::BadCheck);
  sim->sendBroken(mtsim::Broken::CaretMidFrame);
  sim->sendGarbage();
  // The marker is sent last; once the simulator logs it, all the frames sent before it are on the
  // line.
  sim->sendStatus("F Z01,after");
  ASSERT_TRUE(sim->waitForLine("-> \"F Z01,after\"", 5000));
  sendPacket("still fine");
  ASSERT_TRUE(eventually([&] { return frameSide.packetList().size() == 1; })) << tail() << simLog();
  locked([](Mbx& m) {
    EXPECT_EQ(m.ownMan(), 0x12D687u);
    EXPECT_EQ(m.networkStatus(), mpak::mtcoverage);
    return 0;
  });
}

// An HPDATA MPAK from the gateway to the terminal in a traffic state.
std::vector<unsigned char> gatewayMpak(int traffic, std::size_t payload) {
  // The header is 12 bytes; the traffic state goes into the top three bits of the seventh byte,
  // and the payload is filled with 0x55.
  std::vector<unsigned char> m = {0x01, 0x86, 0xA0, 0x12, 0xD6, 0x87, static_cast<unsigned char>(traffic << 5),
                                  0x04, 0, 0, 0, 147};
  m.resize(12 + payload, 0x55);
  return m;
}

TEST_F(MbxTest, TrafficStates) {
  bringUp();
  // The simulator echoes each packet back in the congest traffic state, so the driver reports
  // congestion, and a negative length: -9 is "congested", 9 bytes.
  sim->setEchoTraffic(mpak::congest);
  sendPacket("congested");
  ASSERT_TRUE(waitEvent(eRdn_NetworkStatus, eRdn_StatusCongested)) << tail() << simLog();
  const auto neg = frameSide.all(eRdn_PacketStatus);
  ASSERT_FALSE(neg.empty());
  EXPECT_EQ(neg.back().v1, -9);
  // Again while congested: only the negative report.
  sim->sendMpak(gatewayMpak(mpak::congest, 5));
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    for (const auto& e : frameSide.all(eRdn_PacketStatus)) n += e.v1 == -5 ? 1 : 0;
    return n == 1;
  })) << tail();
  EXPECT_EQ(frameSide.count(eRdn_NetworkStatus, eRdn_StatusCongested), 1u);
  // The congestion ends with its clock.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  // Sixty seconds on the congestion clock end the state, which gives a second InRange status.
  advance(60000);
  ASSERT_TRUE(waitEvent(eRdn_NetworkStatus, eRdn_StatusInRange, 2)) << tail();
  // In mail: ignored; undeliverable: the core hears of it.
  sim->setEchoTraffic(0);
  // The 3-byte in-mail MPAK must be ignored; the 4-byte noTransfer one produces a SuspendResume
  // with eErrInvalidDestination and a failure report carrying 4.
  sim->sendMpak(gatewayMpak(mpak::inMail, 3));
  sim->sendMpak(gatewayMpak(mpak::noTransfer, 4));
  ASSERT_TRUE(waitEvent(eRdn_SuspendResume)) << tail();
  EXPECT_EQ(frameSide.all(eRdn_SuspendResume)[0].rc, eErrInvalidDestination);
  EXPECT_EQ(frameSide.all(eMsg_PacketTransmitFailed).back().v1, 4);
  EXPECT_TRUE(frameSide.packetList().empty());
}

TEST_F(MbxTest, RequestsOfTheCore) {
  bringUp();
  // These four requests are issued back to back, and each is answered with its own event type.
  request(eMsg_StatusBlock);
  request(eRdn_SuspendResume, eRdn_Resume);
  request(eMsg_GetStatistics);
  request(eRdn_SleepMode, 0);  // awake already
  ASSERT_TRUE(waitEvent(eMsg_StatusBlock));
  EXPECT_EQ(frameSide.all(eMsg_StatusBlock)[0].rc, eErrNotSupported);
  ASSERT_TRUE(waitEvent(eRdn_NotSupported));
  EXPECT_EQ(frameSide.all(eRdn_NotSupported)[0].subtype, eRdn_SuspendResume);
  // The request's value1 comes back: the frame answers a resume, not a suspend.
  EXPECT_EQ(frameSide.all(eRdn_NotSupported)[0].v1, eRdn_Resume);
  ASSERT_TRUE(waitEvent(eMsg_GetStatistics));
  EXPECT_EQ(frameSide.all(eMsg_GetStatistics)[0].rc, 9);
  ASSERT_TRUE(waitEvent(eRdn_SleepMode));
  EXPECT_EQ(frameSide.all(eRdn_SleepMode)[0].v1, 0);
  request(eMsg_NetworkStatus);
  ASSERT_TRUE(waitEvent(eMsg_NetworkStatus));
  EXPECT_EQ(frameSide.all(eMsg_NetworkStatus)[0].buffer.size(), 16u);
  request(eRdn_SignalStrength);
  ASSERT_TRUE(waitEvent(eRdn_SignalStrength));
  // The expected value is 71: (2112 - 528) / 42 is 37 after integer division, and 37 + 34 gives
  // 71.
  EXPECT_EQ(frameSide.all(eRdn_SignalStrength)[0].v1, (66 * 0x20 - 528) / 42 + 34);
}

TEST_F(MbxTest, NetworkSpecificReplyOnceTheAnswersAreIn) {
  bringUp();
  request(eMsg_NetworkSpecific);
  ASSERT_TRUE(waitEvent(eMsg_NetworkSpecific)) << tail() << simLog();
  const auto e = frameSide.all(eMsg_NetworkSpecific)[0];
  EXPECT_EQ(e.v1, 0xEE);
  std::string text;
  // The text is read from every second byte, so two-byte characters whose first byte holds plain
  // text read as a string.
  for (std::size_t i = 0; i + 1 < e.buffer.size(); i += 2) text += static_cast<char>(e.buffer[i]);
  EXPECT_NE(text.find("1234567"), std::string::npos) << text;
  EXPECT_NE(text.find("MTSIM RADIO"), std::string::npos) << text;
  EXPECT_NE(text.find("MASC 2"), std::string::npos) << text;
}

TEST_F(MbxTest, CloseEndsTheLinkAndReportsClosed) {
  bringUp();
  request(eRdn_Close);
  ASSERT_TRUE(waitEvent(eRdn_Closed)) << tail() << simLog();
  EXPECT_TRUE(waitState(masc::comPortOff));
}

TEST_F(MbxTest, FailedStartsAreUndone) {
  struct Case {
    const char* key;
    const char* value;
  };
  // Each key alone must make start() return 0 and leave the driver null; a fresh simulator is made
  // per case and torn down afterwards.
  const Case cases[] = {{"GWMAN", "99999"}, {"BaudRate", "0"}, {"SerialPort", "No Such Line"}};
  for (const auto& c : cases) {
    startSim();
    Keys k;
    k.values[c.key] = c.value;
    EXPECT_EQ(start(k), 0) << c.key;
    EXPECT_EQ(driver, nullptr);
    stop();
    sim.reset();
  }
}

TEST_F(MbxTest, TransmitterOffKeepsADownedLinkDown) {
  bringUp();
  // Switching the transmitter off sends "F M0" and reports TransmitterOff.
  request(eRdn_Transmitter, 0);
  ASSERT_TRUE(waitEvent(eRdn_InterfaceStatus, eRdn_TransmitterOff)) << tail();
  ASSERT_TRUE(sim->waitForLine("\"F M0\"", 5000));
  EXPECT_FALSE(locked([](Mbx& m) { return m.transmitterOn(); }));
  // Enabling again in ready sends "F M1".
  request(eRdn_Transmitter, 1);
  // The count of 2 is needed because the start has already sent one "F M1".
  ASSERT_TRUE(sim->waitForLine("\"F M1\"", 5000, 2)) << simLog();
  EXPECT_TRUE(eventually([&] { return locked([](Mbx& m) { return m.transmitterOn(); }); }));
}

}  // namespace

namespace {

TEST_F(MbxTest, SpeedAnswerEqualToTheLineRestartsTheLink) {
  bringUp();
  // Another speed is only traced; a report for a free item changes nothing.
  sim->sendStatus("F X01,05");
  sim->sendStatus("F H7");
  sim->sendStatus("N 00,6");
  sim->sendStatus("F Z01,marker");
  ASSERT_TRUE(sim->waitForLine("-> \"F Z01,marker\"", 5000));
  ASSERT_TRUE(eventually([&] { return env.log().find("modem accepts switch to 19200 baud") != std::string::npos; }));
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 0u);
  EXPECT_EQ(locked([](Mbx& m) { return m.linkState(); }), masc::ready);
  // 04 is 9600, the configured rate: the link restarts on it.
  sim->sendStatus("F X01,04");
  // A speed answer equal to the configured rate tears the link down with reason 'X'; the next 1000
  // ms and 1500 ms steps are the restart wait and the set-up wait.
  ASSERT_TRUE(waitEvent(eRdn_InterfaceStatus, eRdn_InterfaceFailed)) << tail();
  EXPECT_NE(env.log().find("teardown(reason 'X', tryRestart 1)"), std::string::npos);
  advance(1000);
  waitLineUp();
  advance(1500);
  EXPECT_TRUE(waitState(masc::ready)) << tail();
}

}  // namespace
