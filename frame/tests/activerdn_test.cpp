// The driver frame linked straight into the test with a driver of the test's
// own, for what the sample plug-in cannot show from outside: a failed
// DriverInit never followed by DriverExit, a packet that cannot be wrapped,
// and exactly what reaches the driver.
#include "activerdn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/registry.h"
#include "zan/activequeue.h"
#include "zan/activetimer.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"
#include "zan/serializer.h"
#include "zantest/temp_dir.h"
#include "zantest/trace_env.h"

namespace {

// Makes this thread's next nothrow allocations fail, as when memory runs out.
thread_local bool t_failNothrowNew = false;

// What the test driver got, as "type rc value1 aged" texts.
struct Received {
  std::string text;
  std::uint32_t timeToDie;
};

struct TestDriver {
  Serializer* serializer = nullptr;
  ActiveQueue* events = nullptr;
  ActiveQueue* packets = nullptr;
  ActiveQueue control;
  ActiveQueue data;
  // Armed on the serializer's thread when the test asks for it.
  ActiveTimer timer;
};

// The test's view of the driver side, reset by each test.
struct DriverSide {
  std::mutex mutex;
  std::condition_variable changed;
  bool failInit = false;
  bool armTimer = false;
  int inits = 0;
  int exits = 0;
  TestDriver* driver = nullptr;
  std::vector<Received> received;
} g_side;

void onDriverItem(void*, QueueItem* item, bool aged) {
  auto* msg = static_cast<ControlMessage*>(item);
  {
    std::lock_guard lock(g_side.mutex);
    g_side.received.push_back({std::to_string(msg->getMsgType()) + " " + std::to_string(msg->getrc()) + " " +
                                   std::to_string(msg->getValue1()) + (aged ? " aged" : ""),
                               msg->getTimeToDie()});
  }
  g_side.changed.notify_all();
  delete msg;
}

// The core's side: what reached the callbacks.
struct CoreSide {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::vector<unsigned char>> buffers;
  int packets = 0;
  // Events and packets in the order they came.
  std::vector<std::string> arrivals;
};

void onCoreEvent(void* context, ControlMessage* msg) {
  auto& core = *static_cast<CoreSide*>(context);
  {
    std::lock_guard lock(core.mutex);
    core.events.push_back(std::to_string(msg->getMsgType()) + " rc " + std::to_string(msg->getrc()));
    core.arrivals.push_back(core.events.back());
    core.buffers.emplace_back(msg->getPtr(), msg->getPtr() + msg->getPtrSize());
  }
  core.changed.notify_all();
  delete msg;
}

void onCorePacket(void* context, Packet* packet) {
  auto& core = *static_cast<CoreSide*>(context);
  {
    std::lock_guard lock(core.mutex);
    ++core.packets;
    core.arrivals.emplace_back("packet");
  }
  core.changed.notify_all();
  delete packet;
}

constexpr std::uint32_t kWaitMs = 20000;

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_side.mutex);
      g_side.failInit = false;
      g_side.armTimer = false;
      g_side.inits = g_side.exits = 0;
      g_side.driver = nullptr;
      g_side.received.clear();
    }
    // The frame's traces go to the process's trace library, read back by
    // the tests.
    plat::setRegistryRoot(registry_ / "registry");
    ASSERT_EQ(plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key_), plat::ERROR_SUCCESS);
    ASSERT_EQ(key_.setString("InstallPath", zantest::processTraceHome().path), plat::ERROR_SUCCESS);
    ASSERT_NE(GetTraceDLLHandle(), nullptr);
    logStart_ = zantest::processTraceLogSize();
  }
  void TearDown() override { plat::setRegistryRoot(""); }

  // How often the frame raised its "unexpected" event since the test began.
  std::size_t unexpectedEvents() const { return eventsLogged("EVENT 0x80020001"); }
  std::size_t assertionEvents() const { return eventsLogged("EVENT 0xC0020005"); }
  std::size_t eventsLogged(const std::string& event) const {
    const std::string log = zantest::processTraceLog(logStart_);
    std::size_t n = 0;
    for (auto at = log.find(event); at != std::string::npos; at = log.find(event, at + 1)) ++n;
    return n;
  }

  RDNHandle start(const char16_t* section = u"ConnInt3") {
    RDNHandle handle = nullptr;
    result_ = RDNInit(&core_, &handle, &onCorePacket, &onCoreEvent, section, nullptr);
    return handle;
  }

  bool waitDriver(std::size_t n) {
    std::unique_lock lock(g_side.mutex);
    return g_side.changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                   [n] { return g_side.received.size() >= n; });
  }
  bool waitCore(std::size_t n) {
    std::unique_lock lock(core_.mutex);
    return core_.changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return core_.events.size() >= n; });
  }

  CoreSide core_;
  eRC result_ = eOK;
  zantest::TempDir registry_;
  plat::RegKey key_;
  std::uintmax_t logStart_ = 0;
};

