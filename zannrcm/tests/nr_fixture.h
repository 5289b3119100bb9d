#pragma once
// The NORCOM driver between a test that plays the core (the exports and the
// two callbacks) and the modem simulator on the far side of a
// pseudo-terminal. The driver reaches the pseudo-terminal the real way: the
// serial telephony provider, a line entry in the temporary install folder,
// and the modem line's pass-through call. The driver's time-outs run on the
// manual clock; the simulator answers in real time.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "norcomcontext.h"
#include "nrsim/simulator.h"
#include "plat/clock.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/telephony.h"
#include "rdn.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zantest/eventually.h"
#include "zantest/frame_side.h"
#include "zantest/trace_env.h"

using zantest::eventually;

namespace nrtest {

using norcom::NORCOMContext;
using norcom::StateId;

// The core's side: the two callbacks record into the shared recorder.
struct CoreSide : zantest::PostedRecorder {
  static void onEvent(void* core, ControlMessage* msg) { PostedRecorder::onEvent(core, msg, false); }
  static void onPacket(void* core, Packet* p) {
    auto* self = static_cast<PostedRecorder*>(core);
    {
      std::lock_guard<std::mutex> g(self->m);
      self->packets.emplace_back(reinterpret_cast<const char*>(p->data()), static_cast<std::size_t>(p->length()));
    }
    delete p;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m);
    events.clear();
    packets.clear();
  }
  std::vector<std::int32_t> types() {
    std::lock_guard<std::mutex> g(m);
    std::vector<std::int32_t> out;
    for (const auto& e : events) out.push_back(e.type);
    return out;
  }
};

struct Settings {
  std::string serialPort = "NORCOM Modem";
  std::string gatewayMan = "7";
  std::string terminalMan = "9";
  std::string x121 = "31102";
};

class NorcomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
    std::string error;
    sim = nrsim::Simulator::open(simOptions(), &error);
    ASSERT_NE(sim, nullptr) << error;
    const std::string telephony = env.install() + "/" + plat::kTelephonySettingsFile;
    std::ofstream(telephony) << "NORCOM Modem = " << sim->slavePath() << "\n";
    plat::DWORD err = 0;
    provider = plat::SerialTelephony::fromFile(telephony, &err);
    ASSERT_NE(provider, nullptr);
    plat::setTelephonyProvider(provider);
  }
  void TearDown() override {
    stop();
    if (sim) sim->stop();
    plat::setTelephonyProvider(nullptr);
    plat::setRuntimeDir("");
  }
  virtual nrsim::Options simOptions() { return {}; }

  void writeIni(const Settings& s) {
    std::ofstream out(env.install() + "/ZANDOR.INI", std::ios::binary);
    out << "[ConnInt3]\n";
    if (!s.serialPort.empty()) out << "SerialPort=" << s.serialPort << "\n";
    if (!s.gatewayMan.empty()) out << "GatewayMAN=" << s.gatewayMan << "\n";
    if (!s.terminalMan.empty()) out << "TerminalMAN=" << s.terminalMan << "\n";
    if (!s.x121.empty()) out << "X121Address=" << s.x121 << "\n";
  }

  // RDNInit as the core calls it.
  eRC start(const Settings& s = Settings()) {
    writeIni(s);
    const eRC r = RDNInit(&core, &handle, &CoreSide::onPacket, &CoreSide::onEvent, u"ConnInt3", u"");
    if (handle != nullptr) {
      probe = std::make_unique<zantest::Probe>();
      probe->init(&ctx().serializer());
    }
    return r;
  }
  void stop() {
    if (handle == nullptr) return;
    // The serializer's exit takes the probe out of its ready queue.
    RDNExit(handle);
    handle = nullptr;
    probe.reset();
  }
  NORCOMContext& ctx() { return *static_cast<NORCOMContext*>(handle); }

  // Everything activated on the driver's serializer before has run, and
  // what that activated in turn.
  void drain() { ASSERT_TRUE(probe->drain()); }
  void advance(std::uint32_t ms) {
    drain();
    clock.advance(ms);
  }
  StateId state() {
    SerializerLock g(ctx().serializer());
    return ctx().currentId();
  }
  bool waitState(StateId id) { return eventually([&] { return state() == id; }); }
  bool waitEvent(std::int32_t type, std::size_t n = 1) { return eventually([&] { return core.count(type) >= n; }); }
  // The first poll reads the configuration and opens the line; the port's
  // start arms the second, which resets the modem.
  void openLine() {
    advance(norcom::kStartupPollMs);
    ASSERT_TRUE(eventually([&] { return ctx().lineEventsHandled.load() >= 1; })) << env.log();
  }
  // Up to ModemReady: 274 and 283 rc 0.
  void bringUp(const Settings& s = Settings()) {
    ASSERT_EQ(start(s), eOperationPending);
    openLine();
    advance(norcom::kStartupPollMs);
    ASSERT_TRUE(waitEvent(eMsg_OpenInterface)) << lastLog();
    ASSERT_TRUE(waitState(StateId::ModemReady));
  }
  // The k-th wait for a link reply (counted from 1) times out.
  void timeOutWait(std::uint32_t k) {
    ASSERT_TRUE(eventually([&] { return ctx().replyWaits.load() >= k; })) << "wait " << k;
    clock.advance(norcom::kAckWaitMs);
    ctx().wakeSender();
  }
  std::uint32_t waits() { return ctx().replyWaits.load(); }
  std::string lastLog() {
    const std::string log = env.log();
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }

  void sendPacket(const std::string& payload) {
    auto* p = new Packet(reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()));
    ASSERT_TRUE(RDNSendPacket(p, handle));
  }
  void request(eMsg type) { ASSERT_TRUE(RDNHandleAPIRequest(new ControlMessage(type), handle)); }
  // The primitives of the driver's frames, in order.
  std::string framesIn() {
    std::string out;
    for (const auto& f : sim->framesIn()) out += f.primitive;
    return out;
  }

  // Which trace library the install folder holds; a fixture for running
  // without one sets it before its tests.
  static inline zantest::TraceLibrary traceLibrary = zantest::TraceLibrary::Complete;

  plat::ManualClock clock;
  zantest::TraceEnv env{traceLibrary};
  std::unique_ptr<nrsim::Simulator> sim;
  std::shared_ptr<plat::SerialTelephony> provider;
  CoreSide core;
  RDNHandle handle = nullptr;
  std::unique_ptr<zantest::Probe> probe;
};

}  // namespace nrtest
