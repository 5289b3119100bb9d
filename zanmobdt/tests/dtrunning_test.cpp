// The running link against the simulated modem: packets both ways, the
// transmit failures, flow control, requests and their replies, sleep,
// the transmitter, the close, and a modem that vanishes.
#include <cstring>

#include "dt_fixture.h"

namespace {

using namespace dttest;
using dtsim::Bytes;

// Brings the link up with a UserHeader and sends three payloads: a word, five binary bytes and
// 1500 bytes. Each must come back in order, with one transmitted and one received status for each
// of the three.
TEST_F(DTDriverTest, PacketsTravelBothWaysAsDataSdus) {
  Rig& r = up({{"UserHeader", "192.168.1.7"}});
  const std::string payloads[] = {"hello", std::string("\x01\x04\x10\x11\x13", 5), std::string(1500, 'x')};
  for (const auto& p : payloads) sendPacket(r, p);
  // runUntil waits for all three echoes. If it fails, tail() adds the recent trace to the message.
  ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 3; })) << tail();
  EXPECT_EQ(r.posted.received(), (std::vector<std::string>(std::begin(payloads), std::end(payloads))));
  EXPECT_EQ(r.posted.count(eRdn_PacketStatus, eRdn_PacketTransmitted), 3u);
  EXPECT_EQ(r.posted.count(eRdn_PacketStatus, eRdn_PacketReceived), 3u);
  // The data SDU: '1' '@', the header length and the header bytes.
  const auto sdus = r.sim->sdusIn();
  // The last three SDUs the simulator saw are the three data SDUs, so size() - 3 picks the first
  // payload's.
  const Bytes& first = sdus[sdus.size() - 3].body;
  // The header is the UserHeader address as four bytes: 192, 168, 1 and 7 give C0 A8 01 07. The
  // length field before them reads 00 04.
  EXPECT_EQ(dtsim::hex(Bytes(first.begin(), first.begin() + 8)), "31 40 00 04 C0 A8 01 07");
  // The driver's state is read under the serializer lock, so the checks below do not race the
  // driver's own thread.
  SerializerLock g(*r.serializer);
  // Once every packet is confirmed, no time-out is left on the list and the list stops ticking.
  EXPECT_EQ(r.dt().timeouts().outstanding(), 0);
  EXPECT_FALSE(r.dt().timeouts().ticking());  // idle: no tick
}

TEST_F(DTDriverTest, RoutingAddsItsByte) {
  dtsim::Options o;
  o.routing = true;
  // Routing is turned on in the simulator, and NetworkVersion is set in the keys; both shape the
  // data SDU's header.
  Rig& r = up({{"NetworkVersion", "5000"}}, o);
  sendPacket(r, "routed");
  ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 1; })) << tail();
  EXPECT_EQ(r.posted.received()[0], "routed");
  const Bytes body = r.sim->sdusIn().back().body;
  // In the routed case the length field reads 00 03, and the four bytes after it are compared
  // exactly as they stand.
  EXPECT_EQ(dtsim::hex(Bytes(body.begin(), body.begin() + 8)), "31 40 00 03 54 45 31 31");
}

// Each row arms three failures of one code on data SDUs. With SendRetries 2, a retried code gives
// 1 + 2 = 3 writes before the final failure; a code that is not retried gives one write. 'D' is
// retried only under PELMOTT.PRO, and rows E and J also post a single hardware event, with value 0
// and 5.
TEST_F(DTDriverTest, TransmitFailuresOnDataSdus) {
  struct Case {
    char code;
    const char* profile;
    std::size_t writes;    // of the data SDU, with SendRetries 2 and three failures
    bool failureEvent;     // the core learns the packet was not sent
    std::int32_t hardware;  // -1 none
  } cases[] = {
      {'A', "PELMOTT.PRO", 3, true, -1},  {'B', "PELMOTT.PRO", 3, true, -1},
      {'D', "PELMOTT.PRO", 3, true, -1},  {'D', "OTHER.PRO", 1, true, -1},
      {'C', "PELMOTT.PRO", 1, true, -1},  {'E', "PELMOTT.PRO", 1, true, 0},
      {'J', "PELMOTT.PRO", 1, true, 5},   {'H', "PELMOTT.PRO", 3, true, -1},
      {'?', "PELMOTT.PRO", 1, true, -1},
  };
  // Each row gets its own rig and stops it at the end, so no state carries over to the next row.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.code) + " " + c.profile);
    Rig& r = up({{"SendRetries", "2"}, {"ProfileFilename", c.profile}});
    r.sim->xfailFor("1@", c.code, 3);
    sendPacket(r, "payload");
    // A bound of 120000 ms gives every retry room to fail before the packet's failure is posted.
    ASSERT_TRUE(runUntil([&] { return r.posted.count(eMsg_PacketTransmitFailed) > 0; }, 120000)) << tail();
    EXPECT_EQ(r.sim->count("1@"), c.writes);
    EXPECT_EQ(r.posted.count(eRdn_PacketStatus, eRdn_PacketTransmitted), 0u);
    EXPECT_EQ(r.posted.count(eMsg_PacketTransmitFailed), 1u);
    const auto hw = r.posted.of(eRdn_HardwareEvent);
    if (c.hardware < 0) {
      EXPECT_TRUE(hw.empty());
    } else {
      ASSERT_EQ(hw.size(), 1u);
      EXPECT_EQ(hw[0].v1, c.hardware);
    }
    // A failed packet leaves the link running in STE_Initialized; it does not restart.
    EXPECT_EQ(stateOf(r), dtstate::STE_Initialized);
    r.stop();
  }
}

