// The modem line against the simulated telephony provider, with a real
// pseudo-terminal behind every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../src/zantapi/zantapi_internal.h"
#include "plat/clock.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/simline.h"
#include "plat/simtapi.h"
#include "plat/thread.h"
#include "zan/zantapi.h"
#include "zantest/eventually.h"
#include "zantest/pty_pair.h"
#include "zantest/trace_env.h"

using zantest::eventually;

using namespace plat;
using zantest::PtyPair;
using Sim = SimulatedTelephony;

namespace {

// One owner callback: the event, its three parameters, and the id of the thread that delivered it.
// Equality leaves the thread out, so rows built with ev(), where thread is 0, match recorded
// events.
struct Ev {
  std::uint32_t event, p1, p2, p3;
  std::uint32_t thread;
  bool operator==(const Ev& o) const { return event == o.event && p1 == o.p1 && p2 == o.p2 && p3 == o.p3; }
};

// Printed in hex, so a failed comparison shows the values as the tables write them.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << std::hex << "{0x" << e.event << ", 0x" << e.p1 << ", 0x" << e.p2 << ", 0x" << e.p3 << "}";
}

Ev ev(std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) { return {event, p1, p2, p3, 0}; }

// The owner's side: events and received bytes.
struct Owner {
  // Guards events and bytes; callbacks append from the modem line's threads while the test reads.
  std::mutex m;
  std::vector<Ev> events;
  std::string bytes;

  // Records the delivering thread so DialAndAnswerResults can tell which thread reported an end.
  static void onEvent(void* ctx, std::uint32_t event, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
    auto* o = static_cast<Owner*>(ctx);
    std::lock_guard<std::mutex> g(o->m);
    o->events.push_back({event, p1, p2, p3, currentThreadId()});
  }
  static void onData(void* ctx, const unsigned char* data, unsigned int length, unsigned short) {
    auto* o = static_cast<Owner*>(ctx);
    std::lock_guard<std::mutex> g(o->m);
    // A null data pointer adds nothing, whatever the length.
    if (data) o->bytes.append(reinterpret_cast<const char*>(data), length);
  }
  std::vector<Ev> all() {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  size_t count(std::uint32_t event) {
    std::lock_guard<std::mutex> g(m);
    size_t n = 0;
    for (const auto& e : events) n += e.event == event;
    return n;
  }
  // Polls through eventually until at least n events of this kind have arrived, and answers false
  // if they never do.
  bool waitFor(std::uint32_t event, size_t n = 1) {
    return eventually([&] { return count(event) >= n; });
  }
  // Returns the earliest matching event, or a zeroed Ev if none arrived.
  Ev first(std::uint32_t event) {
    std::lock_guard<std::mutex> g(m);
    for (const auto& e : events) {
      if (e.event == event) return e;
    }
    return {};
  }
  size_t byteCount() {
    std::lock_guard<std::mutex> g(m);
    return bytes.size();
  }
};

// Byte i is (i * 13 + 5) & 0xFF: 5, 18, 31, and so on. Because 13 is odd the pattern repeats only
// every 256 bytes, so a dropped or shifted byte breaks the comparison.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  return s;
}

class ZanTapiTest : public ::testing::Test {
 protected:
  // The pseudo-terminal must exist before the line's spec can name its path. The simulated
  // provider gets one line, "Radio Modem", whose device is that terminal. line is the simulation's
  // view of the same path, used to read DTR and closes and to set DSR.
  void SetUp() override {
    setRuntimeDir(runtime.path());  // the named events stay this test's own
    zantest::TraceEnv::setLevel(3);
    ASSERT_TRUE(pty.ok());
    sim = std::make_shared<Sim>();
    spec.info.name = "Radio Modem";
    spec.devicePath = pty.path();
    device = sim->addLine(spec);
    setTelephonyProvider(sim);
    line = SimulatedLine::forPath(pty.path());
  }
  void TearDown() override {
    // The object is destroyed first, so its shut-down still reaches the simulated provider.
    tapi.reset();
    setTelephonyProvider(nullptr);
    setRuntimeDir("");
  }
  ZanTAPI& make() {
    // Received bytes go to owner. A fresh object has no error to report.
    tapi = std::make_unique<ZanTAPI>(Owner::onData, &owner, nullptr);
    EXPECT_EQ(tapi->getLastError(), 0u);
    return *tapi;
  }
  // A dialed call through to CONNECTED.
  void connectDialed() {
    make();
    ASSERT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);
    // The make-call gets reply 0 and then the DIALING and CONNECTED states.
    sim->scriptMakeCall({Sim::reply(0), Sim::state(LINECALLSTATE_DIALING), Sim::state(LINECALLSTATE_CONNECTED)});
    ASSERT_EQ(tapi->dial(), 1u);
    ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_CONNECTED));
  }
  void connectPassThrough() {
    make();
    ASSERT_EQ(tapi->initFakeTAPI(Owner::onEvent, &owner, "Radio Modem", 0), 1u);
    ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_CONNECTED));
  }
  bool logged(const std::string& text) {
    // Log lines may come from the object's own threads, so the look-up polls.
    return eventually([&] { return trace.logged(text); });
  }

  zantest::TraceEnv trace;
  zantest::TempDir runtime;
  PtyPair pty;
  std::shared_ptr<Sim> sim;
  Sim::LineSpec spec;
  DWORD device = 0;
  std::shared_ptr<SimulatedLine> line;
  Owner owner;
  std::unique_ptr<ZanTAPI> tapi;
};

