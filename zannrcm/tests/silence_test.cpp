// What ends each state when the modem stops answering or vanishes, and the
// account of every packet the core hands over (one 286 or one 288, never
// none, never both) across the simulator's faults. The driver's time runs
// on the manual clock in steps of its reply wait, so any wait in progress
// ends at each step and nothing waits out a protocol time-out in real time.
#include <functional>
#include <deque>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "nr_time_fixture.h"

namespace nrtest {
namespace {

// ---------------------------------------------------------------- silence in every state

enum class Gone { Silent, Vanished };

struct SilenceCase {
  const char* name;
  StateId state;
  // Brings the driver to the state; the modem stops there (on the frame of
  // the trigger's primitive, or at once when the trigger is 0). Then what
  // the core does, if anything (a packet, a close).
  std::function<void(NorcomTimeTest&)> reach;
  char trigger;
  std::function<void(NorcomTimeTest&)> then;
  eMsg expected;
  eRC rc;
};

void startOnly(NorcomTimeTest& t) { ASSERT_EQ(t.start(), eOperationPending); }

void packet(NorcomTimeTest& t) { t.sendPacket("late"); }

const SilenceCase kSilence[] = {
    {"ModemNotReady", StateId::ModemNotReady,
     // The line is open (its path stays this modem's), the modem not reset.
     [](NorcomTimeTest& t) {
       startOnly(t);
       t.openLine();
     },
     0, nullptr, eMsg_OpenInterface, eErrTimeout},
    {"Initialize", StateId::Initialize, startOnly, 'X', nullptr, eMsg_OpenInterface, eErrTimeout},
    {"Initialize1", StateId::Initialize1, startOnly, 'C', nullptr, eMsg_OpenInterface, eErrTimeout},
    {"Initialize2", StateId::Initialize2, startOnly, 'c', nullptr, eMsg_OpenInterface, eErrTimeout},
    {"ModemReady", StateId::ModemReady, [](NorcomTimeTest& t) { t.bringUp(); }, 0, packet, eMsg_CloseMe, eErrTimeout},
    {"EnterShorthold", StateId::EnterShorthold, [](NorcomTimeTest& t) { t.bringUp(); }, 'e', nullptr, eMsg_CloseMe,
     eErrTimeout},
    {"ShortholdMode", StateId::ShortholdMode, [](NorcomTimeTest& t) { t.idleIntoShortholdMode(); }, 0, packet,
     eMsg_CloseMe, eErrTimeout},
    {"ShortholdModeAfterLinkLoss", StateId::ShortholdMode, [](NorcomTimeTest& t) { t.linkLossIntoShortholdMode(); }, 0,
     nullptr, eMsg_CloseMe, eErrTimeout},
    {"ShortholdLeave", StateId::ShortholdLeave,
     [](NorcomTimeTest& t) {
       t.idleIntoShortholdMode();
       t.advance(norcom::kShortholdPauseMs);
       ASSERT_TRUE(t.waitState(StateId::ShortholdLeave));
     },
     0, packet, eMsg_CloseMe, eErrTimeout},
    {"ModemReadyReconnecting", StateId::ModemReady, [](NorcomTimeTest& t) { t.linkLossIntoShortholdMode(); }, 'c',
     nullptr, eMsg_CloseMe, eErrTimeout},
    {"CloseModem", StateId::CloseModem, [](NorcomTimeTest& t) { t.bringUp(); }, 'e',
     [](NorcomTimeTest& t) { t.request(eMsg_CloseInterface); }, eMsg_CloseInterface, eOK},
};

class NorcomSilence : public NorcomTimeTest, public ::testing::WithParamInterface<std::tuple<SilenceCase, Gone>> {};

TEST_P(NorcomSilence, TheCoreHearsWithinTheDriversOwnTimes) {
  const SilenceCase& c = std::get<0>(GetParam());
  const bool vanish = std::get<1>(GetParam()) == Gone::Vanished;
  if (c.reach) {
    c.reach(*this);
    if (HasFatalFailure()) return;
  }
  // What the core had heard of the driver's end before the modem went.
  const std::size_t before = handle != nullptr ? ends() : 0;
  if (c.trigger != 0) {
    if (vanish) {
      sim->vanishFrom(c.trigger);
    } else {
      sim->silentFrom(c.trigger);
    }
  } else {
    if (handle != nullptr) {
      ASSERT_EQ(state(), c.state);
    }
    if (vanish) {
      sim->vanish();
      ASSERT_TRUE(sim->waitForCount("-- vanished", 1, 5000));
    } else {
      sim->setSilent(true);
    }
  }
  // The trigger's frame may be on the line as soon as the core has acted.
  const std::string frame = std::string("<- frame '") + c.trigger + "'";
  const std::size_t seen = sim->count(frame);
  if (c.then) c.then(*this);
  ASSERT_NE(handle, nullptr);
  if (c.trigger != 0) {
    // The driver's time runs until the trigger's frame is on the line, sent
    // in the state of the row.
    ASSERT_TRUE(tickUntil([&] { return sim->count(frame) > seen; }, norcom::kShortholdIdleMs + kSilenceBoundMs))
        << lastLog();
    // The modem stopped in the row's state (gone, the driver may have left
    // it for its close already).
    const StateId now = ctx().stateNow.load();
    EXPECT_TRUE(now == c.state || now == StateId::CloseModem) << static_cast<int>(now);
  }
  const std::uint64_t from = elapsed;
  ASSERT_TRUE(tickUntil([&] { return core.count(c.expected) > 0 && ends() > before; }, kSilenceBoundMs + kStepSlackMs))
      << c.name << " waited " << (elapsed - from) << " ms\n"
      << lastLog();
  bool found = false;
  for (const auto& e : core.all(c.expected)) found = found || e.rc == c.rc;
  EXPECT_TRUE(found) << "rc " << c.rc;
  EXPECT_EQ(okOpens(), c.expected == eMsg_OpenInterface ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, NorcomSilence,
                         ::testing::Combine(::testing::ValuesIn(kSilence),
                                            ::testing::Values(Gone::Silent, Gone::Vanished)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Gone::Vanished ? "_Vanished" : "_Silent");
                         });

// ---------------------------------------------------------------- the packet ledger

// The driver's time it may take at most to end, whatever the modem does:
// every connect request's wait, an idle connection's and the close's.
constexpr std::uint32_t kEndBoundMs = norcom::kMaxConnectRequests * norcom::kConnectWaitMs + norcom::kShortholdIdleMs +
                                      norcom::kShortholdPauseMs + norcom::kCloseWaitMs + kSilenceBoundMs;

struct LedgerCase {
  const char* name;
  std::function<void(NorcomTimeTest&)> run;
};

const LedgerCase kLedger[] = {
    {"Clean",
     [](NorcomTimeTest& t) {
       t.bringUp();
       for (const char* p : {"a", "b", "c"}) t.send(p);
     }},
    {"BeforeTheConnection",
     [](NorcomTimeTest& t) {
       ASSERT_EQ(t.start(), eOperationPending);
       t.send("early");
       t.openLine();
       t.send("opening");
     }},
    {"Naks",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->nakNext(2);
       for (const char* p : {"a", "b", "c"}) t.send(p);
     }},
    {"NaksWithoutEnd",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->nakNext(1000);
       for (const char* p : {"a", "b"}) t.send(p);
     }},
    {"SilentAtData",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->silentFrom('d');
       for (const char* p : {"a", "b", "c"}) t.send(p);
     }},
    {"VanishedAtData",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->vanishFrom('d');
       for (const char* p : {"a", "b", "c"}) t.send(p);
     }},
    {"NoTransmitResponse",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->setTransmitResponse(false);
       for (const char* p : {"a", "b", "c"}) t.send(p);
     }},
    {"LinkLossInFlight",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->setTransmitResponse(false);
       t.send("lost");
       ASSERT_TRUE(t.sim->waitForCount("<- frame 'd'", 1, 5000));
       t.sim->setTransmitResponse(true);
       t.sim->sendDisconnectIndication(0, 134);
       ASSERT_TRUE(t.waitState(StateId::ShortholdMode));
       for (const char* p : {"b", "c"}) t.send(p);
       t.tickUntil([&] { return t.settled() == t.sent; }, kEndBoundMs);
     }},
    {"IdleShortholdThenPackets",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.advance(norcom::kShortholdIdleMs);
       ASSERT_TRUE(t.waitState(StateId::ShortholdMode));
       for (const char* p : {"a", "b"}) t.send(p);
       t.tickUntil([&] { return t.settled() == t.sent; }, kEndBoundMs);
     }},
    {"DisconnectUnanswered",
     [](NorcomTimeTest& t) {
       t.sim->setDisconnectAnswer(false);
       t.bringUp();
       t.advance(norcom::kShortholdIdleMs);
       ASSERT_TRUE(t.sim->waitForCount("<- frame 'e'", 1, 5000));
       for (const char* p : {"a", "b"}) t.send(p);
       t.tickUntil([&] { return t.settled() == t.sent; }, kEndBoundMs);
     }},
    {"ReconnectUnconfirmed",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->setConnectAnswer(false);
       t.sim->sendDisconnectIndication(0, 152);
       ASSERT_TRUE(t.waitState(StateId::ShortholdMode));
       for (const char* p : {"a", "b"}) t.send(p);
       t.tickUntil([&] { return t.ends() > 0; }, kEndBoundMs);
     }},
    {"AboveTheMtu",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.send(std::string(478, 'x'));
       t.send("fits");
     }},
    {"LateDoubledAndEarlyReplies",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->delayReplies(20);
       t.sim->replyTwiceNext(2);
       t.sim->frameBeforeReplyNext(1);
       for (const char* p : {"a", "b", "c"}) t.send(p);
     }},
    {"BadCrcAndGarbage",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->badCrcNext(2);
       t.sim->sendGarbage();
       for (const char* p : {"a", "b", "c"}) t.send(p);
     }},
    {"EchoFaults",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->setPieces(3);
       t.sim->setHeaderType(2);
       t.sim->wrongManNext(1);
       t.sim->errorByteNext(1);
       for (const char* p : {"abcdef", "ghijkl", "mnopqr"}) t.send(p);
     }},
    {"OutOfRangeOnTheWayBack",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->outOfRangeNext(3);
       t.sim->shortStatusNext(1);
       t.sim->sendDisconnectIndication(0, 152);
       ASSERT_TRUE(t.waitState(StateId::ShortholdMode));
       for (const char* p : {"a", "b"}) t.send(p);
       t.tickUntil([&] { return t.settled() == t.sent; }, kEndBoundMs);
     }},
    {"ModemEnqAndGatewayReconnect",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->sendEnq();
       t.send("a");
       ASSERT_TRUE(t.tickTo(StateId::ShortholdLeave, "NORCOM_ShortholdLeave",
                            norcom::kShortholdIdleMs + norcom::kShortholdPauseMs + kSilenceBoundMs))
           << t.lastLog();
       t.sim->sendReconnect();
       ASSERT_TRUE(t.waitState(StateId::ModemReady));
       t.send("b");
     }},
    {"NoResetIndication",
     [](NorcomTimeTest& t) {
       t.sim->setResetIndication(false);
       t.sim->loseEnqNext(1);
       ASSERT_EQ(t.start(), eOperationPending);
       t.openLine();
       t.send("never");
       t.tickUntil([&] { return t.ends() > 0; }, kEndBoundMs);
     }},
    {"CloseWithPacketsOnASilentModem",
     [](NorcomTimeTest& t) {
       t.bringUp();
       t.sim->setSilent(true);
       for (const char* p : {"a", "b", "c"}) t.send(p);
       t.close();
     }},
};

