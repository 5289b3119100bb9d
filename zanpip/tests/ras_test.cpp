// Dial-up on the manual clock with the scripted dial-up back-end: adoption,
// dialling, the retry codes and counts, a lost link, two drivers' nodes,
// the entry's number through the dialing location, and destruction at
// every stage.
#include <algorithm>
#include <fstream>

#include "driver_fixture.h"
#include "plat/serialtapi.h"
#include "plat/tapilocation.h"
#include "plat/telephony.h"

namespace {

using piptest::capsOf;
using piptest::DriverTest;
using piptest::Keys;
using plat::FakeRas;
using Function = plat::ScriptedRas::Function;

class RasTest : public DriverTest {
 protected:
  // Builds the interface keys from rasKeys() with phone number 5551234 and no RasPassword key,
  // whatever rasKeys supplies; entries in extra are applied last, so a caller's value wins over
  // both.
  Keys keys(Keys extra = {}) {
    Keys all = rasKeys();
    all["RasPhoneNumber"] = "5551234";
    all["RasPassword"] = "";
    all.erase("RasPassword");
    for (auto& [k, v] : extra) all[k] = v;
    return all;
  }
  // Counts Dial calls on the scripted back-end over the fixture's whole life, so a case that inits
  // more than once compares against a count taken before.
  int dials() const { return ras.callCount(Function::Dial); }
  // A dial that connects: the driver waits 2 s for the adapter, binds and
  // sends its start.
  bool connectNow() {
    // A first connect reports OpenInterface while a redial reports only NetworkCapabilities, so
    // either message means the link came up; advanceUntil lets the manual clock run past the
    // adapter wait.
    return advanceUntil(
        [&] { return core.count(eMsg_OpenInterface) >= 1 || core.count(eMsg_NetworkCapabilities) >= 1; });
  }
};

TEST_F(RasTest, AConnectedLinkOfTheEntryIsAdoptedAndLeftUp) {
  // A link of the entry that is already connected before init is taken over instead of dialled.
  const plat::HRASCONN link = ras.addConnection("Provider");
  ASSERT_EQ(init(keys()), eOK);
  EXPECT_EQ(dials(), 0);
  EXPECT_TRUE(driver()->isBound()) << "bound within the first call";
  EXPECT_TRUE(driver()->preExisting());
  EXPECT_EQ(driver()->rasState(), CPrivateIPDriver::RasUp);
  // The open report is not sent within init; it follows only once the manual clock moves, here by
  // 100 ms.
  EXPECT_EQ(core.count(eMsg_OpenInterface), 0);
  advance(100);
  ASSERT_TRUE(core.waitFor(eMsg_OpenInterface));
  exitDriver();
  // Exit neither hangs up nor closes the adopted link.
  EXPECT_TRUE(ras.isOpen(link));
  EXPECT_TRUE(ras.hangUps().empty());
}

// Adopting a link the driver did not dial is said, whatever the trace
// level: it stays up after the driver goes.
TEST_F(RasTest, AnAdoptedLinkIsSaidToBeSomeoneElses) {
  ras.addConnection("Provider", plat::RASCS_Connected, "ras3");
  ASSERT_EQ(init(keys()), eOK);
  ASSERT_TRUE(driver()->preExisting());
  // Both the event code and the text must be in the log; the link was added under the name ras3,
  // which the text repeats.
  EXPECT_TRUE(env.logged("EVENT 0x4002000A")) << env.log();
  EXPECT_TRUE(env.logged("Adopting dial-up link ras3 of Provider, not dialled by this driver")) << env.log();
  exitDriver();
}

// A hang-up that leaves the link standing is logged with its error and
// what is left; the driver still lets go of the connection.
TEST_F(RasTest, AHangUpThatLeavesTheLinkUpIsReported) {
  ras.scriptDial({FakeRas::connects()});
  ASSERT_EQ(init(keys()), eOK);
  ASSERT_TRUE(connectNow());
  ASSERT_TRUE(eventually([&] { return driver()->rasState() == CPrivateIPDriver::RasUp; }));
  // Only the next HangUp fails, with the request time-out error, which the log gives as 638 with
  // its text.
  ras.failNext(Function::HangUp, plat::RAS_ERROR_REQUEST_TIMEOUT);
  exitDriver();
  EXPECT_TRUE(env.logged("RasHangUp() failed with error 638")) << env.log();
  EXPECT_TRUE(env.logged("Error 638: The request did not complete in time.")) << env.log();
  EXPECT_TRUE(env.logged("the dial-up link of Provider is left up")) << env.log();
  // The driver's node is removed from the list even though the hang-up failed.
  EXPECT_EQ(privateip::driverList().size(), 0u);
}

TEST_F(RasTest, ADialConnectsBindsAndStartsThenHangsUpAtTheEnd) {
  ras.scriptDial({FakeRas::connects()});
  ASSERT_EQ(init(keys()), eOK);
  EXPECT_EQ(dials(), 1);
  EXPECT_EQ(ras.dials()[0].entryName, "Provider");
  EXPECT_EQ(ras.dials()[0].phoneNumber, "5551234");
  // A dialled link is not pre-existing, which is why exit hangs it up once below.
  EXPECT_FALSE(driver()->preExisting());
  ASSERT_TRUE(connectNow());
  ASSERT_TRUE(core.waitFor(eMsg_OpenInterface));
  EXPECT_EQ(core.last(eMsg_OpenInterface).rc, eOK);
  // The first connect reports an MTU of 996; a redial reports 0, as the lost-link case shows.
  EXPECT_EQ(capsOf(core.last(eMsg_NetworkCapabilities)).mtu, 996u);
  EXPECT_TRUE(eventually([&] { return driver()->rasState() == CPrivateIPDriver::RasUp; }));
  EXPECT_EQ(privateip::driverList().countOf(driver()), 1u);
  exitDriver();
  EXPECT_EQ(ras.hangUps().size(), 1u);
  EXPECT_EQ(privateip::driverList().size(), 0u);
}

TEST_F(RasTest, TheDialStringOverridesTheNumber) {
  ras.scriptDial({FakeRas::connects()});
  // A dial string passed to init replaces the RasPhoneNumber 5551234 in the dial.
  ASSERT_EQ(init(keys(), u"5559999"), eOK);
  EXPECT_EQ(ras.dials()[0].phoneNumber, "5559999");
}

TEST_F(RasTest, RetryCodesDecideWhichErrorsRedial) {
  struct Case {
    plat::DWORD error;
    bool redials;
  } cases[] = {{678, true}, {674, true}, {676, false}, {691, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // core.clear() drops the previous round's messages, but dials() keeps counting across rounds,
    // hence the count taken in before.
    core.clear();
    if (c.redials) {
      ras.scriptDial({FakeRas::fails(c.error), FakeRas::connects()});
    } else {
      ras.scriptDial({FakeRas::fails(c.error)});
    }
    const int before = dials();
    // 0x2A2 is 674, so the list holds 678 and 674: both redial, while 676 and 691 are not listed
    // and end the start with eErrModemInitFailed after one dial.
    ASSERT_EQ(init(keys({{"RasRetryReturnCodes", "678 0x2A2"}})), eOK);
    if (c.redials) {
      ASSERT_TRUE(connectNow());
      EXPECT_EQ(dials() - before, 2);
      // One redial goes with exactly one AdapterResetInProgress.
      EXPECT_EQ(core.count(eMsg_AdapterResetInProgress), 1);
      EXPECT_TRUE(core.waitFor(eMsg_OpenInterface));
      EXPECT_EQ(core.last(eMsg_OpenInterface).rc, eOK);
    } else {
      ASSERT_TRUE(core.waitFor(eMsg_OpenInterface));
      EXPECT_EQ(core.last(eMsg_OpenInterface).rc, eErrModemInitFailed);
      EXPECT_EQ(dials() - before, 1);
      EXPECT_EQ(core.count(eMsg_AdapterResetInProgress), 0);
    }
    exitDriver();
  }
}

TEST_F(RasTest, NoRetriesFailsAfterOneReset) {
  ras.scriptDial({FakeRas::fails(678)});
  // With zero retries a listed error still sends one reset but no redial, so resets and dials are
  // both 1.
  ASSERT_EQ(init(keys({{"RasRetryReturnCodes", "678"}, {"RasNumberOfRetries", "0"}})), eOK);
  ASSERT_TRUE(core.waitFor(eMsg_OpenInterface));
  EXPECT_EQ(core.last(eMsg_OpenInterface).rc, eErrModemInitFailed);
  EXPECT_EQ(core.count(eMsg_AdapterResetInProgress), 1);
  EXPECT_EQ(dials(), 1);
}

TEST_F(RasTest, TheDefaultsDialFourTimesASecondApart) {
  // Four scripted failures of the listed 678 cover the default: one dial plus three redials, each
  // failure sending a reset, so 4 resets and 4 dials.
  ras.scriptDial({FakeRas::fails(678), FakeRas::fails(678), FakeRas::fails(678), FakeRas::fails(678)});
  ASSERT_EQ(init(keys({{"RasRetryReturnCodes", "678"}})), eOK);
  for (int k = 2; k <= 4; ++k) {
    // The notifier thread pauses before the redial (the failed dial's
    // deadline stopped before the reset went out).
    ASSERT_TRUE(eventually([&] { return core.count(eMsg_AdapterResetInProgress) == k - 1; }));
    // Advancing only once the notifier thread waits on the clock makes the 999 ms and 1 ms steps
    // count against its pause; before that, an advance could pass before the wait began.
    ASSERT_TRUE(clock.waitForClockWaiters(1));
    advance(999);
    EXPECT_EQ(dials(), k - 1) << "not before a second";
    // The pause is exactly 1000 ms: 999 ms leaves the dial count unchanged, the last 1 ms releases
    // the redial.
    advance(1);
    EXPECT_TRUE(eventually([&] { return dials() == k; })) << k;
  }
  ASSERT_TRUE(core.waitFor(eMsg_OpenInterface));
  EXPECT_EQ(core.last(eMsg_OpenInterface).rc, eErrModemInitFailed);
  EXPECT_EQ(core.count(eMsg_AdapterResetInProgress), 4);
  EXPECT_EQ(dials(), 4);
}

TEST_F(RasTest, ALostLinkIsReportedAndRedialled) {
  ras.scriptDial({FakeRas::connects(), FakeRas::connects()});
  // 629 is listed, so a lost link redials rather than asking to be closed.
  ASSERT_EQ(init(keys({{"RasRetryReturnCodes", "629"}})), eOK);
  ASSERT_TRUE(connectNow());
  ASSERT_TRUE(eventually([&] { return driver()->rasState() == CPrivateIPDriver::RasUp; }));
  const auto first = static_cast<plat::HRASCONN>(driver()->rasConnection());
  ras.loseConnection(first);
  // Cleared after the loss so the counts below cover only the redial.
  core.clear();
  ASSERT_TRUE(advanceUntil([&] { return dials() == 2; }));
  EXPECT_TRUE(env.logged("Redial in progress"));
  EXPECT_EQ(core.count(eMsg_AdapterResetInProgress), 1);
  ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_NetworkCapabilities) == 1; }));
  EXPECT_EQ(capsOf(core.last(eMsg_NetworkCapabilities)).mtu, 0u) << "a redial reports capabilities only";
  // A redial does not report the adapter as initialized again.
  EXPECT_EQ(core.count(eMsg_AdapterInitialized), 0);
  EXPECT_TRUE(eventually([&] { return driver()->rasState() == CPrivateIPDriver::RasUp; }));
  EXPECT_EQ(privateip::driverList().countOf(driver()), 1u);
}

