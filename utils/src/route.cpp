// The routing table as the client changes it, through the IP helper or, on
// Windows 95, the route command.
#include <algorithm>
#include <vector>

#include "iphlptable.h"
#include "plat/iphlptypes.h"
#include "plat/winconst.h"
#include "routecmd.h"
#include "zan/iphlp.h"
#include "zan/route.h"
#include "zan/trace.h"

namespace {

// A route whose metric reaches this value is never chosen as the default route.
constexpr int kMetricLimit = 65535;

// Wraps a raw DWORD address from the table into an in_addr without changing its bytes.
in_addr addr(DWORD a) {
  in_addr r{};
  r.s_addr = a;
  return r;
}

// The forward table in table order; false when it cannot be read.
bool forwardTable(std::vector<plat::MIB_IPFORWARDROW>& rows) { return zan::detail::readForwardTable(1, rows); }

}  // namespace

// The platform is read once here, and every public call dispatches on it: Windows 95 goes through
// the route command helpers, and all others go through the IP helper's forward table.
CRoute::CRoute() : m_trace(std::make_unique<CTrace>("ROUTE")) {
  // Binds the IP helper, as the socket start-up does.
  zanIpHlpInit();
  m_platform = ZanGetPlatform(nullptr);
}

CRoute::~CRoute() = default;

bool CRoute::Supported() { return ZanIpHlpApiSupported() == 0; }

bool CRoute::GetDefaultRoute(in_addr& gateway, in_addr& interfaceAddress) {
  return m_platform == ZAN_PLATFORM_WIN95 ? GetDefaultRoute95(gateway, interfaceAddress)
                                          : GetDefaultRouteWin32Cmn(gateway, interfaceAddress);
}

bool CRoute::GetDefaultRoute95(in_addr& gateway, in_addr& interfaceAddress) {
  _ROUTE* routes = nullptr;
  // The returned array is owned here through unique_ptr, so it is released on every return path.
  // The lowest metric below the limit wins, and a tie keeps the earlier route: metrics 20, 65535
  // and 10 pick the 10.
  const int n = ::GetDefaultRoutes(routes);
  std::unique_ptr<_ROUTE[]> owned(routes);
  const _ROUTE* best = nullptr;
  for (int i = 0; i < n; ++i) {
    if (routes[i].metric < kMetricLimit && (!best || routes[i].metric < best->metric)) best = &routes[i];
  }
  if (!best) return false;
  gateway = best->gateway;
  interfaceAddress = best->interfaceAddr;
  return true;
}

bool CRoute::GetDefaultRouteWin32Cmn(in_addr& gateway, in_addr& interfaceAddress) {
  std::vector<plat::MIB_IPFORWARDROW> rows;
  if (!forwardTable(rows)) return false;
  const plat::MIB_IPFORWARDROW* best = nullptr;
  for (const plat::MIB_IPFORWARDROW& r : rows) {
    if (r.dwForwardDest != 0 || r.dwForwardMetric1 >= static_cast<DWORD>(kMetricLimit)) continue;
    if (!best || r.dwForwardMetric1 < best->dwForwardMetric1) best = &r;
  }
  if (!best) return false;
  gateway = addr(best->dwForwardNextHop);
  interfaceAddress = addr(ZanGetIfAddressFromIfIndex(best->dwForwardIfIndex));
  return true;
}

bool CRoute::AddRoute(in_addr destination, in_addr mask, in_addr gateway, in_addr interfaceAddress, int metric) {
  return m_platform == ZAN_PLATFORM_WIN95 ? AddRoute95(destination, mask, gateway, metric)
                                          : AddRouteWin32Cmn(destination, mask, gateway, interfaceAddress, metric);
}

bool CRoute::AddRoute95(in_addr destination, in_addr mask, in_addr gateway, int metric) {
  return ::AddRoute(destination, mask, gateway, metric);
}

bool CRoute::AddRouteWin32Cmn(in_addr destination, in_addr mask, in_addr gateway, in_addr interfaceAddress,
                              int metric) {
  const DWORD index = ZanGetInterfaceIndex(interfaceAddress.s_addr);
  // Without an index for the interface address no row can be built, so the failed lookup is logged
  // as a system-call error.
  if (index == ZAN_NO_INTERFACE) {
    m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(ZAN_NO_INTERFACE),
                         "CreateIpForwardEntry()");
    return false;
  }
  plat::MIB_IPFORWARDROW row{};
  row.dwForwardDest = destination.s_addr;
  row.dwForwardMask = mask.s_addr;
  row.dwForwardPolicy = 0;
  row.dwForwardNextHop = gateway.s_addr;
  row.dwForwardIfIndex = index;
  row.dwForwardType = plat::MIB_IPROUTE_TYPE_DIRECT;
  row.dwForwardProto = plat::MIB_IPPROTO_NETMGMT;
  row.dwForwardAge = 0;
  row.dwForwardNextHopAS = 0;
  row.dwForwardMetric1 = static_cast<DWORD>(metric);
  // Only the first metric is used; the other four are set to all ones.
  row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 = 0xFFFFFFFFu;
  const DWORD rc = ZanCreateIpForwardEntry(&row);
  if (rc == plat::ERROR_SUCCESS) return true;
  m_trace->TraceInfo(ZAN_LOCATION, " An unexpected return code %d was received from function %s",
                     static_cast<int>(rc), "CreateIpForwardEntry()");
  return false;
}