TEST_F(FrameTest, FailedDriverInitRefusesCallsAndSkipsDriverExit) {
  g_side.failInit = true;
  RDNHandle handle = start();
  EXPECT_EQ(result_, eErrFailed);
  ASSERT_NE(handle, nullptr);  // given to RDNExit all the same
  EXPECT_EQ(g_side.inits, 1);

  auto* packet = new Packet;
  const std::size_t before = unexpectedEvents();
  EXPECT_FALSE(RDNSendPacket(packet, handle));
  EXPECT_EQ(unexpectedEvents(), before + 1);
  auto* msg = new ControlMessage(eMsg_SignalStrength);
  EXPECT_FALSE(RDNHandleAPIRequest(msg, handle));
  EXPECT_EQ(unexpectedEvents(), before + 2);
  // Both stayed ours.
  delete packet;
  delete msg;

  EXPECT_EQ(RDNExit(handle), 1);
  EXPECT_EQ(g_side.exits, 0);
}

TEST_F(FrameTest, AnOpenRequestToARunningDriverIsPassedOnWithAWarning) {
  RDNHandle handle = start();
  ASSERT_EQ(result_, eOperationPending);
  const std::size_t before = unexpectedEvents();
  EXPECT_TRUE(RDNHandleAPIRequest(new ControlMessage(eMsg_SignalStrength), handle));
  EXPECT_TRUE(RDNHandleAPIRequest(new ControlMessage(eMsg_OpenInterface), handle));
  ASSERT_TRUE(waitDriver(2));
  EXPECT_EQ(unexpectedEvents(), before + 1) << "the open request only";
  {
    std::lock_guard lock(g_side.mutex);
    EXPECT_EQ(g_side.received[1].text.substr(0, g_side.received[1].text.find(' ')), std::to_string(eMsg_OpenInterface));
  }
  EXPECT_EQ(RDNExit(handle), 1);
}

TEST_F(FrameTest, ANormalExitStopsTheDriversTimersWithoutAnAssertion) {
  g_side.armTimer = true;
  RDNHandle handle = start();
  ASSERT_EQ(result_, eOperationPending);
  // Handlers run in order: once the request arrived, the timer is armed on
  // the serializer's thread, which owns it.
  EXPECT_TRUE(RDNHandleAPIRequest(new ControlMessage(eMsg_SignalStrength), handle));
  ASSERT_TRUE(waitDriver(1));
  EXPECT_TRUE(RDNHandleAPIRequest(new ControlMessage(eMsg_CloseInterface), handle));
  ASSERT_TRUE(waitDriver(2));
  EXPECT_EQ(RDNExit(handle), 1);
  EXPECT_EQ(g_side.exits, 1);
  EXPECT_EQ(assertionEvents(), 0u);
}

TEST_F(FrameTest, NullHandlesAreRefused) {
  auto* packet = new Packet;
  auto* msg = new ControlMessage(eMsg_SignalStrength);
  EXPECT_FALSE(RDNSendPacket(packet, nullptr));
  EXPECT_FALSE(RDNHandleAPIRequest(msg, nullptr));
  EXPECT_EQ(RDNExit(nullptr), 1);
  EXPECT_EQ(RDNInit(&core_, nullptr, &onCorePacket, &onCoreEvent, u"ConnInt3", nullptr), eErrFailed);
  EXPECT_EQ(g_side.inits, 0);
  delete packet;
  delete msg;
}

