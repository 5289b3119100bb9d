// The core stand-in itself: finding and loading a driver by its configured
// name, the main window that serves the threaded timers, and the exports a
// driver library really has.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <set>
#include <string>

#include "coretest.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "zan/threadedtimer.h"
#include "zanapi/printable.h"
#include "zansvc/apiserver.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZAN_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZAN_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifdef ZAN_SANITIZED_ALLOCATOR
// The sanitizers' allocators answer it (their header is not always there).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using coretest::CoreTest;

// Bytes the allocator holds for live allocations, of every thread.
std::size_t liveHeapBytes() {
#ifdef ZAN_SANITIZED_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  // The allocator's own account, all arenas together: the totals close its
  // report (the memory its arenas hold, less their free chunks, plus the
  // chunks mapped on their own).
  char* text = nullptr;
  std::size_t size = 0;
  FILE* report = open_memstream(&text, &size);
  if (report == nullptr) return 0;
  malloc_info(0, report);
  std::fclose(report);
  const std::string xml(text, size);
  std::free(text);
  auto last = [&xml](const std::string& opening) -> std::size_t {
    const auto at = xml.rfind(opening);
    if (at == std::string::npos) return 0;
    const auto field = xml.find("size=\"", at);
    return field == std::string::npos ? 0 : std::stoull(xml.substr(field + 6));
  };
  return last("<system type=\"current\"") - last("<total type=\"fast\"") - last("<total type=\"rest\"") +
         last("<total type=\"mmap\"");
#endif
}
using coretest::ProgramTest;
using coretest::kWaitMs;

TEST_F(CoreTest, LoadsTheDriverNamedByNetworkDLLFromTheInstallFolder) {
  std::string error;
  EXPECT_EQ(zansvc::Interface::driverModule(u"ConnInt1", &error), "zansample.dll");
  EXPECT_EQ(zansvc::Interface::firstInterfaceSection(), u"ConnInt1");
  auto iface = zansvc::Interface::open(u"ConnInt1", u"318/309", nullptr, &error);
  ASSERT_NE(iface, nullptr) << error;
  EXPECT_EQ(iface->initResult(), eOperationPending);
  EXPECT_TRUE(iface->waitFor(coretest::count(2), kWaitMs));
}

TEST_F(CoreTest, WaitUntilOpenTellsHowTheStartEnded) {
  using Result = zansvc::Interface::OpenResult;
  struct Case {
    const char16_t* script;
    Result expected;
  };
  const Case cases[] = {
      {u"316/313;318/309", Result::Open},     // 283 rc 0
      {u"316/313;316/319/2", Result::Failed},  // 283 rc 10
      {u"326", Result::Failed},                // the driver asks to be closed
      {u"327", Result::Failed},                // the driver closed
      {u"fail", Result::Failed},               // RDNInit refused
      {u"stop;318/309", Result::TimedOut},     // nothing arrives
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::utf16ToUtf8(c.script));
    auto iface = open(c.script);
    ASSERT_NE(iface, nullptr);
    // Nothing more can arrive for the time-out case: a short wait is enough.
    EXPECT_EQ(iface->waitUntilOpen(c.expected == Result::TimedOut ? 50 : kWaitMs), c.expected);
  }
}

TEST_F(CoreTest, ShutdownAsksTheDriverToCloseAndWaitsForItsAnswer) {
  auto iface = open(u"318/309");
  ASSERT_NE(iface, nullptr);
  ASSERT_EQ(iface->waitUntilOpen(kWaitMs), zansvc::Interface::OpenResult::Open);
  EXPECT_TRUE(iface->shutdown(kWaitMs));
  EXPECT_EQ(coretest::summary(iface->seen()), "279 rc 0; 283 rc 0; 264 rc 0");
  EXPECT_FALSE(iface->request(eMsg_SignalStrength));  // closed: refused

  // A driver that never answers is stopped all the same.
  auto silent = open(u"stop");
  ASSERT_NE(silent, nullptr);
  EXPECT_FALSE(silent->shutdown(50));
  EXPECT_TRUE(silent->seen().empty());
}

