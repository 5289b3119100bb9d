// The whole road against the simulator: the core stand-in loads the built
// DataRadio plug-in by its section's NetworkDLL, the driver reaches the
// simulator through the modem line's pass-through call over the serial
// provider and the port on the pseudo-terminal, and packets and network
// status cross in DMP. The simulator's DMP code is its own, so a misreading
// on either side shows here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "drsim/simulator.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/tapi.h"
#include "zan/install.h"
#include "zan/msgcodes.h"
#include "zansvc/core.h"
#include "zantest/dr_road.h"
#include "zantest/road_fixture.h"
#include "zantest/temp_dir.h"

namespace {

using Kind = drsim::LogEntry::Kind;
using zantest::kWaitMs;

const zansvc::Seen* lastEvent(const std::vector<zansvc::Seen>& seen, std::int32_t type) {
  const zansvc::Seen* found = nullptr;
  for (const auto& s : seen) {
    if (s.kind == zansvc::Seen::Kind::Event && s.type == type) found = &s;
  }
  return found;
}

class RoadTest : public zantest::RoadFixture<drsim::Simulator> {
 protected:
  void SetUp() override {
    startRoad(zantest::makeDrInstall, drsim::Options{}, [](const std::string& install, const std::string& path) {
      zantest::writeDrConnection(install, path, 19200);
    });
  }
};

TEST_F(RoadTest, PacketsComeBackAndNetworkStatusIsRead) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);

  // One NAK on the line: the driver sends the frame again.
  ASSERT_NO_FATAL_FAILURE(zantest::packetsComeBackThroughANak(
      *iface, *sim_, {"Hello over the radio", std::string("DLE \x10 EOT \x04 inside", 18), std::string(256, 'x')}));

  // The first data frame carries the station address, the others none.
  std::vector<drsim::Frame> data;
  for (const auto& f : sim_->framesIn()) {
    if (f.letter == 'q') data.push_back(f);
  }
  ASSERT_EQ(data.size(), 5u);  // one of them twice
  EXPECT_EQ(data[0].address, "AB");
  for (std::size_t i = 1; i < data.size(); ++i) EXPECT_EQ(data[i].address, "") << i;
  EXPECT_EQ(data[3], data[4]);

  // NETSTAT: raw quality 0x80 and RSSI 0xFF as percentages 50 and 100.
  sim_->setNetStatus(drsim::NetStatus{0x80, 0xFF, true, false});
  ASSERT_TRUE(iface->request(eMsg_NetworkStatus));
  ASSERT_TRUE(iface->waitFor([](const std::vector<zansvc::Seen>& seen) { return lastEvent(seen, eMsg_SignalStrength); },
                             kWaitMs));
  auto seen = iface->seen();
  const auto* quality = lastEvent(seen, eMsg_SignalQuality);
  const auto* strength = lastEvent(seen, eMsg_SignalStrength);
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->value1, 50);
  EXPECT_EQ(quality->value2, 0x80);
  EXPECT_EQ(strength->value1, 100);
  EXPECT_EQ(strength->value2, 0xFF);
  EXPECT_NE(lastEvent(seen, eMsg_NetworkStatus), nullptr);

  EXPECT_TRUE(iface->shutdown(kWaitMs));
  EXPECT_EQ(sim_->count(Kind::BadFrameIn), 0u);
  EXPECT_EQ(sim_->count(Kind::FrameDropped), 0u);
}

TEST_F(RoadTest, AWakFromTheModemIsAnsweredWithAGoQueryAndTrafficGoesOn) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);

  sim_->sendWak();
  ASSERT_TRUE(sim_->waitFor(
      [](const std::vector<drsim::LogEntry>& log) {
        for (const auto& e : log) {
          if (e.kind == Kind::FrameIn && e.frame.letter == 'l' && e.frame.address == "GO") return true;
        }
        return false;
      },
      kWaitMs));
  // The GO answer ('a' from "GO") opened the way again.
  ASSERT_TRUE(iface->sendPacket(std::string_view("after GO")));
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  std::size_t goQueries = 0;
  for (const auto& f : sim_->framesIn()) goQueries += f.letter == 'l' ? 1 : 0;
  EXPECT_EQ(goQueries, 1u);
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

