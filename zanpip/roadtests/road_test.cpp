// The built zanpip.so as the core stand-in loads it, over real links in
// network namespaces, against zanpipgw in the gateway's namespace: packets
// echo over plain UDP and over WTLS, the host route and the pinned neighbour
// follow the bind, and adapter changes rebind. Read back with `ip -j`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "plat/version.h"
#include "rdn.h"
#include "wtlsgw/pki.h"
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
using zantest::runIp;
using zantest::Topology;
using zantest::TraceOnFailure;

// Looks up a NetworkCapabilities event with findEvent and copies its payload into RDNCapabilities
// only when the payload is at least the struct's size. With no event or a short payload the
// zero-initialised struct comes back, so mtu reads 0 and the test's MTU check fails instead of
// reading past the data.
RDNCapabilities firstCapabilities(const std::vector<Seen>& seen) {
  RDNCapabilities caps{};
  if (const Seen* s = zansvc::findEvent(seen, eMsg_NetworkCapabilities)) {
    if (s->data.size() >= sizeof caps) std::memcpy(&caps, s->data.data(), sizeof caps);
  }
  return caps;
}

// zanpipgw in the gateway's namespace, and PipInt opened through the core
// stand-in from a private install folder; they end in the reverse order.
struct OpenRoad {
  // The gateway program starts here, from the topology's gateway member, before open() runs. The
  // interface is created later, in open().
  OpenRoad(const Topology& topo, std::vector<std::string> gatewayArgs) : gw(topo.gateway, std::move(gatewayArgs)) {}
  // keys: PipInt's lines beyond the gateway's address, each ending in LF.
  void open(const std::string& dir, const std::string& keys) {
    // An empty path means the install could not be made. ASSERT in a void member returns only from
    // open(), so every caller wraps open() in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    const std::string install = zantest::makePipInstall(dir);
    ASSERT_FALSE(install.empty());
    zantest::writeSection(install, keys);
    // The gateway has to report ready before the interface opens.
    ASSERT_TRUE(gw.ready());
    core = std::make_unique<zansvc::Core>();
    std::string error;
    iface = Interface::open(u"PipInt", nullptr, {}, &error);
    ASSERT_TRUE(iface) << error;
    ASSERT_EQ(iface->waitUntilOpen(kPipWaitMs), Interface::OpenResult::Open);
  }

  // Declaration order sets teardown: iface is destroyed first, then core, then gw, which is the
  // reverse of how they started.
  GatewayProgram gw;
  std::unique_ptr<zansvc::Core> core;
  std::unique_ptr<Interface> iface;
};

class PipRoad : public ::testing::Test {
 protected:
  // One test overrides the OS version with setOsVersion. Resetting it here keeps those values out
  // of every later test in the process.
  void TearDown() override { plat::resetOsVersion(); }
  zantest::TempDir dir_;
};

TEST_F(PipRoad, LanPlainEchoesPinsTheRouterAndUnpinsOnClose) {
  inNetns([&] {
    Topology topo;
    OpenRoad road(topo, {"--quiet"});
    ASSERT_NO_FATAL_FAILURE(road.open(dir_.path(), "UseLan=1\n"));
    Interface* iface = road.iface.get();
    EXPECT_EQ(iface->initResult(), eOK);
    const auto seen = iface->seen();
    // Plain UDP on this topology reports 996. The WTLS test expects 956 for the same link, 40
    // less.
    EXPECT_EQ(firstCapabilities(seen).mtu, 996u);
    // The mask holds two bits, and the check passes when either one is set, not only when both
    // are.
    EXPECT_TRUE(firstCapabilities(seen).capabilities & 0x402);
    ASSERT_NE(zansvc::findEvent(seen, eMsg_Adapters), nullptr);

    // `ip -j` prints JSON, so the checks look for the quoted key and value as substrings. The host
    // route to the gateway's address must go via the router on pa.
    const std::string route = runIp("-j route show 10.9.0.2/32");
    EXPECT_TRUE(contains(route, "\"gateway\":\"10.1.0.254\"")) << route;
    EXPECT_TRUE(contains(route, "\"dev\":\"pa\"")) << route;
    const std::string neigh = runIp("-j neigh show 10.1.0.254");
    // The router's neighbour entry is pinned as PERMANENT while the interface is bound.
    EXPECT_TRUE(contains(neigh, "PERMANENT")) << neigh;

    EXPECT_TRUE(echoes(*iface, 3, "hello gateway"));
    const auto after = iface->seen();
    bool sameBytes = false;
    // This scans every packet seen and looks for one whose bytes equal the sent text exactly. That
    // shows the payload came back unchanged, not just that something arrived.
    for (const auto& s : after) sameBytes = sameBytes || (s.kind == Seen::Kind::Packet && s.bytes() == "hello gateway");
    EXPECT_TRUE(sameBytes);

    EXPECT_TRUE(iface->shutdown(kPipWaitMs));
    // Exactly one CloseInterface is expected. After it, both the host route and the neighbour pin
    // must be gone.
    EXPECT_EQ(countEvents(iface->seen(), eMsg_CloseInterface), 1u);
    const std::string gone = runIp("-j route show 10.9.0.2/32");
    EXPECT_FALSE(contains(gone, "10.1.0.254")) << gone;
    const std::string unpinned = runIp("-j neigh show 10.1.0.254");
    EXPECT_FALSE(contains(unpinned, "PERMANENT")) << unpinned;
  });
}