TEST_F(CoreTest, RefusesSectionsWithoutAUsableDriver) {
  writeIni("[NoDriver]\r\nSectionType=INTERFACE\r\n"
           "[Missing]\r\nSectionType=INTERFACE\r\nNetworkDLL=nosuchdriver.dll\r\n"
           "[Elsewhere]\r\nSectionType=INTERFACE\r\nNetworkDLL=../install/zansample.dll\r\n"
           "[Absolute]\r\nSectionType=INTERFACE\r\nNetworkDLL=/tmp/zansample.dll\r\n"
           "[NotADriver]\r\nSectionType=INTERFACE\r\nNetworkDLL=ZANDOR.INI\r\n");
  const char16_t* sections[] = {u"NoDriver", u"Missing", u"Elsewhere", u"Absolute", u"NotADriver", u"NoSuchSection"};
  for (const char16_t* section : sections) {
    SCOPED_TRACE(plat::utf16ToUtf8(section));
    std::string error;
    EXPECT_EQ(zansvc::Interface::open(section, nullptr, nullptr, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  // The first interface that names a driver at all.
  EXPECT_EQ(zansvc::Interface::firstInterfaceSection(), u"Missing");
}

TEST_F(CoreTest, FirstInterfaceSectionSkipsOtherSections) {
  writeIni("[Conn1]\r\nSectionType=CONNECTION\r\nNetworkDLL=zansample.dll\r\n"
           "[ConnInt7]\r\nSectionType=interface\r\nNetworkDLL=zansample.dll\r\n");
  EXPECT_EQ(zansvc::Interface::firstInterfaceSection(), u"ConnInt7");
  writeIni("[Conn1]\r\nSectionType=CONNECTION\r\n");
  EXPECT_EQ(zansvc::Interface::firstInterfaceSection(), u"");
}

TEST_F(CoreTest, MainWindowServesThreadedTimersFromOtherThreads) {
  std::atomic<std::uint32_t> firedOn{0};
  ThreadedTimer timer;
  ASSERT_TRUE(timer.Start(
      10, false, [](void* arg) { static_cast<std::atomic<std::uint32_t>*>(arg)->store(plat::currentThreadId()); },
      &firedOn));
  for (int i = 0; i < 2000 && firedOn.load() == 0; ++i) plat::sleep(10);
  EXPECT_EQ(firedOn.load(), plat::windowThreadId(core_->mainWindow()));
  EXPECT_TRUE(timer.Stop());
}

// A client's requests are served while the core's window thread is busy (a
// driver's timer runs there): they are taken where they arrive, and the
// capabilities come back without the thread.
TEST_F(ProgramTest, ClientsAreServedWhileTheCoresWindowThreadIsBusy) {
  writeIni(
      "[Product]\r\nVersion=1\r\n"
      "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=318/309\r\n");
  core_ = std::make_unique<zansvc::Core>();
  ASSERT_TRUE(core_->ok());
  zansvc::ApiServer server(*core_);
  std::string error;
  const auto rc = server.openInterface(coretest::kSection, &error);
  ASSERT_TRUE(rc && zansvc::startedOrPending(*rc)) << error;
  ASSERT_EQ(server.waitUntilOpen(kWaitMs), zansvc::ApiServer::OpenState::Open);
  struct Busy {
    plat::Event entered{plat::Event::ManualReset};
    plat::Event release{plat::Event::ManualReset};
  } busy;
  ThreadedTimer timer;
  ASSERT_TRUE(timer.Start(
      1, false,
      [](void* arg) {
        auto* b = static_cast<Busy*>(arg);
        b->entered.set();
        plat::waitForSingle(b->release, kWaitMs);
      },
      &busy));
  ASSERT_EQ(plat::waitForSingle(busy.entered, kWaitMs), plat::WAIT_OBJECT_0);
  const std::string out = dir_ + "/client.out";
  const pid_t client = spawnProgram(ZANAPICLIENT_PATH, {"--interface", "ConnInt1"}, out);
  const int status = waitExit(client);
  busy.release.set();
  timer.Stop();
  EXPECT_EQ(status, 0) << read(out);
  EXPECT_NE(read(out).find("event 274 eMsg_NetworkCapabilities rc eOK signal strength available"), std::string::npos)
      << read(out);
}

TEST_F(CoreTest, MainWindowCloseIsTheCoresCloseRequest) {
  EXPECT_FALSE(core_->waitForCloseRequest(0));
  EXPECT_EQ(plat::findWindow(zansvc::kWindowClass, zansvc::kInteractiveTitle), core_->mainWindow());
  ASSERT_TRUE(plat::postMessage(core_->mainWindow(), plat::WM_CLOSE, 0, 0));
  EXPECT_TRUE(core_->waitForCloseRequest(kWaitMs));
}

// A core that only serves its clients counts what arrives and keeps none of
// it, however long it runs: neither its own list nor the interface's record
// grows, as the allocator's live bytes show.
TEST_F(CoreTest, AServingCoreKeepsNoCopyOfThePacketsItReceives) {
  writeIni(
      "[Product]\r\nVersion=1\r\n"
      "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=318/309\r\n");
  zansvc::ApiServer server(*core_);
  std::string error;
  const auto rc = server.openInterface(coretest::kSection, &error);
  ASSERT_TRUE(rc) << error;
  ASSERT_EQ(server.waitUntilOpen(kWaitMs), zansvc::ApiServer::OpenState::Open);
  constexpr std::uint64_t kPackets = 20000;
  constexpr std::uint64_t kBatch = 500;
  std::size_t before = 0;
  for (std::uint64_t sent = 0; sent < kPackets;) {
    for (std::uint64_t i = 0; i < kBatch; ++i, ++sent) ASSERT_TRUE(server.sendPacket("a packet of the long run"));
    for (std::uint32_t waited = 0; server.packetCount() < sent && waited < kWaitMs; ++waited) plat::sleep(1);
    ASSERT_EQ(server.packetCount(), sent);
    EXPECT_TRUE(server.receivedPackets().empty());
    // Measured from the end of the first batch: the queues have their size.
    if (sent == kBatch) before = liveHeapBytes();
  }
  const std::size_t after = liveHeapBytes();
  // A copy of each packet would be some hundred bytes each, megabytes in all;
  // what a run may hold besides is far less.
  const std::size_t grown = after > before ? after - before : 0;
  EXPECT_LT(grown, 256u * 1024) << "live bytes grew from " << before << " to " << after;
  EXPECT_TRUE(server.closeInterface());
}

// The driver library exports the six plug-in names and nothing else.
TEST(DriverLibrary, ExportsExactlyTheSixPlugInNames) {
  const std::string command = "nm -D --defined-only " + std::string(ZAN_TEST_BIN_DIR) + "/zansample.so";
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (fgets(line, sizeof line, nm) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto space = text.rfind(' ');
    names.insert(space == std::string::npos ? text : text.substr(space + 1));
  }
  ASSERT_EQ(pclose(nm), 0);
  const std::set<std::string> expected = {"RDNInit",       "RDNExit", "RDNSendPacket", "RDNHandleAPIRequest",
                                          "RDNUserConfig", "GetPropertyPages"};
  EXPECT_EQ(names, expected);
}

}  // namespace

namespace {

TEST(Describe, ShowsWhatArrivedWithoutPassingControlBytesOn) {
  zansvc::Seen packet;
  packet.kind = zansvc::Seen::Kind::Packet;
  packet.data = {'o', 'k', 0x1B, '\\', 0xC3};
  EXPECT_EQ(zansvc::describe(packet), "packet 5 bytes: ok\\x1B\\x5C\\xC3");

  zansvc::Seen event;
  event.type = eMsg_OpenInterface;
  event.subtype = eMsg_Unassigned;
  event.rc = eErrModemInitFailed;
  const std::u16string section = u"ConnInt1";
  for (char16_t c : section + u'\0') {
    event.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    event.data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  EXPECT_EQ(zansvc::describe(event), "event 283 eMsg_OpenInterface rc eErrModemInitFailed text \"ConnInt1\"");

  zansvc::Seen reply;
  reply.type = eRdn_NetworkStatus;
  reply.subtype = eRdn_StatusCongested;
  reply.value1 = 42;
  EXPECT_EQ(zansvc::describe(reply), "event 318 <unnamed 318> rc eOK subtype 306 values 42 0");
}

// One escaping for both ends of the client API: the command-line client,
// which prints texts between quotes, escapes the quote as well.
TEST(Printable, EscapesWhatIsNotPrintableTheBackslashAndWhatTheCallerNames) {
  const std::string bytes("a\"b\\c\0\x7F\xFF", 8);
  EXPECT_EQ(zanapi::printable(bytes), "a\"b\\x5Cc\\x00\\x7F\\xFF");
  EXPECT_EQ(zanapi::printable(bytes, "\""), "a\\x22b\\x5Cc\\x00\\x7F\\xFF");
  EXPECT_EQ(zansvc::printable(bytes), zanapi::printable(bytes));
}

// The capabilities record is shown as its fields, not as text: flags (with
// the signal strength bit named), line speed and MTU, as far as the driver
// sent them.
TEST(Describe, ShowsTheCapabilitiesRecordAsItsFields) {
  auto words = [](std::initializer_list<std::uint32_t> ws) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : ws)
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return out;
  };
  struct Case {
    std::vector<std::uint8_t> data;
    const char* shown;
  };
  const Case cases[] = {
      {words({0x4, 9600, 477}), " flags 0x4 (signal strength available) line speed 9600 bit/s MTU 477"},
      {words({0x402, 28800, 0}), " flags 0x402 (no signal strength) line speed 28800 bit/s MTU 0"},
      {words({0x2, 9600, static_cast<std::uint32_t>(-35)}),
       " flags 0x2 (no signal strength) line speed 9600 bit/s MTU -35"},
      {words({0x404}), " flags 0x404 (signal strength available)"},
      {words({0x4, 2400}), " flags 0x4 (signal strength available) line speed 2400 bit/s"},
      {words({0x4, 2400, 256, 7}),
       " flags 0x4 (signal strength available) line speed 2400 bit/s MTU 256 and 4 more bytes"},
      {{0x04, 0x00}, " capabilities record of 2 bytes, too short for its flags"},
  };
  for (const auto& c : cases) {
    zansvc::Seen caps;
    caps.type = eMsg_NetworkCapabilities;
    caps.subtype = eMsg_Unassigned;
    caps.data = c.data;
    EXPECT_EQ(zansvc::describe(caps), std::string("event 274 eMsg_NetworkCapabilities rc eOK") + c.shown);
  }
}

}  // namespace
