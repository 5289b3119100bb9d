// The IP helper's Windows-form functions over the installed back-end: the
// two-call sizing of tables, the documented sort, and the checks of what
// callers hand in.
#include "plat/iphlp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <tuple>

#include "plat/winconst.h"

namespace plat {

namespace {

// The back-end that ipHelper() hands out in place of the netlink one; null means none is
// installed. ScopedIpHelper sets and restores it.
std::atomic<IpHelperBackend*> g_installed{nullptr};

DWORD host(DWORD networkOrder) { return ntohl(networkOrder); }

// Copies rows into a table buffer of *size bytes, or asks for a bigger one.
template <class Table, class Row>
DWORD fillTable(Table* table, ULONG* size, const std::vector<Row>& rows) {
  // A null size is the only argument rejected outright; a null table is the sizing call.
  if (!size) return ERROR_INVALID_PARAMETER;
  // Example: a forward table of 3 rows needs 4 + 3 * 56 = 172 bytes; an empty one needs just the
  // 4-byte count.
  const std::size_t need = tableSize<Table>(rows.size());
  // The first of the two calls: the caller allocates *size bytes and calls again. *size is left as
  // it was on success.
  if (!table || *size < need) {
    *size = static_cast<ULONG>(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  // Rows go through tableRow because rows past the first lie beyond the declared array; an empty
  // table gets only its count of 0.
  if (!rows.empty()) std::memcpy(tableRow(table, 0), rows.data(), rows.size() * sizeof(Row));
  return ERROR_SUCCESS;
}

template <class Table, class Row>
DWORD readTable(Table* table, ULONG* size, BOOL sort, DWORD (IpHelperBackend::*read)(std::vector<Row>&)) {
  // Checked before the back-end is read, so a bad call costs no read.
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<Row> rows;
  // Each call reads afresh, so a table that grew between the sizing call and the filling call
  // makes the second call ask for a bigger buffer again. A failed read returns its code with *size
  // untouched.
  DWORD rc = (ipHelper().*read)(rows);
  if (rc != ERROR_SUCCESS) return rc;
  if (sort) sortRows(rows);
  return fillTable(table, size, rows);
}

}  // namespace

// The acquire load pairs with ScopedIpHelper's exchange, so a back-end installed on another thread
// is seen whole.
IpHelperBackend& ipHelper() {
  IpHelperBackend* b = g_installed.load(std::memory_order_acquire);
  return b ? *b : netlinkIpHelper();
}

// The destructor puts back the back-end found here, so nested scopes restore correctly only if
// they end in reverse order.
ScopedIpHelper::ScopedIpHelper(IpHelperBackend& backend)
    : previous_(g_installed.exchange(&backend, std::memory_order_acq_rel)) {}
ScopedIpHelper::~ScopedIpHelper() { g_installed.store(previous_, std::memory_order_release); }

// stable_sort keeps the back-end's order among rows equal on every key; metric and interface index
// compare as plain numbers.
void sortRows(std::vector<MIB_IPFORWARDROW>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b) {
    return std::make_tuple(host(a.dwForwardDest), host(a.dwForwardMask), a.dwForwardMetric1,
                           host(a.dwForwardNextHop), a.dwForwardIfIndex) <
           std::make_tuple(host(b.dwForwardDest), host(b.dwForwardMask), b.dwForwardMetric1,
                           host(b.dwForwardNextHop), b.dwForwardIfIndex);
  });
}
void sortRows(std::vector<MIB_IPADDRROW>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) {
    return std::make_tuple(host(a.dwAddr), a.dwIndex) < std::make_tuple(host(b.dwAddr), b.dwIndex);
  });
}
void sortRows(std::vector<MIB_IFROW>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const MIB_IFROW& a, const MIB_IFROW& b) { return a.dwIndex < b.dwIndex; });
}
void sortRows(std::vector<MIB_IPNETROW>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPNETROW& a, const MIB_IPNETROW& b) {
    return std::make_tuple(a.dwIndex, host(a.dwAddr)) < std::make_tuple(b.dwIndex, host(b.dwAddr));
  });
}

DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL sort) {
  return readTable(table, size, sort, &IpHelperBackend::routes);
}
DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL sort) {
  return readTable(table, size, sort, &IpHelperBackend::addresses);
}
DWORD GetIfTable(MIB_IFTABLE* table, ULONG* size, BOOL sort) {
  return readTable(table, size, sort, &IpHelperBackend::interfaces);
}
DWORD GetIpNetTable(MIB_IPNETTABLE* table, ULONG* size, BOOL sort) {
  return readTable(table, size, sort, &IpHelperBackend::neighbours);
}

// The list is always sorted by interface index, whatever the back-end's order, and loopback links
// are left out.
DWORD GetInterfaceInfo(IP_INTERFACE_INFO* info, ULONG* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<MIB_IFROW> links;
  DWORD rc = ipHelper().interfaces(links);
  if (rc != ERROR_SUCCESS) return rc;
  sortRows(links);
  std::vector<IP_ADAPTER_INDEX_MAP> adapters;
  for (const MIB_IFROW& l : links) {
    if (l.dwType == MIB_IF_TYPE_LOOPBACK) continue;
    IP_ADAPTER_INDEX_MAP m{};
    m.Index = l.dwIndex;
    std::size_t n = 0;
    // The copy stops at the name's end or at 127 characters, so Name keeps a zero at its end from
    // m{}.
    while (n + 1 < MAX_ADAPTER_NAME && n < MAX_INTERFACE_NAME_LEN && l.wszName[n]) {
      m.Name[n] = l.wszName[n];
      ++n;
    }
    adapters.push_back(m);
  }
  // Example: two adapters need 4 + 2 * 260 = 524 bytes.
  const std::size_t need = offsetof(IP_INTERFACE_INFO, Adapter) + adapters.size() * sizeof(IP_ADAPTER_INDEX_MAP);
  if (!info || *size < need) {
    *size = static_cast<ULONG>(std::max(need, sizeof(IP_INTERFACE_INFO)));
    return ERROR_INSUFFICIENT_BUFFER;
  }
  info->NumAdapters = static_cast<LONG>(adapters.size());
  if (!adapters.empty()) {
    std::memcpy(reinterpret_cast<BYTE*>(info) + offsetof(IP_INTERFACE_INFO, Adapter), adapters.data(),
                adapters.size() * sizeof(IP_ADAPTER_INDEX_MAP));
  }
  return ERROR_SUCCESS;
}

