// The dial-up driver against a modem and gateway that misbehave: silence
// and disappearance in every state, dropped calls without modem lines,
// dials that time out, and the fate of every packet the core hands over.
#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "plat/simline.h"
#include "ps_fixture.h"

namespace pstest {
namespace {

// Times of the driver's settings below, in ms.
constexpr std::uint32_t kConnectTimeoutMs = 20000;
constexpr std::uint32_t kRetryIntervalMs = 2000;
constexpr std::uint32_t kRetries = 1;
constexpr std::uint32_t kShortHoldMs = 10000;
constexpr std::uint32_t kAddressAckMs = 2000;
constexpr std::uint32_t kAddressRetries = 2;
// What the serial provider may take to hang up a modem that says nothing:
// a DTR drop, then two escapes with their guard times and command waits.
constexpr std::uint32_t kHangupMs = 40000;
// The longest any fault may go unreported: every dial attempt with its
// time-out, retry interval and hang-up, then the idle time or the address
// resends.
constexpr std::uint32_t kBoundMs = (kRetries + 1) * (kConnectTimeoutMs + kRetryIntervalMs + kHangupMs) + kShortHoldMs +
                                   (kAddressRetries + 1) * kAddressAckMs;

Keys faultKeys() {
  Keys k = defaultKeys();
  k["connection-timeout"] = std::to_string(kConnectTimeoutMs / 1000);
  k["connect-retry-interval"] = std::to_string(kRetryIntervalMs / 1000);
  k["connect-retries"] = std::to_string(kRetries);
  k["short-hold-timeout"] = std::to_string(kShortHoldMs / 1000);
  k["addrinf_ack_interval"] = std::to_string(kAddressAckMs / 1000);
  k["addrinf-retries"] = std::to_string(kAddressRetries);
  return k;
}

class DialFaultTest : public DialDriverTest {
 protected:
  std::string simLog() const {
    std::string out = "modem log:\n";
    for (const auto& e : sim->log()) out += "  " + e.describe() + "\n";
    return out;
  }
  bool simSaw(const std::string& line) const {
    for (const auto& e : sim->log()) {
      if (e.kind == Kind::Line && e.text == line) return true;
    }
    return false;
  }
  std::size_t failedRedials() {
    std::size_t n = 0;
    for (const auto& e : frame.all(eMsg_RedialAttempt)) n += e.rc == eErrModemConnectFailed;
    return n;
  }
  std::size_t failedOpens() {
    std::size_t n = 0;
    for (const auto& e : frame.all(eRdn_OpenResult)) n += e.rc != eOK;
    return n;
  }
  void send(const std::string& payload) {
    sendPacket(payload);
    ++handed;
  }
  std::size_t settled() { return frame.count(eMsg_PacketTransmitted) + frame.count(eMsg_PacketTransmitFailed); }
  // A fresh driver, modem and record, for the next case of a table.
  void restart() {
    TearDown();
    {
      std::lock_guard<std::mutex> g(frame.m);
      frame.events.clear();
      frame.packets.clear();
      frame.packetQueueRecords.clear();
    }
    SetUp();
  }

