#include "wtlsc/messages.h"

namespace wtlsc {

std::optional<std::vector<Message>> splitMessages(View fragment) {
  std::vector<Message> out;
  Reader r(fragment);
  while (r.left() > 0) {
    const std::size_t start = r.pos();
    Message m;
    m.type = static_cast<std::uint8_t>(r.u8());
    m.body = r.vec16();
    if (!r.ok()) return std::nullopt;
    m.wire = fragment.subspan(start, r.pos() - start);
    out.push_back(m);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Bytes encodeMessage(std::uint8_t type, View body) {
  Bytes b;
  put8(b, type);
  put16(b, static_cast<unsigned>(body.size()));
  putBytes(b, body);
  return b;
}

Bytes encodeClientHello(View random, unsigned keyRefresh) {
  Bytes b;
  put8(b, kVersion);
  putBytes(b, random);
  put8(b, 0);  // no session offered: nothing is resumed
  // client_key_ids: RSA, no parameters, null identifier.
  put16(b, 3);
  put8(b, kKeyExchangeRsa);
  put8(b, 0);
  put8(b, 0);
  put16(b, 0);  // trusted_key_ids: none named
  put8(b, 2);
  put8(b, kBulk3DesCbcEde);
  put8(b, kMacSha);
  put8(b, 1);  // compression methods: null
  put8(b, 0);
  put8(b, kSequenceExplicit);
  put8(b, keyRefresh);
  return encodeMessage(kClientHello, b);
}

std::optional<ServerHello> decodeServerHello(View body) {
  Reader r(body);
  ServerHello h;
  h.version = static_cast<std::uint8_t>(r.u8());
  View random = r.take(kRandomSize);
  View id = r.vec8();
  h.clientKeyId = static_cast<std::uint8_t>(r.u8());
  h.bulk = static_cast<std::uint8_t>(r.u8());
  h.mac = static_cast<std::uint8_t>(r.u8());
  h.compression = static_cast<std::uint8_t>(r.u8());
  h.sequenceMode = static_cast<std::uint8_t>(r.u8());
  h.keyRefresh = static_cast<std::uint8_t>(r.u8());
  if (!r.done() || id.size() > 8) return std::nullopt;
  h.random.assign(random.begin(), random.end());
  h.sessionId.assign(id.begin(), id.end());
  return h;
}

std::optional<std::vector<Bytes>> decodeCertificates(View body) {
  Reader r(body);
  View list = r.vec16();
  if (!r.done()) return std::nullopt;
  Reader l(list);
  std::vector<Bytes> out;
  while (l.left() > 0) {
    if (l.u8() != kCertificateX509) return std::nullopt;
    View der = l.vec16();
    if (!l.ok() || der.empty()) return std::nullopt;
    out.emplace_back(der.begin(), der.end());
  }
  if (!l.ok()) return std::nullopt;
  return out;
}

Bytes encodeCertificates(const std::vector<Bytes>& ders) {
  Bytes list;
  for (const Bytes& d : ders) {
    put8(list, kCertificateX509);
    put16(list, static_cast<unsigned>(d.size()));
    putBytes(list, d);
  }
  Bytes b;
  put16(b, static_cast<unsigned>(list.size()));
  putBytes(b, list);
  return encodeMessage(kCertificate, b);
}

namespace {

bool readIdentifier(Reader& r) {
  switch (r.u8()) {
    case 0:
      return r.ok();
    case 1:
      r.u16();
      r.vec8();
      return r.ok();
    case 2:
    case 255:
      r.vec8();
      return r.ok();
    case 254:
      r.take(20);
      return r.ok();
    default:
      return false;
  }
}

}  // namespace

bool decodeCertificateRequest(View body) {
  Reader r(body);
  View list = r.vec16();
  if (!r.done()) return false;
  Reader l(list);
  while (l.left() > 0) {
    l.u8();  // key exchange suite
    if (l.u8() == 255) l.vec16();
    if (!readIdentifier(l)) return false;
  }
  return l.ok();
}

Bytes encodeClientKeyExchange(View encryptedSecret) {
  Bytes b;
  put16(b, static_cast<unsigned>(encryptedSecret.size()));
  putBytes(b, encryptedSecret);
  return encodeMessage(kClientKeyExchange, b);
}

Bytes encodeCertificateVerify(View signature) {
  Bytes b;
  put16(b, static_cast<unsigned>(signature.size()));
  putBytes(b, signature);
  return encodeMessage(kCertificateVerify, b);
}

}  // namespace wtlsc
