// The serial provider opens again only the device it had: a pseudo-terminal
// whose far side closed is gone for good, and the next terminal that gets its
// number belongs to another program, which the provider must leave alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/serialhandle.h"
#include "plat/serialtapi.h"
#include "plat/simline.h"
#include "plat/tapi.h"
#include "simroad/pty.h"
#include "zantest/eventually.h"

namespace owndevice {
namespace {

using namespace plat;

struct Seen {
  std::vector<std::pair<DWORD, std::uintptr_t>> messages;  // (message, p1)
  std::size_t count(DWORD message, std::uintptr_t p1) const {
    std::size_t n = 0;
    for (const auto& m : messages) n += m.first == message && m.second == p1;
    return n;
  }
};

void onLine(DWORD, DWORD message, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t, std::uintptr_t) {
  reinterpret_cast<Seen*>(instance)->messages.emplace_back(message, p1);
}

void pump() {
  Msg m;
  while (peekMessage(m, PM_REMOVE)) dispatchMessage(m);
}

// A terminal whose master the test closes outright, so that its number is
// free again once nobody holds its slave side.
struct Terminal {
  int master = -1;
  std::string path;
  Terminal() = default;
  explicit Terminal(bool make) {
    if (make) master = simroad::openPlainMaster(&path, nullptr);
  }
  ~Terminal() { simroad::closeMaster(&master, path); }
  void vanish() {
    ::close(master);
    master = -1;
  }
};

// Opens new terminals until one gets path's number: the lowest free number
// is handed out first, and a closed terminal's number is free again a moment
// after its close (the kernel frees it from a work queue). False when another
// program took it first.
bool takeNumber(const std::string& path, Terminal& out) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    std::string got;
    const int fd = simroad::openPlainMaster(&got, nullptr);
    if (fd < 0) return false;
    if (got == path) {
      out.master = fd;
      out.path = got;
      return true;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class ProviderOwnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(first.master, 0);
    // Older than a tick of the kernel's coarse clock by the time it goes, so
    // that a terminal made right after it cannot share its node time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    provider = std::make_shared<SerialTelephony>(std::vector<SerialTelephony::Entry>{{"Modem", first.path}});
    setTelephonyProvider(provider);
    DWORD devs = 0;
    ASSERT_EQ(lineInitialize(&app, nullptr, onLine, "t", &devs), 0);
    ASSERT_EQ(devs, 1u);
  }
  void TearDown() override {
    if (app) lineShutdown(app);
    pump();
    setTelephonyProvider(nullptr);
    provider.reset();
  }
  HLINE open(DWORD privileges) {
    HLINE line = 0;
    EXPECT_EQ(lineOpen(app, 0, &line, 0x20000, 0, reinterpret_cast<std::uintptr_t>(&seen), privileges,
                       LINEMEDIAMODE_DATAMODEM, nullptr),
              0);
    EXPECT_EQ(lineSetStatusMessages(line, LINEDEVSTATE_OUTOFSERVICE, 0), 0);
    return line;
  }
  // A pass-through call and the device lineGetID hands over (null with
  // *result set when it hands over none).
  std::unique_ptr<SerialDevice> passThrough(HLINE line, HCALL& call, LONG* result) {
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
    params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    EXPECT_GT(lineMakeCall(line, &call, "", 0, &params), 0);
    EXPECT_TRUE(zantest::eventually([&] {
      pump();
      return seen.count(LINE_CALLSTATE, LINECALLSTATE_CONNECTED) > connected;
    }));
    ++connected;
    std::vector<std::uint64_t> buf(128);
    auto* id = reinterpret_cast<VARSTRING*>(buf.data());
    id->dwTotalSize = static_cast<DWORD>(buf.size() * sizeof(std::uint64_t));
    *result = lineGetID(0, 0, call, LINECALLSELECT_CALL, id, "comm/datamodem");
    if (*result != 0) return nullptr;
    SerialHandle handle = kNoSerialHandle;
    std::memcpy(&handle, reinterpret_cast<char*>(id) + id->dwStringOffset, sizeof handle);
    return takeSerialDevice(handle);
  }
  void endCall(HCALL call) {
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(zantest::eventually([&] {
      pump();
      return seen.count(LINE_CALLSTATE, LINECALLSTATE_IDLE) > idle;
    }));
    ++idle;
    ASSERT_EQ(lineDeallocateCall(call), 0);
  }
  std::size_t outOfService() {
    pump();
    return seen.count(LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE);
  }

