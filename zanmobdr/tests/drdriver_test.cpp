// The driver's start-up walk, link and requests against a test that plays
// the modem over a pseudo-terminal with small hand-written exchanges.
#include <cstring>

#include "driver_fixture.h"
#include "zan/comport.h"

namespace drtest {
namespace {

// The 'l' frame carrying GO. The driver sends it after a WAK and each time it asks again, and the
// tests compare the bytes on the line with it.
const Bytes kGoQuery = frame('l', "GO");

// The NETSTAT answer used by several tests, with CR LF between its lines. Later checks treat "80"
// and "FF" as hex: they become 0x80 and 0xFF.
const char* kStatusText =
    "MRM:Network Status: Transmitter Status: ON \r\n Congested: NO \r\n Signal Quality: 80 \r\n RSSI: FF \r\n";

// The text of the modem information event.
std::string textOf(const Event& e) {
  // The event buffer holds UTF-16 code units, so its byte size is halved to get the count of
  // char16_t.
  return plat::utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(e.buffer.data()), e.buffer.size() / 2));
}

// After the initial NAK, nothing is reported for kStateTimerMs - 1. At exactly kStateTimerMs the
// walk reaches Ready and reports, once each, capabilities, interface status and network status.
TEST_F(DriverTest, StartsOnThePseudoTerminalAndReportsReadyOnce) {
  ASSERT_TRUE(start()) << env.log();
  expectRead(kNak, "initial NAK");
  // The port runs at the configured speed with hardware flow control.
  const auto words = zantest::sttyWords(pty.path());
  EXPECT_NE(std::find(words.begin(), words.end(), "115200"), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), "crtscts"), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), "cs8"), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), "-parenb"), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), "-cstopb"), words.end());
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus), 0u);

  advance(DRDriver::kStateTimerMs - 1);
  expectSilence();
  EXPECT_EQ(frameSide.count(eRdn_NetworkStatus), 0u);
  advance(1);
  ASSERT_TRUE(waitEvent(eRdn_NetworkStatus));
  const auto caps = frameSide.all(eRdn_NetworkCapabilities);
  ASSERT_EQ(caps.size(), 1u);
  ASSERT_EQ(caps[0].buffer.size(), sizeof(RDNCapabilities));
  RDNCapabilities c;
  std::memcpy(&c, caps[0].buffer.data(), sizeof c);
  // The reported line speed and MTU are the driver's own values and do not follow the configured
  // baud of 115200.
  EXPECT_EQ(c.lineSpeed, 2400u);
  EXPECT_EQ(c.mtu, 256u);
  const auto status = frameSide.all(eRdn_InterfaceStatus);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].rc, eOK);
  EXPECT_EQ(status[0].subtype, eRdn_TransmitterOn);
  EXPECT_EQ(frameSide.all(eRdn_NetworkStatus)[0].subtype, eRdn_StatusInRange);
  EXPECT_EQ(frameSide.types(), (std::vector<std::int32_t>{eRdn_NetworkCapabilities, eRdn_InterfaceStatus,
                                                          eRdn_NetworkStatus}));
  EXPECT_EQ(drLocked()->currentState(), drLocked()->states().getReady());
  // Every change of state is logged once, with the interface's section.
  EXPECT_EQ(env.count("ConnInt3: DRDriver state PortDisabled -> PortEnabled"), 1) << env.log();
  EXPECT_EQ(env.count("ConnInt3: DRDriver state PortEnabled -> Ready"), 1) << env.log();
}

// Each EOT in the modem's bytes gets one ACK: "\x04xx\x04" has two, so two ACKs go out. Those
// bytes move Initialized on without the timer. The timer is stopped, so its later expiry adds no
// second report.
TEST_F(DriverTest, InitializedPassesStraightOnAndAcksEveryEot) {
  Settings s;
  s.initStates = "1 2 3 4";
  ASSERT_TRUE(start(s));
  expectRead(kNak);
  // Initialized is current while the state timer runs: the modem's bytes
  // are acknowledged once per EOT and the walk goes on at once.
  send("\x04xx\x04");
  expectRead(kAck + kAck, "two EOTs, two ACKs");
  ASSERT_TRUE(waitEvent(eRdn_NetworkStatus));
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus), 1u);
  // The state timer was stopped: nothing more happens when it would expire.
  advance(DRDriver::kStateTimerMs);
  expectSilence();
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus), 1u);
}

// Without any modem bytes, the state timer alone moves Initialized on to Ready.
TEST_F(DriverTest, InitializedByTheStateTimer) {
  Settings s;
  s.initStates = "1 2 3 4";
  ASSERT_TRUE(start(s));
  expectRead(kNak);
  advance(DRDriver::kStateTimerMs);
  ASSERT_TRUE(waitEvent(eRdn_NetworkStatus));
  EXPECT_EQ(drLocked()->currentState(), drLocked()->states().getReady());
}

// Each list ends before it can reach Ready. "1 2 3" waits in Initialized for the timer, "1 2 7 4"
// meets the empty place, and "1 2" runs out after PortEnabled. All three fail the open with
// eErrModemInitFailed, then Close, and end in Error without any interface status.
TEST_F(DriverTest, AStartUpListThatRunsOutFailsTheOpen) {
  for (const char* list : {"1 2 3", "1 2 7 4", "1 2"}) {
    SCOPED_TRACE(list);
    Settings s;
    s.initStates = list;
    ASSERT_TRUE(start(s));
    expectRead(kNak);
    // Only "1 2 3" parks in Initialized. The other two lists run out without the timer being
    // advanced.
    if (std::string(list) == "1 2 3") advance(DRDriver::kStateTimerMs);
    ASSERT_TRUE(waitEvent(eRdn_OpenResult));
    ASSERT_TRUE(waitEvent(eRdn_Close));
    EXPECT_EQ(frameSide.all(eRdn_OpenResult)[0].rc, eErrModemInitFailed);
    EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus), 0u);
    EXPECT_EQ(drLocked()->currentState(), drLocked()->states().getError());
    EXPECT_TRUE(env.logged("DRState::handleModemError called from state")) << env.log();
    // Stopping and clearing the events lets the next list start a fresh driver with no events left
    // from this one.
    stop();
    frameSide.events.clear();
  }
}