TEST_F(RasTest, ARedialThatFindsALinkUpAdoptsItAsUp) {
  ras.scriptDial({FakeRas::connects()});
  ASSERT_EQ(init(keys({{"RasRetryReturnCodes", "629"}})), eOK);
  ASSERT_TRUE(connectNow());
  ASSERT_TRUE(eventually([&] { return driver()->rasState() == CPrivateIPDriver::RasUp; }));
  const auto first = static_cast<plat::HRASCONN>(driver()->rasConnection());
  // Someone else brings the entry's link up again before the redial.
  const plat::HRASCONN other = ras.addConnection("Provider");
  ras.loseConnection(first);
  // The driver takes the other link as its connection without dialling, so dials stays at the
  // first one.
  ASSERT_TRUE(advanceUntil([&] { return driver()->rasConnection() == other; }));
  EXPECT_EQ(dials(), 1);
  EXPECT_TRUE(driver()->preExisting());
  EXPECT_EQ(driver()->rasState(), CPrivateIPDriver::RasUp);
  exitDriver();
  EXPECT_TRUE(ras.isOpen(other)) << "an adopted link is left up";
}

TEST_F(RasTest, ALinkDialledAfterAnAdoptedOneIsHungUpAtTheEnd) {
  const plat::HRASCONN adopted = ras.addConnection("Provider");
  ras.scriptDial({FakeRas::connects()});
  ASSERT_EQ(init(keys({{"RasRetryReturnCodes", "629"}})), eOK);
  ASSERT_TRUE(driver()->preExisting());
  // Losing the adopted link makes the driver dial its own, which is not pre-existing and is hung
  // up exactly once at exit.
  ras.loseConnection(adopted);
  ASSERT_TRUE(advanceUntil([&] { return dials() == 1 && driver()->rasState() == CPrivateIPDriver::RasUp; }));
  const auto dialled = static_cast<plat::HRASCONN>(driver()->rasConnection());
  EXPECT_FALSE(driver()->preExisting());
  exitDriver();
  EXPECT_FALSE(ras.isOpen(dialled));
  const auto hungUp = ras.hangUps();
  EXPECT_EQ(std::count(hungUp.begin(), hungUp.end(), dialled), 1);
}