TEST_F(ZanTapiTest, PassThroughConnectsCarriesBytesAndHangsUpWithoutEndedEvent) {
  make();
  const unsigned char hi[] = {'h', 'i'};
  // Before any call, write answers 80, control and getStatus answer 0, and there is no DCB.
  EXPECT_EQ(tapi->write(hi, 2), 80);
  EXPECT_TRUE(logged("ZanTAPI::write failed - no call is active!"));
  EXPECT_EQ(tapi->control(1, 1), 0);
  EXPECT_EQ(tapi->getStatus(0), 0);
  EXPECT_EQ(tapi->GetCurrentDCB(), nullptr);

  ASSERT_EQ(tapi->initFakeTAPI(Owner::onEvent, &owner, "Radio Modem", 0), 1u);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_CONNECTED));
  // The connection is the first event: 256 with zero parameters. An incoming call has p1 1
  // instead.
  EXPECT_EQ(owner.all().front(), ev(256, 0, 0, 0));
  auto call = sim->lastCall();
  // A pass-through call uses the pass-through bearer mode and no number, and it opens the call's
  // device once.
  EXPECT_EQ(call.request.bearerMode, LINEBEARERMODE_PASSTHROUGH);
  EXPECT_EQ(call.number, "");
  EXPECT_EQ(call.deviceOpens, 1);

  // 5000 bytes go out in one write and must come out of the terminal whole. 2993 bytes (3000 minus
  // the first 7) go the other way and must reach onData in order.
  const std::string out = pattern(5000);
  EXPECT_EQ(tapi->write(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned>(out.size())), 0);
  EXPECT_EQ(pty.readSome(out.size()), out);
  const std::string in = pattern(3000).substr(7);
  ASSERT_TRUE(pty.writeAll(in));
  ASSERT_TRUE(eventually([&] { return owner.byteCount() == in.size(); }));
  {
    std::lock_guard<std::mutex> g(owner.m);
    EXPECT_EQ(owner.bytes, in);
  }

  // The caller owns the returned DCB. Setting 4800 through it must change the terminal, as stty
  // reports.
  std::unique_ptr<DCB> dcb(tapi->GetCurrentDCB());
  ASSERT_NE(dcb, nullptr);
  dcb->BaudRate = 4800;
  EXPECT_EQ(tapi->SetCurrentDCB(dcb.get()), 0u);
  auto words = zantest::sttyWords(pty.path());
  EXPECT_NE(std::find(words.begin(), words.end(), "4800"), words.end());
  // control(1, 0) answers nonzero and drops DTR. Raising DSR on the line makes getStatus(0) answer
  // 1.
  EXPECT_NE(tapi->control(1, 0), 0);
  EXPECT_FALSE(line->dtr());
  line->setDsr(true);
  EXPECT_EQ(tapi->getStatus(0), 1);

  // The hang-up must close the device exactly once and drop the call once.
  const int closes = line->closeCount();
  EXPECT_EQ(tapi->hangup(0, 0, 0), 1u);
  ASSERT_TRUE(eventually([&] { return line->closeCount() == closes + 1 && sim->lastCall().drops == 1; }));
  ASSERT_TRUE(logged("ZanTAPI::hangupCall - Call stopped"));
  EXPECT_EQ(tapi->write(hi, 2), 80);
  EXPECT_EQ(owner.count(ZANTAPI_EVENT_ENDED), 0u);  // no ended event in pass-through
  EXPECT_FALSE(sim->lastCall().deallocated);       // the handle stays until shut-down

  // exit frees the call handle and closes the line. A second exit still answers 0 and closes
  // nothing more.
  EXPECT_EQ(tapi->exit(0, 0, 0), 0u);
  EXPECT_TRUE(sim->lastCall().deallocated);
  EXPECT_EQ(sim->openLines(device), 0);
  EXPECT_EQ(tapi->exit(0, 0, 0), 0u);  // nothing left to do
  EXPECT_EQ(line->closeCount(), closes + 1);
}

// kind chooses whether a provider exists and whether it has a line at all. setup edits the line's
// spec or arms a provider failure before the line is added.
struct InitFailure {
  const char* what;
  enum { Provider, NoProvider, NoLines } kind;
  std::function<void(Sim&, Sim::LineSpec&)> setup;
  std::uint32_t code;    // the error in the ended event
  std::uint32_t status;  // getLastError, and dial's result
};

