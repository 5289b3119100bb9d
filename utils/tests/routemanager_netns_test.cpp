// The route manager on the kernel's own tables, each test in a network
// namespace of its own: the competing link "Office LAN" (va) and the
// client's own link (vz), read back with `ip`.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <future>

#include "plat/iphlp.h"
#include "plat/namedmutex.h"
#include "plat/runtimedir.h"
#include "plat/winconst.h"
#include "zan/iphlp.h"
#include "zan/routemanager.h"
#include "zan/zanconfig.h"
#include "zantest/netns.h"
#include "zantest/text.h"
#include "zantest/trace_env.h"

using plat::ipv4;
using zantest::inNetns;
using zantest::runChecked;
using zantest::runIp;

namespace {

using zantest::contains;

// Each test writes the configuration in the parent, then runs its body in a namespace of its own
// with the links built by setUpChild.
class RouteManagerNetns : public ::testing::Test {
 protected:
  // The configuration: the current connection and, unless null, its
  // DeleteNetworkRoutes.
  void configure(const char* deleteNetworkRoutes) {
    // Writes ZANDOR.INI in the install folder of the trace environment, naming Office as the
    // current connection with Device=1.
    std::ofstream ini(env_.install() + "/ZANDOR.INI", std::ios::binary);
    ini << "[ZANDOR]\nCurrentConnection=Office\n[Office]\nDevice=1\n";
    if (deleteNetworkRoutes) ini << "DeleteNetworkRoutes=" << deleteNetworkRoutes << "\n";
  }

  // In the child: the helper bound, managing switched on, and the links.
  void setUpChild() {
    plat::setRuntimeDir(env_.dir() / "run");
    // The helper is ended and bound again inside the child before any route is read.
    zanIpHlpTerm();
    ASSERT_TRUE(zanIpHlpInit());
    CRouteManager::gwIsDefaultRouter(true);
    runIp("link add va type veth peer name va2");
    runIp("link add vz type veth peer name vz2");
    for (const char* l : {"va", "va2", "vz", "vz2"}) runIp(std::string("link set ") + l + " up");
    // The aliases name va as the competing link and vz as the client's own adapter.
    runChecked({"ip", "link", "set", "va", "alias", "Office LAN"});
    runChecked({"ip", "link", "set", "vz", "alias", "Vrk ZANdor Adapter"});
    runIp("addr add 10.1.0.1/24 dev va");
    runIp("addr add 10.2.0.1/24 dev vz");
    // Besides its connected /24, va gets a default of metric 10, a /16 network route and a /32
    // host route; vz gets its own default of metric 20.
    runIp("route add default via 10.1.0.254 dev va metric 10");
    runIp("route add 10.6.0.0/16 via 10.1.0.254 dev va");
    runIp("route add 10.7.7.7/32 via 10.1.0.254 dev va");
    runIp("route add default via 10.2.0.254 dev vz metric 20");
  }

  static std::string routesOf(const char* link) { return runIp(std::string("-j route show dev ") + link); }

