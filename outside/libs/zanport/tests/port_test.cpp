/*
 * Tests CUdpPort against real loopback sockets: a Peer stands in for the gateway or for a
 * stranger, and PortTest connects a fresh port to it. The cases cover peeks, Winsock error
 * numbers, dropping datagrams from other senders, notifications, the state sequence and reopening.
 * They also cover reads parked with no deadline, a close ending a read, and a reader, two writers
 * and a closer on one port. Threads are watched with zantest helpers, and a plat::ManualClock
 * shows that no wait is tied to the clock.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "zan/packet.h"
#include "zanport/port.h"
#include "zantest/eventually.h"
#include "zantest/thread_state.h"

using zantest::eventually;

namespace {

// A bound loopback UDP socket playing the gateway (or a stranger).
class Peer {
 public:
  // Binds port 0 on loopback so the kernel picks a free port, and getsockname reveals which;
  // neither call's result is checked.
  Peer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  void sendTo(std::uint16_t port, const std::vector<unsigned char>& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              ssize_t(bytes.size()));
  }
  // 65536 bytes holds any UDP datagram. The recv blocks, so call this only after the port has
  // sent, and a failure gives an empty vector.
  std::vector<unsigned char> receive() const {
    std::vector<unsigned char> b(65536);
    const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    b.resize(n > 0 ? std::size_t(n) : 0);
    return b;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Adds up the bytes and counts the calls of each notification separately, so a test can check both
// the totals and that each datagram notified once.
struct Counter : CPortPktRX, CPortPktTX {
  std::atomic<int> rx{0}, tx{0}, rxCalls{0}, txCalls{0};
  void portPktRXNotify(int n) override {
    rx += n;
    ++rxCalls;
  }
  void portPktTXNotify(int n) override {
    tx += n;
    ++txCalls;
  }
};

class PortTest : public ::testing::Test {
 protected:
  // Local port 0 with a loopback address lets bind pick the port. States 0 and 5 are IO_OPEN and
  // IO_CONNECTED.
  void connectTo(std::uint16_t port) {
    port_ = std::make_unique<CUdpPort>(port, htonl(INADDR_LOOPBACK), 0, 0);
    ASSERT_EQ(port_->open(), 0);
    ASSERT_EQ(port_->ioState(), 0);
    port_->setLocalAddress(htonl(INADDR_LOOPBACK));
    ASSERT_EQ(port_->connect(nullptr), 0);
    ASSERT_EQ(port_->ioState(), 5);
  }
  // Waits in real time (bounded) until the port's socket holds a datagram.
  void awaitDatagram() {
    unsigned char b[1];
    for (int i = 0; i < 2000; ++i) {
      // The peek uses record false, so the datagram stays for the test's own read and
      // lastSocketError() is not touched. The loop gives up after about 2000 tries of 1 ms each.
      if (port_->rawRead(b, 1, MSG_PEEK, false) >= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "no datagram arrived";
  }
  Peer gateway_;
  std::unique_ptr<CUdpPort> port_;
};

TEST_F(PortTest, APeekOfTwoBytesOfALongerDatagramGivesTwoAndLeavesItWhole) {
  connectTo(gateway_.port());
  gateway_.sendTo(port_->boundPort(), {0xC0, 0x21, 1, 2, 3, 4, 5});
  awaitDatagram();
  unsigned char b[2];
  // A peek with a short buffer returns the bytes copied, not the datagram's 7, and leaves the
  // datagram whole, which the later read of 7 bytes shows.
  EXPECT_EQ(port_->rawRead(b, 2, MSG_PEEK, false), 2);
  EXPECT_EQ(b[0], 0xC0);
  unsigned char shortBuf[3];
  EXPECT_EQ(port_->rawRead(shortBuf, 3, MSG_PEEK, true), 3);
  Packet p;
  EXPECT_EQ(port_->read(&p), 7);
  EXPECT_EQ(p.length(), 7);
  EXPECT_EQ(p.data()[6], 5);
}

TEST_F(PortTest, NothingWaitingGives10035RecordedOnlyWhenAsked) {
  connectTo(gateway_.port());
  unsigned char b[4];
  // Each step shows one case: with record false, 10035 reaches lastError() only; with record true,
  // it reaches the port as well.
  EXPECT_EQ(port_->rawRead(b, 4, 0, false), -1);
  EXPECT_EQ(CPort::lastError(), 10035);
  EXPECT_EQ(port_->lastSocketError(), 0);
  EXPECT_EQ(port_->rawRead(b, 4, 0, true), -1);
  EXPECT_EQ(port_->lastSocketError(), 10035);
}

TEST_F(PortTest, AnIcmpUnreachableGives10054) {
  std::uint16_t deadPort;
  {
    // The Peer is destroyed at once, so nothing listens on its port when the port writes to it.
    Peer gone;
    deadPort = gone.port();
  }
  connectTo(deadPort);
  Packet p(reinterpret_cast<const unsigned char*>("abc"), 3);
  EXPECT_EQ(port_->write(&p), 3);
  unsigned char b[4];
  int rc = -1;
  // The ICMP reply arrives some time after the write, so reads are retried while they report
  // 10035. They stop once a different error is recorded or after about 2000 tries.
  for (int i = 0; i < 2000 && (rc = port_->rawRead(b, 4, 0, true)) == -1 &&
                  port_->lastSocketError() == 10035;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(port_->lastSocketError(), 10054);
}

TEST_F(PortTest, AnotherSendersDatagramIsNotRead) {
  connectTo(gateway_.port());
  Peer stranger;
  // The connected socket drops the stranger's datagram, so read returns the gateway's 3 bytes and
  // the next rawRead finds nothing.
  stranger.sendTo(port_->boundPort(), {0x21, 0xAA});
  gateway_.sendTo(port_->boundPort(), {0x21, 0xBB, 0xCC});
  Packet p;
  ASSERT_EQ(port_->read(&p), 3);
  EXPECT_EQ(p.data()[1], 0xBB);
  unsigned char b[4];
  EXPECT_EQ(port_->rawRead(b, 4, 0, false), -1);
  EXPECT_EQ(CPort::lastError(), 10035);
}

TEST_F(PortTest, EachDatagramMovedRaisesItsNotificationWithTheByteCount) {
  connectTo(gateway_.port());
  Counter c;
  // Counter is both the RX and the TX listener.
  port_->m_pktRX = &c;
  port_->m_pktTX = &c;
  Packet out(reinterpret_cast<const unsigned char*>("hello"), 5);
  EXPECT_EQ(port_->write(&out), 5);
  EXPECT_EQ(gateway_.receive().size(), 5u);
  gateway_.sendTo(port_->boundPort(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  Packet in;
  EXPECT_EQ(port_->read(&in), 9);
  EXPECT_EQ(c.tx.load(), 5);
  EXPECT_EQ(c.txCalls.load(), 1);
  EXPECT_EQ(c.rx.load(), 9);
  EXPECT_EQ(c.rxCalls.load(), 1);
}

TEST_F(PortTest, StatesAndRefusals) {
  CUdpPort port(gateway_.port(), htonl(INADDR_LOOPBACK), 0, htonl(INADDR_LOOPBACK));
  Packet p(reinterpret_cast<const unsigned char*>("x"), 1);
  // State 1 is IO_CLOSED, 0 is IO_OPEN and 5 is IO_CONNECTED; read and write refuse in every state
  // but 5.
  EXPECT_EQ(port.ioState(), 1);
  EXPECT_EQ(port.socketHandle(), CPort::IO_NOCONN);
  EXPECT_EQ(port.read(&p), -1);
  EXPECT_EQ(port.write(&p), -1);
  EXPECT_EQ(port.connect(nullptr), -1);
  ASSERT_EQ(port.open(), 0);
  EXPECT_EQ(port.ioState(), 0);
  EXPECT_NE(port.socketHandle(), CPort::IO_NOCONN);
  EXPECT_EQ(port.read(&p), -1);
  EXPECT_EQ(port.write(&p), -1);
  EXPECT_EQ(port.read(nullptr), -1);
  ASSERT_EQ(port.connect(nullptr), 0);
  EXPECT_EQ(port.ioState(), 5);
  EXPECT_EQ(port.write(nullptr), -1);
  EXPECT_EQ(port.accept(), -1);
  EXPECT_EQ(port.listen(), -1);
  EXPECT_EQ(port.close(), 0);
  EXPECT_EQ(port.ioState(), 1);
  EXPECT_EQ(port.socketHandle(), CPort::IO_NOCONN);
  EXPECT_EQ(port.read(&p), -1);
  // A closed port opens again with a fresh socket and its waits work.
  ASSERT_EQ(port.open(), 0);
  ASSERT_EQ(port.connect(nullptr), 0);
  gateway_.sendTo(port.boundPort(), {0x21, 1});
  EXPECT_EQ(port.read(&p), 2);
}

// A reader parked on a quiet port has no deadline: only a datagram or a
// close wakes it, so an idle driver's read thread sleeps until there is
// something to read, however far the clock moves.
TEST_F(PortTest, AReaderOfAQuietPortWaitsWithoutADeadlineAndNeverEndsWithZero) {
  plat::ManualClock clock;
  connectTo(gateway_.port());
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{1000};
  std::thread reader([&] {
    tid = zantest::currentThreadTid();
    Packet p;
    result = port_->read(&p);
  });
  ASSERT_TRUE(eventually([&] { return tid.load() != 0 && zantest::threadWaits(tid.load()); }));
  // Parked in its wait: a deadline would count it as a waiter on the clock.
  EXPECT_FALSE(clock.waitForClockWaiters(1, 200));
  // The clock moves on one day (86,400,000 ms), and the reader still waits until the datagram
  // comes.
  clock.advance(24 * 3600 * 1000u);
  gateway_.sendTo(port_->boundPort(), {0x21, 1, 2});
  reader.join();
  EXPECT_EQ(result.load(), 3);
}

TEST_F(PortTest, CloseEndsAWaitingReadAtOnce) {
  plat::ManualClock clock;  // never advanced: only the close can end the wait
  connectTo(gateway_.port());
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{1000};
  std::thread reader([&] {
    tid = zantest::currentThreadTid();
    Packet p;
    result = port_->read(&p);
  });
  ASSERT_TRUE(eventually([&] { return tid.load() != 0 && zantest::threadWaits(tid.load()); }));
  EXPECT_EQ(port_->close(), 0);
  reader.join();
  EXPECT_EQ(result.load(), -1);
}

TEST_F(PortTest, AReaderTwoWritersAndACloserOnOnePort) {
  connectTo(gateway_.port());
  const std::uint16_t local = port_->boundPort();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    Packet p;
    while (port_->read(&p) > 0) ++reads;
  });
  auto writer = [&] {
    Packet p(reinterpret_cast<const unsigned char*>("data"), 4);
    while (!stop) {
      // A write fails once the close has run, which also ends the loop when stop is not yet set.
      if (port_->write(&p) < 0) break;
    }
  };
  std::thread w1(writer), w2(writer);
  std::thread echo([&] {
    for (int i = 0; i < 50; ++i) gateway_.sendTo(local, {0x21, std::uint8_t(i)});
  });
  echo.join();
  // This waits up to about 5 s for at least one read, so the close comes while traffic is running.
  for (int i = 0; i < 5000 && reads.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread closer([&] { port_->close(); });
  closer.join();
  stop = true;
  reader.join();
  w1.join();
  w2.join();
  EXPECT_EQ(port_->ioState(), 1);
  EXPECT_GT(reads.load(), 0);
}

TEST(PortErrors, WinsockNumbersComeFromOneTable) {
  struct Case {
    int err;
    int wsa;
  } cases[] = {{EWOULDBLOCK, 10035}, {ECONNREFUSED, 10054}, {ECONNRESET, 10054}, {EMSGSIZE, 10040},
               {EADDRINUSE, 10048},  {ENETUNREACH, 10051},  {EHOSTUNREACH, 10065}, {ENOTCONN, 10057},
               {EBADF, 10009},       {12345, 10022}};
  // EWOULDBLOCK, shared numbers such as ECONNREFUSED giving 10054, and 12345 falling back to 10022
  // are all checked.
  for (const Case& c : cases) EXPECT_EQ(CPort::winsockError(c.err), c.wsa) << c.err;
}

}  // namespace
