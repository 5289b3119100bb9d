#pragma once
// The driver between a test that plays the frame (its serializer and its
// two queues, as the frame gives them to DriverInit) and a test that plays
// the modem on the far side of a pseudo-terminal. The driver reaches the
// pseudo-terminal the real way: the serial telephony provider, reading a
// line entry from the temporary install folder, and the modem line's
// pass-through call with its serial port. Time-outs run on the manual
// clock.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drdriver.h"
#include "plat/clock.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/simline.h"
#include "plat/telephony.h"
#include "rdn.h"
#include "zan/activequeue.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zantest/eventually.h"
#include "zantest/frame_side.h"
#include "zantest/pty_pair.h"
#include "zantest/trace_env.h"

using zantest::eventually;

namespace drtest {

using Bytes = std::string;  // wire bytes as the modem sees them

// A DMP frame as the modem writes it, built here from the wire format.
inline Bytes frame(char letter, const std::string& address, const std::string& data = {}) {
  Bytes out;
  unsigned char bcc = 0;
  auto fold = [&](unsigned char c) { bcc ^= c; };
  out += '\x01';
  fold(0x01);
  for (char c : address) {
    out += c;
    fold(static_cast<unsigned char>(c));
  }
  out += letter;
  fold(static_cast<unsigned char>(letter));
  if (!data.empty()) {
    out += "\x10\x02";
    fold(0x02);
    for (char c : data) {
      out += c;
      if (c == '\x10') out += c;
      fold(static_cast<unsigned char>(c));
    }
    out += '\x10';
  }
  out += '\x04';
  fold(0x04);
  out += static_cast<char>(bcc);
  return out;
}

const Bytes kAck = "\x06";
const Bytes kNak = "\x15";
const Bytes kEnq = "\x05";
const Bytes kWak = "\x13";

using Event = zantest::Event;
using Probe = zantest::Probe;

// The frame's side: what the driver posted.
struct FrameSide : zantest::PostedRecorder {
  // The failure reports of packets that were not sent.
  std::size_t unsent() {
    std::lock_guard<std::mutex> g(m);
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const Event& e) {
      return e.type == eRdn_PacketStatus && e.subtype == eRdn_PacketTransmitted && e.rc == eErrFailed;
    }));
  }
  std::vector<std::int32_t> types() {
    std::lock_guard<std::mutex> g(m);
    std::vector<std::int32_t> out;
    for (const auto& e : events) out.push_back(e.type);
    return out;
  }
  std::size_t packetCount() {
    std::lock_guard<std::mutex> g(m);
    return packets.size();
  }
};

struct Settings {
  std::string initStates = "1 2 4";
  std::uint32_t capabilities = 0;
  int retries = 3;
  std::string station = "AB";  // empty: the key is left out
  std::string baud = "115200";
};

