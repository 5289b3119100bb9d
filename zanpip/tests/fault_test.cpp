// Faults of the gateway and of the dial-up link, from each state of the
// driver, on the manual clock: every packet the core hands over ends in
// exactly one transmitted or one failed event, and a peer that goes silent
// or vanishes ends in an event within a bound the settings give.
#include <functional>
#include <string>

#include "driver_fixture.h"

// Takes the port from a driver whose reader is parked (a dial that has not
// connected yet), as a driver that could not make one would be.
struct PrivateIPDriverAccess {
  static CPort*& port(CPrivateIPDriver& driver) { return driver.m_port; }
};

namespace {

using piptest::DriverTest;
using piptest::Keys;
using plat::FakeRas;

// A dial that opens its port and then hears nothing more.
FakeRas::Outcome unanswered() { return {0, {{plat::RASCS_OpenPort, 0, 0}}}; }

class FaultTest : public DriverTest {
 protected:
  Keys dialKeys(Keys extra = {}) {
    Keys all = rasKeys();
    all["RasPhoneNumber"] = "5551234";
    for (auto& [k, v] : extra) all[k] = v;
    return all;
  }
  int ledger() { return core.count(eMsg_PacketTransmitted) + core.count(eMsg_PacketTransmitFailed); }
  // Hands over one packet of `length` bytes: taken, and exactly one event
  // about it, carrying its length, before the call returns. The event's
  // type, or 0 when the packet was not accounted for once.
  std::int32_t sendOne(std::size_t length) {
    const std::string text(length, 'p');
    const int transmitted = core.count(eMsg_PacketTransmitted);
    const int failed = core.count(eMsg_PacketTransmitFailed);
    const bool taken = RDNSendPacket(new Packet(reinterpret_cast<const unsigned char*>(text.data()), length), handle);
    EXPECT_TRUE(taken) << "a packet handed over is the driver's";
    const int t = core.count(eMsg_PacketTransmitted) - transmitted;
    const int f = core.count(eMsg_PacketTransmitFailed) - failed;
    if (t + f != 1) return 0;
    const std::int32_t type = t == 1 ? eMsg_PacketTransmitted : eMsg_PacketTransmitFailed;
    EXPECT_EQ(core.last(type).value1, static_cast<std::int32_t>(length));
    return type;
  }
  // The manual clock's milliseconds.
  std::uint64_t now() const { return plat::tickCount64(); }

