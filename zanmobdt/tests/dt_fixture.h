#pragma once
// The DataTAC driver between a test that plays the frame (its serializer
// and its two queues, as the frame gives them to DriverInit) and the NCL
// modem simulator on the far side of a pseudo-terminal, reached the real
// way: the serial telephony provider, the modem line's pass-through call
// and its serial port. Time-outs and pauses run on the manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dtdriver.h"
#include "dtsim/simulator.h"
#include "plat/clock.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/telephony.h"
#include "rdn.h"
#include "zan/activequeue.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zantest/eventually.h"
#include "zantest/frame_side.h"
#include "zantest/trace_env.h"

using zantest::eventually;

namespace dttest {

using Keys = std::map<std::string, std::string>;

using Event = zantest::Event;
using Probe = zantest::Probe;

// What the driver posted to the frame.
struct Posted : zantest::PostedRecorder {
  std::vector<Event> of(std::int32_t type, std::int32_t subtype = -1) { return all(type, subtype); }
  std::vector<std::string> received() { return packetList(); }
  void clear() {
    std::lock_guard<std::mutex> g(m);
    events.clear();
  }
};

// One driver with its frame side and its simulated modem.
struct Rig {
  explicit Rig(const std::string& line) : lineName(line) {}
  std::string lineName;
  std::unique_ptr<dtsim::Simulator> sim;
  Posted posted;
  std::unique_ptr<Serializer> serializer;
  std::unique_ptr<ActiveQueue> events, packets;
  std::unique_ptr<Probe> probe;
  void* driver = nullptr;
  ActiveQueue* control = nullptr;
  ActiveQueue* data = nullptr;

