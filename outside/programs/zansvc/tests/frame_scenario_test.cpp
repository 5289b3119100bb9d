// The driver frame as the core meets it: the sample driver, built on the
// frame, loaded with dlopen from a temporary install folder and scripted to
// report what a real driver reports.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "coretest.h"
#include "plat/clock.h"
#include "plat/thread.h"
#include "plat/types.h"
#include "zan/controlmessage.h"
#include "zan/packet.h"

namespace {

using coretest::count;
using coretest::CoreTest;
using coretest::kWaitMs;
using coretest::summary;

// A network message (275 at the core) that marks the end of what a step
// produced: once it arrived, everything before it did too.
constexpr const char* kMarker = "317";

bool sawMarker(const std::vector<zansvc::Seen>& seen) {
  return !seen.empty() && seen.back().type == eMsg_NetworkMessage;
}

// Runs a script in the driver and waits for the marker after it.
void runAndMark(zansvc::Interface& iface, const std::string& script) {
  const std::size_t before = iface.seen().size();
  ASSERT_TRUE(iface.requestWithText(eMsg_NetworkSpecific, script + ";" + kMarker));
  ASSERT_TRUE(iface.waitFor([before](const auto& seen) { return seen.size() > before && sawMarker(seen); }, kWaitMs));
}

TEST_F(CoreTest, StartReportsReachTheCoreMappedInOrder) {
  struct Case {
    const char16_t* script;
    const char* expected;
  };
  const Case cases[] = {
      // Two in-range reports: the first opens the interface, the second is
      // only in range.
      {u"318/309;318/309", "279 rc 0; 283 rc 0; 279 rc 0"},
      // Congested twice: the repeat reaches the core as the driver sent it.
      {u"318/306;318/306", "278 rc 0; 318 rc 0"},
      // Adapter up before the network: 257 with rc 0 whatever the driver said.
      {u"316/313/2", "257 rc 0"},
      // A start that fails: 283 with rc 10, once.
      {u"316/319/2;316/319/2;316/313", "283 rc 10; 257 rc 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::utf16ToUtf8(c.script));
    auto iface = open(c.script);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->initResult(), eOperationPending);
    runAndMark(*iface, "");
    auto seen = iface->seen();
    seen.pop_back();  // the marker
    EXPECT_EQ(summary(seen), c.expected);
  }
}

TEST_F(CoreTest, SectionNameTravelsWithAdapterOpenAndCloseEvents) {
  auto iface = open(u"316/313;318/309");
  ASSERT_NE(iface, nullptr);
  ASSERT_TRUE(iface->request(eMsg_CloseInterface));
  ASSERT_TRUE(iface->waitFor([](const auto& seen) { return !seen.empty() && seen.back().type == eMsg_CloseInterface; },
                             kWaitMs));
  const auto seen = iface->seen();
  ASSERT_EQ(summary(seen), "257 rc 0; 279 rc 0; 283 rc 0; 264 rc 0");
  for (const auto& e : seen) {
    SCOPED_TRACE(e.type);
    if (e.type == eMsg_NetworkInRange) {
      EXPECT_TRUE(e.data.empty());
    } else {
      EXPECT_EQ(e.text(), u"ConnInt1");
      // UTF-16 with its terminator, its size in bytes.
      EXPECT_EQ(e.data.size(), (std::u16string(u"ConnInt1").size() + 1) * 2);
    }
  }
}

TEST_F(CoreTest, FailureAfterTheCoreAskedToCloseProducesNothing) {
  auto iface = open(u"318/309");
  ASSERT_NE(iface, nullptr);
  ASSERT_TRUE(iface->waitFor(count(2), kWaitMs));
  // The close request and a failure the driver reports before it answers.
  ASSERT_TRUE(iface->request(eMsg_CloseInterface));
  runAndMark(*iface, "316/319;326");
  auto seen = iface->seen();
  seen.pop_back();
  EXPECT_EQ(summary(seen), "279 rc 0; 283 rc 0; 264 rc 0");
}

TEST_F(CoreTest, LostLinkAfterOpenAsksTheCoreToCloseOnce) {
  auto iface = open(u"318/309");
  ASSERT_NE(iface, nullptr);
  runAndMark(*iface, "316/319;316/319;326");
  auto seen = iface->seen();
  seen.pop_back();
  EXPECT_EQ(summary(seen), "279 rc 0; 283 rc 0; 265 rc 0");
}

TEST_F(CoreTest, RequestsReachTheDriverMappedAndRepliesComeBack) {
  auto iface = open(u"318/309");
  ASSERT_NE(iface, nullptr);
  ASSERT_TRUE(iface->waitFor(count(2), kWaitMs));
  struct Case {
    eMsg request;
    std::int32_t value1;
    const char* expected;  // the core's events for it
    std::int32_t replyValue1;
  };
  const Case cases[] = {
      {eMsg_SignalStrength, 0, "297 rc 0", 42},     // answered
      {eMsg_SuspendInterface, 0, "298 rc 0", 0},    // a new reply message
      {eMsg_ResumeInterface, 0, "292 rc 0", 0},
      {eMsg_BatteryStrength, 0, "260 rc 0", 0},
      {eMsg_EnableTransmitter, 0, "267 rc 9", 1},   // not supported, value1 kept
      {eMsg_DisableTransmitter, 0, "266 rc 9", 0},
      {eMsg_EnterSleepMode, 0, "", 0},              // not supported: nothing
      {eMsg_SetBatteryMode, 0, "", 0},
      {eMsg_StatusBlock, 7, "302 rc 0", 7},         // passes unchanged both ways
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::size_t before = iface->seen().size();
    ASSERT_TRUE(iface->request(c.request, c.value1));
    runAndMark(*iface, "");
    auto seen = iface->seen();
    seen.pop_back();
    const std::vector<zansvc::Seen> mine(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
    EXPECT_EQ(summary(mine), c.expected);
    if (!mine.empty()) {
      EXPECT_EQ(mine.front().value1, c.replyValue1);
    }
  }
}

TEST_F(CoreTest, PacketsGoOutAndComeBackOnTheDriversThread) {
  auto iface = open();
  ASSERT_NE(iface, nullptr);
  auto* packet = new Packet(reinterpret_cast<const unsigned char*>("hello"), 5);
  ASSERT_TRUE(iface->sendPacket(packet));  // the driver's now
  ASSERT_TRUE(iface->sendPacket(std::string_view("world")));
  ASSERT_TRUE(iface->waitFor(count(4), kWaitMs));
  // Events and packets come through two queues: each kind keeps its order.
  std::vector<zansvc::Seen> events, packets;
  for (const auto& e : iface->seen()) {
    (e.kind == zansvc::Seen::Kind::Packet ? packets : events).push_back(e);
    EXPECT_NE(e.threadId, plat::currentThreadId());
  }
  EXPECT_EQ(summary(events), "286 rc 0; 286 rc 0");
  EXPECT_EQ(summary(packets), "packet hello; packet world");
}

TEST_F(CoreTest, WithoutRecordsTheObserverStillSeesEverything) {
  std::mutex mu;
  std::condition_variable cv;
  int packets = 0;
  std::string error;
  auto iface = zansvc::Interface::open(coretest::kSection, nullptr, [&](const zansvc::Seen& s) {
    if (s.kind != zansvc::Seen::Kind::Packet) return;
    {
      std::lock_guard g(mu);
      ++packets;
    }
    cv.notify_all();
  }, &error);
  ASSERT_NE(iface, nullptr) << error;
  auto observed = [&](int n) {
    std::unique_lock g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return packets >= n; });
  };
  iface->keepRecords(false);
  ASSERT_TRUE(iface->sendPacket(std::string_view("a")));
  ASSERT_TRUE(iface->sendPacket(std::string_view("b")));
  ASSERT_TRUE(observed(2));
  EXPECT_EQ(zansvc::countPackets(iface->seen()), 0u);
  iface->keepRecords(true);
  ASSERT_TRUE(iface->sendPacket(std::string_view("c")));
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  ASSERT_TRUE(observed(3));
  EXPECT_EQ(summary(iface->seen()).find("packet a"), std::string::npos);
}