  std::size_t handed = 0;
};

// ---------------------------------------------------------------- silence

enum class Stage { BeforeDial, Dialing, AwaitingAddressAck, ReadyIdle, ReadyUnbounded, ShortHold, ShuttingDown };
enum class Fault { Silent, Vanished };
enum Outcome : unsigned { kFailure = 1, kSuspend = 2, kClose = 4 };

struct SilenceRow {
  const char* name;
  Stage stage;
  unsigned outcomes;  // what may tell the core
  bool silenceIsAFault = true;
};

class SilenceTest : public DialFaultTest, public ::testing::WithParamInterface<std::tuple<SilenceRow, Fault>> {};

TEST_P(SilenceTest, TheCoreHearsWhatHappenedWithinTheSettingsBound) {
  const SilenceRow row = std::get<0>(GetParam());
  const Fault fault = std::get<1>(GetParam());
  // What was told before the fault, taken as it strikes: anything told
  // later is the driver's answer to it.
  std::size_t failures0 = 0, suspends0 = 0, closes0 = 0;
  auto strike = [&] {
    failures0 = failedOpens() + failedRedials();
    suspends0 = frame.count(eRdn_SuspendResume, eRdn_Suspend);
    closes0 = frame.count(eRdn_Close) + frame.count(eRdn_Closed);
    if (fault == Fault::Silent)
      sim->setSilent(true);
    else
      sim->vanish();
  };
  switch (row.stage) {
    case Stage::BeforeDial:
      strike();
      ASSERT_TRUE(start(faultKeys())) << env.log();
      break;
    case Stage::Dialing:
      sim->setConnectDelay(600000);  // the modem dials on and on
      ASSERT_TRUE(start(faultKeys())) << env.log();
      ASSERT_TRUE(eventually([&] { return dials() == 1; })) << simLog();
      strike();
      break;
    case Stage::AwaitingAddressAck:
      ASSERT_TRUE(start(faultKeys())) << env.log();
      ASSERT_TRUE(connected()) << env.log();
      strike();
      sendPacket("unanswered");
      break;
    case Stage::ReadyIdle:
      bringUp(faultKeys());
      strike();
      break;
    case Stage::ReadyUnbounded: {
      // No idle limit: a silent line is only a quiet one (no row), but a
      // modem that is gone must still be told.
      Keys k = faultKeys();
      k["short-hold-timeout"] = "0";
      bringUp(k);
      strike();
      break;
    }
    case Stage::ShortHold:
      bringUp(faultKeys());
      ASSERT_TRUE(
          advanceUntil([&] { return frame.count(eRdn_SuspendResume, eRdn_Suspend) >= 1 && !sim->online(); }, 500))
          << env.log();
      strike();
      sendPacket("redial");
      break;
    case Stage::ShuttingDown:
      bringUp(faultKeys());
      strike();
      request(eRdn_Close);
      break;
  }
  if (HasFatalFailure()) return;
  auto told = [&]() -> unsigned {
    unsigned t = 0;
    if (failedOpens() + failedRedials() > failures0) t |= kFailure;
    if (frame.count(eRdn_SuspendResume, eRdn_Suspend) > suspends0) t |= kSuspend;
    if (frame.count(eRdn_Close) + frame.count(eRdn_Closed) > closes0) t |= kClose;
    return t;
  };
  const std::uint64_t t0 = plat::tickCount64();
  ASSERT_TRUE(advanceUntil([&] { return (told() & row.outcomes) != 0; }, 500, kBoundMs / 500 + 20))
      << "nothing reported; told " << told() << "\n"
      << simLog() << env.log();
  EXPECT_LE(plat::tickCount64() - t0, kBoundMs);
}

const SilenceRow kSilenceRows[] = {
    {"BeforeDial", Stage::BeforeDial, kFailure},
    {"Dialing", Stage::Dialing, kFailure},
    {"AwaitingAddressAck", Stage::AwaitingAddressAck, kClose | kSuspend},
    {"ReadyIdle", Stage::ReadyIdle, kSuspend},
    {"ReadyWithoutIdleLimit", Stage::ReadyUnbounded, kSuspend | kClose, false},
    {"ShortHold", Stage::ShortHold, kFailure},
    {"ShuttingDown", Stage::ShuttingDown, kClose},
};

std::vector<std::tuple<SilenceRow, Fault>> silenceCases() {
  std::vector<std::tuple<SilenceRow, Fault>> out;
  for (const auto& row : kSilenceRows) {
    if (row.silenceIsAFault) out.emplace_back(row, Fault::Silent);
    out.emplace_back(row, Fault::Vanished);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryState, SilenceTest, ::testing::ValuesIn(silenceCases()), [](const auto& info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Fault::Silent ? "Silent" : "Vanished");
});

// ---------------------------------------------------------------- the ledger

TEST_F(DialFaultTest, EveryPacketOfTheCoreEndsInExactlyOneTransmittedOrFailedReport) {
  struct Scenario {
    const char* name;
    std::function<void()> run;
  };
  const Scenario scenarios[] = {
      {"carried",
       [&] {
         bringUp();
         ++handed;
         send("two");
         send("three");
         ASSERT_TRUE(eventually([&] { return frame.packetList().size() == 3; })) << env.log();
       }},
      {"transmitter off",
       [&] {
         bringUp();
         ++handed;
         request(eRdn_Transmitter, 0);
         ASSERT_TRUE(waitEvent(eRdn_InterfaceStatus, 1, eRdn_TransmitterOff));
         send("held");
         send("dropped");
         request(eRdn_Transmitter, 1);
         ASSERT_TRUE(eventually([&] { return frame.packetList().size() >= 2; })) << env.log();
       }},
      {"too large for a frame",
       [&] {
         bringUp();
         ++handed;
         send(std::string(4200, 'L'));  // a packet, but past a frame's room
         ASSERT_TRUE(eventually([&] { return frame.count(eMsg_PacketTransmitFailed) == 1; })) << env.log();
       }},
      {"queued while every dial fails",
       [&] {
         sim->setDialResult(pssim::DialResult::Busy);
         ASSERT_TRUE(start(faultKeys())) << env.log();
         send("never");
         send("sent");
         ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Close) == 1; }, 500)) << env.log();
       }},
      {"redial from short hold unanswered",
       [&] {
         bringUp(faultKeys());
         ++handed;
         ASSERT_TRUE(advanceUntil([&] { return !sim->online(); }, 500)) << env.log();
         sim->setSilent(true);
         send("waits");
         send("too");
         ASSERT_TRUE(advanceUntil([&] { return failedRedials() == 1; }, 500, 800)) << env.log();
       }},
      {"call dropped in-band",
       [&] {
         sim->setModemLines(false);
         Keys k = defaultKeys();
         k["auto-reconnect"] = "1";
         bringUp(k);
         ++handed;
         sim->dropCarrier();
         send("during");
         ASSERT_TRUE(advanceUntil([&] { return dials() == 2 && sim->online(); }, 250)) << env.log();
         send("after");
         ASSERT_TRUE(advanceUntil([&] { return settled() >= handed; }, 250)) << env.log();
       }},
      {"modem vanished",
       [&] {
         bringUp();
         ++handed;
         sim->vanish();
         ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_SuspendResume, eRdn_Suspend) >= 1; })) << env.log();
         send("into");
         send("nothing");
         advanceUntil([] { return false; }, 500, 20);
       }},
      {"after the close request",
       [&] {
         bringUp();
         ++handed;
         request(eRdn_Close);
         send("late");
         send("later");
       }},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    handed = 0;
    s.run();
    if (HasFatalFailure()) return;
    request(eRdn_Close);
    ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Closed) >= 1; }, 500)) << env.log();
    EXPECT_TRUE(eventually([&] { return settled() >= handed; }, 3000))
        << settled() << " reports for " << handed << " packets";
    advanceUntil([] { return false; }, 500, 4);
    EXPECT_EQ(settled(), handed);
    // The next scenario on a fresh driver and modem.
    restart();
    if (HasFatalFailure()) return;
  }
}

