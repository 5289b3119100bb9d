#pragma once
// The driver on the manual clock, moved only once the driver is done with
// the present time, so that the tables do not depend on how fast other
// threads run; and the counts of what the core heard.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "nr_fixture.h"

namespace nrtest {

using norcom::kAckWaitMs;

// The longest the driver may take to tell the core once the modem is gone:
// a reset indication's wait, then a frame's sends that all time out.
constexpr std::uint32_t kSilenceBoundMs = norcom::kResetWaitMs + (norcom::kMaxResends + 1) * kAckWaitMs;
// The test's clock moves in steps: a wait armed inside one ends up to a
// step later.
constexpr std::uint32_t kStepSlackMs = kAckWaitMs;
// Real time that only a hang takes: a modem line being set up by the
// telephony layer reports, the driver takes in what it was given, however
// loaded the machine.
constexpr int kHangMs = 60000;

class NorcomTimeTest : public NorcomTest {
 public:
  // The table's steps drive the fixture.
  using NorcomTest::advance;
  using NorcomTest::bringUp;
  using NorcomTest::lastLog;
  using NorcomTest::openLine;
  using NorcomTest::request;
  using NorcomTest::sendPacket;
  using NorcomTest::sim;
  using NorcomTest::start;
  using NorcomTest::waitState;