TEST_F(FrameTest, APacketThatCannotBeWrappedStaysTheCallers) {
  RDNHandle handle = start();
  ASSERT_EQ(result_, eOperationPending);
  auto* packet = new Packet(reinterpret_cast<const unsigned char*>("abc"), 3);
  t_failNothrowNew = true;
  const bool queued = RDNSendPacket(packet, handle);
  t_failNothrowNew = false;
  EXPECT_FALSE(queued);
  // Still a whole packet, and ours to send again.
  EXPECT_EQ(packet->length(), 3);
  EXPECT_TRUE(RDNSendPacket(packet, handle));
  EXPECT_TRUE(waitDriver(1));
  EXPECT_EQ(RDNExit(handle), 1);
  EXPECT_EQ(g_side.exits, 1);
}

TEST_F(FrameTest, TheDriverGetsRequestsMappedAndPacketsWithTheirTimeToDie) {
  plat::ManualClock clock;
  RDNHandle handle = start();
  ASSERT_EQ(result_, eOperationPending);
  EXPECT_TRUE(RDNHandleAPIRequest(new ControlMessage(eMsg_CloseInterface), handle));
  EXPECT_TRUE(RDNHandleAPIRequest(new ControlMessage(eMsg_EnableTransmitter, eOK, 7), handle));
  EXPECT_TRUE(RDNHandleAPIRequest(new ControlMessage(eMsg_Logon, eErrPassword, 5), handle));
  auto* fresh = new Packet;
  const std::uint32_t freshTimeToDie = plat::tickCount() + 60000;
  fresh->TimeToDie(freshTimeToDie);
  auto* stale = new Packet;
  stale->TimeToDie(plat::tickCount() - 1);
  EXPECT_TRUE(RDNSendPacket(fresh, handle));
  EXPECT_TRUE(RDNSendPacket(stale, handle));
  ASSERT_TRUE(waitDriver(5));
  std::vector<std::string> texts;
  for (const auto& r : g_side.received) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"326 1 0", "332 0 1", "272 18 5", "284 0 0", "284 0 0 aged"}));
  EXPECT_EQ(g_side.received[3].timeToDie, freshTimeToDie);
  EXPECT_EQ(RDNExit(handle), 1);
}

TEST_F(FrameTest, SectionReplacesTheDriversBufferAndNoSectionGivesAnEmptyText) {
  struct Case {
    const char16_t* section;
    std::u16string expected;
  };
  const Case cases[] = {{u"ConnInt3", u"ConnInt3"}, {nullptr, u""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section != nullptr ? "section" : "no section");
    CoreSide fresh;
    RDNHandle handle = nullptr;
    ASSERT_EQ(RDNInit(&fresh, &handle, &onCorePacket, &onCoreEvent, c.section, nullptr), eOperationPending);
    // The driver's own buffer on a message that gets the section instead:
    // the frame frees it (LeakSanitizer would tell).
    auto* closed = new ControlMessage(eRdn_Closed, new unsigned char[16], 16);
    g_side.driver->events->putLast(closed);
    g_side.driver->events->putLast(new ControlMessage(eRdn_OpenResult, eErrInvalidConfiguration));
    {
      std::unique_lock lock(fresh.mutex);
      ASSERT_TRUE(
          fresh.changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return fresh.events.size() >= 2; }));
    }
    EXPECT_EQ(fresh.events, (std::vector<std::string>{"264 rc 0", "283 rc 13"}));
    for (const auto& buffer : fresh.buffers) {
      ASSERT_EQ(buffer.size(), (c.expected.size() + 1) * sizeof(char16_t));
      std::u16string text(c.expected.size() + 1, u'?');
      std::memcpy(text.data(), buffer.data(), buffer.size());
      EXPECT_EQ(text, c.expected + u'\0');
    }
    EXPECT_EQ(RDNExit(handle), 1);
  }
}