 public:
  // What the case tables reach.
  piptest::Echo& gateway() { return echo; }
  plat::FakeIpHelper& ip() { return fake; }
  plat::FakeRas& dialUp() { return ras; }
  RDNHandle handleOf() const { return handle; }
  CPrivateIPDriver* driverOf() const { return driver(); }
  eRC initHere() { return init(dialKeys(extra_)); }
  bool startLanHere() {
    startLan(extra_);
    return !HasFatalFailure();
  }
  // Up, with its status check armed: a fault's bound counts from a link the
  // driver watches.
  bool connect() {
    return advanceUntil([&] { return driver() != nullptr && driver()->rasState() == CPrivateIPDriver::RasUp; }) &&
           eventually([&] { return driver()->rasStatusPolling(); });
  }
  // The moment the peer fails, taken before the action that makes it fail:
  // a driver quick to tell the core must not have its event counted as
  // coming before the fault.
  void faultNow() {
    faultBefore_ = core.count(expected_);
    faultFrom_ = now();
  }
  // The case's own settings.
  Keys extra_;
  std::int32_t expected_ = 0;
  int faultBefore_ = -1;
  std::uint64_t faultFrom_ = 0;
};

// ---- The packet ledger across the gateway's faults ----

struct LedgerCase {
  const char* name;
  // Brings the driver into the state; false when that failed.
  std::function<bool(FaultTest&)> setUp;
  // The event every packet gets, or 0 when either may come (the driver
  // races the fault).
  std::int32_t expected;
};

void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

class PacketLedger : public FaultTest, public ::testing::WithParamInterface<LedgerCase> {};

const LedgerCase kLedgerCases[] = {
    {"EchoingGateway", [](FaultTest&) { return true; }, eMsg_PacketTransmitted},
    {"SilentGateway",
     [](FaultTest& t) {
       t.gateway().setSilent(true);
       return true;
     },
     eMsg_PacketTransmitted},
    {"VanishedGateway",
     [](FaultTest& t) {
       t.gateway().vanish();
       return true;
     },
     0},
    {"Asleep",
     [](FaultTest& t) {
       auto* m = new ControlMessage(eMsg_EnterSleepMode, eOK, 0);
       return RDNHandleAPIRequest(m, t.handleOf());
     },
     eMsg_PacketTransmitFailed},
    {"PortClosedUnderTheWriter",
     [](FaultTest& t) {
       t.driverOf()->port()->close();
       return true;
     },
     0},
    {"NoAdapterLeft",
     [](FaultTest& t) {
       auto& self = t;
       {
         std::lock_guard g(self.ip().mutex);
         self.ip().interfaceRows.clear();
       }
       self.driverOf()->CheckAdapters();
       return eventually([&] { return !self.driverOf()->isBound(); }, 10000);
     },
     eMsg_PacketTransmitFailed},
};

TEST_P(PacketLedger, EveryPacketEndsInExactlyOneTransmittedOrFailed) {
  const LedgerCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startLan());
  ASSERT_TRUE(c.setUp(*this));
  const int before = ledger();
  for (std::size_t length = 1; length <= 6; ++length) {
    const std::int32_t type = sendOne(length);
    EXPECT_NE(type, 0) << "packet " << length;
    if (c.expected != 0) {
      EXPECT_EQ(type, c.expected) << "packet " << length;
    }
    // Let a vanished gateway's port-unreachable come back between packets.
    advance(100);
  }
  // Nothing arrives late: neither a second event nor one for a lost packet.
  advance(2000);
  EXPECT_EQ(ledger() - before, 6);
}

