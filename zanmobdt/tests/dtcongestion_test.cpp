// Congestion holds back data only; the start-up's wait for the network;
// the rate the modem is left at; a clean exit.
#include "dt_fixture.h"

namespace {

using namespace dttest;
using namespace dtstate;

class DTLinkTest : public DTDriverTest {
 protected:
  // Two silent data SDUs fill the list: the link is throttled.
  void congest(Rig& r) {
    r.sim->silentFor("1@", 2);
    sendPacket(r, "one");
    sendPacket(r, "two");
    sendPacket(r, "held");
    ASSERT_TRUE(r.sim->waitForCommand("1@", 2));
    runUntil([] { return false; }, 0);
    SerializerLock g(*r.serializer);
    ASSERT_TRUE(r.dt().throttled);
  }
  int assertions() const {
    const std::string log = env.log();
    int n = 0;
    for (std::size_t at = log.find("EVENT 0xC0020005"); at != std::string::npos;
         at = log.find("EVENT 0xC0020005", at + 1))
      ++n;
    return n;
  }
  // A new driver on the rig's section and modem, as when the core opens the
  // interface again.
  void reopen(Rig& r, int sectionNumber) {
    r.stop();
    r.serializer = std::make_unique<Serializer>();
    r.events = std::make_unique<ActiveQueue>();
    r.packets = std::make_unique<ActiveQueue>();
    r.events->init(&Posted::onEvent, &r.posted, r.serializer.get());
    r.packets->init(&Posted::onPacket, &r.posted, r.serializer.get());
    const std::u16string section = plat::utf8ToUtf16("ConnInt" + std::to_string(sectionNumber));
    r.driverStarting();
    ASSERT_EQ(DriverInit(r.serializer.get(), &r.driver, r.events.get(), r.packets.get(), &r.control, &r.data,
                         section.c_str(), nullptr, nullptr, nullptr),
              1);
    r.probe = std::make_unique<Probe>();
    r.probe->init(r.serializer.get());
  }
};

// Commands go out at once while data waits: a query is answered and a
// close sends both of its commands and ends, without waiting out the
// congestion.
TEST_F(DTLinkTest, CongestionHoldsDataButNotCommands) {
  Rig& r = up({{"MaxOutstandingPackets", "2"}, {"ModemCapabilities", "8"}});
  congest(r);
  request(r, eRdn_BatteryStrength);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_BatteryStrength) == 1; }, 0)) << tail();
  EXPECT_EQ(r.posted.of(eRdn_BatteryStrength)[0].rc, eOK);
  EXPECT_EQ(r.sim->count("1@"), 2u);  // the third packet is still held
  request(r, eRdn_Close);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 1; }, 0)) << tail();
  EXPECT_EQ(r.sim->count("5B0"), 1u);
  EXPECT_EQ(r.sim->count("5C0"), 1u);
  // Nothing the core handed over is left without its report. The reports
  // and the close travel on different queues, so the last report may come
  // after the close.
  EXPECT_TRUE(runUntil([&] { return r.posted.count(eMsg_PacketTransmitFailed) >= 3; }, 0)) << tail();
  EXPECT_EQ(r.posted.count(eMsg_PacketTransmitFailed), 3u);
}

// A closed driver leaves no timer running for its destruction to stop
// from the wrong thread.
TEST_F(DTLinkTest, ANormalExitLogsNoAssertion) {
  struct Case {
    const char* what;
    std::function<Rig&()> open;
  } cases[] = {
      {"running", [&]() -> Rig& { return up(); }},
      {"congested",
       [&]() -> Rig& {
         Rig& r = up({{"MaxOutstandingPackets", "2"}});
         congest(r);
         return r;
       }},
      {"waiting for the network",
       [&]() -> Rig& {
         Rig& r = startOnLine();
         r.sim->setRange('2');
         EXPECT_TRUE(runUntil([&] { return r.posted.count(eRdn_NetworkStatus, eRdn_StatusOutOfRange) == 1; }, 60000))
             << tail();
         return r;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = assertions();
    Rig& r = c.open();
    request(r, eRdn_Close);
    ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 1; }, 30000)) << tail();
    r.stop();
    EXPECT_EQ(assertions(), before) << tail();
  }
}

// Out of range at the start: the core hears it once, the modem is asked
// again every Timeout2, a lost answer is asked again at once, and the first
// in-range answer brings the link up.
TEST_F(DTLinkTest, TheStartUpAsksForTheNetworkUntilItIsInRange) {
  Rig& r = startOnLine({{"Timeout2", "5"}});
  r.sim->setRange('2');
  ASSERT_TRUE(reaches(r, STE_GettingRangeInfo)) << tail();
  ASSERT_TRUE(runUntil([&] { return r.sim->count("4e") == 1; }, 0));
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_NetworkStatus, eRdn_StatusOutOfRange) == 1; }, 0)) << tail();
  runUntil([] { return false; }, 4500, 500);
  EXPECT_EQ(r.sim->count("4e"), 1u);
  ASSERT_TRUE(runUntil([&] { return r.sim->count("4e") == 2; }, 1000, 500)) << tail();
  // The next answer is lost: asked again when its time-out ends.
  r.sim->silentFor("4e", 1);
  ASSERT_TRUE(runUntil([&] { return r.sim->count("4e") == 3; }, 6000, 500)) << tail();
  ASSERT_TRUE(runUntil([&] { return r.sim->count("4e") == 4; }, 7000, 500)) << tail();
  EXPECT_EQ(r.posted.count(eRdn_NetworkStatus, eRdn_StatusOutOfRange), 1u);
  EXPECT_EQ(stateOf(r), STE_GettingRangeInfo);
  r.sim->setRange('1');
  ASSERT_TRUE(reaches(r, STE_Initialized, 6000)) << tail();
  EXPECT_EQ(r.posted.count(eRdn_NetworkStatus, eRdn_StatusInRange), 1u);
  EXPECT_EQ(r.posted.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 0u);
}

