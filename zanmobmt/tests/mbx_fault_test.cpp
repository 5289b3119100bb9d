// The driver against a modem that stops answering, vanishes, forgets
// delivery reports, returns MPAKs or refuses them: whatever state the link
// is in, the frame hears what happened within the time the driver's own
// clocks give, and every packet the frame hands over ends in exactly one
// transmitted (314/334) or failed (288) report.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "mbx_fixture.h"
#include "plat/serial.h"

namespace {

using mbxtest::Keys;
using mbxtest::MbxTest;

// The driver's own clocks: an unanswered frame is asked for twice after
// the acknowledgement margin (10 s before the modem's parameters are
// known) plus its line time, an unanswered poll twice after 10 s, an init
// whose answer is required is sent twice 30 s apart; a lost
// link is restarted 1 s later and the port's set-up waits 1.5 s before the
// init. Two restarts, then the driver gives up.
constexpr std::uint32_t kMaxFrameMs = 1150;  // 1150 bytes at 9600 bit/s
constexpr std::uint32_t kInitMarginMs = 10000;
constexpr std::uint32_t kSackMs = 10000;
constexpr std::uint32_t kSetupMs = 1500;
constexpr std::uint32_t kRestartMs = 1000;
constexpr std::uint32_t kRestarts = 2;
constexpr std::uint32_t kInitResponseMs = 30000;  // twice, when the init's answer is required
constexpr std::uint32_t kFirstFailureMs =
    kSetupMs + std::max(3 * (std::max(kInitMarginMs, kSackMs) + kMaxFrameMs), 2 * kInitResponseMs);
constexpr std::uint32_t kGiveUpMs = (kRestarts + 1) * (kRestartMs + kFirstFailureMs);

// What tells the core that the interface is lost.
bool isFailure(const mbxtest::Event& e) {
  return (e.type == eRdn_InterfaceStatus && e.subtype == eRdn_InterfaceFailed) || e.type == eRdn_Close ||
         e.type == eRdn_Closed || e.type == eRdn_OpenResult;
}
bool isEnd(const mbxtest::Event& e) {
  return e.type == eRdn_Close || e.type == eRdn_Closed || e.type == eRdn_OpenResult;
}

class MbxFaultTest : public MbxTest {
 public:
  // The cases' steps drive the fixture from outside.
  using MbxTest::advance;
  using MbxTest::bringUp;
  using MbxTest::drain;
  using MbxTest::frameSide;
  using MbxTest::locked;
  using MbxTest::request;
  using MbxTest::sendPacket;
  using MbxTest::sim;
  using MbxTest::start;
  using MbxTest::startSim;
  using MbxTest::waitEvent;
  using MbxTest::waitLineUp;
  using MbxTest::waitState;

