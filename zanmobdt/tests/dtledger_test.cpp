// Every packet the core hands the driver ends in exactly one report: sent
// (packet status, transmitted) or not sent (transmit failed), whatever the
// modem does meanwhile and however the link ends. Packets are told apart
// by their size: packet i carries 100 * i bytes, and every report's byte
// count (payload, or the framed SDU with its few bytes of header) rounds
// down to it.
#include <algorithm>
#include <set>

#include "dt_fixture.h"

namespace {

using namespace dttest;
using namespace dtstate;

class DTLedgerTest : public DTDriverTest {
 public:
  using DTDriverTest::reaches;
  using DTDriverTest::runUntil;
  struct Scenario {
    const char* what;
    Keys keys;
    bool running;  // the link is up before the first packet
    std::function<void(DTLedgerTest&, Rig&)> play;
  };

  static Keys ledgerKeys(Keys k) {
    for (const char* t : {"Timeout1", "Timeout2", "Timeout3"}) k.emplace(t, "5");
    return k;
  }
  void send(Rig& r) {
    ++handed_;
    sendPacket(r, std::string(100 * static_cast<std::size_t>(handed_), 'x'));
  }
  void sendSome(Rig& r, int n) {
    for (int i = 0; i < n; ++i) send(r);
  }
  void pass(std::uint32_t ms) {
    runUntil([] { return false; }, ms, 500);
  }

  // One report per packet, never none and never two; and each packet handed
  // over before the close was asked for ends before the close is confirmed
  // (the core unloads the driver then).
  void checkLedger(Rig& r, int handedBeforeClose) {
    std::map<int, int> reports;
    for (const auto& e : r.posted.of(eRdn_PacketStatus, eRdn_PacketTransmitted)) ++reports[e.v1 / 100];
    for (const auto& e : r.posted.of(eMsg_PacketTransmitFailed)) ++reports[e.v1 / 100];
    for (int i = 1; i <= handed_; ++i) EXPECT_EQ(reports[i], 1) << "packet " << i << "\n" << tail();
    for (const auto& [i, n] : reports) EXPECT_TRUE(i >= 1 && i <= handed_) << "a report for no packet: " << i;
    std::vector<zantest::Event> order;
    {
      std::lock_guard<std::mutex> g(r.posted.m);
      order = r.posted.events;
    }
    std::set<int> endedBeforeClose;
    for (const auto& e : order) {
      if (e.type == eRdn_Closed) break;
      if ((e.type == eRdn_PacketStatus && e.subtype == eRdn_PacketTransmitted) || e.type == eMsg_PacketTransmitFailed) {
        endedBeforeClose.insert(e.v1 / 100);
      }
    }
    for (int i = 1; i <= handedBeforeClose; ++i) {
      EXPECT_TRUE(endedBeforeClose.count(i) == 1) << "packet " << i << " ended after the close\n" << tail();
    }
  }

  enum class End { Closed, VanishedThenClosed };

  void run(const Scenario& s, End end) {
    SCOPED_TRACE(std::string(s.what) + (end == End::Closed ? ", closed" : ", vanished, then closed"));
    handed_ = 0;
    Rig& r = startOnLine(ledgerKeys(s.keys));
    if (s.running) {
      ASSERT_TRUE(reaches(r, STE_Initialized)) << tail();
    }
    s.play(*this, r);
    send(r);
    if (end == End::VanishedThenClosed) {
      r.sim->vanish();
      // The port tells of it in real time; the core closes once it heard.
      eventually([&] { return stateOf(r) == STE_Error || stateOf(r) == STE_ShutDown; }, 1000);
      send(r);
    }
    const int handedBeforeClose = handed_;
    request(r, eRdn_Close);
    send(r);
    ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) > 0; }, 60000, 500)) << tail();
    send(r);
    pass(20000);  // anything late would come now
    checkLedger(r, handedBeforeClose);
    r.stop();
  }

  int handed_ = 0;
};