// Every packet handed over before the core asked for the close ends in one
// report that reaches the core before the close is confirmed: the core
// unloads the driver on the confirmation, so a report after it is lost.
// At each stage the close comes alone, or behind a modem that vanished.
enum class LedgerStage { Dialing, AwaitingAddressAck, Carrying, ShortHold, Redialing };

class PacketLedgerTest : public DialFaultTest,
                         public ::testing::WithParamInterface<std::tuple<LedgerStage, bool>> {};

TEST_P(PacketLedgerTest, EveryPacketIsReportedOnceBeforeTheCloseIsConfirmed) {
  const LedgerStage stage = std::get<0>(GetParam());
  const bool vanish = std::get<1>(GetParam());
  Keys k = faultKeys();
  k["auto-reconnect"] = "1";
  switch (stage) {
    case LedgerStage::Dialing:
      sim->setConnectDelay(600000);
      ASSERT_TRUE(start(k)) << env.log();
      ASSERT_TRUE(eventually([&] { return dials() == 1; })) << simLog();
      break;
    case LedgerStage::AwaitingAddressAck:
      sim->setEchoAddress(false);
      ASSERT_TRUE(start(k)) << env.log();
      ASSERT_TRUE(connected()) << env.log();
      send("unanswered");
      ASSERT_TRUE(waitFrames(1)) << simLog();
      break;
    case LedgerStage::Carrying:
      bringUp(k);
      ++handed;
      break;
    case LedgerStage::ShortHold:
      bringUp(k);
      ++handed;
      ASSERT_TRUE(advanceUntil([&] { return !sim->online(); }, 500)) << env.log();
      break;
    case LedgerStage::Redialing:
      bringUp(k);
      ++handed;
      sim->dropCarrier();
      sim->setConnectDelay(600000);
      ASSERT_TRUE(advanceUntil([&] { return dials() == 2; }, 250)) << simLog() << env.log();
      break;
  }
  if (HasFatalFailure()) return;
  send("before");
  send("before too");
  if (vanish) {
    sim->vanish();
    send("after the modem");
  }
  send("at the close");
  request(eRdn_Close);
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Closed) >= 1; }, 250, 80)) << simLog() << env.log();
  // The core unloads the driver on the confirmation.
  stop();
  std::size_t before = 0, after = 0;
  bool closed = false;
  for (const auto& e : frame.events) {
    if (e.type == eRdn_Closed) closed = true;
    if (e.type == eMsg_PacketTransmitted || e.type == eMsg_PacketTransmitFailed) ++(closed ? after : before);
  }
  EXPECT_EQ(before, handed) << env.log();
  EXPECT_EQ(after, 0u) << env.log();
  EXPECT_EQ(frame.count(eRdn_Closed), 1u);
}

