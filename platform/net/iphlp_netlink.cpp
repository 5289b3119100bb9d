// The IP helper over the kernel's own tables: rtnetlink requests on a socket
// of the calling thread's network namespace. The socket is made once and
// kept, and operations take turns on it: a process short of descriptors
// must still be able to read its adapters, or it cannot tell a pulled cable.
// Address-change waits likewise share one subscribed socket, so a wait takes
// no descriptor of its own.
//
// What the kernel keeps and the rows show:
// - routes: the main table's unicast IPv4 routes; a route with a gateway is
//   indirect (type 4) with that next hop, one without is direct (type 3) with
//   next hop 0; the route's priority is metric 1; kernel-made routes are
//   local (proto 2), the rest network management (proto 3). A route written
//   with a next hop goes via that gateway, one without is a link-scope route,
//   whatever type the row carries.
// - interfaces: the description is the link's alias when one is set, else
//   its name; the wide name is the link's name.
// - the neighbour table: permanent entries are static (type 4), reachable,
//   stale, delay and probe ones dynamic (3), incomplete and failed ones
//   invalid (2), the rest other (1).
#include <arpa/inet.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "plat/iphlp.h"
#include "plat/sync.h"
#include "plat/winconst.h"

namespace plat {
namespace {

// The kernel header's message check without its mixed-sign compare. The
// remaining length stays signed: a last message padded past the end of the
// buffer leaves it negative, which ends the walk.
bool messageFits(const nlmsghdr* h, int len) {
  return len >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
         static_cast<long>(h->nlmsg_len) <= len;
}

// The kernel's answer to a request never takes long; this only bounds a wait
// on a kernel that does not answer.
constexpr int kReplyTimeoutMs = 5000;
// How long an address resolution may take: the kernel retries three times a
// second.
constexpr auto kArpTimeout = std::chrono::milliseconds(3500);
constexpr auto kArpPoll = std::chrono::milliseconds(5);

DWORD winError(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_OBJECT_ALREADY_EXISTS;
    case ENOENT:
    case ESRCH: return ERROR_NOT_FOUND;
    case ENOMEM:
    case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case ENODEV:
    case EADDRNOTAVAIL:
    case ENETUNREACH:
    case EHOSTUNREACH: return ERROR_INVALID_PARAMETER;
    case EAGAIN: return ERROR_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
  }
}

// A contiguous mask's prefix length; -1 for any other mask.
int prefixLength(DWORD mask) {
  const std::uint32_t m = ntohl(mask);
  const int bits = std::popcount(m);
  return prefixMask(static_cast<unsigned>(bits)) == mask ? bits : -1;
}

// One request under construction: a header, the family's own header, then
// attributes.
class Message {
 public:
  Message(std::uint16_t type, std::uint16_t flags, const void* familyHeader, std::size_t familySize) {
    buf_.resize(NLMSG_SPACE(familySize));
    auto* h = header();
    h->nlmsg_type = type;
    h->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    h->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(familySize));
    std::memcpy(NLMSG_DATA(h), familyHeader, familySize);
  }
  void add(std::uint16_t type, const void* data, std::size_t len) {
    const std::size_t at = NLMSG_ALIGN(header()->nlmsg_len);
    buf_.resize(at + RTA_SPACE(len));
    auto* a = reinterpret_cast<rtattr*>(buf_.data() + at);
    a->rta_type = type;
    a->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    std::memcpy(RTA_DATA(a), data, len);
    header()->nlmsg_len = static_cast<std::uint32_t>(at + RTA_SPACE(len));
  }
  void add32(std::uint16_t type, std::uint32_t v) { add(type, &v, sizeof v); }
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buf_.data()); }

 private:
  std::vector<char> buf_;
};

// Attributes of one message, by type.
struct Attrs {
  static constexpr int kMax = 64;
  const rtattr* at[kMax] = {};
  Attrs(const rtattr* a, int len) {
    for (; RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type < kMax) at[a->rta_type] = a;
    }
  }
  const rtattr* get(int type) const { return type < kMax ? at[type] : nullptr; }
  bool u32(int type, std::uint32_t& out) const {
    const rtattr* a = get(type);
    if (!a || RTA_PAYLOAD(a) < sizeof out) return false;
    std::memcpy(&out, RTA_DATA(a), sizeof out);
    return true;
  }
  std::string text(int type) const {
    const rtattr* a = get(type);
    if (!a) return {};
    const char* p = static_cast<const char*>(RTA_DATA(a));
    return std::string(p, strnlen(p, RTA_PAYLOAD(a)));
  }
};

