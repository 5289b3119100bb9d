// The connection states against the simulator: the satellite out of range,
// link loss, shorthold and its way back, the gateway's reconnect, close,
// configuration and line failures, reassembly and the header types.
#include "nr_fixture.h"
#include "plat/serial.h"

namespace nrtest {
namespace {

using nrsim::Frame;

// Copies the event's buffer into the status only when its size matches exactly; any other size
// leaves the zeroed status, which prints as "0000".
RDNNetworkStatus statusOf(const zantest::Event& e) {
  RDNNetworkStatus s{};
  if (e.buffer.size() == sizeof s) std::memcpy(&s, e.buffer.data(), sizeof s);
  return s;
}

// Four fields in a fixed order (congested, out of range, link down, transmitter off), each printed
// as a number, so "0111" reads as out of range, link down and transmitter off.
std::string statusText(const RDNNetworkStatus& s) {
  return std::to_string(s.congested) + std::to_string(s.outOfRange) + std::to_string(s.linkDown) +
         std::to_string(s.transmitterOff);
}

// Reads only the latest status event; with none yet it gives an empty string, which no expected
// status equals.
std::string lastStatus(CoreSide& core) {
  const auto all = core.all(eMsg_NetworkStatus);
  return all.empty() ? "" : statusText(statusOf(all.back()));
}

// 29 out-of-range answers and one short status make 30 negative answers, so the 31st status
// request is the first answered in range: 31 'C' frames, and the open succeeds.
TEST_F(NorcomTest, StatusIsAskedUntilTheSatelliteIsInRange) {
  sim->outOfRangeNext(29);
  sim->shortStatusNext(1);  // too short to say 'O': out of range too
  bringUp();
  EXPECT_EQ(sim->count("<- frame 'C'"), 31u);
  EXPECT_EQ(core.all(eMsg_OpenInterface).at(0).rc, eOK);
}

// One more negative answer than above: the 31st request is also refused, and the driver fails the
// open with a time-out rather than asking a 32nd time.
TEST_F(NorcomTest, TheThirtyFirstNegativeStatusGivesUp) {
  sim->outOfRangeNext(31);
  ASSERT_EQ(start(), eOperationPending);
  openLine();
  advance(norcom::kStartupPollMs);
  ASSERT_TRUE(waitEvent(eMsg_OpenInterface)) << lastLog();
  EXPECT_EQ(core.all(eMsg_OpenInterface).at(0).rc, eErrTimeout);
  EXPECT_EQ(sim->count("<- frame 'C'"), 31u);
  EXPECT_TRUE(env.logged("Couldn't establish a connection with the satellite...shutting down"));
  EXPECT_TRUE(waitState(StateId::CloseModem));
  EXPECT_EQ(core.count(eMsg_OpenInterface), 1u);
}

// The out-of-range event must come before the suspend, and the status then reads out of range,
// link down and transmitter off.
TEST_F(NorcomTest, LinkLossGoesToShortholdAndComesBackWhenInRange) {
  bringUp();
  sim->sendDisconnectIndication(0, 152);
  ASSERT_TRUE(waitEvent(eMsg_SuspendInterface)) << lastLog();
  const auto types = core.types();
  const auto out = std::find(types.begin(), types.end(), eMsg_NetworkOutOfRange);
  const auto suspend = std::find(types.begin(), types.end(), eMsg_SuspendInterface);
  EXPECT_LT(out, suspend);
  EXPECT_TRUE(env.logged("Satellite has gone out of range"));
  ASSERT_TRUE(waitState(StateId::ShortholdMode));
  request(eMsg_NetworkStatus);
  ASSERT_TRUE(waitEvent(eMsg_NetworkStatus));
  EXPECT_EQ(lastStatus(core), "0111");
  // After the pause the link being down makes the driver ask at once.
  advance(norcom::kShortholdPauseMs);
  ASSERT_TRUE(waitEvent(eMsg_ResumeInterface)) << lastLog();
  ASSERT_TRUE(waitEvent(eMsg_NetworkInRange));
  // Skips the bring-up's three frames "XCc"; after the pause the driver reconnects with 'C' then
  // 'c' without waiting for a packet.
  EXPECT_EQ(framesIn().substr(3), "Cc");
  ASSERT_TRUE(waitState(StateId::ModemReady));
  sendPacket("back");
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
}

// An idle connection sends 'e' and suspends; after the pause the status is all clear, and only the
// core's packet brings the reconnect 'C','c' ahead of its 'd'.
TEST_F(NorcomTest, ShortholdCycleOnTheManualClock) {
  bringUp();
  advance(norcom::kShortholdIdleMs);
  ASSERT_TRUE(waitEvent(eMsg_SuspendInterface)) << lastLog();
  EXPECT_EQ(framesIn(), "XCce");
  ASSERT_TRUE(waitState(StateId::ShortholdMode));
  advance(norcom::kShortholdPauseMs);
  ASSERT_TRUE(waitState(StateId::ShortholdLeave));
  request(eMsg_NetworkStatus);
  ASSERT_TRUE(waitEvent(eMsg_NetworkStatus));
  EXPECT_EQ(lastStatus(core), "0000");
  // The core's next packet brings the connection back first.
  sendPacket("after");
  ASSERT_TRUE(waitEvent(eMsg_ResumeInterface)) << lastLog();
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  EXPECT_EQ(core.packetList()[0], "after");
  EXPECT_EQ(framesIn().substr(0, 7), "XCceCcd");
  EXPECT_EQ(core.count(eMsg_NetworkInRange), 1u);
}

// Whatever an idle connection hears that restarts nothing of its own, its
// idle time still runs out into shorthold.
struct Stray {
  const char* name;
  nrsim::Bytes bytes;  // none: the driver's last link reply once more, late
};

void PrintTo(const Stray& s, std::ostream* os) { *os << s.name; }

class NorcomIdle : public NorcomTest, public ::testing::WithParamInterface<Stray> {};

// Each stray input must be fully taken in before the idle time is advanced, so the test shows the
// stray did not restart the idle wait.
TEST_P(NorcomIdle, TheIdleTimeStillEndsInShorthold) {
  bringUp();
  nrsim::Bytes bytes = GetParam().bytes;
  if (bytes.empty()) {
    // The driver's thread writes the last link reply, so it is read under the serializer's lock.
    SerializerLock g(ctx().serializer());
    // Replays the acknowledgement of the same parity as the driver's last reply: even when it was
    // kReplyAckE, odd otherwise.
    bytes = {ctx().lastLinkReply == norcom::kReplyAckE ? nrsim::kAckEven : nrsim::kAckOdd};
  }
  // Counted before sending, so the wait below ends only when the simulator has written these bytes
  // and the driver has received all of them.
  const std::uint64_t written = sim->bytesWritten() + bytes.size();
  sim->sendRaw(bytes);
  ASSERT_TRUE(eventually([&] { return sim->bytesWritten() >= written && ctx().rxByteCount.load() >= written; }));
  advance(norcom::kShortholdIdleMs);
  ASSERT_TRUE(waitEvent(eMsg_SuspendInterface)) << lastLog();
  // No frame beyond the bring-up and the 'e' into shorthold: the stray drew nothing from the
  // driver.
  EXPECT_EQ(framesIn(), "XCce");
}

INSTANTIATE_TEST_SUITE_P(Table, NorcomIdle,
                         ::testing::Values(Stray{"LineNoise", {0x5A, 0x5A}}, Stray{"Enq", {nrsim::kEnq}},
                                           Stray{"RepeatedReply", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reconnect carries a new packet size and connection id; the next data frame uses id "43" and
// the MTU becomes 300 - 35 = 265, the same rule as the MTU test below.
TEST_F(NorcomTest, TheGatewayReconnectsDuringShortholdLeave) {
  bringUp();
  advance(norcom::kShortholdIdleMs);
  ASSERT_TRUE(waitState(StateId::ShortholdMode)) << lastLog();
  advance(norcom::kShortholdPauseMs);
  ASSERT_TRUE(waitState(StateId::ShortholdLeave));
  sim->setPacketSize(300);
  sim->setConnectionId("43");
  sim->sendReconnect();
  ASSERT_TRUE(waitEvent(eMsg_ResumeInterface)) << lastLog();
  ASSERT_TRUE(waitState(StateId::ModemReady));
  sendPacket("re");
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  EXPECT_EQ(sim->framesIn().back().params, "I43");
  request(eMsg_NetworkCapabilities);
  // Waits for a second capabilities event and reads the newest one with back().
  ASSERT_TRUE(waitEvent(eMsg_NetworkCapabilities, 2));
  RDNCapabilities c{};
  std::memcpy(&c, core.all(eMsg_NetworkCapabilities).back().buffer.data(), sizeof c);
  EXPECT_EQ(c.mtu, 265u);
}

// Closes are counted from the start of each pass, since the core's events are not cleared between
// passes; an unanswered disconnect ends only when the close wait is advanced.
TEST_F(NorcomTest, CloseWhileConnectedEndsOnTheResponseOrAfterItsWait) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    sim->setDisconnectAnswer(answered);
    const std::size_t closes = core.count(eMsg_CloseInterface);
    bringUp();
    request(eMsg_CloseInterface);
    ASSERT_TRUE(waitState(StateId::CloseModem));
    ASSERT_TRUE(eventually([&] { return sim->count("<- frame 'e'") >= 1u; })) << lastLog();
    if (!answered) advance(norcom::kCloseWaitMs);
    ASSERT_TRUE(waitEvent(eMsg_CloseInterface, closes + 1)) << lastLog();
    EXPECT_EQ(core.count(eMsg_CloseInterface), closes + 1);
    stop();
    sim->clearLog();
  }
}

// Before the line is opened the status reads out of range and transmitter off ("0101"), and the
// close is confirmed at once with eOK and no buffer.
TEST_F(NorcomTest, CloseBeforeTheConnectionIsAnsweredAtOnce) {
  ASSERT_EQ(start(), eOperationPending);
  request(eMsg_NetworkStatus);
  ASSERT_TRUE(waitEvent(eMsg_NetworkStatus));
  EXPECT_EQ(lastStatus(core), "0101");
  request(eMsg_CloseInterface);
  ASSERT_TRUE(waitEvent(eMsg_CloseInterface));
  EXPECT_EQ(core.all(eMsg_CloseInterface)[0].rc, eOK);
  EXPECT_TRUE(core.all(eMsg_CloseInterface)[0].buffer.empty());
}

// Init alone writes nothing to the modem and handles no line event; the line is opened only at the
// end, after the quiet is checked.
TEST_F(NorcomTest, InitReturnsPendingAndTheLineStaysQuietUntilThePoll) {
  ASSERT_EQ(start(), eOperationPending);
  drain();
  EXPECT_TRUE(sim->log().empty());
  EXPECT_EQ(ctx().lineEventsHandled.load(), 0u);
  openLine();
}

struct ConfigCase {
  const char* name;
  Settings settings;
  const char* key;
  bool invalid = false;  // there, but refused: not reported as missing
};

class NorcomConfig : public NorcomTest, public ::testing::WithParamInterface<ConfigCase> {};

// Each row expects exactly one failed open, with eErrTimeout and a buffer of sizeof(u"ConnInt3"),
// which is 9 UTF-16 units including the terminator, or 18 bytes.
TEST_P(NorcomConfig, AKeyThatCannotBeReadFailsTheStartOnce) {
  const ConfigCase& c = GetParam();
  ASSERT_EQ(start(c.settings), eOperationPending);
  advance(norcom::kStartupPollMs);
  ASSERT_TRUE(waitEvent(eMsg_OpenInterface)) << lastLog();
  ASSERT_TRUE(waitState(StateId::CloseModem));
  drain();
  const auto open = core.all(eMsg_OpenInterface);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].rc, eErrTimeout);
  EXPECT_EQ(open[0].buffer.size(), sizeof(u"ConnInt3"));
  if (c.key != nullptr) {
    // An invalid value must log the first event string and a missing one the second; each row also
    // rules out the other, so a refused value is never reported as missing.
    const std::string event = c.invalid ? "EVENT 0x800200C9" : "EVENT 0x800200CF";
    const std::string other = c.invalid ? "EVENT 0x800200CF" : "EVENT 0x800200C9";
    EXPECT_TRUE(env.logged(event) && env.logged(c.key)) << c.name << env.log();
    EXPECT_FALSE(env.logged(other)) << c.name;
    EXPECT_FALSE(env.logged("commport initialized")) << "no line opened with unset values";
  }
}

// Default settings with the one member, chosen through the pointer to member, emptied.
Settings without(std::string Settings::*key) {
  Settings s;
  s.*key = "";
  return s;
}
// Default settings with one member set to the given value.
Settings with(std::string Settings::*key, const std::string& value) {
  Settings s;
  s.*key = value;
  return s;
}

// 16777216 and 0x1000000 are one past 16777215, the largest 24-bit value; the 128-character port
// is expected as missing rather than invalid, and the unknown line has no key, so no log is
// checked for it.
INSTANTIATE_TEST_SUITE_P(
    Table, NorcomConfig,
    ::testing::Values(
        ConfigCase{"no port", without(&Settings::serialPort), "SerialPort"},
        ConfigCase{"no gateway", without(&Settings::gatewayMan), "GatewayMAN"},
        ConfigCase{"no terminal", without(&Settings::terminalMan), "TerminalMAN"},
        ConfigCase{"no address", without(&Settings::x121), "X121Address"},
        ConfigCase{"gateway past 24 bits", with(&Settings::gatewayMan, "16777216"), "GatewayMAN", true},
        ConfigCase{"terminal past 24 bits", with(&Settings::terminalMan, "4294967295"), "TerminalMAN", true},
        ConfigCase{"hexadecimal past 24 bits", with(&Settings::gatewayMan, "0x1000000"), "GatewayMAN", true},
        ConfigCase{"port of 128 characters", with(&Settings::serialPort, std::string(128, 'p')), "SerialPort"},
        ConfigCase{"gateway with an octal 8", with(&Settings::gatewayMan, "0789"), "GatewayMAN", true},
        ConfigCase{"gateway of letters", with(&Settings::gatewayMan, "abc"), "GatewayMAN", true},
        ConfigCase{"hexadecimal without digits", with(&Settings::terminalMan, "0x"), "TerminalMAN", true},
        ConfigCase{"terminal with a sign", with(&Settings::terminalMan, "-9"), "TerminalMAN", true},
        ConfigCase{"terminal with a blank inside", with(&Settings::terminalMan, "12 34"), "TerminalMAN", true},
        ConfigCase{"gateway of 33 digits", with(&Settings::gatewayMan, "111111111111111111111111111111111"),
                   "GatewayMAN", true},
        ConfigCase{"gateway of 70 digits", with(&Settings::gatewayMan, std::string(70, '1')), "GatewayMAN", true},
        ConfigCase{"unknown line", with(&Settings::serialPort, "No Such Modem"), nullptr}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "no port" becomes "no_port".
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Each of the three pieces is a received frame that is answered and reported, yet the core's
// packet list gets one joined packet.
TEST_F(NorcomTest, ThreePiecesMakeOnePacket) {
  bringUp();
  sim->setPieces(3);
  sendPacket("abcdefghi");
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  EXPECT_EQ(core.packetList()[0], "abcdefghi");
  ASSERT_TRUE(eventually([&] { return sim->count("<- frame 't'") == 3; }));
  EXPECT_EQ(core.count(eMsg_PacketReceived), 3u);
}

// A wrong sender and the error byte are each answered with a 't' frame but never reach the core,
// so "four" is the second packet in the list.
TEST_F(NorcomTest, HeaderTypesAndBadHeaders) {
  bringUp();
  sim->setHeaderType(2);
  sendPacket("two");
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  EXPECT_EQ(core.packetList()[0], "two");
  sim->setHeaderType(4);
  // A wrong sender and the error byte: answered, dropped.
  sim->wrongManNext(1);
  sendPacket("wrong");
  ASSERT_TRUE(eventually([&] { return sim->count("<- frame 't'") == 2; })) << lastLog();
  sim->errorByteNext(1);
  sendPacket("error");
  ASSERT_TRUE(eventually([&] { return sim->count("<- frame 't'") == 3; })) << lastLog();
  sendPacket("four");
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 2; })) << lastLog();
  EXPECT_EQ(core.packetList()[1], "four");
  EXPECT_TRUE(env.logged("MANGLED PACKET!!!"));
  EXPECT_TRUE(env.logged("--> Error Bit set in MPAK header <--"));
}

