// The plug-in on its frame, loaded with dlopen as the core loads it, opening
// a DataRadio interface over a pseudo-terminal through the serial telephony
// provider: the open is reported, a packet goes out as a DMP data frame, a
// frame from the gateway comes back as a packet, and the exit is clean.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rdn.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "plat/runtimedir.h"
#include "plat/serialtapi.h"
#include "plat/simline.h"
#include "plat/telephony.h"
#include "zan/controlmessage.h"
#include "zan/install.h"
#include "zan/packet.h"
#include "zantest/eventually.h"
#include "zantest/pty_pair.h"
#include "zantest/temp_dir.h"

using zantest::eventually;

namespace {

struct Core {
  std::mutex m;
  std::vector<std::pair<std::int32_t, std::int32_t>> events;  // type, rc
  std::vector<std::string> packets;
  static void onEvent(void* ctx, ControlMessage* msg) {
    auto* c = static_cast<Core*>(ctx);
    {
      std::lock_guard<std::mutex> g(c->m);
      c->events.emplace_back(msg->getMsgType(), msg->getrc());
    }
    delete msg;
  }
  static void onPacket(void* ctx, Packet* p) {
    auto* c = static_cast<Core*>(ctx);
    {
      std::lock_guard<std::mutex> g(c->m);
      c->packets.emplace_back(reinterpret_cast<const char*>(p->data()), static_cast<std::size_t>(p->length()));
    }
    delete p;
  }
  bool has(std::int32_t type, std::int32_t rc) {
    std::lock_guard<std::mutex> g(m);
    for (const auto& e : events) {
      if (e.first == type && e.second == rc) return true;
    }
    return false;
  }
  std::size_t packetCount() {
    std::lock_guard<std::mutex> g(m);
    return packets.size();
  }
};

// Reads n bytes from the modem's side, within a generous real-time bound.
std::string readModem(zantest::PtyPair& pty, std::size_t n) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buf[256];
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{pty.master(), POLLIN, 0};
    if (::poll(&p, 1, 5) <= 0) continue;
    const ssize_t r = ::read(pty.master(), buf, std::min(sizeof buf, n - out.size()));
    if (r > 0) out.append(buf, static_cast<std::size_t>(r));
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return out;
}

TEST(ZanmobdrRoad, OpensCarriesPacketsBothWaysAndExits) {
  plat::ManualClock clock;
  zantest::TempDir dir;
  plat::setRegistryRoot(dir / "registry");
  plat::setRuntimeDir(dir / "run");
  {
    plat::RegKey key;
    ASSERT_EQ(plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key), 0u);
    key.setString("InstallPath", dir.path());
  }
  zantest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  plat::SimulatedLine::forPath(pty.path())->setDsr(true);
  zantest::writeFile(dir / "telephony.ini", "Radio Modem = " + pty.path() + "\n");
  zantest::writeFile(dir / "ZANDOR.INI",
                     "[ConnInt1]\nNetworkDLL=zanmobdr.dll\nSerialPort=Radio Modem\nBaudRate=9600\n"
                     "ModemConnectTimeout=30000\nModemResponseTimeout=1000\nModemCapabilities=0\n"
                     "ModemBufferSize=1024\nInitStates=1 2 4\nModemQueryTimeout=5000\n"
                     "ModemCharacterTimeout=200\nModemSendRetries=3\nLastBDLCAddress=AB\n");
  plat::setTelephonyProvider(plat::SerialTelephony::fromFile(dir / "telephony.ini", nullptr));

  void* lib = ::dlopen((std::string(ZAN_INSTALL_DIR) + "/zanmobdr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto init = reinterpret_cast<RDNInitFn>(::dlsym(lib, "RDNInit"));
  auto exit = reinterpret_cast<RDNExitFn>(::dlsym(lib, "RDNExit"));
  auto sendPacket = reinterpret_cast<RDNSendPacketFn>(::dlsym(lib, "RDNSendPacket"));
  ASSERT_TRUE(init && exit && sendPacket);

  Core core;
  RDNHandle handle = nullptr;
  ASSERT_EQ(init(&core, &handle, &Core::onPacket, &Core::onEvent, u"ConnInt1", nullptr), eOperationPending);
  EXPECT_EQ(readModem(pty, 1), "\x15");  // the initial NAK
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  // The state timer: 2000 ms to Ready. Advanced in steps until the open is
  // reported, since the timer is armed on the driver's thread.
  ASSERT_TRUE(eventually([&] {
    clock.advance(100);
    return core.has(eMsg_OpenInterface, eOK);
  }));
  const auto words = zantest::sttyWords(pty.path());
  EXPECT_NE(std::find(words.begin(), words.end(), "9600"), words.end());

  const std::string payload = "ping";
  auto* packet = new Packet(reinterpret_cast<const unsigned char*>(payload.data()), 4);
  ASSERT_TRUE(sendPacket(packet, handle));
  const std::string frame = "\x01" "ABq\x10\x02ping\x10\x04";
  const char bcc = static_cast<char>(0x01 ^ 'A' ^ 'B' ^ 'q' ^ 0x02 ^ 'p' ^ 'i' ^ 'n' ^ 'g' ^ 0x04);
  EXPECT_EQ(readModem(pty, frame.size() + 1), frame + bcc);
  ASSERT_TRUE(pty.writeAll("\x06"));

  const std::string in = "\x01" "APs\x10\x02pong\x10\x04";
  const char inBcc = static_cast<char>(0x01 ^ 'A' ^ 'P' ^ 's' ^ 0x02 ^ 'p' ^ 'o' ^ 'n' ^ 'g' ^ 0x04);
  ASSERT_TRUE(pty.writeAll(in + inBcc));
  EXPECT_EQ(readModem(pty, 1), "\x06");
  ASSERT_TRUE(eventually([&] { return core.packetCount() == 1; }));
  {
    std::lock_guard<std::mutex> g(core.m);
    EXPECT_EQ(core.packets[0], "pong");
  }
  EXPECT_EQ(exit(handle), 1);
  ::dlclose(lib);
  plat::setTelephonyProvider(nullptr);
  plat::setRuntimeDir("");
  plat::setRegistryRoot("");
  // The station address went back into the interface's section.
  EXPECT_NE(zantest::readFile(dir / "ZANDOR.INI").find("LastBDLCAddress=AB"), std::string::npos);
}

}  // namespace
