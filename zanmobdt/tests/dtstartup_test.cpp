// The start-up against the simulated modem: the default list, other lists,
// the baud-rate walk and native mode.
#include <sstream>

#include "dt_fixture.h"
#include "plat/serial.h"

namespace {

using namespace dttest;

TEST_F(DTDriverTest, DefaultStartUpWalksTheListToInitialized) {
  Rig& r = up();
  EXPECT_EQ(commands(r), (std::vector<std::string>{"4E", "64", "5A0", "3A1", "3D1", "3E1", "3G1", "5D2", "5C1", "5B1",
                                                   "4C", "4E", "4K", "4D", "5K5", "5I1", "4H", "4e"}));
  EXPECT_EQ(r.posted.count(eRdn_NetworkCapabilities), 1u);
  EXPECT_EQ(r.posted.count(eRdn_InterfaceStatus, eRdn_TransmitterOn), 1u);
  EXPECT_EQ(r.posted.count(eRdn_NetworkStatus, eRdn_StatusInRange), 1u);
  EXPECT_EQ(r.posted.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 0u);
  SerializerLock g(*r.serializer);
  EXPECT_TRUE(r.dt().modemReady);
  EXPECT_TRUE(r.dt().networkInitialized);
  EXPECT_EQ(r.dt().rpmId, 0x00C0FFEEu);
  EXPECT_EQ(r.dt().nclLevel, '2');
  EXPECT_EQ(r.dt().vendorId, '1');
  EXPECT_EQ(r.dt()._baud, 38400u);
  // The rate the modem was left at, not the one it was found at.
  EXPECT_EQ(r.dt().config().LastBaudRate, 38400u);
  EXPECT_NE(zantest::readFile(env.install() + "/ZANDOR.INI").find("LastBaudRate=38400"), std::string::npos);
  // Every change of state is logged once, with the interface's section.
  EXPECT_EQ(env.count("ConnInt1: DatatacDriver state STE_Initial -> STE_TestingBaud"), 1) << tail();
  EXPECT_EQ(env.count("ConnInt1: DatatacDriver state STE_GettingRangeInfo -> STE_Initialized"), 1) << tail();
  EXPECT_EQ(env.count("DatatacDriver state "), env.count("ConnInt1: DatatacDriver state ")) << tail();
}

TEST_F(DTDriverTest, OtherStartUpLists) {
  struct Case {
    const char* steps;
    std::uint16_t end;
    std::vector<std::string> commands;
    bool modemReady;
  } cases[] = {
      {"0 1 22", dtstate::STE_Initialized, {"4E"}, false},
      {"0 1 37 22", dtstate::STE_Initialized, {"4E"}, false},
      {"0 1 13 37 22", dtstate::STE_Initialized, {"4E", "4C", "5I0"}, false},
      {"0 1 50 22", dtstate::STE_Error, {"4E"}, false},
      {"0x0 01 0x16", dtstate::STE_Initialized, {"4E"}, false},
      {"0 1 36 21 22", dtstate::STE_Initialized, {"4E", "63", "4e"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    Rig& r = start({{"NCLInitSteps", c.steps}});
    ASSERT_TRUE(reaches(r, c.end)) << tail();
    // Before the product id is known the modem counts as below level 2 and
    // 37 moves on at once.
    EXPECT_EQ(commands(r), c.commands);
    {
      SerializerLock g(*r.serializer);
      EXPECT_EQ(r.dt().modemReady, c.modemReady);
    }
    if (c.end == dtstate::STE_Error) {
      EXPECT_EQ(r.posted.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 1u);
    }
    r.stop();
  }
}

TEST_F(DTDriverTest, AStaleBaudRateWalksEveryRateThenNativeModeThenStartsAgain) {
  dtsim::Options o;
  Rig& r = start({{"LastBaudRate", "19200"},
                  {"NCLInitSteps", "0 1 22"},
                  {"SwitchToNative1", "AT+ONE"},
                  {"SwitchToNative2", "AT+TWO"},
                  {"SwitchToNative3", "AT+THREE"}},
                 o);
  r.sim->silentRpmProbes(7);
  ASSERT_TRUE(reaches(r, dtstate::STE_Initialized, 600000)) << tail();
  std::vector<long> rates;
  std::istringstream in(env.log());
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("changing baud rate to ");
    if (at != std::string::npos) rates.push_back(std::stol(line.substr(at + 22)));
  }
  EXPECT_EQ(rates, (std::vector<long>{19200, 9600, 38400, 19200, 4800, 2400, 1200, 4800, 4800, 9600, 19200}));
  EXPECT_EQ(r.sim->atLines(), (std::vector<std::string>{"AT+ONE", "AT+TWO", "AT+THREE"}));
  // Seven silent probes, the bogus command, and the probe of the new start.
  EXPECT_EQ(r.sim->count("4E"), 9u);
}

TEST_F(DTDriverTest, NoRateAndNoNativeCommandEndsInError) {
  Rig& r = start({{"NCLInitSteps", "0 1 22"}});
  r.sim->silentFor("4E");
  ASSERT_TRUE(reaches(r, dtstate::STE_Error, 600000)) << tail();
  EXPECT_EQ(r.sim->count("4E"), 6u);  // 9600 38400 19200 4800 2400 1200, then none left
  EXPECT_EQ(r.posted.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 1u);
}

// Another program holds the modem's device: the open fails at once, as a
// port in use with the provider's reason, and only once; the link neither
// walks its start-up nor reports itself failed, and the core's close still
// ends in one closed report.
TEST_F(DTDriverTest, AModemPortHeldByAnotherProgramFailsTheOpenAtOnceAsInUse) {
  std::unique_ptr<plat::SerialDevice> other;  // the other program
  Rig& r = start({}, {}, [&](Rig& rig) {
    plat::DWORD err = 0;
    other = plat::SerialDevice::open(rig.sim->slavePath(), &err);
    ASSERT_TRUE(other) << err;
  });
  ASSERT_TRUE(other);
  // No manual time passes: nothing waits for a time-out.
  ASSERT_TRUE(eventually([&] { return r.posted.count(eRdn_OpenResult) == 1; })) << tail();
  const auto open = r.posted.of(eRdn_OpenResult)[0];
  EXPECT_EQ(open.rc, eErrCommPort);
  EXPECT_EQ(static_cast<std::uint32_t>(open.v1), 0x80000001u);  // LINEERR_ALLOCATED
  {
    SerializerLock g(*r.serializer);
    EXPECT_FALSE(r.dt().hasModemLine());
  }

  runUntil([] { return false; }, 60000, 1000);  // every start-up time-out would be over
  EXPECT_EQ(r.posted.count(eRdn_OpenResult), 1u) << tail();
  EXPECT_EQ(r.posted.count(eRdn_InterfaceStatus), 0u) << tail();
  EXPECT_EQ(r.posted.count(eRdn_Close), 0u) << tail();
  EXPECT_TRUE(r.sim->sdusIn().empty());
  EXPECT_EQ(stateOf(r), dtstate::STE_Initial);

  request(r, eRdn_Close);
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 1; }, 5000)) << tail();
  runUntil([] { return false; }, 5000, 1000);
  EXPECT_EQ(r.posted.count(eRdn_Closed), 1u);
  EXPECT_EQ(r.posted.count(eRdn_OpenResult), 1u);
  EXPECT_EQ(r.posted.count(eRdn_InterfaceStatus), 0u) << tail();
  EXPECT_EQ(stateOf(r), dtstate::STE_ShutDown);
}

}  // namespace