// Before the connection a packet fails with eErrNotInitialized; after a fresh bring-up one byte
// over kMaxPacketLength fails with eErrInvalidParameter, the second failure since events are not
// cleared.
TEST_F(NorcomTest, PacketLimitsAndPacketsBeforeTheConnection) {
  ASSERT_EQ(start(), eOperationPending);
  sendPacket("early");
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitFailed));
  EXPECT_EQ(core.all(eMsg_PacketTransmitFailed)[0].rc, eErrNotInitialized);
  stop();
  bringUp();
  sendPacket(std::string(norcom::kMaxPacketLength + 1, 'x'));
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitFailed, 2));
  EXPECT_EQ(core.all(eMsg_PacketTransmitFailed)[1].rc, eErrInvalidParameter);
}

// The MTU the core is told is what the driver lets through, and every
// packet it lets through comes back whole in a received frame: the modem's
// packet size bounds it, and so does the receive buffer when the modem's
// packet size is larger.
TEST_F(NorcomTest, PacketsUpToTheReportedMtuGoOutAndComeBack) {
  for (const int size : {512, 8000}) {
    SCOPED_TRACE(size);
    sim->setPacketSize(size);
    core.clear();
    bringUp();
    const auto caps = core.all(eMsg_NetworkCapabilities);
    ASSERT_EQ(caps.size(), 1u);
    RDNCapabilities c{};
    std::memcpy(&c, caps[0].buffer.data(), sizeof c);
    // For 512 the MTU is 512 - 35 = 477; for 8000 it is 7965 unless kMaxReceivePayload is smaller,
    // in which case the receive buffer bounds it.
    EXPECT_EQ(c.mtu, static_cast<std::uint32_t>(std::min(size - 35, norcom::kMaxReceivePayload)));
    // One byte over the MTU fails without reaching the modem, as the single 'd' count below
    // confirms.
    sendPacket(std::string(c.mtu + 1, 'x'));
    ASSERT_TRUE(waitEvent(eMsg_PacketTransmitFailed));
    EXPECT_EQ(core.all(eMsg_PacketTransmitFailed)[0].rc, eErrInvalidParameter);
    const std::string largest(c.mtu, 'y');
    sendPacket(largest);
    ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
    EXPECT_EQ(core.packetList()[0], largest);
    ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted));
    EXPECT_EQ(sim->count("<- frame 'd'"), 1u) << "nothing above the MTU reached the modem";
    EXPECT_FALSE(env.logged("Frame longer than the receive buffers dropped"));
    stop();
    sim->clearLog();
  }
}