TEST_F(DTDriverTest, AnUnansweredDataSduFailsAfterTimeout3) {
  Rig& r = up();
  // The modem leaves exactly one data SDU unanswered.
  r.sim->silentFor("1@", 1);
  sendPacket(r, "lost");
  ASSERT_TRUE(r.sim->waitForCommand("1@"));
  seconds(20);  // Timeout3 20 s: expires on the 21st tick
  // The time-out list's own clock must stand at 20000 ms before the check. That way, no failure is
  // seen exactly at the twentieth second.
  ASSERT_TRUE(listClockAt(r, 20000));
  EXPECT_EQ(r.posted.count(eMsg_PacketTransmitFailed), 0u);
  seconds(1);
  // The next tick ends the time-out, and the failure is posted with eErrFailed.
  ASSERT_TRUE(eventually([&] { return r.posted.count(eMsg_PacketTransmitFailed) == 1; }));
  EXPECT_EQ(r.posted.of(eMsg_PacketTransmitFailed)[0].rc, eErrFailed);
}

TEST_F(DTDriverTest, MaxOutstandingPacketsThrottlesWithOrWithoutCongestionEvents) {
  struct Case {
    const char* max;
    int packets;
    std::size_t congested;
  } cases[] = {{"2", 2, 0}, {"8", 8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    Rig& r = up({{"MaxOutstandingPackets", c.max}});
    // Every data SDU in the row stays unanswered, so none of them frees a slot.
    r.sim->silentFor("1@", c.packets);
    // One packet more than the limit is sent, and the throttle must hold the last one.
    for (int i = 0; i < c.packets + 1; ++i) sendPacket(r, "p" + std::to_string(i));
    // The wait is for as many data SDUs as the limit allows.
    ASSERT_TRUE(r.sim->waitForCommand("1@", static_cast<std::size_t>(c.packets)));
    runUntil([] { return false; }, 0);
    {
      SerializerLock g(*r.serializer);
      EXPECT_TRUE(r.dt().throttled);
    }
    EXPECT_EQ(r.sim->count("1@"), static_cast<std::size_t>(c.packets));  // the last one is held
    // Limit 2 throttles without a congestion event, while limit 8 posts one; the table covers
    // both.
    EXPECT_EQ(r.posted.count(eMsg_NetworkCongested), c.congested);
    // The silent ones fail after Timeout3; then the held packet goes.
    ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 1; }, 60000)) << tail();
    EXPECT_EQ(r.posted.count(eMsg_PacketTransmitFailed), static_cast<std::size_t>(c.packets));
    // The end of congestion is posted as often as its start: zero times for limit 2, once for
    // limit 8.
    EXPECT_EQ(r.posted.count(eMsg_NetworkNoLongerCongested), c.congested);
    r.stop();
  }
}

// The MTU comes from DatatacMTU. The rows show 2039 and 1500 passing through unchanged, while 2040
// is reported as 2032.
TEST_F(DTDriverTest, MtuOfTheCapabilityRecord) {
  struct Case {
    const char* mtu;
    std::uint32_t expected;
  } cases[] = {{"2039", 2039}, {"2040", 2032}, {"1500", 1500}};
  for (const auto& c : cases) {
    Rig& r = start({{"DatatacMTU", c.mtu}, {"ModemCapabilities", "4"}});
    ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_NetworkCapabilities) == 1; }));
    const auto e = r.posted.of(eRdn_NetworkCapabilities)[0];
    // The event's buffer is the raw RDNCapabilities record; memcpy copies it out so its fields can
    // be read.
    ASSERT_EQ(e.buffer.size(), sizeof(RDNCapabilities));
    RDNCapabilities caps{};
    std::memcpy(&caps, e.buffer.data(), sizeof caps);
    EXPECT_EQ(caps.mtu, c.expected) << c.mtu;
    EXPECT_EQ(caps.capabilities, 4u);
    // lineSpeed is 2400 in every row, whatever the MTU.
    EXPECT_EQ(caps.lineSpeed, 2400u);
    r.stop();
  }
}

// How far the link is when the request comes.
enum class Link { NotReady, NetworkOnly, Running };