  // One step of the driver's clock, taken once the driver is done with the
  // present time; it ends once the driver is done with the new one.
  void tick(std::uint32_t ms = kAckWaitMs) {
    quiesce();
    clock.advance(ms);
    ctx().wakeSender();
    elapsed += ms;
    quiesce();
  }
  // Done with the present: a modem line being opened has reported (its
  // set-up runs in real time and awaits its replies on the clock), the
  // timers the clock made due have been taken, the modem has answered what
  // it heard and the driver has taken it in, and the driver's serializer
  // has run dry twice in a row with nothing new on the line, or the driver
  // holds it in a wait for a reply the modem is not sending, having seen
  // the time on the clock. One round alone is not enough: what a round's
  // work started (a queue restarted by a received frame) runs after the
  // round's probe. Each wait is for an event; only a hang ends one by its
  // bound.
  void quiesce() {
    LineMark before{};
    for (int quiet = 0, round = 0; round < 40; ++round) {
      awaitOrFail([&] { return ctx().lineEventsHandled.load() >= ctx().linesOpened.load(); },
                  "the modem line never reported its start");
      // A timer due on the driver's thread waits while a reply wait holds it.
      awaitOrFail([&] { return !clock.timerDue() || waitsOnClock(); }, "a due timer was never taken");
      settle();
      const LineMark now = lineMark();
      quiet = round > 0 && now == before ? quiet + 1 : 0;
      before = now;
      if (quiet == 2 || !probeRound()) return;
    }
  }
  // The driver sleeps in a reply wait that has seen the present time and
  // everything the modem line delivered.
  bool waitsOnClock() {
    return ctx().inReplyWait.load() && ctx().replyWaitSaw.load() == clock.now() &&
           ctx().rxBytesTaken.load() >= ctx().rxByteCount.load();
  }
  // Waits for pred; a hang fails the test once, and later waits are short
  // so that the test ends.
  template <typename Pred>
  bool awaitOrFail(Pred pred, const char* what) {
    if (eventually(pred, hung_ ? 100 : kHangMs)) return true;
    if (!hung_) ADD_FAILURE() << what << "\n" << lastLog();
    hung_ = true;
    return false;
  }
  bool hung_ = false;
  // False when the probe could not run because the driver waits for a
  // reply and the modem has nothing on its way.
  bool probeRound() {
    const int before = probe->runs.load();
    probe->activate();
    bool ran = false;
    awaitOrFail(
        [&] {
          ran = probe->runs.load() > before;
          return ran || (waitsOnClock() && modemQuiet());
        },
        "the driver neither ran nor waited for a reply");
    return ran;
  }
  using LineMark = std::tuple<std::uint64_t, std::size_t, std::uint64_t, std::uint32_t, StateId>;
  LineMark lineMark() {
    return {sim ? sim->bytesWritten() : 0, sim ? sim->log().size() : 0, ctx().rxByteCount.load(), waits(),
            ctx().stateNow.load()};
  }
  // The modem has answered what it heard (a reply it holds back on purpose
  // included) and the driver has read it. Bytes a closed line lost are
  // counted once and then left out.
  bool modemQuiet() {
    return !sim || (sim->idle() && sim->heldReplies() == 0 &&
                    ctx().rxByteCount.load() + lostBytes_ >= sim->bytesWritten());
  }
  // A modem that vanished may leave bytes it wrote unread for good: after a
  // short look they count as lost. Otherwise the driver reads them all.
  void settle() {
    if (!sim) return;
    if (sim->count("-- vanished") == 0) {
      awaitOrFail([&] { return modemQuiet(); }, "the modem never answered, or the driver never read it");
      return;
    }
    if (!eventually([&] { return modemQuiet(); }, 2000) && sim->bytesWritten() > ctx().rxByteCount.load() + lostBytes_) {
      lostBytes_ = sim->bytesWritten() - ctx().rxByteCount.load();
    }
  }
  std::uint64_t lostBytes_ = 0;
  // Steps the clock until pred holds or bound ms have passed on it.
  bool tickUntil(const std::function<bool()>& pred, std::uint32_t bound, std::uint32_t step = kAckWaitMs) {
    const std::uint64_t end = elapsed + bound;
    while (!pred()) {
      if (elapsed >= end) return false;
      tick(step);
    }
    return true;
  }
  std::size_t ends() {
    return core.count(eMsg_CloseMe) + core.count(eMsg_CloseInterface) + core.all(eMsg_OpenInterface).size() - okOpens();
  }
  std::size_t okOpens() {
    std::size_t n = 0;
    for (const auto& e : core.all(eMsg_OpenInterface)) n += e.rc == eOK ? 1 : 0;
    return n;
  }
  // Up to the shorthold pause after an idle connection.
  void idleIntoShortholdMode() {
    bringUp();
    advance(norcom::kShortholdIdleMs);
    ASSERT_TRUE(waitState(StateId::ShortholdMode)) << lastLog();
  }
  void linkLossIntoShortholdMode() {
    bringUp();
    sim->sendDisconnectIndication(0, 152);
    ASSERT_TRUE(waitState(StateId::ShortholdMode)) << lastLog();
  }
  // A packet of the core, counted for the ledger.
  void send(const std::string& payload) {
    ++sent;
    sendPacket(payload);
  }
  // Steps the driver's clock until it has entered the state (by its trace
  // name): a state the driver passes through within one step counts too.
  bool tickTo(StateId id, const std::string& name, std::uint32_t bound) {
    const std::string entered = "-> " + name;
    const auto entries = [&] {
      std::size_t n = 0;
      for (const std::string& line : env.logLines()) n += line.find(entered) != std::string::npos ? 1 : 0;
      return n;
    };
    const std::size_t before = entries();
    return tickUntil([&] { return ctx().stateNow.load() == id || entries() > before; }, bound);
  }
  std::size_t settled() { return core.count(eMsg_PacketTransmitted) + core.count(eMsg_PacketTransmitFailed); }
  // The core's close, with the packets it had handed over by then.
  void close() {
    if (sentAtClose < 0) sentAtClose = static_cast<long>(sent);
    request(eMsg_CloseInterface);
  }
  // The packets' ends (286, 288) the core heard before the nth close
  // confirmation; all of them when there was none.
  std::size_t settledBeforeClose(std::size_t nth = 1) {
    std::lock_guard<std::mutex> g(core.m);
    std::size_t n = 0, closes = 0;
    for (const auto& e : core.events) {
      if (e.type == eMsg_CloseInterface && ++closes == nth) break;
      n += e.type == eMsg_PacketTransmitted || e.type == eMsg_PacketTransmitFailed ? 1 : 0;
    }
    return n;
  }
  long sentAtClose = -1;
  std::size_t asserts() {
    std::size_t n = 0;
    for (const std::string& line : env.logLines()) n += line.find("EVENT 0xC0020005") != std::string::npos ? 1 : 0;
    return n;
  }
  std::uint64_t elapsed = 0;
  std::size_t sent = 0;
};

// The steps of the driver's road at which a test stops to close the driver
// or lose the modem: each reaches its state with the modem still answering
// (the fault, if any, that keeps the driver there is set first).
struct Step {
  const char* name;
  StateId state;
  std::function<void(NorcomTimeTest&)> reach;
};

inline std::vector<Step> roadSteps() {
  const auto sent = [](NorcomTimeTest& t, char primitive) { return t.sim->count(std::string("<- frame '") + primitive + "'"); };
  return {
      {"ModemNotReady", StateId::ModemNotReady,
       [](NorcomTimeTest& t) {
         ASSERT_EQ(t.start(), eOperationPending);
         t.openLine();
       }},
      {"Initialize", StateId::Initialize,
       [sent](NorcomTimeTest& t) {
         t.sim->setResetIndication(false);
         ASSERT_EQ(t.start(), eOperationPending);
         ASSERT_TRUE(t.tickUntil([&] { return sent(t, 'X') > 0; }, kSilenceBoundMs)) << t.lastLog();
       }},
      {"Initialize1", StateId::Initialize1,
       [sent](NorcomTimeTest& t) {
         // The status command goes unanswered.
         t.sim->silentFrom('C');
         ASSERT_EQ(t.start(), eOperationPending);
         ASSERT_TRUE(t.tickUntil([&] { return sent(t, 'C') > 0; }, kSilenceBoundMs)) << t.lastLog();
       }},
      {"Initialize2", StateId::Initialize2,
       [sent](NorcomTimeTest& t) {
         t.sim->setConnectAnswer(false);
         ASSERT_EQ(t.start(), eOperationPending);
         ASSERT_TRUE(t.tickUntil([&] { return sent(t, 'c') > 0; }, kSilenceBoundMs)) << t.lastLog();
       }},
      {"ModemReady", StateId::ModemReady, [](NorcomTimeTest& t) { t.bringUp(); }},
      {"ModemReadyAwaitingTransmitResponse", StateId::ModemReady,
       [sent](NorcomTimeTest& t) {
         t.bringUp();
         t.sim->setTransmitResponse(false);
         t.send("in flight");
         ASSERT_TRUE(t.tickUntil([&] { return sent(t, 'd') > 0; }, kSilenceBoundMs)) << t.lastLog();
       }},
      {"EnterShorthold", StateId::EnterShorthold,
       [sent](NorcomTimeTest& t) {
         t.sim->setDisconnectAnswer(false);
         t.bringUp();
         ASSERT_TRUE(t.tickUntil([&] { return sent(t, 'e') > 0; }, norcom::kShortholdIdleMs + kStepSlackMs))
             << t.lastLog();
       }},
      {"ShortholdMode", StateId::ShortholdMode, [](NorcomTimeTest& t) { t.idleIntoShortholdMode(); }},
      {"ShortholdModeAfterLinkLoss", StateId::ShortholdMode,
       [](NorcomTimeTest& t) { t.linkLossIntoShortholdMode(); }},
      {"ShortholdLeave", StateId::ShortholdLeave,
       [](NorcomTimeTest& t) {
         t.idleIntoShortholdMode();
         t.advance(norcom::kShortholdPauseMs);
         ASSERT_TRUE(t.waitState(StateId::ShortholdLeave));
       }},
      {"ModemReadyReconnecting", StateId::ModemReady,
       [sent](NorcomTimeTest& t) {
         t.linkLossIntoShortholdMode();
         t.sim->setConnectAnswer(false);
         ASSERT_TRUE(t.tickUntil([&] { return sent(t, 'c') > 1; }, norcom::kShortholdPauseMs + kSilenceBoundMs))
             << t.lastLog();
       }},
      {"CloseModem", StateId::CloseModem,
       [](NorcomTimeTest& t) {
         t.sim->setDisconnectAnswer(false);
         t.bringUp();
         t.close();
         ASSERT_TRUE(t.sim->waitForCount("<- frame 'e'", 1, 10000)) << t.lastLog();
       }},
  };
}

}  // namespace nrtest
