// Binding the port to a LAN adapter (or a dial-up adapter, which shows up in
// the same list), the host route and pinned ARP entry to the gateway, and
// the watch that rebinds when the adapters change.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "plat/clock.h"
#include "plat/types.h"
#include "privateipconfig.h"
#include "privateipdriver.h"
#include "zan/controlmessage.h"
#include "zan/route.h"
#include "zan/routemanager.h"
#include "zan/trace.h"

namespace {

constexpr std::uint32_t kPollMs = 2000;
constexpr std::uint32_t kHostMask = 0xFFFFFFFFu;

in_addr inAddr(std::uint32_t networkOrder) {
  in_addr a;
  a.s_addr = networkOrder;
  return a;
}

std::string nameOf(const AdapterList& list, std::uint32_t i) {
  char name[256];
  CPrivateIPDriver::ConvertW2T(list.names[i], name);
  return name;
}

}  // namespace

void CPrivateIPDriver::ConvertT2W(const char* in, char16_t* out) {
  const std::u16string wide = plat::utf8ToUtf16(in != nullptr ? in : "");
  const std::size_t n = std::min<std::size_t>(wide.size(), 127);
  std::memcpy(out, wide.data(), n * sizeof(char16_t));
  out[n] = 0;
}

void CPrivateIPDriver::ConvertW2T(const char16_t* in, char* out) {
  std::size_t len = 0;
  while (len < 128 && in[len] != 0) ++len;
  const std::string narrow = plat::utf16ToUtf8(std::u16string_view(in, len));
  const std::size_t n = std::min<std::size_t>(narrow.size(), 255);
  std::memcpy(out, narrow.data(), n);
  out[n] = '\0';
}

bool CPrivateIPDriver::BindInterface() {
  m_ready.reset();
  CheckAdapters();
  bool result = false;
  {
    plat::Lock g(m_cs);
    const bool haveList = m_adapterList && m_adapterList->count > 0;
    if (m_running && (haveList || !m_ipHelper)) {
      std::uint32_t address = 0;
      std::string description;
      if (haveList) {
        if (m_adapterList->selected >= m_adapterList->count) m_adapterList->selected = 0;
        description = nameOf(*m_adapterList, m_adapterList->selected);
        address = ZanGetIfAddress(description.c_str());
        m_trace->TraceInfo(ZAN_LOCATION, "BindInterface() attempting to bind to %s", description.c_str());
        if (m_config->preferredAdapter().empty()) m_config->setPreferredAdapter(description.c_str());
      }
      m_boundAddress = address;
      if (m_port == nullptr || m_port->open() != 0 || m_port->ioState() != CPort::IO_OPEN) {
        m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", CPort::lastError(), "socket()");
      } else {
        if (auto* udp = dynamic_cast<CUdpPort*>(m_port)) udp->setLocalAddress(address);
        if (m_port->connect(nullptr) != 0) {
          m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", CPort::lastError(), "bind()");
          // A port that failed to connect is closed, so the next try starts
          // from a fresh socket.
          m_port->close();
          if (haveList && m_adapterList->selected != 0) m_adapterList->selected = 0;
        } else {
          std::uint32_t nextHop = 0;
          CRoute route;
          if (haveList) {
            nextHop = m_routeManager->getGatewayAddr(address);
          } else {
            in_addr gateway{}, iface{};
            if (route.GetDefaultRoute(gateway, iface)) nextHop = gateway.s_addr;
          }
          m_nextHop = nextHop;
          if (nextHop != 0) {
            m_trace->TraceInfo(ZAN_LOCATION, "BindInterface() adding host route for interface %08x using gateway %08x",
                               ntohl(address), ntohl(nextHop));
            route.AddRoute(inAddr(m_config->GatewayAddress()), inAddr(kHostMask), inAddr(nextHop), inAddr(address), 1);
          }
          if (!m_config->NoStaticARP()) {
            const std::uint32_t target = nextHop != 0 ? nextHop : m_config->GatewayAddress();
            unsigned char mac[6];
            std::memset(mac, 0xFF, sizeof mac);
            plat::ULONG len = sizeof mac;
            const DWORD arp = ZanSendARP(target, address, mac, &len);
            if (arp != 0)
              m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(arp), "SendARP()");
            const DWORD set = ZanSetArpEntry(target, plat::MIB_IPNET_TYPE_STATIC);
            if (set != 0)
              m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(set),
                                   "SetArpEntry()");
          }
          SendNetworkSpecific();
          if (m_ipHelper && m_adapterList) {
            m_trace->TraceDetail(ZAN_LOCATION, "Send eNETWORKADAPTERS message");
            SendToCore(ControlMessage::withRecord(eMsg_Adapters, *m_adapterList));
          }
          m_bound = true;
          SendNetworkSpecific();
          const std::uint32_t last = m_lastBoundAddress;
          if (last != 0 && last != address) sendSimple(eMsg_ResetInterface, eOK);
          m_lastBoundAddress = address;
          result = true;
        }
      }
    }
  }
  m_ready.set();
  return result;
}