std::string ledgerCaseName(const ::testing::TestParamInfo<std::tuple<LedgerStage, bool>>& info) {
  static const char* const kNames[] = {"Dialing", "AwaitingAddressAck", "Carrying", "ShortHold", "Redialing"};
  return std::string(kNames[static_cast<int>(std::get<0>(info.param))]) +
         (std::get<1>(info.param) ? "ModemVanished" : "CloseOnly");
}

INSTANTIATE_TEST_SUITE_P(AtEachStage, PacketLedgerTest,
                         ::testing::Combine(::testing::Values(LedgerStage::Dialing, LedgerStage::AwaitingAddressAck,
                                                              LedgerStage::Carrying, LedgerStage::ShortHold,
                                                              LedgerStage::Redialing),
                                            ::testing::Bool()),
                         ledgerCaseName);

// ---------------------------------------------------------------- dropped calls

TEST_F(DialFaultTest, ACallDroppedWithoutModemLinesIsNoticedByTheModemsNoCarrier) {
  for (const char* autoReconnect : {"0", "1"}) {
    SCOPED_TRACE(std::string("auto-reconnect ") + autoReconnect);
    sim->setModemLines(false);
    Keys k = defaultKeys();
    k["auto-reconnect"] = autoReconnect;
    bringUp(k);
    sim->dropCarrier();
    ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_SuspendResume, eRdn_Suspend) >= 1; })) << env.log();
    // Nothing goes to the modem while it takes commands: the packet waits
    // for the next call.
    sendPacket("after the drop");
    ASSERT_TRUE(advanceUntil([&] { return frame.packetList().size() == 2; }, 100)) << simLog() << env.log();
    EXPECT_EQ(dials(), 2u);
    EXPECT_FALSE(simSaw("frame in command mode")) << simLog();
    EXPECT_EQ(frames().back(), body(0xDF, "after the drop", true));
    restart();
    if (HasFatalFailure()) return;
  }
}

