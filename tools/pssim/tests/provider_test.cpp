// The serial provider's modem dialogue against the simulated Hayes modem on
// a real pseudo-terminal: through the telephony functions (call states,
// modes, the rate) and through the modem line (its owner events). Every
// time-out runs on the manual clock.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "zantest/eventually.h"
#include "zantest/temp_dir.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/runtimedir.h"
#include "plat/serialhandle.h"
#include "plat/serialtapi.h"
#include "plat/simline.h"
#include "plat/tapi.h"
#include "pssim/simulator.h"
#include "zan/zantapi.h"

using zantest::eventually;

namespace {

using namespace plat;
using pssim::DialResult;
using Kind = pssim::LogEntry::Kind;

constexpr const char* kLine = "Dial Modem";

bool hasCommand(const pssim::Simulator& sim, const std::string& text) {
  for (const auto& c : sim.commands()) {
    if (c == text) return true;
  }
  return false;
}

struct Message {
  DWORD device;
  DWORD message;
  std::uintptr_t p1, p2, p3;
  std::uint32_t time = 0;  // the tick count when the provider posted it
};

std::mutex g_messagesLock;
std::vector<Message> g_messages;

void lineCallback(DWORD device, DWORD message, std::uintptr_t, std::uintptr_t p1, std::uintptr_t p2,
                  std::uintptr_t p3) {
  std::lock_guard<std::mutex> g(g_messagesLock);
  g_messages.push_back({device, message, p1, p2, p3});
}

// The modem line's owner: its events, in order.
struct Owner {
  std::mutex m;
  std::vector<std::array<std::uint32_t, 4>> events;
  std::vector<std::uint8_t> bytes;

