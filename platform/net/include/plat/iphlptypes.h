#pragma once
// The IP helper's rows, tables and constants as the system's code reads and
// writes them. Layouts, sizes and every constant keep their Windows values:
// the system stores these rows, hands them between components and compares
// their fields with Windows numbers. Addresses and masks are IPv4 in network
// byte order.
//
// A table is a count followed by its rows. Its type declares one row; the
// rows beyond it follow in the same buffer, so reach them through tableRow(),
// never by indexing the declared array.
//
// Order of the tables read with the sort flag set (addresses compared as
// numbers, i.e. in host byte order):
//   forward table:   destination, mask, metric 1, next hop, interface index
//   address table:   address, interface index
//   interface table: interface index
//   ARP table:       interface index, address
// Without the sort flag the rows come in the order the back-end keeps them
// (the kernel's dump order, or a fake's insertion order).
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "plat/types.h"

namespace plat {

class Event;

// Results the IP helper gives beyond plat/winconst.h.
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NET_NAME = 67;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_CAN_NOT_COMPLETE = 1003;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_OBJECT_ALREADY_EXISTS = 5010;

constexpr DWORD MIB_IPROUTE_TYPE_OTHER = 1;
constexpr DWORD MIB_IPROUTE_TYPE_INVALID = 2;
constexpr DWORD MIB_IPROUTE_TYPE_DIRECT = 3;
constexpr DWORD MIB_IPROUTE_TYPE_INDIRECT = 4;

constexpr DWORD MIB_IPPROTO_OTHER = 1;
constexpr DWORD MIB_IPPROTO_LOCAL = 2;
constexpr DWORD MIB_IPPROTO_NETMGMT = 3;

constexpr DWORD MIB_IPNET_TYPE_OTHER = 1;
constexpr DWORD MIB_IPNET_TYPE_INVALID = 2;
constexpr DWORD MIB_IPNET_TYPE_DYNAMIC = 3;
constexpr DWORD MIB_IPNET_TYPE_STATIC = 4;

constexpr DWORD MIB_IF_TYPE_OTHER = 1;
constexpr DWORD MIB_IF_TYPE_ETHERNET = 6;
constexpr DWORD MIB_IF_TYPE_PPP = 23;
constexpr DWORD MIB_IF_TYPE_LOOPBACK = 24;
constexpr DWORD MIB_IF_TYPE_SLIP = 28;
constexpr DWORD IF_TYPE_TUNNEL = 131;

constexpr DWORD MIB_IF_ADMIN_STATUS_UP = 1;
constexpr DWORD MIB_IF_ADMIN_STATUS_DOWN = 2;
constexpr DWORD MIB_IF_OPER_STATUS_NON_OPERATIONAL = 0;
constexpr DWORD MIB_IF_OPER_STATUS_UNREACHABLE = 1;
constexpr DWORD MIB_IF_OPER_STATUS_DISCONNECTED = 2;
constexpr DWORD MIB_IF_OPER_STATUS_CONNECTING = 3;
constexpr DWORD MIB_IF_OPER_STATUS_CONNECTED = 4;
constexpr DWORD MIB_IF_OPER_STATUS_OPERATIONAL = 5;

constexpr std::size_t MAX_INTERFACE_NAME_LEN = 256;
constexpr std::size_t MAXLEN_PHYSADDR = 8;
constexpr std::size_t MAXLEN_IFDESCR = 256;
constexpr std::size_t MAX_ADAPTER_NAME = 128;
constexpr std::size_t MAX_HOSTNAME_LEN = 128;
constexpr std::size_t MAX_DOMAIN_NAME_LEN = 128;
constexpr std::size_t MAX_SCOPE_ID_LEN = 256;

struct MIB_IPFORWARDROW {
  DWORD dwForwardDest;
  DWORD dwForwardMask;
  DWORD dwForwardPolicy;
  DWORD dwForwardNextHop;
  DWORD dwForwardIfIndex;
  DWORD dwForwardType;
  DWORD dwForwardProto;
  DWORD dwForwardAge;
  DWORD dwForwardNextHopAS;
  DWORD dwForwardMetric1;
  DWORD dwForwardMetric2;
  DWORD dwForwardMetric3;
  DWORD dwForwardMetric4;
  DWORD dwForwardMetric5;
};
static_assert(sizeof(MIB_IPFORWARDROW) == 56);

struct MIB_IPFORWARDTABLE {
  DWORD dwNumEntries;
  MIB_IPFORWARDROW table[1];
};

struct MIB_IPADDRROW {
  DWORD dwAddr;
  DWORD dwIndex;
  DWORD dwMask;
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  WORD unused1;
  WORD wType;
};
static_assert(sizeof(MIB_IPADDRROW) == 24);

constexpr WORD MIB_IPADDR_PRIMARY = 0x0001;

struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};

