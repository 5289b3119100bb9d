#pragma once
// The dial-up driver between a test that plays the frame (its serializer
// and two queues, as DriverInit gets them) and the simulated modem and
// gateway on a pseudo-terminal, reached the real way: the serial telephony
// provider dials the simulator, and the modem line's port carries the
// frames. Time-outs run on the manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "plat/clock.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/telephony.h"
#include "psdriver.h"
#include "pssim/simulator.h"
#include "rdn.h"
#include "zan/activequeue.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zantest/eventually.h"
#include "zantest/frame_side.h"
#include "zantest/section_ini.h"
#include "zantest/trace_env.h"

using zantest::eventually;

namespace pstest {

using Keys = std::map<std::string, std::string>;
using Kind = pssim::LogEntry::Kind;
using Event = zantest::Event;

inline Keys defaultKeys() {
  return {{"SerialPort", "Dial Modem"},
          {"BaudRate", "57600"},
          {"local_country_value", "1"},
          {"local_ac", "919"},
          {"local_co", "555"},
          {"local_number", "1234"},
          {"force_local_ac", "0"},
          {"force_local_cc", "0"},
          {"DialString", "5551000"},
          {"short-hold-timeout", "0"},
          {"afterCarrierDelay", "0"},
          {"connection-timeout", "90"},
          {"connect-retry-interval", "10"},
          {"tapi_reply_timeout", "20"},
          {"addrinf_ack_interval", "2"},
          {"addrinf-retries", "2"},
          {"enable-addrinf-acks", "1"},
          {"ModemCapabilities", "0xC1"},
          {"auto-reconnect", "0"},
          {"connect-retries", "2"},
          {"enable-callback", "1"}};
}

class DialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
    std::string err;
    pssim::Options o;
    sim = pssim::Simulator::open(o, &err);
    ASSERT_TRUE(sim) << err;
    const std::string telephony = env.install() + "/" + plat::kTelephonySettingsFile;
    std::ofstream(telephony) << "Dial Modem = " << sim->slavePath() << "\n";
    plat::DWORD e = 0;
    provider = plat::SerialTelephony::fromFile(telephony, &e);
    ASSERT_NE(provider, nullptr);
    plat::setTelephonyProvider(provider);
  }
  void TearDown() override {
    stop();
    provider.reset();
    plat::setTelephonyProvider(nullptr);
    sim.reset();
    plat::setRuntimeDir("");
  }

  void writeIni(const Keys& keys) { zantest::writeSectionIni(env.install(), "ConnInt7", keys); }

  bool start(const Keys& keys = defaultKeys()) {
    writeIni(keys);
    serializer = std::make_unique<Serializer>();
    events = std::make_unique<ActiveQueue>();
    packets = std::make_unique<ActiveQueue>();
    events->init(&zantest::PostedRecorder::onEvent, &frame, serializer.get());
    packets->init(&zantest::PostedRecorder::onPacket, &frame, serializer.get());
    const int r = DriverInit(serializer.get(), &driver, events.get(), packets.get(), &control, &data, u"ConnInt7",
                             nullptr, nullptr, nullptr);
    probe = std::make_unique<zantest::Probe>();
    probe->init(serializer.get());
    return r != 0;
  }
  // The frame's teardown; a call still up is hung up on the clock.
  void stop() {
    if (!serializer) return;
    std::atomic<bool> done{false};
    std::thread ticker([&] {
      while (!done) {
        // No answer of the modem on its way is overtaken; the pause only
        // paces the clock while nothing else does.
        if (sim) sim->waitIdle(10000);
        clock.advance(250);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    serializer->stop();
    serializer->lock();
    serializer->unLock();
    if (driver) DriverExit(driver);
    driver = nullptr;
    events->exit();
    packets->exit();
    serializer->exit();
    // The serializer's exit took the probe out of its ready queue.
    probe.reset();
    events.reset();
    packets.reset();
    serializer.reset();
    done = true;
    ticker.join();
  }

  // One step of the clock, taken once the modem has taken in and answered
  // everything sent to it (so that no answer on its way is overtaken by a
  // time-out, however loaded the machine); it ends once the timers it made
  // due have fired and the driver's serializer has run what they and the
  // modem line queued. A serializer held in a wait on the clock (the modem
  // line's reply waits) takes neither until the clock moves on: after a
  // short look the step ends anyway.
  bool step(std::uint32_t ms) {
    if (!sim->waitIdle(10000)) return false;
    clock.advance(ms);
    // The provider's modem dialogue has seen the new time (it may be held
    // up in the port, as a modem line's wait may hold the serializer).
    eventually([&] { return provider->caughtUp(clock.now()); }, kHeldMs);
    if (!eventually([&] { return !clock.timerDue(); }, kHeldMs)) return true;
    if (probe && driver) {
      for (int round = 0; round < 2; ++round) {
        const int before = probe->runs.load();
        probe->activate();
        if (!eventually([&] { return probe->runs.load() > before; }, kHeldMs)) break;
      }
    }
    return true;
  }
  static constexpr int kHeldMs = 100;
  // Moves the clock in steps until pred holds.
  bool advanceUntil(const std::function<bool()>& pred, std::uint32_t stepMs = 250, int steps = 400) {
    for (int i = 0; i < steps; ++i) {
      if (pred()) return true;
      if (!step(stepMs)) return false;
    }
    return pred();
  }
  bool waitEvent(std::int32_t type, std::size_t n = 1, std::int32_t subtype = -1) {
    return eventually([&] { return frame.count(type, subtype) >= n; });
  }
  bool connected() { return waitEvent(eRdn_NetworkStatus, 1, eRdn_StatusInRange); }
  std::size_t dials() {
    sim->waitIdle(10000);
    std::size_t n = 0;
    for (const auto& c : sim->commands()) n += c.rfind("ATDT", 0) == 0;
    return n;
  }
  void sendPacket(const std::string& payload) { zantest::putPacket(*data, payload); }
  void request(eMsg type, std::int32_t value1 = 0) { zantest::putRequest(*control, type, value1); }
  // Frame bodies from the client, as the gateway read them once it took in
  // everything written so far.
  std::vector<pssim::Bytes> frames() {
    sim->waitIdle(10000);
    return sim->framesIn();
  }
  bool waitFrames(std::size_t n) { return sim->waitForCount(Kind::FrameIn, n, 10000); }
  static pssim::Bytes body(std::uint8_t type, const std::string& payload, bool address = false) {
    static const unsigned char kAddress[] = {0x1F, 0xFF, 0x91, 0x9F, 0xFF, 0x55, 0x5F,
                                             0xFF, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF};
    std::string text = "\xFF";
    text.push_back(static_cast<char>(type));
    if (address) text.append(reinterpret_cast<const char*>(kAddress), sizeof kAddress);
    text += payload;
    return pssim::Bytes(text.begin(), text.end());
  }
  // Up to Ready with the address exchanged by a first packet.
  void bringUp(const Keys& keys = defaultKeys()) {
    ASSERT_TRUE(start(keys)) << env.log();
    ASSERT_TRUE(connected()) << env.log();
    sendPacket("first");
    ASSERT_TRUE(eventually([&] { return frame.packetList().size() == 1; })) << env.log();
  }
  DialDriver& dd() { return *static_cast<DialDriver*>(driver); }

  plat::ManualClock clock;
  zantest::TraceEnv env;
  std::unique_ptr<pssim::Simulator> sim;
  std::shared_ptr<plat::SerialTelephony> provider;
  zantest::PostedRecorder frame;
  std::unique_ptr<Serializer> serializer;
  std::unique_ptr<zantest::Probe> probe;
  std::unique_ptr<ActiveQueue> events;
  std::unique_ptr<ActiveQueue> packets;
  void* driver = nullptr;
  ActiveQueue* control = nullptr;
  ActiveQueue* data = nullptr;
};

}  // namespace pstest