  DatatacDriver& dt() { return *static_cast<DatatacDriver*>(driver); }
  // No modem line is being set up: the driver does not wait in its first
  // state for the line it asked for (at the start, or when the link starts
  // again) to connect or fail.
  bool lineSetUp() {
    if (driver == nullptr) return true;
    SerializerLock g(*serializer);
    return !(dt().current()->GetNumber() == dtstate::STE_Initial && dt().link().initialPhase == 0 &&
             dt().hasModemLine());
  }
  void drain() { ASSERT_TRUE(probe->drain()); }
  // The modem's byte counts when this driver started: a reopened driver
  // counts from zero, the modem from its first.
  std::uint64_t modemInBase = 0, modemOutBase = 0;
  void driverStarting() {
    modemInBase = sim->bytesIn();
    modemOutBase = sim->bytesOut();
  }
  // Counted on both sides: a terminal passes bytes on through a kernel
  // worker, and right after a write its far side may still look empty.
  bool modemGotAll() { return sim->bytesIn() - modemInBase >= dt().txByteCount.load() || !sim->driverSideOpen(); }
  bool driverGotAll() { return dt().rxByteCount.load() >= sim->bytesOut() - modemOutBase || !sim->driverSideOpen(); }
  void stop() {
    if (!serializer) return;
    serializer->stop();
    serializer->waitForHandler();
    if (driver != nullptr) DriverExit(driver);
    driver = nullptr;
    if (probe) probe->exit();
    events->exit();
    packets->exit();
    serializer->exit();
    probe.reset();
    events.reset();
    packets.reset();
    serializer.reset();
  }
};

class DTDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
  }
  void TearDown() override {
    for (auto& r : rigs) r->stop();
    rigs.clear();
    plat::setTelephonyProvider(nullptr);
    plat::setRuntimeDir("");
  }

  // Default keys of the tests: the lines named after the rigs. The
  // response time-outs keep their 20 s, so that the many small steps of
  // manual time before one expires leave the modem's answers ample real
  // time to arrive, however loaded the machine.
  static Keys baseKeys(const std::string& line) { return {{"SerialPort", line}, {"CongestionTimeout", "4"}}; }

  void writeIni(const std::map<std::string, Keys>& sections) {
    std::ofstream out(env.install() + "/ZANDOR.INI", std::ios::binary);
    out << "[ZANDOR]\nDefaultLanguage=en\n";
    for (const auto& [name, keys] : sections) {
      out << "[" << name << "]\n";
      for (const auto& [k, v] : keys) out << k << "=" << v << "\n";
    }
  }

  // A simulator per rig, the provider's lines, the section, then DriverInit
  // (beforeInit runs just before it, with the simulator open).
  Rig& start(const Keys& extra = {}, const dtsim::Options& simOptions = {},
             const std::function<void(Rig&)>& beforeInit = {}) {
    rigs.push_back(std::make_unique<Rig>("Radio Modem " + std::to_string(rigs.size() + 1)));
    Rig& r = *rigs.back();
    std::string err;
    r.sim = dtsim::Simulator::open(simOptions, &err);
    EXPECT_TRUE(r.sim) << err;
    std::vector<plat::SerialTelephony::Entry> lines;
    for (auto& x : rigs) lines.push_back({x->lineName, x->sim->slavePath()});
    plat::setTelephonyProvider(std::make_shared<plat::SerialTelephony>(lines));
    Keys keys = baseKeys(r.lineName);
    for (const auto& [k, v] : extra) keys[k] = v;
    sections["ConnInt" + std::to_string(rigs.size())] = keys;
    writeIni(sections);
    r.serializer = std::make_unique<Serializer>();
    r.events = std::make_unique<ActiveQueue>();
    r.packets = std::make_unique<ActiveQueue>();
    r.events->init(&Posted::onEvent, &r.posted, r.serializer.get());
    r.packets->init(&Posted::onPacket, &r.posted, r.serializer.get());
    const std::u16string section = plat::utf8ToUtf16("ConnInt" + std::to_string(rigs.size()));
    if (beforeInit) beforeInit(r);
    r.driverStarting();
    const int ok = DriverInit(r.serializer.get(), &r.driver, r.events.get(), r.packets.get(), &r.control, &r.data,
                              section.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(ok, 1) << env.log();
    r.probe = std::make_unique<Probe>();
    r.probe->init(r.serializer.get());
    return r;
  }

  // Everything on its way has arrived and been handled, however loaded the
  // machine: each modem took in and answered all that was written to it,
  // each driver read all the modem wrote, and its handlers ran.
  void settle() {
    for (auto& r : rigs) {
      if (!r->serializer) continue;
      // The modem line is set up by the telephony layer in real time, its
      // replies awaited on the clock: no step is taken before it is done.
      EXPECT_TRUE(eventually([&] { return r->lineSetUp(); })) << "the line of " << r->lineName << " never came up";
      EXPECT_TRUE(eventually([&] { return r->modemGotAll(); }))
          << "the modem of " << r->lineName << " never got what was written to it";
      EXPECT_TRUE(r->sim->waitIdle()) << "the modem of " << r->lineName << " is busy";
      EXPECT_TRUE(eventually([&] { return r->driverGotAll(); }))
          << "the driver of " << r->lineName << " never got what the modem wrote";
      r->drain();
    }
  }
  // Advances the manual clock in steps until pred holds (every handler of
  // every rig run between steps); false when maxMs of manual time passed.
  // No step is taken while an answer is on its way, so no answer is
  // overtaken by a time-out, nor before the timers the last step made due
  // have fired: a serializer serves its ready work before its timers, and
  // on a loaded machine the steps would otherwise run on past a pause that
  // has not yet ended.
  bool runUntil(const std::function<bool()>& pred, std::uint32_t maxMs = 120000, std::uint32_t stepMs = 250) {
    for (std::uint32_t t = 0;; t += stepMs) {
      // An answer read may be followed at once by the next command.
      for (int i = 0; i < 3; ++i) {
        settle();
        if (pred()) return true;
      }
      if (t >= maxMs) return false;
      clock.advance(stepMs);
      timersTaken();
    }
  }
  // Every timer due on the clock has been taken by its thread. A thread
  // held in a wait of its own (a modem line's reply) takes its timers only
  // once that wait ends: after the bound the step goes on regardless.
  void timersTaken() { eventually([&] { return !clock.timerDue(); }, kTimerTakenMs); }
  static constexpr int kTimerTakenMs = 2000;
  // n seconds of the list's ticks, one at a time, every handler run after each.
  void seconds(int n) {
    for (int i = 0; i < n; ++i) {
      runUntil([] { return false; }, 0);
      clock.advance(1000);
      timersTaken();
    }
    runUntil([] { return false; }, 0);
  }
  // The tick callbacks run from the serializer's message pump: wait for the
  // list clock to show the ticks given.
  bool listClockAt(Rig& r, std::uint32_t ms) {
    return eventually([&] {
      SerializerLock g(*r.serializer);
      return r.dt().timeouts().clock() == ms;
    });
  }
  std::uint16_t stateOf(Rig& r) {
    SerializerLock g(*r.serializer);
    return r.dt().current()->GetNumber();
  }
  bool reaches(Rig& r, std::uint16_t state, std::uint32_t maxMs = 120000) {
    return runUntil([&] { return stateOf(r) == state; }, maxMs);
  }
  // Like start(), but tries a second time when another opener took the
  // device before the first command went out (the link failed, or the open
  // failed as a port in use): tests of what happens on the line need a line.
  Rig& startOnLine(const Keys& extra = {}, const dtsim::Options& simOptions = {}) {
    Rig& r = start(extra, simOptions);
    settle();
    const bool noLine = stateOf(r) == dtstate::STE_Error || r.posted.count(eRdn_OpenResult) > 0;
    if (!noLine || !r.sim->sdusIn().empty()) return r;
    r.stop();
    return start(extra, simOptions);
  }
  // Up to STE_Initialized with the default start-up list.
  Rig& up(const Keys& extra = {}, const dtsim::Options& simOptions = {}) {
    Rig& r = start(extra, simOptions);
    EXPECT_TRUE(reaches(r, dtstate::STE_Initialized)) << stateOf(r) << "\n" << tail();
    return r;
  }
  std::string tail() const {
    const std::string log = env.log();
    return log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  }

  static void sendPacket(Rig& r, const std::string& payload) { zantest::putPacket(*r.data, payload); }
  static void request(Rig& r, std::int32_t type, std::int32_t value1 = 0) {
    zantest::putRequest(*r.control, type, value1);
  }
  // The command SDUs the modem saw, as their first two body bytes.
  static std::vector<std::string> commands(Rig& r) {
    std::vector<std::string> out;
    for (const auto& s : r.sim->sdusIn()) {
      if (s.cls != 'A') continue;
      std::string k;
      for (std::size_t i = 0; i < s.body.size() && i < 3; ++i) k += s.body[i] == 0 ? '0' : static_cast<char>(s.body[i]);
      out.push_back(k.substr(0, k[0] == '1' ? 2 : 3));
    }
    return out;
  }

  plat::ManualClock clock;
  zantest::TraceEnv env;
  std::map<std::string, Keys> sections;
  std::vector<std::unique_ptr<Rig>> rigs;
};

}  // namespace dttest