TEST_F(CoreTest, ExitDeletesQueuedPacketsWithoutDeliveringThem) {
  // The driver stops its serializer and then receives two packets: they are
  // still queued when the core stops the driver.
  auto iface = open(u"stop;packet:one;packet:two;318/309");
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->initResult(), eOperationPending);
  iface->close();
  EXPECT_TRUE(iface->seen().empty());
  // What is left is refused and stays the caller's.
  auto* packet = new Packet;
  EXPECT_FALSE(iface->sendPacket(packet));
  delete packet;
}

TEST_F(CoreTest, NoCallbackStartsOnceExitHasBegun) {
  // The core's callback for the first of three network messages blocks
  // until the core has called RDNExit; the other two are then deleted.
  std::mutex mutex;
  std::condition_variable changed;
  bool blocked = false;
  bool release = false;
  std::string error;
  auto iface = zansvc::Interface::open(
      coretest::kSection, u"318/309",
      [&](const zansvc::Seen& seen) {
        if (seen.type != eMsg_NetworkMessage) return;
        std::unique_lock lock(mutex);
        blocked = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return release; });
      },
      &error);
  ASSERT_NE(iface, nullptr) << error;
  ASSERT_TRUE(iface->waitFor(count(2), kWaitMs));
  ASSERT_TRUE(iface->requestWithText(eMsg_NetworkSpecific, "317;317;317"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return blocked; }));
  }
  // Work for the driver that stays queued and is deleted by the teardown.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(iface->sendPacket(std::string_view("x")));

  std::thread closer([&] { iface->close(); });
  bool exitBegun = false;
  for (std::uint32_t i = 0; i < kWaitMs / 10 && !exitBegun; ++i) {
    exitBegun = traceLog().find("RDNExit called") != std::string::npos;
    if (!exitBegun) plat::sleep(10);
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  closer.join();
  ASSERT_TRUE(exitBegun);
  EXPECT_EQ(summary(iface->seen()), "279 rc 0; 283 rc 0; 275 rc 0");
}

TEST_F(CoreTest, FailedStartRefusesEverythingAndStillExits) {
  auto iface = open(u"fail");
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->initResult(), eErrFailed);
  auto* packet = new Packet;
  EXPECT_FALSE(iface->sendPacket(packet));
  delete packet;  // still ours
  auto* msg = new ControlMessage(eMsg_SignalStrength);
  EXPECT_FALSE(iface->request(msg));
  delete msg;
  iface->close();
  EXPECT_TRUE(iface->seen().empty());
  const std::string log = traceLog();
  EXPECT_NE(log.find("ctor - Driverinit failed"), std::string::npos) << log;
  EXPECT_NE(log.find("SendPacket called before initialization"), std::string::npos);
  EXPECT_NE(log.find("HandleAPIRequest called before initialization"), std::string::npos);
}

}  // namespace