struct MIB_IFROW {
  WCHAR wszName[MAX_INTERFACE_NAME_LEN];
  DWORD dwIndex;
  DWORD dwType;
  DWORD dwMtu;
  DWORD dwSpeed;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAdminStatus;
  DWORD dwOperStatus;
  DWORD dwLastChange;
  DWORD dwInOctets;
  DWORD dwInUcastPkts;
  DWORD dwInNUcastPkts;
  DWORD dwInDiscards;
  DWORD dwInErrors;
  DWORD dwInUnknownProtos;
  DWORD dwOutOctets;
  DWORD dwOutUcastPkts;
  DWORD dwOutNUcastPkts;
  DWORD dwOutDiscards;
  DWORD dwOutErrors;
  DWORD dwOutQLen;
  DWORD dwDescrLen;
  BYTE bDescr[MAXLEN_IFDESCR];
};
static_assert(sizeof(MIB_IFROW) == 860);

struct MIB_IFTABLE {
  DWORD dwNumEntries;
  MIB_IFROW table[1];
};

struct MIB_IPNETROW {
  DWORD dwIndex;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAddr;
  DWORD dwType;
};
static_assert(sizeof(MIB_IPNETROW) == 24);

struct MIB_IPNETTABLE {
  DWORD dwNumEntries;
  MIB_IPNETROW table[1];
};

struct IP_ADAPTER_INDEX_MAP {
  ULONG Index;
  WCHAR Name[MAX_ADAPTER_NAME];
};
static_assert(sizeof(IP_ADAPTER_INDEX_MAP) == 260);

struct IP_INTERFACE_INFO {
  LONG NumAdapters;
  IP_ADAPTER_INDEX_MAP Adapter[1];
};

struct IP_ADDRESS_STRING {
  char String[16];
};
struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_ADDRESS_STRING IpMask;
  DWORD Context;
};

struct FIXED_INFO {
  char HostName[MAX_HOSTNAME_LEN + 4];
  char DomainName[MAX_DOMAIN_NAME_LEN + 4];
  IP_ADDR_STRING* CurrentDnsServer;
  IP_ADDR_STRING DnsServerList;
  DWORD NodeType;
  char ScopeId[MAX_SCOPE_ID_LEN + 4];
  DWORD EnableRouting;
  DWORD EnableProxy;
  DWORD EnableDns;
};

// An overlapped request: hEvent is set when the request completes.
struct OVERLAPPED {
  std::uintptr_t Internal;
  std::uintptr_t InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  Event* hEvent;
};
using HANDLE = void*;

// The byte size of a table of n rows.
template <class Table>
constexpr std::size_t tableSize(std::size_t n) {
  return offsetof(Table, table) + n * sizeof(Table::table[0]);
}
// Row i of a table whose buffer holds at least tableSize(i + 1) bytes.
template <class Table>
auto* tableRow(Table* t, std::size_t i) {
  using Row = std::remove_reference_t<decltype(t->table[0])>;
  return reinterpret_cast<Row*>(reinterpret_cast<std::conditional_t<std::is_const_v<Table>, const BYTE, BYTE>*>(t) +
                                offsetof(Table, table)) +
         i;
}

}  // namespace plat