TEST_F(ZanTapiTest, InitFailsAtEachStepWithItsResult) {
  using F = InitFailure;
  // Each row breaks one thing initialisation checks. Most report the same code in the ended event
  // and in getLastError. With no provider there is no ended event (code 0), and the two
  // translation rows give getLastError 2 while the event carries the provider's detail.
  const InitFailure cases[] = {
      {"no telephony", F::NoProvider, nullptr, 0, 0x80000049},
      {"no line devices", F::NoLines, nullptr, 0x80000042, 0x80000042},
      {"no such line", F::Provider, [](Sim&, Sim::LineSpec& l) { l.info.name = "Other Modem"; }, 0x80000042,
       0x80000042},
      {"API version", F::Provider, [](Sim&, Sim::LineSpec& l) { l.info.apiHigh = 0x00010003; }, 0x8000000C,
       0x8000000C},
      {"no answering", F::Provider, [](Sim&, Sim::LineSpec& l) { l.info.callFeatures = LINECALLFEATURE_DIAL; },
       0x80000055, 0x80000055},
      {"no dialing", F::Provider, [](Sim&, Sim::LineSpec& l) { l.info.callFeatures = LINECALLFEATURE_ANSWER; },
       0x80000055, 0x80000055},
      {"no data modem", F::Provider,
       [](Sim&, Sim::LineSpec& l) { l.info.mediaModes = LINEMEDIAMODE_INTERACTIVEVOICE; }, 0x80000016, 0x80000016},
      {"no make-call", F::Provider, [](Sim&, Sim::LineSpec& l) { l.info.lineFeatures = 0; }, 0x80000055,
       0x80000055},
      {"line in use", F::Provider, [](Sim& s, Sim::LineSpec&) { s.failNext(TapiFunction::Open, LINEERR_ALLOCATED); },
       0x80000001, 0x80000001},
      {"address busy", F::Provider, [](Sim&, Sim::LineSpec& l) { l.addressFeatures = 0; }, 0x80000005, 0x80000005},
      {"number not translated", F::Provider,
       [](Sim& s, Sim::LineSpec&) { s.setTranslation(LINEERR_INVALADDRESS, "", ""); }, 0x80000044, 2},
      {"empty displayable number", F::Provider, [](Sim& s, Sim::LineSpec&) { s.setTranslation(0, "", ""); },
       0x80000010, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<Sim> s;
    if (c.kind != F::NoProvider) {
      s = std::make_shared<Sim>();
      // A copy of the fixture's spec, so a row's change stays local.
      Sim::LineSpec l = spec;
      if (c.setup) c.setup(*s, l);
      if (c.kind != F::NoLines) s->addLine(l);
    }
    setTelephonyProvider(s);
    Owner o;
    ZanTAPI t(Owner::onData, &o, nullptr);
    // init queues the work and answers 1 even when that work will fail.
    ASSERT_EQ(t.init(Owner::onEvent, &o, "Radio Modem", "5551234", 0), 1u);
    // dial waits for the initialisation to end; the failed line may already
    // be shut down.
    std::uint32_t r = t.dial();
    EXPECT_TRUE(r == c.status || r == 0x80000050u) << std::hex << r;
    EXPECT_EQ(t.getLastError(), c.status);
    EXPECT_EQ(t.errorOccurred(), 1);
    if (c.kind == F::NoProvider) {
      // Telephony never started: there is nothing to shut down or report.
      EXPECT_EQ(o.count(ZANTAPI_EVENT_ENDED), 0u);
    } else {
      ASSERT_TRUE(o.waitFor(ZANTAPI_EVENT_ENDED));
      EXPECT_EQ(o.first(ZANTAPI_EVENT_ENDED), ev(1, 0, c.code, 0));
      EXPECT_TRUE(eventually([&] { return s->openLines(0) == 0; }));
    }
  }
  // Puts the fixture's simulation back as the provider before TearDown.
  setTelephonyProvider(sim);
}

// Device 0 has another name, device 1 a UTF-16 name, and device 2 none. "Radio" must find device 1
// although its bytes are two per character, and the nameless line answers to "Line Unnamed".
TEST_F(ZanTapiTest, LinesAreFoundByTheirNameInEveryFormat) {
  Sim::LineSpec unicode = spec;
  // Ten bytes: each character followed by a zero byte.
  unicode.info.name = std::string("R\0a\0d\0i\0o\0", 10);
  unicode.info.stringFormat = STRINGFORMAT_UNICODE;
  Sim::LineSpec unnamed = spec;
  unnamed.info.hasName = false;
  auto s = std::make_shared<Sim>();
  Sim::LineSpec other = spec;
  other.info.name = "Other";
  s->addLine(other);
  s->addLine(unicode);
  s->addLine(unnamed);
  setTelephonyProvider(s);
  for (const char* name : {"Radio", "Line Unnamed"}) {
    SCOPED_TRACE(name);
    Owner o;
    ZanTAPI t(Owner::onData, &o, nullptr);
    ASSERT_EQ(t.initFakeTAPI(Owner::onEvent, &o, name, 0), 1u);
    ASSERT_TRUE(o.waitFor(ZANTAPI_EVENT_CONNECTED));
    EXPECT_EQ(s->lastCall().deviceId, std::string(name) == "Radio" ? 1u : 2u);
  }
  setTelephonyProvider(sim);
}

// A provider that reports a line's name outside what it filled in: past the
// filled part, or over the fixed fields. The bytes there are no name, so
// nothing can be found by them.
TEST_F(ZanTapiTest, ANameOutsideTheFilledCapabilitiesMatchesNothing) {
  Sim::LineSpec past = spec;
  past.info.name = "Past Z";
  past.info.nameOffsetShift = 5;  // "Z" and its end stay inside, the rest lies past it
  Sim::LineSpec header = spec;
  header.info.name = "Header";
  // Moves the name's offset back from the end of the fixed structure onto dwMediaModes, so the
  // reported name bytes are that field's value.
  header.info.nameOffsetShift =
      static_cast<std::int32_t>(offsetof(LINEDEVCAPS, dwMediaModes)) - static_cast<std::int32_t>(sizeof(LINEDEVCAPS));
  auto s = std::make_shared<Sim>();
  s->addLine(past);
  s->addLine(header);
  setTelephonyProvider(s);
  // Each name is the text found at a line's reported place: "Z" for the first line, and the
  // data-modem media-mode byte for the second. Neither may select a line, and no line is opened.
  for (const std::string& name : {std::string("Z"), std::string(1, static_cast<char>(LINEMEDIAMODE_DATAMODEM))}) {
    SCOPED_TRACE(name);
    Owner o;
    ZanTAPI t(Owner::onData, &o, nullptr);
    // The look-up fails inside the initialisation; the line may already be
    // shut down when the dial asks.
    const std::uint32_t r = t.initFakeTAPI(Owner::onEvent, &o, name.c_str(), 0);
    EXPECT_TRUE(r == static_cast<std::uint32_t>(LINEERR_NODEVICE) ||
                r == static_cast<std::uint32_t>(LINEERR_UNINITIALIZED))
        << std::hex << r;
    // Whatever init answered, getLastError holds the failed look-up.
    EXPECT_EQ(t.getLastError(), static_cast<std::uint32_t>(LINEERR_NODEVICE));
    EXPECT_EQ(o.count(ZANTAPI_EVENT_CONNECTED), 0u);
    EXPECT_EQ(s->callCount(TapiFunction::Open), 0);
  }
  setTelephonyProvider(sim);
}

TEST_F(ZanTapiTest, OverLongNamesAndNumbersQueueNothing) {
  make();
  const std::string longText(1024, 'x');
  // A 1024-character name or number is refused at once with 0x80000032. Nothing is queued, and the
  // provider is never initialised.
  EXPECT_EQ(tapi->init(Owner::onEvent, &owner, longText.c_str(), "1", 0), 0x80000032u);
  EXPECT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", longText.c_str(), 0), 0x80000032u);
  EXPECT_EQ(tapi->initFakeTAPI(Owner::onEvent, &owner, longText.c_str(), 0), 0x80000032u);
  EXPECT_EQ(sim->callCount(TapiFunction::Initialize), 0);
  // One short of the field still fits.
  const std::string fits(1023, 'y');
  EXPECT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", fits.c_str(), 0), 1u);
  EXPECT_EQ(tapi->dial(), 1u);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_CONNECTED));
  // The full 1023-character number reaches the make-call unchanged.
  EXPECT_EQ(sim->lastCall().number, fits);
}