// frames[3] is the first data frame after 'X', 'C' and 'c'; its id parameter is expected to be cut
// to 254 digits.
TEST_F(NorcomTest, ALongConnectionIdIsCutToTheParameterLimit) {
  // As long as the parameters of a frame allow, longer than a value the
  // driver keeps.
  sim->setConnectionId(std::string(norcom::kMaxParameters - 7, '7'));
  bringUp();
  sendPacket("id");
  ASSERT_TRUE(eventually([&] { return sim->count("<- frame 'd'") == 1; })) << lastLog();
  const auto frames = sim->framesIn();
  EXPECT_EQ(frames[3].params, "I" + std::string(254, '7'));
}

// The unsupported request is sent last and only its answer is waited for, so the earlier three are
// expected to be answered by then.
TEST_F(NorcomTest, RequestsOfTheSharedTable) {
  bringUp();
  request(eMsg_NetworkStatus);
  request(eMsg_NetworkSpecific);
  request(eMsg_OpenInterface);
  request(eMsg_SignalStrength);  // not in the table
  ASSERT_TRUE(waitEvent(eMsg_SignalStrength));
  EXPECT_EQ(lastStatus(core), "0000");
  const auto spec = core.all(eMsg_NetworkSpecific);
  ASSERT_EQ(spec.size(), 1u);
  // The UTF-16 buffer is read as size / 2 characters.
  const std::u16string text(reinterpret_cast<const char16_t*>(spec[0].buffer.data()), spec[0].buffer.size() / 2);
  EXPECT_NE(text.find(u"31102"), std::u16string::npos);
  // An open while already open is refused with eErrFailed; a message not in the table gets
  // eErrNotSupported.
  EXPECT_EQ(core.all(eMsg_OpenInterface).back().rc, eErrFailed);
  EXPECT_EQ(core.all(eMsg_SignalStrength).back().rc, eErrNotSupported);
}

