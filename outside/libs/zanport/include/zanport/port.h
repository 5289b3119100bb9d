#pragma once
// The outside UDP port library: a port to one gateway over a real IPv4 UDP
// socket. Ports are in host order, addresses in network order.
//
// Threads: one reader, any number of writers and a closer may use one port at
// once. close() sets the state to 1 first and signals an event descriptor
// that every wait watches, so each waiter leaves at once; the socket itself
// is closed under the port's lock, which readers and writers hold (shared)
// while they touch it, so no call ever reaches a reused descriptor.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "zanport/export.h"

class Packet;

// Told after each datagram a port's read or write moved, with its size.
class ZANPORT_EXPORT CPortPktRX {
 public:
  virtual ~CPortPktRX();
  virtual void portPktRXNotify(int bytes) = 0;
};

class ZANPORT_EXPORT CPortPktTX {
 public:
  virtual ~CPortPktTX();
  virtual void portPktTXNotify(int bytes) = 0;
};

class ZANPORT_EXPORT CPort {
 public:
  enum PORT_TYPE { PORT_NONE = 0, PORT_UDP = 1, PORT_WTLS = 3 };
  // The socket handle when no socket is open.
  static const int IO_NOCONN;
  // I/O states.
  static constexpr int IO_OPEN = 0;
  static constexpr int IO_CLOSED = 1;
  static constexpr int IO_CONNECTED = 5;
  // Winsock numbers handed to callers.
  static constexpr int WSAEINTR = 10004;
  static constexpr int WSAEBADF = 10009;
  static constexpr int WSAEACCES = 10013;
  static constexpr int WSAEFAULT = 10014;
  static constexpr int WSAEINVAL = 10022;
  static constexpr int WSAEMFILE = 10024;
  static constexpr int WSAEWOULDBLOCK = 10035;
  static constexpr int WSAENOTSOCK = 10038;
  static constexpr int WSAEMSGSIZE = 10040;
  static constexpr int WSAEAFNOSUPPORT = 10047;
  static constexpr int WSAEADDRINUSE = 10048;
  static constexpr int WSAEADDRNOTAVAIL = 10049;
  static constexpr int WSAENETDOWN = 10050;
  static constexpr int WSAENETUNREACH = 10051;
  static constexpr int WSAECONNRESET = 10054;  // also an ICMP port unreachable
  static constexpr int WSAENOBUFS = 10055;
  static constexpr int WSAEISCONN = 10056;
  static constexpr int WSAENOTCONN = 10057;
  static constexpr int WSAETIMEDOUT = 10060;
  static constexpr int WSAEHOSTUNREACH = 10065;
  static constexpr int WSANOTINITIALISED = 10093;
  // The Winsock number for an errno value (WSAEINVAL for one not listed).
  static int winsockError(int err);

  CPort(PORT_TYPE type, const char* name);
  CPort(const CPort&) = delete;
  CPort& operator=(const CPort&) = delete;
  virtual ~CPort();

  virtual int open() = 0;
  virtual int close() = 0;
  // One datagram into the packet: its length (> 0), or -1.
  virtual int read(Packet* packet) = 0;
  virtual int write(Packet* packet) = 0;
  virtual int accept();  // not offered by datagram ports: -1
  virtual int listen();  // not offered: -1
  virtual int connect(const char* ignored) = 0;
  virtual int drop();  // closes
  // One datagram out: bytes sent or -1 (error recorded).
  virtual int rawWrite(const unsigned char* data, int length);
  // One datagram in without waiting (flags: MSG_PEEK allowed): the bytes
  // copied (fewer than the datagram's when the buffer is short) or -1, the
  // error recorded when record is set; 10035 when none waits. The error is
  // always there for the calling thread in lastError().
  virtual int rawRead(unsigned char* buffer, int length, int flags, bool record);

  int ioState() const { return m_ioState.load(); }
  PORT_TYPE portType() const { return m_type; }
  const char* name() const { return m_name; }
  int socketHandle() const { return m_socket.load(); }
  int lastSocketError() const { return m_lastSocketError.load(); }
  static int lastError();

  // Waits up to timeoutMs of the platform clock for a datagram: 1 when one
  // waits, 0 on time-out, -1 when the port closed or the wait failed.
  int waitReadable(std::uint32_t timeoutMs);

  CPortPktRX* m_pktRX = nullptr;
  CPortPktTX* m_pktTX = nullptr;

 protected:
  void recordError(int winsock, bool record);
  // The socket under the port's lock (shared: several users at once).
  std::shared_mutex& socketLock() { return m_socketLock; }
  // Wakes every wait of the port at once (they see the state and leave).
  void wakeWaiters();
  // Closes the socket under the lock, after waking every waiter.
  void closeSocket();
  // The socket's lock taken alone, waking the waiters until it is had: a
  // reader that entered its wait after the last wake (a reopen drains the
  // wake) would otherwise hold the lock for its whole time-out.
  std::unique_lock<std::shared_mutex> lockSocketAlone();
  // Makes a new socket (the old one closed), not yet woken.
  int makeSocket();

  std::atomic<int> m_ioState{IO_CLOSED};
  std::atomic<int> m_lastSocketError{0};
  std::atomic<int> m_socket;
  // Closers and reopeners waiting for the socket's lock: no new wait starts.
  std::atomic<int> m_lockWaiters{0};

 private:
  PORT_TYPE m_type;
  char m_name[32];
  int m_wakeFd;
  std::shared_mutex m_socketLock;
};

class ZANPORT_EXPORT CUdpPort : public CPort {
 public:
  CUdpPort(std::uint16_t remotePort, std::uint32_t remoteAddress, std::uint16_t localPort,
           std::uint32_t localAddress, PORT_TYPE type = PORT_UDP, const char* name = "UdpPort");
  ~CUdpPort() override;

  int open() override;
  int close() override;
  // Waits, with no time-out, until one datagram arrives or the port closes;
  // an empty datagram is skipped.
  int read(Packet* packet) override;
  int write(Packet* packet) override;
  // Binds to the local address and port and connects to the gateway, so
  // only the gateway's datagrams arrive.
  int connect(const char* ignored) override;

  std::uint16_t remotePort() const { return m_remotePort; }
  std::uint32_t remoteAddress() const { return m_remoteAddress; }
  std::uint16_t localPort() const { return m_localPort; }
  std::uint32_t localAddress() const { return m_localAddress; }
  void setLocalPort(std::uint16_t port) { m_localPort = port; }
  void setLocalAddress(std::uint32_t address) { m_localAddress = address; }
  // The local port the socket is bound to (0 when none).
  std::uint16_t boundPort() const;

 private:
  std::uint16_t m_remotePort;
  std::uint32_t m_remoteAddress;
  std::uint16_t m_localPort;
  std::uint32_t m_localAddress;
};
