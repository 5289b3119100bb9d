// The dial-up driver on the manual clock against the simulated modem and
// gateway.
#include <cstring>

#include "ps_fixture.h"

namespace pstest {
namespace {

// The first packet after a connect goes as type 0xDF with the 14-byte address in front; kAddress
// is the BCD of defaultKeys' 1, 919, 555 and 1234. Once the gateway echoes that frame, packets go
// as type 0xBB with no address.
TEST_F(DialDriverTest, DialsAnnouncesItsAddressAndCarriesPackets) {
  ASSERT_TRUE(start()) << env.log();
  ASSERT_TRUE(connected()) << env.log();
  EXPECT_EQ(dials(), 1u);
  EXPECT_EQ(frame.count(eRdn_SuspendResume, eRdn_Resume), 1u);
  ASSERT_EQ(frame.count(eRdn_NetworkCapabilities), 1u);

  // The first packet goes as an address frame; the queue waits for the echo.
  sendPacket("hello");
  // packetList holds the packets handed up to the frame; hello is there because the simulated
  // gateway sends it back.
  ASSERT_TRUE(eventually([&] { return frame.packetList().size() == 1; })) << env.log();
  EXPECT_EQ(frame.packetList()[0], "hello");
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0], body(0xDF, "hello", true));
  EXPECT_GE(frame.count(eMsg_PacketReceived), 1u);
  EXPECT_GE(frame.count(eMsg_PacketTransmitted), 1u);

  // After the echo: plain data frames.
  sendPacket(std::string("\x7E\x7D", 2));
  ASSERT_TRUE(eventually([&] { return frame.packetList().size() == 2; }));
  // The bytes 0x7E and 0x7D, which the road test names flag and escape, come back intact; frames()
  // holds the bodies as the gateway decoded them.
  EXPECT_EQ(frames().back(), body(0xBB, std::string("\x7E\x7D", 2)));
  EXPECT_EQ(frame.packetList()[1], std::string("\x7E\x7D", 2));
}

// With connect-retries 2 the busy line is dialled three times. In each redial report, v1 is the
// retry interval in seconds. v2 holds the attempt in its upper 16 bits and the retry count in its
// lower: 0x10002, then 0x20002. The third report carries the failure instead.
TEST_F(DialDriverTest, FailedDialsRetryThenTheOpenFails) {
  sim->setDialResult(pssim::DialResult::Busy);
  ASSERT_TRUE(start()) << env.log();
  // Three dials in all, ten seconds apart.
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_OpenResult) == 1; }, 500)) << env.log();
  EXPECT_EQ(dials(), 3u);
  auto redials = frame.all(eMsg_RedialAttempt);
  ASSERT_EQ(redials.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(redials[i].rc, eOK);
    EXPECT_EQ(redials[i].v1, 10);
    EXPECT_EQ(redials[i].v2, ((i + 1) << 16) | 2);
  }
  EXPECT_EQ(redials[2].rc, eErrModemConnectFailed);
  EXPECT_EQ(frame.all(eRdn_OpenResult)[0].rc, eErrModemConnectFailed);
  // The close is reported after the open result, from the serializer.
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Close) >= 1; }, 500)) << env.log();
  EXPECT_EQ(frame.count(eRdn_Close), 1u);
}

// After 30 one-second steps the call is still up; 250 ms steps then find the drop at the idle
// limit. The redial from short hold announces the address again with a 0xDF frame.
TEST_F(DialDriverTest, IdleDropsIntoShortHoldAndTheNextPacketRedials) {
  Keys k = defaultKeys();
  k["short-hold-timeout"] = "30";
  bringUp(k);
  // Idle for 30 s: still up; by 31 s the call is dropped.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(step(1000)) << env.log();
  EXPECT_TRUE(sim->online());
  ASSERT_TRUE(advanceUntil([&] { return !sim->online(); }, 250)) << env.log();
  ASSERT_TRUE(waitEvent(eRdn_SuspendResume, 1, eRdn_Suspend));
  // A packet redials; the address is announced again with it.
  sendPacket("again");
  ASSERT_TRUE(advanceUntil([&] { return frame.packetList().size() == 2; }, 100)) << env.log();
  EXPECT_EQ(dials(), 2u);
  EXPECT_EQ(frames().back(), body(0xDF, "again", true));
  // Every change of state is logged once, with the interface's section.
  for (const char* change : {"Disabled -> Initialized", "Initialized -> Connecting", "Connecting -> Ready",
                             "Ready -> ShortHold", "ShortHold -> Ready"}) {
    EXPECT_EQ(env.count(std::string("ConnInt7: DialDriver state ") + change + "\n"), 1) << change << env.log();
  }
  // Five changes in all, so none beyond the listed path was logged.
  EXPECT_EQ(env.count("DialDriver state "), 5) << env.log();
}