TEST_F(RasTest, ALostLinkNotListedForRetryAsksToBeClosed) {
  ras.scriptDial({FakeRas::connects()});
  // keys() does not list 629, so a lost link is not redialled and the driver sends CloseMe
  // instead.
  ASSERT_EQ(init(keys()), eOK);
  ASSERT_TRUE(connectNow());
  ASSERT_TRUE(eventually([&] { return driver()->rasState() == CPrivateIPDriver::RasUp; }));
  ras.loseConnection(static_cast<plat::HRASCONN>(driver()->rasConnection()));
  ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_CloseMe) == 1; }));
  EXPECT_EQ(dials(), 1);
}

TEST_F(RasTest, TwoDriversKeepTheirOwnNodes) {
  ras.scriptDial({FakeRas::connects(), FakeRas::connects()});
  ASSERT_EQ(init(keys()), eOK);
  RDNHandle first = handle;
  // Cleared so the second RDNInit fills handle; after the first driver exits, the node left is the
  // one handle names.
  handle = nullptr;
  piptest::CoreRecorder other;
  ASSERT_EQ(
      RDNInit(&other, &handle, &piptest::CoreRecorder::onPacket, &piptest::CoreRecorder::onEvent, u"PipInt", nullptr),
      eOK);
  EXPECT_EQ(privateip::driverList().size(), 2u);
  RDNExit(first);
  EXPECT_EQ(privateip::driverList().size(), 1u);
  EXPECT_EQ(privateip::driverList().countOf(driver()), 1u);
  // The second driver reports to this test's own recorder: it goes first.
  RDNExit(handle);
  // Cleared after the exit so handle no longer names a driver that is gone.
  handle = nullptr;
}

