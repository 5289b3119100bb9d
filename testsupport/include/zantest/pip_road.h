#pragma once
// The private-IP roads in network namespaces: the test's own namespace is the
// client machine with two aliased veth adapters ("Office LAN" 10.1.0.1 and
// "Backup LAN" 10.2.0.1), a router namespace (10.1.0.254, 10.2.0.254,
// 10.9.0.254, forwarding) and a gateway namespace (10.9.0.2) where zanpipgw
// runs. An install folder holds the built plug-in, the trace library and the
// WTLS port; the registry and runtime folder are the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zansvc/core.h"
#include "zantest/netns.h"
#include "zantest/private_install.h"
#include "zantest/temp_dir.h"
#include "zantest/text.h"

namespace zantest {

constexpr std::uint32_t kPipWaitMs = 20000;

inline std::size_t countEvents(const std::vector<zansvc::Seen>& seen, std::int32_t type) {
  std::size_t n = 0;
  for (const auto& s : seen) n += s.kind == zansvc::Seen::Kind::Event && s.type == type ? 1 : 0;
  return n;
}

// Sends packets until n more echoes arrived (a datagram sent while a link
// settles may be lost), one every 100 ms, for up to the wait.
inline bool echoes(zansvc::Interface& iface, std::size_t n, const std::string& text) {
  const std::size_t before = zansvc::countPackets(iface.seen());
  for (std::uint32_t i = 0; i < kPipWaitMs / 100; ++i) {
    iface.sendPacket(text);
    if (iface.waitForPackets(before + n, 100)) return true;
  }
  return false;
}

// Prints the driver's trace when the test has failed by the time it goes.
struct TraceOnFailure {
  std::string path;
  ~TraceOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    std::ifstream log(path);
    std::string all((std::istreambuf_iterator<char>(log)), {});
    std::printf("%s\n", all.c_str());
  }
};

// A private install folder, registry and runtime folder in dir.
inline std::string makePipInstall(const std::string& dir) {
  return zantest::makePrivateInstall(dir, {"zanpip.so", "zanwtlsport.so", "iphlpapi.so"});
}

// The interface section "PipInt" with these extra lines (each ending in LF).
inline void writeSection(const std::string& install, const std::string& keys) {
  std::ofstream(install + "/ZANDOR.INI", std::ios::binary)
      << "[ZANDOR]\nCurrentConnection=PipConn\n[PipConn]\nPreferredInterface=PipInt\n"
         "[PipInt]\nSectionType=INTERFACE\nNetworkDLL=zanpip.dll\nGatewayAddress=10.9.0.2\n"
      << keys;
}

// The links and namespaces; call in the namespace child before any thread.
class Topology {
 public:
  Topology() {
    runIp("link add pa type veth peer name ra");
    runIp("link add pb type veth peer name rb");
    runIp("link add rg type veth peer name gw");
    runChecked({"ip", "link", "set", "pa", "alias", "Office LAN"});
    runChecked({"ip", "link", "set", "pb", "alias", "Backup LAN"});
    runIp("link set ra netns " + std::to_string(router.pid()));
    runIp("link set rb netns " + std::to_string(router.pid()));
    runIp("link set rg netns " + std::to_string(router.pid()));
    runIp("link set gw netns " + std::to_string(gateway.pid()));
    router.ip("link set lo up");
    router.ip("addr add 10.1.0.254/24 dev ra");
    router.ip("addr add 10.2.0.254/24 dev rb");
    router.ip("addr add 10.9.0.254/24 dev rg");
    for (const char* l : {"ra", "rb", "rg"}) router.ip(std::string("link set ") + l + " up");
    runChecked({"nsenter", "--net=" + router.netPath(), "sysctl", "-qw",
                "net.ipv4.ip_forward=1"});
    gateway.ip("link set lo up");
    gateway.ip("addr add 10.9.0.2/24 dev gw");
    gateway.ip("link set gw up");
    gateway.ip("route add default via 10.9.0.254");
    runIp("addr add 10.1.0.1/24 dev pa");
    runIp("addr add 10.2.0.1/24 dev pb");
    runIp("link set pa up");
    runIp("link set pb up");
    runIp("route add default via 10.1.0.254 dev pa metric 10");
    runIp("route add default via 10.2.0.254 dev pb metric 20");
  }

  Peer router;
  Peer gateway;
};

// zanpipgw in the gateway namespace; ends with the object.
class GatewayProgram {
 public:
  GatewayProgram(const Peer& ns, std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::vector<std::string> argv{"nsenter", "--net=" + ns.netPath(),
                                    std::string(ZAN_BUILD_DIR) + "/tools/zanpipgw"};
      for (auto& a : args) argv.push_back(a);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execvp(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The first line says the port is open.
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ready_ = line.rfind("udp ", 0) == 0;
    out_ = out[0];
  }
  ~GatewayProgram() {
    stop();
    if (out_ >= 0) ::close(out_);
  }
  // The gateway vanishes: its port answers with port unreachable from then on.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  GatewayProgram(const GatewayProgram&) = delete;
  GatewayProgram& operator=(const GatewayProgram&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ready_ = false;
};

}  // namespace zantest