// Every data frame the modem took, and the letters of the frames for the
// modem itself.
std::vector<drsim::Frame> framesIn(const drsim::Simulator& sim, char letter) {
  std::vector<drsim::Frame> out;
  for (const auto& f : sim.framesIn()) {
    if (f.letter == letter) out.push_back(f);
  }
  return out;
}

TEST_F(RoadTest, AStatusQueryBehindADataFrameAwaitingItsAckLosesNothing) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);

  // The modem answers late, and the first time with NAK: the query comes
  // while the data frame still awaits its answer.
  sim_->setAnswerDelay(300);
  sim_->nakNext(1);
  ASSERT_TRUE(iface->sendPacket(std::string_view("data in flight")));
  ASSERT_TRUE(iface->request(eMsg_NetworkStatus));
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  ASSERT_TRUE(iface->waitForEvent(eMsg_SignalStrength, kWaitMs));
  for (const auto& s : iface->seen()) {
    if (s.kind == zansvc::Seen::Kind::Packet) {
      EXPECT_EQ(s.bytes(), "data in flight");
    }
  }
  const auto data = framesIn(*sim_, 'q');
  ASSERT_EQ(data.size(), 2u);  // sent again after the NAK, whole
  for (const auto& f : data) EXPECT_EQ(f.text(), "data in flight");
  std::size_t commands = 0;
  for (const auto& f : sim_->framesIn()) {
    if (f.address == drsim::kModemAddress) {
      ++commands;
      EXPECT_EQ(f.letter, 's');
      EXPECT_EQ(f.text(), "NETSTAT");
    }
  }
  EXPECT_EQ(commands, 1u);
  const auto seen = iface->seen();
  const auto* sent = lastEvent(seen, eMsg_PacketTransmitted);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->rc, eOK);
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

TEST_F(RoadTest, AModemThatVanishesWhileIdleEndsTheInterface) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
  ASSERT_TRUE(sim_->vanish());
  // The core is asked to close, as it is for any modem error.
  ASSERT_TRUE(iface->waitForEvent(eMsg_CloseMe, kWaitMs));
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

TEST_F(RoadTest, RepeatedAcknowledgementsKeepOneDataFrameOnTheLine) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
  sim_->setAnswerDelay(1000);
  ASSERT_TRUE(iface->sendPacket(std::string_view("first")));
  ASSERT_TRUE(sim_->waitForCount(Kind::FrameIn, 1, kWaitMs));
  // The modem asks for the driver's last acknowledgement until the driver
  // gives it up.
  const auto acksIn = [](const std::vector<drsim::LogEntry>& log) {
    std::size_t n = 0;
    for (const auto& e : log) n += e.kind == Kind::ControlIn && e.byte == drsim::kAck ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 3; ++i) sim_->sendControl(drsim::kEnq);
  ASSERT_TRUE(sim_->waitFor([&](const std::vector<drsim::LogEntry>& log) { return acksIn(log) >= 2; }, kWaitMs));
  ASSERT_TRUE(iface->sendPacket(std::string_view("second")));
  ASSERT_TRUE(iface->waitForPackets(2, kWaitMs));
  // The second data frame went out only after the modem answered the first.
  const auto log = sim_->log();
  std::size_t answered = log.size(), second = log.size();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (answered == log.size() && log[i].kind == Kind::ControlOut && log[i].byte == drsim::kAck) answered = i;
    if (log[i].kind == Kind::FrameIn && log[i].frame.text() == "second") second = i;
  }
  ASSERT_LT(second, log.size());
  EXPECT_LT(answered, second);
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

TEST_F(RoadTest, APacketThatCannotBeSentIsReportedAsFailed) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
  struct Case {
    const char* what;
    std::function<void()> set;
    std::string packet;
  };
  const Case cases[] = {
      {"too large to frame", [] {}, std::string(1100, '\x10')},
      {"refused on every send", [this] { sim_->nakNext(3); }, "refused"},
  };
  std::size_t failed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    ASSERT_TRUE(iface->sendPacket(c.packet));
    ++failed;
    ASSERT_TRUE(iface->waitFor(
        [&](const std::vector<zansvc::Seen>& seen) {
          std::size_t n = 0;
          for (const auto& s : seen) {
            n += s.kind == zansvc::Seen::Kind::Event && s.type == eMsg_PacketTransmitted && s.rc == eErrFailed;
          }
          return n >= failed;
        },
        kWaitMs));
  }
  // And the link goes on.
  ASSERT_TRUE(iface->sendPacket(std::string_view("after")));
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