TEST_F(RasTest, TheEntrysNumberIsTranslatedThroughTheLocation) {
  const std::string settings = env.install() + "/telephony.ini";
  // The location dials from country 49 with international prefix 00 and cancels call waiting with
  // *43#.
  std::ofstream(settings) << "[Location]\nCountry=49\nAreaCode=89\nLongDistancePrefix=0\nInternationalPrefix=00\n"
                             "CancelCallWaiting=*43#\n";
  plat::setTelephonySettingsPath(settings);
  plat::setTelephonyProvider(
      std::make_shared<plat::SerialTelephony>(std::vector<plat::SerialTelephony::Entry>{{"Dial Modem", "/dev/null"}}));
  plat::RasEntry entry;
  entry.localPhoneNumber = "555123";
  entry.useCountryAndAreaCodes = true;
  // The canonical number expected below shows country code 0 of the entry appearing as +1.
  entry.countryCode = 0;
  entry.areaCode = "30";
  ras.addEntry("Provider", entry);
  ras.scriptDial({FakeRas::connects()});
  // rasKeys() alone sets no RasPhoneNumber, so the number comes from the entry.
  Keys k = rasKeys();
  ASSERT_EQ(init(k), eOK);
  plat::TranslatedNumber expected;
  ASSERT_EQ(plat::translateNumber(plat::readTelephonyLocation(), "+1 (30) 555123", 0, expected), 0);
  EXPECT_EQ(ras.dials()[0].phoneNumber, "*43#" + expected.dialable);
  // 00 (international prefix) + 1 (country) + 30 (area) + 555123 gives 00130555123, and *43# goes
  // in front of it in the dial.
  EXPECT_EQ(expected.dialable, "00130555123");
  exitDriver();
  // The telephony provider and settings path are global and are reset so later cases do not see
  // them.
  plat::setTelephonyProvider(nullptr);
  plat::setTelephonySettingsPath("");
}

