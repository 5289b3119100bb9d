#pragma once
// Handshake messages: the client's encoders and the decoders of what the
// server sends. Decoders take outside input: every length is checked, and
// a structure with bytes left over is refused.
#include <optional>

#include "wtlsc/bytes.h"

namespace wtlsc {

enum HandshakeType : std::uint8_t {
  kHelloRequest = 0,
  kClientHello = 1,
  kServerHello = 2,
  kCertificate = 11,
  kServerKeyExchange = 12,
  kCertificateRequest = 13,
  kServerHelloDone = 14,
  kCertificateVerify = 15,
  kClientKeyExchange = 16,
  kFinished = 20,
};

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kKeyExchangeRsa = 8;
constexpr std::uint8_t kBulk3DesCbcEde = 6;
constexpr std::uint8_t kMacSha = 3;
constexpr std::uint8_t kSequenceExplicit = 2;
constexpr std::uint8_t kCertificateX509 = 2;
constexpr std::size_t kRandomSize = 16;
constexpr std::size_t kRsaSecretSize = 20;
constexpr std::size_t kVerifyDataSize = 12;

// One handshake message (type, u16 length, body) in a record fragment;
// several may share one fragment.
struct Message {
  std::uint8_t type = 0;
  View body;
  View wire;  // type, length and body as received
};
std::optional<std::vector<Message>> splitMessages(View fragment);
Bytes encodeMessage(std::uint8_t type, View body);

Bytes encodeClientHello(View random, unsigned keyRefresh);

struct ServerHello {
  std::uint8_t version = 0;
  Bytes random;
  Bytes sessionId;
  std::uint8_t clientKeyId = 0;
  std::uint8_t bulk = 0;
  std::uint8_t mac = 0;
  std::uint8_t compression = 0;
  std::uint8_t sequenceMode = 0;
  std::uint8_t keyRefresh = 0;
};
std::optional<ServerHello> decodeServerHello(View body);

// The DER certificates of a Certificate message, in the order sent; entries
// of another format are refused.
std::optional<std::vector<Bytes>> decodeCertificates(View body);
Bytes encodeCertificates(const std::vector<Bytes>& ders);

// A CertificateRequest: the list of authorities (KeyExchangeIds) is read
// and checked for form only.
bool decodeCertificateRequest(View body);

Bytes encodeClientKeyExchange(View encryptedSecret);
Bytes encodeCertificateVerify(View signature);

}  // namespace wtlsc