  static void onEvent(void* ctx, std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
    auto* o = static_cast<Owner*>(ctx);
    std::lock_guard<std::mutex> g(o->m);
    o->events.push_back({event, p1, p2, p3});
  }
  static void onData(void* ctx, const unsigned char* data, unsigned int length, unsigned short) {
    auto* o = static_cast<Owner*>(ctx);
    std::lock_guard<std::mutex> g(o->m);
    if (data) o->bytes.insert(o->bytes.end(), data, data + length);
  }
  bool has(std::uint32_t event, std::uint32_t p1) {
    std::lock_guard<std::mutex> g(m);
    for (const auto& e : events) {
      if (e[0] == event && e[1] == p1) return true;
    }
    return false;
  }
  std::array<std::uint32_t, 4> find(std::uint32_t event) {
    std::lock_guard<std::mutex> g(m);
    for (const auto& e : events) {
      if (e[0] == event) return e;
    }
    return {};
  }
};

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setRuntimeDir(runtime.path());
    std::string err;
    sim = pssim::Simulator::open({}, &err);
    ASSERT_TRUE(sim) << err;
    provider = std::make_shared<SerialTelephony>(std::vector<SerialTelephony::Entry>{{kLine, sim->slavePath()}});
    setTelephonyProvider(provider);
    std::lock_guard<std::mutex> g(g_messagesLock);
    g_messages.clear();
  }
  void TearDown() override {
    if (tapi) {
      // A call still up is hung up, which waits on the clock.
      std::atomic<bool> done{false};
      std::thread ticker([&] {
        while (!done) {
          clock.advance(250);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      tapi->exit(0, 0, 0);
      tapi.reset();
      done = true;
      ticker.join();
    }
    if (line) lineClose(line);
    if (app) lineShutdown(app);
    pumpAll();
    provider.reset();
    setTelephonyProvider(nullptr);
    sim.reset();
    setRuntimeDir("");
  }

  // Moves the clock in steps until pred holds (each step lets the provider
  // look at the modem again). Each step waits until the modem has taken in
  // and answered everything sent to it, so that no answer on its way is
  // overtaken by a time-out, however loaded the machine.
  template <class Pred>
  bool advanceUntil(Pred pred, std::uint32_t stepMs = 250, int steps = 400) {
    for (int i = 0; i < steps; ++i) {
      if (pred()) return true;
      if (!sim->waitIdle(10000)) return false;
      clock.advance(stepMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }

  // What the modem saw and said, for a failure's message.
  std::string simLog() const {
    std::string out = "modem log:\n";
    for (const auto& e : sim->log()) out += "  " + e.describe() + "\n";
    return out;
  }
  // The raw telephony side: an owner line on the modem.
  void openLine(DWORD privileges = LINECALLPRIVILEGE_OWNER) {
    DWORD devs = 0;
    ASSERT_EQ(lineInitialize(&app, nullptr, lineCallback, "t", &devs), 0);
    ASSERT_EQ(devs, 1u);
    ASSERT_EQ(lineOpen(app, 0, &line, 0x20000, 0, 0, privileges, LINEMEDIAMODE_DATAMODEM, nullptr), 0);
  }
  // The call states seen so far: (state, mode).
  std::vector<std::pair<DWORD, DWORD>> states() {
    pumpAll();
    std::lock_guard<std::mutex> g(g_messagesLock);
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const auto& m : g_messages) {
      if (m.message == LINE_CALLSTATE) out.emplace_back(static_cast<DWORD>(m.p1), static_cast<DWORD>(m.p2));
    }
    return out;
  }
  bool sawState(DWORD state) {
    for (const auto& s : states()) {
      if (s.first == state) return true;
    }
    return false;
  }
  HCALL offeredCall() {
    std::lock_guard<std::mutex> g(g_messagesLock);
    for (const auto& m : g_messages) {
      if (m.message == LINE_CALLSTATE && m.p1 == LINECALLSTATE_OFFERING) return m.device;
    }
    return 0;
  }
  // Delivers the posted messages; each callback they make takes the
  // message's time.
  void pumpAll() {
    Msg msg;
    while (peekMessage(msg, PM_REMOVE)) {
      std::size_t before;
      {
        std::lock_guard<std::mutex> g(g_messagesLock);
        before = g_messages.size();
      }
      dispatchMessage(msg);
      std::lock_guard<std::mutex> g(g_messagesLock);
      for (std::size_t i = before; i < g_messages.size(); ++i) g_messages[i].time = msg.time;
    }
  }
  // When the provider posted the first call state given.
  std::uint32_t timeOf(DWORD state) {
    pumpAll();
    std::lock_guard<std::mutex> g(g_messagesLock);
    for (const auto& m : g_messages) {
      if (m.message == LINE_CALLSTATE && m.p1 == state) return m.time;
    }
    ADD_FAILURE() << "no call state " << state;
    return 0;
  }
  // The provider holds the modem's device (DTR up) to watch for rings.
  bool watching() { return SimulatedLine::forPath(sim->slavePath())->dtr(); }
  LINECALLPARAMS dataCall() {
    LINECALLPARAMS p{};
    p.dwTotalSize = sizeof p;
    p.dwBearerMode = LINEBEARERMODE_VOICE;
    p.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    return p;
  }

  ManualClock clock;
  zantest::TempDir runtime;
  std::unique_ptr<pssim::Simulator> sim;
  std::shared_ptr<SerialTelephony> provider;
  HLINEAPP app = 0;
  HLINE line = 0;
  Owner owner;
  std::unique_ptr<ZanTAPI> tapi;
};

TEST(HayesText, ResultLines) {
  struct Case {
    const char* line;
    hayes::Result result;
    DWORD rate;
    DWORD mode;
  } cases[] = {
      {"OK", hayes::Result::Ok, 0, 0},
      {" ok ", hayes::Result::Ok, 0, 0},
      {"CONNECT", hayes::Result::Connect, 0, 0},
      {"CONNECT 28800", hayes::Result::Connect, 28800, 0},
      {"CONNECT 33600/ARQ", hayes::Result::Connect, 33600, 0},
      {"CONNECT 99999999999", hayes::Result::Connect, 0, 0},
      {"CONNECTED", hayes::Result::None, 0, 0},
      {"BUSY", hayes::Result::Busy, 0, LINEDISCONNECTMODE_BUSY},
      {"NO DIALTONE", hayes::Result::NoDialTone, 0, LINEDISCONNECTMODE_NODIALTONE},
      {"NO DIAL TONE", hayes::Result::NoDialTone, 0, LINEDISCONNECTMODE_NODIALTONE},
      {"NO ANSWER", hayes::Result::NoAnswer, 0, LINEDISCONNECTMODE_NOANSWER},
      {"NO CARRIER", hayes::Result::NoCarrier, 0, LINEDISCONNECTMODE_UNREACHABLE},
      {"ERROR", hayes::Result::Error, 0, LINEDISCONNECTMODE_BADADDRESS},
      {"RING", hayes::Result::Ring, 0, 0},
      {"ATDT555", hayes::Result::None, 0, 0},
      {"050", hayes::Result::None, 0, 0},
  };
  for (const auto& c : cases) {
    DWORD rate = 7;
    EXPECT_EQ(hayes::classify(c.line, &rate), c.result) << c.line;
    EXPECT_EQ(rate, c.rate) << c.line;
    EXPECT_EQ(hayes::disconnectMode(c.result), c.mode) << c.line;
  }
}

TEST(HayesText, ReaderCutsLinesAndBoundsThem) {
  hayes::LineReader r;
  std::vector<std::string> out;
  const std::string in = "\r\nOK\r\n\r\nCONN";
  r.feed(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), out);
  ASSERT_EQ(out, std::vector<std::string>{"OK"});
  const std::string rest = "ECT 9600\n";
  r.feed(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "CONNECT 9600");
  // A line that never ends is cut, and its rest skipped up to its end.
  std::string longLine(1000, 'x');
  longLine += "\rOK\r";
  out.clear();
  r.feed(reinterpret_cast<const std::uint8_t*>(longLine.data()), longLine.size(), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), hayes::LineReader::kMaxLine);
  EXPECT_EQ(out[1], "OK");
}

TEST(HayesText, DialStrings) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"5551234", true, "5551234"},
      {"(919) 555-1234", true, "9195551234"},
      {"+1.919.555.1234", true, "+19195551234"},
      {"9w,555*70#", true, "9W,555*70#"},
      {"p!@;abcd", true, "P!@;ABCD"},
      {"555\r\nATH", false, ""},
      {"555;ATZ", false, ""},
      {"555E", false, ""},
      {"555\x01", false, ""},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(hayes::dialable(c.in, out), c.ok) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Each answer to the dial, as call states and modes.
