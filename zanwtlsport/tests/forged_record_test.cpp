// A forger between the port and the gateway: it reads the gateway's clear
// handshake records and, right after the client's key exchange, sends the
// client a clear application-data record numbered as the gateway's coming
// ChangeCipherSpec.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "port_fixture.h"

namespace wtlsport_test {
namespace {

// A UDP relay on loopback between the port and the gateway; a background thread forwards datagrams
// both ways and forges once.
class ForgingProxy {
 public:
  // Binds to an ephemeral loopback port, which the test gives the port under test as its gateway
  // address.
  explicit ForgingProxy(std::uint16_t gatewayPort) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    gateway_.sin_family = AF_INET;
    gateway_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    gateway_.sin_port = htons(gatewayPort);
    thread_ = std::thread([this] { run(); });
  }
  // stop_ is checked every 20 ms poll, so join returns soon.
  ~ForgingProxy() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int forged() const { return forged_.load(); }

 private:
  struct Rec {
    std::uint8_t header;
    unsigned seq;
  };
  // The records of a datagram, from the wire format.
  static std::vector<Rec> records(const std::uint8_t* p, std::size_t n) {
    std::vector<Rec> out;
    while (n > 0) {
      const std::uint8_t h = p[0];
      std::size_t i = 1;
      unsigned seq = 0;
      if (h & 0x40) {
        if (n < i + 2) break;
        seq = unsigned(p[i]) << 8 | p[i + 1];
        i += 2;
      }
      std::size_t len = n - i;
      if (h & 0x80) {
        if (n < i + 2) break;
        len = std::size_t(p[i]) << 8 | p[i + 1];
        i += 2;
      }
      if (n < i + len) break;
      out.push_back({h, seq});
      p += i + len;
      n -= i + len;
    }
    return out;
  }

  void run() {
    std::uint8_t buf[65536];
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      // Datagrams from the gateway's port go back to the client, after the next sequence is noted
      // from records that carry one and lack bit 0x20.
      if (from.sin_port == gateway_.sin_port) {
        for (const Rec& r : records(buf, std::size_t(n)))
          if (!(r.header & 0x20) && (r.header & 0x40)) nextServerSeq_ = r.seq + 1;
        ::sendto(fd_, buf, std::size_t(n), 0, reinterpret_cast<sockaddr*>(&client_), sizeof client_);
        continue;
      }
      // The client's address is learned from each datagram it sends.
      client_ = from;
      ::sendto(fd_, buf, std::size_t(n), 0, reinterpret_cast<sockaddr*>(&gateway_), sizeof gateway_);
      bool keyExchange = false;
      for (const Rec& r : records(buf, std::size_t(n))) keyExchange |= (r.header & 0x0F) == 1;
      // The forgery goes out once, after the datagram holding a record whose low nibble is 1 has
      // already gone to the gateway; it is numbered with the gateway's next sequence.
      if (keyExchange && forged_ == 0) {
        const char text[] = "!forged";
        std::vector<std::uint8_t> d = {0xC4, std::uint8_t(nextServerSeq_ >> 8), std::uint8_t(nextServerSeq_), 0,
                                       std::uint8_t(sizeof text - 1)};
        d.insert(d.end(), text, text + sizeof text - 1);
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&client_), sizeof client_);
        ++forged_;
      }
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  sockaddr_in gateway_{};
  sockaddr_in client_{};
  unsigned nextServerSeq_ = 0;
  std::atomic<int> forged_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WtlsForgedRecordTest : public PortFixture {};

// Expects the forged record to be counted as one protocol error while the handshake still
// completes, client certificate verified, and an encrypted round trip then works.
TEST_F(WtlsForgedRecordTest, ClearDataBeforeTheGatewaysKeysIsRefusedAndTheHandshakeCompletes) {
  auto o = gatewayOptions();
  o.requireClientCertificate = true;
  settings(clientKeys(true));
  startGateway(o);
  ForgingProxy proxy(gw_->port());
  port_ = std::make_unique<CWtlsPort>(proxy.port(), htonl(INADDR_LOOPBACK), 0, htonl(INADDR_LOOPBACK));
  ASSERT_EQ(port_->open(), 0);
  ASSERT_EQ(port_->connect(nullptr), 0) << traceLog();
  EXPECT_EQ(proxy.forged(), 1);
  EXPECT_EQ(port_->protocolErrors(), 1);
  EXPECT_TRUE(gw_->secrets().clientCertificateVerified);
  Packet out = packet("!payload");
  ASSERT_EQ(port_->write(&out), 0);
  Packet in;
  ASSERT_GT(port_->read(&in), 0);
  EXPECT_EQ(text(in), "!payload");
}

}  // namespace
}  // namespace wtlsport_test
