/*
 * Gives the tests a WTLS client over a connected loopback UDP socket. A minimal BIO method sends
 * and receives one datagram per call through the socket stored in the BIO. Client owns the library
 * context, the WTLS context and the session. Its constructor fixes the suite and verification
 * settings, trust and ownKey load certificates and the key, and connectTo must run before
 * handshake, read or write. handshake and read retry on want-read, waiting with poll for the next
 * datagram.
 */
#include "harness.h"

#include <gtest/gtest.h>

namespace wtlsc::testing {
namespace {

int udpWrite(BIO* b, const char* data, int n) {
  // Each write goes out as one datagram on the connected socket. The retry flags are cleared, so a
  // failed send is reported as an error and is never retried.
  const ssize_t w = ::send(b->num, data, std::size_t(n), 0);
  BIO_clear_retry_flags(b);
  return w < 0 ? -1 : int(w);
}
int udpRead(BIO* b, char* data, int n) {
  BIO_clear_retry_flags(b);
  // The non-blocking receive sets retry-read only on EAGAIN, which the session reports as
  // want-read. Any other error is returned as -1 with no retry.
  const ssize_t r = ::recv(b->num, data, std::size_t(n), MSG_DONTWAIT);
  if (r < 0) {
    if (errno == EAGAIN) BIO_set_retry_read(b);
    return -1;
  }
  return int(r);
}
long udpCtrl(BIO*, int, long, void*) { return 0; }
const BIO_METHOD kUdp = {0x499, "test_udp", udpWrite, udpRead, nullptr, nullptr, udpCtrl, nullptr, nullptr};

}  // namespace

// The read and write callbacks take the socket from num, and init marks the BIO usable.
BIO* newUdpBio(int fd) {
  BIO* b = BIO_new(&kUdp);
  b->num = fd;
  b->init = 1;
  return b;
}

Client::Client() {
  EXPECT_EQ(R_LIB_CTX_new(WTLSC_client_resource_list(), 0, &lib), 0);
  EXPECT_EQ(WTLS_CTX_new(lib, 0, &ctx), 0);
  EXPECT_EQ(WTLS_CTX_set_cipher_list(ctx, "RSA:3DES_CBC_EDE+SHA"), 0);
  WTLS_CTX_set_verify_mode(ctx, WTLS_VERIFY_PEER);
  WTLS_CTX_set_verify_depth(ctx, 10);
  WTLS_CTX_set_verify_flags(ctx, 0x6F);
}

Client::~Client() {
  WTLS_free(session);
  WTLS_CTX_free(ctx);
  R_LIB_CTX_free(lib);
  if (fd >= 0) ::close(fd);
}

void Client::trust(const wtlsgw::Bytes& der, int usage) {
  BIO* mem = BIO_new_mem();
  BIO_write(mem, der.data(), int(der.size()));
  R_CERT* cert = nullptr;
  ASSERT_EQ(R_CERT_read_bio(mem, WTLS_CTX_get_cert_ctx(ctx, 1), &cert, 1, 0), 0);
  BIO_free(mem);
  ASSERT_EQ(WTLS_CTX_add_cert(ctx, cert, usage, 0), 0);
}

void Client::ownKey(const std::string& pem) {
  BIO* mem = BIO_new_mem();
  BIO_write(mem, pem.data(), int(pem.size()));
  R_PKEY* key = nullptr;
  ASSERT_EQ(R_PKEY_read_bio(mem, WTLS_CTX_get_pkey_ctx(ctx, 6), &key, 6, 2), 0);
  BIO_free(mem);
  ASSERT_EQ(WTLS_CTX_add_private_key(ctx, key, 0), 0);
}

void Client::connectTo(std::uint16_t port) {
  fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // Because the socket is connected, send and recv need no address, and only datagrams from the
  // gateway's port arrive.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(WTLS_new(ctx, &session), 0);
  ASSERT_EQ(WTLS_set_connect_state(session), 0);
  BIO* b = newUdpBio(fd);
  // The same BIO serves both reading and writing.
  WTLS_set_bio(session, b, b);
}

bool Client::waitDatagram(int ms) const {
  pollfd p{fd, POLLIN, 0};
  // Returns true only if the socket becomes readable within ms; a timeout or a poll error gives
  // false.
  return ::poll(&p, 1, ms) > 0;
}

int Client::handshake() {
  // Runs at most six steps. A result of 0 or more, an error other than want-read, or no datagram
  // within 3 s ends the loop with that step's result.
  for (int pass = 0; pass < 6; ++pass) {
    const int r = WTLS_do_handshake(session);
    if (r >= 0) return r;
    if (WTLS_get_error_reason(session) != WTLS_R_WANT_READ) return r;
    if (!waitDatagram()) return r;
  }
  return -1;
}

int Client::read(std::string& out, int tries) {
  char buf[4096];
  int r = -1;
  for (int i = 0; i < tries; ++i) {
    // The socket is waited on only when the session has no buffered data. With tries = 3, up to
    // two dropped records are tolerated before the last result is returned.
    if (WTLS_pending(session) == 0 && !waitDatagram()) return -1;
    r = WTLS_read(session, buf, sizeof buf);
    if (r > 0) {
      out.assign(buf, std::size_t(r));
      return r;
    }
    if (WTLS_get_error_reason(session) != WTLS_R_WANT_READ) return r;
  }
  return r;
}

int Client::write(const std::string& data) { return WTLS_write(session, data.data(), int(data.size())); }

}  // namespace wtlsc::testing