TEST_F(ProviderTest, DialResultsBecomeCallStates) {
  struct Case {
    DialResult result;
    DWORD state;
    DWORD mode;
  } cases[] = {
      {DialResult::Connect, LINECALLSTATE_CONNECTED, 0},
      {DialResult::Busy, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY},
      {DialResult::NoDialTone, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE},
      {DialResult::NoDialToneSpaced, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE},
      {DialResult::NoAnswer, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER},
      {DialResult::NoCarrier, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNREACHABLE},
      {DialResult::Error, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BADADDRESS},
  };
  openLine();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    {
      std::lock_guard<std::mutex> g(g_messagesLock);
      g_messages.clear();
    }
    sim->clearLog();
    sim->setDialResult(c.result);
    HCALL call = 0;
    LINECALLPARAMS params = dataCall();
    ASSERT_GT(lineMakeCall(line, &call, "555-1234", 0, &params), 0);
    ASSERT_TRUE(eventually([&] { return sawState(c.state); }));
    auto seen = states();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, LINECALLSTATE_DIALING);
    EXPECT_EQ(seen[1].first, LINECALLSTATE_PROCEEDING);
    EXPECT_EQ(seen.back(), std::make_pair(c.state, c.mode));
    EXPECT_TRUE(hasCommand(*sim, "ATE0V1Q0"));
    EXPECT_TRUE(hasCommand(*sim, "ATDT5551234"));
    if (c.state == LINECALLSTATE_CONNECTED) {
      std::vector<std::uint8_t> buf(2048);
      auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
      info->dwTotalSize = static_cast<DWORD>(buf.size());
      ASSERT_EQ(lineGetCallInfo(call, info), 0);
      EXPECT_EQ(info->dwRate, 28800u);
    }
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(advanceUntil([&] { return states().back().first == LINECALLSTATE_IDLE; }));
    EXPECT_FALSE(sim->online());
    ASSERT_EQ(lineDeallocateCall(call), 0);
  }
}

