// The drivers' state machine on the manual clock: each change's entry action,
// its timer to the millisecond, no time-out of a state already left, and one
// log line per change with the instance's name. And the drivers' serializer
// and queues: a start-up that fails at any step is undone exactly.
#include "statemachine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "driverqueues.h"
#include "plat/clock.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "zan/activequeue.h"
#include "zan/controlmessage.h"
#include "zan/serializer.h"
#include "zan/trace.h"
#include "zantest/eventually.h"
#include "zantest/frame_side.h"
#include "zantest/temp_dir.h"
#include "zantest/trace_env.h"

using zantest::eventually;

namespace {

enum TestState { Idle = 0, A, B, C, D };
const char* const kNames[] = {"Idle", "A", "B", "C", "D"};

// What the machine did, as "enter A" / "timeout A", collected on the
// serializer and read by the test after a drain.
struct FsmDriver {
  StateMachine* machine = nullptr;
  std::mutex m;
  std::vector<std::string> seen;

  void note(const char* what, int state) {
    std::lock_guard<std::mutex> g(m);
    seen.push_back(std::string(what) + " " + kNames[state]);
  }
  std::string take() {
    std::lock_guard<std::mutex> g(m);
    std::string out;
    for (const std::string& s : seen) out += (out.empty() ? "" : ", ") + s;
    seen.clear();
    return out;
  }

  // B waits 30 ms on its own; its time-out leads to C, whose entry goes
  // straight on to Idle. A and D only wait when the change says so.
  static const char* name(void*, int state) { return kNames[state]; }
  static void enter(void* context, int state) {
    auto* d = static_cast<FsmDriver*>(context);
    d->note("enter", state);
    if (state == B) d->machine->startTimer(30);
    if (state == C) d->machine->change(Idle);
  }
  static void timeout(void* context, int state) {
    auto* d = static_cast<FsmDriver*>(context);
    d->note("timeout", state);
    if (state == B) d->machine->change(C);
  }
};

// RestartInExpiry: a thread holding the serializer's lock lets the clock
// run out the current wait (its expiry then waits for the lock) and starts
// a new wait of ms before it lets go.
enum class FsmOp { Change, Advance, StartTimer, StopTimer, Stop, RestartInExpiry };

struct FsmStep {
  FsmOp op;
  int state;        // Change
  std::uint32_t ms;  // Change (its timer), Advance, StartTimer
  const char* expect;  // what the machine did during this step
};

struct FsmCase {
  const char* name;
  std::vector<FsmStep> steps;
  std::vector<std::string> log;  // the changes' lines, in order
};

// The traces go to the process's trace library, read back from where the
// test began, at the level that keeps debug lines.
class FsmTraceTest : public ::testing::Test {
 protected:
  // In the constructor: the trace library is loaded once per process, by
  // the first object that traces, and a derived fixture's members do.
  FsmTraceTest() {
    plat::setRegistryRoot(registry_ / "registry");
    EXPECT_EQ(plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key_), plat::ERROR_SUCCESS);
    EXPECT_EQ(key_.setString("InstallPath", zantest::processTraceHome().path), plat::ERROR_SUCCESS);
    level_ = GetTraceDLLHandle() != nullptr
                 ? static_cast<int*>(plat::getProcAddress(GetTraceDLLHandle(), "tracelevel"))
                 : nullptr;
    EXPECT_NE(level_, nullptr);
    if (level_ != nullptr) levelBefore_ = __atomic_load_n(level_, __ATOMIC_RELAXED);
    zantest::TraceEnv::setLevel(3);
    logStart_ = zantest::processTraceLogSize();
  }
  ~FsmTraceTest() override {
    zantest::TraceEnv::setLevel(levelBefore_);
    plat::setRegistryRoot("");
  }
  std::string log() const { return zantest::processTraceLog(logStart_); }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  zantest::TempDir registry_;
  plat::RegKey key_;
  int* level_ = nullptr;
  int levelBefore_ = 0;
  std::uintmax_t logStart_ = 0;
};

class StateMachineTest : public FsmTraceTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(serializer.init(), 1);
    serializer.start();
    probe.init(&serializer);
  }
  void TearDown() override {
    probe.exit();
    serializer.exit();
  }

  // Every handler activated before has run, and what those activated in
  // turn (a timer being armed).
  void drain() {
    for (int round = 0; round < 2; ++round) {
      const int before = probe.runs.load();
      probe.activate();
      ASSERT_TRUE(eventually([&] { return probe.runs.load() > before; }));
    }
  }
  // The clock moved on, every timer it made due was taken and its
  // callback has run on the serializer's thread.
  void advance(std::uint32_t ms) {
    clock.advance(ms);
    ASSERT_TRUE(eventually([&] { return !clock.timerDue(); }));
    drain();
  }

  std::vector<std::string> changesLogged(const std::string& instance) {
    std::vector<std::string> out;
    const std::string mark = instance + ": test state ";
    for (const std::string& line : logLines()) {
      const std::size_t at = line.find(mark);
      if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
    }
    return out;
  }

  plat::ManualClock clock;
  Serializer serializer;
  zantest::Probe probe;
};