// One frame is on the line at a time. The second packet waits until the modem ACKs the first.
// PacketTransmitted's v1 is the length of the framed bytes, not of the 5-byte payload. Only the
// first frame carries the station address. Two acknowledged frames leave QuerySelectsPending at 2.
TEST_F(DriverTest, DataFramesAreAcknowledgedAndCarryTheAddressOnce) {
  bringUp();
  sendPacket("hello");
  expectRead(dataFrame("hello"));
  // The next packet waits for the modem's ACK.
  sendPacket("a\x10\x04z");
  expectSilence("one frame on the line at a time");
  EXPECT_EQ(frameSide.count(eMsg_PacketTransmitted), 0u) << "transmitted once the modem took it";
  send(kAck);
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted));
  EXPECT_EQ(frameSide.all(eMsg_PacketTransmitted)[0].v1, static_cast<std::int32_t>(dataFrame("hello").size()));
  expectRead(dataFrame("a\x10\x04z", false));
  send(kAck);
  expectSilence();
  EXPECT_EQ(drLocked()->QuerySelectsPending, 2);
}

TEST_F(DriverTest, APacketTooLongToFrameIsDroppedAndTheLinkGoesOn) {
  bringUp();
  // Each 0x10 byte is doubled when framed, so 1100 bytes become at least 2200, which is over the
  // limit.
  sendPacket(std::string(1100, '\x10'));  // doubled on the wire: beyond the frame buffer
  expectSilence("nothing sent");
  EXPECT_TRUE(env.logged("EVENT 0x80020001")) << env.log();
  EXPECT_EQ(frameSide.count(eMsg_PacketTransmitted), 0u);
  ASSERT_TRUE(eventually([&] { return frameSide.unsent() == 1; })) << "the core hears of the packet";
  // The core hears of the unsent packet with its payload length, 1100. No frame went out, so the
  // next frame still carries the station address.
  EXPECT_EQ(frameSide.all(eRdn_PacketStatus)[0].v1, 1100);
  sendPacket("next");
  expectRead(dataFrame("next"), "the address flag was kept for the next frame");
}

// With ModemSendRetries 3 the frame goes three times in all, and the third NAK discards it.
// Nothing is counted as pending and the core is told the packet was not sent. The next frame goes
// without the address, because the discarded frame already used it.
TEST_F(DriverTest, NakResendsUntilTheRetriesAreSpent) {
  bringUp();
  sendPacket("x");
  const Bytes f = dataFrame("x");
  expectRead(f, "attempt 1");
  send(kNak);
  expectRead(f, "attempt 2");
  send(kNak);
  expectRead(f, "attempt 3");
  send(kNak);
  expectSilence("the fourth NAK discards the frame");
  EXPECT_TRUE(env.logged("Packet discarded after exceeding max send retries to modem.")) << env.log();
  EXPECT_EQ(drLocked()->QuerySelectsPending, 0);
  EXPECT_EQ(frameSide.unsent(), 1u) << "the core hears of the packet";
  EXPECT_EQ(frameSide.count(eMsg_PacketTransmitted), 0u);
  // The queue runs again.
  sendPacket("y");
  expectRead(dataFrame("y", false));
}

// Capability 0x4 lets NETSTAT go to the modem as an 's' frame to P.0. A NAK resends the data frame
// ahead of it. The command goes only after the data frame's ACK, and a NAKed command is dropped.
// The data frame after a command carries the station address again.
TEST_F(DriverTest, ACommandWaitsForTheDataFrameOnTheLineAndANakResendsTheDataFrameButNeverTheCommand) {
  Settings s;
  s.capabilities = 0x4;
  bringUp(s);
  sendPacket("data");
  const Bytes data = dataFrame("data");
  expectRead(data);
  request(eMsg_NetworkStatus);
  expectSilence("the command waits for the data frame's ACK");
  send(kNak);
  expectRead(data, "the data frame again, whole, with its own letter");
  send(kAck);
  const Bytes netstat = frame('s', "P.0", "NETSTAT");
  expectRead(netstat, "then the command, in a frame of its own");
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted));
  sendPacket("next");
  expectSilence("the next data frame waits for the command's ACK");
  send(kAck);
  expectRead(dataFrame("next"), "after a command the station address goes again");
  send(kAck);
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted, 2));
  EXPECT_EQ(frameSide.unsent(), 0u);
  // A command goes once: the modem's NAK frees the line and sends nothing.
  request(eMsg_NetworkStatus);
  expectRead(netstat);
  send(kNak);
  expectSilence("the command is not sent again");
  sendPacket("last");
  expectRead(dataFrame("last"), "the line is free");
}

// With 0x144 the modem may answer a command without ACKing it. The answer frees the line, and the
// driver's ACK and the waiting data frame go out together. A command that is neither ACKed nor
// answered frees the line after one kResponseMs. It is never resent and does not close the link.
TEST_F(DriverTest, ACommandIsSentOnceAndAnsweredOnceByAModemThatDoesNotAcknowledgeIt) {
  Settings s;
  s.capabilities = 0x144;
  bringUp(s);
  const Bytes netstat = frame('s', "P.0", "NETSTAT");
  request(eMsg_NetworkStatus);
  expectRead(netstat);
  sendPacket("behind");
  expectSilence("the data frame waits for the command's acknowledgement or answer");
  // No ACK: the answer comes straight away, and frees the line.
  send(frame('s', "P.0", kStatusText));
  expectRead(kAck + dataFrame("behind"), "the packet behind the command goes at once");
  send(kAck);
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted));
  ASSERT_TRUE(waitEvent(eMsg_SignalStrength));
  // Six response time-outs pass with nothing written. This shows no timer was left running for the
  // answered command.
  for (int i = 0; i < 6; ++i) advance(kResponseMs);
  expectSilence("nothing asked again, no ENQ");
  EXPECT_EQ(frameSide.count(eMsg_NetworkStatus), 1u) << "one request, one answer";
  // Neither acknowledged nor answered: one response time-out frees the
  // line, and the command is not sent again.
  request(eMsg_NetworkStatus);
  expectRead(netstat);
  sendPacket("next");
  advance(kResponseMs - 1);
  expectSilence("not yet");
  advance(1);
  expectRead(dataFrame("next"), "the line is free after one response time-out");
  send(kAck);
  for (int i = 0; i < 6; ++i) advance(kResponseMs);
  expectSilence("nothing asked again");
  EXPECT_EQ(frameSide.count(eMsg_NetworkStatus), 1u);
  EXPECT_EQ(frameSide.count(eRdn_Close), 0u);
  EXPECT_EQ(frameSide.unsent(), 0u);
}