class NorcomWithoutTrace : public NorcomTest {
 protected:
  // Set for this suite only and restored after it, so the other suites load the complete trace
  // library.
  static void SetUpTestSuite() { traceLibrary = zantest::TraceLibrary::Missing; }
  static void TearDownTestSuite() { traceLibrary = zantest::TraceLibrary::Complete; }
};

TEST_F(NorcomWithoutTrace, NetworkSpecificIsAnsweredWithPlainInserts) {
  bringUp();
  request(eMsg_NetworkSpecific);
  ASSERT_TRUE(waitEvent(eMsg_NetworkSpecific));
  const auto spec = core.all(eMsg_NetworkSpecific)[0];
  const std::u16string text(reinterpret_cast<const char16_t*>(spec.buffer.data()), spec.buffer.size() / 2);
  // Without the trace library the answer is the inserts alone, joined by spaces.
  EXPECT_EQ(text, u"9 7 31102");
}

// After the reset request 'X' goes unanswered, the first reset wait sends a second ENQ, and the
// second reset wait fails the open with a time-out.
TEST_F(NorcomTest, NoResetIndicationAsksOnceMoreThenGivesUp) {
  sim->setResetIndication(false);
  ASSERT_EQ(start(), eOperationPending);
  openLine();
  advance(norcom::kStartupPollMs);
  ASSERT_TRUE(sim->waitForCount("<- frame 'X'", 1, 5000));
  advance(norcom::kResetWaitMs);
  ASSERT_TRUE(sim->waitForCount("<- ENQ", 2, 5000)) << lastLog();
  advance(norcom::kResetWaitMs);
  ASSERT_TRUE(waitEvent(eMsg_OpenInterface)) << lastLog();
  EXPECT_EQ(core.all(eMsg_OpenInterface)[0].rc, eErrTimeout);
}