  std::vector<mbxtest::Event> events() {
    std::lock_guard<std::mutex> g(frameSide.m);
    return frameSide.events;
  }
  void clearFrameSide() {
    std::lock_guard<std::mutex> g(frameSide.m);
    frameSide.events.clear();
    frameSide.packets.clear();
    frameSide.packetQueueRecords.clear();
    lostBytes_ = 0;
  }
  bool seen(bool (*pred)(const mbxtest::Event&)) {
    for (const auto& e : events()) {
      if (pred(e)) return true;
    }
    return false;
  }
  // While the driver opens its modem line again (in real time), the clock
  // stands still.
  void waitForReopen() {
    eventually(
        [&] {
          return locked([](Mbx& m) { return !(m.linkState() == masc::comPortOff && m.lineOpen()); }) || seen(isEnd);
        },
        kRealSlackMs * 3);
  }
  // How long, in real time, a loaded machine (sanitizers, parallel tests)
  // may take to carry bytes between the driver and the simulator before
  // they count as lost.
  static constexpr int kRealSlackMs = 4000;
  // The modem answers in real time: the clock moves only once the driver
  // and the simulator have both handled what the other sent. Bytes lost
  // with a closed line are counted once and then left out.
  void settle() {
    for (int round = 0; round < 10; ++round) {
      drain();
      if (!sim) return;
      const std::uint64_t received = mbx().rxByteCount.load();
      const bool quiet = eventually(
          [&] { return sim->idle() && mbx().rxByteCount.load() + lostBytes_ >= sim->bytesWritten(); }, kRealSlackMs);
      if (!quiet) {
        lostBytes_ = sim->bytesWritten() - mbx().rxByteCount.load();
        drain();
        return;
      }
      drain();
      if (sim->idle() && mbx().rxByteCount.load() == received) return;
    }
  }
  std::uint64_t lostBytes_ = 0;
  // Moves the clock in steps until pred holds; the clock time it took, or
  // -1 when limitMs passed first.
  // At the limit the clock stops, but what its last step set going gets
  // real time to finish: a timer's pop reaches the driver's thread after
  // the step returned, and may find the driver and the modem quiet.
  long stepUntil(const std::function<bool()>& pred, std::uint32_t limitMs, std::uint32_t stepMs = 1000) {
    std::uint32_t elapsed = 0;
    for (;;) {
      waitForReopen();
      settle();
      if (pred()) return static_cast<long>(elapsed);
      if (elapsed >= limitMs) {
        const bool late = eventually(
            [&] {
              settle();
              return pred();
            },
            kRealSlackMs / 4);
        return late ? static_cast<long>(elapsed) : -1;
      }
      clock.advance(stepMs);
      elapsed += stepMs;
    }
  }
  // Lets ms pass on the clock a step at a time, the driver and the modem
  // settling after each.
  void letPass(std::uint32_t ms) {
    for (std::uint32_t elapsed = 0; elapsed < ms; elapsed += 1000) {
      waitForReopen();
      settle();
      clock.advance(1000);
    }
    waitForReopen();
    settle();
  }
};

// ---------------------------------------------------------------- silence

enum class Gone { Silent, Vanished };

struct SilenceCase {
  const char* name;
  int state;  // where the modem stops
  std::function<void(MbxFaultTest&)> reach;
};

Keys masc1(bool initResponse = false) {
  Keys k;
  k.values["MascVersion"] = "1";
  if (initResponse) k.values["InitResponseRequired"] = "1";
  return k;
}

void startOnly(MbxFaultTest& t, const Keys& k) {
  t.startSim();
  ASSERT_EQ(t.start(k), 1);
  t.waitLineUp();
}

std::vector<SilenceCase> silenceCases() {
  return {
      {"port set up, before the init", masc::dtrOn, [](MbxFaultTest& t) { startOnly(t, Keys{}); }},
      {"MASC 2 init sent", masc::awaitInitAck,
       [](MbxFaultTest& t) {
         startOnly(t, Keys{});
         t.sim->setSilent(true);
         t.advance(kSetupMs);
       }},
      {"MASC 1 init sent", masc::awaitInitAck,
       [](MbxFaultTest& t) {
         startOnly(t, masc1());
         t.sim->setSilent(true);
         t.advance(kSetupMs);
       }},
      {"MASC 1 init acknowledged, answer awaited", masc::awaitInitResponse,
       [](MbxFaultTest& t) {
         t.startSim();
         t.sim->answerMasc1(mtsim::Masc1Answer::AckOnly);
         ASSERT_EQ(t.start(masc1(true)), 1);
         t.waitLineUp();
         t.advance(kSetupMs);
       }},
      {"MASC 1 answer before the acknowledgement", masc::awaitIAckAfterResponse,
       [](MbxFaultTest& t) {
         t.startSim();
         t.sim->answerMasc1(mtsim::Masc1Answer::AnswerWithoutAck);
         ASSERT_EQ(t.start(masc1()), 1);
         t.waitLineUp();
         t.advance(kSetupMs);
       }},
      {"init repeated after an unexpected answer", masc::awaitResponseAck,
       [](MbxFaultTest& t) {
         t.bringUp(masc1());
         t.sim->silentFrom("\"B 47E,0\"");
         t.sim->sendStatus("B 47E,0");
       }},
      {"link up", masc::ready,
       [](MbxFaultTest& t) {
         t.bringUp();
         t.sim->setSilent(true);
       }},
      {"packet awaiting its acknowledgement", masc::awaitAck,
       [](MbxFaultTest& t) {
         t.bringUp();
         t.sim->setSilent(true);
         t.sendPacket("into the void");
       }},
      {"closing", masc::awaitAck,
       [](MbxFaultTest& t) {
         t.bringUp();
         t.sim->setSilent(true);
         t.request(eRdn_Close);
       }},
      {"waking from sleep", masc::ready,
       [](MbxFaultTest& t) {
         t.bringUp();
         t.request(eRdn_SleepMode, 1);
         ASSERT_TRUE(t.waitEvent(eRdn_SleepMode));
         t.sim->setSilent(true);
         t.request(eRdn_SleepMode, 0);
         ASSERT_TRUE(eventually([&] { return t.locked([](Mbx& m) { return m.sleepState() == Mbx::waking; }); }));
       }},
  };
}

TEST_F(MbxFaultTest, ModemThatStopsAnsweringInAnyStateIsReportedAndGivenUp) {
  for (const Gone gone : {Gone::Silent, Gone::Vanished}) {
    for (const auto& c : silenceCases()) {
      SCOPED_TRACE(std::string(c.name) + (gone == Gone::Silent ? " (silent)" : " (vanished)"));
      c.reach(*this);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(waitState(c.state)) << masc::linkStateName(locked([](Mbx& m) { return m.linkState(); })) << tail()
                                      << simLog();
      drain();
      if (gone == Gone::Silent) {
        sim->setSilent(true);
      } else {
        sim.reset();
      }
      const std::size_t failuresBefore = [&] {
        std::size_t n = 0;
        for (const auto& e : events()) n += isFailure(e) ? 1 : 0;
        return n;
      }();
      const auto failures = [&] {
        std::size_t n = 0;
        for (const auto& e : events()) n += isFailure(e) ? 1 : 0;
        return n;
      };
      EXPECT_GE(stepUntil([&] { return failures() > failuresBefore; }, kFirstFailureMs), 0) << tail();
      ASSERT_GE(stepUntil([&] { return seen(isEnd); }, kGiveUpMs), 0) << tail();
      if (std::string(c.name) == "closing") {
        EXPECT_GE(frameSide.count(eRdn_Closed), 1u);
      }
      // Given up: no new start follows.
      const std::size_t inits = frameSide.count(eRdn_InterfaceStatus, eRdn_Initializing);
      const std::size_t heard = sim ? sim->countLines("<- ") : 0;
      letPass(kFirstFailureMs + kRestartMs);
      EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus, eRdn_Initializing), inits);
      if (sim) {
        EXPECT_EQ(sim->countLines("<- "), heard) << simLog();
      }
      stop();
      sim.reset();
      clearFrameSide();
    }
  }
}