// Each ENQ repeats the last ACK, up to three sends in all, and the third ENQ gets no answer.
// Giving up on the ACK does not free the line: ackPending stays set and frame 2 still waits. Frame
// 1's own response timer goes on and sends its ENQ.
TEST_F(DriverTest, RepeatedAcknowledgementsGivenUpKeepTheDataFrameOnTheLine) {
  bringUp();
  send(frame('s', "AP", "in"));
  expectRead(kAck);
  sendPacket("1");
  expectRead(dataFrame("1"));
  sendPacket("2");
  send(kEnq);
  expectRead(kAck, "2nd send of the acknowledgement");
  send(kEnq);
  expectRead(kAck, "3rd send");
  send(kEnq);
  expectSilence("the acknowledgement is given up; frame 2 still waits for frame 1's ACK");
  EXPECT_TRUE(drLocked()->ackPending);
  advance(kResponseMs);
  expectRead(kEnq, "frame 1's ACK timer still runs");
  send(kAck);
  expectRead(dataFrame("2", false));
}

// The modem ACKs the GO query but the answer never comes. The query goes again at exactly
// kQueryMs, and the 'a' GO answer, once ACKed, lets the queue run again.
TEST_F(DriverTest, AnUnansweredGoQueryIsAskedAgainAfterTheQueryTimeout) {
  bringUp();
  send(kWak);
  expectRead(kGoQuery);
  send(kAck);  // the modem took the query, and the answer is lost
  advance(kQueryMs - 1);
  expectSilence("not yet");
  advance(1);
  expectRead(kGoQuery, "asked again");
  EXPECT_TRUE(env.logged("no answer to the GO query; asking again")) << env.log();
  send(kAck + frame('a', "GO"));
  expectRead(kAck);
  sendPacket("after");
  expectRead(dataFrame("after"));
}

// Three frames awaiting the network hold the queue. After kQueryMs without a network
// acknowledgement they are released, and frame 4 goes. Its ACK leaves QuerySelectsPending at 1.
TEST_F(DriverTest, FramesWhoseNetworkAcknowledgementNeverComesAreReleased) {
  bringUp();
  threeFramesAwaitTheNetwork();
  advance(kQueryMs - 1);
  expectSilence("not yet");
  advance(1);
  expectRead(dataFrame("4", false), "the queue moves again");
  EXPECT_TRUE(env.logged("no network acknowledgement for 3 frames; releasing them")) << env.log();
  send(kAck);
  settle();
  EXPECT_EQ(drLocked()->QuerySelectsPending, 1);
}

// The open was already reported as a success, so losing the port while Ready closes the interface
// in Error with the event, and no OpenResult is sent.
TEST_F(DriverTest, APortThatVanishesWhileIdleClosesTheInterface) {
  bringUp();
  pty.closeMaster();
  ASSERT_TRUE(waitEvent(eRdn_Close)) << env.log();
  settle();
  EXPECT_EQ(drLocked()->currentState(), drLocked()->states().getError());
  EXPECT_TRUE(env.logged("EVENT 0xC00200DE")) << env.log();
  EXPECT_EQ(frameSide.count(eRdn_OpenResult), 0u);
}

// After the port is lost during the walk, the state timer's expiry reports neither network status
// nor interface status.
TEST_F(DriverTest, APortThatVanishesDuringStartUpNeverReportsReady) {
  ASSERT_TRUE(start());
  expectRead(kNak, "initial NAK");
  pty.closeMaster();
  ASSERT_TRUE(waitEvent(eRdn_Close)) << env.log();
  advance(DRDriver::kStateTimerMs);
  drain();
  EXPECT_EQ(frameSide.count(eRdn_NetworkStatus), 0u);
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus), 0u);
}

// At three pending frames the queue stops. An 'a' frame for GO is ACKed but does not count for the
// network, while an 'a' frame from AB releases one pending frame and frame 4 goes.
TEST_F(DriverTest, ThreeFramesAwaitingTheNetworkStopTheQueueAndOneDackRestartsIt) {
  bringUp();
  threeFramesAwaitTheNetwork();
  EXPECT_EQ(drLocked()->QuerySelectsPending, 3);
  // A DACK from the GO query does not count for the network.
  send(frame('a', "GO"));
  expectRead(kAck);
  expectSilence();
  send(frame('a', "AB"));
  expectRead(kAck + dataFrame("4", false), "the network's DACK restarts the queue");
}

// A WAK after a data frame counts that frame as taken, so PacketTransmitted is sent, and one GO
// query goes out. A second WAK sends no new query. The modem's ACK of the query does not restart
// the queue; only the 'a' GO answer does. That answer clears both flags, and the next frame
// carries the station address.
TEST_F(DriverTest, WakTakesTheFrameStopsTheQueueAndOneGoQueryRestartsIt) {
  bringUp();
  sendPacket("1");
  expectRead(dataFrame("1"));
  send(kWak);
  expectRead(kGoQuery, "one GO query");
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted)) << "the modem took the frame, with a wait";
  send(kWak);
  expectSilence("no second GO query while one is pending");
  EXPECT_TRUE(drLocked()->wakPending);
  EXPECT_TRUE(drLocked()->goPending);
  sendPacket("2");
  expectSilence("the queue is stopped");
  send(kAck);  // the modem took the GO query
  expectSilence("still waiting for the answer to the query");
  send(frame('a', "GO"));
  expectRead(kAck + dataFrame("2"), "the next packet; the frame the modem took is not sent again");
  EXPECT_FALSE(drLocked()->wakPending);
  EXPECT_FALSE(drLocked()->goPending);
  send(kAck);
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted, 2));
  expectSilence();
  EXPECT_EQ(frameSide.count(eMsg_PacketTransmitted), 2u);
  EXPECT_EQ(frameSide.count(eRdn_PacketStatus), 0u);
  // Two frames are pending: the one the WAK took and the one sent after the GO answer.
  EXPECT_EQ(drLocked()->QuerySelectsPending, 2);
}