// The terminate frame is the second one the gateway reads, after bringUp's address frame: type
// 0xEE with no payload. The eight later one-second ticks must not add a second Closed.
TEST_F(DialDriverTest, CloseSendsTheTerminateFrameHangsUpAndReportsClosedOnce) {
  bringUp();
  request(eRdn_Close);
  ASSERT_TRUE(waitFrames(2));
  EXPECT_EQ(frames().back(), body(0xEE, ""));
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Closed) >= 1; })) << env.log();
  EXPECT_FALSE(sim->online());
  // Later ticks report nothing more.
  advanceUntil([] { return false; }, 1000, 8);
  EXPECT_EQ(frame.count(eRdn_Closed), 1u);
}

// The gateway's terminate ends the call but not the interface, so no Closed is reported.
TEST_F(DialDriverTest, TheGatewaysTerminateDropsTheCallIntoShortHold) {
  bringUp();
  sim->sendTerminate();
  ASSERT_TRUE(advanceUntil([&] { return !sim->online(); })) << env.log();
  EXPECT_EQ(frame.count(eRdn_Closed), 0u);
}

// With addrinf-retries 2 and addrinf_ack_interval 2, the same address frame goes three times, two
// seconds apart, before the driver asks the core for eRdn_Close.
TEST_F(DialDriverTest, AnUnansweredAddressIsSentAgainThenTheInterfaceCloses) {
  sim->setEchoAddress(false);
  ASSERT_TRUE(start()) << env.log();
  ASSERT_TRUE(connected());
  sendPacket("x");
  ASSERT_TRUE(waitFrames(1));
  // Two resends two seconds apart, then the driver gives up.
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Close) == 1; }, 500)) << env.log();
  ASSERT_EQ(frames().size(), 3u);
  for (const auto& f : frames()) EXPECT_EQ(f, body(0xDF, "x", true));
}

// The gateway answers with a wrong address and then the data echo, two frames out. While the
// address is unconfirmed the echo is not handed up and y is held, so the second frame is the
// resend of x.
TEST_F(DialDriverTest, AWrongAddressEchoKeepsTheDriverWaiting) {
  sim->setWrongAddress(true);
  ASSERT_TRUE(start()) << env.log();
  ASSERT_TRUE(connected());
  sendPacket("x");
  ASSERT_TRUE(waitFrames(1));
  // The data echo comes behind the wrong address: ignored while waiting.
  ASSERT_TRUE(sim->waitForCount(Kind::FrameOut, 2, 5000));
  sendPacket("y");
  ASSERT_TRUE(advanceUntil([&] { return frames().size() >= 2; }, 500));
  EXPECT_TRUE(frame.packetList().empty());
  EXPECT_EQ(frames()[1], body(0xDF, "x", true));  // the resend, not "y"
}

// A silent modem keeps the driver dialling. Sleep value 2 gets no answer and value 1 is refused,
// so exactly one eRdn_SleepMode comes back, with 0xFF00 in v1.
TEST_F(DialDriverTest, SleepIsRefusedWhileConnectingAndAnUnknownValueDoesNothing) {
  sim->setDialResult(pssim::DialResult::Silent);
  ASSERT_TRUE(start()) << env.log();
  ASSERT_TRUE(eventually([&] { return dials() == 1; }));
  request(eRdn_SleepMode, 2);
  request(eRdn_SleepMode, 1);
  ASSERT_TRUE(waitEvent(eRdn_SleepMode));
  auto sleeps = frame.all(eRdn_SleepMode);
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_EQ(sleeps[0].v1, 0xFF00);
}

// When the gateway rings after its terminate, the driver answers and announces the call with an
// empty 0xBB frame. No address goes out, neither then nor with the next packet.
TEST_F(DialDriverTest, TheGatewaysCallBackIsAnsweredAndNeedsNoAddress) {
  bringUp();
  sim->sendTerminate();
  ASSERT_TRUE(advanceUntil([&] { return !sim->online(); })) << env.log();
  sim->ring(3);
  ASSERT_TRUE(advanceUntil([&] { return sim->online(); }, 100)) << env.log();
  ASSERT_TRUE(waitEvent(eRdn_SuspendResume, 2, eRdn_Resume));
  // The call is announced with an empty frame, a data frame since the
  // gateway placed the call.
  ASSERT_TRUE(eventually([&] { return frames().back() == body(0xBB, ""); })) << env.log();
  sendPacket("cb");
  ASSERT_TRUE(eventually([&] { return frame.packetList().size() == 2; })) << env.log();
  EXPECT_EQ(frames().back(), body(0xBB, "cb"));
}

// 299 is no request the driver knows, so it answers eRdn_NotSupported with 299 as subtype.
// NetworkSpecific returns the ModemCapabilities of defaultKeys, 0xC1, in v1.
TEST_F(DialDriverTest, RequestsOfTheCore) {
  bringUp();
  request(eMsg_NetworkStatus);
  request(eMsg_NetworkSpecific);
  request(static_cast<eMsg>(299));
  ASSERT_TRUE(waitEvent(eRdn_NotSupported));
  ASSERT_TRUE(waitEvent(eMsg_NetworkStatus));
  ASSERT_TRUE(waitEvent(eMsg_NetworkSpecific));
  EXPECT_EQ(frame.all(eRdn_NotSupported)[0].subtype, 299);
  EXPECT_EQ(frame.all(eMsg_NetworkSpecific)[0].v1, 0xC1);
  auto st = frame.all(eMsg_NetworkStatus)[0];
  ASSERT_EQ(st.buffer.size(), sizeof(RDNNetworkStatus));
}

