// Every packet the core hands the driver ends in exactly one report, sent
// (transmitted) or not (transmitted with a failure), and that report comes
// before the close is confirmed, whatever the modem was doing and however
// the interface ends: closed by the core, or the modem gone. The test plays
// the modem and, once the driver asks to be closed, the core.
//
// Packets are told apart by their size: packet i carries 10 * i bytes, and
// every report's byte count (the data, or the frame with its few bytes of
// framing) rounds down to it.
#include "driver_fixture.h"

namespace drtest {
namespace {

enum class Ending { Close, Vanish };

struct LedgerStep {
  const char* what;
  std::uint32_t capabilities = 0;
  bool ready = true;  // the start-up walk reaches Ready first
  std::function<void(class LedgerTest&)> play;
};

class LedgerTest : public DriverTest {
 public:
  using DriverTest::advance;
  using DriverTest::request;
  using DriverTest::send;
  using DriverTest::waitEvent;
  void hand() {
    ++handed_;
    sendPacket(std::string(10 * static_cast<std::size_t>(handed_), static_cast<char>('a' + handed_)));
  }
  void handSome(int n) {
    for (int i = 0; i < n; ++i) hand();
  }
  // The next data frame the driver writes (the payloads hold no DLE, so a
  // frame ends with the byte after its EOT).
  Bytes readFrame() {
    Bytes f;
    while (f.empty() || f[f.size() - 1] != '\x04') {
      const Bytes b = read(1);
      if (b.empty()) {
        ADD_FAILURE() << "no frame; read " << hex(f);
        return f;
      }
      f += b;
    }
    return f + read(1);
  }

  void run(const LedgerStep& step, Ending ending) {
    handed_ = 0;
    Settings s;
    s.capabilities = step.capabilities;
    if (step.ready) {
      bringUp(s);
    } else {
      ASSERT_TRUE(start(s));
      expectRead(kNak);
    }
    if (HasFatalFailure()) return;
    step.play(*this);
    if (HasFatalFailure()) return;
    settle();
    if (ending == Ending::Vanish) {
      pty.closeMaster();
      ASSERT_TRUE(waitEvent(eRdn_Close)) << "the driver asks to be closed\n" << tail();
      hand();  // reaches a driver that is closing
    } else {
      hand();  // queued with the close
    }
    request(eRdn_Close);
    // Confirmed at once, in every state: no protocol time-out is waited for.
    ASSERT_TRUE(waitEvent(eRdn_Closed)) << tail();
    hand();  // after the close
    settle();
    checkLedger();
  }

  // One report per packet, none for a packet never handed over, and each
  // before the close was confirmed (but for the packet handed after it).
  void checkLedger() {
    std::vector<Event> events;
    {
      std::lock_guard<std::mutex> g(frameSide.m);
      events = frameSide.events;
    }
    std::map<int, int> reports;
    std::map<int, std::size_t> where;
    std::size_t closed = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      const bool report = e.type == eMsg_PacketTransmitted || e.type == eMsg_PacketTransmitFailed ||
                          (e.type == eRdn_PacketStatus && e.subtype == eRdn_PacketTransmitted);
      if (report) {
        ++reports[e.v1 / 10];
        where[e.v1 / 10] = i;
      }
      if (e.type == eRdn_Closed && closed == events.size()) closed = i;
    }
    for (int i = 1; i <= handed_; ++i) {
      EXPECT_EQ(reports[i], 1) << "packet " << i << "\n" << tail();
      if (i < handed_ && reports[i] == 1) {
        EXPECT_LT(where[i], closed) << "packet " << i << " reported after the close";
      }
    }
    for (const auto& [i, n] : reports) EXPECT_TRUE(i >= 1 && i <= handed_) << "a report for no packet: " << i;
  }

  std::string tail() {
    const std::string log = env.log();
    return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }

  int handed_ = 0;
};

const LedgerStep kSteps[] = {
    {"before Ready", 0, false, [](LedgerTest& t) { t.handSome(2); }},
    {"answered",
     0,
     true,
     [](LedgerTest& t) {
       t.handSome(2);
       t.readFrame();
       t.send(kAck);
       t.readFrame();
       t.send(kAck);
     }},
    {"a frame awaits the modem's ACK",
     0,
     true,
     [](LedgerTest& t) {
       t.handSome(3);
       t.readFrame();
     }},
    {"NAKed until given up",
     0,
     true,
     [](LedgerTest& t) {
       t.handSome(2);
       for (int i = 0; i < 3; ++i) {
         t.readFrame();
         t.send(kNak);
       }
       t.readFrame();  // the second packet
     }},
    {"the modem stops answering",
     0,
     true,
     [](LedgerTest& t) {
       t.handSome(3);
       t.readFrame();
       for (int i = 0; i < DRDriver::kMaxAckTimeouts; ++i) t.advance(kResponseMs);
       ASSERT_TRUE(t.waitEvent(eRdn_Close));
       t.hand();  // after the driver gave the link up
     }},
    {"WAK, then the GO query taken and never answered",
     0,
     true,
     [](LedgerTest& t) {
       t.hand();
       t.readFrame();
       t.send(kWak);
       t.readFrame();  // the GO query
       t.send(kAck);
       t.handSome(2);
     }},
    {"three frames await the network",
     0,
     true,
     [](LedgerTest& t) {
       t.handSome(4);
       for (int i = 0; i < 3; ++i) {
         t.readFrame();
         t.send(kAck);
       }
     }},
    {"asleep",
     0,
     true,
     [](LedgerTest& t) {
       t.request(eMsg_EnterSleepMode);
       ASSERT_TRUE(t.waitEvent(eRdn_SleepMode));
       t.handSome(2);
     }},
    {"transmitter off",
     0x40,
     true,
     [](LedgerTest& t) {
       t.request(eMsg_DisableTransmitter);
       t.readFrame();
       t.send(kAck);
       t.handSome(2);
     }},
    {"a command on the line",
     0x4,
     true,
     [](LedgerTest& t) {
       t.request(eMsg_NetworkStatus);
       t.readFrame();
       t.handSome(2);
     }},
};

class PacketLedger : public LedgerTest, public ::testing::WithParamInterface<std::tuple<int, Ending>> {};

TEST_P(PacketLedger, EveryPacketEndsInOneReportBeforeTheClose) {
  const auto& [index, ending] = GetParam();
  run(kSteps[index], ending);
}

std::string ledgerName(const ::testing::TestParamInfo<std::tuple<int, Ending>>& info) {
  std::string name = kSteps[std::get<0>(info.param)].what;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + (std::get<1>(info.param) == Ending::Close ? "_closed" : "_vanished");
}

INSTANTIATE_TEST_SUITE_P(Steps, PacketLedger,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kSteps))),
                                            ::testing::Values(Ending::Close, Ending::Vanish)),
                         ledgerName);

}  // namespace
}  // namespace drtest
