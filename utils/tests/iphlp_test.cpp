// The IP helper wrappers and look-ups over the in-memory fake.
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "iphlp_support.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/winconst.h"
#include "zan/routemanager.h"
#include "zantest/eventually.h"

using plat::ipv4;

namespace {

using Call = std::function<DWORD()>;
// Pairs a wrapper's name, used in failure messages, with a call that returns the wrapper's result
// code.
struct WrapperCase {
  const char* name;
  Call call;
};

// The arguments are function-local statics so the capture-less lambdas can reach them, and they
// outlive every call, including the OVERLAPPED left behind by a pending NotifyAddrChange.
std::vector<WrapperCase> wrapperCases() {
  static plat::MIB_IPFORWARDROW row{};
  static plat::MIB_IPNETROW net{};
  static plat::ULONG size = 0;
  static plat::ULONG len = 6;
  static plat::BYTE mac[8];
  static plat::HANDLE handle = nullptr;
  static plat::Event event(plat::Event::ManualReset);
  static plat::OVERLAPPED ov{0, 0, 0, 0, &event};
  return {
      {"GetIpForwardTable", [] { return ZanGetIpForwardTable(nullptr, &size, 1); }},
      {"GetIpAddrTable", [] { return ZanGetIpAddrTable(nullptr, &size, 1); }},
      {"SetIpForwardEntry", [] { return ZanSetIpForwardEntry(&row); }},
      {"CreateIpForwardEntry", [] { return ZanCreateIpForwardEntry(&row); }},
      {"DeleteIpForwardEntry", [] { return ZanDeleteIpForwardEntry(&row); }},
      {"GetIfTable", [] { return ZanGetIfTable(nullptr, &size, 1); }},
      {"GetNetworkParams", [] { return ZanGetNetworkParams(nullptr, &size); }},
      {"GetInterfaceInfo", [] { return ZanGetInterfaceInfo(nullptr, &size); }},
      {"GetBestRoute", [] { return ZanGetBestRoute(0, 0, &row); }},
      {"NotifyAddrChange", [] { return ZanNotifyAddrChange(&handle, &ov); }},
      {"SendARP", [] { return ZanSendARP(0, 0, mac, &len); }},
      {"GetIpNetTable", [] { return ZanGetIpNetTable(nullptr, &size, 0); }},
      {"SetIpNetEntry", [] { return ZanSetIpNetEntry(&net); }},
  };
}

// While bound, no wrapper answers ERROR_NOT_SUPPORTED, whatever else it returns; after term, the
// support check and every wrapper answer it.
TEST_F(FakeIpHlpTest, EveryWrapperGives50WhenUnboundAndReachesTheHelperWhenBound) {
  for (const WrapperCase& c : wrapperCases()) {
    EXPECT_NE(c.call(), plat::ERROR_NOT_SUPPORTED) << c.name << " bound";
  }
  zanIpHlpTerm();
  EXPECT_EQ(ZanIpHlpApiSupported(), plat::ERROR_NOT_SUPPORTED);
  for (const WrapperCase& c : wrapperCases()) {
    EXPECT_EQ(c.call(), plat::ERROR_NOT_SUPPORTED) << c.name << " unbound";
  }
}

TEST_F(FakeIpHlpTest, WithoutTheHelperLookUpsGiveTheirNoneValuesAndTheListStaysEmpty) {
  fake_.addInterface(2, "eth", "10.0.0.5");
  fake_.addRoute("0.0.0.0", 0, "10.0.0.1", 2, 1);
  zanIpHlpTerm();
  // Platform WIN32_WINDOWS with major version 4 leaves the helper unbound, while init still
  // succeeds.
  plat::OsVersion win95;
  win95.platformId = plat::VER_PLATFORM_WIN32_WINDOWS;
  win95.major = 4;
  plat::setOsVersion(win95);
  ASSERT_TRUE(zanIpHlpInit());  // Windows 95: nothing to bind
  EXPECT_EQ(ZanIpHlpApiSupported(), plat::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ZanGetIfAddressFromIfIndex(2), 0u);
  EXPECT_EQ(ZanGetInterfaceIndex(ipv4("10.0.0.5")), ZAN_NO_INTERFACE);
  EXPECT_EQ(ZanGetIfAddress("eth"), 0u);
  AdapterList list;
  // The list is filled with 0xAB first, so a count of 0 and an empty first name show that
  // ZanGetInterfaces clears both even when it fails; SetArpEntry likewise reports
  // ERROR_NOT_SUPPORTED.
  std::memset(&list, 0xAB, sizeof list);
  EXPECT_EQ(ZanGetInterfaces(&list, 0), plat::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.names[0][0], 0);
  EXPECT_EQ(ZanSetArpEntry(ipv4("10.0.0.1"), 4), plat::ERROR_NOT_SUPPORTED);
}

TEST_F(FakeIpHlpTest, AddressLookUps) {
  fake_.addInterface(7, "seven", "10.0.0.9");
  fake_.addInterface(3, "three", "10.0.0.9");   // the same address, a later row
  fake_.addInterface(4, "four", "192.168.1.4");
  {
    plat::MIB_IPADDRROW second{};
    second.dwAddr = ipv4("192.168.1.1");  // a second address of 4, lower
    second.dwIndex = 4;
    fake_.addressRows.push_back(second);
  }
  struct Case {
    const char* what;
    DWORD got, want;
  } cases[] = {
      {"later row of one address wins", ZanGetInterfaceIndex(ipv4("10.0.0.9")), 3},
      {"address no one holds", ZanGetInterfaceIndex(ipv4("10.0.0.10")), ZAN_NO_INTERFACE},
      {"last row of the index in address order", ZanGetIfAddressFromIfIndex(4), ipv4("192.168.1.4")},
      {"index without address", ZanGetIfAddressFromIfIndex(99), 0},
      {"description exactly", ZanGetIfAddress("four"), ipv4("192.168.1.4")},
      {"description prefix is no match", ZanGetIfAddress("fou"), 0},
      {"null description", ZanGetIfAddress(nullptr), 0},
  };
  // Descriptions must match in full: "fou" finds nothing, and a null description gives 0.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // When the address table cannot be read, both look-ups give their none values.
  fake_.addressesResult = plat::ERROR_GEN_FAILURE;
  EXPECT_EQ(ZanGetInterfaceIndex(ipv4("10.0.0.9")), ZAN_NO_INTERFACE);
  EXPECT_EQ(ZanGetIfAddressFromIfIndex(4), 0u);
}

TEST_F(FakeIpHlpTest, DescriptionFallsBackToTheWideName) {
  // Interface 5 has the name "wide-only" and an empty description, so the look-up by description
  // falls back to the name.
  plat::MIB_IFROW row = plat::makeIfRow(5, "wide-only", "");
  fake_.interfaceRows.push_back(row);
  fake_.addInterface(6, "other", nullptr);
  plat::MIB_IPADDRROW a{};
  a.dwAddr = ipv4("172.16.0.5");
  a.dwIndex = 5;
  fake_.addressRows.push_back(a);
  EXPECT_EQ(ZanGetIfAddress("wide-only"), ipv4("172.16.0.5"));
}

// Twelve interfaces that all compete: only the first ten are looked at.
TEST_F(FakeIpHlpTest, GetInterfacesLooksAtTenRowsAndLeavesOutTheClientsOwn) {
  const char* descriptions[12] = {"lan0", "Vrk ZANdor Adapter", "lan2", "x Vrk Wireless Network Interface",
                                  "lan4", "my Vrk Wireless Interface", "ZANNDICE1 miniport", "lan7", "lan8",
                                  "lan9", "lan10", "lan11"};
  for (DWORD i = 0; i < 12; ++i) {
    const std::string addr = "10.0." + std::to_string(i) + ".2";
    fake_.addInterface(i + 1, descriptions[i], addr.c_str());
    fake_.addRoute("0.0.0.0", 0, ("10.0." + std::to_string(i) + ".1").c_str(), i + 1, 1);
  }
  AdapterList list;
  EXPECT_EQ(ZanGetInterfaces(&list, ipv4("10.0.8.2")), 0u);
  const std::u16string want[] = {u"lan0", u"lan2", u"lan4", u"lan7", u"lan8", u"lan9"};
  ASSERT_EQ(list.count, std::size(want));
  for (unsigned i = 0; i < list.count; ++i) EXPECT_EQ(name(list, i), want[i]) << i;
  EXPECT_EQ(list.selected, 4u);
  // The entry after the last used one keeps a zero first character.
  EXPECT_EQ(list.names[list.count][0], 0) << "unused entries stay zero";

  EXPECT_EQ(ZanGetInterfaces(&list, ipv4("10.0.10.2")), 0u) << "row 11 holds it, but is never seen";
  EXPECT_EQ(list.selected, 0u);
}

TEST_F(FakeIpHlpTest, GetInterfacesSkipsLoopbackAndAddresslessAndCutsLongNames) {
  const std::string longName(200, 'n');
  // Loopback is skipped and "bare" has no address, so only the 200-character name is listed, cut
  // to 127 characters with the terminator at index 127.
  fake_.addInterface(1, "lo", "127.0.0.1", 8);
  fake_.addInterface(2, "bare", nullptr);
  fake_.addInterface(3, longName, "10.1.0.2");
  fake_.addRoute("0.0.0.0", 0, "127.0.0.2", 1, 1);
  fake_.addRoute("0.0.0.0", 0, "10.1.0.1", 3, 1);
  AdapterList list;
  ASSERT_EQ(ZanGetInterfaces(&list, 0), 0u);
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(name(list, 0), std::u16string(127, u'n'));
  EXPECT_EQ(list.names[0][127], 0);
}

TEST_F(FakeIpHlpTest, GetInterfacesGivesTheTableErrorWithAnEmptyList) {
  fake_.interfacesResult = plat::ERROR_ACCESS_DENIED;
  AdapterList list;
  // The interface table's error is returned unchanged, with count 0; a null list gives
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(ZanGetInterfaces(&list, 0), plat::ERROR_ACCESS_DENIED);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(ZanGetInterfaces(nullptr, 0), plat::ERROR_INVALID_PARAMETER);
}

// An interface without a default route is asked 20 times, 500 ms apart, on
// the platform's clock.
TEST_F(FakeIpHlpTest, GetInterfacesWaitsTenSecondsForADefaultRoute) {
  // The manual clock moves only on advance(), and waitForClockWaiters(1) returns once the polling
  // thread sleeps on the clock, so each advance ends exactly one 500 ms wait.
  plat::ManualClock clock;
  fake_.addInterface(2, "late", "10.2.0.2");
  fake_.addInterface(3, "never", "10.3.0.2");
  AdapterList list;
  auto done = std::async(std::launch::async, [&] { return ZanGetInterfaces(&list, ipv4("10.2.0.2")); });
  // Three waits pass for "late" while it still has no default route.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.waitForClockWaiters(1));
    clock.advance(500);
  }
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  // Added while the fourth wait is under way, so "late" is found when that wait ends, after 2000
  // ms.
  fake_.addRoute("0.0.0.0", 0, "10.2.0.1", 2, 5);  // appears during the fourth wait
  clock.advance(500);
  // "never" now takes its 20 waits; the 19 before the last leave it waiting.
  for (int i = 0; i < 19; ++i) {
    ASSERT_TRUE(clock.waitForClockWaiters(1));
    // wait_for with zero time only checks whether the call has finished.
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    clock.advance(500);
  }
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  // The twentieth wait, 10 seconds in all, ends the search for "never"; up to 10 seconds of real
  // time is then allowed for the thread to return.
  clock.advance(500);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0u);
  // Only "late" is listed, and it holds the address passed in, so it is the one selected.
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(name(list, 0), u"late");
  EXPECT_EQ(list.selected, 0u);
}

