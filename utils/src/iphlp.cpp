// The IP helper bound by name, its wrappers, and the look-ups and lists of
// interfaces built on them.
#include "zan/iphlp.h"

#include "iphlptable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/module.h"
#include "plat/types.h"
#include "plat/winconst.h"
#include "zan/install.h"
#include "zan/routemanager.h"
#include "zan/trace.h"

using plat::BOOL;
using plat::ULONG;

namespace {

using GetTableFn = DWORD (*)(void*, ULONG*, BOOL);
using RowFn = DWORD (*)(void*);
using GetBestRouteFn = DWORD (*)(DWORD, DWORD, plat::MIB_IPFORWARDROW*);
using GetInfoFn = DWORD (*)(void*, ULONG*);
using SendArpFn = DWORD (*)(DWORD, DWORD, void*, ULONG*);
using NotifyFn = DWORD (*)(plat::HANDLE*, plat::OVERLAPPED*);
using AdapterFn = DWORD (*)(plat::IP_ADAPTER_INDEX_MAP*);

// Set once by zanIpHlpInit and read without a lock afterwards.
struct Bindings {
  std::atomic<GetTableFn> getIpForwardTable{nullptr};
  std::atomic<GetTableFn> getIpAddrTable{nullptr};
  std::atomic<RowFn> setIpForwardEntry{nullptr};
  std::atomic<RowFn> createIpForwardEntry{nullptr};
  std::atomic<RowFn> deleteIpForwardEntry{nullptr};
  std::atomic<GetBestRouteFn> getBestRoute{nullptr};
  std::atomic<GetTableFn> getIfTable{nullptr};
  std::atomic<GetInfoFn> getNetworkParams{nullptr};
  std::atomic<SendArpFn> sendArp{nullptr};
  std::atomic<GetTableFn> getIpNetTable{nullptr};
  std::atomic<RowFn> setIpNetEntry{nullptr};
  std::atomic<GetInfoFn> getInterfaceInfo{nullptr};
  std::atomic<AdapterFn> ipReleaseAddress{nullptr};
  std::atomic<AdapterFn> ipRenewAddress{nullptr};
  std::atomic<NotifyFn> notifyAddrChange{nullptr};
};

// Filled by zanIpHlpInit and cleared by zanIpHlpTerm. Each wrapper reads its slot and returns
// ERROR_NOT_SUPPORTED when it is null.
Bindings g_bind;
std::mutex g_bindLock;
// Non-null means binding has already run, so zanIpHlpInit returns early.
plat::HMODULE g_library = nullptr;  // under g_bindLock

template <class Fn>
void bindOne(std::atomic<Fn>& slot, const char* name) {
  // The release store pairs with the acquire load in bound(). A thread that loads a non-null
  // pointer therefore also sees everything done before the store, including the library load.
  slot.store(reinterpret_cast<Fn>(plat::getProcAddress(g_library, name)), std::memory_order_release);
}

template <class Fn>
Fn bound(const std::atomic<Fn>& slot) {
  return slot.load(std::memory_order_acquire);
}

constexpr DWORD kLoopback = 0x0100007Fu;  // 127.0.0.1 in network order

// A table read the two-call way: asks the size, then reads into a buffer of
// that size. A table that grew between the calls is asked again, a few times.
struct Table {
  std::unique_ptr<plat::BYTE[]> buf;
  ULONG size = 0;
  DWORD rc = plat::ERROR_SUCCESS;
  bool noMemory = false;
};

template <class Read>
Table readTable(Read read) {
  Table t;
  t.rc = read(nullptr, &t.size);
  // Example: the sizing call reports 400 bytes; a read into 400 bytes finds the table grown and
  // reports 520, so the loop tries again, up to three buffers. After three too-small reads rc
  // stays ERROR_INSUFFICIENT_BUFFER. A size of 0 still gets a one-byte buffer.
  for (int attempt = 0; attempt < 3 && t.rc == plat::ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    t.buf.reset(new (std::nothrow) plat::BYTE[t.size ? t.size : 1]);
    if (!t.buf) {
      t.noMemory = true;
      return t;
    }
    ULONG size = t.size;
    t.rc = read(t.buf.get(), &size);
    if (t.rc == plat::ERROR_INSUFFICIENT_BUFFER) t.size = size;
  }
  // A success with no buffer can only come from the sizing call, which returned no rows, so it
  // counts as a failure.
  if (t.rc == plat::ERROR_SUCCESS && !t.buf) t.rc = plat::ERROR_GEN_FAILURE;
  return t;
}

// The rows of a table read, bounded by its count and by the buffer.
template <class TableT>
std::size_t rowCount(const Table& t) {
  // Trusts neither the count nor the size alone. With a header of h bytes, rows of r bytes, a
  // buffer of h+3r and dwNumEntries of 5, it gives 3 rows. A failed read or a buffer smaller than
  // the header gives 0.
  if (t.rc != plat::ERROR_SUCCESS || t.size < plat::tableSize<TableT>(0)) return 0;
  const auto* table = reinterpret_cast<const TableT*>(t.buf.get());
  const std::size_t fit = (t.size - plat::tableSize<TableT>(0)) / sizeof(table->table[0]);
  return std::min<std::size_t>(table->dwNumEntries, fit);
}
template <class TableT>
const auto& rowOf(const Table& t, std::size_t i) {
  // i must be below rowCount(t).
  return *plat::tableRow(reinterpret_cast<const TableT*>(t.buf.get()), i);
}

Table ifTable(BOOL sort) {
  return readTable([sort](plat::BYTE* b, ULONG* s) {
    return ZanGetIfTable(reinterpret_cast<plat::MIB_IFTABLE*>(b), s, sort);
  });
}
Table addrTable(BOOL sort) {
  return readTable([sort](plat::BYTE* b, ULONG* s) {
    return ZanGetIpAddrTable(reinterpret_cast<plat::MIB_IPADDRTABLE*>(b), s, sort);
  });
}

// The text that tells interfaces apart: the description bytes, else the
// wide name, else nothing.
std::string description(const plat::MIB_IFROW& row) {
  if (row.dwDescrLen > 0) {
    // The length is capped at MAXLEN_IFDESCR, and the text stops at the first NUL within it.
    const std::size_t n = std::min<std::size_t>(row.dwDescrLen, plat::MAXLEN_IFDESCR);
    const char* p = reinterpret_cast<const char*>(row.bDescr);
    return std::string(p, strnlen(p, n));
  }
  std::size_t n = 0;
  while (n < plat::MAX_INTERFACE_NAME_LEN && row.wszName[n]) ++n;
  return plat::utf16ToUtf8(std::u16string_view(row.wszName, n));
}

bool isClientAdapter(const std::string& d) {
  // Matches on a substring of the description, so any interface whose description contains one of
  // these texts counts.
  return d.find("Vrk ZANdor") != std::string::npos || d.find("Vrk Wireless Network Interface") != std::string::npos ||
         d.find("Vrk Wireless Interface") != std::string::npos;
}

// Copies UTF-16 text into a fixed field of `units`, cut and terminated.
void copyWide(char16_t* dst, std::size_t units, std::u16string_view src) {
  // units must be at least 1. Example: units 4 and "abcdef" store "abc" and a terminator.
  const std::size_t n = std::min(src.size(), units - 1);
  std::copy_n(src.begin(), n, dst);
  dst[n] = 0;
}

// Binds if needed, finds the client adapter, and passes its index and name to the slot's function.
// A missing adapter returns FindClientAdapter's code; a missing function returns
// ERROR_NOT_SUPPORTED.
DWORD adapterCall(const std::atomic<AdapterFn>& slot) {
  zanIpHlpInit();
  plat::IP_ADAPTER_INDEX_MAP adapter{};
  DWORD rc = FindClientAdapter(&adapter);
  if (rc != plat::ERROR_SUCCESS) return rc;
  AdapterFn fn = bound(slot);
  return fn ? fn(&adapter) : plat::ERROR_NOT_SUPPORTED;
}

}  // namespace

