#pragma once
// The driver on the manual clock, with the IP helper fake, the scripted
// dial-up back-end and the host's main window thread (for the threaded
// timers). The fake's adapters carry loopback addresses other than
// 127.0.0.1 (which the adapter list leaves out), so the port binds for real
// and a local echo plays the gateway at 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostwindow/hostwindow.h"
#include "pip_env.h"
#include "plat/clock.h"
#include "plat/iphlp.h"
#include "plat/message.h"
#include "plat/rasfake.h"
#include "plat/runtimedir.h"
#include "privateipconfig.h"
#include "privateipdriver.h"
#include "rdn.h"
#include "zan/controlmessage.h"
#include "zan/iphlp.h"
#include "zan/packet.h"
#include "zantest/eventually.h"

using zantest::eventually;

namespace piptest {

struct Event {
  std::int32_t type = 0;
  std::int32_t rc = 0;
  std::int32_t value1 = 0;
  std::vector<unsigned char> data;
};

// The core's side: every event and packet, in order.
struct CoreRecorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;
  std::vector<std::string> packets;

  // Runs on the driver's thread as each event arrives, before it is kept;
  // set before the driver starts.
  std::function<void(const Event&)> onArrival;

  static void onEvent(void* ctx, ControlMessage* m) {
    auto* self = static_cast<CoreRecorder*>(ctx);
    Event e;
    e.type = m->getMsgType();
    e.rc = m->getrc();
    e.value1 = m->getValue1();
    if (m->getPtr() != nullptr && m->getPtrSize() > 0) e.data.assign(m->getPtr(), m->getPtr() + m->getPtrSize());
    delete m;
    if (self->onArrival) self->onArrival(e);
    {
      std::lock_guard g(self->mu);
      self->events.push_back(std::move(e));
    }
    self->cv.notify_all();
  }
  static void onPacket(void* ctx, Packet* p) {
    auto* self = static_cast<CoreRecorder*>(ctx);
    {
      std::lock_guard g(self->mu);
      self->packets.emplace_back(reinterpret_cast<const char*>(p->data()), static_cast<std::size_t>(p->length()));
    }
    delete p;
    self->cv.notify_all();
  }
  std::vector<Event> all() {
    std::lock_guard g(mu);
    return events;
  }
  std::vector<std::int32_t> types() {
    std::lock_guard g(mu);
    std::vector<std::int32_t> t;
    for (const auto& e : events) t.push_back(e.type);
    return t;
  }
  int count(std::int32_t type) {
    std::lock_guard g(mu);
    int n = 0;
    for (const auto& e : events) n += e.type == type ? 1 : 0;
    return n;
  }
  // Real-time bound: only for "it happens" waits.
  bool waitFor(std::int32_t type, int n = 1, std::uint32_t ms = 10000) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
      int c = 0;
      for (const auto& e : events) c += e.type == type ? 1 : 0;
      return c >= n;
    });
  }
  bool waitPackets(std::size_t n, std::uint32_t ms = 10000) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return packets.size() >= n; });
  }
  Event last(std::int32_t type) {
    std::lock_guard g(mu);
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->type == type) return *it;
    }
    return {};
  }
  void clear() {
    std::lock_guard g(mu);
    events.clear();
  }
};

inline RDNCapabilities capsOf(const Event& e) {
  RDNCapabilities c{};
  if (e.data.size() >= sizeof c) std::memcpy(&c, e.data.data(), sizeof c);
  return c;
}

inline std::string textOf(const Event& e) {
  std::u16string w;
  for (std::size_t i = 0; i + 1 < e.data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(e.data[i] | (e.data[i + 1] << 8));
    if (c == 0) break;
    w.push_back(c);
  }
  return plat::utf16ToUtf8(w);
}