void CPrivateIPDriver::UnbindInterface() {
  plat::Lock g(m_cs);
  if (!m_bound) return;
  m_trace->TraceInfo(ZAN_LOCATION, "UnbindInterface() deleting host route");
  CRoute route;
  route.DeleteRoute(inAddr(m_config->GatewayAddress()), inAddr(kHostMask));
  if (!m_config->NoStaticARP()) {
    const std::uint32_t target = m_nextHop != 0 ? m_nextHop.load() : m_config->GatewayAddress();
    ZanSetArpEntry(target, plat::MIB_IPNET_TYPE_DYNAMIC);
  }
  m_bound = false;
  if (m_port != nullptr) m_port->close();
}

bool CPrivateIPDriver::CheckAdapters() {
  if (!m_running || !m_ipHelper) {
    m_checkError = 0;
    return true;
  }
  const std::string preferred = m_config->preferredAdapter();
  plat::Lock g(m_cs);
  auto fresh = std::make_unique<AdapterList>();
  std::memset(fresh.get(), 0, sizeof(AdapterList));
  const DWORD read = ZanGetInterfaces(fresh.get(), m_boundAddress);
  m_checkError = read;
  if (read != 0) return false;
  if (fresh->count > kMaxAdapters) fresh->count = kMaxAdapters;
  if (fresh->selected >= fresh->count) fresh->selected = 0;
  if (m_adapterList) {
    const AdapterList& old = *m_adapterList;
    const std::string oldSelected = old.selected < old.count ? nameOf(old, old.selected) : std::string();
    bool changed = fresh->count != old.count;
    bool force = false;
    bool selectedStays = false;
    for (std::uint32_t i = 0; i < fresh->count; ++i) {
      const std::string name = nameOf(*fresh, i);
      if (name == oldSelected) selectedStays = true;
      bool known = false;
      for (std::uint32_t j = 0; j < old.count; ++j) {
        if (nameOf(old, j) == name) {
          known = true;
          if (old.selected == j) fresh->selected = i;
        }
      }
      if (!known) changed = true;
      if (!preferred.empty() && name == preferred && name != oldSelected) {
        fresh->selected = i;
        force = true;
        m_trace->TraceInfo(ZAN_LOCATION, "Adapter change. Force Unbind");
        break;
      }
      if (name == oldSelected && m_lastBoundAddress != 0) {
        const std::uint32_t address = ZanGetIfAddress(name.c_str());
        if (address != m_lastBoundAddress || m_routeManager->getGatewayAddr(address) != m_nextHop) {
          force = true;
          m_trace->TraceInfo(ZAN_LOCATION, "Adapter change. Force Unbind");
        }
      }
    }
    // The bound adapter gone from the list while it keeps its address: its
    // link is down. Bind on another rather than stay on a link that carries
    // nothing. (One without an address is in the middle of a change, which
    // the next check sees through.)
    if (!force && !selectedStays && !oldSelected.empty() && m_bound && ZanGetIfAddress(oldSelected.c_str()) != 0) {
      force = true;
      m_trace->TraceInfo(ZAN_LOCATION, "Adapter change. Force Unbind");
    }
    if (m_bound && (force || fresh->count == 0)) {
      // The read thread sees the closed port, unbinds and binds again.
      if (m_port != nullptr) m_port->close();
      m_trace->TraceInfo(ZAN_LOCATION, "Adapter change. Force Unbind");
    }
    if (!changed && !force) return true;
  } else if (fresh->count > 0 && !preferred.empty() && nameOf(*fresh, fresh->selected) != preferred) {
    for (std::uint32_t i = 0; i < fresh->count; ++i) {
      if (nameOf(*fresh, i) == preferred) fresh->selected = i;
    }
  }
  m_routeManager->manage();
  m_adapterList = std::move(fresh);
  m_trace->TraceInfo(ZAN_LOCATION, "Adapter change. Send eNETWORKADAPTERS message. numAdapters=%d",
                     static_cast<int>(m_adapterList->count));
  SendToCore(ControlMessage::withRecord(eMsg_Adapters, *m_adapterList));
  bool outOfRange;
  {
    std::lock_guard s(m_statusLock);
    outOfRange = m_status.outOfRange != 0;
  }
  if (m_adapterList->count == 0 && !outOfRange) {
    {
      std::lock_guard s(m_statusLock);
      m_status.outOfRange = 1;
    }
    sendSimple(eMsg_NetworkOutOfRange, eOK);
  } else if (m_adapterList->count > 0 && outOfRange) {
    sendSimple(eMsg_NetworkInRange, eOK);
    std::lock_guard s(m_statusLock);
    m_status.outOfRange = 0;
  }
  return true;
}