TEST_F(RoadTest, AWakeAfterSleepResumesTheQueue) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
  ASSERT_TRUE(iface->request(eMsg_EnterSleepMode));
  ASSERT_TRUE(iface->waitForEvent(eMsg_EnterSleepMode, kWaitMs));
  ASSERT_TRUE(iface->sendPacket(std::string_view("held while asleep")));
  ASSERT_TRUE(iface->request(eMsg_ExitSleepMode));
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

// Packet reports in the order the core saw them: the byte count of each
// transmitted (286, with its code) or failed (288) report, and whether it
// came before the close was confirmed (264).
struct Report {
  std::int32_t bytes;
  bool beforeClose;
};
std::vector<Report> packetReports(const std::vector<zansvc::Seen>& seen) {
  std::vector<Report> out;
  bool closed = false;
  for (const auto& s : seen) {
    if (s.kind != zansvc::Seen::Kind::Event) continue;
    if (s.type == eMsg_CloseInterface) closed = true;
    if (s.type == eMsg_PacketTransmitted || s.type == eMsg_PacketTransmitFailed) out.push_back({s.value1, !closed});
  }
  return out;
}

TEST_F(RoadTest, FramesTheModemTakesWithAWakReachTheFarEndOnce) {
  std::string err;
  auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
  ASSERT_TRUE(iface) << err;
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
  sim_->wakNext(4);
  constexpr std::size_t kPackets = 12;
  for (std::size_t i = 0; i < kPackets; ++i) {
    ASSERT_TRUE(iface->sendPacket(std::string(10 + i, static_cast<char>('a' + i))));
  }
  ASSERT_TRUE(iface->waitFor([&](const std::vector<zansvc::Seen>& seen) { return packetReports(seen).size() >= kPackets; },
                             kWaitMs));
  for (const auto& r : packetReports(iface->seen())) EXPECT_GT(r.bytes, 0);
  ASSERT_TRUE(iface->waitForPackets(kPackets, kWaitMs));
  EXPECT_EQ(framesIn(*sim_, 'q').size(), kPackets) << "each packet went out once";
  EXPECT_GE(framesIn(*sim_, 'l').size(), 1u);
  EXPECT_TRUE(iface->shutdown(kWaitMs));
  std::size_t back = 0;
  for (const auto& s : iface->seen()) back += s.kind == zansvc::Seen::Kind::Packet ? 1 : 0;
  EXPECT_EQ(back, kPackets) << "each echoed once";
}

// The same road with the process's clock in the test's hand: the driver's
// time-outs pass only when the test moves it.
class RoadOnTheManualClock : public RoadTest {
 protected:
  // Moves the clock on in steps until cond holds (real time bounds the
  // wait on each step).
  bool advanceUntil(const std::function<bool(std::uint32_t)>& cond) {
    for (int step = 0; step < 200; ++step) {
      if (cond(20)) return true;
      clock_.advance(500);
    }
    return cond(20);
  }
  std::unique_ptr<zansvc::Interface> openInterface() {
    std::string err;
    auto iface = zansvc::Interface::open(u"ConnInt1", nullptr, nullptr, &err);
    EXPECT_TRUE(iface) << err;
    if (!iface) return nullptr;
    // The start-up walk waits on the state timer.
    const bool open =
        advanceUntil([&](std::uint32_t ms) { return iface->waitUntilOpen(ms) == zansvc::Interface::OpenResult::Open; });
    EXPECT_TRUE(open);
    return open ? std::move(iface) : nullptr;
  }

  plat::ManualClock clock_;
};