TEST_F(FakeIpHlpTest, FindClientAdapterAndTheDhcpPair) {
  fake_.addInterface(4, "ZANNDICE1 miniport", "10.0.0.4");
  plat::IP_ADAPTER_INDEX_MAP adapter{};
  // Without a client adapter, release and renew give ERROR_NOT_FOUND, and no DHCP call reaches the
  // helper.
  EXPECT_EQ(FindClientAdapter(&adapter), plat::ERROR_NOT_FOUND) << "ZANNDICE1 is not the client adapter";
  EXPECT_EQ(ZanWin2000DhcpRelease(), plat::ERROR_NOT_FOUND);
  EXPECT_EQ(ZanWin2000DhcpRenew(), plat::ERROR_NOT_FOUND);
  EXPECT_TRUE(fake_.dhcpCalls.empty()) << "no adapter is touched without a client adapter";

  // The description "Vrk ZANdor Virtual Adapter" marks index 9 as the client adapter, reported by
  // its name "zan9". Release and then renew reach it in that order, recorded as R and N with index
  // 9.
  fake_.interfaceRows.push_back(plat::makeIfRow(9, "zan9", "Vrk ZANdor Virtual Adapter"));
  ASSERT_EQ(FindClientAdapter(&adapter), 0u);
  EXPECT_EQ(adapter.Index, 9u);
  EXPECT_EQ(std::u16string(adapter.Name), u"zan9");
  EXPECT_EQ(ZanWin2000DhcpRelease(), 0u);
  EXPECT_EQ(ZanWin2000DhcpRenew(), 0u);
  const std::vector<std::pair<char, plat::ULONG>> want = {{'R', 9}, {'N', 9}};
  EXPECT_EQ(fake_.dhcpCalls, want);

  // Table errors pass through unchanged, and a null map gives ERROR_INVALID_PARAMETER.
  fake_.interfacesResult = plat::ERROR_GEN_FAILURE;
  EXPECT_EQ(FindClientAdapter(&adapter), plat::ERROR_GEN_FAILURE);
  EXPECT_EQ(FindClientAdapter(nullptr), plat::ERROR_INVALID_PARAMETER);
}

