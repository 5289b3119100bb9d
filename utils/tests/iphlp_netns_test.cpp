// The IP helper on the kernel's own tables, each test in a network namespace
// of its own, with `ip` reading the tables back.
#include <net/if.h>

#include <chrono>
#include <cstring>

#include "plat/iphlp.h"
#include "plat/runtimedir.h"
#include "plat/sync.h"
#include "plat/winconst.h"
#include "zan/iphlp.h"
#include "zantest/netns.h"
#include "zantest/temp_dir.h"
#include "zantest/text.h"

using plat::DWORD;
using plat::ipv4;
using zantest::inNetns;
using zantest::runChecked;
using zantest::runIp;

namespace {

using zantest::contains;

// The wrappers bound by name, as the library binds them, on the kernel's
// tables of the namespace.
class NetnsIpHlpTest : public ::testing::Test {
 protected:
  // In the child: binds the helper and makes a veth pair va/vb, va holding
  // 10.1.0.1/24.
  void setUpChild() {
    // Each child gets its own runtime folder, and the term call before init makes the helper bind
    // afresh inside the namespace.
    plat::setRuntimeDir(dir_ / "run");
    zanIpHlpTerm();
    ASSERT_TRUE(zanIpHlpInit());
    ASSERT_EQ(ZanIpHlpApiSupported(), 0u);
    runIp("link add va type veth peer name vb");
    runIp("link set va up");
    runIp("link set vb up");
    runIp("addr add 10.1.0.1/24 dev va");
  }
  // Gives 0 for a link that the namespace lacks.
  static DWORD index(const char* link) { return if_nametoindex(link); }

  // A null hop leaves the next hop at 0; type and protocol start as DIRECT and NETMGMT, and tests
  // override them where they matter.
  static plat::MIB_IPFORWARDROW row(const char* dest, unsigned bits, const char* hop, DWORD ifIndex, DWORD metric) {
    plat::MIB_IPFORWARDROW r{};
    r.dwForwardDest = ipv4(dest);
    r.dwForwardMask = plat::prefixMask(bits);
    r.dwForwardNextHop = hop ? ipv4(hop) : 0;
    r.dwForwardIfIndex = ifIndex;
    r.dwForwardType = plat::MIB_IPROUTE_TYPE_DIRECT;
    r.dwForwardProto = plat::MIB_IPPROTO_NETMGMT;
    r.dwForwardMetric1 = metric;
    return r;
  }

