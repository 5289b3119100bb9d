#pragma once
// A WTLS gateway for tests and the demo: a server on loopback UDP that runs
// the handshake (RSA, 3DES_CBC_EDE, SHA) and echoes application data. Its
// wire code and its crypto (libcrypto) are written apart from the client's,
// so every handshake checks both. Tests steer it into the faults a real
// gateway shows and read its log and its secrets.
//
// Threads: one thread serves the socket; every public call may come from
// any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wtlsgw {

using Bytes = std::vector<std::uint8_t>;

struct Options {
  std::vector<Bytes> chain;  // DER certificates, the server's first
  std::string keyPem;        // the server's RSA private key
  // Silent from the n-th datagram received (1: the ClientHello); 0 never.
  int silentFrom = 0;
  // E4 datagrams sent ahead of the reply to the n-th handshake datagram.
  std::map<int, int> appDataBefore;
  bool requireClientCertificate = false;
  bool refuseAtFinished = false;  // a fatal alert instead of the last flight
  int keyRefresh = 3;  // picked, at most what the client offers
  // The server's first application-data sequence number after a handshake.
  std::uint32_t dataSequenceStart = 1;
  // The ServerHello's suite, to test a client that must refuse it.
  std::uint8_t bulk = 6;
  std::uint8_t mac = 3;
};

// What a handshake left, for tests that check the client's arithmetic.
struct Secrets {
  Bytes clientRandom, serverRandom;
  Bytes rsaSecret;  // the 20 bytes the client encrypted
  Bytes encryptedSecret;
  Bytes master;
  Bytes transcriptBeforeVerify;  // the messages a CertificateVerify signs
  Bytes certificateVerify;       // its signature
  bool clientCertificateVerified = false;
  Bytes clientFinished, serverFinished;
  int keyRefresh = 0;
  int handshakes = 0;
};

struct Datagram {
  bool fromClient;
  Bytes bytes;
};

class Gateway {
 public:
  static std::unique_ptr<Gateway> open(const Options& options, std::string* error);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  std::uint16_t port() const;  // host order; the address is 127.0.0.1
  void stop();

  // Commands, each acting on the current client.
  void sendAlert(std::uint8_t level, std::uint8_t description, bool goodChecksum, bool encrypted);
  void sendHelloRequest();
  void closeSession();  // a protected connection_close_notify
  void sendPlain(const Bytes& frame);  // a datagram as it stands
  void repeatNextRecord();             // the next echo goes out twice
  void garbleNextRecord();             // the next echo has a flipped byte
  void setOptions(const Options& options);

  Secrets secrets() const;
  std::vector<Datagram> log() const;
  std::vector<Bytes> echoed() const;  // application data received, in order
  void setObserver(std::function<void(const std::string&)> observer);
  std::string slavePath() const;  // "127.0.0.1:<port>", for the program loop

 private:
  struct Impl;
  explicit Gateway(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wtlsgw
