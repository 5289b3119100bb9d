// The simulator reached the way the driver reaches its modem: a
// pass-through call of the modem line over the serial provider, whose line
// names the simulator's device, and the port's data callback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "drsim/simulator.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/tapi.h"
#include "zan/zantapi.h"
#include "zantest/eventually.h"
#include "zantest/temp_dir.h"

using zantest::eventually;

namespace {

using drsim::Bytes;
using Kind = drsim::LogEntry::Kind;

// Gathers what ZanTAPI reports through its two callbacks. The callbacks and the test's polling can
// run concurrently, so every field is touched only under m: the test reads through hexBytes and
// seenFlags, or takes m itself inside eventually.
struct Owner {
  std::mutex m;
  Bytes bytes;
  // Bitwise OR of every flags value passed to onData, so a line event seen once stays visible
  // until clear().
  unsigned short flags = 0;
  // Count of ZANTAPI_EVENT_CONNECTED events; the test expects exactly one after initFakeTAPI.
  std::uint32_t connected = 0;

  static void onEvent(void* ctx, std::uint32_t event, std::uint32_t, std::uint32_t, std::uint32_t) {
    auto* o = static_cast<Owner*>(ctx);
    std::lock_guard<std::mutex> g(o->m);
    if (event == ZANTAPI_EVENT_CONNECTED) ++o->connected;
  }
  // A call with null data carries only line-event flags: they are merged and no bytes are
  // appended.
  static void onData(void* ctx, const unsigned char* data, unsigned int length, unsigned short flags) {
    auto* o = static_cast<Owner*>(ctx);
    std::lock_guard<std::mutex> g(o->m);
    if (data) o->bytes.insert(o->bytes.end(), data, data + length);
    o->flags |= flags;
  }
  std::string hexBytes() {
    std::lock_guard<std::mutex> g(m);
    return drsim::hex(bytes);
  }
  // Resets bytes and flags together, so the next comparison sees only what arrives afterwards.
  void clear() {
    std::lock_guard<std::mutex> g(m);
    bytes.clear();
    flags = 0;
  }
  unsigned short seenFlags() {
    std::lock_guard<std::mutex> g(m);
    return flags;
  }
};

class ModemLineTest : public ::testing::Test {
 protected:
  // The provider maps the line name "DataRadio Modem" to the simulator's slave device, so a
  // ZanTAPI opened on that name reaches the simulator.
  void SetUp() override {
    plat::setRuntimeDir(runtime.path());
    std::string err;
    sim = drsim::Simulator::open({}, &err);
    ASSERT_TRUE(sim) << err;
    plat::setTelephonyProvider(std::make_shared<plat::SerialTelephony>(
        std::vector<plat::SerialTelephony::Entry>{{"DataRadio Modem", sim->slavePath()}}));
  }
  // The port is dropped first, before its provider and the runtime directory are unset.
  void TearDown() override {
    tapi.reset();
    plat::setTelephonyProvider(nullptr);
    plat::setRuntimeDir("");
  }
  // True only when ZanTAPI::write returns 0.
  bool write(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return tapi->write(b.data(), static_cast<unsigned>(b.size())) == 0;
  }

  zantest::TempDir runtime;
  std::unique_ptr<drsim::Simulator> sim;
  Owner owner;
  std::unique_ptr<ZanTAPI> tapi;
};

TEST_F(ModemLineTest, StartUpDataAndLineEventsThroughThePassThroughCall) {
  tapi = std::make_unique<ZanTAPI>(Owner::onData, &owner, nullptr);
  // Events go to the same Owner as the data callback, and the call is expected to return 1.
  ASSERT_EQ(tapi->initFakeTAPI(Owner::onEvent, &owner, "DataRadio Modem", 0), 1u);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(owner.m);
    return owner.connected == 1;
  }));

  // Start-up NAK: the restart frame comes back through the port.
  ASSERT_TRUE(write({0x15}));
  // The restart frame is 'r' from "P.0" with block check 0x39, the same bytes the DMP tests encode
  // by hand.
  ASSERT_TRUE(eventually([&] { return owner.hexBytes() == "01 50 2E 30 72 04 39"; })) << owner.hexBytes();
  ASSERT_TRUE(write({0x06}));
  // The restart frame is acknowledged before clearing, so the next comparison covers only the data
  // frame's answers.
  owner.clear();
  // A data frame: ACK, then the network's acknowledgement.
  ASSERT_TRUE(write({0x01, 0x41, 0x42, 0x71, 0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x04, 0x66}));
  ASSERT_TRUE(eventually([&] { return owner.hexBytes() == "06 01 41 41 61 04 64"; })) << owner.hexBytes();
  // The FrameIn entry shows the simulator decoded the frame, not just that bytes came back.
  ASSERT_TRUE(sim->waitForCount(Kind::FrameIn, 1, 10000));

  // DSR and a break reach the port as line events.
  EXPECT_EQ(tapi->getStatus(0), 1);
  // Each change reaches onData as a flag bit. getStatus(0) follows DSR: 1 while it is on, 0 while
  // it is off.
  sim->setDsr(false);
  ASSERT_TRUE(eventually([&] { return (owner.seenFlags() & COMPORT_DSR_OFF) != 0; }));
  EXPECT_EQ(tapi->getStatus(0), 0);
  sim->sendBreak();
  ASSERT_TRUE(eventually([&] { return (owner.seenFlags() & COMPORT_BREAK) != 0; }));
  sim->setDsr(true);
  ASSERT_TRUE(eventually([&] { return (owner.seenFlags() & COMPORT_DSR_ON) != 0; }));
  EXPECT_EQ(tapi->getStatus(0), 1);

  EXPECT_EQ(tapi->exit(0, 0, 0), 0u);
  tapi.reset();
  // The simulator sees the line close.
  ASSERT_TRUE(sim->waitFor(
      [](const std::vector<drsim::LogEntry>& log) {
        for (const auto& e : log) {
          if (e.kind == Kind::Line && e.note == "the other side closed the line") return true;
        }
        return false;
      },
      10000));
}

}  // namespace