constexpr std::uint32_t kResponseMs = 1000;
constexpr std::uint32_t kCharacterMs = 200;
constexpr std::uint32_t kQueryMs = 5000;

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
    ASSERT_TRUE(pty.ok());
    line = plat::SimulatedLine::forPath(pty.path());
    line->setDsr(true);
    const std::string telephony = env.install() + "/" + plat::kTelephonySettingsFile;
    std::ofstream(telephony) << "# the modem of the tests\nRadio Modem = " << pty.path() << "\n";
    plat::DWORD err = 0;
    provider = plat::SerialTelephony::fromFile(telephony, &err);
    ASSERT_NE(provider, nullptr);
    plat::setTelephonyProvider(provider);
  }
  void TearDown() override {
    stop();
    plat::setTelephonyProvider(nullptr);
    plat::setRuntimeDir("");
  }

  void writeIni(const Settings& s) {
    std::ofstream out(env.install() + "/ZANDOR.INI", std::ios::binary);
    out << "[ConnInt3]\nSerialPort=Radio Modem\nBaudRate=" << s.baud
        << "\nModemConnectTimeout=30000\nModemResponseTimeout=" << kResponseMs
        << "\nModemCapabilities=" << s.capabilities << "\nModemBufferSize=2048\nInitStates=" << s.initStates
        << "\nModemQueryTimeout=" << kQueryMs << "\nModemCharacterTimeout=" << kCharacterMs << "\nModemSendRetries=" << s.retries
        << "\n";
    if (!s.station.empty()) out << "LastBDLCAddress=" << s.station << "\n";
  }

  // DriverInit as the frame calls it. True when the driver is up.
  // beforeInit runs once the frame's serializer exists.
  bool start(const Settings& s = Settings(), const std::function<void()>& beforeInit = {}) {
    writeIni(s);
    sent = 0;
    serializer = std::make_unique<Serializer>();
    if (beforeInit) beforeInit();
    events = std::make_unique<ActiveQueue>();
    packets = std::make_unique<ActiveQueue>();
    events->init(&FrameSide::onEvent, &frameSide, serializer.get());
    packets->init(&FrameSide::onPacket, &frameSide, serializer.get());
    const int r = DriverInit(serializer.get(), &driver, events.get(), packets.get(), &control, &data, u"ConnInt3",
                             nullptr, nullptr, nullptr);
    if (r == 0) return false;
    probe = std::make_unique<Probe>();
    probe->init(serializer.get());
    return true;
  }
  // The frame's teardown.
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
  DRDriver& dr() { return *static_cast<DRDriver*>(driver); }
  // The driver under its serializer's lock for one expression: the test
  // reads what the serializer's thread writes. (Bytes through the
  // pseudo-terminal order the two threads, but no race detector sees that.)
  struct LockedDriver {
    Serializer* s;
    DRDriver* d;
    DRDriver* operator->() const { return d; }
    ~LockedDriver() { s->unLock(); }
  };
  LockedDriver drLocked() {
    serializer->lock();
    return {serializer.get(), &dr()};
  }

  // Every handler activated before has run, and so has everything those
  // activated in turn (timers armed included): the first round waits out a
  // handler under way, the second what it activated.
  void drain() { ASSERT_TRUE(probe->drain()); }
  // The driver has taken every byte the modem sent, and handled it.
  void settle() {
    if (driver != nullptr) {
      ASSERT_TRUE(eventually([&] { return dr().rxByteCount.load() >= sent; })) << "sent " << sent;
    }
    drain();
  }
  void advance(std::uint32_t ms) {
    settle();
    clock.advance(ms);
  }

  // The modem's side.
  // Reads until n bytes arrived or the time-out passed. While no one holds
  // the near side open (between two drivers) the far side reads EIO: that
  // is "nothing yet" here.
  Bytes read(std::size_t n, int timeoutMs = 10000) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{pty.master(), POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const ssize_t r = ::read(pty.master(), buf, std::min(sizeof buf, n - out.size()));
      if (r > 0) {
        out.append(buf, static_cast<std::size_t>(r));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return out;
  }
  void expectRead(const Bytes& bytes, const char* what = "") { EXPECT_EQ(hex(read(bytes.size())), hex(bytes)) << what; }
  // Nothing more was written once every handler has run.
  void expectSilence(const char* what = "") {
    settle();
    EXPECT_EQ(hex(read(64, 100)), "") << what;
  }
  void send(const Bytes& bytes) {
    ASSERT_TRUE(pty.writeAll(bytes));
    sent += bytes.size();
  }

  bool waitEvent(std::int32_t type, std::size_t n = 1) {
    return eventually([&] { return frameSide.count(type) >= n; });
  }

  // Up to Ready with InitStates "1 2 4": the initial NAK, then the state
  // timer.
  void bringUp(const Settings& s = Settings()) {
    ASSERT_TRUE(start(s)) << env.log();
    expectRead(kNak, "initial NAK");
    if (HasFailure()) {
      const std::string log = env.log();
      ADD_FAILURE() << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
      return;
    }
    advance(DRDriver::kStateTimerMs);
    ASSERT_TRUE(waitEvent(eRdn_NetworkStatus)) << env.log();
  }

  void sendPacket(const std::string& payload) { zantest::putPacket(*data, payload); }
  void request(eMsg type, std::int32_t value1 = 0) { zantest::putRequest(*control, type, value1); }

  // A data frame as the driver sends it, to station AB, and without address.
  static Bytes dataFrame(const std::string& payload, bool withAddress = true) {
    return frame('q', withAddress ? "AB" : "", payload);
  }

  // Queues four packets: the modem acknowledges the first three, which then
  // await the network, and the fourth is held back.
  void threeFramesAwaitTheNetwork() {
    for (const char* p : {"1", "2", "3", "4"}) sendPacket(p);
    expectRead(dataFrame("1"));
    send(kAck);
    expectRead(dataFrame("2", false));
    send(kAck);
    expectRead(dataFrame("3", false));
    send(kAck);
    expectSilence("three frames await the network");
  }

  // Up to Ready with these capabilities, then a request the driver asks the
  // modem's network status for.
  void bringUpAndAskNetStat(std::uint32_t capabilities, eMsg type) {
    Settings s;
    s.capabilities = capabilities;
    bringUp(s);
    request(type);
    expectRead(frame('s', "P.0", "NETSTAT"));
  }
  // The modem takes the NETSTAT command and answers it; the driver
  // acknowledges the answer.
  void answerNetStat(const std::string& text) {
    send(kAck + frame('s', "P.0", text));
    expectRead(kAck);
  }

  static std::string hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
      if (!out.empty()) out += ' ';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

  // Which trace library the install folder holds; a fixture for running
  // without one sets it before its tests.
  static inline zantest::TraceLibrary traceLibrary = zantest::TraceLibrary::Complete;

  plat::ManualClock clock;
  zantest::TraceEnv env{traceLibrary};
  zantest::PtyPair pty;
  std::shared_ptr<plat::SimulatedLine> line;
  std::shared_ptr<plat::SerialTelephony> provider;
  FrameSide frameSide;
  std::unique_ptr<Serializer> serializer;
  std::unique_ptr<ActiveQueue> events;
  std::unique_ptr<ActiveQueue> packets;
  std::unique_ptr<Probe> probe;
  void* driver = nullptr;
  std::uint64_t sent = 0;  // bytes the modem sent to the present driver
  ActiveQueue* control = nullptr;
  ActiveQueue* data = nullptr;
};

}  // namespace drtest
