#pragma once
// The IP helper: the machine's routes, addresses, interfaces and ARP cache in
// the IP helper's rows (plat/iphlptypes.h). The real back-end reads and
// writes the kernel's own tables over rtnetlink; tests install an in-memory
// fake. The module "iphlpapi.dll" exports the functions below by their names
// for the system's code, which binds them at run time.
//
// Threads: every function may be called from any thread; the back-ends lock
// what they share. Installing a back-end is for a test's main thread while no
// other thread uses the helper.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/iphlptypes.h"

namespace plat {

// What a back-end provides; rows come in its own order, the table functions
// below size, sort and copy them.
class IpHelperBackend {
 public:
  virtual ~IpHelperBackend() = default;
  virtual DWORD routes(std::vector<MIB_IPFORWARDROW>& out) = 0;
  virtual DWORD addresses(std::vector<MIB_IPADDRROW>& out) = 0;
  virtual DWORD interfaces(std::vector<MIB_IFROW>& out) = 0;
  virtual DWORD neighbours(std::vector<MIB_IPNETROW>& out) = 0;
  virtual DWORD createRoute(const MIB_IPFORWARDROW& row) = 0;
  virtual DWORD setRoute(const MIB_IPFORWARDROW& row) = 0;
  virtual DWORD deleteRoute(const MIB_IPFORWARDROW& row) = 0;
  virtual DWORD bestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW& out) = 0;
  virtual DWORD setNeighbour(const MIB_IPNETROW& row) = 0;
  // Resolves dest's hardware address into mac (up to *len bytes).
  virtual DWORD sendArp(DWORD dest, DWORD source, BYTE* mac, ULONG* len) = 0;
  // Sets event once, when an IPv4 address is added or removed or a link
  // changes (its carrier comes or goes while its address stays).
  virtual DWORD notifyAddrChange(Event* event) = 0;
  virtual DWORD releaseAddress(const IP_ADAPTER_INDEX_MAP& adapter) = 0;
  virtual DWORD renewAddress(const IP_ADAPTER_INDEX_MAP& adapter) = 0;
  virtual DWORD hostNames(std::string& host, std::string& domain) = 0;
};

// The back-end in use: the installed one, else the kernel's.
IpHelperBackend& ipHelper();
// The kernel's tables over rtnetlink, one per process.
IpHelperBackend& netlinkIpHelper();

// Installs a back-end for its lifetime; they nest.
class ScopedIpHelper {
 public:
  explicit ScopedIpHelper(IpHelperBackend& backend);
  ~ScopedIpHelper();
  ScopedIpHelper(const ScopedIpHelper&) = delete;
  ScopedIpHelper& operator=(const ScopedIpHelper&) = delete;

 private:
  IpHelperBackend* previous_;
};

// The functions in their Windows form. Table reads take the buffer and its
// size in bytes: a buffer that is null or too small gives
// ERROR_INSUFFICIENT_BUFFER with *size set to the size needed.
DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL sort);
DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL sort);
DWORD GetIfTable(MIB_IFTABLE* table, ULONG* size, BOOL sort);
DWORD GetIpNetTable(MIB_IPNETTABLE* table, ULONG* size, BOOL sort);
DWORD GetInterfaceInfo(IP_INTERFACE_INFO* info, ULONG* size);
DWORD GetNetworkParams(FIXED_INFO* info, ULONG* size);
DWORD SetIpForwardEntry(MIB_IPFORWARDROW* row);
DWORD CreateIpForwardEntry(MIB_IPFORWARDROW* row);
DWORD DeleteIpForwardEntry(MIB_IPFORWARDROW* row);
DWORD GetBestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW* row);
DWORD SendARP(DWORD dest, DWORD source, void* mac, ULONG* len);
DWORD SetIpNetEntry(MIB_IPNETROW* row);
// Only the overlapped form: ERROR_IO_PENDING, and overlapped->hEvent is set
// on the next change. A call without an overlapped request would block
// without end and is refused with ERROR_NOT_SUPPORTED.
DWORD NotifyAddrChange(HANDLE* handle, OVERLAPPED* overlapped);
DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* adapter);
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapter);

// Sorts rows into the documented table order (plat/iphlptypes.h).
void sortRows(std::vector<MIB_IPFORWARDROW>& rows);
void sortRows(std::vector<MIB_IPADDRROW>& rows);
void sortRows(std::vector<MIB_IFROW>& rows);
void sortRows(std::vector<MIB_IPNETROW>& rows);

// Address helpers for rows: dotted text to network order and back; 0xFFFFFFFF
// for text that is no address.
DWORD ipv4(const char* dotted);
std::string ipv4Text(DWORD address);
// The mask of a prefix length, network order.
DWORD prefixMask(unsigned bits);

// An interface row with the given index, name (also its wide name) and
// description; the rest zero, type ethernet, up.
MIB_IFROW makeIfRow(DWORD index, const std::string& name, const std::string& description);

// Tables in memory, for tests. Each table is a public vector kept in the
// order the test fills it; a failing result can be set per operation.
class FakeIpHelper final : public IpHelperBackend {
 public:
  FakeIpHelper() = default;

  std::vector<MIB_IPFORWARDROW> routeRows;
  std::vector<MIB_IPADDRROW> addressRows;
  std::vector<MIB_IFROW> interfaceRows;
  std::vector<MIB_IPNETROW> neighbourRows;
  // Results to give instead of the work, 0 for none.
  DWORD routesResult = 0;
  DWORD addressesResult = 0;
  DWORD interfacesResult = 0;
  DWORD neighboursResult = 0;
  DWORD writeResult = 0;
  // An address-change request fails with this (none is queued), 0 for none.
  DWORD notifyResult = 0;
  // What the DHCP calls were given, in order ('R' release, 'N' renew).
  std::vector<std::pair<char, ULONG>> dhcpCalls;
  // Neighbour writes, in order.
  std::vector<MIB_IPNETROW> neighbourWrites;

  // Adds rows the short way.
  void addInterface(DWORD index, const std::string& description, const char* address, unsigned prefix = 24);
  void addRoute(const char* dest, unsigned prefix, const char* nextHop, DWORD ifIndex, DWORD metric);
  // Sets the events of the pending address-change requests.
  void fireAddrChange();
  std::size_t pendingAddrChangeRequests();

  DWORD routes(std::vector<MIB_IPFORWARDROW>& out) override;
  DWORD addresses(std::vector<MIB_IPADDRROW>& out) override;
  DWORD interfaces(std::vector<MIB_IFROW>& out) override;
  DWORD neighbours(std::vector<MIB_IPNETROW>& out) override;
  DWORD createRoute(const MIB_IPFORWARDROW& row) override;
  DWORD setRoute(const MIB_IPFORWARDROW& row) override;
  DWORD deleteRoute(const MIB_IPFORWARDROW& row) override;
  DWORD bestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW& out) override;
  DWORD setNeighbour(const MIB_IPNETROW& row) override;
  DWORD sendArp(DWORD dest, DWORD source, BYTE* mac, ULONG* len) override;
  DWORD notifyAddrChange(Event* event) override;
  DWORD releaseAddress(const IP_ADAPTER_INDEX_MAP& adapter) override;
  DWORD renewAddress(const IP_ADAPTER_INDEX_MAP& adapter) override;
  DWORD hostNames(std::string& host, std::string& domain) override;

  // The lock the fake's operations take; a test that changes the vectors
  // while other threads use the helper holds it.
  std::recursive_mutex mutex;

 private:
  bool hasInterface(DWORD index) const;
  std::vector<Event*> pending_;
};

}  // namespace plat