// Copies each route into rows. rows is emptied first, so a false return leaves it empty.
bool zan::detail::readForwardTable(BOOL sort, std::vector<plat::MIB_IPFORWARDROW>& rows) {
  rows.clear();
  Table t = readTable([sort](plat::BYTE* b, ULONG* s) {
    return ZanGetIpForwardTable(reinterpret_cast<plat::MIB_IPFORWARDTABLE*>(b), s, sort);
  });
  if (t.noMemory || t.rc != plat::ERROR_SUCCESS) return false;
  for (std::size_t i = 0, n = rowCount<plat::MIB_IPFORWARDTABLE>(t); i < n; ++i) {
    rows.push_back(rowOf<plat::MIB_IPFORWARDTABLE>(t, i));
  }
  return true;
}

// Binds each function by name once, under g_bindLock, and returns true in every case. On the WIN95
// platform, or when the library fails to load, the slots stay as they were, and a function missing
// from the library leaves only its own slot null.
bool zanIpHlpInit() {
  std::lock_guard<std::mutex> g(g_bindLock);
  if (g_library || ZanGetPlatform(nullptr) == ZAN_PLATFORM_WIN95) return true;
  g_library = plat::loadLibrary("iphlpapi.dll");
  if (!g_library) return true;
  bindOne(g_bind.getIpForwardTable, "GetIpForwardTable");
  bindOne(g_bind.getIpAddrTable, "GetIpAddrTable");
  bindOne(g_bind.setIpForwardEntry, "SetIpForwardEntry");
  bindOne(g_bind.createIpForwardEntry, "CreateIpForwardEntry");
  bindOne(g_bind.deleteIpForwardEntry, "DeleteIpForwardEntry");
  bindOne(g_bind.getBestRoute, "GetBestRoute");
  bindOne(g_bind.getIfTable, "GetIfTable");
  bindOne(g_bind.getNetworkParams, "GetNetworkParams");
  bindOne(g_bind.sendArp, "SendARP");
  bindOne(g_bind.getIpNetTable, "GetIpNetTable");
  bindOne(g_bind.setIpNetEntry, "SetIpNetEntry");
  bindOne(g_bind.getInterfaceInfo, "GetInterfaceInfo");
  bindOne(g_bind.ipReleaseAddress, "IpReleaseAddress");
  bindOne(g_bind.ipRenewAddress, "IpRenewAddress");
  bindOne(g_bind.notifyAddrChange, "NotifyAddrChange");
  return true;
}

