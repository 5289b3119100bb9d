#pragma once
// Routing and interface access for the drivers and the route manager. The
// IP helper is bound by name when sockets start rather than linked, so a
// system without it still loads the utility library; every wrapper then
// says "not supported" instead of failing to load. IPv4 addresses travel
// in network byte order, as the helper's tables hold them.
//
// Binding happens once, before the threads that use it exist, so reading
// the bindings needs no lock; zanIpHlpTerm is only for the process's end or
// a test, when nobody else is using the helper.
#include <cstdint>

#include "plat/iphlptypes.h"
#include "zan/export.h"

using plat::DWORD;

// The other interfaces that could draw the gateway's traffic away. Its
// size is fixed: the driver hands it to the core as one message.
struct AdapterList {
  std::uint32_t count;
  std::uint32_t selected;
  char16_t names[10][128];
};
static_assert(sizeof(AdapterList) == 2568);

// The interface index of no interface.
constexpr DWORD ZAN_NO_INTERFACE = 65535;

ZAN_EXPORT_C bool zanIpHlpInit();
ZAN_EXPORT_C bool zanIpHlpTerm();
// Whether routes can be changed at all: 0, else ERROR_NOT_SUPPORTED.
ZAN_EXPORT_C DWORD ZanIpHlpApiSupported();

// Each gives the helper's own result; an unbound function is "not
// supported" (50), so callers need not check the binding first.
ZAN_EXPORT_C DWORD ZanGetIpForwardTable(plat::MIB_IPFORWARDTABLE* table, plat::ULONG* size, plat::BOOL sort);
ZAN_EXPORT_C DWORD ZanGetIpAddrTable(plat::MIB_IPADDRTABLE* table, plat::ULONG* size, plat::BOOL sort);
ZAN_EXPORT_C DWORD ZanSetIpForwardEntry(plat::MIB_IPFORWARDROW* row);
ZAN_EXPORT_C DWORD ZanCreateIpForwardEntry(plat::MIB_IPFORWARDROW* row);
ZAN_EXPORT_C DWORD ZanDeleteIpForwardEntry(plat::MIB_IPFORWARDROW* row);
ZAN_EXPORT_C DWORD ZanGetIfTable(plat::MIB_IFTABLE* table, plat::ULONG* size, plat::BOOL sort);
ZAN_EXPORT_C DWORD ZanGetNetworkParams(plat::FIXED_INFO* info, plat::ULONG* size);
ZAN_EXPORT_C DWORD ZanGetInterfaceInfo(plat::IP_INTERFACE_INFO* info, plat::ULONG* size);
ZAN_EXPORT_C DWORD ZanGetBestRoute(DWORD dest, DWORD source, plat::MIB_IPFORWARDROW* row);
ZAN_EXPORT_C DWORD ZanNotifyAddrChange(plat::HANDLE* handle, plat::OVERLAPPED* overlapped);
ZAN_EXPORT_C DWORD ZanSendARP(DWORD dest, DWORD source, void* mac, plat::ULONG* len);
ZAN_EXPORT_C DWORD ZanGetIpNetTable(plat::MIB_IPNETTABLE* table, plat::ULONG* size, plat::BOOL sort);
ZAN_EXPORT_C DWORD ZanSetIpNetEntry(plat::MIB_IPNETROW* row);

// Look-ups between interfaces and addresses. Callers compare their results
// with addresses and indexes directly, so a failure gives the "none" value
// (0 or ZAN_NO_INTERFACE), never an error code. Where several rows match,
// the last one in the sorted table is taken for an index or an address.
ZAN_EXPORT_C DWORD ZanGetIfAddressFromIfIndex(DWORD ifIndex);
ZAN_EXPORT_C DWORD ZanGetInterfaceIndex(DWORD address);
// Interfaces are told apart by description, which must match whole.
ZAN_EXPORT_C DWORD ZanGetIfAddress(const char* description);

// The competing interfaces: the ones that could carry the gateway's
// traffic instead of the client's own adapter, up to the list's capacity.
// One with an address but still without a default route may be on its way
// up: it gets a bounded wait on the platform's clock for its route.
// selected marks the entry of `address`.
ZAN_EXPORT_C DWORD ZanGetInterfaces(AdapterList* list, DWORD address);
// The client's own adapter, which DHCP release and renew act on;
// ERROR_NOT_FOUND when it is not installed.
ZAN_EXPORT_C DWORD FindClientAdapter(plat::IP_ADAPTER_INDEX_MAP* adapter);
// Without a client adapter these touch no other adapter's lease: they
// give ERROR_NOT_FOUND.
ZAN_EXPORT_C DWORD ZanWin2000DhcpRelease();
ZAN_EXPORT_C DWORD ZanWin2000DhcpRenew();
// Makes every ARP entry of the address static or dynamic; no entry is not
// a failure (0).
ZAN_EXPORT_C DWORD ZanSetArpEntry(DWORD address, DWORD type);