TEST_F(ZanTapiTest, InitTwiceAndTheRetriedInitialisation) {
  // The manual clock stands in for real time, so the 5 s wait passes only as advance() moves it.
  ManualClock clock;
  make();
  // The next single Initialize fails with LINEERR_REINIT, and the retry succeeds.
  sim->failNext(TapiFunction::Initialize, LINEERR_REINIT, 1);
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);
  EXPECT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);  // still initialising
  // The first attempt met a re-initialisation: messages are served for 5 s
  // before the second.
  ASSERT_TRUE(eventually([&] {
    clock.advance(1000);
    return sim->callCount(TapiFunction::Initialize) == 2;
  }));
  ASSERT_EQ(tapi->dial(), 1u);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_CONNECTED));
  // Once initialisation is done, a further init answers 0.
  EXPECT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 0u);  // initialised

  // Two re-initialisations in a row give up.
  Owner o;
  ZanTAPI t(Owner::onData, &o, nullptr);
  // Both attempts meet a re-initialisation, and the object gives up with 0x80000052.
  sim->failNext(TapiFunction::Initialize, LINEERR_REINIT, 2);
  ASSERT_EQ(t.init(Owner::onEvent, &o, "Radio Modem", "5551234", 0), 1u);
  ASSERT_TRUE(eventually([&] {
    clock.advance(1000);
    return t.getLastError() == 0x80000052u;
  }));
}

TEST_F(ZanTapiTest, DialAndAnswerResults) {
  make();
  // Before init there is nothing to dial or answer on. With answering disabled, answer answers 0.
  EXPECT_EQ(tapi->dial(), 0x80000050u);
  EXPECT_EQ(tapi->answer(), 0x80000050u);
  tapi->disableAnswerCall();
  EXPECT_EQ(tapi->answer(), 0u);
  tapi->enableAnswerCall();
  // No call: the ended event comes at once, on the calling thread.
  EXPECT_EQ(tapi->hangup(5, 6, 7), 0u);
  ASSERT_EQ(owner.count(ZANTAPI_EVENT_ENDED), 0u);  // no callback before init

  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);
  // With a callback set, the three hang-up arguments come back at once as the ended event's
  // parameters.
  EXPECT_EQ(tapi->hangup(5, 6, 7), 0u);
  ASSERT_EQ(owner.count(ZANTAPI_EVENT_ENDED), 1u);
  EXPECT_EQ(owner.all()[0], ev(1, 5, 6, 7));
  EXPECT_EQ(owner.all()[0].thread, currentThreadId());

  // hold() stops the script until sim->proceed(), so the make-call request stays without its
  // reply.
  sim->scriptMakeCall({Sim::hold(), Sim::reply(0), Sim::state(LINECALLSTATE_CONNECTED)});
  ASSERT_EQ(tapi->dial(), 1u);
  // A second dial while the first is pending answers 0x8000000F.
  EXPECT_EQ(tapi->dial(), 0x8000000Fu);
  ASSERT_TRUE(logged("ZanTAPI::WaitForReply - waiting for the reply to request"));
  EXPECT_EQ(tapi->hangup(1, 0, 0), 9u);  // a reply is awaited: nothing done
  ASSERT_TRUE(sim->proceed());
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_CONNECTED));
  EXPECT_EQ(owner.first(ZANTAPI_EVENT_CONNECTED), ev(256, 0, 0, 0));
  // answer waits for a dial to end before it looks; by now one is handled.
  EXPECT_EQ(tapi->answer(), 0x8000000Fu);
  EXPECT_EQ(sim->lastCall().number, "5551234");
}

// A make-call request that fails leaves no call to drop, whatever state
// the provider still shows for it: the failure is the call's one end.
TEST_F(ZanTapiTest, AFailedDialIsEndedOnceWithoutDroppingItsCall) {
  make();
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);
  // DIALING comes before the failed reply, so the provider shows a live state for a call whose
  // request failed.
  sim->scriptMakeCall({Sim::state(LINECALLSTATE_DIALING), Sim::reply(LINEERR_RESOURCEUNAVAIL)});
  ASSERT_EQ(tapi->dial(), 1u);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_ENDED));
  // p1 is 1 and p2 is the reply's error.
  EXPECT_EQ(owner.first(ZANTAPI_EVENT_ENDED), ev(1, 1, static_cast<std::uint32_t>(LINEERR_RESOURCEUNAVAIL), 0));
  // Whatever a drop would have added has come by the time the line is shut
  // (which ends with an end of its own, reason 0).
  tapi->exit(0, 0, 0);
  EXPECT_EQ(sim->callCount(TapiFunction::Drop), 0);
  const auto all = owner.all();
  // Counts only ends with a nonzero reason, leaving out exit's own end with reason 0.
  const auto callEnds =
      std::count_if(all.begin(), all.end(), [](const Ev& e) { return e.event == ZANTAPI_EVENT_ENDED && e.p1 != 0; });
  EXPECT_EQ(callEnds, 1) << ::testing::PrintToString(all);
}