std::uint32_t CPrivateIPDriver::StaticAdapterPollThread(void* driver) {
  return static_cast<CPrivateIPDriver*>(driver)->AdapterPollThread();
}

std::uint32_t CPrivateIPDriver::AdapterPollThread() {
  const bool notified = m_platform == ZAN_PLATFORM_WIN2000 || m_platform == ZAN_PLATFORM_WINXP;
  // A request stays with the IP helper until the next change: one at a time,
  // or every round without a change would leave another behind.
  bool pending = false;
  bool checked = true;      // the last check read the adapters
  bool armFailed = false;   // a failed request is logged once, not every round
  auto arm = [&] {
    m_adapterEvent->reset();
    plat::HANDLE handle = nullptr;
    plat::OVERLAPPED overlapped{};
    overlapped.hEvent = m_adapterEvent;
    const DWORD rc = ZanNotifyAddrChange(&handle, &overlapped);
    m_trace->TraceDebug(ZAN_LOCATION, "NotifyAddrChange() returned %d", static_cast<int>(rc));
    pending = rc == plat::ERROR_IO_PENDING || rc == 0;
    if (!pending && !armFailed) {
      m_trace->LogErrorMsg(ZAN_EVT_SYSCALL_FAILED, ZAN_LOCATION, "%d%s", static_cast<int>(rc), "NotifyAddrChange()");
      m_trace->TraceInfo(ZAN_LOCATION, "Adapter changes not watched; adapters checked every %u ms",
                         static_cast<unsigned>(kPollMs));
    } else if (pending && armFailed) {
      m_trace->TraceInfo(ZAN_LOCATION, "Adapter changes watched again");
    }
    armFailed = !pending;
  };
  // While the adapters cannot be read, a pulled cable goes unseen: the core
  // is told when that begins and when they can be read again.
  bool blind = false;
  auto sight = [&](bool reads) {
    if (reads != blind) return;
    blind = !reads;
    if (blind) {
      const DWORD why = m_checkError;
      m_trace->TraceInfo(ZAN_LOCATION, "Adapters cannot be watched (error %u); the core is told",
                         static_cast<unsigned>(why));
      sendSimple(eMsg_HardwareEvent, eErrFailed, static_cast<std::int32_t>(why));
    } else {
      m_trace->TraceInfo(ZAN_LOCATION, "Adapters watched again");
      sendSimple(eMsg_HardwareEvent, eOK);
    }
  };
  while (m_running) {
    if (!notified) {
      m_adapterEvent->reset();
    } else if (!pending && checked) {
      // The request is made before the check, so a change that lands while
      // the check runs wakes the next round instead of going unheard. After
      // a failed check it waits for a check that reads: the request may hold
      // the last descriptor the check needs.
      arm();
    }
    const bool wasChecked = checked;
    checked = CheckAdapters();
    if (m_running) sight(checked);
    ++m_watchRounds;
    if (!m_running) break;
    if (!checked && wasChecked) {
      m_trace->TraceInfo(ZAN_LOCATION, "Adapters could not be read; read again in %u ms", static_cast<unsigned>(kPollMs));
    }
    if (notified && checked && !wasChecked && !pending) {
      // Armed only now: check once more, so nothing between the two is lost.
      arm();
      if (pending) continue;
    }
    if (pending && checked) {
      plat::waitForSingle(*m_adapterEvent, plat::INFINITE);
      pending = false;
    } else if (pending) {
      // What changed could not be read: look again until it can.
      if (plat::waitForSingle(*m_adapterEvent, kPollMs) == plat::WAIT_OBJECT_0) pending = false;
    } else if (notified) {
      plat::waitForSingle(m_stop, kPollMs);
    } else {
      plat::waitForSingle(*m_adapterEvent, kPollMs);
    }
  }
  return 0;
}