// The gateway's data may hold the modem's words. A frame whose payload is
// the text of "NO CARRIER", read in two pieces split right after the text
// (as a busy line delivers it), is data: the call stays up, the packet is
// delivered, and the close that follows never takes the modem for one in
// command mode (an "AT" would go to the gateway as data).
TEST_F(DialFaultTest, TheModemsWordsInsideTheGatewaysDataAreData) {
  const std::string text = "\r\nNO CARRIER\r\n";
  for (const bool ignoreDtr : {false, true}) {
    SCOPED_TRACE(ignoreDtr ? "a modem that ignores DTR" : "a modem that hangs up on DTR");
    sim->setModemLines(false);  // no carrier line to tell the truth otherwise
    sim->setIgnoreDtr(ignoreDtr);
    bringUp();
    const pssim::Bytes f = pssim::frame(body(0xBB, text));
    const std::string raw(f.begin(), f.end());
    const std::size_t cut = raw.find(text);
    ASSERT_NE(cut, std::string::npos);
    const pssim::Bytes first(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(cut + text.size()));
    const pssim::Bytes rest(f.begin() + static_cast<std::ptrdiff_t>(cut + text.size()), f.end());
    const std::uint64_t read = dd().rxByteCount.load();
    sim->sendRaw(first);
    // Taken in before the rest is sent: the driver handles it alone.
    ASSERT_TRUE(eventually([&] { return dd().rxByteCount.load() >= read + first.size(); }));
    sim->sendRaw(rest);
    ASSERT_TRUE(eventually([&] { return frame.packetList().size() == 2; })) << env.log();
    EXPECT_EQ(frame.packetList()[1], text);
    EXPECT_EQ(frame.count(eRdn_SuspendResume, eRdn_Suspend), 0u) << env.log();
    EXPECT_TRUE(sim->online());
    // The close hangs the modem up, by DTR or by the escape, and nothing is
    // typed into data mode.
    sim->clearLog();
    const std::uint64_t t0 = plat::tickCount64();
    request(eRdn_Close);
    ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Closed) == 1; }, 100, 200)) << simLog() << env.log();
    EXPECT_LE(plat::tickCount64() - t0, ignoreDtr ? 7000u : 5000u) << simLog() << env.log();
    EXPECT_FALSE(simSaw("command in data mode")) << simLog();
    EXPECT_FALSE(sim->online());
    restart();
    if (HasFatalFailure()) return;
  }
}

TEST_F(DialFaultTest, ADroppedCallIsReportedToTheCoreOnce) {
  struct Row {
    const char* name;
    bool modemLines;
    std::function<void()> drop;
    eRC rc;  // a modem gone is the port's failure, not an idle suspend
  };
  const Row rows[] = {
      {"carrier drop shown on the lines", true, [&] { sim->dropCarrier(); }, eOK},
      {"carrier drop told only in band", false, [&] { sim->dropCarrier(); }, eOK},
      {"modem vanished", true, [&] { sim->vanish(); }, eErrCommPort},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim->setModemLines(row.modemLines);
    bringUp();
    const std::size_t before = frame.count(eRdn_SuspendResume, eRdn_Suspend);
    row.drop();
    ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_SuspendResume, eRdn_Suspend) > before; })) << env.log();
    // The hang-up that follows and its end say nothing new.
    advanceUntil([] { return false; }, 250, 40);
    EXPECT_EQ(frame.count(eRdn_SuspendResume, eRdn_Suspend) - before, 1u) << env.log();
    EXPECT_EQ(frame.all(eRdn_SuspendResume, eRdn_Suspend).back().rc, row.rc) << env.log();
    restart();
    if (HasFatalFailure()) return;
  }
}