  zantest::TempDir dir_;
};

TEST_F(NetnsIpHlpTest, LookUpsReadTheKernelsAddressesAndAliases) {
  inNetns([&] {
    setUpChild();
    runChecked({"ip", "link", "set", "va", "alias", "Office LAN"});
    runIp("addr add 10.1.0.9/24 dev vb");
    EXPECT_EQ(ZanGetIfAddress("Office LAN"), ipv4("10.1.0.1"));
    EXPECT_EQ(ZanGetIfAddress("va"), 0u) << "the alias, not the name, describes an aliased link";
    EXPECT_EQ(ZanGetIfAddress("vb"), ipv4("10.1.0.9"));
    EXPECT_EQ(ZanGetInterfaceIndex(ipv4("10.1.0.9")), index("vb"));
    EXPECT_EQ(ZanGetIfAddressFromIfIndex(index("va")), ipv4("10.1.0.1"));
    EXPECT_EQ(ZanGetIfAddressFromIfIndex(1), ipv4("127.0.0.1"));
    EXPECT_EQ(ZanGetInterfaceIndex(ipv4("10.1.0.77")), ZAN_NO_INTERFACE);
  });
}

TEST_F(NetnsIpHlpTest, RouteWritesAsIpSeesThem) {
  inNetns([&] {
    setUpChild();
    const std::string before = runIp("-j route show");
    // Interface 999 does not exist, so the write is refused with ERROR_INVALID_PARAMETER.
    plat::MIB_IPFORWARDROW unknown = row("10.9.9.9", 32, "10.1.0.2", 999, 1);
    EXPECT_EQ(ZanCreateIpForwardEntry(&unknown), plat::ERROR_INVALID_PARAMETER);
    plat::MIB_IPFORWARDROW holes = row("10.9.0.0", 24, "10.1.0.2", index("va"), 1);
    holes.dwForwardMask = ipv4("255.0.255.0");
    EXPECT_EQ(ZanCreateIpForwardEntry(&holes), plat::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(runIp("-j route show"), before) << "refused writes leave the table alone";

    // Type 3 with a next hop: a route via that gateway all the same.
    plat::MIB_IPFORWARDROW host = row("10.9.9.9", 32, "10.1.0.2", index("va"), 4);
    // The host route appears in ip with its gateway and metric 4; creating it a second time gives
    // ERROR_OBJECT_ALREADY_EXISTS.
    ASSERT_EQ(ZanCreateIpForwardEntry(&host), 0u);
    const std::string shown = runIp("-j route show 10.9.9.9/32");
    EXPECT_TRUE(contains(shown, "\"gateway\":\"10.1.0.2\"")) << shown;
    EXPECT_TRUE(contains(shown, "\"metric\":4")) << shown;
    EXPECT_EQ(ZanCreateIpForwardEntry(&host), plat::ERROR_OBJECT_ALREADY_EXISTS);

    // An indirect route with no next hop is added as a link-scope route on vb.
    plat::MIB_IPFORWARDROW onLink = row("10.8.0.0", 16, nullptr, index("vb"), 0);
    onLink.dwForwardType = plat::MIB_IPROUTE_TYPE_INDIRECT;
    ASSERT_EQ(ZanCreateIpForwardEntry(&onLink), 0u);
    EXPECT_TRUE(contains(runIp("-j route show 10.8.0.0/16"), "\"scope\":\"link\""));

    host.dwForwardMetric1 = 7;
    // Setting the row again with metric 7 changes the existing route in place.
    ASSERT_EQ(ZanSetIpForwardEntry(&host), 0u);
    EXPECT_TRUE(contains(runIp("-j route show 10.9.9.9/32"), "\"metric\":7"));

    plat::MIB_IPFORWARDROW best{};
    ASSERT_EQ(ZanGetBestRoute(ipv4("10.9.9.9"), ipv4("10.1.0.1"), &best), 0u);
    EXPECT_EQ(best.dwForwardDest, ipv4("10.9.9.9"));
    EXPECT_EQ(best.dwForwardMask, 0xFFFFFFFFu);
    EXPECT_EQ(best.dwForwardNextHop, ipv4("10.1.0.2"));
    EXPECT_EQ(best.dwForwardIfIndex, index("va"));
    ASSERT_EQ(ZanGetBestRoute(ipv4("10.1.0.77"), 0, &best), 0u);
    EXPECT_EQ(best.dwForwardMask, plat::prefixMask(24));
    EXPECT_EQ(best.dwForwardNextHop, 0u);
    EXPECT_NE(ZanGetBestRoute(ipv4("172.31.0.1"), 0, &best), 0u) << "no route there";

    // After the delete, ip prints an empty JSON list, and both delete and set of the removed route
    // give ERROR_NOT_FOUND.
    ASSERT_EQ(ZanDeleteIpForwardEntry(&host), 0u);
    EXPECT_EQ(runIp("-j route show 10.9.9.9/32"), "[]\n");
    EXPECT_EQ(ZanDeleteIpForwardEntry(&host), plat::ERROR_NOT_FOUND);
    EXPECT_EQ(ZanSetIpForwardEntry(&host), plat::ERROR_NOT_FOUND);
  });
}

TEST_F(NetnsIpHlpTest, TablesHoldWhatIpShows) {
  inNetns([&] {
    setUpChild();
    runIp("route add default via 10.1.0.254 dev va metric 3");
    runIp("neigh add 10.1.0.7 lladdr 02:00:00:00:00:07 dev va nud reachable");
    plat::ULONG size = 0;
    // Asked with no buffer, the call reports ERROR_INSUFFICIENT_BUFFER and sets size; the second
    // call then fills a buffer of that size.
    ASSERT_EQ(ZanGetIpForwardTable(nullptr, &size, 1), plat::ERROR_INSUFFICIENT_BUFFER);
    std::vector<plat::BYTE> buf(size);
    auto* t = reinterpret_cast<plat::MIB_IPFORWARDTABLE*>(buf.data());
    ASSERT_EQ(ZanGetIpForwardTable(t, &size, 1), 0u);
    ASSERT_EQ(t->dwNumEntries, 2u);
    EXPECT_EQ(t->table[0].dwForwardDest, 0u);
    EXPECT_EQ(t->table[0].dwForwardNextHop, ipv4("10.1.0.254"));
    EXPECT_EQ(t->table[0].dwForwardType, plat::MIB_IPROUTE_TYPE_INDIRECT);
    EXPECT_EQ(t->table[0].dwForwardMetric1, 3u);
    const plat::MIB_IPFORWARDROW& net = *plat::tableRow(t, 1);
    EXPECT_EQ(net.dwForwardDest, ipv4("10.1.0.0"));
    EXPECT_EQ(net.dwForwardType, plat::MIB_IPROUTE_TYPE_DIRECT);
    EXPECT_EQ(net.dwForwardProto, plat::MIB_IPPROTO_LOCAL);

    size = 0;
    ASSERT_EQ(ZanGetIpNetTable(nullptr, &size, 1), plat::ERROR_INSUFFICIENT_BUFFER);
    std::vector<plat::BYTE> nbuf(size);
    auto* n = reinterpret_cast<plat::MIB_IPNETTABLE*>(nbuf.data());
    ASSERT_EQ(ZanGetIpNetTable(n, &size, 1), 0u);
    // The one neighbour, added as reachable, is reported as DYNAMIC with a 6-byte MAC ending in
    // 07.
    ASSERT_EQ(n->dwNumEntries, 1u);
    EXPECT_EQ(n->table[0].dwAddr, ipv4("10.1.0.7"));
    EXPECT_EQ(n->table[0].dwType, plat::MIB_IPNET_TYPE_DYNAMIC);
    EXPECT_EQ(n->table[0].dwPhysAddrLen, 6u);
    EXPECT_EQ(n->table[0].bPhysAddr[5], 7);
  });
}

TEST_F(NetnsIpHlpTest, SetArpEntryMakesTheEntryPermanent) {
  inNetns([&] {
    setUpChild();
    runIp("neigh add 10.1.0.7 lladdr 02:00:00:00:00:07 dev va nud reachable");
    // An address absent from the neighbour table gives 0 and adds no entry.
    EXPECT_EQ(ZanSetArpEntry(ipv4("10.1.0.8"), plat::MIB_IPNET_TYPE_STATIC), 0u) << "no entry: 0";
    EXPECT_EQ(runIp("-j neigh show 10.1.0.8"), "[]\n");
    // The existing entry becomes PERMANENT and keeps its MAC.
    ASSERT_EQ(ZanSetArpEntry(ipv4("10.1.0.7"), plat::MIB_IPNET_TYPE_STATIC), 0u);
    const std::string shown = runIp("-j neigh show 10.1.0.7");
    EXPECT_TRUE(contains(shown, "\"PERMANENT\"")) << shown;
    EXPECT_TRUE(contains(shown, "02:00:00:00:00:07")) << shown;
  });
}

TEST_F(NetnsIpHlpTest, SendArpResolvesThePeerThroughARealExchange) {
  inNetns([&] {
    // setUpChild is not used here because va's peer vp is moved into the peer's namespace, so the
    // exchange crosses a real veth pair.
    plat::setRuntimeDir(dir_ / "run");
    ASSERT_TRUE(zanIpHlpInit());
    zantest::Peer peer;
    ASSERT_TRUE(peer.ok());
    runIp("link add va type veth peer name vp");
    runIp("link set vp netns " + std::to_string(peer.pid()));
    peer.ip("addr add 10.1.0.2/24 dev vp");
    peer.ip("link set vp up");
    runIp("addr add 10.1.0.1/24 dev va");
    runIp("link set va up");
    const std::string link = peer.ip("-j link show vp");
    // The MAC follows the 11 characters of "address":" and takes 17 characters of text.
    const std::size_t at = link.find("\"address\":\"");
    ASSERT_NE(at, std::string::npos) << link;
    const std::string peerMac = link.substr(at + 11, 17);
    EXPECT_EQ(runIp("-j neigh show 10.1.0.2"), "[]\n") << "nothing known before the exchange";

    plat::BYTE mac[8];
    // Filled with 0xFF so that any byte left unwritten would show; len carries the buffer size in
    // and the MAC length out.
    std::memset(mac, 0xFF, sizeof mac);
    plat::ULONG len = 6;
    ASSERT_EQ(ZanSendARP(ipv4("10.1.0.2"), ipv4("10.1.0.1"), mac, &len), 0u);
    ASSERT_EQ(len, 6u);
    char text[18];
    // Printed in the lower-case, colon-separated form that ip uses.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    EXPECT_EQ(text, peerMac);

    // A 4-byte length cannot take the 6-byte MAC, so the call gives ERROR_BUFFER_OVERFLOW.
    len = 4;
    EXPECT_EQ(ZanSendARP(ipv4("10.1.0.2"), ipv4("10.1.0.1"), mac, &len), plat::ERROR_BUFFER_OVERFLOW);
  });
}

TEST_F(NetnsIpHlpTest, AddingAnAddressCompletesTheChangeWait) {
  inNetns([&] {
    setUpChild();
    plat::Event event(plat::Event::ManualReset);
    plat::OVERLAPPED ov{0, 0, 0, 0, &event};
    plat::HANDLE handle = nullptr;
    // The request stays pending: the event is unset at first and is set within 10 seconds of
    // adding the new address.
    ASSERT_EQ(ZanNotifyAddrChange(&handle, &ov), plat::ERROR_IO_PENDING);
    EXPECT_EQ(plat::waitForSingle(event, 0), plat::WAIT_TIMEOUT);
    runIp("addr add 10.5.0.1/24 dev vb");
    EXPECT_EQ(plat::waitForSingle(event, 10000), plat::WAIT_OBJECT_0);
  });
}

TEST_F(NetnsIpHlpTest, GetInterfacesListsTheCompetingLinkUnderItsAlias) {
  inNetns([&] {
    setUpChild();
    runChecked({"ip", "link", "set", "va", "alias", "Office LAN"});
    runIp("route add default via 10.1.0.254 dev va");
    runChecked({"ip", "link", "set", "vb", "alias", "Vrk ZANdor Adapter"});
    runIp("addr add 10.2.0.1/24 dev vb");
    runIp("route add default via 10.2.0.254 dev vb metric 5");
    // Both links have default routes. Given va's address, the list holds only "Office LAN",
    // selected at 0, and vb, aliased as the client adapter, is left out.
    AdapterList list;
    ASSERT_EQ(ZanGetInterfaces(&list, ipv4("10.1.0.1")), 0u);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(std::u16string(list.names[0]), u"Office LAN");
    EXPECT_EQ(list.selected, 0u);

    plat::IP_ADAPTER_INDEX_MAP adapter{};
    // FindClientAdapter finds vb by its alias but reports the link name rather than the alias.
    ASSERT_EQ(FindClientAdapter(&adapter), 0u);
    EXPECT_EQ(adapter.Index, index("vb"));
    EXPECT_EQ(std::u16string(adapter.Name), u"vb");
  });
}

}  // namespace