// ---------------------------------------------------------------- closed at every step

// The core waits this long for the close to be confirmed, then unloads the
// driver anyway.
constexpr std::uint32_t kCoreCloseWaitMs = 10000;

// Wherever the link is, with packets handed over, the core closes the driver
// (or the modem vanishes and the core closes it then): the close is
// confirmed within the core's wait, and every packet ended, once, before
// the confirmation, since the core unloads the driver when it hears of it.
TEST_F(MbxFaultTest, EveryPacketEndsBeforeACloseConfirmedWithinTheCoresWait) {
  for (const Gone gone : {Gone::Silent, Gone::Vanished}) {
    for (const auto& c : silenceCases()) {
      SCOPED_TRACE(std::string(c.name) + (gone == Gone::Silent ? " (closed)" : " (vanished, then closed)"));
      c.reach(*this);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(waitState(c.state)) << tail() << simLog();
      std::set<std::int32_t> lengths;
      for (int i = 0; i < 3; ++i) {
        const std::int32_t n = 20 + i;
        lengths.insert(n);
        sendPacket(std::string(static_cast<std::size_t>(n), static_cast<char>('a' + i)));
      }
      settle();
      if (gone == Gone::Vanished) {
        sim.reset();
        // The port tells of it in real time.
        eventually([&] { return locked([](Mbx& m) { return !m.lineOpen(); }); }, kRealSlackMs);
        settle();
      }
      request(eRdn_Close);
      EXPECT_GE(stepUntil([&] { return frameSide.count(eRdn_Closed) > 0; }, kCoreCloseWaitMs), 0) << tail();
      std::map<std::int32_t, int> before, after;
      bool closed = false;
      for (const auto& e : events()) {
        if (e.type == eRdn_Closed) closed = true;
        const bool sent = e.type == eRdn_PacketStatus && e.subtype == eRdn_PacketTransmitted;
        if (sent || e.type == eMsg_PacketTransmitFailed) ++(closed ? after : before)[e.v1 < 0 ? -e.v1 : e.v1];
      }
      for (auto n : lengths) {
        EXPECT_EQ(before[n], 1) << "packet of " << n << " bytes before the close\n" << tail();
        EXPECT_EQ(after[n], 0) << "packet of " << n << " bytes after the close";
      }
      stop();
      sim.reset();
      clearFrameSide();
    }
  }
}

// A modem that vanished while asleep: the driver asked to be closed, and
// a wake the core asks for then fails rather than being confirmed.
TEST_F(MbxFaultTest, AWakeAfterTheModemVanishedWhileAsleepFails) {
  bringUp();
  request(eRdn_SleepMode, 1);
  ASSERT_TRUE(waitEvent(eRdn_SleepMode)) << tail();
  ASSERT_EQ(frameSide.all(eRdn_SleepMode)[0].v1, 1);
  sim.reset();
  ASSERT_GE(stepUntil([&] { return frameSide.count(eRdn_Close) > 0; }, kFirstFailureMs), 0) << tail();
  request(eRdn_SleepMode, 0);
  ASSERT_TRUE(waitEvent(eRdn_SleepMode, -1, 2)) << tail();
  const auto wake = frameSide.all(eRdn_SleepMode)[1];
  EXPECT_EQ(wake.rc, eErrFailed);
  EXPECT_EQ(wake.v1, 0);
}