TEST_F(ZanTapiTest, AReplyThatNeverComesAbortsTheDialAtTheReplyTimeOut) {
  ManualClock clock;
  make();
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);
  sim->scriptMakeCall({Sim::hold(), Sim::reply(0), Sim::state(LINECALLSTATE_CONNECTED)});
  ASSERT_EQ(tapi->dial(), 1u);
  ASSERT_TRUE(logged("ZanTAPI::WaitForReply - waiting for the reply to request"));
  // The provider never replies: the wait ends at its time-out, reported as
  // aborted, and the call ends with that reason.
  ASSERT_TRUE(eventually([&] {
    // Each poll moves the clock 1000 forward until the reply's time-out passes.
    clock.advance(1000);
    return owner.count(ZANTAPI_EVENT_ENDED) == 1;
  }));
  EXPECT_TRUE(logged("ZanTAPI::WaitForReply - no reply to request"));
  EXPECT_TRUE(logged("ZanTAPI::makeCall - While Dialing, WaitForReply aborted."));
  // The call ends with reason 1 and detail 1.
  EXPECT_EQ(owner.first(ZANTAPI_EVENT_ENDED), ev(1, 1, 1, 0));
  EXPECT_EQ(owner.count(ZANTAPI_EVENT_CONNECTED), 0u);
}

// state, detail and privilege are sent as the third scripted state. events is the whole list the
// owner must get, and traced is a log text to find.
struct StateCase {
  const char* what;
  std::uint32_t state, detail, privilege;
  std::vector<Ev> events;
  const char* traced;  // nullptr: nothing to check
};