TEST_F(ProviderTest, SilenceEndsTheDialAfterTheCarrierWaitAndItsMargin) {
  openLine();
  sim->setDialResult(DialResult::Silent);
  HCALL call = 0;
  LINECALLPARAMS params = dataCall();
  ASSERT_GT(lineMakeCall(line, &call, "5551234", 0, &params), 0);
  ASSERT_TRUE(eventually([&] { return sawState(LINECALLSTATE_PROCEEDING); }));
  // S7 is 50 s on the modem; 10 s of margin follow. The clock stops at 59 s,
  // then at 60 s and stays there, so the end is posted at 60 s on the dot
  // (at 59 s had it come early).
  clock.advance(59000);
  ASSERT_TRUE(sim->waitIdle(10000));
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sawState(LINECALLSTATE_DISCONNECTED); }));
  EXPECT_EQ(timeOf(LINECALLSTATE_DISCONNECTED) - timeOf(LINECALLSTATE_PROCEEDING), 60000u);
  EXPECT_EQ(states().back(), std::make_pair(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL));
  // The CR that ended the dial reached the modem, which said NO CARRIER.
  EXPECT_TRUE(sim->waitFor(
      [](const std::vector<pssim::LogEntry>& log) {
        return !log.empty() && log.back().kind == Kind::Result && log.back().text == "NO CARRIER";
      },
      5000));
  ASSERT_EQ(lineDeallocateCall(call), 0);
}

TEST_F(ProviderTest, AnUnsafeNumberIsRefusedAndNothingIsWritten) {
  openLine();
  HCALL call = 0;
  LINECALLPARAMS params = dataCall();
  EXPECT_EQ(lineMakeCall(line, &call, "555\rATH", 0, &params), LINEERR_INVALADDRESS);
  EXPECT_EQ(lineMakeCall(line, &call, "---", 0, &params), LINEERR_INVALADDRESS);
  // A sound number after them is dialed; the modem's commands arrive in
  // order, so once its dial is there, anything of the refused ones would be.
  ASSERT_GT(lineMakeCall(line, &call, "5551234", 0, &params), 0);
  ASSERT_TRUE(eventually([&] { return hasCommand(*sim, "ATDT5551234"); }));
  for (const auto& command : sim->commands()) {
    EXPECT_TRUE(command.rfind("ATDT", 0) != 0 || command == "ATDT5551234") << command;
    EXPECT_NE(command, "ATH");
  }
  ASSERT_GT(lineDrop(call, nullptr, 0), 0);
  ASSERT_TRUE(advanceUntil([&] { return states().back().first == LINECALLSTATE_IDLE; }));
  ASSERT_EQ(lineDeallocateCall(call), 0);
}

// The modem line over a dialed call: connected (p1 0), bytes to the
// gateway, a hang-up by DTR that ends the call.
TEST_F(ProviderTest, ModemLineDialsCarriesBytesAndHangsUpByDtr) {
  tapi = std::make_unique<ZanTAPI>(Owner::onData, &owner, nullptr);
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, kLine, "555 1234", 0), 1u);
  ASSERT_EQ(tapi->dial(), 1u);
  ASSERT_TRUE(eventually([&] { return owner.has(ZANTAPI_EVENT_CONNECTED, 0); }));
  EXPECT_TRUE(sim->online());
  std::vector<std::uint8_t> f = pssim::frame({0xFF, 0xBB, 1, 2, 3});
  ASSERT_EQ(tapi->write(f.data(), static_cast<unsigned>(f.size())), 0);
  ASSERT_TRUE(sim->waitForCount(Kind::FrameIn, 1, 10000));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(owner.m);
    return owner.bytes == f;  // the echo of the data
  }));

  ASSERT_EQ(tapi->hangup(1, 0, 0), 1u);
  // The line may report the end before the provider is done with the
  // modem; the provider is done once its probe found the modem on hook.
  ASSERT_TRUE(advanceUntil([&] { return owner.has(ZANTAPI_EVENT_ENDED, 1) && hasCommand(*sim, "AT"); })) << simLog();
  EXPECT_FALSE(sim->online()) << simLog();
  EXPECT_FALSE(hasCommand(*sim, "ATH0")) << simLog();  // DTR was enough
}

TEST_F(ProviderTest, AModemThatIgnoresDtrIsHungUpWithTheEscape) {
  sim->setIgnoreDtr(true);
  tapi = std::make_unique<ZanTAPI>(Owner::onData, &owner, nullptr);
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, kLine, "5551234", 0), 1u);
  ASSERT_EQ(tapi->dial(), 1u);
  ASSERT_TRUE(eventually([&] { return owner.has(ZANTAPI_EVENT_CONNECTED, 0); }));
  ASSERT_EQ(tapi->hangup(1, 0, 0), 1u);
  // The line may report the end before the provider is done with the modem.
  ASSERT_TRUE(advanceUntil([&] { return owner.has(ZANTAPI_EVENT_ENDED, 1) && !sim->online(); })) << simLog();
  EXPECT_TRUE(hasCommand(*sim, "ATH0")) << simLog();
}