// A packet whose time to die passed before the driver took it up is not
// sent, and the core hears that it failed.
TEST_F(MbxFaultTest, APacketTooOldWhenTakenUpFails) {
  bringUp();
  const std::string payload = "too old";
  auto* msg = new ControlMessage(new Packet(reinterpret_cast<const unsigned char*>(payload.data()),
                                            static_cast<int>(payload.size())));
  msg->setTimeToDie(plat::tickCount() - 1);
  data->putLast(msg);
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitFailed)) << tail();
  EXPECT_EQ(frameSide.all(eMsg_PacketTransmitFailed)[0].v1, static_cast<std::int32_t>(payload.size()));
  EXPECT_EQ(sim->countLines("<- binary \"M "), 0u) << simLog();
}

// ---------------------------------------------------------------- packet ledger

struct LedgerCase {
  const char* name;
  std::function<void(MbxFaultTest&)> before;        // after the start, before the packets
  std::function<void(MbxFaultTest&)> after;         // once the packets are handed over
  std::function<void(MbxFaultTest&)> between = {};  // after the first packet, before the others
};

constexpr int kLedgerPackets = 3;

std::vector<LedgerCase> ledgerCases() {
  const auto nothing = [](MbxFaultTest&) {};
  std::vector<LedgerCase> cases = {
      {"delivered", nothing, nothing},
      {"delivery reports never come", [](MbxFaultTest& t) { t.sim->setDeliveryReports(false); }, nothing},
      {"negative report, then delivered", [](MbxFaultTest& t) { t.sim->reportNext('N', -1); }, nothing},
      {"refused by the modem", [](MbxFaultTest& t) { t.sim->reportNext('R', 0x13); }, nothing},
      {"refusal with nothing in flight", [](MbxFaultTest& t) { t.sim->sendStatus("F K13"); }, nothing},
      {"acknowledgements withheld until the link restarts", [](MbxFaultTest& t) { t.sim->setWithholdAcks(true); },
       [](MbxFaultTest& t) {
         ASSERT_TRUE(t.sim->waitForLine("ack withheld", 5000));
         t.stepUntil([&] { return t.frameSide.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed) > 0; }, 20000);
         t.sim->setWithholdAcks(false);
       }},
      {"modem restarts its side", [](MbxFaultTest& t) { t.sim->dashAckNext(1); }, nothing},
      {"acknowledgement lost, report first", [](MbxFaultTest& t) { t.sim->loseAckNext(1); }, nothing},
      {"acknowledgement lost, negative report first",
       [](MbxFaultTest& t) {
         t.sim->loseAckNext(1);
         t.sim->reportNext('N', -1);
       },
       nothing},
      // The second packet waits its turn behind the first when a report
      // names its item: the report is not about it.
      {"report for a packet not sent yet", [](MbxFaultTest& t) { t.sim->setWithholdAcks(true); },
       [](MbxFaultTest& t) {
         ASSERT_TRUE(t.sim->waitForLine("ack withheld", 5000));
         t.sim->sendStatus("F H1");
         ASSERT_TRUE(t.sim->waitForLine("-> \"F H1\"", 5000));
         t.sim->setWithholdAcks(false);
       }},
      {"modem hangs", [](MbxFaultTest& t) { t.sim->setSilent(true); }, nothing},
      {"modem vanishes", [](MbxFaultTest& t) { t.sim->setDeliveryReports(false); },
       [](MbxFaultTest& t) {
         ASSERT_TRUE(t.sim->waitForLine("<- binary \"M ", 5000));
         t.sim.reset();
       }},
      {"closed with packets waiting", [](MbxFaultTest& t) { t.sim->setDeliveryReports(false); },
       [](MbxFaultTest& t) {
         ASSERT_TRUE(t.sim->waitForLine("<- binary \"M ", 5000));
         t.request(eRdn_Close);
       }},
  };
  for (int traffic : {mpak::noTransfer, mpak::illegal, mpak::congest, mpak::tfcError, mpak::busy}) {
    cases.push_back(
        {mpak::trafficName(traffic), [traffic](MbxFaultTest& t) { t.sim->setEchoTraffic(traffic); }, nothing});
  }
  // The packets after the first reach a driver that has asked to be closed
  // and holds its data queue: they end once the core closes it.
  cases.push_back(
      {"illegal, then more packets", [](MbxFaultTest& t) { t.sim->setEchoTraffic(mpak::illegal); }, nothing,
       [](MbxFaultTest& t) { EXPECT_GE(t.stepUntil([&] { return t.frameSide.count(eRdn_Close) > 0; }, 60000), 0); }});
  return cases;
}