// The query goes three times. The third kQueryMs without an answer gives the link up in Error, and
// the two packets that waited are reported unsent. No query follows, and the core's own close is
// still answered with Closed.
TEST_F(DriverTest, AGoQueryTakenButNeverAnsweredEndsTheLinkAndReportsWhatWaits) {
  bringUp();  // ModemSendRetries 3: the query is asked three times in all
  sendPacket("1");
  expectRead(dataFrame("1"));
  send(kWak);
  expectRead(kGoQuery);
  send(kAck);
  sendPacket("2");
  sendPacket("3");
  for (int ask = 2; ask <= 3; ++ask) {
    SCOPED_TRACE(ask);
    advance(kQueryMs);
    expectRead(kGoQuery, "asked again");
    send(kAck);
  }
  EXPECT_EQ(frameSide.count(eRdn_Close), 0u);
  advance(kQueryMs);
  ASSERT_TRUE(waitEvent(eRdn_Close)) << "the link is given up";
  ASSERT_TRUE(eventually([&] { return frameSide.unsent() == 2; })) << "the packets that waited are reported";
  EXPECT_EQ(frameSide.count(eMsg_PacketTransmitted), 1u);
  EXPECT_EQ(drLocked()->currentState(), drLocked()->states().getError());
  advance(kQueryMs * 3);
  expectSilence("no query after the link was given up");
  request(eRdn_Close);
  ASSERT_TRUE(waitEvent(eRdn_Closed));
}

// With the default capabilities, a network status request is refused at once with eErrNotSupported
// and nothing is written to the modem.
TEST_F(DriverTest, NetworkStatusWithoutTheCapabilityIsAnsweredAtOnce) {
  bringUp();
  request(eMsg_NetworkStatus);
  ASSERT_TRUE(waitEvent(eMsg_NetworkStatus));
  const auto e = frameSide.all(eMsg_NetworkStatus)[0];
  EXPECT_EQ(e.rc, eErrNotSupported);
  EXPECT_EQ(e.subtype, eMsg_NetworkStatus);
  expectSilence("nothing asked of the modem");
}

// With 0x144 the status event waits for the modem's answer. Quality 0x80 is scaled as 0x80 * 100 /
// 255 = 50, and RSSI 0xFF becomes 100. The words ON and NO give the transmitter-enabled,
// not-congested and in-range events.
TEST_F(DriverTest, NetworkStatusFromTheModemBecomesEvents) {
  bringUpAndAskNetStat(0x144, eMsg_NetworkStatus);
  settle();
  EXPECT_EQ(frameSide.count(eMsg_NetworkStatus), 0u);  // the answer comes with the modem's response
  answerNetStat(kStatusText);
  ASSERT_TRUE(waitEvent(eMsg_SignalStrength));
  const auto status = frameSide.all(eMsg_NetworkStatus);
  ASSERT_EQ(status.size(), 1u);
  ASSERT_EQ(status[0].buffer.size(), sizeof(RDNNetworkStatus));
  RDNNetworkStatus ns;
  std::memcpy(&ns, status[0].buffer.data(), sizeof ns);
  EXPECT_EQ(ns.congested, 0u);
  EXPECT_EQ(ns.outOfRange, 0u);
  EXPECT_EQ(ns.transmitterOff, 0u);
  EXPECT_EQ(frameSide.count(eMsg_EnableTransmitter), 1u);
  EXPECT_EQ(frameSide.count(eMsg_NetworkNoLongerCongested), 1u);
  EXPECT_EQ(frameSide.count(eMsg_NetworkInRange), 1u);
  const auto quality = frameSide.all(eMsg_SignalQuality)[0];
  EXPECT_EQ(quality.v1, 0x80 * 100 / 255);
  EXPECT_EQ(quality.v2, 0x80);
  const auto strength = frameSide.all(eMsg_SignalStrength)[0];
  EXPECT_EQ(strength.v1, 100);
  EXPECT_EQ(strength.v2, 0xFF);
}

// With only 0x4, the transmitter and quality events are not sent, yet the status record still sets
// all three flags. RSSI 1 scales as 1 * 100 / 255 = 0, and the congestion event is sent.
TEST_F(DriverTest, NetworkStatusNeedsItsCapabilityBits) {
  bringUpAndAskNetStat(0x4, eMsg_SignalStrength);
  answerNetStat("MRM:Network Status: Transmitter Status: OFF \n Congested: YES \n Signal Quality: 0 \n RSSI: 1 ");
  ASSERT_TRUE(waitEvent(eMsg_SignalStrength));
  EXPECT_EQ(frameSide.count(eMsg_DisableTransmitter), 0u);  // 0x40 not set
  EXPECT_EQ(frameSide.count(eMsg_SignalQuality), 0u);       // 0x100 not set
  EXPECT_EQ(frameSide.count(eMsg_NetworkCongested), 1u);
  EXPECT_EQ(frameSide.all(eMsg_SignalStrength)[0].v1, 0);
  RDNNetworkStatus ns;
  const auto status = frameSide.all(eMsg_NetworkStatus);
  ASSERT_EQ(status.size(), 1u);
  std::memcpy(&ns, status[0].buffer.data(), sizeof ns);
  EXPECT_EQ(ns.congested, 1u);
  EXPECT_EQ(ns.outOfRange, 1u);
  EXPECT_EQ(ns.transmitterOff, 1u);
  EXPECT_TRUE(env.logged("DRDriver::HandleSignalQuality() - not supported")) << env.log();
}

// 0x104 adds the quality event. Quality 0 goes out of range and stops the queue. RSSI 0x40 scales
// as 64 * 100 / 255 = 25.
TEST_F(DriverTest, SignalQualityZeroGoesOutOfRangeAndStopsTheQueue) {
  bringUpAndAskNetStat(0x104, eMsg_SignalQuality);
  answerNetStat("MRM:Network Status: Transmitter Status: ON \n Congested: NO \n Signal Quality: 0 \n RSSI: 40 ");
  ASSERT_TRUE(waitEvent(eMsg_SignalStrength));
  EXPECT_EQ(frameSide.count(eMsg_NetworkOutOfRange), 1u);
  EXPECT_EQ(frameSide.all(eMsg_SignalQuality)[0].v1, 0);
  EXPECT_EQ(frameSide.all(eMsg_SignalStrength)[0].v1, 0x40 * 100 / 255);
  sendPacket("held");
  expectSilence("the queue stopped at quality 0");
}

