// The built zanpip.so dialling through the real dial-up module: the core
// stand-in loads the plug-in from a private install folder that also holds
// the dial-up module (system/rasapi32.so) and a phonebook whose entry's
// provider namespace routes to the gateway namespace where zanpipgw echoes.
// The client namespace has no adapter of its own: the dial-up adapter the
// module makes is the only way out. Read back with `ip -j`.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat/module.h"
#include "plat/ras.h"
#include "rdn.h"
#include "zan/zanconfig.h"
#include "zansvc/core.h"
#include "zantest/eventually.h"
#include "zantest/pip_road.h"

using zantest::eventually;

namespace {

using zansvc::Interface;
using zansvc::Seen;
using zantest::contains;
using zantest::countEvents;
using zantest::echoes;
using zantest::GatewayProgram;
using zantest::inNetns;
using zantest::kPipWaitMs;
using zantest::Peer;
using zantest::runIp;
using zantest::TraceOnFailure;

constexpr int kChildMs = 180000;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Until the file holds the text, for up to the wait.
bool eventuallyHolds(const std::string& path, const std::string& text) {
  return zantest::eventually([&] { return contains(readAll(path), text); }, static_cast<int>(kPipWaitMs));
}

// PBKDF2-HMAC-SHA-256 of the password, 1000 rounds, salt "salt", as
// `openssl kdf` makes it, in the phonebook's form.
std::string passwordHash(const std::string& password) {
  const std::string hex =
      zantest::runChecked({"openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:" + password,
                           "-kdfopt", "hexsalt:73616c74", "-kdfopt", "iter:1000", "PBKDF2"});
  std::string clean;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) clean += static_cast<char>(std::tolower(c));
  }
  return "pbkdf2-sha256$1000$73616c74$" + clean;
}

// The provider's namespace (the far end of every dial-up link, forwarding)
// and the gateway's (10.9.0.2) behind it. Call in the namespace child
// before any thread.
class DialTopology {
 public:
  DialTopology() {
    runIp("link add pg type veth peer name gw");
    runIp("link set pg netns " + std::to_string(provider.pid()));
    runIp("link set gw netns " + std::to_string(gateway.pid()));
    provider.ip("link set lo up");
    provider.ip("addr add 10.9.0.254/24 dev pg");
    provider.ip("link set pg up");
    zantest::runChecked({"nsenter", "--net=" + providerNamespace(), "sysctl", "-qw", "net.ipv4.ip_forward=1"});
    gateway.ip("link set lo up");
    gateway.ip("addr add 10.9.0.2/24 dev gw");
    gateway.ip("link set gw up");
    gateway.ip("route add default via 10.9.0.254");
  }
  std::string providerNamespace() const { return provider.netPath(); }

  Peer provider;
  Peer gateway;
};

class PipDialRoad : public ::testing::Test {
 protected:
  // The install folder with the dial-up module in its system folder, the
  // phonebook and the interface section; empty on failure. The provider's
  // namespace is the topology's unless one is given.
  std::string prepare(const DialTopology& topo, const std::string& password, const std::string& provider = {}) {
    const std::string install = zantest::makePipInstall(dir_.path());
    if (install.empty()) return {};
    const std::string system = install + "/system";
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(plat::systemModuleFolder() + "/rasapi32.so", system + "/rasapi32.so");
    plat::setSystemModuleFolder(system);
    const std::string book = install + "/" + plat::kRasPhonebookFile;
    std::ofstream(book) << "[Provider]\nPhoneNumber=5551234\nUser=alice\nPasswordHash=" << passwordHash("secret")
                        << "\nDialScript=connect\nProviderNamespace="
                        << (provider.empty() ? topo.providerNamespace() : provider)
                        << "\nLocalAddress=10.64.64.2\nRemoteAddress=10.64.64.1\n";
    plat::setRasPhonebookPath(book);
    zantest::writeSection(install, "RasPhoneBookEntry=Provider\nRasUserid=alice\nRasRetryReturnCodes=629\n");
    ZANConfig cfg;
    cfg.SetSection(u"PipInt");
    if (cfg.SetEncryptedString(u"RasPassword", password.c_str()) != ZANCFG_OK) return {};
    return install;
  }
  void TearDown() override {
    plat::setSystemModuleFolder("");
    plat::setRasPhonebookPath("");
  }
  zantest::TempDir dir_;
};