class Socket {
 public:
  explicit Socket(std::uint32_t groups = 0) {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return;
    timeval tv{kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int ext = 1;
    setsockopt(fd_, SOL_NETLINK, NETLINK_EXT_ACK, &ext, sizeof ext);
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = groups;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

  // Sends the request and hands every reply message to each; returns the
  // kernel's error number (0 for success).
  int exchange(Message& m, const std::function<void(const nlmsghdr*)>& each) {
    if (fd_ < 0) return errno ? errno : EMFILE;
    nlmsghdr* h = m.header();
    h->nlmsg_seq = ++seq_;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    if (sendto(fd_, h, h->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return errno;
    const bool dump = (h->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
    std::vector<char> buf(64 * 1024);
    for (;;) {
      ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? EAGAIN : errno;
      }
      int len = static_cast<int>(n);
      for (auto* r = reinterpret_cast<const nlmsghdr*>(buf.data()); messageFits(r, len); r = NLMSG_NEXT(r, len)) {
        if (r->nlmsg_seq != seq_) continue;
        if (r->nlmsg_type == NLMSG_DONE) return 0;
        if (r->nlmsg_type == NLMSG_ERROR) {
          const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(r));
          if (e->error != 0 || !dump) return -e->error;
          continue;
        }
        each(r);
        if (!dump && !(h->nlmsg_flags & NLM_F_ACK)) return 0;
      }
    }
  }

 private:
  int fd_ = -1;
  std::uint32_t seq_ = 0;
};

// The calling thread's network namespace; 0 when it cannot be told.
ino_t currentNetns() {
  struct stat st{};
  return ::stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

// The kept request socket. It belongs to the process and the namespace it
// was made in: a forked child, or a thread in another namespace, gets one of
// its own (the child's inherited copy is closed, the parent's is untouched).
class Channel {
 public:
  int exchange(Message& m, const std::function<void(const nlmsghdr*)>& each) {
    std::lock_guard<std::mutex> g(mutex_);
    const pid_t pid = ::getpid();
    const ino_t ns = currentNetns();
    if (socket_ && (owner_ != pid || netns_ != ns)) socket_.reset();
    if (!socket_ || socket_->fd() < 0) {
      errno = 0;
      auto fresh = std::make_unique<Socket>();
      if (fresh->fd() < 0) return errno ? errno : EMFILE;
      socket_ = std::move(fresh);
      owner_ = pid;
      netns_ = ns;
    }
    return socket_->exchange(m, each);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Socket> socket_;
  pid_t owner_ = 0;
  ino_t netns_ = 0;
};

Channel& channel() {
  // Never destroyed: threads may still ask at exit.
  static auto* c = new Channel;
  return *c;
}

DWORD dump(std::uint16_t type, const void* familyHeader, std::size_t size,
           const std::function<void(const nlmsghdr*)>& each) {
  Message m(type, NLM_F_DUMP, familyHeader, size);
  return winError(channel().exchange(m, each));
}

DWORD ack(Message& m) { return winError(channel().exchange(m, [](const nlmsghdr*) {})); }

// The rows of one route message: one per next hop.
void routeRows(const nlmsghdr* h, std::vector<MIB_IPFORWARDROW>& out, bool anyTable) {
  const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
  if (rt->rtm_family != AF_INET) return;
  Attrs a(RTM_RTA(rt), static_cast<int>(RTM_PAYLOAD(h)));
  std::uint32_t table = rt->rtm_table;
  a.u32(RTA_TABLE, table);
  if (!anyTable && (table != RT_TABLE_MAIN || rt->rtm_type != RTN_UNICAST)) return;
  MIB_IPFORWARDROW r{};
  a.u32(RTA_DST, r.dwForwardDest);
  r.dwForwardMask = prefixMask(rt->rtm_dst_len);
  r.dwForwardDest &= r.dwForwardMask;
  r.dwForwardProto = rt->rtm_protocol == RTPROT_KERNEL ? MIB_IPPROTO_LOCAL : MIB_IPPROTO_NETMGMT;
  a.u32(RTA_PRIORITY, r.dwForwardMetric1);
  r.dwForwardMetric2 = r.dwForwardMetric3 = r.dwForwardMetric4 = r.dwForwardMetric5 = 0xFFFFFFFFu;
  auto push = [&](std::uint32_t oif, std::uint32_t gw) {
    r.dwForwardIfIndex = oif;
    r.dwForwardNextHop = gw;
    r.dwForwardType = gw ? MIB_IPROUTE_TYPE_INDIRECT : MIB_IPROUTE_TYPE_DIRECT;
    out.push_back(r);
  };
  if (const rtattr* mp = a.get(RTA_MULTIPATH)) {
    int left = static_cast<int>(RTA_PAYLOAD(mp));
    for (auto* nh = static_cast<const rtnexthop*>(RTA_DATA(mp)); RTNH_OK(nh, left);
         left -= NLMSG_ALIGN(nh->rtnh_len), nh = RTNH_NEXT(nh)) {
      Attrs na(RTNH_DATA(nh), static_cast<int>(nh->rtnh_len - sizeof(rtnexthop)));
      std::uint32_t gw = 0;
      na.u32(RTA_GATEWAY, gw);
      push(static_cast<std::uint32_t>(nh->rtnh_ifindex), gw);
    }
    return;
  }
  std::uint32_t oif = 0, gw = 0;
  a.u32(RTA_OIF, oif);
  a.u32(RTA_GATEWAY, gw);
  push(oif, gw);
}

DWORD ifType(unsigned short arphrd) {
  switch (arphrd) {
    case ARPHRD_ETHER: return MIB_IF_TYPE_ETHERNET;
    case ARPHRD_LOOPBACK: return MIB_IF_TYPE_LOOPBACK;
    case ARPHRD_PPP: return MIB_IF_TYPE_PPP;
    case ARPHRD_SLIP: return MIB_IF_TYPE_SLIP;
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE: return IF_TYPE_TUNNEL;
    default: return MIB_IF_TYPE_OTHER;
  }
}

DWORD neighbourType(std::uint16_t state) {
  if (state & NUD_PERMANENT) return MIB_IPNET_TYPE_STATIC;
  if (state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE)) return MIB_IPNET_TYPE_DYNAMIC;
  if (state & (NUD_INCOMPLETE | NUD_FAILED)) return MIB_IPNET_TYPE_INVALID;
  return MIB_IPNET_TYPE_OTHER;
}

class NetlinkIpHelper final : public IpHelperBackend {
 public:
  ~NetlinkIpHelper() override { stopWatcher(); }

  DWORD routes(std::vector<MIB_IPFORWARDROW>& out) override {
    rtmsg rt{};
    rt.rtm_family = AF_INET;
    out.clear();
    return dump(RTM_GETROUTE, &rt, sizeof rt, [&](const nlmsghdr* h) {
      if (h->nlmsg_type == RTM_NEWROUTE) routeRows(h, out, false);
    });
  }

  DWORD addresses(std::vector<MIB_IPADDRROW>& out) override {
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    out.clear();
    return dump(RTM_GETADDR, &ifa, sizeof ifa, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWADDR) return;
      const auto* m = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
      if (m->ifa_family != AF_INET) return;
      Attrs a(IFA_RTA(m), static_cast<int>(IFA_PAYLOAD(h)));
      MIB_IPADDRROW r{};
      if (!a.u32(IFA_LOCAL, r.dwAddr)) a.u32(IFA_ADDRESS, r.dwAddr);
      r.dwIndex = m->ifa_index;
      r.dwMask = prefixMask(m->ifa_prefixlen);
      r.dwBCastAddr = 1;
      r.dwReasmSize = 65535;
      r.wType = (m->ifa_flags & IFA_F_SECONDARY) ? 0 : MIB_IPADDR_PRIMARY;
      out.push_back(r);
    });
  }

  DWORD interfaces(std::vector<MIB_IFROW>& out) override {
    ifinfomsg ifi{};
    ifi.ifi_family = AF_UNSPEC;
    out.clear();
    return dump(RTM_GETLINK, &ifi, sizeof ifi, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWLINK) return;
      const auto* m = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
      Attrs a(IFLA_RTA(m), static_cast<int>(IFLA_PAYLOAD(h)));
      const std::string name = a.text(IFLA_IFNAME);
      const std::string alias = a.text(IFLA_IFALIAS);
      MIB_IFROW r = makeIfRow(static_cast<DWORD>(m->ifi_index), name, alias.empty() ? name : alias);
      r.dwType = ifType(m->ifi_type);
      a.u32(IFLA_MTU, r.dwMtu);
      if (const rtattr* hw = a.get(IFLA_ADDRESS)) {
        r.dwPhysAddrLen = static_cast<DWORD>(std::min<std::size_t>(RTA_PAYLOAD(hw), MAXLEN_PHYSADDR));
        std::memcpy(r.bPhysAddr, RTA_DATA(hw), r.dwPhysAddrLen);
      }
      r.dwAdminStatus = (m->ifi_flags & IFF_UP) ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
      const bool running = (m->ifi_flags & IFF_UP) && (m->ifi_flags & IFF_RUNNING);
      r.dwOperStatus = running ? MIB_IF_OPER_STATUS_OPERATIONAL
                               : ((m->ifi_flags & IFF_UP) ? MIB_IF_OPER_STATUS_DISCONNECTED
                                                          : MIB_IF_OPER_STATUS_NON_OPERATIONAL);
      if (const rtattr* st = a.get(IFLA_STATS); st && RTA_PAYLOAD(st) >= sizeof(rtnl_link_stats)) {
        rtnl_link_stats s;
        std::memcpy(&s, RTA_DATA(st), sizeof s);
        r.dwInOctets = s.rx_bytes;
        r.dwInUcastPkts = s.rx_packets;
        r.dwInDiscards = s.rx_dropped;
        r.dwInErrors = s.rx_errors;
        r.dwOutOctets = s.tx_bytes;
        r.dwOutUcastPkts = s.tx_packets;
        r.dwOutDiscards = s.tx_dropped;
        r.dwOutErrors = s.tx_errors;
      }
      out.push_back(r);
    });
  }