DWORD GetNetworkParams(FIXED_INFO* info, ULONG* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  // This function answers a short buffer with ERROR_BUFFER_OVERFLOW, not
  // ERROR_INSUFFICIENT_BUFFER, and checks the size before asking the back-end.
  if (!info || *size < sizeof(FIXED_INFO)) {
    *size = sizeof(FIXED_INFO);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::string hostName, domain;
  DWORD rc = ipHelper().hostNames(hostName, domain);
  if (rc != ERROR_SUCCESS) return rc;
  // Zeroing leaves the DNS server list, node type, scope and flags all zero; only the two names
  // are filled.
  std::memset(info, 0, sizeof *info);
  copyUtf8Truncated(info->HostName, sizeof info->HostName, hostName);
  copyUtf8Truncated(info->DomainName, sizeof info->DomainName, domain);
  return ERROR_SUCCESS;
}

DWORD SetIpForwardEntry(MIB_IPFORWARDROW* row) {
  return row ? ipHelper().setRoute(*row) : ERROR_INVALID_PARAMETER;
}
DWORD CreateIpForwardEntry(MIB_IPFORWARDROW* row) {
  return row ? ipHelper().createRoute(*row) : ERROR_INVALID_PARAMETER;
}
DWORD DeleteIpForwardEntry(MIB_IPFORWARDROW* row) {
  return row ? ipHelper().deleteRoute(*row) : ERROR_INVALID_PARAMETER;
}
DWORD GetBestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW* row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  MIB_IPFORWARDROW found{};
  DWORD rc = ipHelper().bestRoute(dest, source, found);
  // The caller's row changes only on success.
  if (rc == ERROR_SUCCESS) *row = found;
  return rc;
}
DWORD SendARP(DWORD dest, DWORD source, void* mac, ULONG* len) {
  if (!mac || !len) return ERROR_INVALID_PARAMETER;
  // Six bytes is the least accepted; the back-end sets *len to the bytes it copied.
  if (*len < 6) return ERROR_BUFFER_OVERFLOW;
  return ipHelper().sendArp(dest, source, static_cast<BYTE*>(mac), len);
}
DWORD SetIpNetEntry(MIB_IPNETROW* row) {
  // The back-end copies dwPhysAddrLen bytes from bPhysAddr, so a length above 8 would read past
  // it.
  if (!row || row->dwPhysAddrLen > MAXLEN_PHYSADDR) return ERROR_INVALID_PARAMETER;
  return ipHelper().setNeighbour(*row);
}
DWORD NotifyAddrChange(HANDLE* handle, OVERLAPPED* overlapped) {
  // Only the overlapped form works: without a handle, overlapped or event, the call is refused. On
  // success the handle is the overlapped pointer, and the event is set on the next change.
  if (!overlapped || !overlapped->hEvent || !handle) return ERROR_NOT_SUPPORTED;
  DWORD rc = ipHelper().notifyAddrChange(overlapped->hEvent);
  if (rc != ERROR_SUCCESS) return rc;
  *handle = overlapped;
  return ERROR_IO_PENDING;
}
DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* adapter) {
  return adapter ? ipHelper().releaseAddress(*adapter) : ERROR_INVALID_PARAMETER;
}
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapter) {
  return adapter ? ipHelper().renewAddress(*adapter) : ERROR_INVALID_PARAMETER;
}

DWORD ipv4(const char* dotted) {
  in_addr a{};
  // Bad or null text gives 0xFFFFFFFF, the same value as 255.255.255.255.
  if (!dotted || inet_pton(AF_INET, dotted, &a) != 1) return 0xFFFFFFFFu;
  return a.s_addr;
}
std::string ipv4Text(DWORD address) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}
DWORD prefixMask(unsigned bits) {
  // 0 and 32 are handled apart because shifting 1u by 32 is undefined. Example for 24: ~((1 << 8)
  // - 1) = 0xFFFFFF00, then htonl puts it in network order.
  if (bits == 0) return 0;
  if (bits >= 32) return 0xFFFFFFFFu;
  return htonl(~((1u << (32 - bits)) - 1));
}

MIB_IFROW makeIfRow(DWORD index, const std::string& name, const std::string& description) {
  MIB_IFROW r{};
  r.dwIndex = index;
  r.dwType = MIB_IF_TYPE_ETHERNET;
  r.dwMtu = 1500;
  r.dwAdminStatus = MIB_IF_ADMIN_STATUS_UP;
  r.dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;
  std::u16string wide = utf8ToUtf16(name);
  // The name keeps at most 255 UTF-16 units, so the last element stays zero. The description is
  // cut to 255 bytes with no terminator; dwDescrLen gives its length. The counters stay zero.
  std::size_t n = std::min(wide.size(), MAX_INTERFACE_NAME_LEN - 1);
  std::copy_n(wide.begin(), n, r.wszName);
  r.dwDescrLen = static_cast<DWORD>(std::min(description.size(), MAXLEN_IFDESCR - 1));
  std::memcpy(r.bDescr, description.data(), r.dwDescrLen);
  return r;
}

}  // namespace plat
