// The IP helper's tables in memory, for tests of the code that reads them.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "plat/iphlp.h"
#include "plat/sync.h"
#include "plat/winconst.h"

namespace plat {

using FakeGuard = std::lock_guard<std::recursive_mutex>;

namespace {
// The metric is not part of a route's identity: set and delete match whatever the metric, and
// create also compares the metric to find a duplicate.
bool sameRoute(const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b) {
  return a.dwForwardDest == b.dwForwardDest && a.dwForwardMask == b.dwForwardMask &&
         a.dwForwardIfIndex == b.dwForwardIfIndex && a.dwForwardNextHop == b.dwForwardNextHop;
}
}  // namespace

// The interface is named "if" followed by its index, e.g. "if3". A null address adds no address
// row; unparsable text is stored as 0xFFFFFFFF.
void FakeIpHelper::addInterface(DWORD index, const std::string& description, const char* address,
                                unsigned prefix) {
  FakeGuard g(mutex);
  interfaceRows.push_back(makeIfRow(index, "if" + std::to_string(index), description));
  if (address) {
    MIB_IPADDRROW a{};
    a.dwAddr = ipv4(address);
    a.dwIndex = index;
    a.dwMask = prefixMask(prefix);
    a.dwBCastAddr = 1;
    a.dwReasmSize = 65535;
    a.wType = MIB_IPADDR_PRIMARY;
    addressRows.push_back(a);
  }
}

// Nothing is checked or masked here, unlike in createRoute: a destination with host bits outside
// the mask is stored as given. Rows keep insertion order for unsorted reads.
void FakeIpHelper::addRoute(const char* dest, unsigned prefix, const char* nextHop, DWORD ifIndex,
                            DWORD metric) {
  FakeGuard g(mutex);
  MIB_IPFORWARDROW r{};
  r.dwForwardDest = ipv4(dest);
  r.dwForwardMask = prefixMask(prefix);
  r.dwForwardNextHop = nextHop ? ipv4(nextHop) : 0;
  r.dwForwardIfIndex = ifIndex;
  r.dwForwardType = nextHop ? MIB_IPROUTE_TYPE_INDIRECT : MIB_IPROUTE_TYPE_DIRECT;
  r.dwForwardProto = MIB_IPPROTO_NETMGMT;
  r.dwForwardMetric1 = metric;
  r.dwForwardMetric2 = r.dwForwardMetric3 = r.dwForwardMetric4 = r.dwForwardMetric5 = 0xFFFFFFFFu;
  routeRows.push_back(r);
}

// Takes no lock itself; its callers in this file hold the mutex.
bool FakeIpHelper::hasInterface(DWORD index) const {
  return std::any_of(interfaceRows.begin(), interfaceRows.end(),
                     [index](const MIB_IFROW& r) { return r.dwIndex == index; });
}

DWORD FakeIpHelper::routes(std::vector<MIB_IPFORWARDROW>& out) {
  FakeGuard g(mutex);
  // A nonzero routesResult makes the read fail with that code and leaves out untouched; bestRoute
  // fails with it too.
  if (routesResult) return routesResult;
  out = routeRows;
  return ERROR_SUCCESS;
}
DWORD FakeIpHelper::addresses(std::vector<MIB_IPADDRROW>& out) {
  FakeGuard g(mutex);
  if (addressesResult) return addressesResult;
  out = addressRows;
  return ERROR_SUCCESS;
}
DWORD FakeIpHelper::interfaces(std::vector<MIB_IFROW>& out) {
  FakeGuard g(mutex);
  if (interfacesResult) return interfacesResult;
  out = interfaceRows;
  return ERROR_SUCCESS;
}
DWORD FakeIpHelper::neighbours(std::vector<MIB_IPNETROW>& out) {
  FakeGuard g(mutex);
  if (neighboursResult) return neighboursResult;
  out = neighbourRows;
  return ERROR_SUCCESS;
}

DWORD FakeIpHelper::createRoute(const MIB_IPFORWARDROW& row) {
  FakeGuard g(mutex);
  if (writeResult) return writeResult;
  if (!hasInterface(row.dwForwardIfIndex)) return ERROR_INVALID_PARAMETER;
  if ((row.dwForwardDest & ~row.dwForwardMask) != 0) return ERROR_INVALID_PARAMETER;
  for (const MIB_IPFORWARDROW& r : routeRows) {
    if (sameRoute(r, row) && r.dwForwardMetric1 == row.dwForwardMetric1) return ERROR_OBJECT_ALREADY_EXISTS;
  }
  routeRows.push_back(row);
  return ERROR_SUCCESS;
}
DWORD FakeIpHelper::setRoute(const MIB_IPFORWARDROW& row) {
  FakeGuard g(mutex);
  if (writeResult) return writeResult;
  for (MIB_IPFORWARDROW& r : routeRows) {
    // The first match is replaced whole, metric included.
    if (sameRoute(r, row)) {
      r = row;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_NOT_FOUND;
}
DWORD FakeIpHelper::deleteRoute(const MIB_IPFORWARDROW& row) {
  FakeGuard g(mutex);
  if (writeResult) return writeResult;
  // Only the first matching row is removed.
  auto it = std::find_if(routeRows.begin(), routeRows.end(),
                         [&row](const MIB_IPFORWARDROW& r) { return sameRoute(r, row); });
  if (it == routeRows.end()) return ERROR_NOT_FOUND;
  routeRows.erase(it);
  return ERROR_SUCCESS;
}
DWORD FakeIpHelper::bestRoute(DWORD dest, DWORD /*source*/, MIB_IPFORWARDROW& out) {
  FakeGuard g(mutex);
  if (routesResult) return routesResult;
  const MIB_IPFORWARDROW* best = nullptr;
  for (const MIB_IPFORWARDROW& r : routeRows) {
    if ((dest & r.dwForwardMask) != r.dwForwardDest) continue;
    if (!best || ntohl(r.dwForwardMask) > ntohl(best->dwForwardMask) ||
        (r.dwForwardMask == best->dwForwardMask && r.dwForwardMetric1 < best->dwForwardMetric1)) {
      best = &r;
    }
  }
  if (!best) return ERROR_CAN_NOT_COMPLETE;
  out = *best;
  return ERROR_SUCCESS;
}
DWORD FakeIpHelper::setNeighbour(const MIB_IPNETROW& row) {
  FakeGuard g(mutex);
  // Every write is recorded before the forced result is applied, so tests also see writes that
  // failed.
  neighbourWrites.push_back(row);
  if (writeResult) return writeResult;
  // An entry with the same interface and address is updated without checking the interface; a new
  // entry needs a known interface. dwType is stored as given.
  for (MIB_IPNETROW& r : neighbourRows) {
    if (r.dwIndex == row.dwIndex && r.dwAddr == row.dwAddr) {
      r = row;
      return ERROR_SUCCESS;
    }
  }
  if (!hasInterface(row.dwIndex)) return ERROR_INVALID_PARAMETER;
  neighbourRows.push_back(row);
  return ERROR_SUCCESS;
}
DWORD FakeIpHelper::sendArp(DWORD dest, DWORD /*source*/, BYTE* mac, ULONG* len) {
  FakeGuard g(mutex);
  if (neighboursResult) return neighboursResult;
  // The first usable entry with this address wins, on any interface; invalid entries or ones with
  // no hardware address are skipped. Nothing is awaited: an unknown address fails at once.
  for (const MIB_IPNETROW& r : neighbourRows) {
    if (r.dwAddr == dest && r.dwType != MIB_IPNET_TYPE_INVALID && r.dwPhysAddrLen) {
      const ULONG n = std::min<ULONG>(*len, r.dwPhysAddrLen);
      std::memcpy(mac, r.bPhysAddr, n);
      *len = n;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_BAD_NET_NAME;
}
DWORD FakeIpHelper::notifyAddrChange(Event* event) {
  FakeGuard g(mutex);
  if (notifyResult != 0) return notifyResult;
  // Each request waits for exactly one fire.
  pending_.push_back(event);
  return ERROR_SUCCESS;
}
void FakeIpHelper::fireAddrChange() {
  std::vector<Event*> fire;
  {
    FakeGuard g(mutex);
    // The queue is taken under the lock and set outside it, so set() never runs under the fake's
    // mutex, and requests made meanwhile wait for the next fire.
    fire.swap(pending_);
  }
  for (Event* e : fire) e->set();
}
std::size_t FakeIpHelper::pendingAddrChangeRequests() {
  FakeGuard g(mutex);
  return pending_.size();
}
DWORD FakeIpHelper::releaseAddress(const IP_ADAPTER_INDEX_MAP& adapter) {
  FakeGuard g(mutex);
  // 'R' marks a release, 'N' a renew; the result is writeResult, 0 for success.
  dhcpCalls.emplace_back('R', adapter.Index);
  return writeResult;
}
DWORD FakeIpHelper::renewAddress(const IP_ADAPTER_INDEX_MAP& adapter) {
  FakeGuard g(mutex);
  dhcpCalls.emplace_back('N', adapter.Index);
  return writeResult;
}
DWORD FakeIpHelper::hostNames(std::string& host, std::string& domain) {
  // Touches no state, so it takes no lock.
  host = "fakehost";
  domain.clear();
  return ERROR_SUCCESS;
}

}  // namespace plat