// Without a reset indication the start ends at the reset wait and one
// frame's reply waits after the reset request, to the millisecond, however
// the modem treats the ENQ that asks after the reset: answered at once, or
// only after some of its resends.
TEST_F(NorcomTest, NoResetIndicationEndsTheStartAtItsBound) {
  sim->setResetIndication(false);
  for (const std::uint32_t lost : {0u, 1u, 3u}) {
    SCOPED_TRACE(std::to_string(lost) + " ENQs lost");
    core.clear();
    sim->clearLog();
    // The simulator's byte count carries over between passes, so this pass's bytes are measured
    // from here.
    const std::uint64_t written = sim->bytesWritten();
    ASSERT_EQ(start(), eOperationPending);
    openLine();
    advance(norcom::kStartupPollMs);
    ASSERT_TRUE(sim->waitForCount("<- frame 'X'", 1, 5000)) << lastLog();
    // The modem's reply to the reset request taken in, not left for the
    // ENQ's wait; the reset wait is armed now, at this time on the clock.
    ASSERT_TRUE(eventually([&] {
      return sim->idle() && written + ctx().rxBytesTaken.load() >= sim->bytesWritten();
    })) << lastLog();
    drain();
    // Set only after the reset reply is taken in, so the losses fall on the ENQ sent at the end of
    // the reset wait.
    sim->loseEnqNext(static_cast<int>(lost));
    const std::uint32_t w = waits();
    advance(norcom::kResetWaitMs);
    // Each lost ENQ's reply wait is ended by hand, and the driver sends the ENQ again.
    for (std::uint32_t k = 1; k <= lost; ++k) {
      ASSERT_TRUE(sim->waitForCount("-- ENQ lost", k, 5000)) << lastLog();
      timeOutWait(w + k);
    }
    // Answered: the driver is done with the ENQ.
    ASSERT_TRUE(sim->waitForCount("<- ENQ", 2 + lost, 5000)) << lastLog();
    // One reply wait per ENQ sent: the lost ones and the one answered, so w + 1 + lost.
    ASSERT_TRUE(eventually([&] { return !ctx().inReplyWait.load() && waits() == w + 1 + lost; })) << lastLog();
    // From the reset request: the reset wait and the ENQ's time so far.
    const std::uint32_t spent = norcom::kResetWaitMs + lost * norcom::kAckWaitMs;
    // One millisecond short of kResetBoundMs from the reset request: the open must not have failed
    // yet, and the next millisecond must fail it.
    advance(norcom::kResetBoundMs - spent - 1);
    drain();
    EXPECT_EQ(core.count(eMsg_OpenInterface), 0u) << "not before the bound";
    advance(1);
    ASSERT_TRUE(waitEvent(eMsg_OpenInterface)) << lastLog();
    EXPECT_EQ(core.all(eMsg_OpenInterface)[0].rc, eErrTimeout);
    EXPECT_EQ(core.count(eMsg_AdapterInitialized), 0u);
    stop();
  }
}


// A modem port another program holds ends the open at once as a port error,
// not as the time-out of a modem that never answered.
TEST_F(NorcomTest, AModemPortHeldByAnotherProgramIsReportedAsAPortError) {
  plat::DWORD err = 0;
  // Opening the modem's path first makes the driver's open meet a port held elsewhere, so the open
  // fails with eErrCommPort and no frame is sent.
  auto other = plat::SerialDevice::open(sim->slavePath(), &err);  // the other program
  ASSERT_TRUE(other) << err;
  ASSERT_EQ(start(), eOperationPending);
  openLine();
  ASSERT_TRUE(waitEvent(eMsg_OpenInterface)) << lastLog();
  const auto open = core.all(eMsg_OpenInterface);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].rc, eErrCommPort);
  EXPECT_EQ(framesIn(), "");
}

}  // namespace
}  // namespace nrtest