// The driver answers these requests itself. Without the capability bit it refuses with
// eErrNotSupported; with the bit but before the link is ready, it refuses with eErrNotInitialized.
// Some types are answered under their own type, others under eRdn_NotSupported with the request's
// type as subtype.
TEST_F(DTDriverTest, RequestsAnsweredAtOnceByCapabilityAndReadiness) {
  struct Case {
    std::int32_t type;
    std::int32_t value1;
    const char* caps;
    Link link;
    std::int32_t replyType;  // the reply's type
    std::int32_t rc;
    std::int32_t replyV1;
  } cases[] = {
      {eMsg_SignalQuality, 0, "0", Link::NotReady, eMsg_SignalQuality, eErrNotSupported, 0},
      {eMsg_SignalQuality, 0, "256", Link::NotReady, eMsg_SignalQuality, eErrNotInitialized, 0},
      {eMsg_NetworkStatus, 0, "0", Link::NotReady, eMsg_NetworkStatus, eErrNotInitialized, 0},
      {eMsg_StatusBlock, 0, "0", Link::NotReady, eMsg_StatusBlock, eErrNotInitialized, 0},
      {eMsg_RFStatistics, 0, "0", Link::NotReady, eMsg_RFStatistics, eErrNotSupported, 0},
      {eMsg_NetworkSpecific, 0, "0", Link::NotReady, eMsg_NetworkSpecific, eErrNotInitialized, 0},
      {eRdn_BatteryStrength, 0, "0", Link::NotReady, eRdn_NotSupported, eErrNotSupported, 0},
      {eRdn_BatteryStrength, 0, "8", Link::NotReady, eRdn_BatteryStrength, eErrNotInitialized, 0},
      {eRdn_BatteryMode, 0, "0", Link::NotReady, eRdn_BatteryMode, eErrNotSupported, 2},
      {eRdn_BatteryMode, 0, "32", Link::NotReady, eRdn_BatteryMode, eErrNotInitialized, 2},
      {eRdn_BatteryMode, 0, "32", Link::Running, eRdn_BatteryMode, eOK, 1},  // on since start-up step 19
      {eRdn_SetBatteryMode, 1, "0", Link::Running, eRdn_SetBatteryMode, eErrNotSupported, 1},
      {eRdn_SetBatteryMode, 0, "32", Link::NotReady, eRdn_SetBatteryMode, eErrNotInitialized, 0},
      {eRdn_SignalStrength, 0, "0", Link::Running, eRdn_NotSupported, eErrNotSupported, 0},
      {eRdn_SignalStrength, 0, "4", Link::NotReady, eRdn_SignalStrength, eErrNotInitialized, 0},
      {eMsg_Logon, 0, "0", Link::Running, eRdn_NotSupported, eErrNotSupported, 0},
      // A refusal carries the request's value1: the frame answers resume
      // or suspend, on or off, by it.
      {eRdn_SleepMode, 1, "0", Link::Running, eRdn_NotSupported, eErrNotSupported, 1},
      {eRdn_Transmitter, 0, "0", Link::Running, eRdn_NotSupported, eErrNotSupported, 0},
      {eRdn_Transmitter, 1, "0", Link::Running, eRdn_NotSupported, eErrNotSupported, 1},
      {eRdn_SuspendResume, eRdn_Resume, "0", Link::Running, eRdn_NotSupported, eErrNotSupported, eRdn_Resume},
      {eRdn_SuspendResume, eRdn_Suspend, "0", Link::Running, eRdn_NotSupported, eErrNotSupported, eRdn_Suspend},
      {eMsg_SignalQuality, 0, "256", Link::NetworkOnly, eMsg_SignalQuality, eErrNotSupported, 0},
      {eMsg_NetworkStatus, 0, "0", Link::NetworkOnly, eMsg_NetworkStatus, eErrNotInitialized, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " caps " + c.caps + " link " + std::to_string(static_cast<int>(c.link)));
    Keys keys{{"ModemCapabilities", c.caps}};
    // The NetworkOnly rows start with this shortened init step list and then wait for
    // STE_Initialized like the running rows.
    if (c.link == Link::NetworkOnly) keys["NCLInitSteps"] = "0 1 22";
    Rig& r = start(keys);
    if (c.link == Link::NotReady) {
      // Silencing the rate probe keeps start-up in STE_TestingBaud, the state the NotReady rows
      // need.
      r.sim->silentFor("4E");
      ASSERT_TRUE(reaches(r, dtstate::STE_TestingBaud));
    } else {
      ASSERT_TRUE(reaches(r, dtstate::STE_Initialized));
    }
    // Earlier replies of the same type are counted first, since start-up may already have posted
    // some.
    const std::size_t before = r.posted.count(c.replyType);
    request(r, c.type, c.value1);
    // With a bound of 0, the reply must come without the clock being run on, that is, at once.
    ASSERT_TRUE(runUntil([&] { return r.posted.count(c.replyType) > before; }, 0)) << tail();
    const auto e = r.posted.of(c.replyType).back();
    EXPECT_EQ(e.rc, c.rc);
    EXPECT_EQ(e.v1, c.replyV1);
    // A refusal under eRdn_NotSupported names the refused request in its subtype.
    if (c.replyType == eRdn_NotSupported) {
      EXPECT_EQ(e.subtype, c.type);
    }
    r.stop();
  }
}