// The modem keeps the rate it was set to: a second open against it finds
// it at the first probe, with nothing sent at a rate it cannot hear.
TEST_F(DTLinkTest, ReopeningFindsTheModemAtTheRateItWasLeftAt) {
  dtsim::Options o;
  o.baud = 9600;
  Rig& r = up({}, o);
  ASSERT_EQ(r.sim->baud(), 38400u);
  EXPECT_EQ(r.sim->badFramesIn(), 0u);
  request(r, eRdn_Close);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 1; }, 30000));
  const std::size_t probes = r.sim->count("4E");
  reopen(r, 1);
  ASSERT_TRUE(reaches(r, STE_Initialized)) << tail();
  EXPECT_EQ(r.sim->badFramesIn(), 0u) << tail();
  EXPECT_EQ(r.sim->count("4E"), probes + 2);  // the rate probe and the identity query
}

}  // namespace

namespace {

using namespace dttest;

// A close during a start-up pause waits for the modem's answer, not for the
// pause's end.
TEST_F(DTLinkTest, APauseLeftForTheCloseDoesNotEndTheClosesWait) {
  Rig& r = startOnLine({{"Timeout2", "5"}});
  ASSERT_TRUE(reaches(r, dtstate::STE_PauseAfterNCLReboot)) << tail();
  r.sim->silentFor("5B", 1);
  request(r, eRdn_Close);
  ASSERT_TRUE(r.sim->waitForCommand("5B0"));
  runUntil([] { return false; }, 2500, 500);  // past the pause's 2 s, not the command's 3 s
  EXPECT_EQ(r.posted.count(eRdn_Closed), 0u) << tail();
  EXPECT_EQ(stateOf(r), dtstate::STE_ShuttingDownTransmitter);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 1; }, 3000, 500)) << tail();
}

}  // namespace

namespace {

using namespace dttest;

// A modem that refuses to sleep stays awake: the core hears the request
// failed, and the packets it goes on sending are carried.
TEST_F(DTLinkTest, AFailedSleepKeepsTheLinkRunning) {
  Rig& r = up({{"ModemCapabilities", "128"}});
  r.sim->xfailFor("3D", 'C');
  request(r, eRdn_SleepMode, 1);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_SleepMode) == 1; }, 10000)) << tail();
  EXPECT_EQ(r.posted.of(eRdn_SleepMode)[0].rc, eErrFailed);
  sendPacket(r, "awake");
  ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 1; }, 5000)) << tail();
  EXPECT_EQ(r.posted.received()[0], "awake");
  EXPECT_EQ(stateOf(r), dtstate::STE_Initialized);
}

}  // namespace

namespace {

using namespace dttest;

// A switch asked for again, or again after it failed, sends its command
// again and is answered each time; a transmitter that could not be
// switched off leaves the link carrying data.
TEST_F(DTLinkTest, SwitchesAskedAgainAreAnsweredAgain) {
  Rig& r = up({{"ModemCapabilities", "192"}});  // sleep and transmitter
  request(r, eRdn_SleepMode, 1);
  request(r, eRdn_SleepMode, 1);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_SleepMode) == 2; }, 10000)) << tail();
  EXPECT_EQ(r.sim->count("3D0"), 2u);
  request(r, eRdn_SleepMode, 0);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_SleepMode) == 3; }, 10000)) << tail();

  r.sim->xfailFor("5B", 'C');
  request(r, eRdn_Transmitter, 0);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_InterfaceStatus, eRdn_TransmitterOff) == 1; }, 10000))
      << tail();
  EXPECT_EQ(r.posted.of(eRdn_InterfaceStatus, eRdn_TransmitterOff)[0].rc, eErrFailed);
  sendPacket(r, "still on");
  ASSERT_TRUE(runUntil([&] { return r.posted.received().size() == 1; }, 5000)) << tail();

  request(r, eRdn_Transmitter, 0);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_InterfaceStatus, eRdn_TransmitterOff) == 2; }, 10000))
      << tail();
  r.sim->xfailFor("5B", 'C');
  request(r, eRdn_Transmitter, 1);
  ASSERT_TRUE(runUntil([&] { return r.sim->count("5B1") == 2; }, 10000)) << tail();
  const std::size_t on = r.posted.count(eRdn_InterfaceStatus, eRdn_TransmitterOn);
  request(r, eRdn_Transmitter, 1);  // asked again after the failure
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_InterfaceStatus, eRdn_TransmitterOn) == on + 1; }, 10000))
      << tail();
  EXPECT_EQ(r.sim->count("5B1"), 3u);
  EXPECT_EQ(stateOf(r), dtstate::STE_Initialized);
}

}  // namespace