// At each step of the road, with packets handed over before and after: the
// core closes, or the modem vanishes.
std::vector<LedgerCase> ledgerCases() {
  std::vector<LedgerCase> out(std::begin(kLedger), std::end(kLedger));
  // The rows' names, which stay where they are as the list grows.
  static std::deque<std::string> names;
  for (const Step& step : roadSteps()) {
    for (const bool vanish : {false, true}) {
      names.push_back(std::string(vanish ? "VanishIn" : "CloseIn") + step.name);
      out.push_back({names.back().c_str(), [step, vanish](NorcomTimeTest& t) {
                       step.reach(t);
                       if (::testing::Test::HasFatalFailure()) return;
                       t.send("before");
                       if (vanish) {
                         t.sim->vanish();
                         ASSERT_TRUE(t.sim->waitForCount("-- vanished", 1, 5000));
                       } else {
                         t.close();
                       }
                       t.send("after");
                     }});
    }
  }
  return out;
}

void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

class NorcomLedger : public NorcomTimeTest, public ::testing::WithParamInterface<LedgerCase> {};

TEST_P(NorcomLedger, EveryPacketEndsInOneTransmittedOrOneFailed) {
  GetParam().run(*this);
  if (HasFatalFailure()) return;
  ASSERT_NE(handle, nullptr);
  if (ends() == 0) {
    tickUntil([&] { return settled() == sent; }, kSilenceBoundMs);
    close();
  }
  ASSERT_TRUE(tickUntil([&] { return ends() > 0; }, kEndBoundMs)) << lastLog();
  // After its end the driver still answers for what it is given.
  send("after");
  ASSERT_TRUE(tickUntil([&] { return settled() >= sent; }, kEndBoundMs)) << settled() << " of " << sent << "\n"
                                                                         << lastLog();
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(settled(), sent) << core.count(eMsg_PacketTransmitted) << " transmitted, "
                             << core.count(eMsg_PacketTransmitFailed) << " failed";
  // What the core handed over before its close has ended before the close
  // is confirmed.
  if (sentAtClose >= 0 && core.count(eMsg_CloseInterface) > 0) {
    EXPECT_GE(settledBeforeClose(), static_cast<std::size_t>(sentAtClose)) << lastLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NorcomLedger, ::testing::ValuesIn(ledgerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- single mends

// The first ENQ lost, or answered only after the driver asked again: the
// reset and everything after it still go out.
TEST_F(NorcomTimeTest, AStartUpEnqSentAgainLeavesTheTransmitQueueGoing) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "late" : "lost");
    sim->clearLog();
    core.clear();
    if (late) {
      sim->setSilent(true);
    } else {
      sim->loseEnqNext(1);
    }
    ASSERT_EQ(start(), eOperationPending);
    openLine();
    advance(norcom::kStartupPollMs);
    ASSERT_TRUE(sim->waitForCount("<- ENQ", 1, 5000));
    timeOutWait(1);
    ASSERT_TRUE(sim->waitForCount("<- ENQ", 2, 5000));
    if (late) {
      // The modem's reply to the first ENQ comes now.
      sim->setSilent(false);
      sim->sendRaw({nrsim::kAckEven});
    }
    ASSERT_TRUE(waitEvent(eMsg_OpenInterface)) << lastLog();
    EXPECT_EQ(core.all(eMsg_OpenInterface)[0].rc, eOK);
    EXPECT_EQ(framesIn(), "XCc");
    stop();
  }
}