// Only the exact upper-case OFF and YES set the flags. Any other word, lower case included, clears
// them again, as the alternating cases show. The first answer is sent without a request; each
// later one first asks and checks the NETSTAT frame.
TEST_F(DriverTest, OnlyOffAndYesSetTheirFlagsAndAnyOtherWordClearsThem) {
  struct Case {
    const char* transmitter;
    const char* congestion;
    std::uint32_t transmitterOff, congested;
  };
  const Case cases[] = {
      {"OFF", "YES", 1, 1}, {"STANDBY", "MAYBE", 0, 0}, {"OFF", "YES", 1, 1},
      {"ON", "NO", 0, 0},   {"OFF", "YES", 1, 1},       {"off", "yes", 0, 0},
  };
  Settings s;
  s.capabilities = 0x4;
  bringUp(s);
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transmitter) + "/" + c.congestion);
    if (n > 0) {
      request(eMsg_NetworkStatus);
      expectRead(frame('s', "P.0", "NETSTAT"));
    }
    answerNetStat(std::string("MRM:Network Status: Transmitter Status: ") + c.transmitter + " \n Congested: " +
                  c.congestion + " \n Signal Quality: 80 \n RSSI: 80 ");
    ASSERT_TRUE(waitEvent(eMsg_NetworkStatus, ++n));
    RDNNetworkStatus ns;
    std::memcpy(&ns, frameSide.all(eMsg_NetworkStatus)[n - 1].buffer.data(), sizeof ns);
    EXPECT_EQ(ns.transmitterOff, c.transmitterOff);
    EXPECT_EQ(ns.congested, c.congested);
  }
}

// The over-long word leaves both flags at their earlier value of 0. The Congested YES after it is
// never read.
TEST_F(DriverTest, NetStatWordsAreBounded) {
  bringUpAndAskNetStat(0x144, eMsg_NetworkStatus);
  // A transmitter word far too long: unknown, the rest is not reached; the
  // previous values stay.
  answerNetStat("MRM:Network Status: Transmitter Status: " + std::string(300, 'O') + "FF \n Congested: YES");
  ASSERT_TRUE(waitEvent(eMsg_NetworkStatus));
  RDNNetworkStatus ns;
  std::memcpy(&ns, frameSide.all(eMsg_NetworkStatus)[0].buffer.data(), sizeof ns);
  EXPECT_EQ(ns.transmitterOff, 0u);
  EXPECT_EQ(ns.congested, 0u);
}

// The 1st and 3rd ACK time-outs send ENQ, the 2nd and 4th only log, and the 5th closes the
// interface in Error. The count was reached while Ready, so no failed open is reported, and later
// time-outs write nothing.
TEST_F(DriverTest, FiveAckTimeoutsCloseTheInterface) {
  bringUp();
  sendPacket("x");
  expectRead(dataFrame("x"));
  advance(kResponseMs);
  expectRead(kEnq, "1st: ENQ");
  advance(kResponseMs);
  expectSilence("2nd: complaint only");
  EXPECT_TRUE(env.logged("Could not get last acknowledgement - modem not responding"));
  advance(kResponseMs);
  expectRead(kEnq, "3rd: ENQ");
  advance(kResponseMs);
  expectSilence("4th");
  EXPECT_EQ(frameSide.count(eRdn_Close), 0u);
  advance(kResponseMs);
  ASSERT_TRUE(waitEvent(eRdn_Close));
  expectSilence("5th: the error handler, no ENQ");
  EXPECT_EQ(drLocked()->currentState(), drLocked()->states().getError());
  EXPECT_EQ(frameSide.count(eRdn_OpenResult), 0u);  // Ready closes without a failed open
  advance(kResponseMs * 4);
  expectSilence("nothing after closing");
}

// After four time-outs the modem's NAK resets the count. Four more time-outs then send two ENQs
// again without closing.
TEST_F(DriverTest, AModemAnswerResetsTheTimeoutCount) {
  bringUp();
  sendPacket("x");
  expectRead(dataFrame("x"));
  for (int i = 0; i < 4; ++i) advance(kResponseMs);
  expectRead(kEnq + kEnq);
  send(kNak);
  expectRead(dataFrame("x"), "resent after the NAK");
  for (int i = 0; i < 4; ++i) advance(kResponseMs);
  expectRead(kEnq + kEnq);
  EXPECT_EQ(frameSide.count(eRdn_Close), 0u);
}

TEST_F(DriverTest, EnqResendsTheLastAcknowledgement) {
  bringUp();
  send(frame('s', "AP", "pkt"));
  expectRead(kAck);
  send(kEnq);
  expectRead(kAck, "ENQ repeats the ACK");
}

// The payload from AP arrives byte for byte, DLE and EOT included, and PacketReceived reports its
// 4 bytes. Frames from PP and ABC are ACKed but never delivered.
TEST_F(DriverTest, GoodFramesFromStationsAreDeliveredOthersAckedAndDropped) {
  bringUp();
  send(frame('s', "AP", std::string("in\x10\x04", 4)));
  expectRead(kAck);
  ASSERT_TRUE(eventually([&] { return frameSide.packetCount() == 1; }));
  {
    std::lock_guard<std::mutex> g(frameSide.m);
    EXPECT_EQ(frameSide.packets[0], std::string("in\x10\x04", 4));
  }
  ASSERT_TRUE(waitEvent(eMsg_PacketReceived));
  EXPECT_EQ(frameSide.all(eMsg_PacketReceived)[0].v1, 4);
  send(frame('s', "PP", "nope"));
  expectRead(kAck);
  send(frame('s', "ABC", "nope"));
  expectRead(kAck);
  expectSilence();
  EXPECT_EQ(frameSide.packetCount(), 1u);
}