TEST_F(StateMachineTest, EntryTimerAndLogFollowEveryChange) {
  const std::vector<FsmCase> cases = {
      {"a change's timer runs out after exactly its time, once",
       {{FsmOp::Change, A, 100, "enter A"}, {FsmOp::Advance, 0, 99, ""}, {FsmOp::Advance, 0, 1, "timeout A"},
        {FsmOp::Advance, 0, 1000, ""}},
       {"Idle -> A"}},
      {"leaving a state ends its wait",
       {{FsmOp::Change, A, 100, "enter A"}, {FsmOp::Advance, 0, 50, ""}, {FsmOp::Change, Idle, 0, "enter Idle"},
        {FsmOp::Advance, 0, 1000, ""}},
       {"Idle -> A", "A -> Idle"}},
      {"the next state's wait replaces the old one's",
       {{FsmOp::Change, A, 100, "enter A"}, {FsmOp::Advance, 0, 50, ""}, {FsmOp::Change, D, 200, "enter D"},
        {FsmOp::Advance, 0, 50, ""}, {FsmOp::Advance, 0, 149, ""}, {FsmOp::Advance, 0, 1, "timeout D"}},
       {"Idle -> A", "A -> D"}},
      {"the same state entered again waits afresh",
       {{FsmOp::Change, A, 100, "enter A"}, {FsmOp::Advance, 0, 60, ""}, {FsmOp::Change, A, 100, "enter A"},
        {FsmOp::Advance, 0, 99, ""}, {FsmOp::Advance, 0, 1, "timeout A"}},
       {"Idle -> A", "A -> A"}},
      {"a state's entry starts its own wait; its time-out changes on through an entry that changes again",
       {{FsmOp::Change, B, 0, "enter B"}, {FsmOp::Advance, 0, 29, ""}, {FsmOp::Advance, 0, 1, "timeout B, enter C, enter Idle"},
        {FsmOp::Advance, 0, 1000, ""}},
       {"Idle -> B", "B -> C", "C -> Idle"}},
      {"a change without a timer stops the wait its entry does not renew",
       {{FsmOp::Change, B, 0, "enter B"}, {FsmOp::Advance, 0, 10, ""}, {FsmOp::Change, D, 0, "enter D"},
        {FsmOp::Advance, 0, 1000, ""}},
       {"Idle -> B", "B -> D"}},
      {"a wait stopped does not run out",
       {{FsmOp::Change, A, 100, "enter A"}, {FsmOp::StopTimer, 0, 0, ""}, {FsmOp::Advance, 0, 1000, ""},
        {FsmOp::StartTimer, 0, 20, ""}, {FsmOp::Advance, 0, 19, ""}, {FsmOp::Advance, 0, 1, "timeout A"}},
       {"Idle -> A"}},
      {"an expiry waiting for the lock while a new wait starts does not end the new wait",
       {{FsmOp::Change, A, 100, "enter A"}, {FsmOp::RestartInExpiry, 0, 100, ""}, {FsmOp::Advance, 0, 99, ""},
        {FsmOp::Advance, 0, 1, "timeout A"}, {FsmOp::Advance, 0, 1000, ""}},
       {"Idle -> A"}},
      {"after the teardown's stop no time-out runs and none starts",
       {{FsmOp::Change, A, 100, "enter A"}, {FsmOp::Stop, 0, 0, ""}, {FsmOp::Advance, 0, 1000, ""},
        {FsmOp::StartTimer, 0, 20, ""}, {FsmOp::Advance, 0, 1000, ""}},
       {"Idle -> A"}},
  };
  int n = 0;
  for (const FsmCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string instance = "ConnInt" + std::to_string(++n);
    CTrace trace("FSMTEST");
    FsmDriver driver;
    StateMachine machine("test state", Idle);
    driver.machine = &machine;
    StateMachine::Actions actions;
    actions.name = &FsmDriver::name;
    actions.enter = &FsmDriver::enter;
    actions.timeout = &FsmDriver::timeout;
    machine.init(&serializer, &trace, "FSMTEST", instance, actions, &driver);
    int index = 0;
    for (const FsmStep& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      switch (s.op) {
        case FsmOp::Change: {
          SerializerLock g(serializer);
          machine.change(s.state, s.ms);
          break;
        }
        case FsmOp::StartTimer: {
          SerializerLock g(serializer);
          machine.startTimer(s.ms);
          break;
        }
        case FsmOp::StopTimer: {
          SerializerLock g(serializer);
          machine.stopTimer();
          break;
        }
        case FsmOp::Stop:
          machine.stop();
          break;
        case FsmOp::RestartInExpiry: {
          SerializerLock g(serializer);
          clock.advance(s.ms);
          // The serializer's thread took the expiry and now waits for us.
          ASSERT_TRUE(eventually([&] { return !clock.timerDue(); }));
          machine.startTimer(s.ms);
          break;
        }
        case FsmOp::Advance:
          break;
      }
      // Whatever the step armed is armed before the clock moves.
      drain();
      if (s.op == FsmOp::Advance) advance(s.ms);
      EXPECT_EQ(driver.take(), s.expect);
    }
    machine.stop();
    EXPECT_EQ(changesLogged(instance), c.log) << log();
  }
}