TEST_F(DialFaultTest, EachDialThatFailsBeforeItStartsIsReportedOnce) {
  // The modem cannot be reached, so every dial fails at its first step: one
  // redial report per failed dial, the last one the failure.
  Keys k = defaultKeys();
  k["connect-retry-interval"] = "2";
  k["connect-retries"] = "2";
  for (const bool vanished : {false, true}) {
    SCOPED_TRACE(vanished ? "modem vanished" : "modem silent");
    if (vanished)
      sim->vanish();
    else
      sim->setSilent(true);
    ASSERT_TRUE(start(k)) << env.log();
    ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_OpenResult) == 1; }, 500)) << env.log();
    advanceUntil([] { return false; }, 500, 20);
    const auto redials = frame.all(eMsg_RedialAttempt);
    ASSERT_EQ(redials.size(), 3u) << env.log();
    EXPECT_EQ(redials[0].rc, eOK);
    EXPECT_EQ(redials[1].rc, eOK);
    EXPECT_EQ(redials[2].rc, eErrModemConnectFailed);
    EXPECT_EQ(frame.count(eRdn_OpenResult), 1u);
    restart();
    if (HasFatalFailure()) return;
  }
}

TEST_F(DialFaultTest, AModemPortHeldByAnotherProgramIsReportedInUseAtOnce) {
  plat::DWORD err = 0;
  auto other = plat::SerialDevice::open(sim->slavePath(), &err);  // the other program
  ASSERT_TRUE(other) << err;
  ASSERT_TRUE(start()) << env.log();
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_OpenResult) == 1; }, 500, 20)) << env.log();
  const auto open = frame.all(eRdn_OpenResult)[0];
  EXPECT_EQ(open.rc, eErrCommPort);
  EXPECT_EQ(static_cast<std::uint32_t>(open.v1), 0x80000001u);  // LINEERR_ALLOCATED
  ASSERT_TRUE(waitEvent(eRdn_Close)) << env.log();
  // No dial got through, none is tried again, and the attempt is reported
  // once.
  advanceUntil([] { return false; }, 1000, 15);
  EXPECT_EQ(dials(), 0u);
  const auto redials = frame.all(eMsg_RedialAttempt);
  ASSERT_EQ(redials.size(), 1u);
  EXPECT_EQ(redials[0].rc, eErrModemConnectFailed);
  EXPECT_EQ(frame.count(eRdn_OpenResult), 1u);
  request(eRdn_Close);
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Closed) == 1; })) << env.log();
}

TEST_F(DialFaultTest, AModemThatVanishesInShortHoldIsReportedWithoutWaitingForAPacket) {
  bringUp(faultKeys());
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_SuspendResume, eRdn_Suspend) >= 1 && !sim->online(); }, 500))
      << env.log();
  // The hang-up is over once the driver has taken the end of the call it
  // dropped and the provider holds the device again (DTR up) to watch it
  // for the gateway's call; on a busy machine that can take a while.
  auto hungUp = [&] {
    return env.logged("end of a call the driver dropped itself") &&
           plat::SimulatedLine::forPath(sim->slavePath())->dtr();
  };
  ASSERT_TRUE(advanceUntil(hungUp, 250, 40)) << simLog() << env.log();
  const std::size_t before = frame.count(eRdn_SuspendResume, eRdn_Suspend);
  sim->vanish();
  // The provider, which watches the device for the gateway's call, finds it
  // gone at once; no packet and no time-out is needed.
  ASSERT_TRUE(eventually([&] { return frame.count(eRdn_SuspendResume, eRdn_Suspend) > before; })) << env.log();
  const auto suspends = frame.all(eRdn_SuspendResume);
  EXPECT_EQ(suspends.back().rc, eErrCommPort);
  EXPECT_EQ(frame.count(eRdn_Closed), 0u);
  // The next packet still tries the line again and fails as before.
  const std::size_t failures = failedRedials();
  sendPacket("redial");
  ASSERT_TRUE(advanceUntil([&] { return failedRedials() > failures; }, 500)) << env.log();
}