// Clears the slots before freeing the library, so a wrapper called afterwards gets
// ERROR_NOT_SUPPORTED instead of a pointer into the freed module. With g_library null again,
// zanIpHlpInit can bind anew.
bool zanIpHlpTerm() {
  std::lock_guard<std::mutex> g(g_bindLock);
  g_bind.getIpForwardTable = nullptr;
  g_bind.getIpAddrTable = nullptr;
  g_bind.setIpForwardEntry = nullptr;
  g_bind.createIpForwardEntry = nullptr;
  g_bind.deleteIpForwardEntry = nullptr;
  g_bind.getBestRoute = nullptr;
  g_bind.getIfTable = nullptr;
  g_bind.getNetworkParams = nullptr;
  g_bind.sendArp = nullptr;
  g_bind.getIpNetTable = nullptr;
  g_bind.setIpNetEntry = nullptr;
  g_bind.getInterfaceInfo = nullptr;
  g_bind.ipReleaseAddress = nullptr;
  g_bind.ipRenewAddress = nullptr;
  g_bind.notifyAddrChange = nullptr;
  if (g_library) plat::freeLibrary(std::exchange(g_library, nullptr));
  return true;
}

// Support is judged by SetIpForwardEntry alone: 0 when it was bound.
DWORD ZanIpHlpApiSupported() { return bound(g_bind.setIpForwardEntry) ? 0 : plat::ERROR_NOT_SUPPORTED; }

// The slot is loaded once, so the null check and the call use the same pointer.
#define ZAN_CALL(slot, ...)                   \
  do {                                        \
    auto fn = bound(g_bind.slot);             \
    return fn ? fn(__VA_ARGS__) : plat::ERROR_NOT_SUPPORTED; \
  } while (0)

DWORD ZanGetIpForwardTable(plat::MIB_IPFORWARDTABLE* table, ULONG* size, BOOL sort) {
  ZAN_CALL(getIpForwardTable, table, size, sort);
}
DWORD ZanGetIpAddrTable(plat::MIB_IPADDRTABLE* table, ULONG* size, BOOL sort) {
  ZAN_CALL(getIpAddrTable, table, size, sort);
}
DWORD ZanSetIpForwardEntry(plat::MIB_IPFORWARDROW* row) { ZAN_CALL(setIpForwardEntry, row); }
DWORD ZanCreateIpForwardEntry(plat::MIB_IPFORWARDROW* row) { ZAN_CALL(createIpForwardEntry, row); }
DWORD ZanDeleteIpForwardEntry(plat::MIB_IPFORWARDROW* row) { ZAN_CALL(deleteIpForwardEntry, row); }
DWORD ZanGetIfTable(plat::MIB_IFTABLE* table, ULONG* size, BOOL sort) { ZAN_CALL(getIfTable, table, size, sort); }
DWORD ZanGetNetworkParams(plat::FIXED_INFO* info, ULONG* size) { ZAN_CALL(getNetworkParams, info, size); }
DWORD ZanGetInterfaceInfo(plat::IP_INTERFACE_INFO* info, ULONG* size) { ZAN_CALL(getInterfaceInfo, info, size); }
DWORD ZanGetBestRoute(DWORD dest, DWORD source, plat::MIB_IPFORWARDROW* row) {
  ZAN_CALL(getBestRoute, dest, source, row);
}
DWORD ZanNotifyAddrChange(plat::HANDLE* handle, plat::OVERLAPPED* overlapped) {
  ZAN_CALL(notifyAddrChange, handle, overlapped);
}
DWORD ZanSendARP(DWORD dest, DWORD source, void* mac, ULONG* len) { ZAN_CALL(sendArp, dest, source, mac, len); }
DWORD ZanGetIpNetTable(plat::MIB_IPNETTABLE* table, ULONG* size, BOOL sort) {
  ZAN_CALL(getIpNetTable, table, size, sort);
}
DWORD ZanSetIpNetEntry(plat::MIB_IPNETROW* row) { ZAN_CALL(setIpNetEntry, row); }