bool CRoute::DeleteRoute(in_addr destination, in_addr mask) {
  return m_platform == ZAN_PLATFORM_WIN95 ? DeleteRoute95(destination, mask)
                                          : DeleteRouteWin32Cmn(destination, mask);
}

bool CRoute::DeleteRoute95(in_addr destination, in_addr mask) {
  ::DeleteRoute(destination, mask);
  return true;
}

bool CRoute::DeleteRouteWin32Cmn(in_addr destination, in_addr mask) {
  std::vector<plat::MIB_IPFORWARDROW> rows;
  if (!forwardTable(rows)) return false;
  bool deleted = false;
  // Every row that matches both destination and mask is deleted. A failure is logged and the
  // remaining rows are still tried, and the result is true when at least one row went.
  for (plat::MIB_IPFORWARDROW& r : rows) {
    // The mask too: a host route to an address must not take the network
    // route of the same address with it.
    if (r.dwForwardDest != destination.s_addr || r.dwForwardMask != mask.s_addr) continue;
    const DWORD rc = ZanDeleteIpForwardEntry(&r);
    if (rc == plat::ERROR_SUCCESS) {
      deleted = true;
    } else {
      m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(rc), "DeleteIpForwardEntry()");
    }
  }
  return deleted;
}

bool CRoute::CreateBestHostRoute(in_addr destination, in_addr source) {
  plat::MIB_IPFORWARDROW best{};
  if (ZanGetBestRoute(destination.s_addr, source.s_addr, &best) != plat::ERROR_SUCCESS) return false;
  return AddRoute(destination, addr(0xFFFFFFFFu), addr(best.dwForwardNextHop), source, 1);
}

bool CRoute::SaveDefaultRoutes() {
  // Earlier saved routes are dropped first, so a failed read leaves nothing to restore.
  m_savedRoutes.reset();
  m_numSavedRoutes = 0;
  return m_platform == ZAN_PLATFORM_WIN95 ? SaveDefaultRoutes95() : SaveDefaultRoutesWin32Cmn();
}

bool CRoute::SaveDefaultRoutes95() {
  _ROUTE* routes = nullptr;
  m_numSavedRoutes = ::GetDefaultRoutes(routes);
  m_savedRoutes.reset(routes);
  return true;
}

bool CRoute::SaveDefaultRoutesWin32Cmn() {
  std::vector<plat::MIB_IPFORWARDROW> rows;
  if (!forwardTable(rows)) return false;
  std::vector<_ROUTE> saved;
  for (const plat::MIB_IPFORWARDROW& r : rows) {
    if (r.dwForwardDest != 0) continue;
    // Each default route is stored as destination, mask, gateway, interface address and first
    // metric, in the same _ROUTE form the Windows 95 path saves.
    saved.push_back(_ROUTE{addr(r.dwForwardDest), addr(r.dwForwardMask), addr(r.dwForwardNextHop),
                           addr(ZanGetIfAddressFromIfIndex(r.dwForwardIfIndex)),
                           static_cast<int>(r.dwForwardMetric1)});
  }
  if (!saved.empty()) {
    m_savedRoutes = std::make_unique<_ROUTE[]>(saved.size());
    std::copy(saved.begin(), saved.end(), m_savedRoutes.get());
  }
  m_numSavedRoutes = static_cast<int>(saved.size());
  return true;
}

bool CRoute::RestoreSavedDefaultRoutes() {
  // Nothing is restored, and false is returned, when no route was saved.
  if (!m_savedRoutes || m_numSavedRoutes < 1) return false;
  return m_platform == ZAN_PLATFORM_WIN95 ? RestoreSavedDefaultRoutes95() : RestoreSavedDefaultRoutesWin32Cmn();
}

bool CRoute::RestoreSavedDefaultRoutes95() {
  bool result = false;
  for (int i = 0; i < m_numSavedRoutes; ++i) {
    const _ROUTE& r = m_savedRoutes[i];
    // The result is that of the last route added; an earlier failure is overwritten.
    result = ::AddRoute(r.dest, r.mask, r.gateway, r.metric);
  }
  return result;
}

bool CRoute::RestoreSavedDefaultRoutesWin32Cmn() {
  bool result = false;
  for (int i = 0; i < m_numSavedRoutes; ++i) {
    const _ROUTE& r = m_savedRoutes[i];
    // Restoring goes through AddRoute, so each route is re-created on the interface index looked
    // up from its saved interface address.
    result = AddRoute(r.dest, r.mask, r.gateway, r.interfaceAddr, r.metric);
  }
  return result;
}