TEST_F(ZanTapiTest, CallStatesEndTheCallWithTheirReasonAndDetail) {
  const std::uint32_t DISC = LINECALLSTATE_DISCONNECTED;
  // p1 is the call state sent (BUSY 64, SPECIALINFO 128, DISCONNECTED 0x4000, PROCEEDING 0x200),
  // and p2 carries the detail. A disconnect passes its mode through, including 0x2000, which has
  // no name here, and busy-station mode gives 1. Idle with owner privilege gives a reset (0x40000)
  // and then an end, both carrying the privilege 4 as p3. An unknown privilege 8 also comes back
  // as p3.
  const StateCase cases[] = {
      {"busy", LINECALLSTATE_BUSY, LINEBUSYMODE_STATION, 0, {ev(1, 64, 1, 0)}, "EVENT 0x40020345"},
      {"special info", LINECALLSTATE_SPECIALINFO, 0, 0, {ev(1, 128, 0, 0)}, "Special Info"},
      {"normal", DISC, LINEDISCONNECTMODE_NORMAL, 0, {ev(1, 0x4000, 1, 0)}, "EVENT 0x40020346"},
      {"unknown", DISC, LINEDISCONNECTMODE_UNKNOWN, 0, {ev(1, 0x4000, 2, 0)},
       "Call state now Disconnected: Unknown reason; ending call"},
      {"reject", DISC, LINEDISCONNECTMODE_REJECT, 0, {ev(1, 0x4000, 4, 0)}, "EVENT 0x40020347"},
      {"picked up", DISC, LINEDISCONNECTMODE_PICKUP, 0, {ev(1, 0x4000, 8, 0)}, "Local phone picked up"},
      {"forwarded", DISC, LINEDISCONNECTMODE_FORWARDED, 0, {ev(1, 0x4000, 0x10, 0)}, "Disconnected: Forwarded"},
      {"busy mode", DISC, LINEDISCONNECTMODE_BUSY, 0, {ev(1, 0x4000, 0x20, 0)}, "EVENT 0x40020345"},
      {"no answer", DISC, LINEDISCONNECTMODE_NOANSWER, 0, {ev(1, 0x4000, 0x40, 0)}, "EVENT 0x40020349"},
      {"bad address", DISC, LINEDISCONNECTMODE_BADADDRESS, 0, {ev(1, 0x4000, 0x80, 0)}, "Bad Address"},
      {"unreachable", DISC, LINEDISCONNECTMODE_UNREACHABLE, 0, {ev(1, 0x4000, 0x100, 0)}, "Unreachable"},
      {"congestion", DISC, LINEDISCONNECTMODE_CONGESTION, 0, {ev(1, 0x4000, 0x200, 0)}, "Network Congestion"},
      {"incompatible", DISC, LINEDISCONNECTMODE_INCOMPATIBLE, 0, {ev(1, 0x4000, 0x400, 0)}, "Incompatible"},
      {"unavailable", DISC, LINEDISCONNECTMODE_UNAVAIL, 0, {ev(1, 0x4000, 0x800, 0)}, "Disconnected: Unavail"},
      {"no dial tone", DISC, LINEDISCONNECTMODE_NODIALTONE, 0, {ev(1, 0x4000, 0x1000, 0)}, "EVENT 0x4002034A"},
      {"other mode", DISC, 0x2000, 0, {ev(1, 0x4000, 0x2000, 0)},
       "Call state now Disconnected: LINECALLSTATE; Reason 2000; ending call"},
      {"idle", LINECALLSTATE_IDLE, 0, LINECALLPRIVILEGE_OWNER,
       {ev(0x40000, 1, 0, 4), ev(1, 1, 0, 4)}, "Call state now Idle"},
      {"unknown privilege", LINECALLSTATE_PROCEEDING, 0, 8, {ev(1, 0x200, 0, 8)}, "Unknown LINECALLPRIVILEGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Owner o;
    ZanTAPI t(Owner::onData, &o, nullptr);
    ASSERT_EQ(t.init(Owner::onEvent, &o, "Radio Modem", "5551234", 0), 1u);
    sim->scriptMakeCall({Sim::reply(0), Sim::state(LINECALLSTATE_DIALING), Sim::state(c.state, c.detail, c.privilege)});
    ASSERT_EQ(t.dial(), 1u);
    ASSERT_TRUE(o.waitFor(ZANTAPI_EVENT_ENDED));
    // Waits for the handle to be freed, so any late event is in the list before it is compared.
    ASSERT_TRUE(eventually([&] { return sim->lastCall().deallocated; }));
    auto got = o.all();
    ASSERT_EQ(got.size(), c.events.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.events[i]) << i;
    if (c.traced) {
      EXPECT_TRUE(logged(c.traced));
    }
    // Closes the line before the next row's object opens it.
    EXPECT_EQ(t.exit(0, 0, 0), 0u);
  }
}

// With only monitor privilege, a disconnect changes the call's state but neither ends nor drops
// the call.
TEST_F(ZanTapiTest, MonitorPrivilegeOnlyChangesTheState) {
  connectDialed();
  auto call = sim->lastCall().id;
  sim->sendCallState(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL, LINECALLPRIVILEGE_MONITOR);
  ASSERT_TRUE(logged("line given monitor privilege"));
  EXPECT_EQ(owner.count(ZANTAPI_EVENT_ENDED), 0u);
  EXPECT_EQ(sim->lastCall().drops, 0);
}

TEST_F(ZanTapiTest, LineStatesEndTheCall) {
  struct Case {
    const char* what;
    std::uint32_t state;
    std::uintptr_t p2, p3;
    Ev ended;
  };
  // p1 is the line-device state sent. The soft re-init names LINE_LINEDEVSTATE and maintenance in
  // p2 and p3, and it ends like plain maintenance (256). A hard re-init ends with 0x40000 and
  // passes its p3 of 5 through.
  const Case cases[] = {
      {"disconnected", LINEDEVSTATE_DISCONNECTED, 0, 0, ev(1, 8, 0, 0)},
      {"out of service", LINEDEVSTATE_OUTOFSERVICE, 0, 0, ev(1, 128, 0, 0)},
      {"maintenance", LINEDEVSTATE_MAINTENANCE, 0, 0, ev(1, 256, 0, 0)},
      {"soft re-init of maintenance", LINEDEVSTATE_REINIT, LINE_LINEDEVSTATE, LINEDEVSTATE_MAINTENANCE,
       ev(1, 256, 0, 0)},
      {"hard re-init", LINEDEVSTATE_REINIT, 0, 5, ev(1, 0x40000, 0, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No object is alive here, so nothing appends while the list is cleared.
    owner.events.clear();
    connectDialed();
    sim->sendLineDevState(device, c.state, c.p2, c.p3);
    ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_ENDED));
    EXPECT_EQ(owner.first(ZANTAPI_EVENT_ENDED), c.ended);
    EXPECT_TRUE(eventually([&] { return sim->lastCall().deallocated; }));
    // Destroys the object so the next row's connectDialed starts a fresh one.
    tapi.reset();
  }
  EXPECT_TRUE(logged("Soft REINIT: LINE_LINEDEVSTATE."));
  EXPECT_TRUE(logged("Tapi line configuration has changed, ending call"));
}

TEST_F(ZanTapiTest, ALineThatFailsWhileNoCallIsOnItIsReportedToTheOwner) {
  make();
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);
  // Initialised is not yet open: a state sent before the line is open
  // reaches no one.
  ASSERT_TRUE(eventually([&] {
    // init answers 0 once initialisation has finished, and openLines shows the line is open.
    return tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0) == 0u && sim->openLines(device) > 0;
  }));
  // A state that ends nothing without a call stays unreported...
  sim->sendLineDevState(device, LINEDEVSTATE_RINGING);
  // ...one that takes the line out of use is told as the line's end.
  sim->sendLineDevState(device, LINEDEVSTATE_OUTOFSERVICE);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_ENDED));
  EXPECT_EQ(owner.first(ZANTAPI_EVENT_ENDED), ev(1, 128, 0, 0));
  // Only the out-of-service end was reported; the ringing state produced nothing.
  EXPECT_EQ(owner.all().size(), 1u);
}

TEST_F(ZanTapiTest, ReinitialisedDialIsRetriedOnce) {
  make();
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);
  // The make-call is answered with LINEERR_REINIT. The object initialises again and makes the call
  // once more, which succeeds.
  sim->scriptMakeCall({Sim::reply(LINEERR_REINIT)});
  ASSERT_EQ(tapi->dial(), 1u);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_CONNECTED)) << trace.log();
  EXPECT_EQ(sim->callCount(TapiFunction::Initialize), 2);
  EXPECT_EQ(sim->callCount(TapiFunction::MakeCall), 2);
  ASSERT_EQ(tapi->hangup(0, 0, 0), 1u);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_ENDED, 2));

  // Failing again after the retry ends the call.
  sim->scriptMakeCall({Sim::reply(LINEERR_REINIT)});
  // Two re-init replies: the first attempt and its single retry both fail, making four make-calls
  // in all, and the last event is an end carrying 0x80000052.
  sim->scriptMakeCall({Sim::reply(LINEERR_REINIT)});
  owner.events.clear();
  ASSERT_EQ(tapi->dial(), 1u);
  ASSERT_TRUE(eventually([&] { return sim->callCount(TapiFunction::MakeCall) == 4; }));
  ASSERT_TRUE(eventually([&] {
    auto all = owner.all();
    return !all.empty() && all.back() == ev(1, 1, 0x80000052, 0);
  }));
  EXPECT_EQ(owner.count(ZANTAPI_EVENT_CONNECTED), 0u);
}