  ManualClock clock;
  Terminal first{true};
  std::shared_ptr<SerialTelephony> provider;
  HLINEAPP app = 0;
  Seen seen;
  std::size_t connected = 0;
  std::size_t idle = 0;
};

TEST(DeviceIdentityTest, APseudoTerminalUnderAReusedNumberIsAnotherDevice) {
  std::string path;
  {
    Terminal t(true);
    ASSERT_GE(t.master, 0);
    path = t.path;
    const DeviceIdentity before = DeviceIdentity::of(path);
    ASSERT_TRUE(before.known);
    EXPECT_TRUE(before.pty);
    EXPECT_TRUE(before.sameDevice(DeviceIdentity::of(path)));
    // The device opened is the one looked at.
    DWORD err = 0;
    auto dev = SerialDevice::open(path, &err, before);
    ASSERT_TRUE(dev) << err;
    EXPECT_TRUE(dev->identity().sameDevice(before));
    dev.reset();
    // A terminal made within a tick of the kernel's coarse clock of the old
    // one may share its node time; the old one is a few ticks old.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.vanish();
    EXPECT_FALSE(DeviceIdentity::of(path).known);
    Terminal again;
    if (!takeNumber(path, again)) GTEST_SKIP() << "another program took " << path;
    const DeviceIdentity now = DeviceIdentity::of(path);
    ASSERT_TRUE(now.known);
    EXPECT_FALSE(before.sameDevice(now));
    // Not even opened: its owner keeps it.
    err = 0;
    EXPECT_FALSE(SerialDevice::open(path, &err, before));
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    auto owner = SerialDevice::open(path, &err);
    EXPECT_TRUE(owner) << err;
  }
  // A real port plugged in again keeps its device number: the same port.
  DeviceIdentity port;
  port.known = true;
  port.rdev = makedev(4, 64);
  port.ino = 10;
  port.createdSec = 1;
  DeviceIdentity replugged = port;
  replugged.ino = 11;
  replugged.createdSec = 2;
  EXPECT_TRUE(port.sameDevice(replugged));
  DeviceIdentity other = port;
  other.rdev = makedev(4, 65);
  EXPECT_FALSE(port.sameDevice(other));
  EXPECT_FALSE(port.sameDevice(DeviceIdentity()));
}

// The case seen on a machine: an owner line waits for calls, its modem
// vanishes, and the next terminal made gets the number. The provider said
// once that the line is out of service, and never takes the new terminal
// from the program that made it, however long the line stays open.
TEST_F(ProviderOwnDevice, AWatchedTerminalThatVanishedIsNeverReopenedUnderItsNumber) {
  const HLINE owner = open(LINECALLPRIVILEGE_OWNER);
  ASSERT_TRUE(zantest::eventually([&] { return SimulatedLine::forPath(first.path)->dtr(); }));  // watched
  const std::string path = first.path;
  first.vanish();
  // The provider let go of it before it said so; its number is free now.
  ASSERT_TRUE(zantest::eventually([&] { return outOfService() == 1; }));
  Terminal next;
  if (!takeNumber(path, next)) GTEST_SKIP() << "another program took " << path;
  // The new owner opens and closes its device while the watch's retries
  // come and go: every open of its own succeeds.
  for (int second = 0; second < 6; ++second) {
    clock.advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    DWORD err = 0;
    auto mine = SerialDevice::open(path, &err);
    ASSERT_TRUE(mine) << "second " << second << ": the new terminal is held, error " << err;
  }
  EXPECT_EQ(outOfService(), 1u);
  // A dial on the line fails rather than speak to the new terminal.
  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwBearerMode = LINEBEARERMODE_VOICE;
  params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
  HCALL call = 0;
  const LONG request = lineMakeCall(owner, &call, "5551234", 0, &params);
  ASSERT_GT(request, 0);
  ASSERT_TRUE(zantest::eventually([&] {
    pump();
    for (const auto& m : seen.messages) {
      if (m.first == LINE_REPLY && m.second == static_cast<std::uintptr_t>(request)) return true;
    }
    return false;
  }));
  std::vector<char> got(64);
  for (int i = 0; i < 3; ++i) {
    const ssize_t n = ::read(next.master, got.data(), got.size());
    EXPECT_LE(n, 0) << "the provider wrote to the new terminal";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  lineDeallocateCall(call);
  lineClose(owner);
}

// The provider held nothing when the terminal went away (a pass-through
// call's user had it and let go): the next call's open finds another
// terminal at the path and hands over none.
TEST_F(ProviderOwnDevice, ACallNeverGetsTheDeviceThatTookTheLinesPathSince) {
  const HLINE line = open(LINECALLPRIVILEGE_NONE);
  HCALL call = 0;
  LONG r = -1;
  auto dev = passThrough(line, call, &r);
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(dev);
  dev.reset();
  endCall(call);
  const std::string path = first.path;
  first.vanish();
  Terminal next;
  if (!takeNumber(path, next)) GTEST_SKIP() << "another program took " << path;
  dev = passThrough(line, call, &r);
  EXPECT_FALSE(dev);
  EXPECT_EQ(r, LINEERR_NODEVICE);
  endCall(call);
  // Its owner still has it to itself.
  DWORD err = 0;
  EXPECT_TRUE(SerialDevice::open(path, &err)) << err;
  lineClose(line);
}

}  // namespace
}  // namespace owndevice
