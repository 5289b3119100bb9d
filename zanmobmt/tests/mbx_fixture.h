#pragma once
// The driver between a test that plays the frame (its serializer and its
// two queues, as the frame gives them to DriverInit) and the modem
// simulator on the far side of a pseudo-terminal. The driver reaches it the
// real way: the serial telephony provider, a line entry in the temporary
// install folder, and the modem line's pass-through call. The driver's
// clocks run on the manual clock; the simulator answers in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mbx.h"
#include "mtsim/simulator.h"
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

namespace mbxtest {

using Event = zantest::Event;
using Probe = zantest::Probe;

// The frame's side: what the driver posted to its two queues.
struct FrameSide : zantest::PostedRecorder {};

struct Keys {
  std::map<std::string, std::string> values = {
      {"SerialPort", "Mobitex Modem"}, {"GWMAN", "100000"}, {"BaudRate", "9600"}, {"MascVersion", "2"},
      {"MaxPDUAge", "0"}};
};

class MbxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
  }
  void TearDown() override {
    stop();
    sim.reset();
    plat::setTelephonyProvider(nullptr);
    plat::setRuntimeDir("");
  }

  void startSim(const mtsim::Options& o = {}) {
    std::string error;
    sim = mtsim::Simulator::open(o, &error);
    ASSERT_TRUE(sim) << error;
    const std::string telephony = env.install() + "/" + plat::kTelephonySettingsFile;
    std::ofstream(telephony) << "Mobitex Modem = " << sim->slavePath() << "\n";
    plat::DWORD err = 0;
    provider = plat::SerialTelephony::fromFile(telephony, &err);
    ASSERT_NE(provider, nullptr);
    plat::setTelephonyProvider(provider);
  }

  void writeIni(const Keys& k) {
    std::ofstream out(env.install() + "/ZANDOR.INI", std::ios::binary);
    out << "[ConnInt2]\n";
    for (const auto& [key, value] : k.values) out << key << "=" << value << "\n";
  }

  // DriverInit as the frame calls it.
  int start(const Keys& k = {}, const char16_t* extra = nullptr) {
    writeIni(k);
    serializer = std::make_unique<Serializer>();
    events = std::make_unique<ActiveQueue>();
    packets = std::make_unique<ActiveQueue>();
    events->init(&FrameSide::onEvent, &frameSide, serializer.get());
    packets->init(&FrameSide::onPacket, &frameSide, serializer.get());
    packets->start();
    const int r = DriverInit(serializer.get(), &driver, events.get(), packets.get(), &control, &data, u"ConnInt2",
                             extra, nullptr, nullptr);
    return r;
  }
  // The frame's teardown.
  void stop() {
    if (!serializer) return;
    if (driver != nullptr) DriverExit(driver);
    driver = nullptr;
    serializer->stop();
    if (probe) probe->exit();
    probe.reset();
    events->exit();
    packets->exit();
    serializer->exit();
    events.reset();
    packets.reset();
    serializer.reset();
  }

  Mbx& mbx() { return *static_cast<Mbx*>(driver); }
  // Reads the driver under its serializer's lock.
  template <typename F>
  auto locked(F f) {
    SerializerLock l(*serializer);
    return f(mbx());
  }
  bool waitState(int state) {
    return eventually([&] { return locked([&](Mbx& m) { return m.linkState() == state; }); });
  }
  bool waitEvent(std::int32_t type, std::int32_t subtype = -1, std::size_t n = 1) {
    return eventually([&] { return frameSide.count(type, subtype) >= n; });
  }
  // The port is connected and set up: the pause clock is armed.
  void waitLineUp() {
    ASSERT_TRUE(waitState(masc::dtrOn)) << tail();
    ASSERT_TRUE(clock.waitForClockWaiters(1));
  }
  // Clocks that handlers started are armed before time moves.
  void advance(std::uint32_t ms) {
    if (serializer) drain();
    clock.advance(ms);
  }

  // Start to the network: link ready, MAN known, FLEXLIST answered and
  // in range.
  void bringUp(const Keys& k = {}, const mtsim::Options& o = {}) {
    startSim(o);
    ASSERT_EQ(start(k), 1) << tail();
    waitLineUp();
    advance(1500);
    ASSERT_TRUE(waitEvent(eRdn_NetworkStatus, eRdn_StatusInRange)) << tail() << simLog();
    // The start's last exchange: the power mode MPAK delivered and that
    // report acknowledged.
    ASSERT_TRUE(sim->waitFor(
        [](const std::vector<std::string>& log) {
          std::size_t reports = 0;
          for (const auto& l : log) reports += l == "-> \"F H\"" ? 1 : 0;
          return reports >= 2 && log.back().rfind("<- ack", 0) == 0;
        },
        10000))
        << simLog();
    drain();
  }

  // Every handler activated before has run, and what those activated.
  void drain() {
    if (!probe) {
      probe = std::make_unique<Probe>();
      probe->init(serializer.get());
    }
    ASSERT_TRUE(probe->drain());
  }

  void sendPacket(const std::string& payload) { zantest::putPacket(*data, payload); }
  void request(std::int32_t type, std::int32_t value1 = 0) { zantest::putRequest(*control, type, value1); }

  std::string tail() const {
    const std::string log = env.log();
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }
  std::string simLog() const {
    std::string s;
    if (sim) {
      for (const auto& l : sim->log()) s += l + "\n";
    }
    return s;
  }

  plat::ManualClock clock;
  zantest::TraceEnv env;
  std::unique_ptr<mtsim::Simulator> sim;
  std::shared_ptr<plat::SerialTelephony> provider;
  FrameSide frameSide;
  std::unique_ptr<Serializer> serializer;
  std::unique_ptr<ActiveQueue> events;
  std::unique_ptr<ActiveQueue> packets;
  std::unique_ptr<Probe> probe;
  void* driver = nullptr;
  ActiveQueue* control = nullptr;
  ActiveQueue* data = nullptr;
};

}  // namespace mbxtest
