#pragma once
// The IP helper, bound at run time by name from "iphlpapi.dll", one wrapper
// per function, and the look-ups and lists built on it. Addresses are IPv4 in
// network byte order.
//
// Binding: zanIpHlpInit binds once per process (the socket start-up calls
// it); the bindings are read without a lock afterwards. zanIpHlpTerm is for
// the end of the process, or a test, when no other thread uses the helper.
#include <cstdint>

#include "plat/iphlptypes.h"
#include "zan/export.h"

using plat::DWORD;

// The competing interfaces: ten names of 128 UTF-16 units, each terminated.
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
// 0 when routes can be changed through the helper, else ERROR_NOT_SUPPORTED.
ZAN_EXPORT_C DWORD ZanIpHlpApiSupported();

// The wrappers: the function's result, or ERROR_NOT_SUPPORTED (50) when it is
// not bound.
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

// The address of the interface (the last of its rows in address order); 0
// when none or when the table cannot be read.
ZAN_EXPORT_C DWORD ZanGetIfAddressFromIfIndex(DWORD ifIndex);
// The interface holding the address (the later of two rows wins);
// ZAN_NO_INTERFACE when none or when the table cannot be read.
ZAN_EXPORT_C DWORD ZanGetInterfaceIndex(DWORD address);
// The address of the first interface whose description is exactly this; 0
// when none.
ZAN_EXPORT_C DWORD ZanGetIfAddress(const char* description);

// Fills the list with the interfaces other than the client's own that have
// an address and a default route, looking at the first ten interfaces only;
// selected is the entry holding `address`. Waits up to 10 s on the
// platform's clock for an interface whose default route is not there yet.
ZAN_EXPORT_C DWORD ZanGetInterfaces(AdapterList* list, DWORD address);
// Index and name of the client's own adapter; ERROR_NOT_FOUND when there is
// none.
ZAN_EXPORT_C DWORD FindClientAdapter(plat::IP_ADAPTER_INDEX_MAP* adapter);
// Release or renew the client adapter's lease; ERROR_NOT_FOUND, touching no
// adapter, when there is no client adapter.
ZAN_EXPORT_C DWORD ZanWin2000DhcpRelease();
ZAN_EXPORT_C DWORD ZanWin2000DhcpRenew();
// Sets the type of every ARP entry of the address; 0 when there is none.
ZAN_EXPORT_C DWORD ZanSetArpEntry(DWORD address, DWORD type);