TEST_F(PipRoad, LanWtlsEchoesThroughTheGatewaySimulator) {
  wtlsgw::Pki pki;
  const auto& server = pki.make("pipgw", "", true);
  // The DER file is written before entering the namespace. The temporary ofstream closes at the
  // end of the statement, so the gateway finds the whole file when it starts.
  const std::string der = dir_.path() + "/pipgw.der";
  std::ofstream(der, std::ios::binary)
      .write(reinterpret_cast<const char*>(server.der.data()), static_cast<std::streamsize>(server.der.size()));
  inNetns([&] {
    Topology topo;
    // The gateway runs in WTLS mode with the PKI's key and the DER certificate. The section turns
    // WTLS on and sets EnableWTLSVerify=0.
    OpenRoad road(topo, {"--quiet", "--wtls", "--key", server.keyPath, "--cert", der});
    ASSERT_NO_FATAL_FAILURE(road.open(dir_.path(), "UseLan=1\nEnableWTLS=1\nEnableWTLSVerify=0\n"));
    Interface* iface = road.iface.get();
    EXPECT_EQ(firstCapabilities(iface->seen()).mtu, 956u);
    EXPECT_TRUE(echoes(*iface, 2, "secret hello"));
    EXPECT_TRUE(iface->shutdown(kPipWaitMs));
  });
}

TEST_F(PipRoad, AnAddressChangeRebindsWithResetAndEchoesAgain) {
  inNetns([&] {
    Topology topo;
    // TraceOnFailure is given the driver's trace log in the install folder.
    TraceOnFailure trace{dir_.path() + "/install/zantrace.log"};
    OpenRoad road(topo, {"--quiet"});
    ASSERT_NO_FATAL_FAILURE(road.open(dir_.path(), "UseLan=1\nPreferredAdapterToUse=Office LAN\n"));
    Interface* iface = road.iface.get();
    ASSERT_TRUE(echoes(*iface, 1, "before"));
    // The address moves from .1 to .7. Deleting the only address on the subnet also drops the
    // default route through it, so that route is put back with metric 10.
    runIp("addr del 10.1.0.1/24 dev pa");
    runIp("addr add 10.1.0.7/24 dev pa");
    runIp("route replace default via 10.1.0.254 dev pa metric 10");
    // The driver must raise ResetInterface for the address change before traffic is tried again.
    ASSERT_TRUE(iface->waitForEvent(eMsg_ResetInterface, kPipWaitMs));
    EXPECT_TRUE(echoes(*iface, 1, "after"));
    const std::string route = runIp("-j route show 10.9.0.2/32");
    EXPECT_TRUE(contains(route, "\"dev\":\"pa\"")) << route;
    EXPECT_TRUE(iface->shutdown(kPipWaitMs));
  });
}

TEST_F(PipRoad, ALinkThatGoesDownIsOutOfRangeAtOnceAndItsHostRouteIsMadeAgain) {
  // Heard through the kernel's link state, not a poll nor a route's
  // absence: the address stays on the adapter in both cases.
  struct Case {
    const char* name;
    std::function<void(const Topology&)> down;
    std::function<void(const Topology&)> up;
  } cases[] = {
      {"cable pulled (carrier lost, routes kept)", [](const Topology& t) { t.router.ip("link set ra down"); },
       [](const Topology& t) { t.router.ip("link set ra up"); }},
      {"adapter down (routes gone)", [](const Topology&) { runIp("link set pa down"); },
       [](const Topology&) {
         runIp("link set pa up");
         runIp("route replace default via 10.1.0.254 dev pa metric 10");
       }},
  };
  // Each case gets its own numbered folder, so installs and trace logs from earlier cases are not
  // reused.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_.path() + "/case" + std::to_string(++n);
    std::filesystem::create_directories(dir);
    inNetns([&] {
      Topology topo;
      // This leaves pa as the only adapter with an address, for the same reason the last test
      // gives: an addressed adapter without a default route makes each adapter check wait for a
      // route.
      runIp("addr flush dev pb");
      TraceOnFailure trace{dir + "/install/zantrace.log"};
      OpenRoad road(topo, {"--quiet"});
      ASSERT_NO_FATAL_FAILURE(road.open(dir, "UseLan=1\n"));
      Interface* iface = road.iface.get();
      ASSERT_TRUE(echoes(*iface, 1, "before"));
      // In the first case the router's end goes down and pa only loses carrier. In the second case
      // pa itself goes down, and its routes go with it.
      c.down(topo);
      // Well inside the ten seconds an adapter check waits for a route.
      ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkOutOfRange, 5000));
      // The event and the route's removal come from two threads of the
      // driver: the route goes soon after, not necessarily first.
      EXPECT_TRUE(eventually([] { return !contains(runIp("-j route show 10.9.0.2/32"), "10.1.0.254"); }, 3000));
      c.up(topo);
      ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkInRange, kPipWaitMs));
      EXPECT_TRUE(echoes(*iface, 1, "after"));
      const std::string route = runIp("-j route show 10.9.0.2/32");
      EXPECT_TRUE(contains(route, "\"gateway\":\"10.1.0.254\"")) << route;
      EXPECT_TRUE(contains(route, "\"dev\":\"pa\"")) << route;
      // One OutOfRange across the whole down-and-up cycle: the link going down must not be
      // reported twice.
      EXPECT_EQ(countEvents(iface->seen(), eMsg_NetworkOutOfRange), 1u);
      EXPECT_TRUE(iface->shutdown(kPipWaitMs));
    });
  }
}

