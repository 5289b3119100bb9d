#pragma once
// The IPv4 routing table as the client changes it: the default route, routes
// added and deleted, a host route over the best next hop, and the default
// routes saved and restored. Through the IP helper on every platform but
// Windows 95, where the system's route command is run instead.
//
// A CRoute has no lock of its own: one thread uses it at a time.
#include <netinet/in.h>

#include <memory>

#include "zan/export.h"
#include "zan/install.h"

class CTrace;

// A route: destination, mask, gateway and interface address (network byte
// order), then the metric.
struct _ROUTE {
  in_addr dest;
  in_addr mask;
  in_addr gateway;
  in_addr interfaceAddr;
  int metric;
};

class ZAN_EXPORT CRoute {
 public:
  CRoute();
  virtual ~CRoute();
  CRoute(const CRoute&) = delete;
  CRoute& operator=(const CRoute&) = delete;

  // Whether the routes can be changed through the IP helper.
  bool Supported();
  // The default route of the smallest metric below 65535; the first of equal
  // ones in table order.
  bool GetDefaultRoute(in_addr& gateway, in_addr& interfaceAddress);
  bool AddRoute(in_addr destination, in_addr mask, in_addr gateway, in_addr interfaceAddress, int metric);
  // Deletes the routes of exactly this destination and mask.
  bool DeleteRoute(in_addr destination, in_addr mask);
  // A host route to destination over the next hop of its best route from
  // source.
  bool CreateBestHostRoute(in_addr destination, in_addr source);
  bool SaveDefaultRoutes();
  bool RestoreSavedDefaultRoutes();

 private:
  bool GetDefaultRoute95(in_addr& gateway, in_addr& interfaceAddress);
  bool GetDefaultRouteWin32Cmn(in_addr& gateway, in_addr& interfaceAddress);
  bool AddRoute95(in_addr destination, in_addr mask, in_addr gateway, int metric);
  bool AddRouteWin32Cmn(in_addr destination, in_addr mask, in_addr gateway, in_addr interfaceAddress, int metric);
  bool DeleteRoute95(in_addr destination, in_addr mask);
  bool DeleteRouteWin32Cmn(in_addr destination, in_addr mask);
  bool SaveDefaultRoutes95();
  bool SaveDefaultRoutesWin32Cmn();
  bool RestoreSavedDefaultRoutes95();
  bool RestoreSavedDefaultRoutesWin32Cmn();

  int m_numSavedRoutes = 0;
  std::unique_ptr<_ROUTE[]> m_savedRoutes;
  ZAN_PLATFORM m_platform;
  std::unique_ptr<CTrace> m_trace;
};

// The route command's forms, exported on their own. GetDefaultRoutes gives
// the default routes in a new array the caller frees with delete[] (null
// when none) and their number.
ZAN_EXPORT int GetDefaultRoutes(_ROUTE*& routes);
ZAN_EXPORT bool AddRoute(in_addr destination, in_addr mask, in_addr gateway, int metric);
ZAN_EXPORT bool DeleteRoute(in_addr destination, in_addr mask);