TEST_F(MbxFaultTest, EveryPacketEndsInExactlyOneReport) {
  for (const auto& c : ledgerCases()) {
    SCOPED_TRACE(c.name);
    bringUp();
    if (HasFatalFailure()) return;
    c.before(*this);
    drain();
    // The test plays the core too: a driver that asks to be closed is
    // closed, once.
    bool closed = false;
    const auto playTheCore = [&] {
      if (!closed && frameSide.count(eRdn_Close) > 0) {
        closed = true;
        request(eRdn_Close);
      }
    };
    // Each packet known by its length.
    std::set<std::int32_t> lengths;
    for (int i = 0; i < kLedgerPackets; ++i) {
      const std::int32_t n = 20 + i;
      lengths.insert(n);
      sendPacket(std::string(static_cast<std::size_t>(n), static_cast<char>('a' + i)));
      if (i == 0 && c.between) c.between(*this);
    }
    c.after(*this);
    if (HasFatalFailure()) return;
    const auto reports = [&](std::int32_t n) {
      int k = 0;
      for (const auto& e : events()) {
        if (e.type == eRdn_PacketStatus && e.subtype == eRdn_PacketTransmitted && (e.v1 == n || e.v1 == -n)) ++k;
        if (e.type == eMsg_PacketTransmitFailed && e.v1 == n) ++k;
      }
      return k;
    };
    const auto allEnded = [&] {
      playTheCore();
      for (auto n : lengths) {
        if (reports(n) == 0) return false;
      }
      return true;
    };
    // What the driver holds comes first: a long log is cut in the middle.
    const auto summary = [&] {
      std::string s = std::string("case \"") + c.name + "\", without a report:";
      for (auto n : lengths) {
        if (reports(n) == 0) s += " " + std::to_string(n);
      }
      s += locked([](Mbx& m) {
        return "; link " + std::string(masc::linkStateName(m.linkState())) + ", queue " +
               std::to_string(m.queueLength()) + ", flow " + std::to_string(m.flowOn()) + ", data queue " +
               std::to_string(m.dataQueueRunning()) + ", transmitter " + std::to_string(m.transmitterOn()) +
               ", coverage " + std::to_string(m.coverage()) + ", network " + std::to_string(m.networkStatus()) +
               ", congested " + std::to_string(m.congested()) + ", sleep " + std::to_string(m.sleepState());
      });
      return s + "\n";
    };
    EXPECT_GE(stepUntil(allEnded, 4 * 60000, 1000), 0) << summary() << tail() << simLog();
    // And no second report follows.
    stepUntil(
        [&] {
          playTheCore();
          return false;
        },
        60000, 2000);
    for (auto n : lengths) EXPECT_EQ(reports(n), 1) << "packet of " << n << " bytes\n" << simLog();
    stop();
    sim.reset();
    clearFrameSide();
  }
}

// ---------------------------------------------------------------- single mends

TEST_F(MbxFaultTest, EachTakenItemWaitsForItsOwnDeliveryReport) {
  bringUp();
  sim->setDeliveryReports(false);
  sendPacket("first");
  sendPacket("second");
  ASSERT_TRUE(sim->waitForLine("<- binary \"M 1\"", 5000)) << simLog();
  ASSERT_TRUE(eventually([&] { return locked([](Mbx& m) { return m.itemState(1) == Mbx::isTaken; }); }));
  // Only the first is reported: the second's clock keeps running.
  sim->sendStatus("F H0");
  ASSERT_TRUE(waitEvent(eRdn_PacketStatus, eRdn_PacketTransmitted)) << tail();
  EXPECT_GE(stepUntil([&] { return sim->countLines("<- binary \"M 1\"") >= 2; }, 15000 + 2000 + 1000), 0)
      << tail() << simLog();
}

TEST_F(MbxFaultTest, RefusalWithNothingInFlightEndsByTime) {
  bringUp();
  sim->sendStatus("F K13");
  ASSERT_TRUE(eventually([&] { return env.log().find("handle error code 0x13") != std::string::npos; }));
  drain();
  sendPacket("after the refusal");
  EXPECT_GE(stepUntil([&] { return frameSide.packetList().size() == 1; }, 2000), 0) << tail() << simLog();
}

