// Routes on the kernel's own tables, each test in a network namespace of its
// own, read back with `ip`.
#include "inaddr.h"
#include "plat/iphlp.h"
#include "plat/runtimedir.h"
#include "zan/iphlp.h"
#include "zan/route.h"
#include "zantest/netns.h"
#include "zantest/temp_dir.h"
#include "zantest/text.h"

using zantest::inNetns;
using zantest::runIp;

namespace {

using route_test::in;
using route_test::text;
using zantest::contains;

// Each test runs its body through inNetns and builds its links there, so the routes it adds and
// reads stay in that namespace.
class RouteNetns : public ::testing::Test {
 protected:
  // In the child: va holds 10.1.0.1/24, vb 10.2.0.1/24.
  void setUpChild() {
    // Points the runtime directory into the test's temporary folder.
    plat::setRuntimeDir(dir_ / "run");
    runIp("link add va type veth peer name va2");
    runIp("link add vb type veth peer name vb2");
    for (const char* l : {"va", "va2", "vb", "vb2"}) runIp(std::string("link set ") + l + " up");
    runIp("addr add 10.1.0.1/24 dev va");
    runIp("addr add 10.2.0.1/24 dev vb");
  }
  zantest::TempDir dir_;
};

TEST_F(RouteNetns, DefaultRouteByMetricThenTableOrder) {
  inNetns([&] {
    setUpChild();
    CRoute route;
    ASSERT_TRUE(route.Supported());
    in_addr gw{}, ifa{};
    EXPECT_FALSE(route.GetDefaultRoute(gw, ifa)) << "no default route yet";
    runIp("route add default via 10.1.0.254 dev va metric 5");
    runIp("route add default via 10.2.0.254 dev vb metric 2");
    // Metric 2 on vb beats metric 5 on va, and the interface address returned is vb's own
    // 10.2.0.1.
    ASSERT_TRUE(route.GetDefaultRoute(gw, ifa));
    EXPECT_EQ(text(gw), "10.2.0.254");
    EXPECT_EQ(text(ifa), "10.2.0.1");
    runIp("route del default via 10.2.0.254 dev vb metric 2");
    // append adds a second default of metric 5 beside va's instead of replacing it, so both now
    // tie.
    runIp("route append default via 10.2.0.254 dev vb metric 5");
    ASSERT_TRUE(route.GetDefaultRoute(gw, ifa));
    EXPECT_EQ(text(gw), "10.1.0.254") << "equal metrics: the lower next hop comes first in table order";
    EXPECT_EQ(text(ifa), "10.1.0.1");
  });
}

TEST_F(RouteNetns, AddRouteOfAHostRouteAndRefusalWithAnUnknownInterface) {
  inNetns([&] {
    setUpChild();
    CRoute route;
    const std::string before = runIp("-j route show");
    EXPECT_FALSE(route.AddRoute(in("10.9.9.9"), in("255.255.255.255"), in("10.1.0.2"), in("10.77.0.1"), 1));
    EXPECT_EQ(runIp("-j route show"), before) << "the table is untouched";
    // With va's own address the host route is added on va through 10.1.0.2.
    ASSERT_TRUE(route.AddRoute(in("10.9.9.9"), in("255.255.255.255"), in("10.1.0.2"), in("10.1.0.1"), 1));
    const std::string shown = runIp("-j route show 10.9.9.9");
    EXPECT_TRUE(contains(shown, "\"gateway\":\"10.1.0.2\"")) << shown;
    EXPECT_TRUE(contains(shown, "\"dev\":\"va\"")) << shown;
  });
}

TEST_F(RouteNetns, DeleteRouteLeavesTheNetworkRouteOfTheSameAddress) {
  inNetns([&] {
    setUpChild();
    runIp("route add 10.5.0.0/24 via 10.1.0.254");
    runIp("route add 10.5.0.0/32 via 10.2.0.254");
    CRoute route;
    ASSERT_TRUE(route.DeleteRoute(in("10.5.0.0"), in("255.255.255.255")));
    EXPECT_EQ(runIp("-j route show 10.5.0.0/32"), "[]\n");
    EXPECT_TRUE(contains(runIp("-j route show 10.5.0.0/24"), "10.1.0.254"));
    // Once the host route is gone nothing matches, so a second delete fails.
    EXPECT_FALSE(route.DeleteRoute(in("10.5.0.0"), in("255.255.255.255")));
  });
}

TEST_F(RouteNetns, BestHostRouteAndSavedDefaultRoutes) {
  inNetns([&] {
    setUpChild();
    runIp("route add default via 10.1.0.254 dev va metric 5");
    CRoute route;
    ASSERT_TRUE(route.CreateBestHostRoute(in("172.16.4.4"), in("10.1.0.1")));
    const std::string host = runIp("-j route show 172.16.4.4");
    EXPECT_TRUE(contains(host, "\"gateway\":\"10.1.0.254\"")) << host;
    EXPECT_TRUE(contains(host, "\"metric\":1")) << host;

    ASSERT_TRUE(route.SaveDefaultRoutes());
    runIp("route del default");
    // The saved copy brings back the deleted default with its gateway and its metric of 5.
    ASSERT_TRUE(route.RestoreSavedDefaultRoutes());
    const std::string back = runIp("-j route show default");
    EXPECT_TRUE(contains(back, "\"gateway\":\"10.1.0.254\"")) << back;
    EXPECT_TRUE(contains(back, "\"metric\":5")) << back;
  });
}

}  // namespace