TEST_F(NorcomTimeTest, AfterLinkLossAnUnconfirmedConnectIsSentAgainAndACloseIsAnswered) {
  bringUp();
  sim->setConnectAnswer(false);
  sim->sendDisconnectIndication(0, 152);
  ASSERT_TRUE(waitState(StateId::ShortholdMode)) << lastLog();
  advance(norcom::kShortholdPauseMs);
  ASSERT_TRUE(sim->waitForCount("<- frame 'c'", 2, 5000)) << lastLog();
  advance(norcom::kConnectWaitMs);
  ASSERT_TRUE(sim->waitForCount("<- frame 'c'", 3, 5000)) << "sent again on its wait\n" << lastLog();
  // Nothing is connected to disconnect: the close is answered without the
  // driver's time running.
  request(eMsg_CloseInterface);
  ASSERT_TRUE(waitEvent(eMsg_CloseInterface)) << lastLog();
  EXPECT_EQ(core.all(eMsg_CloseInterface)[0].rc, eOK);
  EXPECT_EQ(sim->count("<- frame 'e'"), 0u);
}

TEST_F(NorcomTimeTest, AReconnectNeverConfirmedEndsTheInterface) {
  bringUp();
  sim->setConnectAnswer(false);
  sim->sendDisconnectIndication(0, 152);
  ASSERT_TRUE(waitState(StateId::ShortholdMode)) << lastLog();
  ASSERT_TRUE(
      tickUntil([&] { return core.count(eMsg_CloseMe) > 0; },
                norcom::kShortholdPauseMs + norcom::kMaxConnectRequests * norcom::kConnectWaitMs + 2 * kStepSlackMs))
      << lastLog();
  EXPECT_EQ(core.all(eMsg_CloseMe)[0].rc, eErrTimeout);
  // The first connection's request and the reconnect's (a time-out of the
  // link may send one of them twice).
  EXPECT_GE(sim->count("<- frame 'c'"), 1u + norcom::kMaxConnectRequests);
  EXPECT_TRUE(env.logged("No connect confirm after 4 requests, shutting down")) << lastLog();
  EXPECT_EQ(core.count(eMsg_OpenInterface), 1u) << "no open failure for an interface that was open";
}