// Hang-ups of a modem that stays online after the DTR drop, through the
// modem line: the escape must outlast the modem's own guard time (S12), no
// "AT" may go out while the modem is in data mode, and an ATH0 that fails
// is tried again before the device is let go.
TEST_F(ProviderTest, AModemStillOnlineIsEscapedPastItsGuardTimeAndItsHangupChecked) {
  struct Case {
    const char* name;
    int guard;         // S12, fiftieths of a second; -1: no guard times
    bool failHangup;   // ATH0 answers ERROR
    std::size_t ath0;  // hang-up commands the modem saw
    bool online;       // the call still up on the modem afterwards
  };
  const Case cases[] = {
      {"no guard times", -1, false, 1, false},
      {"a guard time longer than the provider's own", 75, false, 1, false},
      {"a hang-up that fails", -1, true, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->clearLog();
    sim->setIgnoreDtr(true);
    sim->setFailHangup(c.failHangup);
    if (c.guard >= 0) sim->setGuard(c.guard);
    Owner o;
    tapi = std::make_unique<ZanTAPI>(Owner::onData, &o, nullptr);
    ASSERT_EQ(tapi->init(Owner::onEvent, &o, kLine, "5551234", 0), 1u);
    ASSERT_EQ(tapi->dial(), 1u);
    ASSERT_TRUE(eventually([&] { return o.has(ZANTAPI_EVENT_CONNECTED, 0); })) << simLog();
    ASSERT_EQ(tapi->hangup(1, 0, 0), 1u);
    ASSERT_TRUE(advanceUntil([&] { return o.has(ZANTAPI_EVENT_ENDED, 1); })) << simLog();
    ASSERT_TRUE(sim->waitIdle(10000));
    std::size_t ath0 = 0;
    bool commandOnline = false;
    for (const auto& e : sim->log()) {
      ath0 += e.kind == Kind::Command && e.text == "ATH0";
      commandOnline = commandOnline || (e.kind == Kind::Line && e.text == "command in data mode");
    }
    EXPECT_EQ(ath0, c.ath0) << simLog();
    EXPECT_FALSE(commandOnline) << simLog();
    EXPECT_EQ(sim->online(), c.online) << simLog();
    // A fresh modem line and modem for the next case.
    TearDown();
    SetUp();
    if (HasFatalFailure()) return;
  }
}

// A call whose modem ended it by itself (the far end hung up) while the
// call's user held the device: the modem's "NO CARRIER" went to that user,
// who read it or dropped it unread. The drop finds the modem in command mode
// and neither lowers DTR and waits nor types the escape into its command
// line.
TEST_F(ProviderTest, ADropAfterTheModemSaidNoCarrierToTheCallsUserIsQuickAndSendsNoEscape) {
  for (const bool readByUser : {true, false}) {
    SCOPED_TRACE(readByUser ? "read by the call's user" : "dropped unread by the call's user");
    sim->setModemLines(false);
    openLine();
    HCALL call = 0;
    LINECALLPARAMS params = dataCall();
    ASSERT_GT(lineMakeCall(line, &call, "5551234", 0, &params), 0);
    ASSERT_TRUE(eventually([&] { return sawState(LINECALLSTATE_CONNECTED); })) << simLog();
    std::vector<std::uint8_t> buf(1024);
    auto* id = reinterpret_cast<VARSTRING*>(buf.data());
    id->dwTotalSize = static_cast<DWORD>(buf.size());
    ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, id, "comm/datamodem"), 0);
    SerialHandle handle = kNoSerialHandle;
    std::memcpy(&handle, buf.data() + id->dwStringOffset, sizeof handle);
    std::unique_ptr<SerialDevice> device = takeSerialDevice(handle);
    ASSERT_TRUE(device);

    sim->dropCarrier();
    ASSERT_TRUE(sim->waitForCount(Kind::Result, 5, 10000)) << simLog();  // OK, 050, OK, 050, OK, CONNECT, NO CARRIER
    ASSERT_TRUE(sim->waitIdle(10000));
    if (readByUser) {
      std::string got;
      ASSERT_TRUE(eventually([&] {
        BYTE b[64];
        DWORD n = 0;
        if (device->readQueued(b, sizeof b, n) == 0) got.append(reinterpret_cast<const char*>(b), n);
        return got.find("NO CARRIER\r\n") != std::string::npos;
      }));
    } else {
      ASSERT_TRUE(eventually([&] {
        COMSTAT st;
        DWORD errors = 0;
        return device->clearError(errors, &st) == 0 && st.cbInQue >= 12;
      }));
      EXPECT_EQ(device->purge(PURGE_RXCLEAR), 0u);
    }
    device.reset();  // its close lowers DTR once, which the modem takes in first
    ASSERT_TRUE(sim->waitIdle(10000));
    sim->clearLog();
    const std::uint64_t t0 = tickCount64();
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(advanceUntil([&] { return states().back().first == LINECALLSTATE_IDLE; }, 100)) << simLog();
    EXPECT_LT(tickCount64() - t0, 1000u) << simLog();
    for (const auto& c : sim->commands()) EXPECT_EQ(c.find("+++"), std::string::npos) << simLog();
    for (const auto& e : sim->log()) EXPECT_NE(e.text, "dtr drop") << simLog();
    EXPECT_TRUE(hasCommand(*sim, "AT")) << simLog();
    ASSERT_EQ(lineDeallocateCall(call), 0);
    TearDown();
    SetUp();
    if (HasFatalFailure()) return;
  }
}