TEST_F(DialFaultTest, AModemThatVanishesBetweenDialAttemptsAddsNoRedialReport) {
  // The first dial fails and the next is due in 2 s; meanwhile the modem
  // goes away under the provider's watch. Each dial is still reported once.
  Keys k = defaultKeys();
  k["connect-retry-interval"] = "2";
  k["connect-retries"] = "2";
  sim->setDialResult(pssim::DialResult::Busy);
  ASSERT_TRUE(start(k)) << env.log();
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eMsg_RedialAttempt) == 1; }, 100)) << env.log();
  ASSERT_TRUE(eventually([&] { return plat::SimulatedLine::forPath(sim->slavePath())->dtr(); }));  // watched
  sim->vanish();
  ASSERT_TRUE(eventually([&] { return env.logged("the modem's line is out of service"); })) << env.log();
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_OpenResult) == 1; }, 500)) << env.log();
  advanceUntil([] { return false; }, 500, 10);
  const auto redials = frame.all(eMsg_RedialAttempt);
  ASSERT_EQ(redials.size(), 3u) << env.log();
  EXPECT_EQ(redials[0].rc, eOK);
  EXPECT_EQ(redials[1].rc, eOK);
  EXPECT_EQ(redials[2].rc, eErrModemConnectFailed);
}

TEST_F(DialFaultTest, ATimedOutDialIsHungUpBeforeTheNextAndEachFailedDialIsReportedOnce) {
  Keys k = defaultKeys();
  k["connection-timeout"] = "5";  // shorter than the modem's own carrier wait
  k["connect-retry-interval"] = "2";
  k["connect-retries"] = "2";
  sim->setDialResult(pssim::DialResult::Silent);
  ASSERT_TRUE(start(k)) << env.log();
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_OpenResult) == 1; }, 250)) << simLog() << env.log();
  advanceUntil([] { return false; }, 1000, 70);  // the modem's carrier wait would end by now
  EXPECT_EQ(dials(), 3u) << simLog();
  // One report per dial: two retries announced, then the failure.
  auto redials = frame.all(eMsg_RedialAttempt);
  ASSERT_EQ(redials.size(), 3u) << env.log();
  EXPECT_EQ(redials[0].rc, eOK);
  EXPECT_EQ(redials[1].rc, eOK);
  EXPECT_EQ(redials[2].rc, eErrModemConnectFailed);
  EXPECT_EQ(frame.count(eRdn_OpenResult), 1u);
  // Each dial was given up (the modem back in command mode) before the
  // next one.
  const auto log = sim->log();
  int dialing = 0;
  for (const auto& e : log) {
    if (e.kind == Kind::Command && e.text.rfind("ATDT", 0) == 0) {
      EXPECT_EQ(dialing, 0) << "dialed over a dial in progress\n" << simLog();
      dialing = 1;
    } else if (e.kind == Kind::Result && e.text == "NO CARRIER") {
      dialing = 0;
    }
  }
}

TEST_F(DialFaultTest, ACallThatConnectsCancelsTheRetryStillDue) {
  // The dial fails and a redial is due in 10 s; meanwhile the gateway calls
  // and the call is answered. The redial must not come.
  sim->setDialResult(pssim::DialResult::Busy);
  ASSERT_TRUE(start()) << env.log();
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eMsg_RedialAttempt) == 1; }, 100)) << env.log();
  sim->ring(3);
  ASSERT_TRUE(advanceUntil([&] { return sim->online(); }, 100)) << simLog() << env.log();
  ASSERT_TRUE(connected()) << env.log();
  advanceUntil([] { return false; }, 1000, 15);
  EXPECT_EQ(dials(), 1u) << simLog();
  EXPECT_TRUE(sim->online());
  EXPECT_EQ(frame.count(eRdn_Closed), 0u) << env.log();
  EXPECT_EQ(frame.count(eRdn_OpenResult), 0u) << env.log();
  sendPacket("answered");
  ASSERT_TRUE(eventually([&] { return frame.packetList().size() == 1; })) << env.log();
}