TEST_F(DriverTest, ABadFrameSplitOverChunksIsNakedOnce) {
  bringUp();
  Bytes bad = frame('s', "AP", "payload");
  // XOR with 0x5A changes the last byte, so the frame's check fails.
  bad.back() = static_cast<char>(bad.back() ^ 0x5A);
  // The bad frame arrives in two writes. Only one NAK is sent, once the whole frame is in.
  send(bad.substr(0, 5));
  settle();
  send(bad.substr(5));
  expectRead(kNak);
  expectSilence("one NAK only");
  EXPECT_EQ(frameSide.packetCount(), 0u);
  // The next good frame goes through.
  send(frame('s', "AP", "ok"));
  expectRead(kAck);
  ASSERT_TRUE(eventually([&] { return frameSide.packetCount() == 1; }));
}

TEST_F(DriverTest, TheCharacterTimeoutDropsAPartialFrame) {
  bringUp();
  const Bytes f = frame('s', "AP", "abc");
  send(f.substr(0, 6));
  settle();
  // Silence of kCharacterMs drops the 6 bytes received so far. The complete frame sent next is
  // then read on its own and ACKed.
  advance(kCharacterMs);
  settle();
  send(f);  // would be garbage in the middle of the old frame
  expectRead(kAck);
  ASSERT_TRUE(eventually([&] { return frameSide.packetCount() == 1; }));
}

// Data over 1024 bytes is NAKed and never delivered.
TEST_F(DriverTest, DataBeyondTheLimitIsNaked) {
  bringUp();
  std::string big(1025, 'x');
  Bytes f = frame('s', "AP", big);
  // The check byte of the first 1024 bytes: a frame cut short would pass.
  f.back() = static_cast<char>(f.back() ^ 'x');
  send(f);
  expectRead(kNak);
  expectSilence();
  EXPECT_EQ(frameSide.packetCount(), 0u);
}

TEST_F(DriverTest, RestartAndRepeatFrames) {
  bringUp();
  threeFramesAwaitTheNetwork();
  // An 'n' frame lowers the pending count by one and sends a GO query. An 'r' frame then clears
  // the count to 0. The GO answer restarts the queue, with the station address.
  send(frame('n', "AB"));  // repeat the query: one fewer pending, and a GO query
  expectRead(kAck + kGoQuery);
  send(kAck);
  send(frame('r', "XYZ"));  // the radio restarted: nothing pending any more
  expectRead(kAck);
  settle();
  EXPECT_EQ(drLocked()->QuerySelectsPending, 0);
  send(frame('a', "GO"));
  expectRead(kAck + dataFrame("4"));
}

TEST_F(DriverTest, UnsupportedRequestsAreAnswered) {
  bringUp();
  // The refused request gets eRdn_NotSupported with its own type as subtype. A capabilities
  // request after it still gets an answer: the second such event, after the one from start-up.
  request(eMsg_RFStatistics);
  ASSERT_TRUE(waitEvent(eRdn_NotSupported));
  const auto e = frameSide.all(eRdn_NotSupported)[0];
  EXPECT_EQ(e.rc, eErrNotSupported);
  EXPECT_EQ(e.subtype, eMsg_RFStatistics);
  EXPECT_TRUE(env.logged("DRDriver::HandleRequest() for old style msg type 303")) << env.log();
  request(eMsg_NetworkCapabilities);
  ASSERT_TRUE(waitEvent(eRdn_NetworkCapabilities, 2));
}

// The modem information answer carries the capabilities in v1, and text that includes the port
// name and the buffer size.
TEST_F(DriverTest, ModemInfoIsAnsweredWithTheFormattedText) {
  Settings s;
  s.capabilities = 0x44;
  bringUp(s);
  request(eMsg_NetworkSpecific);
  ASSERT_TRUE(waitEvent(eMsg_NetworkSpecific));
  const auto e = frameSide.all(eMsg_NetworkSpecific)[0];
  EXPECT_EQ(e.v1, 0x44);
  const std::string narrow = textOf(e);
  EXPECT_NE(narrow.find("Radio Modem"), std::string::npos) << narrow;
  EXPECT_NE(narrow.find("2048"), std::string::npos) << narrow;
}

class DriverWithoutTraceLibrary : public DriverTest {
 protected:
  // The missing trace library is set up for this suite only and set back to Complete when it ends.
  static void SetUpTestSuite() { traceLibrary = zantest::TraceLibrary::Missing; }
  static void TearDownTestSuite() { traceLibrary = zantest::TraceLibrary::Complete; }
};

TEST_F(DriverWithoutTraceLibrary, ModemInfoIsStillAnswered) {
  Settings s;
  s.capabilities = 0x4;
  bringUp(s);
  request(eMsg_NetworkSpecific);
  ASSERT_TRUE(waitEvent(eMsg_NetworkSpecific));
  const auto e = frameSide.all(eMsg_NetworkSpecific)[0];
  EXPECT_EQ(e.rc, eOK);
  EXPECT_EQ(e.v1, 0x4);
  // Without the trace library the text is only the port name and the buffer size, each followed by
  // a space.
  EXPECT_EQ(textOf(e), "Radio Modem 2048 ");
}

TEST_F(DriverTest, WriteErrorsReachTheCoreAsCommPortErrors) {
  Settings s;
  s.capabilities = 0x4;
  bringUp(s);
  settle();
  {
    // Both are queued before the port can report the device gone, so the
    // driver writes before it closes.
    SerializerLock held(*serializer);
    request(eMsg_NetworkStatus);
    sendPacket("lost");
    pty.closeMaster();  // the modem is gone: writes to the port fail
  }
  ASSERT_TRUE(waitEvent(eMsg_NetworkStatus));
  const auto reply = frameSide.all(eMsg_NetworkStatus)[0];
  EXPECT_EQ(reply.rc, eErrCommPort);
  EXPECT_EQ(reply.subtype, eMsg_NetworkStatus);
  // InterfaceStatus event 0 is the one from start-up. Events 1 and 2 both report InterfaceFailed.
  ASSERT_TRUE(waitEvent(eRdn_InterfaceStatus, 3));
  const auto status = frameSide.all(eRdn_InterfaceStatus)[1];
  EXPECT_EQ(status.rc, eErrCommPort);
  EXPECT_EQ(status.subtype, eRdn_InterfaceFailed);
  EXPECT_EQ(frameSide.all(eRdn_InterfaceStatus)[2].subtype, eRdn_InterfaceFailed);
  EXPECT_EQ(frameSide.count(eMsg_PacketTransmitted), 0u);
  EXPECT_TRUE(eventually([&] { return frameSide.unsent() == 1; })) << "the packet is reported unsent";
}