TEST_F(RoadOnTheManualClock, ALostGoAnswerIsAskedForAgainAndTrafficGoesOn) {
  auto iface = openInterface();
  ASSERT_TRUE(iface);
  sim_->loseGoAnswers(1);
  sim_->sendWak();
  ASSERT_TRUE(sim_->waitFor(
      [](const std::vector<drsim::LogEntry>& log) {
        for (const auto& e : log) {
          if (e.kind == Kind::FrameIn && e.frame.letter == 'l') return true;
        }
        return false;
      },
      kWaitMs));
  ASSERT_TRUE(iface->sendPacket(std::string_view("after the lost answer")));
  ASSERT_TRUE(advanceUntil([&](std::uint32_t ms) { return iface->waitForPackets(1, ms); }));
  EXPECT_EQ(framesIn(*sim_, 'l').size(), 2u);
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

TEST_F(RoadOnTheManualClock, LostNetworkAcknowledgementsDoNotStopTheQueueForGood) {
  auto iface = openInterface();
  ASSERT_TRUE(iface);
  sim_->loseNetworkAcks(3);
  for (const char* p : {"one", "two", "three", "four"}) ASSERT_TRUE(iface->sendPacket(std::string_view(p)));
  ASSERT_TRUE(iface->waitForPackets(3, kWaitMs));
  // The simulator logs a frame once it has answered it, so the third echo
  // can arrive before its frame is in the log.
  EXPECT_TRUE(sim_->waitFor(
      [](const std::vector<drsim::LogEntry>& log) {
        std::size_t n = 0;
        for (const auto& e : log) n += e.kind == Kind::FrameIn && e.frame.letter == 'q' ? 1 : 0;
        return n >= 3;
      },
      kWaitMs));
  EXPECT_EQ(framesIn(*sim_, 'q').size(), 3u) << "three frames await the network";
  ASSERT_TRUE(advanceUntil([&](std::uint32_t ms) { return iface->waitForPackets(4, ms); }));
  const std::vector<std::string> back = zantest::packetsBack(*iface);
  EXPECT_EQ(back, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

TEST_F(RoadOnTheManualClock, EveryPacketToAModemThatFallsSilentIsReportedBeforeTheClose) {
  auto iface = openInterface();
  ASSERT_TRUE(iface);
  sim_->setAnswer(drsim::Answer::Silent);
  constexpr int kPackets = 12;
  for (int i = 1; i <= kPackets; ++i) {
    ASSERT_TRUE(iface->sendPacket(std::string(static_cast<std::size_t>(10 * i), static_cast<char>('a' + i))));
  }
  // The driver gives the modem up and asks to be closed; the core closes.
  ASSERT_TRUE(advanceUntil([&](std::uint32_t ms) { return iface->waitForEvent(eMsg_CloseMe, ms); }));
  EXPECT_TRUE(iface->shutdown(kWaitMs));
  std::map<int, int> reports;
  for (const auto& r : packetReports(iface->seen())) {
    EXPECT_TRUE(r.beforeClose) << r.bytes;
    ++reports[r.bytes / 10];
  }
  for (int i = 1; i <= kPackets; ++i) EXPECT_EQ(reports[i], 1) << "packet " << i;
  EXPECT_EQ(reports.size(), static_cast<std::size_t>(kPackets));
}

TEST_F(RoadOnTheManualClock, AModemThatDoesNotAcknowledgeCommandsIsAskedOnceAndAnswersOnce) {
  auto iface = openInterface();
  ASSERT_TRUE(iface);
  sim_->setCommandAck(false);
  ASSERT_TRUE(iface->request(eMsg_NetworkStatus));
  ASSERT_TRUE(iface->sendPacket(std::string_view("behind the command")));
  // No time-out needed: the modem's answer frees the line.
  ASSERT_TRUE(iface->waitForPackets(1, kWaitMs));
  ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkStatus, kWaitMs));
  for (int i = 0; i < 60; ++i) clock_.advance(500);
  ASSERT_TRUE(iface->sendPacket(std::string_view("later")));
  ASSERT_TRUE(iface->waitForPackets(2, kWaitMs));
  std::size_t commands = 0;
  for (const auto& f : sim_->framesIn()) commands += f.address == drsim::kModemAddress ? 1 : 0;
  EXPECT_EQ(commands, 1u);
  std::size_t answers = 0;
  for (const auto& e : iface->seen()) answers += e.kind == zansvc::Seen::Kind::Event && e.type == eMsg_NetworkStatus;
  EXPECT_EQ(answers, 1u);
  EXPECT_TRUE(iface->shutdown(kWaitMs));
}

}  // namespace