// The core unloads the driver when it hears 264: the ends of packets and a
// received packet the driver queued with its close confirmation, in the same
// run, reach the core before it; other events keep their order.
TEST_F(FrameTest, PacketEndsQueuedWithTheCloseReachTheCoreFirst) {
  RDNHandle handle = start();
  ASSERT_EQ(result_, eOperationPending);
  {
    // One run of the driver: the frame handles nothing meanwhile.
    SerializerLock lock(*g_side.driver->serializer);
    g_side.driver->events->putLast(new ControlMessage(eRdn_Closed));
    g_side.driver->events->putLast(new ControlMessage(eRdn_NetworkMessage, eOK));
    g_side.driver->events->putLast(new ControlMessage(eMsg_PacketTransmitFailed, eErrFailed, 20));
    auto* sent = new ControlMessage(eRdn_PacketStatus, eOK, 21);
    sent->setMsgSubtype(eRdn_PacketTransmitted);
    g_side.driver->events->putLast(sent);
    g_side.driver->packets->putLast(new ControlMessage(new Packet));
  }
  {
    std::unique_lock lock(core_.mutex);
    ASSERT_TRUE(core_.changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return core_.arrivals.size() >= 5; }));
    const auto rc = [](int type, int value) { return std::to_string(type) + " rc " + std::to_string(value); };
    EXPECT_EQ(core_.arrivals,
              (std::vector<std::string>{"packet", rc(eMsg_PacketTransmitFailed, eErrFailed), rc(eMsg_PacketTransmitted, eOK),
                                        rc(eMsg_CloseInterface, eOK), rc(eMsg_NetworkMessage, eOK)}));
  }
  EXPECT_EQ(RDNExit(handle), 1);
}

TEST_F(FrameTest, ExitDeletesWhatTheFrameQueuesStillHold) {
  CoreSide fresh;
  RDNHandle handle = nullptr;
  ASSERT_EQ(RDNInit(&fresh, &handle, &onCorePacket, &onCoreEvent, u"ConnInt3", nullptr), eOperationPending);
  g_side.driver->serializer->stop();
  g_side.driver->packets->putLast(new ControlMessage(new Packet));
  g_side.driver->packets->putLast(new ControlMessage(new Packet));
  g_side.driver->events->putLast(new ControlMessage(eRdn_Closed, new unsigned char[4], 4));
  EXPECT_EQ(RDNExit(handle), 1);
  EXPECT_EQ(g_side.exits, 1);
  std::lock_guard lock(fresh.mutex);
  EXPECT_EQ(fresh.packets, 0);
  EXPECT_TRUE(fresh.events.empty());
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_failNothrowNew) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

// The driver side of the frame, for this test.
int DriverInit(Serializer* serializer, void** driver, ActiveQueue* eventQueue, ActiveQueue* packetQueue,
               ActiveQueue** controlQueue, ActiveQueue** dataQueue, const char16_t*, const char16_t*, RDNPacketCallback,
               void*) {
  std::lock_guard lock(g_side.mutex);
  ++g_side.inits;
  if (g_side.failInit) return 0;
  auto* d = new TestDriver;
  d->serializer = serializer;
  d->events = eventQueue;
  d->packets = packetQueue;
  d->control.init(&onDriverItem, d, serializer);
  d->data.init(&onDriverItem, d, serializer);
  serializer->init();
  serializer->start();
  if (g_side.armTimer)
    d->timer.start(
        60000, true, [](void*) {}, d, serializer);
  *driver = d;
  *controlQueue = &d->control;
  *dataQueue = &d->data;
  g_side.driver = d;
  return 1;
}

int DriverExit(void* driver) {
  auto* d = static_cast<TestDriver*>(driver);
  // As a driver's teardown does: its timers stopped, then gone with it.
  d->timer.stop();
  d->control.exit();
  d->data.exit();
  delete d;
  std::lock_guard lock(g_side.mutex);
  ++g_side.exits;
  g_side.driver = nullptr;
  return 1;
}
