/*
 * Tests the TAPI-style line layer against a simulated provider whose single line device is one end
 * of a pseudo-terminal pair, and also the serial provider built from a settings file. lineOpen
 * receives a LineRecorder address as the callback instance, and callback casts that address back
 * to record each message. Callbacks run only when the initialising thread pumps its queue, so
 * tests call pumpUntil or pumpAll before checking what arrived. Variable-size results follow the
 * dwTotalSize, dwNeededSize and dwUsedSize protocol and are exercised with buffers from buffer().
 * The Tapi fixture installs the provider in SetUp and removes it in TearDown.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "plat/message.h"
#include "plat/serialhandle.h"
#include "plat/serialtapi.h"
#include "plat/simline.h"
#include "plat/simtapi.h"
#include "plat/tapi.h"
#include "plat/thread.h"
#include "zantest/pty_pair.h"

using namespace plat;
using zantest::PtyPair;

namespace {

// One recorded callback, including the id of the thread it ran on, which lets tests confirm that
// delivery happens on the pumping thread.
struct Received {
  DWORD hDevice;
  DWORD message;
  std::uintptr_t p1, p2, p3;
  std::uint32_t thread;
};

// The messages one line (one callback instance) received.
struct LineRecorder {
  std::vector<Received> got;
  size_t count(DWORD message) const {
    size_t n = 0;
    // Adding the comparison result counts each matching message as one.
    for (const auto& r : got) n += r.message == message;
    return n;
  }
  // Searches from the back, so the most recent message of that kind is returned, or null if there
  // is none.
  const Received* last(DWORD message) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
      if (it->message == message) return &*it;
    }
    return nullptr;
  }
};

// Collects the callbacks that arrive with a zero instance. It is global, so TearDown clears it.
LineRecorder g_noInstance;

void callback(DWORD hDevice, DWORD message, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t p2,
              std::uintptr_t p3) {
  // instance is the value given to lineOpen, here always a LineRecorder address; zero falls back
  // to the global recorder.
  auto* r = instance ? reinterpret_cast<LineRecorder*>(instance) : &g_noInstance;
  r->got.push_back({hDevice, message, p1, p2, p3, currentThreadId()});
}

// Pumps this thread's messages until pred holds (real-time bound).
template <class Pred>
bool pumpUntil(Pred pred, int ms = 10000) {
  // A steady-clock deadline, so a provider that never posts fails the test after ms instead of
  // hanging.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    Msg m;
    while (peekMessage(m, PM_REMOVE)) dispatchMessage(m);
    // Checked after draining, so messages already queued count before any waiting.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    // With no objects, this is a pure message wait of at most 5 ms, ending early when input
    // arrives for this thread.
    msgWaitForMultiple({}, false, 5, QS_ALLINPUT);
  }
}

// Dispatches only what is already queued and never waits, so tests use it to show that something
// did not arrive.
void pumpAll() {
  Msg m;
  while (peekMessage(m, PM_REMOVE)) dispatchMessage(m);
}

template <class T>
T sized() {
  T t{};
  t.dwTotalSize = sizeof(T);
  return t;
}

template <class T>
std::vector<std::uint64_t> buffer(size_t bytes, T*& out) {
  // Rounds up to whole 8-byte words so the cast struct is 8-byte aligned. For example, 1060 bytes
  // becomes 133 words (1064 bytes), while dwTotalSize stays 1060. out is valid only while the
  // returned vector lives.
  std::vector<std::uint64_t> b((bytes + 7) / 8, 0);
  out = reinterpret_cast<T*>(b.data());
  out->dwTotalSize = static_cast<DWORD>(bytes);
  return b;
}

class Tapi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    sim = std::make_shared<SimulatedTelephony>();
    SimulatedTelephony::LineSpec spec;
    spec.info.name = "Radio Modem";
    spec.devicePath = pty.path();
    // addLine returns the device index that the fixture's calls use.
    device = sim->addLine(spec);
    setTelephonyProvider(sim);
  }
  void TearDown() override {
    // app is zero when a test never initialised, or when it shut the app down itself and cleared
    // the handle.
    if (app) lineShutdown(app);
    pumpAll();
    setTelephonyProvider(nullptr);
    g_noInstance.got.clear();
  }
  void initialize() {
    DWORD devs = 0;
    ASSERT_EQ(lineInitialize(&app, nullptr, callback, "test", &devs), 0);
    EXPECT_EQ(devs, sim->deviceCount());
  }
  // Defaults to owner plus monitor privileges. The recorder's address becomes the callback
  // instance, so r must outlive the messages sent to this line.
  HLINE open(LineRecorder& r, DWORD privileges = LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR) {
    HLINE line = 0;
    EXPECT_EQ(lineOpen(app, device, &line, 0x00020000, 0, reinterpret_cast<std::uintptr_t>(&r), privileges,
                       LINEMEDIAMODE_DATAMODEM, nullptr),
              0);
    return line;
  }

  PtyPair pty;
  std::shared_ptr<SimulatedTelephony> sim;
  DWORD device = 0;
  HLINEAPP app = 0;
};

TEST(TapiNoProvider, EveryCallIsOperationUnavailable) {
  setTelephonyProvider(nullptr);
  // Handle arguments are the arbitrary value 1, never issued by lineInitialize, yet each call
  // still reports the operation as unavailable.
  HLINEAPP app = 0;
  HLINE line = 0;
  HCALL call = 0;
  DWORD n = 0;
  auto caps = sized<LINEDEVCAPS>();
  auto acaps = sized<LINEADDRESSCAPS>();
  auto ast = sized<LINEADDRESSSTATUS>();
  auto tr = sized<LINETRANSLATEOUTPUT>();
  auto cst = sized<LINECALLSTATUS>();
  auto ci = sized<LINECALLINFO>();
  auto vs = sized<VARSTRING>();
  // Pins LINEERR_OPERATIONUNAVAIL to this literal and checks that it reads as negative once held
  // in a signed LONG.
  const LONG unavail = static_cast<LONG>(0x80000049u);
  EXPECT_EQ(unavail, LINEERR_OPERATIONUNAVAIL);
  EXPECT_LT(unavail, 0);
  const LONG results[] = {
      lineInitialize(&app, nullptr, callback, "x", &n),
      lineShutdown(1),
      lineNegotiateAPIVersion(1, 0, 0x10003, 0x20000, &n, nullptr),
      lineGetDevCaps(1, 0, 0x20000, 0, &caps),
      lineGetAddressCaps(1, 0, 0, 0x20000, 0, &acaps),
      lineOpen(1, 0, &line, 0x20000, 0, 0, LINECALLPRIVILEGE_NONE, LINEMEDIAMODE_DATAMODEM, nullptr),
      lineClose(1),
      lineSetStatusMessages(1, 0, 0),
      lineGetAddressStatus(1, 0, &ast),
      lineTranslateAddress(1, 0, 0x20000, "123", 0, 0, &tr),
      lineMakeCall(1, &call, "123", 0, nullptr),
      lineAnswer(1, nullptr, 0),
      lineDrop(1, nullptr, 0),
      lineDeallocateCall(1),
      lineGetCallStatus(1, &cst),
      lineGetCallInfo(1, &ci),
      lineGetID(1, 0, 1, LINECALLSELECT_CALL, &vs, "comm/datamodem"),
  };
  // The index in the message names which call in the list gave the wrong result.
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], unavail) << "function " << i;
}

TEST_F(Tapi, DeviceCapsGrowToTheNeededSizeAndCarryTheNameInItsFormat) {
  SimulatedTelephony::LineSpec unicode;
  // The name is given as raw UTF-16LE bytes with no terminator, and the reported size of 8 shows a
  // 2-byte terminator added after the six bytes.
  unicode.info.name = std::string("M\0o\0d\0", 6);
  unicode.info.stringFormat = STRINGFORMAT_UNICODE;
  DWORD uniDev = sim->addLine(unicode);
  SimulatedTelephony::LineSpec unnamed;
  unnamed.info.hasName = false;
  DWORD noNameDev = sim->addLine(unnamed);
  initialize();

  LINEDEVCAPS* caps;
  auto small = buffer(sizeof(LINEDEVCAPS) - 1, caps);
  // One byte short of the fixed part is rejected outright, not partly filled.
  EXPECT_EQ(lineGetDevCaps(app, device, 0x20000, 0, caps), LINEERR_STRUCTURETOOSMALL);

  auto fixed = buffer(sizeof(LINEDEVCAPS), caps);
  // Exactly the fixed part succeeds but leaves out the name. dwNeededSize is the fixed size plus
  // 12, which is "Radio Modem"'s 11 characters plus a terminator.
  ASSERT_EQ(lineGetDevCaps(app, device, 0x20000, 0, caps), 0);
  EXPECT_EQ(caps->dwNeededSize, sizeof(LINEDEVCAPS) + 12);
  EXPECT_EQ(caps->dwUsedSize, sizeof(LINEDEVCAPS));
  EXPECT_EQ(caps->dwLineNameSize, 0u);
  EXPECT_EQ(caps->dwMediaModes, LINEMEDIAMODE_DATAMODEM);

  // A second call with dwNeededSize bytes receives the full name, and every byte of the buffer is
  // used.
  auto big = buffer(caps->dwNeededSize, caps);
  ASSERT_EQ(lineGetDevCaps(app, device, 0x20000, 0, caps), 0);
  EXPECT_EQ(caps->dwUsedSize, caps->dwNeededSize);
  EXPECT_EQ(caps->dwStringFormat, STRINGFORMAT_ASCII);
  EXPECT_STREQ(reinterpret_cast<char*>(caps) + caps->dwLineNameOffset, "Radio Modem");
  EXPECT_EQ(caps->dwLineNameSize, 12u);

  auto uni = buffer(1264, caps);
  ASSERT_EQ(lineGetDevCaps(app, uniDev, 0x20000, 0, caps), 0);
  EXPECT_EQ(caps->dwStringFormat, STRINGFORMAT_UNICODE);
  EXPECT_EQ(caps->dwLineNameSize, 8u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(caps) + caps->dwLineNameOffset, u"Mod", 8), 0);

  auto none = buffer(1264, caps);
  // A line without a name reports both size and offset as zero, so callers must not read at the
  // offset.
  ASSERT_EQ(lineGetDevCaps(app, noNameDev, 0x20000, 0, caps), 0);
  EXPECT_EQ(caps->dwLineNameSize, 0u);
  EXPECT_EQ(caps->dwLineNameOffset, 0u);

  EXPECT_EQ(lineGetDevCaps(app, 99, 0x20000, 0, caps), LINEERR_BADDEVICEID);
  EXPECT_EQ(lineGetDevCaps(app + 1000, device, 0x20000, 0, caps), LINEERR_INVALAPPHANDLE);
}

TEST_F(Tapi, VersionNegotiation) {
  initialize();
  struct Case {
    DWORD low, high;
    LONG result;
    DWORD version;
  };
  // The rows imply support from 0x00010003 to 0x00020000, with the highest version in the overlap
  // chosen. For example, 0x00010004 to 0x00030000 gives 0x00020000, while a range lying wholly
  // above or below fails.
  const Case cases[] = {
      {0x00010003, 0x00020000, 0, 0x00020000},
      {0x00010004, 0x00030000, 0, 0x00020000},
      {0x00010003, 0x00010004, 0, 0x00010004},
      {0x00020001, 0x00030000, LINEERR_INCOMPATIBLEAPIVERSION, 0},
      {0x00010000, 0x00010002, LINEERR_INCOMPATIBLEAPIVERSION, 0},
  };
  for (const auto& c : cases) {
    DWORD v = 0;
    LINEEXTENSIONID ext;
    EXPECT_EQ(lineNegotiateAPIVersion(app, device, c.low, c.high, &v, &ext), c.result) << std::hex << c.high;
    if (c.result == 0) {
      EXPECT_EQ(v, c.version);
    }
  }
}

TEST_F(Tapi, PassThroughCallHandsOverTheSerialDevice) {
  initialize();
  LineRecorder rec;
  HLINE line = open(rec);
  ASSERT_NE(line, 0u);

  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
  params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
  HCALL call = 0;
  // Asynchronous: a positive request id comes back now, and completion arrives later as LINE_REPLY
  // with p1 equal to that id and p2 equal to the result.
  LONG request = lineMakeCall(line, &call, "", 0, &params);
  ASSERT_GT(request, 0);
  ASSERT_NE(call, 0u);
  EXPECT_EQ(sim->lastCall().request.bearerMode, LINEBEARERMODE_PASSTHROUGH);

  // Nothing arrives until this thread pumps; then on this thread, in order.
  EXPECT_TRUE(rec.got.empty());
  ASSERT_TRUE(pumpUntil([&] { return rec.count(LINE_CALLSTATE) == 1; }));
  // Exactly two messages, in order: the reply, then the call's CONNECTED state with the call
  // handle in hDevice.
  ASSERT_EQ(rec.got.size(), 2u);
  EXPECT_EQ(rec.got[0].message, LINE_REPLY);
  EXPECT_EQ(rec.got[0].p1, static_cast<std::uintptr_t>(request));
  EXPECT_EQ(rec.got[0].p2, 0u);
  EXPECT_EQ(rec.got[1].hDevice, call);
  EXPECT_EQ(rec.got[1].p1, LINECALLSTATE_CONNECTED);
  for (const auto& r : rec.got) EXPECT_EQ(r.thread, currentThreadId());

  // A buffer too small for the answer hands nothing over.
  VARSTRING* vs;
  auto small = buffer(sizeof(VARSTRING) + 4, vs);
  // The call still returns 0 but reports only dwNeededSize. The simulator's deviceOpens staying 0
  // shows that no device was opened for a buffer that cannot carry its handle.
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm/datamodem"), 0);
  EXPECT_GT(vs->dwNeededSize, vs->dwTotalSize);
  EXPECT_EQ(vs->dwStringSize, 0u);
  EXPECT_EQ(sim->lastCall().deviceOpens, 0);

  auto big = buffer(1048, vs);
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm/datamodem"), 0);
  EXPECT_EQ(vs->dwStringFormat, STRINGFORMAT_BINARY);
  SerialHandle handle = kNoSerialHandle;
  // The binary string is a SerialHandle followed by the NUL-terminated device path. It is copied
  // out with memcpy because its offset carries no alignment guarantee.
  ASSERT_EQ(vs->dwStringSize, sizeof handle + pty.path().size() + 1);
  std::memcpy(&handle, reinterpret_cast<char*>(vs) + vs->dwStringOffset, sizeof handle);
  ASSERT_NE(handle, kNoSerialHandle);
  // Moves ownership of the opened device to the caller.
  std::unique_ptr<SerialDevice> dev = takeSerialDevice(handle);
  ASSERT_NE(dev, nullptr);
  // Taken once: the handle finds nothing after that.
  EXPECT_EQ(takeSerialDevice(handle), nullptr);
  EXPECT_EQ(dev->path(), pty.path());
  EXPECT_STREQ(reinterpret_cast<char*>(vs) + vs->dwStringOffset + sizeof handle, pty.path().c_str());
  DWORD written = 0;
  // write returns 0 on success, and the bytes then appear at the other end of the pty.
  ASSERT_EQ(dev->write(reinterpret_cast<const BYTE*>("AT"), 2, written), 0u);
  EXPECT_EQ(pty.readSome(2), "AT");

  auto name = buffer(1048, vs);
  // A line-level query for the port name returns the path as ASCII, and an unsupported device
  // class is rejected.
  ASSERT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, vs, "comm/datamodem/portname"), 0);
  EXPECT_EQ(vs->dwStringFormat, STRINGFORMAT_ASCII);
  EXPECT_STREQ(reinterpret_cast<char*>(vs) + vs->dwStringOffset, pty.path().c_str());
  EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, vs, "wave/in"), LINEERR_INVALDEVICECLASS);

  // The drop is asynchronous too. The idle state arrives as a second call-state message, and after
  // deallocation the call handle is no longer accepted.
  LONG drop = lineDrop(call, nullptr, 0);
  ASSERT_GT(drop, 0);
  ASSERT_TRUE(pumpUntil([&] { return rec.count(LINE_CALLSTATE) == 2; }));
  EXPECT_EQ(rec.last(LINE_CALLSTATE)->p1, LINECALLSTATE_IDLE);
  LINECALLSTATUS* st;
  auto stb = buffer(1060, st);
  ASSERT_EQ(lineGetCallStatus(call, st), 0);
  EXPECT_EQ(st->dwCallState, LINECALLSTATE_IDLE);
  ASSERT_EQ(lineDeallocateCall(call), 0);
  EXPECT_TRUE(sim->lastCall().deallocated);
  EXPECT_EQ(lineGetCallStatus(call, st), LINEERR_INVALCALLHANDLE);
}

TEST_F(Tapi, ScriptedProgressWithHeldAndMissingReplies) {
  initialize();
  LineRecorder rec;
  HLINE line = open(rec);
  // hold stops the script until proceed(); then come a reply of 0, DIALING, and BUSY with its busy
  // mode. The pumpAll before proceed shows that nothing arrives while the script is held, and
  // proceed returns false once nothing is held.
  sim->scriptMakeCall({SimulatedTelephony::hold(), SimulatedTelephony::reply(0),
                       SimulatedTelephony::state(LINECALLSTATE_DIALING),
                       SimulatedTelephony::state(LINECALLSTATE_BUSY, LINEBUSYMODE_STATION, 0)});
  HCALL call = 0;
  LONG request = lineMakeCall(line, &call, "5551234", 0, nullptr);
  ASSERT_GT(request, 0);
  EXPECT_EQ(sim->lastCall().number, "5551234");
  pumpAll();
  EXPECT_TRUE(rec.got.empty());
  ASSERT_TRUE(sim->proceed());
  ASSERT_TRUE(pumpUntil([&] { return rec.count(LINE_CALLSTATE) == 2; }));
  EXPECT_EQ(rec.last(LINE_CALLSTATE)->p1, LINECALLSTATE_BUSY);
  EXPECT_EQ(rec.last(LINE_CALLSTATE)->p2, LINEBUSYMODE_STATION);
  EXPECT_FALSE(sim->proceed());

  // A drop whose reply never comes.
  sim->scriptDrop({});
  // The empty drop script gives a request id but never a reply, so LINE_REPLY stays at the one
  // from lineMakeCall.
  ASSERT_GT(lineDrop(call, nullptr, 0), 0);
  pumpAll();
  EXPECT_EQ(rec.count(LINE_REPLY), 1u);
}

TEST_F(Tapi, OfferedCallsGoToTheOwnerLine) {
  initialize();
  LineRecorder monitor;
  LineRecorder owner;
  open(monitor, LINECALLPRIVILEGE_MONITOR);
  open(owner, LINECALLPRIVILEGE_OWNER);
  // Only the owner line hears of the offered call, with the privilege in p3, and the monitor-only
  // line gets nothing.
  CallId id = sim->offerCall(device);
  ASSERT_TRUE(pumpUntil([&] { return owner.count(LINE_CALLSTATE) == 1; }));
  const Received* offer = owner.last(LINE_CALLSTATE);
  EXPECT_EQ(offer->p1, LINECALLSTATE_OFFERING);
  EXPECT_EQ(offer->p3, LINECALLPRIVILEGE_OWNER);
  EXPECT_TRUE(monitor.got.empty());

  // The call handle arrives as hDevice of the OFFERING message, and answering leads to CONNECTED
  // as the third call state.
  HCALL call = static_cast<HCALL>(offer->hDevice);
  ASSERT_GT(lineAnswer(call, nullptr, 0), 0);
  ASSERT_TRUE(pumpUntil([&] { return owner.count(LINE_CALLSTATE) == 3; }));
  EXPECT_EQ(owner.last(LINE_CALLSTATE)->p1, LINECALLSTATE_CONNECTED);
  sim->sendCallInfo(id, LINECALLINFOSTATE_RATE);
  ASSERT_TRUE(pumpUntil([&] { return owner.count(LINE_CALLINFO) == 1; }));
  EXPECT_EQ(owner.last(LINE_CALLINFO)->p1, LINECALLINFOSTATE_RATE);
}

TEST_F(Tapi, LineEventsFollowTheStatusMessagesAndCloseKillsTheHandle) {
  initialize();
  LineRecorder rec;
  HLINE line = open(rec);
  sim->sendLineDevState(device, LINEDEVSTATE_RINGING);
  // The extra arguments come through unchanged as p2 and p3.
  sim->sendLineDevState(device, LINEDEVSTATE_REINIT, LINE_LINEDEVSTATE, LINEDEVSTATE_MAINTENANCE);
  ASSERT_TRUE(pumpUntil([&] { return rec.count(LINE_LINEDEVSTATE) == 1; }));
  // Drains again after the predicate holds, so a second message such as RINGING would have been
  // counted before the assert.
  pumpAll();
  ASSERT_EQ(rec.count(LINE_LINEDEVSTATE), 1u);  // REINIT always; RINGING not asked for
  EXPECT_EQ(rec.got[0].p1, LINEDEVSTATE_REINIT);
  EXPECT_EQ(rec.got[0].p2, LINE_LINEDEVSTATE);
  EXPECT_EQ(rec.got[0].p3, LINEDEVSTATE_MAINTENANCE);

  // Enabling every device state except TRANSLATECHANGE lets RINGING through.
  ASSERT_EQ(lineSetStatusMessages(line, LINEDEVSTATE_ALL & ~LINEDEVSTATE_TRANSLATECHANGE, LINEADDRESSSTATE_ALL), 0);
  sim->sendLineDevState(device, LINEDEVSTATE_RINGING);
  ASSERT_TRUE(pumpUntil([&] { return rec.count(LINE_LINEDEVSTATE) == 2; }));

  SimulatedTelephony::LineSpec extra;
  extra.info.name = "Second";
  // A line created while the app runs is announced by LINE_CREATE, with the new device index in
  // p1.
  DWORD created = sim->createLine(extra);
  ASSERT_TRUE(pumpUntil([&] { return rec.count(LINE_CREATE) == 1; }));
  EXPECT_EQ(rec.last(LINE_CREATE)->p1, created);

  // A close started by the provider reaches the line as LINE_CLOSE, and afterwards the handle is
  // rejected.
  sim->sendLineClose(device);
  ASSERT_TRUE(pumpUntil([&] { return rec.count(LINE_CLOSE) == 1; }));
  EXPECT_EQ(rec.last(LINE_CLOSE)->hDevice, line);
  EXPECT_EQ(lineClose(line), LINEERR_INVALLINEHANDLE);
}

TEST_F(Tapi, ChosenErrorsAndCallCounts) {
  // The next two Initialize calls fail with the chosen error. callCount includes failed calls,
  // which is why it reports 3 Initialize and 2 Open.
  sim->failNext(TapiFunction::Initialize, LINEERR_REINIT, 2);
  DWORD devs = 0;
  EXPECT_EQ(lineInitialize(&app, nullptr, callback, "t", &devs), LINEERR_REINIT);
  EXPECT_EQ(lineInitialize(&app, nullptr, callback, "t", &devs), LINEERR_REINIT);
  initialize();
  sim->failNext(TapiFunction::Open, LINEERR_ALLOCATED);
  HLINE line = 0;
  LineRecorder rec;
  EXPECT_EQ(lineOpen(app, device, &line, 0x20000, 0, reinterpret_cast<std::uintptr_t>(&rec),
                     LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, nullptr),
            LINEERR_ALLOCATED);
  // A failed open leaves no line open on the device.
  EXPECT_EQ(sim->openLines(device), 0);
  line = open(rec);
  EXPECT_EQ(sim->openLines(device), 1);
  EXPECT_EQ(sim->callCount(TapiFunction::Initialize), 3);
  EXPECT_EQ(sim->callCount(TapiFunction::Open), 2);

  sim->setTranslation(LINEERR_INVALADDRESS, "", "");
  LINETRANSLATEOUTPUT* out;
  auto b = buffer(1064, out);
  EXPECT_EQ(lineTranslateAddress(app, device, 0x20000, "123", 0, LINETRANSLATEOPTION_CANCELCALLWAITING, out),
            LINEERR_INVALADDRESS);
  // With the forced error cleared, the default translation returns the number unchanged in both
  // strings.
  sim->resetTranslation();
  ASSERT_EQ(lineTranslateAddress(app, device, 0x20000, "555 1234", 0, 0, out), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(out) + out->dwDisplayableStringOffset, "555 1234");
  EXPECT_STREQ(reinterpret_cast<char*>(out) + out->dwDialableStringOffset, "555 1234");
}

TEST_F(Tapi, ShutdownFromAnotherThreadStopsDeliveryAndClosesLines) {
  initialize();
  LineRecorder rec;
  open(rec);
  sim->sendLineDevState(device, LINEDEVSTATE_REINIT);
  HLINEAPP a = app;
  // Shuts down from another thread. app is cleared so TearDown does not shut down again. The
  // REINIT was sent before shutdown but is never delivered, and a second shutdown finds the handle
  // invalid.
  std::thread([a] { EXPECT_EQ(lineShutdown(a), 0); }).join();
  app = 0;
  pumpAll();
  EXPECT_TRUE(rec.got.empty());
  EXPECT_EQ(sim->openLines(device), 0);
  EXPECT_EQ(lineShutdown(a), LINEERR_INVALAPPHANDLE);
}

TEST(SerialTelephony, SettingsFileParsing) {
  // The input shows the rules. Lines starting with '#' or ';' are ignored, and surrounding spaces
  // and the CR are trimmed. A line is dropped if it has no '=', an empty name or value, or a value
  // not starting with '/'. A repeated name keeps its first path.
  auto entries = SerialTelephony::parse(
      "# comment\n"
      "[Lines]\n"
      "  Radio Modem = /dev/ttyUSB0  \r\n"
      "; another\n"
      "no equals sign\n"
      "Relative=dev/ttyS0\n"
      "=/dev/ttyS1\n"
      "Empty=\n"
      "Radio Modem=/dev/ttyS9\n"
      "Second=/dev/ttyS2\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Radio Modem");
  EXPECT_EQ(entries[0].path, "/dev/ttyUSB0");
  EXPECT_EQ(entries[1].name, "Second");
  EXPECT_EQ(entries[1].path, "/dev/ttyS2");
}

TEST(SerialTelephony, PassThroughCallOpensTheConfiguredDevice) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  char dir[] = "/tmp/serialtapiXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/telephony.ini";
  std::ofstream(file) << "Modem One = " << pty.path() << "\n";
  DWORD err = 1;
  // The provider reads the file here, so the file and directory can be removed before it is
  // installed. err receives 0 on success or ERROR_FILE_NOT_FOUND.
  auto provider = SerialTelephony::fromFile(file, &err);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(SerialTelephony::fromFile(std::string(dir) + "/missing.ini", &err), nullptr);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  ::unlink(file.c_str());
  ::rmdir(dir);
  setTelephonyProvider(provider);

  HLINEAPP app = 0;
  DWORD devs = 0;
  ASSERT_EQ(lineInitialize(&app, nullptr, callback, "t", &devs), 0);
  ASSERT_EQ(devs, 1u);
  LINEDEVCAPS* caps;
  auto cb = buffer(1264, caps);
  ASSERT_EQ(lineGetDevCaps(app, 0, 0x20000, 0, caps), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(caps) + caps->dwLineNameOffset, "Modem One");
  EXPECT_TRUE(caps->dwBearerModes & LINEBEARERMODE_PASSTHROUGH);

  LineRecorder rec;
  HLINE line = 0;
  ASSERT_EQ(lineOpen(app, 0, &line, 0x20000, 0, reinterpret_cast<std::uintptr_t>(&rec), LINECALLPRIVILEGE_NONE,
                     LINEMEDIAMODE_DATAMODEM, nullptr),
            0);
  HCALL call = 0;
  // A number that could carry a modem command of its own is refused.
  EXPECT_EQ(lineMakeCall(line, &call, "555\rATZ", 0, nullptr), LINEERR_INVALADDRESS);

  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
  // A passthrough call connects at once, and the address no longer offers MAKECALL.
  ASSERT_GT(lineMakeCall(line, &call, "", 0, &params), 0);
  ASSERT_TRUE(pumpUntil([&] { return rec.count(LINE_CALLSTATE) == 1; }));
  EXPECT_EQ(rec.last(LINE_CALLSTATE)->p1, LINECALLSTATE_CONNECTED);
  LINEADDRESSSTATUS* ast;
  auto ab = buffer(1088, ast);
  ASSERT_EQ(lineGetAddressStatus(line, 0, ast), 0);
  EXPECT_EQ(ast->dwAddressFeatures & LINEADDRFEATURE_MAKECALL, 0u);

  // The device is held by another opener: the call cannot take it.
  DWORD openErr = 0;
  auto other = SerialDevice::open(pty.path(), &openErr);
  ASSERT_NE(other, nullptr);
  VARSTRING* vs;
  auto vb = buffer(1048, vs);
  // Once the other opener releases the device, the same query succeeds.
  EXPECT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm/datamodem"), LINEERR_ALLOCATED);
  other.reset();
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm/datamodem"), 0);
  SerialHandle handle = kNoSerialHandle;
  std::memcpy(&handle, reinterpret_cast<char*>(vs) + vs->dwStringOffset, sizeof handle);
  std::unique_ptr<SerialDevice> dev = takeSerialDevice(handle);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->path(), pty.path());

  ASSERT_GT(lineDrop(call, nullptr, 0), 0);
  ASSERT_TRUE(pumpUntil([&] { return rec.count(LINE_CALLSTATE) == 2; }));
  EXPECT_EQ(rec.last(LINE_CALLSTATE)->p1, LINECALLSTATE_IDLE);
  EXPECT_EQ(lineDeallocateCall(call), 0);
  EXPECT_EQ(lineClose(line), 0);
  EXPECT_EQ(lineShutdown(app), 0);
  pumpAll();
  setTelephonyProvider(nullptr);
}

}  // namespace
