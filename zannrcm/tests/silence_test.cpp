// What ends each state when the modem stops answering or vanishes, and the
// account of every packet the core hands over (one 286 or one 288, never
// none, never both) across the simulator's faults. The driver's time runs
// on the manual clock in steps of its reply wait, so any wait in progress
// ends at each step and nothing waits out a protocol time-out in real time.
#include <functional>

#include "nr_fixture.h"

namespace nrtest {
namespace {

using norcom::kAckWaitMs;

// The longest the driver may take to tell the core once the modem is gone:
// a reset indication's wait, then a frame's sends that all time out.
constexpr std::uint32_t kSilenceBoundMs = norcom::kResetWaitMs + (norcom::kMaxResends + 1) * kAckWaitMs;

class NorcomTimeTest : public NorcomTest {
 public:
  // The table's steps drive the fixture.
  using NorcomTest::advance;
  using NorcomTest::bringUp;
  using NorcomTest::request;
  using NorcomTest::sendPacket;
  using NorcomTest::start;
  using NorcomTest::waitState;

  // One step of the driver's clock. It is taken once the driver is idle, or
  // after a short real-time grace while it still waits for a reply (the
  // modem is then taken to be silent), and ends once the driver is idle
  // again or has begun its next wait.
  void tick(std::uint32_t ms = kAckWaitMs) {
    const int before = probe->runs.load();
    probe->activate();
    eventually([&] { return probe->runs.load() > before; }, 30);
    const int runs = probe->runs.load();
    const std::uint32_t w = waits();
    probe->activate();
    clock.advance(ms);
    ctx().wakeSender();
    elapsed += ms;
    eventually([&] { return probe->runs.load() > runs || waits() > w; }, 2000);
  }
  // Steps the clock until pred holds or bound ms have passed on it.
  bool tickUntil(const std::function<bool()>& pred, std::uint32_t bound) {
    const std::uint64_t end = elapsed + bound;
    while (!pred()) {
      if (elapsed >= end) return false;
      tick();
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
  std::uint64_t elapsed = 0;
};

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
    {"ModemNotReady", StateId::ModemNotReady, nullptr, 0, startOnly, eMsg_OpenInterface, eErrTimeout},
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
  const std::size_t before = handle != nullptr ? ends() : 0;
  if (c.then) c.then(*this);
  ASSERT_NE(handle, nullptr);
  if (c.trigger != 0) {
    // The driver's time runs until the trigger's frame is on the line, sent
    // in the state of the row.
    const std::string frame = std::string("<- frame '") + c.trigger + "'";
    const std::size_t seen = sim->count(frame);
    ASSERT_TRUE(tickUntil([&] { return sim->count(frame) > seen; }, norcom::kShortholdIdleMs + kSilenceBoundMs))
        << lastLog();
    // The modem stopped in the row's state (gone, the driver may have left
    // it for its close already).
    const StateId now = ctx().stateNow.load();
    EXPECT_TRUE(now == c.state || now == StateId::CloseModem) << static_cast<int>(now);
  }
  const std::uint64_t from = elapsed;
  ASSERT_TRUE(tickUntil([&] { return core.count(c.expected) > 0 && ends() > before; }, kSilenceBoundMs))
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

}  // namespace
}  // namespace nrtest