TEST_F(DialFaultTest, NoTerminateFrameFollowsTheDriversOwnCloseRequest) {
  sim->setEchoAddress(false);
  ASSERT_TRUE(start()) << env.log();
  ASSERT_TRUE(connected());
  sendPacket("x");
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Close) == 1; }, 500)) << env.log();
  request(eRdn_Close);
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Closed) == 1; }, 500)) << env.log();
  for (const auto& f : frames()) EXPECT_NE(f, body(0xEE, "")) << simLog();
  EXPECT_FALSE(sim->online());
}

TEST_F(DialFaultTest, APlainCloseEndsWithinAFewSecondsAndNeverEscapesAModemInCommandMode) {
  struct Row {
    const char* name;
    bool modemLines;
    bool gatewayHangsUp;   // on the terminate frame
    bool answers;          // the gateway answers the terminate with its own
    bool quiet;            // the modem's NO CARRIER does not reach the client
    bool ignoreDtr;        // as a modem played by another process looks
    bool ignoreEscape;
    std::uint32_t boundMs;
    bool hungUp;           // the modem is on hook afterwards
    bool noEscape;         // a modem known to be in command mode is not escaped
  };
  // The core waits 10 s for the close; the hang-up tick comes after 2 s.
  const Row rows[] = {
      {"gateway hangs up, carrier shown", true, true, false, false, false, false, 3000, true, true},
      {"gateway hangs up, told only in band", false, true, false, false, false, false, 3000, true, true},
      {"gateway answers the terminate and hangs up", false, true, true, false, false, false, 3000, true, true},
      {"gateway answers the terminate, stays", false, false, true, false, false, false, 5000, true, false},
      {"gateway stays, DTR hangs up", true, false, false, false, false, false, 5000, true, false},
      {"gateway stays, only the escape hangs up", false, false, false, false, true, false, 7000, true, false},
      // Past here only the close's own limit ends it, within the core's wait.
      {"gateway hung up, its NO CARRIER lost", false, true, false, true, false, false, 9000, true, false},
      {"a modem that heeds neither DTR nor the escape", false, false, false, false, true, true, 9000, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim->setModemLines(row.modemLines);
    sim->setHangUpOnTerminate(row.gatewayHangsUp);
    sim->setAnswerTerminate(row.answers);
    sim->setQuietHangUp(row.quiet);
    sim->setIgnoreDtr(row.ignoreDtr);
    sim->setIgnoreEscape(row.ignoreEscape);
    bringUp();
    const std::uint64_t t0 = plat::tickCount64();
    request(eRdn_Close);
    ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Closed) == 1; }, 100, 200)) << simLog() << env.log();
    EXPECT_LE(plat::tickCount64() - t0, row.boundMs) << simLog() << env.log();
    if (row.hungUp) {
      EXPECT_FALSE(sim->online());
    }
    if (row.noEscape) {
      for (const auto& c : sim->commands()) EXPECT_EQ(c.find("+++"), std::string::npos) << simLog();
    }
    // The core unloads the driver once closed, at once.
    const auto unload0 = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - unload0, std::chrono::seconds(5)) << env.log();
    restart();
    if (HasFatalFailure()) return;
  }
}

TEST_F(DialFaultTest, ANormalExitLogsNoAssertion) {
  Keys k = defaultKeys();
  k["short-hold-timeout"] = "30";  // the idle timer runs
  bringUp(k);
  request(eRdn_Close);
  ASSERT_TRUE(advanceUntil([&] { return frame.count(eRdn_Closed) == 1; })) << env.log();
  stop();
  EXPECT_FALSE(env.logged("0xC0020005")) << env.log();
}

}  // namespace
}  // namespace pstest
