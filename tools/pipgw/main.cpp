// zanpipgw: the gateway side of the private-IP driver for tests and the demo.
//   zanpipgw [--port N] [--silent] [--drop N] [--ppp] [--quiet]
//            [--wtls --key PEM --cert DER [--cert DER]]
// Plain: every datagram received on the port (all addresses) goes back to
// its sender, except when told to stay silent or to drop every nth one;
// --ppp sends a plain PPP frame ahead of each echo. With --wtls the datagrams
// are relayed to the WTLS gateway simulator (run in this process on
// loopback), which runs the handshake and echoes the application data.
// The first line printed is "udp <port>"; then a line per datagram unless
// quiet. Ends on SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "simroad/program.h"
#include "wtlsgw/gateway.h"

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

int usage() {
  std::fprintf(stderr,
               "usage: zanpipgw [--port N] [--silent] [--drop N] [--ppp] [--quiet] "
               "[--wtls --key PEM --cert DER [--cert DER]]\n");
  return 2;
}

int udpSocket(std::uint32_t address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 8889;
  long drop = 0;
  bool silent = false, ppp = false, quiet = false, wtls = false;
  wtlsgw::Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      if (!simroad::parseNumber(argv[++i], 1, 65535, port)) return usage();
    } else if (a == "--drop" && i + 1 < argc) {
      if (!simroad::parseNumber(argv[++i], 1, 1000000, drop)) return usage();
    } else if (a == "--silent") {
      silent = true;
    } else if (a == "--ppp") {
      ppp = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--wtls") {
      wtls = true;
    } else if (a == "--key" && i + 1 < argc) {
      opt.keyPem = simroad::readWholeFile(argv[++i]);
    } else if (a == "--cert" && i + 1 < argc) {
      const std::string der = simroad::readWholeFile(argv[++i]);
      opt.chain.emplace_back(der.begin(), der.end());
    } else {
      return usage();
    }
  }
  if (wtls && (opt.keyPem.empty() || opt.chain.empty())) return usage();

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const int client = udpSocket(htonl(INADDR_ANY), static_cast<std::uint16_t>(port));
  if (client < 0) {
    std::fprintf(stderr, "zanpipgw: cannot bind UDP port %ld: %s\n", port, std::strerror(errno));
    return 1;
  }
  std::unique_ptr<wtlsgw::Gateway> gateway;
  int relay = -1;
  if (wtls) {
    std::string error;
    gateway = wtlsgw::Gateway::open(opt, &error);
    if (!gateway) {
      std::fprintf(stderr, "zanpipgw: %s\n", error.c_str());
      return 1;
    }
    relay = udpSocket(htonl(INADDR_LOOPBACK), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(gateway->port());
    if (relay < 0 || ::connect(relay, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      std::fprintf(stderr, "zanpipgw: cannot reach the WTLS gateway\n");
      return 1;
    }
  }
  std::printf("udp %ld\n", port);
  std::fflush(stdout);

  sockaddr_in peer{};
  bool havePeer = false;
  long received = 0;
  unsigned char buffer[65536];
  while (!g_stop) {
    pollfd fds[2] = {{client, POLLIN, 0}, {relay, POLLIN, 0}};
    const int n = ::poll(fds, relay >= 0 ? 2 : 1, 200);
    if (n <= 0) continue;
    if (fds[0].revents & POLLIN) {
      socklen_t len = sizeof peer;
      const ssize_t got = ::recvfrom(client, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &len);
      if (got >= 0) {
        havePeer = true;
        ++received;
        const bool dropped = silent || (drop > 0 && received % drop == 0);
        if (!quiet) {
          std::printf("pipgw: %zd bytes from %s:%u%s\n", got, inet_ntoa(peer.sin_addr), ntohs(peer.sin_port),
                      dropped ? " (dropped)" : "");
          std::fflush(stdout);
        }
        if (!dropped) {
          if (relay >= 0) {
            ::send(relay, buffer, static_cast<std::size_t>(got), 0);
          } else {
            if (ppp) {
              // A plain PPP frame: flag, address, control, LCP echo, flag.
              static const unsigned char kFrame[] = {0x7E, 0xFF, 0x03, 0xC0, 0x21, 0x09, 0x01,
                                                     0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x7E};
              ::sendto(client, kFrame, sizeof kFrame, 0, reinterpret_cast<sockaddr*>(&peer), len);
            }
            ::sendto(client, buffer, static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&peer), len);
          }
        }
      }
    }
    if (relay >= 0 && (fds[1].revents & POLLIN)) {
      const ssize_t got = ::recv(relay, buffer, sizeof buffer, 0);
      if (got >= 0 && havePeer && !silent) {
        ::sendto(client, buffer, static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
      }
    }
  }
  if (gateway) gateway->stop();
  if (relay >= 0) ::close(relay);
  ::close(client);
  return 0;
}