// A power mode of 5 is neither 0 nor 1. It gets no reply, and no SDU goes to the modem.
TEST_F(DTDriverTest, ABadPowerModeGetsNoReply) {
  Rig& r = up({{"ModemCapabilities", "32"}});
  const std::size_t sent = r.sim->sdusIn().size();
  request(r, eRdn_SetBatteryMode, 5);
  request(r, eMsg_NetworkCapabilities);  // a request behind it that is answered
  // The count of 2 includes the capabilities record posted during start-up. The second record
  // shows that the request queued behind the bad one was still handled.
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_NetworkCapabilities) == 2; }, 0));
  EXPECT_EQ(r.posted.count(eRdn_SetBatteryMode), 0u);
  EXPECT_EQ(r.sim->sdusIn().size(), sent);
}

// Each row may replace the simulator's answer, then checks the reply's rc, both values and the
// last command sent.
TEST_F(DTDriverTest, QueriesAnsweredByTheModem) {
  struct Case {
    const char* what;
    std::int32_t type;
    std::int32_t value1;
    const char* caps;
    const char* command;
    Bytes answer;  // empty: the simulator's own
    std::int32_t replyType;
    std::int32_t rc;
    std::int32_t v1, v2;
  } cases[] = {
      {"battery", eRdn_BatteryStrength, 0, "8", "4m", {}, eRdn_BatteryStrength, eOK, 0x5C, 0x5C},
      // Distinct bytes at result + 5 and + 6: the fifth after the result is read.
      {"signal strength", eRdn_SignalStrength, 0, "4", "4k", {'1', 1, 2, 3, 4, 128, 0x99}, eRdn_SignalStrength, eOK, 50, 128},
      {"signal quality", eMsg_SignalQuality, 0, "256", "Z1A", {}, eMsg_SignalQuality, eOK, 0x55, 0},
      {"signal strength failed", eRdn_SignalStrength, 0, "4", "4k", {'2', 'C'}, eRdn_SignalStrength, eErrFailed, 0, 0},
      {"signal strength short", eRdn_SignalStrength, 0, "4", "4k", {'1', 1, 2}, eRdn_SignalStrength, eErrFailed, 0, 0},
      {"power save on", eRdn_SetBatteryMode, 1, "32", "5I1", {}, eRdn_SetBatteryMode, eOK, 1, 0},
      {"power save off", eRdn_SetBatteryMode, 0, "32", "5I0", {}, eRdn_SetBatteryMode, eOK, 0, 0},
      {"power save failed", eRdn_SetBatteryMode, 1, "32", "5I1", {'4'}, eRdn_SetBatteryMode, eErrFailed, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig& r = up({{"ModemCapabilities", c.caps}});
    // Answers are keyed by the command's first two characters, so "5I1" and "5I0" share the "5I"
    // answer.
    if (!c.answer.empty()) r.sim->setResponse(std::string(c.command).substr(0, 2), c.answer);
    request(r, c.type, c.value1);
    ASSERT_TRUE(runUntil([&] { return r.posted.count(c.replyType) == 1; }, 10000)) << tail();
    const auto e = r.posted.of(c.replyType)[0];
    EXPECT_EQ(e.rc, c.rc);
    // For signal strength, v1 is the percentage and v2 the raw byte: raw 128 on the range 0..255
    // gives 50.
    EXPECT_EQ(e.v1, c.v1);
    EXPECT_EQ(e.v2, c.v2);
    // The last command sent carries the argument in full, for example "5I1" for power saving on
    // and "5I0" for off.
    EXPECT_EQ(commands(r).back(), c.command);
    EXPECT_EQ(stateOf(r), dtstate::STE_Initialized);
    r.stop();
  }
}

TEST_F(DTDriverTest, AnUnansweredQueryIsAnsweredFailedOnceAfterTimeout2) {
  Rig& r = up({{"ModemCapabilities", "8"}});
  r.sim->silentFor("4m", 1);
  request(r, eRdn_BatteryStrength);
  // The 30000 ms bound leaves room for Timeout2 to end the query.
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_BatteryStrength) == 1; }, 30000));
  EXPECT_EQ(r.posted.of(eRdn_BatteryStrength)[0].rc, eErrFailed);
  // Five more seconds pass with no second reply, which shows the failed query is answered only
  // once.
  runUntil([] { return false; }, 5000);
  EXPECT_EQ(r.posted.count(eRdn_BatteryStrength), 1u);
}

// Each row gives a percentage. 128 of 0..255 gives 50. With minimum 120 above maximum 20 the scale
// runs backwards: 70 is halfway, 10 clamps to 100 and 130 to 0. Equal bounds give 0, and values
// outside 10..200 clamp to 0 or 100.
TEST_F(DTDriverTest, RssiNormalisation) {
  struct Case {
    int raw, minimum, maximum, pct;
  } cases[] = {{128, 0, 255, 50}, {70, 120, 20, 50}, {10, 120, 20, 100}, {130, 120, 20, 0},
               {5, 10, 200, 0},   {250, 10, 200, 100}, {50, 50, 50, 0},   {255, 0, 255, 100}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeSignalStrength(c.raw, c.minimum, c.maximum), c.pct) << c.raw;
}

