// The IP helper module: the functions the system binds by name from
// "iphlpapi.dll", over the platform layer's IP helper.
#include "plat/iphlp.h"

// C linkage keeps each exported name unmangled, and default visibility exports it from the shared
// object even when the build hides symbols by default, so callers can bind these functions by
// their plain names.
#define IPHLP_EXPORT extern "C" __attribute__((visibility("default")))

using plat::BOOL;
using plat::DWORD;
using plat::ULONG;

// Each export passes its arguments through unchanged and returns the plat function's status code.
// The plat:: qualification is required because an unqualified call would name this exported
// function itself.
IPHLP_EXPORT DWORD GetIpForwardTable(plat::MIB_IPFORWARDTABLE* t, ULONG* size, BOOL sort) {
  return plat::GetIpForwardTable(t, size, sort);
}
IPHLP_EXPORT DWORD GetIpAddrTable(plat::MIB_IPADDRTABLE* t, ULONG* size, BOOL sort) {
  return plat::GetIpAddrTable(t, size, sort);
}
IPHLP_EXPORT DWORD SetIpForwardEntry(plat::MIB_IPFORWARDROW* row) { return plat::SetIpForwardEntry(row); }
IPHLP_EXPORT DWORD CreateIpForwardEntry(plat::MIB_IPFORWARDROW* row) { return plat::CreateIpForwardEntry(row); }
IPHLP_EXPORT DWORD DeleteIpForwardEntry(plat::MIB_IPFORWARDROW* row) { return plat::DeleteIpForwardEntry(row); }
// The addresses pass through as the given DWORDs, with no byte-order conversion at this layer.
IPHLP_EXPORT DWORD GetBestRoute(DWORD dest, DWORD source, plat::MIB_IPFORWARDROW* row) {
  return plat::GetBestRoute(dest, source, row);
}
IPHLP_EXPORT DWORD GetIfTable(plat::MIB_IFTABLE* t, ULONG* size, BOOL sort) { return plat::GetIfTable(t, size, sort); }
IPHLP_EXPORT DWORD GetNetworkParams(plat::FIXED_INFO* info, ULONG* size) { return plat::GetNetworkParams(info, size); }
// The mac buffer and its length pointer pass through untouched, and this wrapper checks neither.
IPHLP_EXPORT DWORD SendARP(DWORD dest, DWORD source, void* mac, ULONG* len) {
  return plat::SendARP(dest, source, mac, len);
}
IPHLP_EXPORT DWORD GetIpNetTable(plat::MIB_IPNETTABLE* t, ULONG* size, BOOL sort) {
  return plat::GetIpNetTable(t, size, sort);
}
IPHLP_EXPORT DWORD SetIpNetEntry(plat::MIB_IPNETROW* row) { return plat::SetIpNetEntry(row); }
IPHLP_EXPORT DWORD GetInterfaceInfo(plat::IP_INTERFACE_INFO* info, ULONG* size) {
  return plat::GetInterfaceInfo(info, size);
}
IPHLP_EXPORT DWORD IpReleaseAddress(plat::IP_ADAPTER_INDEX_MAP* adapter) { return plat::IpReleaseAddress(adapter); }
IPHLP_EXPORT DWORD IpRenewAddress(plat::IP_ADAPTER_INDEX_MAP* adapter) { return plat::IpRenewAddress(adapter); }
// Nothing is kept here, so handle and overlapped belong entirely to the plat call.
IPHLP_EXPORT DWORD NotifyAddrChange(plat::HANDLE* handle, plat::OVERLAPPED* overlapped) {
  return plat::NotifyAddrChange(handle, overlapped);
}