// A UDP echo at 127.0.0.1 on a port of its own; can be told to stay silent.
class Echo {
 public:
  Echo() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Echo() { vanish(); }
  std::uint16_t port() const { return port_; }
  int received() const { return received_.load(); }
  // Takes datagrams and answers none.
  void setSilent(bool silent) { silent_ = silent; }
  // The gateway's socket goes: the host answers with port unreachable.
  void vanish() {
    if (fd_ < 0) return;
    stop_ = true;
    thread_.join();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  void run() {
    unsigned char buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      ++received_;
      if (silent_) continue;
      ::sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    plat::setRuntimeDir(env.dir().path() + "/run");
    ::setenv("ZANTRACE_LEVEL", "3", 1);
    fake.addInterface(2, "Office LAN", "127.0.0.2", 8);
    fake.addRoute("0.0.0.0", 0, "127.0.0.254", 2, 10);
    plat::MIB_IPNETROW router{};
    router.dwIndex = 2;
    router.dwPhysAddrLen = 6;
    router.bPhysAddr[0] = 0x02;
    router.dwAddr = plat::ipv4("127.0.0.254");
    router.dwType = plat::MIB_IPNET_TYPE_DYNAMIC;
    fake.neighbourRows.push_back(router);
  }
  ~DriverTest() override {
    exitDriver();
    zanIpHlpTerm();
  }

  Keys lanKeys() const {
    return {{"GatewayAddress", "127.0.0.1"},
            {"SendPort", std::to_string(echo.port())},
            {"ReceivePort", "0"},
            {"UseLan", "1"}};
  }
  Keys rasKeys() const {
    return {{"GatewayAddress", "127.0.0.1"},
            {"SendPort", std::to_string(echo.port())},
            {"ReceivePort", "0"},
            {"RasPhoneBookEntry", "Provider"}};
  }

  eRC init(const Keys& keys, const char16_t* dial = nullptr) {
    writeIni(env, keys);
    return RDNInit(&core, &handle, &CoreRecorder::onPacket, &CoreRecorder::onEvent, u"PipInt", dial);
  }
  CPrivateIPDriver* driver() const { return static_cast<CPrivateIPDriver*>(handle); }
  void exitDriver() {
    if (handle != nullptr) RDNExit(handle);
    handle = nullptr;
  }
  // Moves the clock on and lets the host thread fire what came due.
  void advance(std::uint32_t ms) {
    clock.advance(ms);
    host.run([] {
      plat::Msg msg;
      while (plat::peekMessage(msg, plat::PM_REMOVE)) plat::dispatchMessage(msg);
    });
  }
  // A datagram sent while the reader is still between sockets is lost as on
  // any UDP path; what matters is that traffic flows again. Each packet is
  // taken by the driver (true) whatever happens to it on the wire.
  bool sendUntilEchoed(const char* text, int tries = 5) {
    const std::size_t len = std::strlen(text);
    for (int i = 0; i < tries; ++i) {
      if (!RDNSendPacket(new Packet(reinterpret_cast<const unsigned char*>(text), len), handle)) return false;
      if (advanceUntil([&] { return core.waitPackets(1, 1); }, 4000)) return true;
    }
    return false;
  }
  // Until pred holds: the clock moves a second at a time whenever a thread
  // waits on it, and real time bounds the whole.
  template <class Pred>
  bool advanceUntil(Pred pred, int realMs = 20000) {
    return eventually(
        [&] {
          if (pred()) return true;
          if (clock.waitForClockWaiters(1, 1)) advance(1000);
          return pred();
        },
        realMs);
  }
  // A LAN driver that has sent its start messages.
  void startLan(Keys keys = {}) {
    Keys all = lanKeys();
    for (auto& [k, v] : keys) all[k] = v;
    ASSERT_EQ(init(all), eOK);
    advance(100);
    ASSERT_TRUE(core.waitFor(eMsg_OpenInterface));
    // The watch's first check takes the preferred adapter up again; a test
    // that changes the choice does so after it, not racing it.
    ASSERT_TRUE(eventually([&] { return driver()->watchRounds() >= 1; }, 10000));
  }
  bool request(eMsg type, std::int32_t value1 = 0) {
    auto* m = new ControlMessage(type, eOK, value1);
    if (RDNHandleAPIRequest(m, handle)) return true;
    delete m;
    return false;
  }

  zantest::TraceEnv env;
  plat::ManualClock clock;
  zan::host::MainWindowThread host;
  plat::FakeIpHelper fake;
  plat::ScopedIpHelper scopedIp{fake};
  plat::FakeRas ras;
  plat::ScopedRas scopedRas{ras};
  Echo echo;
  CoreRecorder core;
  RDNHandle handle = nullptr;
};

}  // namespace piptest