INSTANTIATE_TEST_SUITE_P(GatewayFaults, PacketLedger, ::testing::ValuesIn(kLedgerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, APacketDuringAnUnansweredDialFailsAndIsTaken) {
  ras.scriptDial({unanswered()});
  ASSERT_EQ(init(dialKeys()), eOK);
  ASSERT_EQ(driver()->rasState(), CPrivateIPDriver::RasDialing);
  EXPECT_EQ(sendOne(10), eMsg_PacketTransmitFailed);
  EXPECT_EQ(core.last(eMsg_PacketTransmitFailed).rc, eErrNotInitialized);
  // Without a port at all the packet is still taken and failed: the core
  // must not keep (and free) what the driver already freed.
  CPort*& port = PrivateIPDriverAccess::port(*driver());
  CPort* kept = port;
  port = nullptr;
  EXPECT_EQ(sendOne(11), eMsg_PacketTransmitFailed);
  port = kept;
  // A null packet is nothing taken.
  EXPECT_FALSE(RDNSendPacket(nullptr, handle));
}

// ---- Silence and vanishing from each state ----

struct SilenceCase {
  const char* name;
  Keys extra;
  // Brings the driver into its state and lets the peer go silent or
  // vanish; false when that failed.
  std::function<bool(FaultTest&)> fault;
  // What the core is told, and the bound (clock ms from the fault) that
  // the settings above give.
  std::int32_t event;
  std::int32_t rc;
  std::uint64_t boundMs;
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class Silence : public FaultTest, public ::testing::WithParamInterface<SilenceCase> {};

constexpr std::uint64_t kDial = CPrivateIPDriver::kDialTimeoutMs;
constexpr std::uint64_t kPoll = 1000;    // the dial-up status check
constexpr std::uint64_t kSettle = 2000;  // a new link's pause before the bind
constexpr std::uint64_t kSlack = 1000;   // one step of the test's clock

const SilenceCase kSilenceCases[] = {
    // Dialling: the server never answers.
    {"DialingUnanswered",
     {{"RasNumberOfRetries", "0"}},
     [](FaultTest& t) {
       auto& s = t;
       s.dialUp().scriptDial({unanswered()});
       return s.initHere() == eOK;
     },
     eMsg_OpenInterface,
     eErrModemInitFailed,
     kDial + kSlack},
    // Dialling with redials listed for it: each one unanswered.
    {"DialingUnansweredWithRedials",
     {{"RasNumberOfRetries", "2"}, {"RasSecondsBetweenRetries", "3"}, {"RasRetryReturnCodes", "678"}},
     [](FaultTest& t) {
       auto& s = t;
       s.dialUp().scriptDial({unanswered(), unanswered(), unanswered()});
       return s.initHere() == eOK;
     },
     eMsg_OpenInterface,
     eErrModemInitFailed,
     // Each of the five phases (three dials, two pauses) may begin a step of
     // the test's clock late: the step can land while the driver is between
     // them.
     3 * kDial + 2 * 3000 + 5 * kSlack},
    // Up: the link drops, and no redial is listed for it.
    {"UpLinkLost",
     {},
     [](FaultTest& t) {
       auto& s = t;
       s.dialUp().scriptDial({FakeRas::connects()});
       if (s.initHere() != eOK || !s.connect()) return false;
       s.faultNow();
       s.dialUp().loseConnection(static_cast<plat::HRASCONN>(s.driverOf()->rasConnection()));
       return true;
     },
     eMsg_CloseMe,
     eOK,
     kPoll + kSlack},
    // Up: the link drops and is redialled at once.
    {"UpLinkLostAndRedialled",
     {{"RasRetryReturnCodes", "629"}},
     [](FaultTest& t) {
       auto& s = t;
       s.dialUp().scriptDial({FakeRas::connects(), unanswered()});
       if (s.initHere() != eOK || !s.connect()) return false;
       s.faultNow();
       s.dialUp().loseConnection(static_cast<plat::HRASCONN>(s.driverOf()->rasConnection()));
       return true;
     },
     eMsg_AdapterResetInProgress,
     eOK,
     kPoll + kSlack},
    // Redialling: the lost link's redial is never answered.
    {"RedialingUnanswered",
     {{"RasRetryReturnCodes", "629"}, {"RasNumberOfRetries", "0"}},
     [](FaultTest& t) {
       auto& s = t;
       s.dialUp().scriptDial({FakeRas::connects(), unanswered()});
       if (s.initHere() != eOK || !s.connect()) return false;
       s.faultNow();
       s.dialUp().loseConnection(static_cast<plat::HRASCONN>(s.driverOf()->rasConnection()));
       return true;
     },
     eMsg_OpenInterface,
     eErrModemInitFailed,
     kPoll + kDial + kSlack},
    // A LAN bound: its link loses the carrier (address and routes stay).
    {"LanCarrierLost",
     {{"UseLan", "1"}},
     [](FaultTest& t) {
       auto& s = t;
       if (!s.startLanHere()) return false;
       s.faultNow();
       {
         std::lock_guard g(s.ip().mutex);
         s.ip().interfaceRows[0].dwOperStatus = plat::MIB_IF_OPER_STATUS_DISCONNECTED;
       }
       s.ip().fireAddrChange();
       return true;
     },
     eMsg_NetworkOutOfRange,
     eOK,
     kSlack},
};

TEST_P(Silence, TheCoreHearsWithinTheBound) {
  const SilenceCase& c = GetParam();
  extra_ = c.extra;
  expected_ = c.event;
  ASSERT_TRUE(c.fault(*this));
  // A case that did not mark the moment of its fault has it at the end.
  if (faultBefore_ < 0) faultNow();
  const int before = faultBefore_;
  const std::uint64_t from = faultFrom_;
  ASSERT_TRUE(advanceUntil([&] { return core.count(c.event) > before; }, 60000)) << "never told";
  EXPECT_LE(now() - from, c.boundMs);
  const auto told = core.last(c.event);
  EXPECT_EQ(told.rc, c.rc);
}

INSTANTIATE_TEST_SUITE_P(PeerFaults, Silence, ::testing::ValuesIn(kSilenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
