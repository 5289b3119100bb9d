// What the core hears about the link as a whole: the network going out of
// range is reported once however often the modem repeats it, and once the
// driver has asked to be closed the core hears only the answers to its own
// close and requests, each of them a failure.
#include "dt_fixture.h"

namespace {

using namespace dttest;
using namespace dtstate;

constexpr std::uint32_t kReportTimeoutMs = 5000;

class DTCoreReportTest : public DTDriverTest {
 public:
  using DTDriverTest::runUntil;
  using DTDriverTest::stateOf;

 protected:
  static Keys shortTimeouts(Keys k) {
    for (const char* t : {"Timeout1", "Timeout2", "Timeout3"}) k.emplace(t, std::to_string(kReportTimeoutMs / 1000));
    return k;
  }
  static std::size_t outOfRange(Rig& r) { return r.posted.count(eRdn_NetworkStatus, eRdn_StatusOutOfRange); }
};

// Each refused send with the "out of range" code, each resend and each
// range event within one spell repeat what the core knows; the next spell,
// after the network came back, is reported again.
TEST_F(DTCoreReportTest, OutOfRangeIsReportedOncePerSpell) {
  Rig& r = up({{"SendRetries", "12"}});
  r.sim->xfailFor("1@", 'O', 13);
  sendPacket(r, "nowhere to go");
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eMsg_PacketTransmitFailed) == 1; })) << tail();
  EXPECT_EQ(r.sim->count("1@"), 13u);
  r.sim->sendRangeEvent('2');
  runUntil([] { return false; }, 1000);
  EXPECT_EQ(outOfRange(r), 1u) << tail();

  const std::size_t inRange = r.posted.count(eRdn_NetworkStatus, eRdn_StatusInRange);
  r.sim->sendRangeEvent('1');
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_NetworkStatus, eRdn_StatusInRange) == inRange + 1; }))
      << tail();
  r.sim->sendRangeEvent('2');
  ASSERT_TRUE(runUntil([&] { return outOfRange(r) == 2; })) << tail();
  r.sim->xfailFor("1@", 'O', 2);
  sendPacket(r, "gets through at the third try");
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_PacketStatus, eRdn_PacketTransmitted) == 1; })) << tail();
  EXPECT_EQ(r.sim->count("1@"), 16u);
  EXPECT_EQ(outOfRange(r), 2u) << tail();
}

struct DTAfterCloseCase {
  const char* what;
  Keys keys;
  std::function<void(DTCoreReportTest&, Rig&)> prep;  // on the running link
  const char* command;  // the core's request sends this; the modem leaves it unanswered
  std::function<void(Rig&)> ask;                      // the core's request
  std::function<void(Rig&)> fault;                    // once the command is out: the modem fails
  std::int32_t answerType, answerSubtype;             // the request's answer, a failure
};

// The events posted from the driver's request to be closed on.
std::vector<Event> eventsSinceCloseAsked(Rig& r) {
  std::lock_guard<std::mutex> g(r.posted.m);
  const auto& all = r.posted.events;
  auto it = std::find_if(all.begin(), all.end(), [](const Event& e) {
    return e.type == eRdn_Close || (e.type == eRdn_InterfaceStatus && e.subtype == eRdn_InterfaceFailed);
  });
  return {it, all.end()};
}

TEST_F(DTCoreReportTest, AfterAskingToBeClosedOnlyFailedAnswersFollow) {
  const auto modemOff = [](Rig& r) { r.sim->sendHardwareEvent('6'); };
  const auto nothing = [](Rig&) {};
  const auto vanish = [](Rig& r) { r.sim->vanish(); };
  const auto transmitter = [](std::int32_t on) { return [on](Rig& r) { request(r, eRdn_Transmitter, on); }; };
  const auto off = [](DTCoreReportTest& t, Rig& r) {
    request(r, eRdn_Transmitter, 0);
    ASSERT_TRUE(t.runUntil([&] { return r.posted.count(eRdn_InterfaceStatus, eRdn_TransmitterOff) == 1; }));
    r.posted.clear();
  };
  const auto asleep = [](DTCoreReportTest& t, Rig& r) {
    request(r, eRdn_SleepMode, 1);
    ASSERT_TRUE(t.runUntil([&] { return r.posted.count(eRdn_SleepMode) == 1; }));
    r.posted.clear();
  };
  const Keys transmitterCaps{{"ModemCapabilities", "64"}};
  const Keys sleepCaps{{"ModemCapabilities", "128"}};
  const std::vector<DTAfterCloseCase> cases = {
      {"transmitter off unanswered", transmitterCaps, nullptr, "5B0", transmitter(0), nothing, eRdn_InterfaceStatus,
       eRdn_TransmitterOff},
      {"transmitter off, then the modem turns itself off", transmitterCaps, nullptr, "5B0", transmitter(0), modemOff,
       eRdn_InterfaceStatus, eRdn_TransmitterOff},
      {"transmitter off, then the modem vanishes", transmitterCaps, nullptr, "5B0", transmitter(0), vanish,
       eRdn_InterfaceStatus, eRdn_TransmitterOff},
      {"transmitter on unanswered", transmitterCaps, off, "5B1", transmitter(1), nothing, eRdn_InterfaceStatus,
       eRdn_TransmitterOn},
      {"transmitter on, then the modem turns itself off", transmitterCaps, off, "5B1", transmitter(1), modemOff,
       eRdn_InterfaceStatus, eRdn_TransmitterOn},
      {"wake, then the modem turns itself off", sleepCaps, asleep, "3D1",
       [](Rig& r) { request(r, eRdn_SleepMode, 0); }, modemOff, eRdn_SleepMode, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig& r = up(shortTimeouts(c.keys));
    if (c.prep) c.prep(*this, r);
    if (HasFatalFailure()) return;
    r.sim->silentFor(std::string(c.command, 2), 1);
    c.ask(r);
    ASSERT_TRUE(r.sim->waitForCommand(c.command)) << tail();
    c.fault(r);
    // The command's time-out passes, and more.
    ASSERT_TRUE(runUntil([&] { return !eventsSinceCloseAsked(r).empty(); }, 2 * kReportTimeoutMs, 500)) << tail();
    runUntil([] { return false; }, 2 * kReportTimeoutMs, 500);

    // The request was answered once, as failed.
    const auto answers = r.posted.of(c.answerType, c.answerSubtype);
    ASSERT_EQ(answers.size(), 1u) << tail();
    EXPECT_NE(answers[0].rc, eOK);
    // Nothing after the request to be closed says that something works.
    for (const auto& e : eventsSinceCloseAsked(r)) {
      SCOPED_TRACE("event " + std::to_string(e.type) + "/" + std::to_string(e.subtype));
      EXPECT_NE(e.type, eRdn_NetworkStatus);
      EXPECT_NE(e.type, eRdn_HardwareEvent);
      if (e.type == eRdn_InterfaceStatus && e.subtype != eRdn_InterfaceFailed) {
        EXPECT_NE(e.rc, eOK);
      }
    }
    // And the link waits for the core's close.
    EXPECT_EQ(stateOf(r), STE_Error);
    EXPECT_EQ(r.posted.count(eRdn_InterfaceStatus, eRdn_Initializing), 0u);
    request(r, eRdn_Close);
    EXPECT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 1; }, kReportTimeoutMs, 500)) << tail();
    r.stop();
  }
}

}  // namespace