TEST_F(NorcomTimeTest, AnUnansweredDisconnectInShortholdEndsByItsWait) {
  sim->setDisconnectAnswer(false);
  bringUp();
  advance(norcom::kShortholdIdleMs);
  ASSERT_TRUE(sim->waitForCount("<- frame 'e'", 1, 5000)) << lastLog();
  sendPacket("queued");
  advance(norcom::kCloseWaitMs);
  ASSERT_TRUE(waitEvent(eMsg_SuspendInterface)) << lastLog();
  ASSERT_TRUE(waitState(StateId::ShortholdMode));
  // The queued packet goes out on the next connection.
  advance(norcom::kShortholdPauseMs);
  ASSERT_TRUE(waitEvent(eMsg_ResumeInterface)) << lastLog();
  ASSERT_TRUE(eventually([&] { return core.packetList().size() == 1; })) << lastLog();
  EXPECT_EQ(core.packetList()[0], "queued");
  ASSERT_TRUE(waitEvent(eMsg_PacketTransmitted));
  EXPECT_EQ(core.count(eMsg_PacketTransmitFailed), 0u);
}

// The core closes while a frame goes unanswered, at its first send or in
// its resends: the close is confirmed when the wait in progress ends, with
// the failure kept, and the frame is not sent again.
TEST_F(NorcomTimeTest, ACloseDuringResendsToADeadModemIsConfirmedWithinOneReplyWait) {
  for (const std::uint32_t timeOuts : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(timeOuts) + " time-outs before the close");
    core.clear();
    sim->clearLog();
    sim->setSilent(false);
    bringUp();
    sim->setSilent(true);
    const std::uint32_t w = waits();
    sendPacket("dead");
    for (std::uint32_t k = 1; k <= timeOuts; ++k) timeOutWait(w + k);
    ASSERT_TRUE(eventually([&] { return waits() > w + timeOuts; }));
    request(eMsg_CloseInterface);
    timeOutWait(w + timeOuts + 1);
    // Both, without another wait on the driver's clock.
    ASSERT_TRUE(waitEvent(eMsg_CloseInterface)) << lastLog();
    EXPECT_EQ(core.count(eMsg_CloseInterface), 1u);
    ASSERT_TRUE(waitEvent(eMsg_CloseMe)) << lastLog();
    EXPECT_EQ(core.all(eMsg_CloseMe)[0].rc, eErrTimeout);
    ASSERT_TRUE(waitEvent(eMsg_PacketTransmitFailed));
    EXPECT_EQ(core.count(eMsg_PacketTransmitted), 0u);
    drain();
    // The modem has read all the driver wrote.
    ASSERT_TRUE(eventually([&] { return sim->idle(); }));
    EXPECT_EQ(sim->count("<- frame 'd'"), timeOuts + 1) << "not sent again once the core closed";
    EXPECT_EQ(waits(), w + timeOuts + 1);
    stop();
  }
}

// A normal exit, with the driver's timers armed, logs no assertion: they
// are stopped on the thread that armed them.
TEST_F(NorcomTimeTest, ANormalExitLogsNoAssertion) {
  struct Where {
    const char* name;
    std::function<void(NorcomTimeTest&)> reach;
  };
  const Where where[] = {
      {"connected, idle timer armed", [](NorcomTimeTest& t) { t.bringUp(); }},
      {"connecting, connect wait armed",
       [](NorcomTimeTest& t) {
         t.sim->setConnectAnswer(false);
         ASSERT_EQ(t.start(), eOperationPending);
         t.openLine();
         t.advance(norcom::kStartupPollMs);
         ASSERT_TRUE(t.waitState(StateId::Initialize2));
       }},
      {"shorthold pause armed", [](NorcomTimeTest& t) { t.idleIntoShortholdMode(); }},
  };
  for (const Where& at : where) {
    SCOPED_TRACE(at.name);
    sim->setConnectAnswer(true);
    at.reach(*this);
    if (HasFatalFailure()) return;
    drain();
    const std::size_t before = asserts();
    stop();
    EXPECT_EQ(asserts(), before);
  }
}

}  // namespace
}  // namespace nrtest