TEST_F(MbxFaultTest, Masc1InitAcknowledgedButNeverAnsweredIsRepeatedThenFails) {
  startSim();
  sim->answerMasc1(mtsim::Masc1Answer::AckOnly);
  ASSERT_EQ(start(masc1(true)), 1);
  waitLineUp();
  advance(kSetupMs);
  ASSERT_TRUE(waitState(masc::awaitInitResponse)) << tail();
  // The init-answer clock runs 30 s from the init frame; the step that
  // reaches it may end before the popped clock's frame is on the line, so
  // the look comes one step later.
  constexpr std::uint32_t kInitAnswerLookMs = kInitResponseMs + 1000;
  EXPECT_GE(stepUntil([&] { return sim->countLines("\"B 47E,0\"") >= 2; }, kInitAnswerLookMs), 0) << simLog();
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 0u);
  EXPECT_GE(stepUntil([&] { return frameSide.count(eRdn_Close) > 0; }, kInitAnswerLookMs), 0) << tail();
  EXPECT_GE(frameSide.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 1u);
  EXPECT_EQ(sim->countLines("\"B 47E,0\""), 2u);
}

TEST_F(MbxFaultTest, Masc2InitTheModemIgnoresEndsInAFailedOpen) {
  struct Case {
    const char* initResponse;
    bool answersPolls;  // the modem still answers polls and acknowledgement requests
  };
  for (const Case c : {Case{"1", true}, Case{"0", false}, Case{"1", false}}) {
    SCOPED_TRACE(std::string("InitResponseRequired=") + c.initResponse + (c.answersPolls ? ", polls answered" : ""));
    startSim();
    sim->setIgnoreInit(true);
    sim->setIgnorePolls(!c.answersPolls);
    sim->setWithholdAcks(!c.answersPolls);
    Keys k;
    k.values["InitResponseRequired"] = c.initResponse;
    ASSERT_EQ(start(k), 1);
    waitLineUp();
    ASSERT_GE(stepUntil([&] { return seen(isEnd); }, kGiveUpMs), 0) << tail();
    EXPECT_GE(frameSide.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 1u);
    EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus, eRdn_TransmitterOn), 0u);
    const std::size_t inits = sim->countLines("init ignored");
    EXPECT_LE(inits, 2 * (kRestarts + 1)) << simLog();
    letPass(kFirstFailureMs);
    EXPECT_EQ(sim->countLines("init ignored"), inits);
    stop();
    sim.reset();
    clearFrameSide();
  }
}

TEST_F(MbxFaultTest, HealthyMasc2LinkWithInitResponseRequiredStaysUp) {
  Keys k;
  k.values["InitResponseRequired"] = "1";
  bringUp(k);
  letPass(2 * 30000 + 1000);
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed), 0u) << tail();
  EXPECT_EQ(frameSide.count(eRdn_Close), 0u);
  EXPECT_EQ(sim->countLines("<- frame '0' \"2 03,338,0,32\""), 1u) << simLog();
  EXPECT_EQ(locked([](Mbx& m) { return m.linkState(); }), masc::ready);
}

TEST_F(MbxFaultTest, RestartOfTheModemWhileClosingCompletesTheClose) {
  bringUp();
  sim->dashAckNext(1);
  request(eRdn_Close);
  ASSERT_TRUE(waitEvent(eRdn_Closed)) << tail() << simLog();
  EXPECT_TRUE(waitState(masc::comPortOff));
  letPass(kFirstFailureMs);
  EXPECT_EQ(sim->countLines("<- frame '0' \"2 03,338,0,32\""), 1u) << simLog();
  EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus, eRdn_Initializing), 0u);
}

TEST_F(MbxFaultTest, NetworkSpecificReplyWaitsForEveryAnswerAndEnds) {
  mtsim::Options o;
  o.qAnswer.clear();
  bringUp({}, o);
  request(eMsg_NetworkSpecific);
  ASSERT_TRUE(sim->waitForLine("-> \"F Z02,1.0\"", 5000)) << simLog();
  drain();
  EXPECT_EQ(frameSide.count(eMsg_NetworkSpecific), 0u);
  // No Q answer: the request ends with a failure, once.
  EXPECT_GE(stepUntil([&] { return frameSide.count(eMsg_NetworkSpecific) > 0; }, 15000), 0) << tail();
  EXPECT_EQ(frameSide.all(eMsg_NetworkSpecific)[0].rc, eErrTimeout);
  // With the Q answer in, the next request is answered with the text.
  sim->sendStatus("F QMTS0001");
  request(eMsg_NetworkSpecific);
  ASSERT_TRUE(waitEvent(eMsg_NetworkSpecific, -1, 2)) << tail();
  EXPECT_EQ(frameSide.all(eMsg_NetworkSpecific)[1].rc, eOK);
  EXPECT_EQ(frameSide.all(eMsg_NetworkSpecific)[1].v1, 0xEE);
  letPass(20000);
  EXPECT_EQ(frameSide.count(eMsg_NetworkSpecific), 2u);
}