#undef ZAN_CALL

// With several addresses on one interface, the last matching row wins. It returns 0 when none
// matches or the table cannot be read.
DWORD ZanGetIfAddressFromIfIndex(DWORD ifIndex) {
  Table t = addrTable(1);
  DWORD address = 0;
  for (std::size_t i = 0, n = rowCount<plat::MIB_IPADDRTABLE>(t); i < n; ++i) {
    const auto& r = rowOf<plat::MIB_IPADDRTABLE>(t, i);
    if (r.dwIndex == ifIndex) address = r.dwAddr;
  }
  return address;
}

// Returns ZAN_NO_INTERFACE when no row has the address; the last match wins.
DWORD ZanGetInterfaceIndex(DWORD address) {
  Table t = addrTable(0);
  DWORD index = ZAN_NO_INTERFACE;
  for (std::size_t i = 0, n = rowCount<plat::MIB_IPADDRTABLE>(t); i < n; ++i) {
    const auto& r = rowOf<plat::MIB_IPADDRTABLE>(t, i);
    if (r.dwAddr == address) index = r.dwIndex;
  }
  return index;
}

// Compares the whole description with wanted. The first equal interface gives its address;
// otherwise it returns 0.
DWORD ZanGetIfAddress(const char* wanted) {
  if (!wanted) return 0;
  Table t = ifTable(1);
  for (std::size_t i = 0, n = rowCount<plat::MIB_IFTABLE>(t); i < n; ++i) {
    const auto& r = rowOf<plat::MIB_IFTABLE>(t, i);
    if (description(r) == wanted) return ZanGetIfAddressFromIfIndex(r.dwIndex);
  }
  return 0;
}

// Fills list with the descriptions of connected interfaces that have a non-loopback address and a
// gateway, skipping client adapters and ZANNDICE1 ones. selected is the list position whose
// address equals address. It returns 0 once the table is read, even when nothing qualifies.
DWORD ZanGetInterfaces(AdapterList* list, DWORD address) {
  if (!list) return plat::ERROR_INVALID_PARAMETER;
  CTrace trace("IPHLP");
  std::memset(list, 0, sizeof *list);
  Table t = ifTable(1);
  if (t.noMemory) return plat::ERROR_INSUFFICIENT_BUFFER;
  if (t.rc != plat::ERROR_SUCCESS) {
    // Logged only when a buffer was allocated, that is, when the failure came after the sizing
    // call.
    if (t.buf) trace.LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(t.rc), "ZanGetIfTable()");
    return t.rc;
  }
  // The list holds ten names, so only the first ten interfaces are looked at.
  const std::size_t rows = std::min<std::size_t>(rowCount<plat::MIB_IFTABLE>(t), 10);
  for (std::size_t i = 0; i < rows; ++i) {
    const auto& r = rowOf<plat::MIB_IFTABLE>(t, i);
    const std::string d = description(r);
    const DWORD ifAddress = ZanGetIfAddressFromIfIndex(r.dwIndex);
    CRouteManager manager;
    if (isClientAdapter(d) || d.find("ZANNDICE1") != std::string::npos) continue;
    if (ifAddress == 0 || ifAddress == kLoopback) continue;
    // A link without carrier keeps its address but carries nothing: it is
    // no adapter to bind to, and its routes are not waited for.
    if (r.dwOperStatus < plat::MIB_IF_OPER_STATUS_CONNECTED) continue;
    // Waits up to 20 rounds of 500 ms, about ten seconds, for a gateway on this interface, tracing
    // each miss. An interface that never gets one is left out of the list.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (manager.getGatewayAddr(ifAddress) != 0) {
        copyWide(list->names[list->count], 128, plat::utf8ToUtf16(d));
        if (ifAddress == address) list->selected = list->count;
        ++list->count;
        break;
      }
      trace.TraceInfo(ZAN_LOCATION, "No default route found");
      plat::sleep(500);
    }
  }
  return 0;
}