TEST_F(DTDriverTest, StatusBlockAndNetworkStatusRecords) {
  // PMR is set to 1 for this rig before the status block, network status and RF statistics are
  // asked for.
  Rig& r = up({{"PMR", "1"}});
  r.sim->setResponse("4e", {'1', 'B', 'Q', 'S'});  // mode 1 / 4: base station, quality, modem state
  request(r, eMsg_StatusBlock);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eMsg_StatusBlock) == 1; }, 10000)) << tail();
  const auto sb = r.posted.of(eMsg_StatusBlock)[0];
  // The status block record is 144 bytes; only its first 16 are compared.
  ASSERT_EQ(sb.buffer.size(), 144u);
  // range 1, tx 1, rx 1, antenna 'A', flow 2, mode 0, base 'B', quality 'Q', state 'S'.
  EXPECT_EQ(dtsim::hex(Bytes(sb.buffer.begin(), sb.buffer.begin() + 16)), "01 01 01 41 02 00 42 51 53 00 02 01 05 00 2A 00");
  request(r, eMsg_NetworkStatus);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eMsg_NetworkStatus) == 1; }, 10000));
  const auto ns = r.posted.of(eMsg_NetworkStatus)[0];
  // The network status reply is a whole RDNNetworkStatus record, checked field by field after
  // memcpy.
  ASSERT_EQ(ns.buffer.size(), sizeof(RDNNetworkStatus));
  RDNNetworkStatus st{};
  std::memcpy(&st, ns.buffer.data(), sizeof st);
  EXPECT_EQ(st.congested, 0u);
  EXPECT_EQ(st.outOfRange, 0u);
  EXPECT_EQ(st.transmitterOff, 0u);
  request(r, eMsg_RFStatistics);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eMsg_RFStatistics) == 1; }, 10000));
  const auto rf = r.posted.of(eMsg_RFStatistics)[0];
  // The RF statistics record is 152 bytes; only its first 22 are compared.
  ASSERT_EQ(rf.buffer.size(), 152u);
  // Counters 0x0102, 0x0304 ... as little-endian words; the 32-bit one 0x0B0C0D0E.
  EXPECT_EQ(dtsim::hex(Bytes(rf.buffer.begin(), rf.buffer.begin() + 22)),
            "02 01 04 03 06 05 08 07 0A 09 00 00 0E 0D 0C 0B 10 0F 12 11 14 13");
  // A short status block is a failed reply, not a read past the body.
  r.sim->setResponse("4B", {'1', '1', '1'});
  // The "4B" answer is cut to three bytes, shorter than a status block, so this network status
  // reply fails.
  request(r, eMsg_NetworkStatus);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eMsg_NetworkStatus) == 2; }, 10000));
  EXPECT_EQ(r.posted.of(eMsg_NetworkStatus)[1].rc, eErrFailed);
}

TEST_F(DTDriverTest, SleepHoldsPacketsAndWakeSendsThem) {
  // Capability 128 lets the driver put the modem to sleep.
  Rig& r = up({{"ModemCapabilities", "128"}});
  request(r, eRdn_SleepMode, 1);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_SleepMode) == 1; }, 10000));
  EXPECT_EQ(r.posted.of(eRdn_SleepMode)[0].v1, 1);
  // Entering sleep sends "3D0".
  EXPECT_EQ(commands(r).back(), "3D0");
  sendPacket(r, "held");
  // A second of waiting with no data SDU written shows the packet is held while the modem sleeps.
  runUntil([] { return false; }, 1000);
  EXPECT_EQ(r.sim->count("1@"), 0u);
  request(r, eRdn_SleepMode, 0);
  // Waking sends the held packet, which comes back as the only one received.
  ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 1; }, 10000)) << tail();
  EXPECT_EQ(r.posted.of(eRdn_SleepMode)[1].v1, 0);
  EXPECT_EQ(r.posted.received()[0], "held");
  EXPECT_EQ(stateOf(r), dtstate::STE_Initialized);
}

