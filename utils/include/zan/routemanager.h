#pragma once
// Other interfaces' routes would pull the gateway's traffic away from the
// client's interface, so they are taken out while the client is connected.
// Several users may need that at once: the routes come back only when the
// process's last route manager is gone.
//
// Threads and processes: the named mutex "ZanRouteManager" (recursive for
// its owner) orders manage, unmanage, the saved-route search and the
// instance count across every thread and process; the saved routes are per
// process. A holder that died leaves the mutex abandoned, which counts as
// ownership.
#include <atomic>
#include <memory>
#include <vector>

#include "plat/iphlptypes.h"
#include "zan/export.h"

namespace plat {
class NamedMutex;
}

class ZAN_EXPORT CRouteManager {
 public:
  CRouteManager();
  virtual ~CRouteManager();
  CRouteManager(const CRouteManager&) = delete;
  CRouteManager& operator=(const CRouteManager&) = delete;

  // Whether manage does its work; false until a host program sets it.
  static bool gwIsDefaultRouter(bool on);
  static bool gwIsDefaultRouter();

  // Removes the routes of the competing interfaces and keeps them.
  void manage();
  // Puts the kept routes back and forgets them.
  void unmanage();
  // The next hop of the default route over the interface with this address,
  // from the routing table or else from the kept routes; 0 when none.
  plat::DWORD getGatewayAddr(plat::DWORD interfaceAddress);

  // The kept routes, for tests.
  static std::vector<plat::MIB_IPFORWARDROW> savedRoutes();

 private:
  bool lock();
  void unlock();

  std::unique_ptr<plat::NamedMutex> m_mutex;

  static std::atomic<bool> m_gwIsDefaultRouter;
  static unsigned m_numInstances;
  // Removed routes in the order of removal; a row of type
  // MIB_IPROUTE_TYPE_INVALID is not to be restored.
  static std::vector<plat::MIB_IPFORWARDROW> m_savedRoutes;
};