// The provider holds the modem's device to watch for rings while an owner
// line is open, and for a moment after that line closed. A pass-through
// call on the device in either case gets the device: the provider never
// refuses its own call's open.
TEST_F(ProviderTest, APassThroughCallGetsTheDeviceTheProviderWasWatching) {
  DWORD devs = 0;
  ASSERT_EQ(lineInitialize(&app, nullptr, lineCallback, "t", &devs), 0);
  auto passThrough = [&](const char* what) {
    SCOPED_TRACE(what);
    HLINE passLine = 0;
    ASSERT_EQ(lineOpen(app, 0, &passLine, 0x20000, 0, 0, LINECALLPRIVILEGE_NONE, LINEMEDIAMODE_DATAMODEM, nullptr),
              0);
    LINECALLPARAMS params = dataCall();
    params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
    HCALL call = 0;
    {
      std::lock_guard<std::mutex> g(g_messagesLock);
      g_messages.clear();
    }
    ASSERT_GT(lineMakeCall(passLine, &call, "", 0, &params), 0);
    ASSERT_TRUE(eventually([&] { return sawState(LINECALLSTATE_CONNECTED); }));
    std::vector<std::uint8_t> buf(1024);
    auto* id = reinterpret_cast<VARSTRING*>(buf.data());
    id->dwTotalSize = static_cast<DWORD>(buf.size());
    ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, id, "comm/datamodem"), 0);
    SerialHandle handle = kNoSerialHandle;
    std::memcpy(&handle, buf.data() + id->dwStringOffset, sizeof handle);
    std::unique_ptr<SerialDevice> device = takeSerialDevice(handle);
    ASSERT_TRUE(device);
    // The device is the call's: the modem answers through it.
    DWORD written = 0;
    ASSERT_EQ(device->write(reinterpret_cast<const BYTE*>("AT\r"), 3, written), 0u);
    std::string got;
    ASSERT_TRUE(eventually([&] {
      BYTE b[64];
      DWORD n = 0;
      if (device->readQueued(b, sizeof b, n) == 0) got.append(reinterpret_cast<const char*>(b), n);
      return got.find("OK\r\n") != std::string::npos;
    })) << got;
    device.reset();
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(eventually([&] { return states().back().first == LINECALLSTATE_IDLE; }));
    ASSERT_EQ(lineDeallocateCall(call), 0);
    ASSERT_EQ(lineClose(passLine), 0);
  };
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(lineOpen(app, 0, &line, 0x20000, 0, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, nullptr), 0);
    // The watch opens the device again a second after it last let go.
    ASSERT_TRUE(advanceUntil([&] { return watching(); }, 500, 20));
    if (round == 0) {
      passThrough("beside the owner line");
      if (HasFatalFailure()) return;
    }
    ASSERT_EQ(lineClose(line), 0);
    line = 0;
    passThrough("right after the owner line closed");
    if (HasFatalFailure()) return;
  }
}