TEST_F(DTDriverTest, AFailedWakeWithTheTransmitterOffWaitsForItThenRestarts) {
  // 192 is 128 plus 64: both the sleep bit and the transmitter bit are set.
  Rig& r = up({{"ModemCapabilities", "192"}});  // sleep and transmitter
  request(r, eRdn_Transmitter, 0);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_InterfaceStatus, eRdn_TransmitterOff) == 1; }, 10000));
  request(r, eRdn_SleepMode, 1);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_SleepMode) == 1; }, 10000));
  // The wake command fails with 'C' while the transmitter is still off.
  r.sim->xfailFor("3D", 'C');
  request(r, eRdn_SleepMode, 0);
  // The failed wake only sets reinitPending; no Initializing status is posted until the
  // transmitter comes back.
  ASSERT_TRUE(runUntil([&] {
    SerializerLock g(*r.serializer);
    return r.dt().reinitPending;
  }, 10000)) << tail();
  EXPECT_EQ(r.posted.count(eRdn_InterfaceStatus, eRdn_Initializing), 0u);
  // The core's wake request is answered: it failed.
  ASSERT_EQ(r.posted.count(eRdn_SleepMode), 2u);
  EXPECT_EQ(r.posted.of(eRdn_SleepMode)[1].rc, eErrFailed);
  EXPECT_EQ(r.posted.of(eRdn_SleepMode)[1].v1, 0);
  // The rate probes so far are counted, so a restart shows up as more of them.
  const std::size_t probes = r.sim->count("4E");
  request(r, eRdn_Transmitter, 1);
  // Enabling the transmitter starts the pending restart, which is posted as Initializing.
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_InterfaceStatus, eRdn_Initializing) == 1; }, 10000));
  // The whole link starts again on a new modem line and runs.
  ASSERT_TRUE(runUntil([&] { return r.sim->count("4E") > probes && stateOf(r) == dtstate::STE_Initialized; }, 60000)) << tail();
  sendPacket(r, "after restart");
  ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 1; }, 10000));
}

// The core waits 10 s for the close: each shutdown command waits 3 s at
// most (ended on the time-out list's next tick), not Timeout2 (20 s).
TEST_F(DTDriverTest, CloseAgainstASilentModemEndsWithinTheCoresWait) {
  // The link comes up before the transmitter command is silenced, so only the close meets the
  // silence.
  Rig& r = up();
  r.sim->silentFor("5B");
  request(r, eRdn_Close);
  // The close sends "5B0" first, and the modem leaves it unanswered.
  ASSERT_TRUE(r.sim->waitForCommand("5B0"));
  seconds(3);
  // At the third second on the list's clock, no close has been reported yet.
  ASSERT_TRUE(listClockAt(r, 3000));
  EXPECT_EQ(r.posted.count(eRdn_Closed), 0u);
  seconds(1);
  // The next tick ends the 3 s wait, and the close is reported.
  ASSERT_TRUE(eventually([&] { return r.posted.count(eRdn_Closed) == 1; }));
  EXPECT_EQ(stateOf(r), dtstate::STE_ShutDown);
  EXPECT_EQ(r.sim->count("5C0"), 0u);  // the receiver step is skipped
  // A second close repeats the closed report.
  request(r, eRdn_Close);
  // The repeated close is reported at once, without a bound.
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 2; }, 0));
}

// With the link failed the driver refuses what the core asks; the refusal
// still carries value1, so an enabled transmitter is not answered as a
// disabled one.
TEST_F(DTDriverTest, RefusalsWithTheLinkFailedKeepTheRequestsValue) {
  // Capability 64 lets the core ask for the transmitter.
  Rig& r = up({{"ModemCapabilities", "64"}});
  r.sim->vanish();
  // The vanished modem drives the link to STE_Error.
  ASSERT_TRUE(runUntil([&] { return stateOf(r) == dtstate::STE_Error; }, 10000)) << tail();
  // Both values are tried, 1 and then 0, and each must come back in the refusal.
  for (const std::int32_t v1 : {1, 0}) {
    const std::size_t before = r.posted.count(eRdn_NotSupported);
    request(r, eRdn_Transmitter, v1);
    ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_NotSupported) > before; }, 0)) << tail();
    const auto e = r.posted.of(eRdn_NotSupported).back();
    EXPECT_EQ(e.subtype, eRdn_Transmitter);
    EXPECT_EQ(e.v1, v1);
  }
}

TEST_F(DTDriverTest, OrderlyCloseAndCloseInError) {
  Rig& r = up();
  request(r, eRdn_Close);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 1; }, 10000));
  // An orderly close ends with "5C0", the receiver step.
  EXPECT_EQ(commands(r).back(), "5C0");
  r.stop();
  // This init step list drives start-up into STE_Error.
  Rig& e = start({{"NCLInitSteps", "0 1 50"}});
  ASSERT_TRUE(reaches(e, dtstate::STE_Error));
  const std::size_t n = e.sim->sdusIn().size();
  request(e, eMsg_NetworkCapabilities);
  request(e, eRdn_Close);
  ASSERT_TRUE(runUntil([&] { return e.posted.count(eRdn_Closed) == 1; }, 0));
  // In STE_Error the capabilities request is refused with one eRdn_NotSupported.
  EXPECT_EQ(e.posted.count(eRdn_NotSupported), 1u);
  EXPECT_EQ(e.sim->sdusIn().size(), n);  // straight to the end, no commands
}

TEST_F(DTDriverTest, AVanishedModemIsReported) {
  Rig& r = up();
  r.sim->vanish();
  // A vanished modem makes the driver post eRdn_Close, asking the core to close.
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Close) == 1; }, 10000)) << tail();
  EXPECT_EQ(stateOf(r), dtstate::STE_Error);
  // The vanishing is also logged as an event under this code.
  EXPECT_NE(env.log().find("EVENT 0xC002014D"), std::string::npos);
}