  DWORD neighbours(std::vector<MIB_IPNETROW>& out) override {
    ndmsg nd{};
    nd.ndm_family = AF_INET;
    out.clear();
    return dump(RTM_GETNEIGH, &nd, sizeof nd, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWNEIGH) return;
      const auto* m = static_cast<const ndmsg*>(NLMSG_DATA(h));
      if (m->ndm_family != AF_INET || (m->ndm_flags & NTF_PROXY)) return;
      Attrs a(reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(m) + NLMSG_ALIGN(sizeof *m)),
              static_cast<int>(NLMSG_PAYLOAD(h, sizeof *m)));
      MIB_IPNETROW r{};
      r.dwIndex = static_cast<DWORD>(m->ndm_ifindex);
      if (!a.u32(NDA_DST, r.dwAddr)) return;
      if (const rtattr* ll = a.get(NDA_LLADDR)) {
        r.dwPhysAddrLen = static_cast<DWORD>(std::min<std::size_t>(RTA_PAYLOAD(ll), MAXLEN_PHYSADDR));
        std::memcpy(r.bPhysAddr, RTA_DATA(ll), r.dwPhysAddrLen);
      }
      r.dwType = neighbourType(m->ndm_state);
      out.push_back(r);
    });
  }

  DWORD createRoute(const MIB_IPFORWARDROW& row) override { return writeRoute(RTM_NEWROUTE, row); }
  DWORD deleteRoute(const MIB_IPFORWARDROW& row) override { return writeRoute(RTM_DELROUTE, row); }

  DWORD setRoute(const MIB_IPFORWARDROW& row) override {
    std::vector<MIB_IPFORWARDROW> now;
    if (DWORD rc = routes(now)) return rc;
    auto it = std::find_if(now.begin(), now.end(), [&](const MIB_IPFORWARDROW& r) {
      return r.dwForwardDest == row.dwForwardDest && r.dwForwardMask == row.dwForwardMask &&
             r.dwForwardIfIndex == row.dwForwardIfIndex && r.dwForwardNextHop == row.dwForwardNextHop;
    });
    if (it == now.end()) return ERROR_NOT_FOUND;
    const MIB_IPFORWARDROW old = *it;
    if (DWORD rc = deleteRoute(old)) return rc;
    DWORD rc = createRoute(row);
    if (rc != ERROR_SUCCESS) createRoute(old);  // put back what was there
    return rc;
  }

  DWORD bestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW& out) override {
    rtmsg rt{};
    rt.rtm_family = AF_INET;
    rt.rtm_dst_len = 32;
    rt.rtm_flags = RTM_F_FIB_MATCH;
    Message m(RTM_GETROUTE, 0, &rt, sizeof rt);
    m.add32(RTA_DST, dest);
    if (source) {
      m.add32(RTA_SRC, source);
      reinterpret_cast<rtmsg*>(NLMSG_DATA(m.header()))->rtm_src_len = 32;
    }
    std::vector<MIB_IPFORWARDROW> rows;
    int err = channel().exchange(m, [&](const nlmsghdr* h) {
      if (h->nlmsg_type == RTM_NEWROUTE) routeRows(h, rows, true);
    });
    if (err == ENETUNREACH || err == EHOSTUNREACH) return ERROR_CAN_NOT_COMPLETE;
    if (err) return winError(err);
    if (rows.empty()) return ERROR_CAN_NOT_COMPLETE;
    out = rows.front();
    return ERROR_SUCCESS;
  }

  DWORD setNeighbour(const MIB_IPNETROW& row) override {
    ndmsg nd{};
    nd.ndm_family = AF_INET;
    nd.ndm_ifindex = static_cast<int>(row.dwIndex);
    nd.ndm_type = RTN_UNICAST;
    if (row.dwType == MIB_IPNET_TYPE_INVALID) {
      Message m(RTM_DELNEIGH, NLM_F_ACK, &nd, sizeof nd);
      m.add32(NDA_DST, row.dwAddr);
      return ack(m);
    }
    if (row.dwType == MIB_IPNET_TYPE_STATIC) nd.ndm_state = NUD_PERMANENT;
    else if (row.dwType == MIB_IPNET_TYPE_DYNAMIC) nd.ndm_state = NUD_REACHABLE;
    else return ERROR_INVALID_PARAMETER;
    Message m(RTM_NEWNEIGH, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, &nd, sizeof nd);
    m.add32(NDA_DST, row.dwAddr);
    if (row.dwPhysAddrLen) m.add(NDA_LLADDR, row.bPhysAddr, row.dwPhysAddrLen);
    return ack(m);
  }

  DWORD sendArp(DWORD dest, DWORD source, BYTE* mac, ULONG* len) override {
    auto known = [&] {
      std::vector<MIB_IPNETROW> rows;
      if (neighbours(rows) != ERROR_SUCCESS) return false;
      for (const MIB_IPNETROW& r : rows) {
        if (r.dwAddr != dest || r.dwType == MIB_IPNET_TYPE_INVALID || r.dwPhysAddrLen == 0) continue;
        const ULONG n = std::min<ULONG>(*len, r.dwPhysAddrLen);
        std::memcpy(mac, r.bPhysAddr, n);
        *len = n;
        return true;
      }
      return false;
    };
    // A datagram to the discard port makes the kernel resolve the address.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return winError(errno);
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = source;
      if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        const int e = errno;
        close(fd);
        return winError(e);
      }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = dest;
    const char probe = 0;
    const bool sent = sendto(fd, &probe, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0;
    close(fd);
    if (!sent) return ERROR_BAD_NET_NAME;
    const auto deadline = std::chrono::steady_clock::now() + kArpTimeout;
    while (!known()) {
      if (std::chrono::steady_clock::now() >= deadline) return ERROR_BAD_NET_NAME;
      std::this_thread::sleep_for(kArpPoll);
    }
    return ERROR_SUCCESS;
  }

  DWORD notifyAddrChange(Event* event) override {
    std::lock_guard<std::mutex> g(mutex_);
    if (DWORD rc = startWatcherLocked()) return rc;
    // Changes that arrive from now on set it; the watcher reads them as
    // they come, so one that came before finds no wait to set.
    waits_.push_back(event);
    return ERROR_SUCCESS;
  }

  DWORD releaseAddress(const IP_ADAPTER_INDEX_MAP& adapter) override { return dhcp(adapter); }
  DWORD renewAddress(const IP_ADAPTER_INDEX_MAP& adapter) override { return dhcp(adapter); }

  DWORD hostNames(std::string& host, std::string& domain) override {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return winError(errno);
    host = buf;
    std::memset(buf, 0, sizeof buf);
    domain.clear();
    if (getdomainname(buf, sizeof buf - 1) == 0 && std::strcmp(buf, "(none)") != 0) domain = buf;
    return ERROR_SUCCESS;
  }

 private:
  static DWORD writeRoute(std::uint16_t type, const MIB_IPFORWARDROW& row) {
    const int bits = prefixLength(row.dwForwardMask);
    if (bits < 0 || (row.dwForwardDest & ~row.dwForwardMask) != 0) return ERROR_INVALID_PARAMETER;
    rtmsg rt{};
    rt.rtm_family = AF_INET;
    rt.rtm_dst_len = static_cast<unsigned char>(bits);
    rt.rtm_table = RT_TABLE_MAIN;
    rt.rtm_type = RTN_UNICAST;
    std::uint16_t flags = NLM_F_ACK;
    if (type == RTM_NEWROUTE) {
      flags |= NLM_F_CREATE | NLM_F_EXCL;
      rt.rtm_protocol = row.dwForwardProto == MIB_IPPROTO_LOCAL ? RTPROT_KERNEL : RTPROT_STATIC;
      rt.rtm_scope = row.dwForwardNextHop ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    } else {
      rt.rtm_scope = RT_SCOPE_NOWHERE;
    }
    Message m(type, flags, &rt, sizeof rt);
    if (bits > 0) m.add32(RTA_DST, row.dwForwardDest);
    if (row.dwForwardIfIndex || type == RTM_NEWROUTE) m.add32(RTA_OIF, row.dwForwardIfIndex);
    if (row.dwForwardNextHop) m.add32(RTA_GATEWAY, row.dwForwardNextHop);
    if (row.dwForwardMetric1 && row.dwForwardMetric1 != 0xFFFFFFFFu) m.add32(RTA_PRIORITY, row.dwForwardMetric1);
    return ack(m);
  }

  DWORD dhcp(const IP_ADAPTER_INDEX_MAP& adapter) {
    // Leases belong to the machine's own DHCP client, which this layer does
    // not drive; an unknown adapter is still told apart.
    std::vector<MIB_IFROW> links;
    if (DWORD rc = interfaces(links)) return rc;
    const bool known = std::any_of(links.begin(), links.end(),
                                   [&](const MIB_IFROW& l) { return l.dwIndex == adapter.Index; });
    return known ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER;
  }

  // 0 once the watcher runs, else why not.
  DWORD startWatcherLocked() {
    if (owner_ != getpid()) {
      // A forked child inherits the state but not the thread: start afresh,
      // closing its copies of the parent's descriptors (the parent's own
      // stay the parent's).
      owner_ = getpid();
      [[maybe_unused]] auto* lost = watcher_.release();
      waits_.clear();
      if (wake_ >= 0) close(wake_);
      if (subscribed_ >= 0) close(subscribed_);
      wake_ = -1;
      subscribed_ = -1;
    }
    if (watcher_) return ERROR_SUCCESS;
    // Link state too: a link that loses its carrier keeps its address.
    Socket s(RTMGRP_IPV4_IFADDR | RTMGRP_LINK);
    if (s.fd() < 0) return winError(errno ? errno : EMFILE);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return winError(errno);
    wake_ = wake;
    subscribed_ = s.release();
    stopping_ = false;
    watcher_ = std::make_unique<std::thread>([this] { watch(); });
    return ERROR_SUCCESS;
  }

  void stopWatcher() {
    std::unique_ptr<std::thread> t;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (owner_ != getpid() || !watcher_) return;
      stopping_ = true;
      std::uint64_t one = 1;
      if (write(wake_, &one, sizeof one) < 0) {
        // Already signalled.
      }
      t = std::move(watcher_);
    }
    t->join();
    std::lock_guard<std::mutex> g(mutex_);
    waits_.clear();
    close(wake_);
    close(subscribed_);
    wake_ = -1;
    subscribed_ = -1;
  }

  void watch() {
    std::vector<char> buf(16 * 1024);
    int wake, subscribed;
    {
      std::lock_guard<std::mutex> g(mutex_);
      wake = wake_;
      subscribed = subscribed_;
    }
    for (;;) {
      pollfd fds[2] = {{wake, POLLIN, 0}, {subscribed, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) {
        std::uint64_t v;
        if (read(wake, &v, sizeof v) < 0) {
          // Nothing to drain.
        }
      }
      bool changed = false;
      if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) {
        ssize_t n;
        while ((n = recv(subscribed, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) {
          int len = static_cast<int>(n);
          for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); messageFits(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) changed = true;
            // A carrier change comes without a note of what changed.
            if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) changed = true;
          }
        }
        // An overrun socket lost messages, which may have been changes.
        if (n < 0 && errno == ENOBUFS) changed = true;
      }
      std::vector<Event*> fire;
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (stopping_) return;
        if (changed) fire.swap(waits_);
      }
      for (Event* e : fire) e->set();
    }
  }

  std::mutex mutex_;
  pid_t owner_ = getpid();
  std::unique_ptr<std::thread> watcher_;
  std::vector<Event*> waits_;
  int wake_ = -1;
  int subscribed_ = -1;
  bool stopping_ = false;
};

}  // namespace

IpHelperBackend& netlinkIpHelper() {
  static NetlinkIpHelper helper;
  return helper;
}

}  // namespace plat