TEST_F(PipRoad, EveryPacketEndsInOneTransmittedOrFailedWhateverTheGatewayDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool goneAfterOpen;
    bool wayDown;
  } cases[] = {
      {"echoing", {"--quiet"}, false, false},
      {"silent", {"--quiet", "--silent"}, false, false},
      {"dropping every second", {"--quiet", "--drop", "2"}, false, false},
      {"a stray frame ahead of each echo", {"--quiet", "--ppp"}, false, false},
      {"gone after the open", {"--quiet"}, true, false},
      {"out of reach (the adapter down)", {"--quiet"}, false, true},
  };
  // Counts the outcomes reported for sent packets. Every packet should add exactly one, either
  // transmitted or failed.
  auto ledger = [](const std::vector<Seen>& seen) {
    return countEvents(seen, eMsg_PacketTransmitted) + countEvents(seen, eMsg_PacketTransmitFailed);
  };
  // Eight packets, sized 1 to 8 bytes of 'x'.
  constexpr std::size_t kPackets = 8;
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_.path() + "/case" + std::to_string(++n);
    std::filesystem::create_directories(dir);
    inNetns([&] {
      Topology topo;
      runIp("addr flush dev pb");
      OpenRoad road(topo, c.args);
      ASSERT_NO_FATAL_FAILURE(road.open(dir, "UseLan=1\n"));
      Interface* iface = road.iface.get();
      // The gateway is stopped after the interface opened, so the packets go to a closed port.
      if (c.goneAfterOpen) road.gw.stop();
      if (c.wayDown) {
        runIp("link set pa down");
        // The adapter being down must be reported before sending starts, so every packet is sent
        // while out of range.
        ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkOutOfRange, kPipWaitMs));
      }
      for (std::size_t i = 1; i <= kPackets; ++i) {
        EXPECT_TRUE(iface->sendPacket(std::string(i, 'x')));
        // Room for a port-unreachable to come back between packets.
        ::usleep(20000);
      }
      // This waits until all eight outcomes have arrived.
      EXPECT_TRUE(iface->waitFor([&](const std::vector<Seen>& seen) { return ledger(seen) >= kPackets; }, kPipWaitMs));
      // None twice and none late.
      ::usleep(300000);
      // After the pause the count must still be exactly eight. A duplicate or late report would
      // push it higher.
      EXPECT_EQ(ledger(iface->seen()), kPackets);
      if (c.wayDown) {
        // With the adapter down, all eight must be failures.
        EXPECT_EQ(countEvents(iface->seen(), eMsg_PacketTransmitFailed), kPackets);
      }
      EXPECT_TRUE(iface->shutdown(kPipWaitMs));
    });
  }
}

TEST_F(PipRoad, TheLastAdapterDownIsOutOfRangeOnceAndBackInRangeOnce) {
  // The 2000 ms poll of the platforms without address-change notification.
  plat::OsVersion v = plat::osVersion();
  v.platformId = 1;  // the 9x family
  v.major = 4;
  v.minor = 10;
  plat::setOsVersion(v);
  inNetns([&] {
    Topology topo;
    // One adapter only: an adapter with an address but no default route
    // costs every adapter check a 10 s wait for the route.
    runIp("addr flush dev pb");
    OpenRoad road(topo, {"--quiet"});
    ASSERT_NO_FATAL_FAILURE(road.open(dir_.path(), "UseLan=1\n"));
    Interface* iface = road.iface.get();
    runIp("link set pa down");
    // Three times the usual wait gives the 2000 ms poll time to notice the link going down.
    ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkOutOfRange, 3 * kPipWaitMs));
    runIp("link set pa up");
    runIp("route replace default via 10.1.0.254 dev pa metric 10");
    ASSERT_TRUE(iface->waitForEvent(eMsg_NetworkInRange, kPipWaitMs));
    EXPECT_TRUE(echoes(*iface, 1, "back"));
    const auto seen = iface->seen();
    EXPECT_EQ(countEvents(seen, eMsg_NetworkOutOfRange), 1u);
    // Exactly one of each: the poll must not repeat a state it has already reported.
    EXPECT_EQ(countEvents(seen, eMsg_NetworkInRange), 1u);
    EXPECT_TRUE(iface->shutdown(kPipWaitMs));
  });
}

}  // namespace