TEST_F(DTDriverTest, GatewayTextsAndEventsFromTheModem) {
  dtsim::Options o;
  // With the magic byte on, the simulator marks gateway data, and fragmentation is turned off for
  // this rig.
  o.magicByte = true;  // the gateway marks its PPP data
  Rig& r = up({{"NewFragmentation", "0"}}, o);
  r.sim->sendGatewayText("Service notice");
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_NetworkMessage) == 1; }, 1000));
  const auto m = r.posted.of(eRdn_NetworkMessage)[0];
  // The text is posted with a closing NUL: 14 characters plus one make 15 bytes.
  EXPECT_EQ(std::string(m.buffer.begin(), m.buffer.end()), std::string("Service notice\0", 15));
  // An event frame carrying "ppp" after its leading bytes is delivered as a received packet.
  r.sim->sendEvent(Bytes{'A', '0', 0x00, 0x00, 0x1A, 'p', 'p', 'p'});
  ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 1; }, 1000));
  EXPECT_EQ(r.posted.received()[0], "ppp");
  // Range and hardware events.
  r.sim->sendRangeEvent('2');
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_NetworkStatus, eRdn_StatusOutOfRange) == 1; }, 1000));
  r.sim->sendRangeEvent('1');
  // Two in-range reports are counted: the one for '1' and one posted earlier.
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_NetworkStatus, eRdn_StatusInRange) == 2; }, 1000));
  r.sim->sendHardwareEvent('2');
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_HardwareEvent) == 1; }, 1000));
  // Damaged frames are dropped and the link goes on.
  for (auto d : {dtsim::Damage::BadSum, dtsim::Damage::WrongLength, dtsim::Damage::SecondSoh, dtsim::Damage::Garbage}) {
    r.sim->damageNext(d);
    r.sim->sendHardwareEvent('2');
  }
  sendPacket(r, "still here");
  // A packet sent after the damage still arrives, so the link went on.
  ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 2; }, 5000)) << tail();
  // Second SOH and garbage in front leave the frame itself readable.
  EXPECT_EQ(r.posted.count(eRdn_HardwareEvent), 3u);
}

// An answer whose tag was never given out confirms nothing, not even the
// only command or packet outstanding: each ends by its own answer or its
// time-out.
TEST_F(DTDriverTest, AnAnswerWithAnUnknownTagConfirmsNothing) {
  Rig& r = up({{"ModemCapabilities", "8"}});
  // The simulator answers "4m" under a tag the driver never gave out.
  r.sim->unknownTagFor("4m");
  request(r, eRdn_BatteryStrength);
  ASSERT_TRUE(r.sim->waitForCommand("4m"));
  // The answer has been taken in, yet no reply is posted.
  runUntil([] { return false; }, 0);
  EXPECT_EQ(r.posted.count(eRdn_BatteryStrength), 0u);
  // The query ends only by its time-out, as eErrFailed.
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_BatteryStrength) == 1; }, 30000));
  EXPECT_EQ(r.posted.of(eRdn_BatteryStrength)[0].rc, eErrFailed);

  // The same unknown-tag answer is now given to a data SDU.
  r.sim->unknownTagFor("1@");
  sendPacket(r, "unconfirmed");
  ASSERT_TRUE(r.sim->waitForCommand("1@"));
  runUntil([] { return false; }, 0);
  EXPECT_EQ(r.posted.count(eRdn_PacketStatus, eRdn_PacketTransmitted), 0u);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eMsg_PacketTransmitFailed) == 1; }, 30000)) << tail();
  EXPECT_EQ(r.posted.count(eRdn_PacketStatus, eRdn_PacketTransmitted), 0u);
  SerializerLock g(*r.serializer);
  // After both time-outs, nothing is left on the time-out list.
  EXPECT_EQ(r.dt().timeouts().outstanding(), 0);
}

// Two rigs run side by side, and each gets back only its own packet.
TEST_F(DTDriverTest, TwoDriversInOneProcess) {
  Rig& a = up();
  Rig& b = up();
  sendPacket(a, "to a");
  sendPacket(b, "to b");
  ASSERT_TRUE(runUntil([&] { return a.posted.received().size() == 1 && b.posted.received().size() == 1; }, 5000));
  EXPECT_EQ(a.posted.received()[0], "to a");
  EXPECT_EQ(b.posted.received()[0], "to b");
  // Stopping a leaves b's state untouched, and b still carries a packet.
  a.stop();  // the other keeps its states
  sendPacket(b, "again");
  ASSERT_TRUE(runUntil([&] { return b.posted.received().size() == 2; }, 5000));
}