TEST_F(PipDialRoad, DialsEchoesRedialsALostLinkAndLeavesNoLinkBehind) {
  inNetns(
      [&] {
        DialTopology topo;
        const std::string install = prepare(topo, "secret");
        ASSERT_FALSE(install.empty());
        const std::string log = install + "/zantrace.log";
        TraceOnFailure trace{log};
        GatewayProgram gw(topo.gateway, {"--quiet"});
        ASSERT_TRUE(gw.ready());
        zansvc::Core core;
        std::string error;
        auto iface = Interface::open(u"PipInt", nullptr, {}, &error);
        ASSERT_TRUE(iface) << error;
        EXPECT_EQ(iface->initResult(), eOK);
        ASSERT_EQ(iface->waitUntilOpen(kPipWaitMs), Interface::OpenResult::Open);

        // The dial-up adapter as the provider's IPCP would set it, the only
        // way out, and the driver bound on it.
        const std::string addr = runIp("-j addr show dev ras0");
        EXPECT_TRUE(contains(addr, "\"local\":\"10.64.64.2\"")) << addr;
        EXPECT_TRUE(contains(addr, "\"address\":\"10.64.64.1\"")) << addr;
        EXPECT_TRUE(contains(runIp("-j link show dev ras0"), "\"ifalias\":\"Provider\""));
        EXPECT_TRUE(contains(topo.provider.ip("-j addr show dev ras0p"), "\"local\":\"10.64.64.1\""));
        const std::string route = runIp("-j route show 10.9.0.2/32");
        EXPECT_TRUE(contains(route, "\"gateway\":\"10.64.64.1\"")) << route;
        EXPECT_TRUE(contains(route, "\"dev\":\"ras0\"")) << route;
        EXPECT_TRUE(contains(runIp("-j route show default"), "\"dev\":\"ras0\""));
        const std::string neigh = runIp("-j neigh show 10.64.64.1");
        EXPECT_TRUE(contains(neigh, "PERMANENT")) << neigh;
        const auto opened = iface->seen();
        const Seen* adapters = zansvc::findEvent(opened, eMsg_Adapters);
        ASSERT_NE(adapters, nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(adapters->data.data() + 8)), u"Provider");
        EXPECT_FALSE(contains(readAll(log), "secret")) << "the password stays out of the trace";

        ASSERT_TRUE(echoes(*iface, 3, "over the dial-up link"));

        // The provider drops the link: the once-a-second check finds it lost,
        // reports it and redials (629 is listed for redial).
        const std::size_t capsBefore = countEvents(iface->seen(), eMsg_NetworkCapabilities);
        topo.provider.ip("link del ras0p");
        ASSERT_TRUE(iface->waitForEvent(eMsg_AdapterResetInProgress, kPipWaitMs));
        EXPECT_TRUE(eventuallyHolds(log, "EVENT 0x40020011")) << "the lost link is logged";
        ASSERT_TRUE(iface->waitFor(
            [&](const std::vector<Seen>& seen) { return countEvents(seen, eMsg_NetworkCapabilities) > capsBefore; },
            kPipWaitMs))
            << "the redial reports its capabilities";
        EXPECT_TRUE(echoes(*iface, 2, "after the redial"));
        const std::string again = runIp("-j addr");
        EXPECT_TRUE(contains(again, "\"local\":\"10.64.64.2\"")) << again;
        EXPECT_EQ(countEvents(iface->seen(), eMsg_CloseMe), 0u);
        EXPECT_EQ(countEvents(iface->seen(), eMsg_AdapterResetInProgress), 1u);

        EXPECT_TRUE(iface->shutdown(kPipWaitMs));
        EXPECT_EQ(countEvents(iface->seen(), eMsg_CloseInterface), 1u);
        iface.reset();
        const std::string links = runIp("-j link");
        EXPECT_FALSE(contains(links, "\"ifname\":\"ras")) << links;
        const std::string far = topo.provider.ip("-j link");
        EXPECT_FALSE(contains(far, "\"ifname\":\"ras")) << far;
        const std::string hostRoute = runIp("-j route show 10.9.0.2/32");
        EXPECT_FALSE(contains(hostRoute, "10.64.64.1")) << hostRoute;
      },
      kChildMs);
}

