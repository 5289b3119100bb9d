// Keeps the routes of competing interfaces out of the way while the client
// is connected.
#include "zan/routemanager.h"

#include "iphlptable.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "plat/namedmutex.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "zan/iphlp.h"
#include "zan/zanconfig.h"

std::atomic<bool> CRouteManager::m_gwIsDefaultRouter{false};
unsigned CRouteManager::m_numInstances = 0;
std::vector<plat::MIB_IPFORWARDROW> CRouteManager::m_savedRoutes;

namespace {

// The forward table; empty when it cannot be read.
std::vector<plat::MIB_IPFORWARDROW> forwardTable(plat::BOOL sort) {
  std::vector<plat::MIB_IPFORWARDROW> rows;
  zan::detail::readForwardTable(sort, rows);
  return rows;
}

std::string listedName(const AdapterList& list, std::uint32_t i) {
  std::size_t n = 0;
  while (n < 128 && list.names[i][n]) ++n;
  return plat::utf16ToUtf8(std::u16string_view(list.names[i], n));
}

// Whether every route of a competing interface goes (but host routes), or
// only its default routes: DeleteNetworkRoutes of the current connection,
// written as 1 when missing.
bool deleteAllRoutes() {
  ZANConfig config;
  config.SetSection("ZANDOR");
  char connection[64] = {};
  std::uint32_t size = sizeof connection;
  if (config.GetString(u"CurrentConnection", connection, size) != ZANCFG_OK || !connection[0]) return true;
  config.SetSection(connection);
  std::uint16_t value = 0;
  if (config.GetValue(u"DeleteNetworkRoutes", value) != ZANCFG_OK) {
    config.SetValue(u"DeleteNetworkRoutes", static_cast<std::uint16_t>(1));
    return true;
  }
  return value != 0;
}

}  // namespace

CRouteManager::CRouteManager() : m_mutex(plat::NamedMutex::open("ZanRouteManager")) {
  const bool locked = lock();
  ++m_numInstances;
  if (locked) unlock();
}

CRouteManager::~CRouteManager() {
  const bool locked = lock();
  if (m_numInstances-- == 1) unmanage();
  if (locked) unlock();
}

bool CRouteManager::gwIsDefaultRouter(bool on) {
  m_gwIsDefaultRouter = on;
  return on;
}
bool CRouteManager::gwIsDefaultRouter() { return m_gwIsDefaultRouter; }

bool CRouteManager::lock() {
  if (!m_mutex) return false;
  const DWORD w = m_mutex->wait(plat::INFINITE);
  // An abandoned mutex is owned all the same: its holder died, and the
  // routes it kept died with its process.
  return w == plat::WAIT_OBJECT_0 || w == plat::WAIT_ABANDONED_0;
}

void CRouteManager::unlock() {
  if (m_mutex) m_mutex->release();
}

void CRouteManager::manage() {
  const bool locked = lock();
  if (m_gwIsDefaultRouter) {
    AdapterList list;
    ZanGetInterfaces(&list, 0);
    std::vector<DWORD> listed;
    for (std::uint32_t i = 0; i < list.count && i < 10; ++i) listed.push_back(ZanGetIfAddress(listedName(list, i).c_str()));

    // A kept route whose interface is no longer competing stays out.
    for (plat::MIB_IPFORWARDROW& saved : m_savedRoutes) {
      const DWORD ifAddress = ZanGetIfAddressFromIfIndex(saved.dwForwardIfIndex);
      if (std::find(listed.begin(), listed.end(), ifAddress) == listed.end()) {
        saved.dwForwardType = plat::MIB_IPROUTE_TYPE_INVALID;
      }
    }

    const bool deleteAll = deleteAllRoutes();
    const std::vector<plat::MIB_IPFORWARDROW> table = forwardTable(1);
    for (DWORD address : listed) {
      for (const plat::MIB_IPFORWARDROW& row : table) {
        if (ZanGetIfAddressFromIfIndex(row.dwForwardIfIndex) != address) continue;
        const bool qualifies = deleteAll ? row.dwForwardMask != 0xFFFFFFFFu : row.dwForwardMask == 0;
        if (!qualifies) continue;
        m_savedRoutes.push_back(row);
        plat::MIB_IPFORWARDROW doomed = row;
        ZanDeleteIpForwardEntry(&doomed);
      }
    }
  }
  if (locked) unlock();
}

void CRouteManager::unmanage() {
  const bool locked = lock();
  // A route via a gateway is refused until a route to that gateway is back,
  // and the table's order puts the default route before the network it goes
  // through: each pass, in saved order, re-creates what it can, until a pass
  // changes nothing.
  std::vector<plat::MIB_IPFORWARDROW> pending;
  for (const plat::MIB_IPFORWARDROW& saved : m_savedRoutes) {
    if (saved.dwForwardType != plat::MIB_IPROUTE_TYPE_INVALID) pending.push_back(saved);
  }
  for (bool progress = true; progress && !pending.empty();) {
    progress = false;
    std::vector<plat::MIB_IPFORWARDROW> refused;
    for (plat::MIB_IPFORWARDROW row : pending) {
      const DWORD rc = ZanCreateIpForwardEntry(&row);
      if (rc == plat::ERROR_SUCCESS || rc == plat::ERROR_OBJECT_ALREADY_EXISTS) progress = true;
      else refused.push_back(row);
    }
    pending.swap(refused);
  }
  m_savedRoutes.clear();
  if (locked) unlock();
}

DWORD CRouteManager::getGatewayAddr(DWORD interfaceAddress) {
  for (const plat::MIB_IPFORWARDROW& row : forwardTable(0)) {
    if (row.dwForwardDest == 0 && ZanGetIfAddressFromIfIndex(row.dwForwardIfIndex) == interfaceAddress) {
      return row.dwForwardNextHop;
    }
  }
  const bool locked = lock();
  DWORD gateway = 0;
  for (const plat::MIB_IPFORWARDROW& saved : m_savedRoutes) {
    if (saved.dwForwardDest == 0 && saved.dwForwardType != plat::MIB_IPROUTE_TYPE_INVALID &&
        ZanGetIfAddressFromIfIndex(saved.dwForwardIfIndex) == interfaceAddress) {
      gateway = saved.dwForwardNextHop;
      break;
    }
  }
  if (locked) unlock();
  return gateway;
}

std::vector<plat::MIB_IPFORWARDROW> CRouteManager::savedRoutes() {
  // Its own handle of the mutex: a route manager made here could be the
  // last one and restore the routes when it ends.
  std::unique_ptr<plat::NamedMutex> mutex = plat::NamedMutex::open("ZanRouteManager");
  const DWORD w = mutex ? mutex->wait(plat::INFINITE) : plat::WAIT_FAILED;
  std::vector<plat::MIB_IPFORWARDROW> copy = m_savedRoutes;
  if (w == plat::WAIT_OBJECT_0 || w == plat::WAIT_ABANDONED_0) mutex->release();
  return copy;
}