// Each row drives a fresh rig to one stage of start-up or running and stops it there.
TEST_F(DTDriverTest, TeardownAtEveryStageOfTheStartUp) {
  struct Case {
    const char* what;
    std::function<bool(Rig&)> until;
  } cases[] = {
      {"right after the start", [](Rig&) { return true; }},
      {"port connected", [&](Rig& r) {
         // initStep is read under the serializer lock, since the driver's thread writes it.
         return runUntil([&] { SerializerLock g(*r.serializer); return r.dt().initStep == 7; }, 5000);
       }},
      {"in the reboot pause", [&](Rig& r) { return reaches(r, dtstate::STE_PauseAfterNCLReboot); }},
      {"with an SDU outstanding", [&](Rig& r) {
         // A silent "4C" leaves a product ID SDU outstanding at the stop.
         r.sim->silentFor("4C");
         return reaches(r, dtstate::STE_GettingProdID);
       }},
      {"running with packets queued", [&](Rig& r) {
         if (!reaches(r, dtstate::STE_Initialized)) return false;
         // With data SDUs unanswered, the twelve packets stay queued when the rig stops.
         r.sim->silentFor("1@");
         for (int i = 0; i < 12; ++i) sendPacket(r, "q");
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig& r = start();
    ASSERT_TRUE(c.until(r));
    r.stop();
  }
}

}  // namespace

namespace {

using namespace dttest;

TEST_F(DTDriverTest, APacketTooLargeToFrameFailsInsteadOfBeingCut) {
  Rig& r = up();
  sendPacket(r, std::string(3000, '\x10'));  // 6000 bytes once escaped
  sendPacket(r, "small");
  // The oversized packet fails without being sent, and the small one behind it goes on.
  ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 1; }, 5000));
  EXPECT_EQ(r.posted.count(eMsg_PacketTransmitFailed), 1u);
  // Only the small packet is written as a data SDU.
  EXPECT_EQ(r.sim->count("1@"), 1u);
  EXPECT_EQ(r.posted.received()[0], "small");
}

TEST_F(DTDriverTest, PowerSavingOffWithoutSupportIsAnsweredNotSupported) {
  dtsim::Options o;
  // The identity is given NCL level '0', an old modem, while the capability bit for battery mode
  // is still set.
  o.identity.nclLevel = '0';
  Rig& r = up({{"ModemCapabilities", "32"}}, o);
  for (int mode : {0, 1}) {
    request(r, eRdn_SetBatteryMode, mode);
    // Both modes are refused with eErrNotSupported under eRdn_SetBatteryMode, each reply keeping
    // the requested mode.
    ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_SetBatteryMode) == static_cast<std::size_t>(mode + 1); }, 0));
    const auto e = r.posted.of(eRdn_SetBatteryMode).back();
    EXPECT_EQ(e.rc, eErrNotSupported);
    EXPECT_EQ(e.v1, mode);
  }
  // No refusal is posted under the generic eRdn_NotSupported type.
  EXPECT_EQ(r.posted.count(eRdn_NotSupported), 0u);
}

// A modem that claims the capability but is below NCL level 2 is not asked:
// the request is refused, and the trace names the query refused.
TEST_F(DTDriverTest, ValueQueriesToAnOldModemAreRefusedUnderTheirOwnNames) {
  struct Case {
    std::int32_t type;
    const char* caps;
    const char* traced;
  } cases[] = {
      {eRdn_BatteryStrength, "8", "GetBatteryStrength: Modem NCL level 30 does not support battery strength queries"},
      {eRdn_SignalStrength, "4", "GetSignalStrength: Modem NCL level 30 does not support signal strength queries"},
      {eMsg_SignalQuality, "256", "GetSignalQuality: Modem NCL level 30 does not support signal quality queries"},
  };
  dtsim::Options o;
  o.identity.nclLevel = '0';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.traced);
    Rig& r = up({{"ModemCapabilities", c.caps}}, o);
    // The log size and SDU count are taken before the request, so the checks see only what the
    // request caused.
    const std::size_t logged = env.log().size();
    const std::size_t sent = r.sim->sdusIn().size();
    request(r, c.type);
    ASSERT_TRUE(runUntil([&] { return r.posted.count(c.type) == 1; }, 0)) << tail();
    const auto e = r.posted.of(c.type)[0];
    EXPECT_EQ(e.rc, eErrNotSupported);
    EXPECT_EQ(e.v1, 0);
    EXPECT_EQ(r.sim->sdusIn().size(), sent) << "nothing is asked of the modem";
    const std::string told = env.log().substr(logged);
    EXPECT_NE(told.find(c.traced), std::string::npos) << told;
    // find equal to rfind means the phrase occurs at most once in the new log text. With the check
    // above, exactly one refusal is traced.
    EXPECT_EQ(told.find("does not support"), told.rfind("does not support")) << told;
    r.stop();
  }
}

TEST_F(DTDriverTest, ALineThatCannotBeOpenedIsReportedAsAPortFailure) {
  Rig& r = start({{"SerialPort", "No Such Line"}});
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_OpenResult) == 1; }, 5000)) << tail();
  // An unopenable line is reported in eRdn_OpenResult as eErrCommPort, and the link stays in
  // STE_Initial.
  EXPECT_EQ(r.posted.of(eRdn_OpenResult)[0].rc, eErrCommPort);
  EXPECT_EQ(stateOf(r), dtstate::STE_Initial);
  // With no line there is nothing to send: the core's close ends at once.
  request(r, eRdn_Close);
  // With no line to send on, the close is reported at once.
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 1; }, 0)) << tail();
}

}  // namespace