TEST_F(PipDialRoad, AWrongPasswordFailsTheStartAndLeavesNoLink) {
  inNetns(
      [&] {
        DialTopology topo;
        const std::string install = prepare(topo, "not the secret");
        ASSERT_FALSE(install.empty());
        TraceOnFailure trace{install + "/zantrace.log"};
        zansvc::Core core;
        std::string error;
        auto iface = Interface::open(u"PipInt", nullptr, {}, &error);
        ASSERT_TRUE(iface) << error;
        EXPECT_EQ(iface->initResult(), eOK) << "the dial started";
        ASSERT_EQ(iface->waitUntilOpen(kPipWaitMs), Interface::OpenResult::Failed);
        const auto seen = iface->seen();
        const Seen* open = zansvc::findEvent(seen, eMsg_OpenInterface);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->rc, eErrModemInitFailed);
        EXPECT_EQ(countEvents(seen, eMsg_AdapterResetInProgress), 0u) << "691 is not listed for redial";
        iface->close();
        const std::string links = runIp("-j link");
        EXPECT_FALSE(contains(links, "\"ifname\":\"ras")) << links;
      },
      kChildMs);
}

TEST_F(PipDialRoad, ACloseDuringTheRedialLeavesNoLinkBehind) {
  inNetns(
      [&] {
        DialTopology topo;
        const std::string install = prepare(topo, "secret");
        ASSERT_FALSE(install.empty());
        TraceOnFailure trace{install + "/zantrace.log"};
        GatewayProgram gw(topo.gateway, {"--quiet"});
        ASSERT_TRUE(gw.ready());
        zansvc::Core core;
        std::string error;
        auto iface = Interface::open(u"PipInt", nullptr, {}, &error);
        ASSERT_TRUE(iface) << error;
        ASSERT_EQ(iface->waitUntilOpen(kPipWaitMs), Interface::OpenResult::Open);
        topo.provider.ip("link del ras0p");
        ASSERT_TRUE(iface->waitForEvent(eMsg_AdapterResetInProgress, kPipWaitMs));
        // The redial is under way (dialling, making the link or letting it
        // settle) when the core closes the interface.
        EXPECT_TRUE(iface->shutdown(kPipWaitMs));
        iface.reset();
        const std::string links = runIp("-j link");
        EXPECT_FALSE(contains(links, "\"ifname\":\"ras")) << links;
        const std::string far = topo.provider.ip("-j link");
        EXPECT_FALSE(contains(far, "\"ifname\":\"ras")) << far;
      },
      kChildMs);
}

// The provider never answers: its "namespace" is a FIFO that the link's
// first command blocks on opening. Closing the interface while the dial is
// under way ends within seconds and leaves no link: the hang-up stops the
// bring-up, so unloading the dial-up module does not wait for it.
TEST_F(PipDialRoad, ACloseDuringADialThatNeverAnswersEndsAtOnce) {
  inNetns(
      [&] {
        DialTopology topo;
        const std::string fifo = dir_.path() + "/provider-fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string install = prepare(topo, "secret", fifo);
        ASSERT_FALSE(install.empty());
        const std::string log = install + "/zantrace.log";
        TraceOnFailure trace{log};
        zansvc::Core core;
        std::string error;
        auto iface = Interface::open(u"PipInt", nullptr, {}, &error);
        ASSERT_TRUE(iface) << error;
        EXPECT_EQ(iface->initResult(), eOK) << "the dial started";
        ASSERT_TRUE(eventually([] { return zantest::childrenNamed("ip") == 1; })) << "the link's first command waits";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(iface->shutdown(kPipWaitMs));
        EXPECT_EQ(zansvc::findEvent(iface->seen(), eMsg_OpenInterface), nullptr) << "nothing opened";
        iface.reset();
        const auto took = std::chrono::steady_clock::now() - start;
        // Each of the link's outside commands has ten seconds; the close
        // waits for none of them to run out.
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(zantest::childrenNamed("ip"), 0u);
        const std::string links = runIp("-j link");
        EXPECT_FALSE(contains(links, "\"ifname\":\"ras")) << links;
      },
      kChildMs);
}

}  // namespace