// With the transmitter off, packets are held, not dropped: the gateway reads nothing new and the
// status shows transmitterOff 1. Once it is turned on, both go out in order behind bringUp's first
// packet.
TEST_F(DialDriverTest, WhileTheTransmitterIsOffPacketsWaitAndGoOutInOrderAfterward) {
  bringUp();
  const std::size_t before = frames().size();
  request(eRdn_Transmitter, 0);
  ASSERT_TRUE(waitEvent(eRdn_InterfaceStatus, 1, eRdn_TransmitterOff));
  sendPacket("one");
  sendPacket("two");
  request(eMsg_NetworkStatus);
  ASSERT_TRUE(waitEvent(eMsg_NetworkStatus));
  auto st = frame.all(eMsg_NetworkStatus)[0];
  ASSERT_EQ(st.buffer.size(), sizeof(RDNNetworkStatus));
  RDNNetworkStatus status;
  std::memcpy(&status, st.buffer.data(), sizeof status);
  EXPECT_EQ(status.transmitterOff, 1u);
  EXPECT_EQ(frames().size(), before);
  request(eRdn_Transmitter, 1);
  ASSERT_TRUE(waitEvent(eRdn_InterfaceStatus, 1, eRdn_TransmitterOn));
  ASSERT_TRUE(eventually([&] { return frame.packetList().size() == 3; })) << env.log();
  EXPECT_EQ(frame.packetList()[1], "one");
  EXPECT_EQ(frame.packetList()[2], "two");
  EXPECT_EQ(frames().size(), before + 2);
}

// With auto-reconnect a lost carrier is redialled without a packet. The first redial report says
// eOperationPending rather than eOK, and a second Resume follows.
TEST_F(DialDriverTest, AutoReconnectRedialsAfterALostCarrier) {
  Keys k = defaultKeys();
  k["auto-reconnect"] = "1";
  bringUp(k);
  sim->dropCarrier();
  ASSERT_TRUE(advanceUntil([&] { return dials() == 2 && sim->online(); }, 100)) << env.log();
  auto redials = frame.all(eMsg_RedialAttempt);
  ASSERT_GE(redials.size(), 1u);
  EXPECT_EQ(redials[0].rc, eOperationPending);
  ASSERT_TRUE(waitEvent(eRdn_SuspendResume, 2, eRdn_Resume));
}

// Nineteen 100 ms steps come to 1.9 s, short of the 2 s shutdown tick, so the Closed here comes
// from the gateway's terminate, not from the hang-up.
TEST_F(DialDriverTest, TheGatewaysTerminateWhileShuttingDownEndsTheInterface) {
  bringUp();
  request(eRdn_Close);
  ASSERT_TRUE(waitFrames(2));
  ASSERT_EQ(frames().back(), body(0xEE, ""));
  sim->sendTerminate();
  // Closed before the first shutdown tick (2 s) would hang up; the clock
  // moves slowly enough for the modem to answer within the hang-up's waits.
  for (int i = 0; i < 19 && frame.count(eRdn_Closed) == 0; ++i) ASSERT_TRUE(step(100)) << env.log();
  ASSERT_TRUE(waitEvent(eRdn_Closed)) << env.log();
  EXPECT_FALSE(sim->online());
}

// A SerialPort the provider does not list fails the open with eErrModemInitFailed before any dial.
// The driver asks for the close itself, and the core's close still ends it with just one open
// result.
TEST_F(DialDriverTest, AModemLineThatCannotBeSetUpFailsTheOpenOnce) {
  Keys k = defaultKeys();
  k["SerialPort"] = "No Such Modem";
  ASSERT_TRUE(start(k)) << env.log();
  ASSERT_TRUE(waitEvent(eRdn_OpenResult)) << env.log();
  EXPECT_EQ(frame.all(eRdn_OpenResult)[0].rc, eErrModemInitFailed);
  ASSERT_TRUE(waitEvent(eRdn_Close));
  EXPECT_EQ(dials(), 0u);
  // The core's close ends it.
  request(eRdn_Close);
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Closed) == 1; })) << env.log();
  EXPECT_EQ(frame.count(eRdn_OpenResult), 1u);
}

// DriverInit returns 0 and leaves the driver null, so start() reports false; psconfig_test shows
// an absent DialString failing the load.
TEST_F(DialDriverTest, AMissingKeyFailsTheStart) {
  Keys k = defaultKeys();
  k.erase("DialString");
  EXPECT_FALSE(start(k));
  EXPECT_EQ(driver, nullptr);
}

}  // namespace
}  // namespace pstest
