// The IP helper's table sizing and order, over the in-memory fake.
#include <gtest/gtest.h>

#include <vector>

#include "plat/iphlp.h"
#include "plat/winconst.h"

namespace {

using plat::DWORD;
using plat::ipv4;

// With two routes the required size is a 4-byte entry count plus two rows. A buffer one byte short
// gets the size reported again. The buffer keeps its 0xEE fill, which shows nothing was copied
// into it.
TEST(IpHelperTables, TwoCallSizingAndBoundedCopy) {
  plat::FakeIpHelper fake;
  plat::ScopedIpHelper use(fake);
  fake.addInterface(1, "a", "10.0.0.1");
  fake.addRoute("10.0.0.0", 24, nullptr, 1, 0);
  fake.addRoute("0.0.0.0", 0, "10.0.0.254", 1, 5);

  plat::ULONG size = 0;
  ASSERT_EQ(plat::GetIpForwardTable(nullptr, &size, 0), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 4u + 2 * sizeof(plat::MIB_IPFORWARDROW));
  // The three spare bytes past the size are filled with 0xEE so that any write beyond the rows
  // shows up.
  std::vector<plat::BYTE> buf(size + 3, 0xEE);
  plat::ULONG small = size - 1;
  auto* t = reinterpret_cast<plat::MIB_IPFORWARDTABLE*>(buf.data());
  EXPECT_EQ(plat::GetIpForwardTable(t, &small, 0), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, size);
  EXPECT_EQ(buf[0], 0xEE) << "a short buffer is left alone";
  ASSERT_EQ(plat::GetIpForwardTable(t, &size, 0), plat::ERROR_SUCCESS);
  EXPECT_EQ(t->dwNumEntries, 2u);
  EXPECT_EQ(buf[size], 0xEE) << "nothing written beyond the rows";
  // A null size pointer is refused even when a table pointer is given.
  EXPECT_EQ(plat::GetIpForwardTable(t, nullptr, 0), plat::ERROR_INVALID_PARAMETER);

  // The fake can be told to fail. Its error reaches the caller unchanged.
  fake.routesResult = plat::ERROR_ACCESS_DENIED;
  EXPECT_EQ(plat::GetIpForwardTable(t, &size, 0), plat::ERROR_ACCESS_DENIED);
}

TEST(IpHelperTables, SortedOrderComparesAddressesAsNumbers) {
  std::vector<plat::MIB_IPFORWARDROW> rows(5);
  auto set = [](plat::MIB_IPFORWARDROW& r, const char* dest, unsigned bits, DWORD metric, const char* hop,
                DWORD index) {
    r = {};
    r.dwForwardDest = ipv4(dest);
    r.dwForwardMask = plat::prefixMask(bits);
    r.dwForwardMetric1 = metric;
    r.dwForwardNextHop = ipv4(hop);
    r.dwForwardIfIndex = index;
  };
  set(rows[0], "192.168.0.0", 16, 0, "0.0.0.0", 1);
  set(rows[1], "10.0.0.0", 8, 0, "0.0.0.0", 1);
  set(rows[2], "0.0.0.0", 0, 2, "10.0.0.1", 1);
  set(rows[3], "0.0.0.0", 0, 1, "10.0.0.9", 2);
  set(rows[4], "0.0.0.0", 0, 1, "10.0.0.2", 3);
  plat::sortRows(rows);
  const char* wantHops[] = {"10.0.0.2", "10.0.0.9", "10.0.0.1", "0.0.0.0", "0.0.0.0"};
  const char* wantDest[] = {"0.0.0.0", "0.0.0.0", "0.0.0.0", "10.0.0.0", "192.168.0.0"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(plat::ipv4Text(rows[i].dwForwardNextHop), wantHops[i]) << i;
    EXPECT_EQ(plat::ipv4Text(rows[i].dwForwardDest), wantDest[i]) << i;
  }
}

// Bit counts over 32 clamp to all ones, so 40 gives the same mask as 32.
TEST(IpHelperTables, MasksAndAddresses) {
  struct Case {
    unsigned bits;
    const char* mask;
  } cases[] = {{0, "0.0.0.0"}, {8, "255.0.0.0"}, {24, "255.255.255.0"}, {31, "255.255.255.254"},
               {32, "255.255.255.255"}, {40, "255.255.255.255"}};
  for (const Case& c : cases) EXPECT_EQ(plat::ipv4Text(plat::prefixMask(c.bits)), c.mask) << c.bits;
  // Text with only three parts, and a null pointer, both give 0xFFFFFFFF.
  EXPECT_EQ(ipv4("1.2.3"), 0xFFFFFFFFu);
  EXPECT_EQ(ipv4(nullptr), 0xFFFFFFFFu);
}

TEST(IpHelperTables, InterfaceInfoListsAdaptersButNotLoopback) {
  plat::FakeIpHelper fake;
  plat::ScopedIpHelper use(fake);
  // Both interfaces are added the same way. Only the loopback type set on the fake's row
  // afterwards makes the first one excluded.
  fake.addInterface(1, "lo", "127.0.0.1", 8);
  fake.interfaceRows[0].dwType = plat::MIB_IF_TYPE_LOOPBACK;
  fake.addInterface(4, "eth", "10.0.0.1");
  plat::ULONG size = 0;
  ASSERT_EQ(plat::GetInterfaceInfo(nullptr, &size), plat::ERROR_INSUFFICIENT_BUFFER);
  std::vector<plat::BYTE> buf(size);
  auto* info = reinterpret_cast<plat::IP_INTERFACE_INFO*>(buf.data());
  ASSERT_EQ(plat::GetInterfaceInfo(info, &size), plat::ERROR_SUCCESS);
  // Only the adapter with index 4 is listed.
  ASSERT_EQ(info->NumAdapters, 1);
  EXPECT_EQ(info->Adapter[0].Index, 4u);
  // The adapter name is built from the index as "if4", not taken from the "eth" given to the fake.
  EXPECT_EQ(std::u16string(info->Adapter[0].Name), u"if4");
}

}  // namespace