  zantest::TraceEnv env_;
};

TEST_F(RouteManagerNetns, WithoutDeleteNetworkRoutesOnlyTheDefaultRouteGoesAndComesBack) {
  configure("0");
  inNetns([&] {
    setUpChild();
    // Snapshot of the client's routes before managing, compared below.
    const std::string client = routesOf("vz");
    {
      CRouteManager manager;
      // With DeleteNetworkRoutes=0 only va's default goes; the connected /24, the /16 and the host
      // route stay.
      manager.manage();
      const std::string va = routesOf("va");
      EXPECT_FALSE(contains(va, "\"default\"")) << va;
      EXPECT_TRUE(contains(va, "\"10.1.0.0/24\"")) << va;
      EXPECT_TRUE(contains(va, "\"10.6.0.0/16\"")) << va;
      EXPECT_TRUE(contains(va, "\"10.7.7.7\"")) << va;
      EXPECT_EQ(routesOf("vz"), client) << "the client's own routes stay";
      EXPECT_EQ(manager.getGatewayAddr(ipv4("10.1.0.1")), ipv4("10.1.0.254")) << "from the kept route";
      EXPECT_EQ(manager.getGatewayAddr(ipv4("10.2.0.1")), ipv4("10.2.0.254")) << "from the table";
      EXPECT_EQ(manager.getGatewayAddr(ipv4("10.9.0.1")), 0u);
    }
    // Destroying the manager at the end of the block put va's default back with metric 10 and
    // emptied the saved list.
    const std::string back = runIp("-j route show default dev va");
    EXPECT_TRUE(contains(back, "\"gateway\":\"10.1.0.254\"")) << back;
    EXPECT_TRUE(contains(back, "\"metric\":10")) << back;
    EXPECT_TRUE(CRouteManager::savedRoutes().empty());
  });
}

TEST_F(RouteManagerNetns, DeleteNetworkRoutesKeepsOnlyHostRoutes) {
  configure("1");
  inNetns([&] {
    setUpChild();
    {
      CRouteManager manager;
      manager.manage();
      const std::string va = routesOf("va");
      EXPECT_TRUE(contains(va, "\"10.7.7.7\"")) << va;
      for (const char* gone : {"\"default\"", "\"10.1.0.0/24\"", "\"10.6.0.0/16\""}) {
        EXPECT_FALSE(contains(va, gone)) << gone << " in " << va;
      }
      EXPECT_EQ(CRouteManager::savedRoutes().size(), 3u);
    }
    // After the manager is destroyed, all four routes are back on va.
    const std::string after = routesOf("va");
    for (const char* want : {"\"default\"", "\"10.1.0.0/24\"", "\"10.6.0.0/16\"", "\"10.7.7.7\""}) {
      EXPECT_TRUE(contains(after, want)) << want << " in " << after;
    }
  });
}

TEST_F(RouteManagerNetns, AMissingKeyIsWrittenAndDeletesEveryNetworkRoute) {
  // With no DeleteNetworkRoutes key, manage writes it as 1 and acts on it.
  configure(nullptr);
  inNetns([&] {
    setUpChild();
    CRouteManager manager;
    manager.manage();
    ZANConfig config;
    config.SetSection("Office");
    std::uint16_t value = 0;
    ASSERT_EQ(config.GetValue(u"DeleteNetworkRoutes", value), ZANCFG_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_FALSE(contains(routesOf("va"), "\"10.6.0.0/16\""));
  });
}

TEST_F(RouteManagerNetns, NothingChangesUntilTheHostAsksForIt) {
  configure("1");
  inNetns([&] {
    setUpChild();
    // Managing is switched off before manage: the table stays exactly as it was, and the flag
    // stays false.
    CRouteManager::gwIsDefaultRouter(false);
    const std::string before = runIp("-j route show");
    CRouteManager manager;
    manager.manage();
    EXPECT_EQ(runIp("-j route show"), before);
    EXPECT_FALSE(CRouteManager::gwIsDefaultRouter());
  });
}

TEST_F(RouteManagerNetns, ALinkThatWentAwayIsNotRecreated) {
  configure("0");
  inNetns([&] {
    setUpChild();
    runIp("link add vc type veth peer name vc2");
    runIp("link set vc up");
    runIp("link set vc2 up");
    runIp("addr add 10.3.0.1/24 dev vc");
    // A second competing link vc with its own default of metric 30.
    runIp("route add default via 10.3.0.254 dev vc metric 30");
    {
      CRouteManager manager;
      manager.manage();
      const std::string left = runIp("-j route show default");
      EXPECT_TRUE(contains(left, "10.2.0.254")) << left;
      EXPECT_FALSE(contains(left, "10.1.0.254")) << left;
      EXPECT_FALSE(contains(left, "10.3.0.254")) << left;
      runIp("link del vc");
      // Managing again after vc is gone keeps both saved defaults but marks vc's as invalid.
      manager.manage();  // as after an adapter change
      const auto saved = CRouteManager::savedRoutes();
      ASSERT_EQ(saved.size(), 2u);
      for (const plat::MIB_IPFORWARDROW& r : saved) {
        const bool gone = r.dwForwardNextHop == ipv4("10.3.0.254");
        EXPECT_EQ(r.dwForwardType == plat::MIB_IPROUTE_TYPE_INVALID, gone) << plat::ipv4Text(r.dwForwardNextHop);
      }
    }
    // On destruction only va's default returns; the invalid row of the gone link is not written.
    const std::string defaults = runIp("-j route show default");
    EXPECT_TRUE(contains(defaults, "10.1.0.254")) << defaults;
    EXPECT_FALSE(contains(defaults, "10.3.0.254")) << defaults;
  });
}

// A holder killed while it owns the mutex leaves it abandoned; the next
// route manager owns it all the same, and releases it.
TEST_F(RouteManagerNetns, AKilledHolderLeavesTheMutexAbandoned) {
  configure("0");
  inNetns([&] {
    plat::setRuntimeDir(env_.dir() / "run");
    int ready[2];
    // The pipe lets the child tell the parent once it owns the mutex: 1 on success, 0 otherwise.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      auto m = plat::NamedMutex::open("ZanRouteManager");
      const char ok = (m && m->wait(plat::INFINITE) == plat::WAIT_OBJECT_0) ? 1 : 0;
      // If the report cannot be written, the child exits with 2 and the parent's read then fails.
      if (write(ready[1], &ok, 1) < 0) _exit(2);
      // Holds the mutex until the parent kills the child.
      pause();
      _exit(0);
    }
    // The parent closes its write end, so a child that exits early makes the read return 0 instead
    // of blocking.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    close(ready[0]);
    auto other = plat::NamedMutex::open("ZanRouteManager");
    ASSERT_TRUE(other);
    // A zero wait times out while the child holds the mutex.
    EXPECT_EQ(other->wait(0), plat::WAIT_TIMEOUT) << "held by the other process";

    ASSERT_TRUE(zanIpHlpInit());
    // The manager is built on another thread, since creating it waits for the mutex the child
    // holds; the test thread goes on to kill the child.
    auto made = std::async(std::launch::async, [] {
      CRouteManager manager;
      return manager.getGatewayAddr(ipv4("10.1.0.1"));
    });
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // A manager still waiting after ten seconds fails the test.
    ASSERT_EQ(made.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(made.get(), 0u);
    EXPECT_EQ(other->wait(0), plat::WAIT_OBJECT_0) << "the manager took the abandoned mutex and released it";
    other->release();
  });
}

}  // namespace