// The modem's acknowledgement of a data frame is lost and asked for again;
// the network's report on the MPAK comes before it. A positive report ends
// the packet as transmitted; a negative one sends it again.
TEST_F(MbxFaultTest, ADeliveryReportBeforeItsFramesAcknowledgementStillEndsThePacket) {
  constexpr int kPackets = 10;
  for (const bool negative : {false, true}) {
    SCOPED_TRACE(negative ? "negative report" : "positive report");
    bringUp();
    if (HasFatalFailure()) return;
    sim->setEcho(false);
    sim->loseAckNext(1);
    if (negative) sim->reportNext('N', -1);
    drain();
    for (int i = 0; i < kPackets; ++i) sendPacket(std::string(static_cast<std::size_t>(20 + i), static_cast<char>('a' + i)));
    const auto ended = [&] {
      return frameSide.count(eRdn_PacketStatus, eRdn_PacketTransmitted) + frameSide.count(eMsg_PacketTransmitFailed);
    };
    EXPECT_GE(stepUntil([&] { return ended() >= static_cast<std::size_t>(kPackets); }, 60000), 0) << tail() << simLog();
    letPass(20000);
    EXPECT_EQ(frameSide.count(eRdn_PacketStatus, eRdn_PacketTransmitted), static_cast<std::size_t>(kPackets))
        << simLog();
    EXPECT_EQ(frameSide.count(eMsg_PacketTransmitFailed), 0u);
    EXPECT_EQ(sim->countLines("ack 'lost"), 0u);
    EXPECT_EQ(sim->countLines("' lost"), 1u) << simLog();
    // The refused packet went out once more.
    EXPECT_EQ(sim->countLines("<- binary \"M "), static_cast<std::size_t>(kPackets + (negative ? 1 : 0))) << simLog();
    stop();
    sim.reset();
    clearFrameSide();
  }
}

// The system MPAKs of the start (the answer to the network's list, then the
// power mode) that the modem keeps refusing are sent again a few times;
// then the open fails, or once the interface is open the core is asked to
// close it, and packets fail at once instead of waiting for the close.
TEST_F(MbxFaultTest, SystemMpaksTheModemKeepsRefusingAreSentAgainThenTheOpenFails) {
  constexpr std::uint8_t kListAnswer = 0xC7, kPowerMode = 0xD8;
  struct Case {
    const char* name;
    std::uint8_t type;
    char kind;  // 'N' or 'R'; '-': no report at all
    int times;  // -1: for ever
  };
  const Case cases[] = {
      {"list answer refused for ever", kListAnswer, 'N', -1},
      {"list answer rejected for ever", kListAnswer, 'R', -1},
      {"list answer refused twice", kListAnswer, 'N', 2},
      {"power mode refused for ever", kPowerMode, 'N', -1},
      {"power mode rejected twice", kPowerMode, 'R', 2},
      {"never reported", 0, '-', -1},
  };
  constexpr std::size_t kSends = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startSim();
    if (c.kind == '-') {
      sim->setDeliveryReports(false);
    } else {
      sim->refuseSystemMpak(c.type, c.kind, c.times);
    }
    ASSERT_EQ(start(), 1) << tail();
    waitLineUp();
    const auto failedOpen = [&] {
      for (const auto& e : frameSide.all(eRdn_OpenResult)) {
        if (e.rc != eOK) return true;
      }
      return false;
    };
    const auto over = [&] {
      return failedOpen() || frameSide.count(eRdn_Close) > 0 || frameSide.count(eRdn_InterfaceStatus, eRdn_InterfaceFailed) > 0;
    };
    const std::string refusal = std::string("-> \"") + c.kind + "\"";
    const auto systemSends = [&] { return sim->countLines("<- binary \"M\""); };
    if (c.times < 0) {
      // Three sends, each refused at once, or each given its 15 s.
      ASSERT_GE(stepUntil(over, 60000), 0) << tail() << simLog();
      if (c.kind != '-') {
        EXPECT_EQ(sim->countLines(refusal), kSends) << simLog();
      }
      // Which of the two goes first depends on whether the network's list
      // is in before the power mode is due; the one delivered first opens
      // the interface.
      const auto log = sim->log();
      const auto firstRefusal = std::find(log.begin(), log.end(), refusal);
      const bool opens = std::find(log.begin(), firstRefusal, "-> \"F H\"") != firstRefusal;
      EXPECT_EQ(frameSide.count(eRdn_NetworkStatus, eRdn_StatusInRange), opens ? 1u : 0u) << simLog();
      // Opened: the core is asked to close; not opened: the open fails.
      EXPECT_EQ(failedOpen(), !opens) << tail();
      EXPECT_EQ(frameSide.count(eRdn_Close), opens ? 1u : 0u);
      const std::size_t sends = systemSends();
      EXPECT_GE(sends, kSends) << simLog();
      EXPECT_LE(sends, kSends + 1) << simLog();
      sendPacket("after the refusals");
      EXPECT_GE(stepUntil([&] { return frameSide.count(eMsg_PacketTransmitFailed) == 1; }, 1000), 0) << tail();
      letPass(20000);
      EXPECT_EQ(systemSends(), sends) << simLog();
    } else {
      ASSERT_GE(stepUntil([&] { return sim->countLines("-> \"F H\"") >= 2; }, 30000), 0) << tail() << simLog();
      letPass(5000);
      EXPECT_EQ(frameSide.count(eRdn_NetworkStatus, eRdn_StatusInRange), 1u) << tail();
      EXPECT_FALSE(over()) << tail();
      EXPECT_EQ(sim->countLines(refusal), static_cast<std::size_t>(c.times)) << simLog();
      sendPacket("after the refusals");
      EXPECT_GE(stepUntil([&] { return frameSide.count(eRdn_PacketStatus, eRdn_PacketTransmitted) == 1; }, 5000), 0)
          << tail() << simLog();
    }
    stop();
    sim.reset();
    clearFrameSide();
  }
}