TEST_F(ZanTapiTest, OfferedCallsAreAnsweredOrRefused) {
  make();
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);
  ASSERT_TRUE(logged("ZanTAPI::initCall - Tapi initialized"));
  CallId incoming = sim->offerCall(device);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_CONNECTED));
  EXPECT_EQ(owner.first(ZANTAPI_EVENT_CONNECTED), ev(256, 1, 0, 0));  // through ACCEPTED: incoming

  // A second offer during the call is dropped; the first call goes on.
  CallId second = sim->offerCall(device);
  // Finds a call by id in the simulation's list, or returns an empty record.
  auto record = [&](CallId id) {
    for (const auto& c : sim->calls()) {
      if (c.id == id) return c;
    }
    return Sim::CallRecord{};
  };
  // The second offer is dropped without being answered. After its IDLE state its handle is freed,
  // while the first call still carries data and no further event reaches the owner.
  ASSERT_TRUE(eventually([&] { return record(second).drops == 1; }));
  EXPECT_EQ(record(second).answers, 0);
  sim->sendCallState(second, LINECALLSTATE_IDLE);
  ASSERT_TRUE(eventually([&] { return record(second).deallocated; }));
  const unsigned char b[] = {'o', 'k'};
  EXPECT_EQ(tapi->write(b, 2), 0);
  EXPECT_EQ(pty.readSome(2), "ok");
  EXPECT_EQ(record(incoming).drops, 0);
  EXPECT_EQ(owner.all().size(), 1u);
}

TEST_F(ZanTapiTest, AnOfferNotAnsweredIsFreedWhenIdle) {
  make();
  // With answering disabled, the offer is ignored. Its IDLE state frees it with no answer or drop,
  // and the owner gets an end and then a reset, both with p1 1.
  tapi->disableAnswerCall();
  ASSERT_EQ(tapi->init(Owner::onEvent, &owner, "Radio Modem", "5551234", 0), 1u);
  ASSERT_TRUE(logged("ZanTAPI::initCall - Tapi initialized"));
  CallId offer = sim->offerCall(device);
  ASSERT_TRUE(logged("call ignored since call answer is disabled"));
  sim->sendCallState(offer, LINECALLSTATE_IDLE);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_RESET));
  auto calls = sim->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].answers, 0);
  EXPECT_EQ(calls[0].drops, 0);
  EXPECT_TRUE(calls[0].deallocated);
  EXPECT_EQ(owner.all(), (std::vector<Ev>{ev(1, 1, 0, 0), ev(0x40000, 1, 0, 0)}));
}

TEST_F(ZanTapiTest, ConnectedTwiceOpensOnePort) {
  connectDialed();
  sim->sendCallState(sim->lastCall().id, LINECALLSTATE_CONNECTED);
  // Waiting for the ringing state's log line, sent after the repeated CONNECTED, gives the earlier
  // message time to be handled before the counts are read.
  sim->sendLineDevState(device, LINEDEVSTATE_RINGING);
  ASSERT_TRUE(logged("ZanTAPI::DoLineDevState - Line Ringing."));
  EXPECT_EQ(owner.count(ZANTAPI_EVENT_CONNECTED), 1u);
  EXPECT_EQ(sim->lastCall().deviceOpens, 1);
}

TEST_F(ZanTapiTest, TakeOverFailuresCloseTheDeviceOnceAndEndTheCall) {
  struct Case {
    const char* what;
    std::function<void(Sim&)> setup;
    std::uint32_t error;
    int opens;   // attempts to open the call's device
    int closes;  // devices closed on the line afterwards
  };
  // For the third row, holds the terminal open from outside; it is released after each row.
  std::unique_ptr<SerialDevice> blocker;
  // Three ways taking over the call's device can fail: the read thread cannot start, the device id
  // cannot be got (so nothing is opened), or the device is held elsewhere. Each ends with p1 256
  // and its error.
  const Case cases[] = {
      {"no read thread", [](Sim&) { Thread::failNextStartForTest(); }, ERROR_NOT_ENOUGH_MEMORY, 1, 1},
      {"no device id", [](Sim& s) { s.failNext(TapiFunction::GetID, LINEERR_NOMEM); }, 0x80000044, 0, 0},
      {"device held elsewhere",
       [&](Sim&) {
         DWORD err;
         blocker = SerialDevice::open(pty.path(), &err);
       },
       0x80000048, 1, 1 /* the other holder's, at its reset */},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owner.events.clear();
    make();
    const int closes = line->closeCount();
    c.setup(*sim);
    ASSERT_EQ(tapi->initFakeTAPI(Owner::onEvent, &owner, "Radio Modem", 0), 1u);
    // Reported even in pass-through mode, where a hang-up is otherwise silent.
    ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_ENDED));
    EXPECT_EQ(owner.first(ZANTAPI_EVENT_ENDED), ev(1, 256, c.error, 0));
    EXPECT_EQ(owner.count(ZANTAPI_EVENT_CONNECTED), 0u);
    EXPECT_EQ(sim->lastCall().deviceOpens, c.opens);
    blocker.reset();
    tapi.reset();
    // Once the object is gone, the line shows exactly the closes the row expects.
    EXPECT_EQ(line->closeCount(), closes + c.closes);
  }
}