TEST_F(DTLedgerTest, EveryPacketEndsInExactlyOneReport) {
  const Scenario scenarios[] = {
      {"answered",
       {},
       true,
       [](DTLedgerTest& t, Rig& r) {
         t.sendSome(r, 3);
         t.pass(1000);
       }},
      {"data never answered",
       {},
       true,
       [](DTLedgerTest& t, Rig& r) {
         r.sim->silentFor("1@");
         t.sendSome(r, 2);
         t.pass(7000);      // these time out
         t.sendSome(r, 2);  // these are outstanding at the close
       }},
      {"transmit failures and syntax errors",
       {{"SendRetries", "1"}},
       true,
       [](DTLedgerTest& t, Rig& r) {
         r.sim->xfailFor("1@", 'C', 1);
         t.send(r);
         t.pass(1000);
         r.sim->xfailFor("1@", 'A', 3);
         t.send(r);
         t.pass(1000);
         r.sim->syntaxErrorFor("1@", 'c', 1);
         t.send(r);
         t.pass(1000);
       }},
      {"modem memory full",
       {{"MaxOutstandingPackets", "3"}},
       true,
       [](DTLedgerTest& t, Rig& r) {
         r.sim->xfailFor("1@", 'F', 1);
         t.sendSome(r, 4);
         t.pass(1000);
         r.sim->sendHardwareEvent('3');
         t.pass(500);
         t.sendSome(r, 2);  // held back by the throttle
         t.pass(1000);
       }},
      {"answers with tags never given out",
       {},
       true,
       [](DTLedgerTest& t, Rig& r) {
         r.sim->unknownTagFor("1@", 2);
         t.sendSome(r, 3);
         t.pass(1000);
       }},
      {"late and repeated answers",
       {},
       true,
       [](DTLedgerTest& t, Rig& r) {
         r.sim->delayFor("1@", 1);
         t.send(r);
         t.pass(7000);
         r.sim->releaseDelayed();
         r.sim->repeatFor("1@", 1);
         t.sendSome(r, 2);
         t.pass(1000);
       }},
      {"modem falls silent",
       {},
       true,
       [](DTLedgerTest& t, Rig& r) {
         t.send(r);
         t.pass(500);
         r.sim->mute();
         t.sendSome(r, 2);
       }},
      {"modem vanishes",
       {},
       true,
       [](DTLedgerTest& t, Rig& r) {
         r.sim->silentFor("1@");
         t.sendSome(r, 2);
         ASSERT_TRUE(r.sim->waitForCommand("1@", 2));
         r.sim->vanish();
         ASSERT_TRUE(t.runUntil([&] { return r.posted.count(eRdn_Close) > 0; }, 10000));
         t.sendSome(r, 2);  // after the link failed
         t.pass(1000);
       }},
      {"asleep",
       {{"ModemCapabilities", "128"}},
       true,
       [](DTLedgerTest& t, Rig& r) {
         request(r, eRdn_SleepMode, 1);
         ASSERT_TRUE(t.runUntil([&] { return r.posted.count(eRdn_SleepMode) == 1; }, 10000));
         t.sendSome(r, 2);  // held while asleep
         t.pass(1000);
       }},
      {"aged while asleep",
       {{"ModemCapabilities", "128"}, {"QueuedPacketTTL", "2"}},
       true,
       [](DTLedgerTest& t, Rig& r) {
         request(r, eRdn_SleepMode, 1);
         ASSERT_TRUE(t.runUntil([&] { return r.posted.count(eRdn_SleepMode) == 1; }, 10000));
         t.sendSome(r, 2);
         t.pass(4000);  // they age in the held queue, and are let go by the close
       }},
      {"transmitter off",
       {{"ModemCapabilities", "64"}},
       true,
       [](DTLedgerTest& t, Rig& r) {
         request(r, eRdn_Transmitter, 0);
         ASSERT_TRUE(t.runUntil([&] { return r.posted.count(eRdn_InterfaceStatus, eRdn_TransmitterOff) == 1; }, 10000));
         t.sendSome(r, 2);
         t.pass(1000);
       }},
      {"closed at once", {}, false, [](DTLedgerTest&, Rig&) {}},
      {"before the link is up",
       {},
       false,
       [](DTLedgerTest& t, Rig& r) {
         t.sendSome(r, 2);
         t.pass(1000);
       }},
      {"out of range at the start",
       {},
       false,
       [](DTLedgerTest& t, Rig& r) {
         r.sim->setRange('2');
         ASSERT_TRUE(t.reaches(r, STE_GettingRangeInfo));
         t.sendSome(r, 2);
         t.pass(1000);
       }},
      {"start-up failed",
       {{"NCLInitSteps", "0 1 50"}},
       false,
       [](DTLedgerTest& t, Rig& r) {
         ASSERT_TRUE(t.reaches(r, STE_Error));
         t.sendSome(r, 2);
         t.pass(1000);
       }},
  };
  for (const auto& s : scenarios) {
    for (const End end : {End::Closed, End::VanishedThenClosed}) {
      run(s, end);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace

namespace {

using namespace dttest;
using namespace dtstate;

// A packet the core hands over just after its close, both waiting while the
// driver is busy: with the link failed the close ends in the same run, and
// the packet still ends before the close is confirmed.
TEST_F(DTDriverTest, APacketQueuedBehindTheCloseEndsBeforeTheConfirmation) {
  Rig& r = startOnLine({{"NCLInitSteps", "0 1 50"}});
  ASSERT_TRUE(reaches(r, STE_Error)) << tail();
  {
    SerializerLock busy(*r.serializer);
    request(r, eRdn_Close);
    sendPacket(r, "behind the close");
  }
  ASSERT_TRUE(runUntil([&] { return r.posted.count(eRdn_Closed) == 1 && r.posted.count(eMsg_PacketTransmitFailed) == 1; },
                       0))
      << tail();
  std::lock_guard<std::mutex> g(r.posted.m);
  const auto& events = r.posted.events;
  const auto at = [&](std::int32_t type) {
    return std::find_if(events.begin(), events.end(), [&](const zantest::Event& e) { return e.type == type; });
  };
  EXPECT_LT(at(eMsg_PacketTransmitFailed), at(eRdn_Closed));
}

}  // namespace