TEST_F(ProviderTest, AWatchedDeviceThatGoesAwayPutsItsLinesOutOfServiceOnce) {
  openLine();
  ASSERT_EQ(lineSetStatusMessages(line, LINEDEVSTATE_OUTOFSERVICE, 0), 0);
  ASSERT_TRUE(eventually([&] { return watching(); }));
  sim->vanish();
  auto outOfService = [&] {
    pumpAll();
    std::lock_guard<std::mutex> g(g_messagesLock);
    std::size_t n = 0;
    for (const auto& m : g_messages) n += m.message == LINE_LINEDEVSTATE && m.p1 == LINEDEVSTATE_OUTOFSERVICE;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return outOfService() == 1; }));
  // Its tries to open the device again say nothing more.
  advanceUntil([] { return false; }, 1000, 5);
  EXPECT_EQ(outOfService(), 1u);
}

TEST_F(ProviderTest, ALostCarrierEndsTheCall) {
  tapi = std::make_unique<ZanTAPI>(Owner::onData, &owner, nullptr);
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, kLine, "5551234", 0), 1u);
  ASSERT_EQ(tapi->dial(), 1u);
  ASSERT_TRUE(eventually([&] { return owner.has(ZANTAPI_EVENT_CONNECTED, 0); }));
  sim->dropCarrier();
  ASSERT_TRUE(advanceUntil([&] { return owner.has(ZANTAPI_EVENT_ENDED, 0x4000); }));
  EXPECT_EQ(owner.find(ZANTAPI_EVENT_ENDED)[2], LINEDISCONNECTMODE_NORMAL);
}

TEST_F(ProviderTest, ARingIsAnsweredAndConnectsAsIncoming) {
  tapi = std::make_unique<ZanTAPI>(Owner::onData, &owner, nullptr);
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, kLine, "5551234", 0), 1u);
  ASSERT_TRUE(eventually([&] { return watching(); }));
  sim->ring(3);
  ASSERT_TRUE(eventually([&] { return owner.has(ZANTAPI_EVENT_CONNECTED, 1); }));
  EXPECT_TRUE(hasCommand(*sim, "ATA"));
  EXPECT_TRUE(sim->online());
}

TEST_F(ProviderTest, AnOfferNotAnsweredEndsWhenTheRingsStop) {
  openLine();
  sim->ring(2);
  ASSERT_TRUE(eventually([&] { return sawState(LINECALLSTATE_OFFERING); }));
  ASSERT_TRUE(sim->waitFor(
      [](const std::vector<pssim::LogEntry>& log) {
        int rings = 0;
        for (const auto& e : log) rings += e.kind == Kind::Result && e.text == "RING";
        return rings == 2;
      },
      10000));
  // The provider took the last ring in before the clock moves: the gap
  // counts from now. The clock stops at 7 s, then at 8 s and stays there,
  // so the offer's end is posted at 8 s on the dot (at 7 s had it come early).
  ASSERT_TRUE(sim->waitTaken(10000));
  const std::uint32_t lastRing = tickCount();
  clock.advance(7000);
  ASSERT_TRUE(sim->waitIdle(10000));
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sawState(LINECALLSTATE_IDLE); }));
  EXPECT_EQ(timeOf(LINECALLSTATE_IDLE) - lastRing, 8000u);
  EXPECT_FALSE(hasCommand(*sim, "ATA"));
  HCALL offered = offeredCall();
  ASSERT_NE(offered, 0u);
  EXPECT_EQ(lineDeallocateCall(offered), 0);
}

TEST_F(ProviderTest, AnsweringDisabledLeavesTheRingUnanswered) {
  tapi = std::make_unique<ZanTAPI>(Owner::onData, &owner, nullptr);
  tapi->disableAnswerCall();
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, kLine, "5551234", 0), 1u);
  ASSERT_TRUE(eventually([&] { return watching(); }));
  sim->ring(2);
  ASSERT_TRUE(sim->waitForCount(Kind::Result, 2, 10000));
  ASSERT_TRUE(sim->waitTaken(10000));
  // The line hears of the offer's end after the offer itself, so by the
  // reset it had its chance to answer.
  clock.advance(9000);
  ASSERT_TRUE(eventually([&] { return owner.find(ZANTAPI_EVENT_RESET)[0] == ZANTAPI_EVENT_RESET; }));
  ASSERT_TRUE(sim->waitIdle(10000));
  EXPECT_FALSE(hasCommand(*sim, "ATA"));
  EXPECT_FALSE(owner.has(ZANTAPI_EVENT_CONNECTED, 1));
}

}  // namespace