// Capability 0x40 allows DISTX and ENTX, each answered by two events. After DISTX is ACKed,
// transmitterOff is 1 and the queue holds. eRdn_Transmitter with 1 sends ENTX, and the held packet
// goes once ENTX is ACKed.
TEST_F(DriverTest, TransmitterCommands) {
  Settings s;
  s.capabilities = 0x40;
  bringUp(s);
  request(eMsg_DisableTransmitter);
  expectRead(frame('s', "P.0", "DISTX"));
  ASSERT_TRUE(waitEvent(eMsg_DisableTransmitter, 2));  // the status, then the answer
  send(kAck);
  settle();
  EXPECT_EQ(drLocked()->transmitterOff, 1u);
  sendPacket("held");
  expectSilence("transmitter off stops the queue");
  request(eRdn_Transmitter, 1);
  expectRead(frame('s', "P.0", "ENTX"));
  ASSERT_TRUE(waitEvent(eMsg_EnableTransmitter, 2));
  expectSilence("the held packet waits for the command's ACK");
  send(kAck);
  expectRead(dataFrame("held"));
  for (const auto& e : frameSide.all(eMsg_EnableTransmitter)) EXPECT_EQ(e.rc, eOK);
}

// Sleep holds the queue, and waking resumes it. If the modem spoke during sleep, a wake walks
// again from PortEnabled: initial NAK, state timer, Ready. Ready is reported only once over the
// whole test.
TEST_F(DriverTest, SleepAndWake) {
  bringUp();
  request(eMsg_EnterSleepMode);
  ASSERT_TRUE(waitEvent(eRdn_SleepMode));
  EXPECT_EQ(frameSide.all(eRdn_SleepMode)[0].v1, 1);
  sendPacket("held");
  expectSilence("asleep");
  request(eMsg_ExitSleepMode);  // the modem has not spoken since: no wake walk
  ASSERT_TRUE(waitEvent(eRdn_SleepMode, 2));
  EXPECT_EQ(frameSide.all(eRdn_SleepMode)[1].v1, 0);
  expectRead(dataFrame("held"), "the wake resumes the queue");
  send(kAck);
  // Data from the modem makes it ready; a wake then walks on from
  // PortEnabled back to Ready, which resumes the queue.
  request(eMsg_EnterSleepMode);
  ASSERT_TRUE(waitEvent(eRdn_SleepMode, 3));
  sendPacket("held again");
  send(frame('s', "AP", "hi"));
  expectRead(kAck);
  request(eRdn_SleepMode, 0);
  expectRead(kNak, "PortEnabled's initial NAK");
  expectSilence("still walking");
  advance(DRDriver::kStateTimerMs);
  expectRead(dataFrame("held again", false), "Ready again: the queue runs");
  EXPECT_EQ(drLocked()->currentState(), drLocked()->states().getReady());
  EXPECT_EQ(frameSide.count(eRdn_OpenResult), 0u);
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus), 1u);  // Ready reported once
}

// A close during the start-up wait gives one Closed and leaves ShuttingDown. The timer's later
// expiry does nothing.
TEST_F(DriverTest, ACloseDuringTheStartUpWaitEndsTheWait) {
  ASSERT_TRUE(start());
  expectRead(kNak);
  // Ready waits for the modem's answer; the close comes first.
  request(eMsg_CloseInterface);
  ASSERT_TRUE(waitEvent(eRdn_Closed));
  advance(DRDriver::kStateTimerMs);
  expectSilence("the wait ended with the state that began it");
  EXPECT_EQ(frameSide.count(eRdn_Closed), 1u);
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus), 0u);
  EXPECT_EQ(drLocked()->currentState(), drLocked()->states().getShuttingDown());
}

// After the close, only the packet gets an event: it is reported unsent. Other requests and modem
// frames are freed without answers and nothing is written. The core's eRdn_Close still gets its
// Closed.
TEST_F(DriverTest, AfterCloseRequestsAreFreedUnanswered) {
  bringUp();
  request(eMsg_CloseInterface);
  ASSERT_TRUE(waitEvent(eRdn_Closed));
  EXPECT_EQ(frameSide.count(eRdn_Close), 1u);
  EXPECT_EQ(drLocked()->currentState(), drLocked()->states().getShuttingDown());
  const auto before = frameSide.types().size();
  sendPacket("late");
  request(eMsg_NetworkStatus);
  request(eMsg_RFStatistics);
  send(frame('s', "AP", "late"));
  expectSilence("nothing written after the close");
  // Only the packet is answered: it is reported unsent.
  ASSERT_TRUE(eventually([&] { return frameSide.unsent() == 1; }));
  EXPECT_EQ(frameSide.types().size(), before + 1);
  // The core's own close still gets its answer.
  request(eRdn_Close);
  ASSERT_TRUE(waitEvent(eRdn_Closed, 2));
}

// DSR off logs the event and sets lineDown. DSR on clears lineDown and wakPending and resets the
// pending count to 0.
TEST_F(DriverTest, DsrOffAndOn) {
  bringUp();
  sendPacket("1");
  expectRead(dataFrame("1"));
  send(kWak);
  expectRead(kGoQuery);
  line->setDsr(false);
  ASSERT_TRUE(eventually([&] { return env.logged("EVENT 0xC00200DE"); })) << env.log();
  settle();
  EXPECT_TRUE(drLocked()->lineDown);
  line->injectBreak();
  settle();
  line->setDsr(true);
  ASSERT_TRUE(eventually([&] { return env.logged("dsr indicates comport ready"); })) << env.log();
  settle();
  EXPECT_FALSE(drLocked()->lineDown);
  EXPECT_FALSE(drLocked()->wakPending);
  EXPECT_EQ(drLocked()->QuerySelectsPending, 0);
}

TEST_F(DriverTest, OneLineReportOfALostLineAndDsrBackResumesTheLink) {
  bringUp();
  threeFramesAwaitTheNetwork();
  // The port reports what happened since its last report in one call.
  DRDriver::rxBytes(driver, nullptr, 0, COMPORT_BREAK | COMPORT_DSR_OFF | COMPORT_DSR_ON);
  expectRead(dataFrame("4", false), "the link resumed");
  EXPECT_TRUE(env.logged("EVENT 0xC00200DE")) << env.log();
  EXPECT_TRUE(env.logged("dsr indicates comport ready")) << env.log();
  EXPECT_FALSE(drLocked()->lineDown);
}