// Finds a client adapter in the interface table, then looks up its index in the interface-info
// table to get the name adapterCall passes on. The info table is read again for each client
// adapter, and with several matches the last one is kept.
DWORD FindClientAdapter(plat::IP_ADAPTER_INDEX_MAP* adapter) {
  if (!adapter) return plat::ERROR_INVALID_PARAMETER;
  Table t = ifTable(1);
  if (t.noMemory) return plat::ERROR_NOT_ENOUGH_MEMORY;
  if (t.rc != plat::ERROR_SUCCESS) return t.rc;
  DWORD result = plat::ERROR_NOT_FOUND;
  for (std::size_t i = 0, n = rowCount<plat::MIB_IFTABLE>(t); i < n; ++i) {
    const auto& r = rowOf<plat::MIB_IFTABLE>(t, i);
    if (!isClientAdapter(description(r))) continue;
    Table info = readTable([](plat::BYTE* b, ULONG* s) {
      return ZanGetInterfaceInfo(reinterpret_cast<plat::IP_INTERFACE_INFO*>(b), s);
    });
    if (info.noMemory) return plat::ERROR_NOT_ENOUGH_MEMORY;
    // A failed or too-short info read skips this interface instead of failing the search.
    if (info.rc != plat::ERROR_SUCCESS || info.size < offsetof(plat::IP_INTERFACE_INFO, Adapter)) continue;
    const auto* ii = reinterpret_cast<const plat::IP_INTERFACE_INFO*>(info.buf.get());
    const std::size_t fit = (info.size - offsetof(plat::IP_INTERFACE_INFO, Adapter)) / sizeof(plat::IP_ADAPTER_INDEX_MAP);
    // A negative NumAdapters counts as 0, and the count is bounded by what the buffer holds, as
    // rowCount does.
    const std::size_t count = std::min<std::size_t>(ii->NumAdapters > 0 ? static_cast<std::size_t>(ii->NumAdapters) : 0, fit);
    const auto* maps = reinterpret_cast<const plat::IP_ADAPTER_INDEX_MAP*>(info.buf.get() +
                                                                            offsetof(plat::IP_INTERFACE_INFO, Adapter));
    for (std::size_t k = 0; k < count; ++k) {
      if (maps[k].Index != r.dwIndex) continue;
      std::size_t len = 0;
      while (len < plat::MAX_ADAPTER_NAME && maps[k].Name[len]) ++len;
      adapter->Index = r.dwIndex;
      copyWide(adapter->Name, plat::MAX_ADAPTER_NAME, std::u16string_view(maps[k].Name, len));
      result = plat::ERROR_SUCCESS;
    }
  }
  return result;
}

// Release and renew act only on the client adapter found by FindClientAdapter.
DWORD ZanWin2000DhcpRelease() { return adapterCall(g_bind.ipReleaseAddress); }
DWORD ZanWin2000DhcpRenew() { return adapterCall(g_bind.ipRenewAddress); }

// Sets the type of every ARP row for address and returns the result of the last set. It returns 0
// when no row matches or memory runs out, and the read's error code when the read fails.
DWORD ZanSetArpEntry(DWORD address, DWORD type) {
  Table t = readTable([](plat::BYTE* b, ULONG* s) {
    return ZanGetIpNetTable(reinterpret_cast<plat::MIB_IPNETTABLE*>(b), s, 0);
  });
  if (t.noMemory) return 0;
  if (t.rc != plat::ERROR_SUCCESS) return t.rc;
  DWORD result = 0;
  for (std::size_t i = 0, n = rowCount<plat::MIB_IPNETTABLE>(t); i < n; ++i) {
    // A copy of the row is changed and handed over, leaving the table buffer as it was read.
    plat::MIB_IPNETROW row = rowOf<plat::MIB_IPNETTABLE>(t, i);
    if (row.dwAddr != address) continue;
    row.dwType = type;
    result = ZanSetIpNetEntry(&row);
  }
  return result;
}
