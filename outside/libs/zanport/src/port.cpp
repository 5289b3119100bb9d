/*
 * Implements the shared socket machinery of CPort and its CUdpPort over one non-blocking IPv4
 * datagram socket. Each use of the socket holds m_socketLock shared, while closeSocket and
 * makeSocket take it alone through lockSocketAlone, which first raises m_lockWaiters and signals
 * the eventfd so that readers parked in plat::waitReadable leave and drop their shared hold. A
 * port moves from IO_CLOSED to IO_OPEN in open, to IO_CONNECTED in connect, and back to IO_CLOSED
 * in close; read and write work only while it is connected. Failing calls turn errno into a
 * Winsock number that is kept per thread and, when asked, in the port.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <mutex>

#include "plat/fdwait.h"
#include "plat/winconst.h"
#include "zan/libservices.h"
#include "zan/packet.h"
#include "zanport/port.h"

const int CPort::IO_NOCONN = -1;

namespace {
// Kept per thread, so a writer's failure never overwrites the error a concurrent reader is about
// to check through lastError().
thread_local int t_lastError = 0;
}

CPortPktRX::~CPortPktRX() = default;
CPortPktTX::~CPortPktTX() = default;

// A linear search of a small table in which several errno values share one Winsock number: EPERM
// and EACCES both give 10013, and ECONNREFUSED and ECONNRESET both give 10054.
int CPort::winsockError(int err) {
  struct Entry {
    int err;
    int wsa;
  };
  static constexpr Entry kTable[] = {
      {EINTR, WSAEINTR},           {EBADF, WSAEBADF},
      {EACCES, WSAEACCES},         {EPERM, WSAEACCES},
      {EFAULT, WSAEFAULT},         {EINVAL, WSAEINVAL},
      {EMFILE, WSAEMFILE},         {ENFILE, WSAEMFILE},
      {EAGAIN, WSAEWOULDBLOCK},    {ENOTSOCK, WSAENOTSOCK},
      {EMSGSIZE, WSAEMSGSIZE},     {EAFNOSUPPORT, WSAEAFNOSUPPORT},
      {EADDRINUSE, WSAEADDRINUSE}, {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
      {ENETDOWN, WSAENETDOWN},     {ENETUNREACH, WSAENETUNREACH},
      {ECONNREFUSED, WSAECONNRESET}, {ECONNRESET, WSAECONNRESET},
      {ENOBUFS, WSAENOBUFS},       {ENOMEM, WSAENOBUFS},
      {EISCONN, WSAEISCONN},       {ENOTCONN, WSAENOTCONN},
      {EDESTADDRREQ, WSAENOTCONN}, {ETIMEDOUT, WSAETIMEDOUT},
      {EHOSTUNREACH, WSAEHOSTUNREACH},
  };
  // EWOULDBLOCK is tested before the table because the table lists only EAGAIN; either value gives
  // 10035.
  if (err == EWOULDBLOCK) return WSAEWOULDBLOCK;
  for (const Entry& e : kTable)
    if (e.err == err) return e.wsa;
  // Any errno the table lacks, such as 12345 in the tests, becomes 10022.
  return WSAEINVAL;
}

// m_name{} zeroes the array and strncpy copies at most 31 bytes, so the name is always terminated;
// a longer name is cut and a null name stays empty. The eventfd is non-blocking so that the drain
// loop in makeSocket ends once the counter is empty; if eventfd fails, m_wakeFd stays negative and
// makeSocket refuses with 10055.
CPort::CPort(PORT_TYPE type, const char* name) : m_socket(IO_NOCONN), m_type(type), m_name{} {
  if (name) std::strncpy(m_name, name, sizeof m_name - 1);
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The socket is closed first, while the wake descriptor still exists to get waiters out of their
// waits; the wake descriptor is closed after that.
CPort::~CPort() {
  closeSocket();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

int CPort::accept() { return -1; }
int CPort::listen() { return -1; }
int CPort::drop() { return close(); }

int CPort::lastError() { return t_lastError; }

// With record false, only the calling thread's error changes and lastSocketError() keeps its old
// value.
void CPort::recordError(int winsock, bool record) {
  t_lastError = winsock;
  if (record) m_lastSocketError.store(winsock);
}

// The counter goes down only once the exclusive lock is held. While any closer or reopener is
// queued, waitReadable therefore refuses to start a new wait that would hold the shared lock for
// its whole time-out.
std::unique_lock<std::shared_mutex> CPort::lockSocketAlone() {
  // Announced before the wake, so that a reader past the wake starts no new
  // wait (a reopen may drain the wake before this thread gets the lock).
  m_lockWaiters.fetch_add(1);
  wakeWaiters();
  std::unique_lock<std::shared_mutex> g(m_socketLock);
  m_lockWaiters.fetch_sub(1);
  return g;
}

// The exclusive lock is held from the drain until the new descriptor is stored, so no reader can
// wait on the new socket while the wake left over from the last close is still set. Otherwise that
// first wait would report Ready at once.
int CPort::makeSocket() {
  closeSocket();
  auto g = lockSocketAlone();
  if (m_wakeFd < 0) {
    recordError(WSAENOBUFS, true);
    return -1;
  }
  // A close before this open left the wake descriptor set; drain it.
  std::uint64_t drained;
  // One read returns the 8-byte counter and resets it to zero; the next read fails with EAGAIN and
  // ends the loop.
  while (::read(m_wakeFd, &drained, sizeof drained) == sizeof drained) {
  }
  // The socket is non-blocking, so rawRead and rawWrite never block; a thread blocks only inside
  // waitReadable.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    recordError(winsockError(errno), true);
    return -1;
  }
  m_socket.store(fd);
  return 0;
}

void CPort::wakeWaiters() {
  if (m_wakeFd >= 0) {
    const std::uint64_t one = 1;
    // Each write adds 1 to the eventfd counter, which stays non-zero until makeSocket drains it.
    // Every wait that begins before then returns at once.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
  }
}

void CPort::closeSocket() {
  auto g = lockSocketAlone();
  // exchange lets only one of two racing closers see the descriptor, so it is closed once, and
  // socketHandle() reads IO_NOCONN from then on.
  const int fd = m_socket.exchange(IO_NOCONN);
  if (fd >= 0) ::close(fd);
}

// The shared lock is held across the whole wait, which is why a closer has to wake waiters before
// it can take the lock.
int CPort::waitReadable(std::uint32_t timeoutMs) {
  std::shared_lock<std::shared_mutex> g(m_socketLock);
  const int fd = m_socket.load();
  if (fd < 0 || m_ioState.load() == IO_CLOSED || m_lockWaiters.load() > 0) return -1;
  switch (plat::waitReadable(fd, m_wakeFd, timeoutMs)) {
    case plat::FdWait::Ready:
      // Ready can come from the wake descriptor instead of the socket, so the state is checked
      // again. A wake with the port still open returns 1, and the caller's recv then gets 10035.
      return m_ioState.load() == IO_CLOSED ? -1 : 1;
    case plat::FdWait::TimedOut:
      return 0;
    default:
      return -1;
  }
}

// A length of 0 is accepted and sends an empty datagram. MSG_NOSIGNAL keeps a failing send from
// raising SIGPIPE, and EINTR is retried.
int CPort::rawWrite(const unsigned char* data, int length) {
  if (!data || length < 0) {
    recordError(WSAEFAULT, true);
    return -1;
  }
  std::shared_lock<std::shared_mutex> g(m_socketLock);
  const int fd = m_socket.load();
  if (fd < 0) {
    recordError(WSAENOTSOCK, true);
    return -1;
  }
  for (;;) {
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    recordError(winsockError(errno), true);
    return -1;
  }
}

// MSG_PEEK is the only flag a caller may pass; MSG_DONTWAIT is always added. A success sets the
// thread's error to 0 but leaves lastSocketError() unchanged.
int CPort::rawRead(unsigned char* buffer, int length, int flags, bool record) {
  if (!buffer || length < 0 || (flags & ~MSG_PEEK) != 0) {
    recordError(WSAEINVAL, record);
    return -1;
  }
  std::shared_lock<std::shared_mutex> g(m_socketLock);
  const int fd = m_socket.load();
  if (fd < 0) {
    recordError(WSAENOTSOCK, record);
    return -1;
  }
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
    if (n >= 0) {
      t_lastError = 0;
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    recordError(winsockError(errno), record);
    return -1;
  }
}

CUdpPort::CUdpPort(std::uint16_t remotePort, std::uint32_t remoteAddress, std::uint16_t localPort,
                   std::uint32_t localAddress, PORT_TYPE type, const char* name)
    : CPort(type, name),
      m_remotePort(remotePort),
      m_remoteAddress(remoteAddress),
      m_localPort(localPort),
      m_localAddress(localAddress) {}

// This closes the socket here and again in ~CPort; the second call finds IO_NOCONN and closes
// nothing.
CUdpPort::~CUdpPort() { CPort::closeSocket(); }

int CUdpPort::open() {
  // Sockets start once per process, as every user of the port library does.
  if (!InitSockets()) {
    recordError(WSANOTINITIALISED, true);
    return -1;
  }
  // makeSocket closes any earlier socket, so calling open on an open port replaces its socket. The
  // state becomes IO_OPEN only after the new descriptor is stored.
  if (makeSocket() != 0) return -1;
  m_ioState.store(IO_OPEN);
  return 0;
}

int CUdpPort::close() {
  // The state is set before the socket is closed, so a reader woken by closeSocket reads IO_CLOSED
  // in waitReadable and read's loop ends with -1.
  m_ioState.store(IO_CLOSED);
  closeSocket();
  return 0;
}

// This requires IO_OPEN, so a second connect on a connected port fails with 10038. With local port
// 0 the kernel picks the port, and boundPort() reports it. Addresses are used as stored (network
// order), and ports go through htons.
int CUdpPort::connect(const char*) {
  std::shared_lock<std::shared_mutex> g(socketLock());
  const int fd = m_socket.load();
  if (fd < 0 || m_ioState.load() != IO_OPEN) {
    recordError(WSAENOTSOCK, true);
    return -1;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(m_localPort);
  local.sin_addr.s_addr = m_localAddress;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    recordError(winsockError(errno), true);
    return -1;
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(m_remotePort);
  remote.sin_addr.s_addr = m_remoteAddress;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    recordError(winsockError(errno), true);
    return -1;
  }
  int expected = IO_OPEN;
  // A close that came meanwhile wins.
  if (!m_ioState.compare_exchange_strong(expected, IO_CONNECTED)) {
    recordError(WSAENOTSOCK, true);
    return -1;
  }
  return 0;
}

// This reads the descriptor without the socket's lock and returns 0 for a closed socket or a
// failed getsockname.
std::uint16_t CUdpPort::boundPort() const {
  const int fd = m_socket.load();
  if (fd < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

int CUdpPort::read(Packet* packet) {
  if (!packet) return -1;
  while (m_ioState.load() == IO_CONNECTED) {
    // No time-out: a close wakes the wait, so an idle port never wakes its
    // reader for nothing.
    const int w = waitReadable(plat::INFINITE);
    if (w < 0) return -1;
    if (w == 0) continue;
    packet->initialize();
    // A datagram longer than Packet::MaxPayload is cut to that length, and the socket discards the
    // rest.
    const int n = rawRead(packet->data(), Packet::MaxPayload, 0, true);
    if (n > 0) {
      packet->length(n);
      if (m_pktRX) m_pktRX->portPktRXNotify(n);
      return n;
    }
    // n == 0 is an empty datagram, which the recv consumes, and 10035 means the wake was not a
    // datagram. Both go back to waiting; any other error ends the read.
    if (n < 0 && lastError() != WSAEWOULDBLOCK) return -1;
    // An empty datagram, or one another reader took: wait again.
  }
  return -1;
}

// The port must be connected. The TX notification fires only for a send that succeeded, and it
// carries the bytes the kernel reported.
int CUdpPort::write(Packet* packet) {
  if (!packet || m_ioState.load() != IO_CONNECTED) return -1;
  const int n = rawWrite(packet->data(), packet->length());
  if (n >= 0 && m_pktTX) m_pktTX->portPktTXNotify(n);
  return n;
}