TEST_F(FakeIpHlpTest, SetArpEntryChangesEveryEntryOfTheAddress) {
  fake_.addInterface(2, "a", "10.0.0.2");
  fake_.addInterface(3, "b", "10.0.1.2");
  auto entry = [](DWORD index, const char* addr, plat::BYTE last) {
    plat::MIB_IPNETROW r{};
    r.dwIndex = index;
    r.dwAddr = ipv4(addr);
    r.dwPhysAddrLen = 6;
    r.bPhysAddr[5] = last;
    r.dwType = plat::MIB_IPNET_TYPE_DYNAMIC;
    return r;
  };
  // An empty table and an address with no entry both give 0 and write nothing.
  EXPECT_EQ(ZanSetArpEntry(ipv4("10.0.0.1"), plat::MIB_IPNET_TYPE_STATIC), 0u) << "empty table";
  fake_.neighbourRows = {entry(2, "10.0.0.1", 1), entry(3, "10.0.1.1", 2), entry(3, "10.0.0.1", 3)};
  EXPECT_EQ(ZanSetArpEntry(ipv4("10.9.9.9"), plat::MIB_IPNET_TYPE_STATIC), 0u) << "no entry";
  EXPECT_TRUE(fake_.neighbourWrites.empty());

  EXPECT_EQ(ZanSetArpEntry(ipv4("10.0.0.1"), plat::MIB_IPNET_TYPE_STATIC), 0u);
  ASSERT_EQ(fake_.neighbourWrites.size(), 2u);
  for (const plat::MIB_IPNETROW& w : fake_.neighbourWrites) {
    EXPECT_EQ(w.dwAddr, ipv4("10.0.0.1"));
    EXPECT_EQ(w.dwType, plat::MIB_IPNET_TYPE_STATIC);
  }
  EXPECT_EQ(fake_.neighbourRows[1].dwType, plat::MIB_IPNET_TYPE_DYNAMIC) << "other address untouched";

  // A failing write and a failing table read each return their own error.
  fake_.writeResult = plat::ERROR_ACCESS_DENIED;
  EXPECT_EQ(ZanSetArpEntry(ipv4("10.0.0.1"), plat::MIB_IPNET_TYPE_DYNAMIC), plat::ERROR_ACCESS_DENIED);
  fake_.neighboursResult = plat::ERROR_GEN_FAILURE;
  EXPECT_EQ(ZanSetArpEntry(ipv4("10.0.0.1"), plat::MIB_IPNET_TYPE_DYNAMIC), plat::ERROR_GEN_FAILURE);
}

TEST_F(FakeIpHlpTest, AddressChangeCompletesTheOverlappedRequest) {
  plat::Event event(plat::Event::ManualReset);
  plat::OVERLAPPED ov{0, 0, 0, 0, &event};
  plat::HANDLE handle = nullptr;
  // The request is pending with a handle set, and the event stays unset until the fake reports an
  // address change.
  ASSERT_EQ(ZanNotifyAddrChange(&handle, &ov), plat::ERROR_IO_PENDING);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(plat::waitForSingle(event, 0), plat::WAIT_TIMEOUT);
  fake_.fireAddrChange();
  EXPECT_EQ(plat::waitForSingle(event, 0), plat::WAIT_OBJECT_0);
  // With no handle and no OVERLAPPED, the call returns ERROR_NOT_SUPPORTED.
  EXPECT_EQ(ZanNotifyAddrChange(nullptr, nullptr), plat::ERROR_NOT_SUPPORTED) << "no wait without end";
}

}  // namespace