TEST_F(StateMachineTest, ACauseIsLoggedWithTheChange) {
  CTrace trace("FSMTEST");
  FsmDriver driver;
  StateMachine machine("test state", Idle);
  driver.machine = &machine;
  StateMachine::Actions actions;
  actions.name = &FsmDriver::name;
  machine.init(&serializer, &trace, "FSMTEST", "ConnInt9", actions, &driver);
  {
    SerializerLock g(serializer);
    machine.change(D, 0, "handleAck");
  }
  EXPECT_EQ(machine.state(), D);
  EXPECT_EQ(changesLogged("ConnInt9"), std::vector<std::string>{"Idle -> D (handleAck)"}) << log();
  machine.stop();
}

// The three queues' handler: counts what comes back aged.
struct FsmQueueSide {
  std::mutex m;
  int aged = 0;
  static void handler(void* context, QueueItem* item, bool aged) {
    auto* side = static_cast<FsmQueueSide*>(context);
    if (aged) {
      std::lock_guard<std::mutex> g(side->m);
      ++side->aged;
    }
    delete item;
  }
};

using DriverQueuesTest = FsmTraceTest;

TEST_F(DriverQueuesTest, AStartThatFailsAtAnyStepIsUndoneExactly) {
  struct Case {
    int failAt;  // 0: the serializer, 1..3: that queue, 4: none
    const char* logged;
  };
  const Case cases[] = {{0, "step serializer.init failed"},
                          {1, "step first.init failed"},
                          {2, "step second.init failed"},
                          {3, "step third.init failed"},
                          {4, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    CTrace trace("FSMTEST");
    Serializer serializer;
    ActiveQueue first, second, third;
    ActiveQueue* const queues[] = {&first, &second, &third};
    FsmQueueSide side;
    // A step fails as a second init does.
    Serializer other;
    if (c.failAt == 0) {
      ASSERT_EQ(serializer.init(), 1);
    }
    if (c.failAt >= 1 && c.failAt <= 3) {
      ASSERT_EQ(other.init(), 1);
      ASSERT_EQ(queues[c.failAt - 1]->init(&FsmQueueSide::handler, &side, &other), 1);
    }
    DriverQueues dq(&serializer, {{{&first, "first.init"}, {&second, "second.init"}, {&third, "third.init"}}});
    const bool ok = dq.init(trace, 0x800200C9u, "serializer.init", &FsmQueueSide::handler, &side);
    EXPECT_EQ(ok, c.failAt == 4);
    EXPECT_EQ(dq.serializerReady(), c.failAt != 0);
    EXPECT_EQ(dq.queuesReady(), c.failAt == 0 ? 0 : c.failAt - 1);
    if (c.logged != nullptr) {
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
    if (ok) {
      dq.start();
      EXPECT_TRUE(dq.started());
    }
    // Items queued on the driver's queues come back aged at the teardown,
    // whether or not the serializer ever ran.
    dq.stop();
    for (int i = 0; i < dq.queuesReady(); ++i) {
      // Stopped: the items stay queued for the exit.
      queues[i]->stop();
      queues[i]->putLast(new ControlMessage(eMsg_Packet));
    }
    const int bound = dq.queuesReady();
    dq.exit();
    EXPECT_EQ(dq.queuesReady(), 0);
    {
      std::lock_guard<std::mutex> g(side.m);
      EXPECT_EQ(side.aged, bound);
    }
    // A queue the start-up never bound is left as it was: still the other
    // serializer's, bound.
    if (c.failAt >= 1 && c.failAt <= 3) {
      EXPECT_EQ(queues[c.failAt - 1]->init(&FsmQueueSide::handler, &side, &other), 0);
      queues[c.failAt - 1]->exit();
    }
    other.exit();
    serializer.exit();
  }
}

}  // namespace