TEST_F(RasTest, DestructionAtEveryStageEndsWithoutHanging) {
  // Each stage is reached by what the driver does on entering it: the
  // notification it waits in holds the dial-up back-end busy, so waiting
  // for that to be idle would only wait out its time-out.
  struct Stage {
    const char* name;
    plat::ScriptedRas::Outcome outcome;
    // True once the driver has entered the stage, judged by what it does there.
    std::function<bool()> reached;
  } stages[] = {
      {"dialing", FakeRas::connects(60000), [&] { return dials() >= 1; }},
      {"settling after connect", FakeRas::connects(),
       [&] { return eventually([&] { return driver()->watchRounds() >= 1; }, 10000); }},
      {"pausing before a redial", FakeRas::fails(678),
       [&] { return core.waitFor(eMsg_AdapterResetInProgress); }},
      {"up", FakeRas::connects(), [&] { return connectNow(); }},
  };
  for (auto& s : stages) {
    SCOPED_TRACE(s.name);
    core.clear();
    ras.scriptDial({s.outcome});
    // 678 is listed so the third stage pauses before a redial instead of failing the start.
    ASSERT_EQ(init(keys({{"RasRetryReturnCodes", "678"}})), eOK);
    ASSERT_TRUE(s.reached());
    exitDriver();
    // Exit at any stage removes the driver's node.
    EXPECT_EQ(privateip::driverList().size(), 0u);
  }
}

TEST_F(RasTest, CloseThenDestructionHangsUpOnce) {
  ras.scriptDial({FakeRas::connects()});
  ASSERT_EQ(init(keys()), eOK);
  ASSERT_TRUE(connectNow());
  ASSERT_TRUE(request(eMsg_CloseInterface));
  ASSERT_TRUE(core.waitFor(eMsg_CloseInterface));
  exitDriver();
  // Over close and exit together the link is hung up once and only one CloseInterface report is
  // sent.
  EXPECT_EQ(ras.hangUps().size(), 1u);
  EXPECT_EQ(core.count(eMsg_CloseInterface), 1);
}

TEST_F(RasTest, WithoutTheDialUpLibraryTheStartFails) {
  // Points the system module folder at a path with no dial-up library, so loading fails, init
  // returns eErrInvalidParameter and a LoadLibrary() trace is written; the folder is reset after.
  plat::setSystemModuleFolder(env.dir().path() + "/nothing");
  EXPECT_EQ(init(keys()), eErrInvalidParameter);
  plat::setSystemModuleFolder("");
  EXPECT_TRUE(env.logged("LoadLibrary()"));
}

TEST_F(RasTest, SleepHangsUpAndWakeRedials) {
  ras.scriptDial({FakeRas::connects(), FakeRas::connects()});
  ASSERT_EQ(init(keys()), eOK);
  ASSERT_TRUE(connectNow());
  ASSERT_TRUE(eventually([&] { return driver()->rasState() == CPrivateIPDriver::RasUp; }));
  ASSERT_TRUE(request(eMsg_EnterSleepMode));
  // Entering sleep has hung up before the request returns.
  EXPECT_EQ(ras.hangUps().size(), 1u);
  core.clear();
  // The wake request runs on its own thread because the redial it waits for moves only as this
  // thread advances the manual clock.
  std::thread wake([&] { request(eMsg_ExitSleepMode); });
  ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_ExitSleepMode) == 1; }));
  wake.join();
  EXPECT_EQ(dials(), 2);
  ASSERT_TRUE(advanceUntil([&] { return core.count(eMsg_NetworkCapabilities) == 1; }));
  // The wake's redial reports capabilities with MTU 0, as the lost-link redial does.
  EXPECT_EQ(capsOf(core.last(eMsg_NetworkCapabilities)).mtu, 0u);
}

}  // namespace
