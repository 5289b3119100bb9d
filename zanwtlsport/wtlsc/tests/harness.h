#pragma once
// A WTLS client session over a real loopback UDP socket to the gateway
// simulator, driven step by step as a port drives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "wtlsc/wtls.h"
#include "wtlsgw/gateway.h"
#include "wtlsgw/pki.h"

namespace wtlsc::testing {

// An I/O object moving whole datagrams on a connected socket.
BIO* newUdpBio(int fd);

class Client {
 public:
  Client();
  ~Client();
  void trust(const wtlsgw::Bytes& der, int usage);
  void ownKey(const std::string& pem);
  void connectTo(std::uint16_t port);
  // Runs handshake steps, waiting (bounded, in real time) for each datagram.
  int handshake();
  // Reads: waits for a datagram when the session wants one, at most `tries`.
  int read(std::string& out, int tries = 1);
  int write(const std::string& data);
  bool waitDatagram(int ms = 3000) const;
  WTLS_CTX* ctx = nullptr;
  R_LIB_CTX* lib = nullptr;
  WTLS* session = nullptr;
  int fd = -1;
};

}  // namespace wtlsc::testing