// The start hook locks the serializer. The line event is logged, the port is closed, and then the
// lock is released. Applying the port settings then fails, the open fails with
// eErrModemInitFailed, then Close, and Ready is never reached.
TEST_F(DriverTest, PortSettingsThatCannotBeAppliedFailTheStartUp) {
  // The frame's serializer is held until the modem line reported the call
  // connected; the device then goes, so applying the settings fails.
  ASSERT_TRUE(start(Settings(), [this] { serializer->lock(); }));
  ASSERT_TRUE(eventually([&] { return env.logged("DRDriver::tapiHandler - line event 256"); })) << env.log();
  pty.closeMaster();
  serializer->unLock();
  ASSERT_TRUE(waitEvent(eRdn_OpenResult)) << env.log();
  EXPECT_EQ(frameSide.all(eRdn_OpenResult)[0].rc, eErrModemInitFailed);
  ASSERT_TRUE(waitEvent(eRdn_Close));
  EXPECT_TRUE(env.logged("zanTAPI->SetCurrentDCB()")) << env.log();
  EXPECT_EQ(frameSide.count(eRdn_NetworkStatus), 0u);
}

// A second open after stop in the same process walks to Ready again, reports it once, and sends
// the first frame with the station address.
TEST_F(DriverTest, ASecondOpenInTheSameProcessReachesReady) {
  bringUp();
  stop();
  frameSide.events.clear();
  bringUp();
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus), 1u);
  sendPacket("again");
  expectRead(dataFrame("again"));
}

TEST_F(DriverTest, TwoDriversShareTheStatesAndKeepTheirOwnFlags) {
  bringUp();
  // A second driver on the same state objects, which fails at the modem
  // line (no such line) and tears down while the first one runs on.
  const int holders = DRStateList::holders();
  {
    std::ofstream out(env.install() + "/ZANDOR.INI", std::ios::app);
    out << "[Other]\nSerialPort=No Such Line\nBaudRate=9600\nModemConnectTimeout=1\nModemResponseTimeout=1\n"
           "ModemCapabilities=0\nModemBufferSize=1\nInitStates=1 2 4\nModemQueryTimeout=1\n"
           "ModemCharacterTimeout=1\nModemSendRetries=1\nLastBDLCAddress=ZZ\n";
  }
  Serializer s2;
  ActiveQueue e2, p2;
  FrameSide side2;
  e2.init(&FrameSide::onEvent, &side2, &s2);
  p2.init(&FrameSide::onPacket, &side2, &s2);
  void* d2 = nullptr;
  ActiveQueue* c2 = nullptr;
  ActiveQueue* q2 = nullptr;
  // Init on an unknown line returns 0 but gives back no driver.
  EXPECT_EQ(DriverInit(&s2, &d2, &e2, &p2, &c2, &q2, u"Other", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(d2, nullptr);
  e2.exit();
  p2.exit();
  s2.exit();
  // The count of state-list holders matches the count before, so the failed driver released its
  // list.
  EXPECT_EQ(DRStateList::holders(), holders);
  // The first driver still runs on its states and its own address.
  sendPacket("still");
  expectRead(dataFrame("still"));
  send(kAck);
  send(frame('s', "AP", "in"));
  expectRead(kAck);
  ASSERT_TRUE(eventually([&] { return frameSide.packetCount() == 1; }));
}

// With an empty station address, frames carry no address characters. Stop writes an empty
// LastBDLCAddress= key back.
TEST_F(DriverTest, ExitWritesTheStationAddressBack) {
  Settings s;
  s.station = "";
  bringUp(s);
  sendPacket("x");
  expectRead(frame('q', "", "x"), "no address characters without a station address");
  stop();
  const std::string ini = zantest::readFile(env.install() + "/ZANDOR.INI");
  EXPECT_NE(ini.find("LastBDLCAddress="), std::string::npos) << ini;
}

// Baud 0 is refused with the config event. 230400, which does not fit in 16 bits, is applied to
// the port unchanged.
TEST_F(DriverTest, BaudRateAbove16BitsWorksAndZeroIsRefused) {
  Settings s;
  s.baud = "0";
  EXPECT_FALSE(start(s));
  EXPECT_TRUE(env.logged("EVENT 0x800200CF")) << env.log();
  stop();
  s.baud = "230400";
  ASSERT_TRUE(start(s));
  expectRead(kNak);
  const auto words = zantest::sttyWords(pty.path());
  EXPECT_NE(std::find(words.begin(), words.end(), "230400"), words.end());
}

// Teardown at every stage of the walk and the link; LeakSanitizer checks
// that nothing stays behind.
TEST_F(DriverTest, TeardownAtEveryStage) {
  // The stages build on each other. Each iteration stops the driver, reads what is left on the
  // line, and clears the events, so the next stage starts clean.
  enum Stage { kRightAfterInit, kAfterNak, kReady, kFrameOnLine, kPartialFrame, kFramesQueued, kClosed };
  for (int stage = kRightAfterInit; stage <= kClosed; ++stage) {
    SCOPED_TRACE(stage);
    ASSERT_TRUE(start());
    if (stage >= kAfterNak) expectRead(kNak);
    if (stage >= kReady) {
      advance(DRDriver::kStateTimerMs);
      ASSERT_TRUE(waitEvent(eRdn_NetworkStatus));
    }
    if (stage == kFrameOnLine || stage == kFramesQueued) {
      sendPacket("1");
      expectRead(dataFrame("1"));
    }
    if (stage == kFramesQueued) {
      for (int i = 0; i < 5; ++i) sendPacket("more");
      send(frame('s', "AP", "in flight"));
    }
    if (stage == kPartialFrame) send(frame('s', "AP", "cut").substr(0, 5));
    if (stage == kClosed) {
      request(eMsg_CloseInterface);
      ASSERT_TRUE(waitEvent(eRdn_Closed));
    }
    settle();
    stop();
    read(4096, 50);
    frameSide.events.clear();
  }
}

}  // namespace
}  // namespace drtest
