// Routes through the IP helper on the in-memory fake, and the route-command
// path: its listing parser, its argument vectors, and its runs with the
// platform forced to Windows 95 against a stand-in route program.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "../src/routecmd.h"
#include "inaddr.h"
#include "iphlp_support.h"
#include "plat/winconst.h"
#include "zan/route.h"

using plat::ipv4;

namespace {

using route_test::in;
using route_test::text;

class RouteTest : public FakeIpHlpTest {
 protected:
  void SetUp() override {
    FakeIpHlpTest::SetUp();
    fake_.addInterface(2, "lan", "10.0.0.5");
    fake_.addInterface(3, "wlan", "10.0.1.5");
  }
};

TEST_F(RouteTest, DefaultRouteBySmallestMetricFirstOfEqualInTableOrder) {
  struct Route {
    const char* hop;
    DWORD ifIndex;
    DWORD metric;
  };
  struct Case {
    const char* what;
    std::vector<Route> routes;
    const char* gateway;  // null: none qualifies
    const char* ifAddress;
  } cases[] = {
      {"smallest metric", {{"10.0.0.1", 2, 5}, {"10.0.1.1", 3, 2}}, "10.0.1.1", "10.0.1.5"},
      {"tie: first in table order", {{"10.0.1.9", 3, 1}, {"10.0.0.1", 2, 1}}, "10.0.0.1", "10.0.0.5"},
      {"65535 never", {{"10.0.0.1", 2, 65535}, {"10.0.1.1", 3, 70000}}, nullptr, nullptr},
      {"65534 is fine", {{"10.0.0.1", 2, 65535}, {"10.0.1.1", 3, 65534}}, "10.0.1.1", "10.0.1.5"},
      {"no default route", {}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    fake_.routeRows.clear();
    fake_.addRoute("10.0.0.0", 24, nullptr, 2, 0);
    for (const Route& r : c.routes) fake_.addRoute("0.0.0.0", 0, r.hop, r.ifIndex, r.metric);
    CRoute route;
    in_addr gw{}, ifa{};
    // True exactly when a gateway is expected.
    ASSERT_EQ(route.GetDefaultRoute(gw, ifa), c.gateway != nullptr) << c.what;
    if (!c.gateway) continue;
    EXPECT_EQ(text(gw), c.gateway) << c.what;
    EXPECT_EQ(text(ifa), c.ifAddress) << c.what;
  }
  // When reading the table fails, there is no default route to report.
  fake_.routesResult = plat::ERROR_GEN_FAILURE;
  CRoute route;
  in_addr gw{}, ifa{};
  EXPECT_FALSE(route.GetDefaultRoute(gw, ifa));
}

TEST_F(RouteTest, AddRouteNeedsAnInterfaceHoldingTheAddress) {
  CRoute route;
  EXPECT_TRUE(route.Supported());
  EXPECT_FALSE(route.AddRoute(in("10.9.9.9"), in("255.255.255.255"), in("10.0.0.1"), in("10.0.7.7"), 1));
  EXPECT_TRUE(fake_.routeRows.empty()) << "the table is untouched";
  ASSERT_TRUE(route.AddRoute(in("10.9.9.9"), in("255.255.255.255"), in("10.0.0.1"), in("10.0.0.5"), 3));
  ASSERT_EQ(fake_.routeRows.size(), 1u);
  const plat::MIB_IPFORWARDROW& r = fake_.routeRows[0];
  EXPECT_EQ(r.dwForwardIfIndex, 2u);
  EXPECT_EQ(r.dwForwardNextHop, ipv4("10.0.0.1"));
  // The row is a direct route added by network management. Metric1 holds the given metric, and
  // Metric5 is all ones, the value for an unused metric.
  EXPECT_EQ(r.dwForwardType, plat::MIB_IPROUTE_TYPE_DIRECT);
  EXPECT_EQ(r.dwForwardProto, plat::MIB_IPPROTO_NETMGMT);
  EXPECT_EQ(r.dwForwardMetric1, 3u);
  EXPECT_EQ(r.dwForwardMetric5, 0xFFFFFFFFu);
  // A failed write makes AddRoute report failure.
  fake_.writeResult = plat::ERROR_ACCESS_DENIED;
  EXPECT_FALSE(route.AddRoute(in("10.9.9.8"), in("255.255.255.255"), in("10.0.0.1"), in("10.0.0.5"), 3));
}

TEST_F(RouteTest, DeleteRouteMatchesDestinationAndMask) {
  fake_.addRoute("10.9.0.0", 16, "10.0.0.1", 2, 1);
  fake_.addRoute("10.9.0.0", 32, "10.0.0.1", 2, 1);
  fake_.addRoute("10.9.0.0", 32, "10.0.1.1", 3, 1);
  CRoute route;
  // One call removes both /32 rows, leaving only the /16.
  EXPECT_TRUE(route.DeleteRoute(in("10.9.0.0"), in("255.255.255.255")));
  ASSERT_EQ(fake_.routeRows.size(), 1u);
  EXPECT_EQ(fake_.routeRows[0].dwForwardMask, plat::prefixMask(16)) << "the network route stays";
  EXPECT_FALSE(route.DeleteRoute(in("10.9.0.0"), in("255.255.255.255"))) << "nothing left to delete";
}

TEST_F(RouteTest, BestHostRouteGoesOverTheBestNextHop) {
  fake_.addRoute("0.0.0.0", 0, "10.0.0.1", 2, 1);
  fake_.addRoute("172.16.0.0", 12, "10.0.1.1", 3, 1);
  CRoute route;
  ASSERT_TRUE(route.CreateBestHostRoute(in("172.16.4.4"), in("10.0.1.5")));
  // The new host route is the last row, after the two that were there.
  const plat::MIB_IPFORWARDROW& r = fake_.routeRows.back();
  EXPECT_EQ(r.dwForwardDest, ipv4("172.16.4.4"));
  EXPECT_EQ(r.dwForwardMask, 0xFFFFFFFFu);
  EXPECT_EQ(r.dwForwardNextHop, ipv4("10.0.1.1"));
  EXPECT_EQ(r.dwForwardIfIndex, 3u);
  EXPECT_EQ(r.dwForwardMetric1, 1u);
  fake_.routeRows.clear();
  // With an empty table there is no next hop, and the call fails.
  EXPECT_FALSE(route.CreateBestHostRoute(in("172.16.4.4"), in("10.0.1.5"))) << "no route at all";
}

TEST_F(RouteTest, SavedDefaultRoutesComeBack) {
  CRoute route;
  // Restore before any save has nothing to write.
  EXPECT_FALSE(route.RestoreSavedDefaultRoutes()) << "nothing saved";
  ASSERT_TRUE(route.SaveDefaultRoutes());
  // Saving an empty table succeeds but keeps nothing, so the restore still fails.
  EXPECT_FALSE(route.RestoreSavedDefaultRoutes()) << "no default route was found";
  fake_.addRoute("0.0.0.0", 0, "10.0.0.1", 2, 4);
  fake_.addRoute("0.0.0.0", 0, "10.0.1.1", 3, 9);
  fake_.addRoute("10.0.0.0", 24, nullptr, 2, 0);
  ASSERT_TRUE(route.SaveDefaultRoutes());
  fake_.routeRows.clear();
  // The restore writes the saved rows back in saved order, with interface and metric kept.
  EXPECT_TRUE(route.RestoreSavedDefaultRoutes());
  ASSERT_EQ(fake_.routeRows.size(), 2u);
  EXPECT_EQ(fake_.routeRows[0].dwForwardNextHop, ipv4("10.0.0.1"));
  EXPECT_EQ(fake_.routeRows[0].dwForwardIfIndex, 2u);
  EXPECT_EQ(fake_.routeRows[0].dwForwardMetric1, 4u);
  EXPECT_EQ(fake_.routeRows[1].dwForwardIfIndex, 3u);
  fake_.routesResult = plat::ERROR_GEN_FAILURE;
  // A failed table read makes the save fail.
  EXPECT_FALSE(route.SaveDefaultRoutes());
}

TEST(RoutePrintListing, FieldsFromTheFirstDefaultDestination) {
  struct Case {
    const char* what;
    const char* line;
    int routes;
    const char* gateway;
    const char* ifAddress;
    int metric;
  } cases[] = {
      {"blanks", "          0.0.0.0          0.0.0.0      10.0.0.1      10.0.0.5       1\n", 1, "10.0.0.1", "10.0.0.5", 1},
      {"tabs", "\t0.0.0.0\t0.0.0.0\t10.0.0.1\t10.0.0.5\t20\n", 1, "10.0.0.1", "10.0.0.5", 20},
      {"metric at the line end, no line feed", "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 7", 1, "10.0.0.1", "10.0.0.5", 7},
      {"carriage return", "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 3\r\n", 1, "10.0.0.1", "10.0.0.5", 3},
      {"four fields", "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5\n", 0, nullptr, nullptr, 0},
      {"header", "Network Destination        Netmask          Gateway       Interface  Metric\n", 0, nullptr,
       nullptr, 0},
      {"inside another address", "10.0.0.0 255.0.0.0 10.0.0.5 10.0.0.5 1 x\n", 0, nullptr, nullptr, 0},
      {"no address", "0.0.0.0 0.0.0.0 On-link 10.0.0.5 1\n", 0, nullptr, nullptr, 0},
      {"no metric", "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 x\n", 0, nullptr, nullptr, 0},
      {"text before", "Default Gateway: 0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 2\n", 1, "10.0.0.1", "10.0.0.5", 2},
  };
  for (const Case& c : cases) {
    const std::vector<_ROUTE> r = zan::detail::parseRoutePrint(c.line);
    ASSERT_EQ(static_cast<int>(r.size()), c.routes) << c.what;
    if (!c.routes) continue;
    EXPECT_EQ(text(r[0].dest), "0.0.0.0") << c.what;
    EXPECT_EQ(text(r[0].gateway), c.gateway) << c.what;
    EXPECT_EQ(text(r[0].interfaceAddr), c.ifAddress) << c.what;
    EXPECT_EQ(r[0].metric, c.metric) << c.what;
  }
  // The 250 blanks push the 35 characters of the route past the 255-character cut, so its fields
  // are lost and nothing is parsed.
  const std::string longLine = std::string(250, ' ') + "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 1\n";
  EXPECT_TRUE(zan::detail::parseRoutePrint(longLine).empty()) << "cut at 255 characters";
  // An empty line between two route lines does not stop the parse; both routes are found.
  EXPECT_EQ(zan::detail::parseRoutePrint("0.0.0.0 0.0.0.0 1.1.1.1 2.2.2.2 1\n\n0.0.0.0 0.0.0.0 3.3.3.3 4.4.4.4 2\n").size(),
            2u);
}

// Each builder returns the program name and each argument as separate strings, never one command
// string.
TEST(RouteCommandArguments, VectorsNotCommandText) {
  struct Case {
    std::vector<std::string> got, want;
  } cases[] = {
      {zan::detail::routePrintArgs(), {"route", "print", "0.0.0.0"}},
      {zan::detail::routeAddArgs(in("10.9.9.9"), in("255.255.255.255"), in("10.0.0.1")),
       {"route", "add", "10.9.9.9", "mask", "255.255.255.255", "10.0.0.1"}},
      {zan::detail::routeDeleteArgs(in("10.9.0.0"), in("255.255.0.0")),
       {"route", "delete", "10.9.0.0", "mask", "255.255.0.0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The route-command path, reached with the platform forced to Windows 95,
// against the stand-in route program of the test folder.
class Route95Test : public FakeIpHlpTest {
 protected:
  void SetUp() override {
    FakeIpHlpTest::SetUp();
    // The system's own route program must never be reached from here.
    ASSERT_TRUE(std::filesystem::exists(ZAN_TEST_BIN_DIR "/route"));
    // Platform id WIN32_WINDOWS with major version 4 is what sends CRoute and GetDefaultRoutes
    // down the route-command path.
    plat::OsVersion win95;
    win95.platformId = plat::VER_PLATFORM_WIN32_WINDOWS;
    win95.major = 4;
    plat::setOsVersion(win95);
    setenv("ZAN_FAKE_ROUTE_LOG", (dir_ / "route.log").c_str(), 1);
    setenv("ZAN_FAKE_ROUTE_LISTING", (dir_ / "listing.txt").c_str(), 1);
  }
  // All three variables are unset, the hang one included, so a later test never inherits them.
  void TearDown() override {
    unsetenv("ZAN_FAKE_ROUTE_LOG");
    unsetenv("ZAN_FAKE_ROUTE_LISTING");
    unsetenv("ZAN_FAKE_ROUTE_HANG");
    FakeIpHlpTest::TearDown();
  }
  void listing(const std::string& text) { std::ofstream(dir_ / "listing.txt", std::ios::binary) << text; }
  std::string log() { return zantest::readFile(dir_ / "route.log"); }
};

TEST_F(Route95Test, TheListingGivesTheDefaultRoutes) {
  // Only the two full rows with metrics 3 and 1 are routes. The row without a metric, the banner,
  // the Active Routes and header lines and the Default Gateway line give nothing.
  listing(
      "===========================================================================\n"
      "Active Routes:\n"
      "Network Destination        Netmask          Gateway       Interface  Metric\n"
      "          0.0.0.0          0.0.0.0      10.0.0.1       10.0.0.5       3\n"
      "\t0.0.0.0\t0.0.0.0\t10.0.1.1\t10.0.1.5\t1\n"
      "          0.0.0.0          0.0.0.0      10.0.2.1       10.0.2.5\n"
      "Default Gateway:          10.0.1.1\n");
  _ROUTE* routes = nullptr;
  ASSERT_EQ(GetDefaultRoutes(routes), 2);
  // The caller owns the returned array; here it is freed with delete[] when the test ends.
  std::unique_ptr<_ROUTE[]> owned(routes);
  // routes[1] is the tab-separated row, kept in listing order.
  EXPECT_EQ(text(routes[1].gateway), "10.0.1.1");
  EXPECT_EQ(log(), "print|0.0.0.0\n");

  CRoute route;
  in_addr gw{}, ifa{};
  ASSERT_TRUE(route.GetDefaultRoute(gw, ifa));
  EXPECT_EQ(text(gw), "10.0.1.1");
  EXPECT_EQ(text(ifa), "10.0.1.5");
  EXPECT_TRUE(fake_.routeRows.empty()) << "the IP helper is not used";
}

TEST_F(Route95Test, AddAndDeleteRunTheProgramWithArguments) {
  CRoute route;
  EXPECT_TRUE(route.AddRoute(in("10.9.9.9"), in("255.255.255.255"), in("10.0.0.1"), in("10.0.0.5"), 4));
  EXPECT_TRUE(route.DeleteRoute(in("10.9.9.9"), in("255.255.255.255")));
  // Neither the metric 4 nor the interface address is part of the add command.
  EXPECT_EQ(log(), "add|10.9.9.9|mask|255.255.255.255|10.0.0.1\ndelete|10.9.9.9|mask|255.255.255.255\n");
  EXPECT_TRUE(fake_.routeRows.empty());

  listing("0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 2\n");
  ASSERT_TRUE(route.SaveDefaultRoutes());
  EXPECT_TRUE(route.RestoreSavedDefaultRoutes());
  EXPECT_EQ(log().substr(log().rfind("add")), "add|0.0.0.0|mask|0.0.0.0|10.0.0.1\n");
}

TEST_F(Route95Test, AMissingProgramIsAStartError) {
  const std::vector<std::string> missing = {"no-such-route-program", "print"};
  std::string out;
  // A program that cannot be found fails the start with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(zan::detail::runCaptured(missing, 1000, out), plat::ERROR_FILE_NOT_FOUND);
}

TEST_F(Route95Test, AProgramThatNeverEndsIsKilledAtTheTimeOut) {
  setenv("ZAN_FAKE_ROUTE_HANG", "1", 1);
  std::string out;
  // Returns at all only once the program is killed and reaped.
  EXPECT_EQ(zan::detail::runCaptured(zan::detail::routePrintArgs(), 200, out), plat::ERROR_TIMEOUT);
  EXPECT_EQ(out, "");
}

}  // namespace