TEST_F(ZanTapiTest, HangUpWhileBytesArriveAndWritesWait) {
  connectPassThrough();
  std::atomic<bool> stop{false};
  // The feeder keeps writing 700-byte chunks into the master side, and the drainer keeps reading
  // what the object sends. The hang-up therefore runs while data flows both ways.
  std::thread feeder([&] {
    const std::string chunk = pattern(700);
    while (!stop) {
      if (::write(pty.master(), chunk.data(), chunk.size()) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread drainer([&] {
    char buf[4096];
    while (!stop) {
      if (::read(pty.master(), buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<int> writeResult{-1};
  std::thread writer([&] {
    const std::string chunk = pattern(4096);
    for (;;) {
      // Writes 4096 bytes at a time until write answers nonzero, which happens once the call is
      // gone.
      unsigned short r = tapi->write(reinterpret_cast<const unsigned char*>(chunk.data()), 4096);
      if (r != 0) {
        writeResult = r;
        return;
      }
      // A driver writes a frame at a time; a loop without a pause would
      // hold the modem line's lock nearly always and starve its thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // More than 10000 bytes received shows traffic is flowing before the hang-up.
  ASSERT_TRUE(eventually([&] { return owner.byteCount() > 10000; }));
  EXPECT_EQ(tapi->hangup(0, 0, 0), 1u);
  writer.join();
  EXPECT_EQ(writeResult.load(), 80);  // the call is gone
  stop = true;
  feeder.join();
  drainer.join();
  EXPECT_TRUE(eventually([&] { return sim->lastCall().drops == 1; }));
  EXPECT_EQ(tapi->exit(0, 0, 0), 0u);
}

TEST_F(ZanTapiTest, HangUpWaitsOutAWriteNobodyReads) {
  ManualClock clock;
  connectPassThrough();
  std::atomic<int> writeResult{-1};
  std::thread writer([&] {
    // Nobody reads the master side, so the 64 KiB write blocks once the terminal's buffer is full.
    const std::string big = pattern(64 * 1024);
    writeResult = tapi->write(reinterpret_cast<const unsigned char*>(big.data()), static_cast<unsigned>(big.size()));
  });
  // One byte arriving within the short wait shows the write has started.
  ASSERT_TRUE(eventually([&] { return pty.readSome(1, 10).size() == 1; }));
  std::thread hanger([&] { EXPECT_EQ(tapi->hangup(0, 0, 0), 1u); });
  // The write holds the line until its time-out; then the hang-up runs.
  ASSERT_TRUE(eventually([&] {
    // Each poll moves the clock 100000 forward, until the blocked write's time-out passes.
    clock.advance(100000);
    return writeResult.load() != -1;
  }));
  writer.join();
  hanger.join();
  // The timed-out write answers 4. Only then does the waiting hang-up drop the call.
  EXPECT_EQ(writeResult.load(), 4);
  EXPECT_TRUE(eventually([&] { return sim->lastCall().drops == 1; }));
}

TEST_F(ZanTapiTest, LineMessagesGoToTheInstanceTheyName) {
  connectDialed();
  Owner otherOwner;
  auto other = std::make_unique<ZanTAPI>(Owner::onData, &otherOwner, nullptr);
  // The newest object becomes the current instance. The out-of-service state still reaches the
  // first object's owner, because it belongs to that object's line.
  EXPECT_EQ(zantapi_detail::g_currentInstance.load(), other.get());
  sim->sendLineDevState(device, LINEDEVSTATE_OUTOFSERVICE);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_ENDED));
  EXPECT_EQ(owner.first(ZANTAPI_EVENT_ENDED), ev(1, 128, 0, 0));
  EXPECT_TRUE(otherOwner.all().empty());
  // Deleting the older object leaves the newer one as the current instance.
  tapi.reset();
  EXPECT_EQ(zantapi_detail::g_currentInstance.load(), other.get());
  other.reset();
  EXPECT_EQ(zantapi_detail::g_currentInstance.load(), nullptr);
}

TEST_F(ZanTapiTest, PassThroughOverTheSerialProvider) {
  // The provider for real use: a line name mapped to a serial device.
  setTelephonyProvider(std::make_shared<SerialTelephony>(
      std::vector<SerialTelephony::Entry>{{"Radio Modem", pty.path()}}));
  make();
  ASSERT_EQ(tapi->initFakeTAPI(Owner::onEvent, &owner, "Radio Modem", 0), 1u);
  ASSERT_TRUE(owner.waitFor(ZANTAPI_EVENT_CONNECTED));
  const std::string out = pattern(2000);
  EXPECT_EQ(tapi->write(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned>(out.size())), 0);
  EXPECT_EQ(pty.readSome(out.size()), out);
  // Seven bytes of plain data from the modem's side, checked only by their count.
  ASSERT_TRUE(pty.writeAll("CONNECT"));
  ASSERT_TRUE(eventually([&] { return owner.byteCount() == 7; }));
  const int closes = line->closeCount();
  EXPECT_EQ(tapi->hangup(0, 0, 0), 1u);
  ASSERT_TRUE(eventually([&] { return line->closeCount() == closes + 1; }));
  // The port closes before the hang-up has finished; a further hang-up
  // answers 1 until then and 0 (with an ended event) once no call is left.
  ASSERT_TRUE(eventually([&] { return tapi->hangup(0, 0, 0) == 0; }));
  EXPECT_EQ(owner.count(ZANTAPI_EVENT_ENDED), 1u);
  EXPECT_EQ(tapi->exit(0, 0, 0), 0u);
  EXPECT_EQ(owner.count(ZANTAPI_EVENT_ENDED), 2u);  // from exit too, with no call left
}


}  // namespace