// The modem line's call ends before the port is had: the open fails at
// once and once, as a port error that carries the provider's reason, so
// that a device another program holds (in use) is told apart from one that
// is gone; nothing is sent, nothing is tried again, and the close is clean.
TEST_F(MbxFaultTest, APortThatCannotBeHadFailsTheOpenAtOnceWithTheProvidersReason) {
  struct Case {
    const char* name;
    bool held;  // else the device is not there
    std::uint32_t reason;
  };
  const Case cases[] = {
      {"held by another program", true, 0x80000001u},  // LINEERR_ALLOCATED
      {"not there", false, 0x80000042u},               // LINEERR_NODEVICE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startSim();
    std::unique_ptr<plat::SerialDevice> other;  // the other program
    if (c.held) {
      plat::DWORD err = 0;
      other = plat::SerialDevice::open(sim->slavePath(), &err);
      ASSERT_TRUE(other) << err;
    } else {
      // A path that no pseudo-terminal opened meanwhile can take.
      const std::string telephony = env.install() + "/" + plat::kTelephonySettingsFile;
      std::ofstream(telephony) << "Mobitex Modem = " << (env.dir() / "no-such-device") << "\n";
      plat::DWORD err = 0;
      provider = plat::SerialTelephony::fromFile(telephony, &err);
      ASSERT_NE(provider, nullptr) << err;
      plat::setTelephonyProvider(provider);
    }
    ASSERT_EQ(start(), 1) << tail();
    // No clock time passes: nothing waits for a time-out.
    ASSERT_TRUE(waitEvent(eRdn_OpenResult)) << tail();
    const auto open = frameSide.all(eRdn_OpenResult)[0];
    EXPECT_EQ(open.rc, eErrCommPort);
    EXPECT_EQ(static_cast<std::uint32_t>(open.v1), c.reason);
    letPass(kFirstFailureMs);
    EXPECT_EQ(frameSide.count(eRdn_OpenResult), 1u) << tail();
    EXPECT_EQ(frameSide.count(eRdn_InterfaceStatus), 0u) << tail();
    EXPECT_EQ(frameSide.count(eRdn_Close), 0u) << tail();
    EXPECT_EQ(sim->countLines("<- "), 0u) << simLog();
    request(eRdn_Close);
    ASSERT_TRUE(waitEvent(eRdn_Closed)) << tail();
    letPass(5000);
    EXPECT_EQ(frameSide.count(eRdn_Closed), 1u);
    EXPECT_EQ(frameSide.count(eRdn_OpenResult), 1u);
    stop();
    sim.reset();
    other.reset();
    clearFrameSide();
  }
}

TEST_F(MbxFaultTest, ExitAsTheFrameDoesLogsNoFault) {
  bringUp();
  sendPacket("pending at exit");
  drain();
  // The frame stops its serializer and waits out a running handler before
  // it calls DriverExit.
  serializer->stop();
  serializer->waitForHandler();
  DriverExit(driver);
  driver = nullptr;
  serializer->start();
  stop();
  EXPECT_EQ(env.log().find("EVENT 0xC0020005"), std::string::npos) << tail();
}

}  // namespace
