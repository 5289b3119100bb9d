// The gateway's server side. Byte handling is its own (a cursor over each
// datagram); the cryptography is libcrypto's: TLS1-PRF with SHA-1 for the
// PRF, EVP 3DES-CBC, HMAC-SHA-1, RSA decryption and raw PKCS#1 verification.
#include "wtlsgw/gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

namespace wtlsgw {
namespace {

// --- bytes -----------------------------------------------------------------

void be16(Bytes& b, unsigned v) {
  // Writes the value big-endian in two bytes; anything above 0xFFFF loses its upper bits. For
  // example, 0x1234 becomes 0x12 0x34.
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
void add(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A bounds-checked reader over one buffer. Once a read would pass the end, bad latches, and every
// later read returns 0 or an empty vector. Parsers can therefore read a whole structure and test
// bad once.
struct Cursor {
  const std::uint8_t* p;
  std::size_t n;
  bool bad = false;
  // This returns false once bad is set, even if k bytes would still fit.
  bool has(std::size_t k) {
    if (n < k) bad = true;
    return !bad;
  }
  unsigned byte() {
    if (!has(1)) return 0;
    --n;
    return *p++;
  }
  unsigned word() {
    // hi is read in its own statement so the two reads happen in order. With only one byte left,
    // the result is hi << 8 and bad is set.
    unsigned hi = byte();
    return (hi << 8) | byte();
  }
  // A short read consumes nothing and returns empty.
  Bytes bytes(std::size_t k) {
    if (!has(k)) return {};
    Bytes r(p, p + k);
    p += k;
    n -= k;
    return r;
  }
};

// --- libcrypto ---------------------------------------------------------------

Bytes prf(const Bytes& secret, const std::string& label, const Bytes& seed, std::size_t length) {
  // Derives length bytes with the KDF's TLS1-PRF. The label is put in front of the seed and passed
  // as the KDF's seed.
  Bytes out(length);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  Bytes fullSeed(label.begin(), label.end());
  add(fullSeed, seed);
  // Naming SHA1 as the digest makes the KDF use the single-hash P_SHA1 form, not the MD5/SHA-1
  // split.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<std::uint8_t*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, fullSeed.data(), fullSeed.size()),
      OSSL_PARAM_construct_end()};
  EVP_KDF_derive(kctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(kctx);
  EVP_KDF_free(kdf);
  return out;
}

Bytes hmac(const Bytes& key, const Bytes& data) {
  Bytes out(20);
  unsigned len = 20;
  HMAC(EVP_sha1(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}

Bytes sha1(const Bytes& data) {
  Bytes out(20);
  SHA1(data.data(), data.size(), out.data());
  return out;
}

Bytes des3(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  // Padding is off, so the input must already be a multiple of 8 bytes. seal pads it, and open
  // rejects other sizes. The output is sized one block larger, then cut to what the cipher
  // produced.
  Bytes out(in.size() + 8);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(c, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(c, 0);
  int n = 0, m = 0;
  EVP_CipherUpdate(c, out.data(), &n, in.data(), int(in.size()));
  EVP_CipherFinal_ex(c, out.data() + n, &m);
  EVP_CIPHER_CTX_free(c);
  out.resize(std::size_t(n + m));
  return out;
}

// --- records -------------------------------------------------------------------

struct Keys {
  // One key period's 20-byte MAC key, 24-byte cipher key and 8-byte IV. A period of -1 means
  // nothing is derived yet, so the first keysFor always derives.
  Bytes mac, key, iv;
  int period = -1;
};

// The keys for one direction of one session. They are re-derived from the master secret and both
// randoms whenever the sequence number enters a new key-refresh period.
struct Cipher {
  Bytes master, clientRandom, serverRandom;
  bool clientDirection = false;
  int refresh = 0;
  Keys k;
  void keysFor(unsigned seq) {
    // Clears the low refresh bits of seq. With refresh 3, seq 13 gives (13 >> 3) << 3 = 8, so
    // sequence numbers 8 to 15 share keys.
    const int start = int((seq >> refresh) << refresh);
    if (k.period == start) return;
    Bytes seed;
    be16(seed, unsigned(start));
    add(seed, serverRandom);
    add(seed, clientRandom);
    // The seed is the 2-byte period start, the server random, then the client random. The 52 bytes
    // are split 20 for the MAC, 24 for the key and 8 for the IV.
    Bytes block = prf(master, clientDirection ? "client expansion" : "server expansion", seed, 52);
    k.mac.assign(block.begin(), block.begin() + 20);
    k.key.assign(block.begin() + 20, block.begin() + 44);
    k.iv.assign(block.begin() + 44, block.end());
    k.period = start;
  }
  Bytes iv(unsigned seq) {
    Bytes v = k.iv;
    // XORs the sequence number into the period's IV: the high byte into even positions and the low
    // byte into odd ones. For seq 0x0102, bytes 0, 2, 4 and 6 get ^0x01 and the rest get ^0x02.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] ^= (i % 2 == 0) ? std::uint8_t(seq >> 8) : std::uint8_t(seq);
    return v;
  }
  Bytes macOver(std::uint8_t header, unsigned seq, const Bytes& plain) {
    // The MAC covers a 2-byte seq, the full header byte including its flag bits, a 2-byte length
    // and the plaintext. So callers must pass the header exactly as it goes on the wire.
    Bytes in;
    be16(in, seq);
    in.push_back(header);
    be16(in, unsigned(plain.size()));
    add(in, plain);
    return hmac(k.mac, in);
  }
  Bytes seal(std::uint8_t header, unsigned seq, const Bytes& plain) {
    keysFor(seq);
    Bytes body = plain;
    add(body, macOver(header, seq, plain));
    // Chooses pad so that body plus pad plus the length byte is a multiple of 8. For plain of 5
    // bytes, the body is 25 and (8 - 26 % 8) % 8 = 6, so seven bytes of value 6 are appended,
    // giving 32.
    const std::size_t pad = (8 - (body.size() + 1) % 8) % 8;
    body.insert(body.end(), pad + 1, std::uint8_t(pad));
    return des3(true, k.key, iv(seq), body);
  }
  std::optional<Bytes> open(std::uint8_t header, unsigned seq, const Bytes& sealed) {
    // Under 24 bytes there is no room for a 20-byte MAC and the length byte in whole blocks.
    if (sealed.size() < 24 || sealed.size() % 8) return std::nullopt;
    keysFor(seq);
    Bytes body = des3(false, k.key, iv(seq), sealed);
    const std::size_t pad = body.back();
    // The last byte is the pad count. pad + 21 must fit, for the pad, the length byte and the MAC.
    if (pad + 21 > body.size()) return std::nullopt;
    for (std::size_t i = 0; i < pad; ++i)
      if (body[body.size() - 2 - i] != pad) return std::nullopt;
    // For example, 32 decrypted bytes with pad 6 leave 32 - 1 - 6 - 20 = 5 plaintext bytes.
    const std::size_t len = body.size() - 1 - pad - 20;
    Bytes plain(body.begin(), body.begin() + long(len));
    Bytes mac(body.begin() + long(len), body.begin() + long(len) + 20);
    if (mac != macOver(header, seq, plain)) return std::nullopt;
    return plain;
  }
};

// seq is 0 when the header lacks 0x40. wire keeps the record's exact received bytes for the alert
// checksum.
struct InRecord {
  std::uint8_t header;
  unsigned seq;
  Bytes fragment;
  Bytes wire;
};

// Splits a datagram into records. Bit 0x40 of the header means a 2-byte seq follows; bit 0x80
// means a 2-byte length follows. Without 0x80, the record runs to the end of the datagram. A
// truncated record ends parsing and is dropped, while earlier records are kept.
std::vector<InRecord> records(const Bytes& d) {
  std::vector<InRecord> out;
  Cursor c{d.data(), d.size()};
  while (c.n > 0 && !c.bad) {
    const std::uint8_t* start = c.p;
    InRecord r;
    r.header = std::uint8_t(c.byte());
    r.seq = (r.header & 0x40) ? c.word() : 0;
    const std::size_t len = (r.header & 0x80) ? c.word() : c.n;
    r.fragment = c.bytes(len);
    if (c.bad) break;
    r.wire.assign(start, c.p);
    out.push_back(std::move(r));
  }
  return out;
}

Bytes checksum(const Bytes& wire) {
  Bytes c(4, 0);
  // XORs each byte into one of four lanes by its position mod 4. For example, {1,2,3,4,5} gives
  // {1^5, 2, 3, 4}.
  for (std::size_t i = 0; i < wire.size(); ++i) c[i % 4] ^= wire[i];
  return c;
}

Bytes message(std::uint8_t type, const Bytes& body) {
  // Frames a handshake message as a type byte, a 2-byte body length and the body.
  Bytes m{type};
  be16(m, unsigned(body.size()));
  add(m, body);
  return m;
}

// The n and e of the server's key, without leading zeros.
void rsaNumbers(EVP_PKEY* key, Bytes& n, Bytes& e) {
  // BN_bn2bin writes big-endian bytes of exactly BN_num_bytes length. These go into the pre-master
  // block in ClientKeyExchange handling.
  BIGNUM* bn = nullptr;
  BIGNUM* be = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &bn);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &be);
  n.resize(std::size_t(BN_num_bytes(bn)));
  e.resize(std::size_t(BN_num_bytes(be)));
  BN_bn2bin(bn, n.data());
  BN_bn2bin(be, e.data());
  BN_free(bn);
  BN_free(be);
}

}  // namespace

// Holds all server state. The socket thread locks mu for each datagram, and every public command
// locks it too, so the two never interleave. observer runs with mu held, so calling back into the
// Gateway from it would block on that same mutex.
struct Gateway::Impl {
  Options opt;
  EVP_PKEY* key = nullptr;
  int fd = -1;
  int wake = -1;
  std::uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mu;
  std::function<void(const std::string&)> observer;
  std::vector<Datagram> log;
  std::vector<Bytes> echoed;
  Secrets secrets;
  // Counts every client datagram, including those ignored while silent; it is compared against
  // silentFrom.
  int received = 0;       // datagrams from the client
  // Counts datagrams that carried at least one handshake message. It is the key looked up in
  // appDataBefore.
  int handshakeDatagrams = 0;
  // Each received datagram overwrites this address, so replies and commands go to the latest
  // sender.
  sockaddr_in client{};
  bool haveClient = false;

  // Session.
  unsigned txSeq = 0;
  // A null tx or rx means records are sent or accepted in the clear.
  std::unique_ptr<Cipher> tx, rx, pendingRx, pendingTx;
  Bytes transcript;
  Bytes lastReceived;  // the last record from the client, for checksums
  bool clientCertSent = false;
  Bytes clientCertDer;
  bool inHandshake = false;
  // One-shot flags; the next echo consumes them.
  bool repeatNext = false, garbleNext = false;

  void note(const std::string& s) {
    if (observer) observer(s);
  }

  void sendDatagram(const Bytes& d) {
    // Nothing is sent or logged until some client has sent a datagram.
    if (!haveClient) return;
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
    log.push_back({false, d});
  }

  void appendRecord(Bytes& d, std::uint8_t type, const Bytes& content) {
    // Every record carries both the seq and the length, hence 0xC0. With tx set, 0x20 is added
    // before sealing, so the MAC covers the final header. txSeq advances either way.
    const unsigned seq = txSeq++;
    std::uint8_t header = std::uint8_t(type | 0xC0);
    Bytes fragment = content;
    if (tx) {
      header |= 0x20;
      fragment = tx->seal(header, seq, content);
    }
    d.push_back(header);
    be16(d, seq);
    be16(d, unsigned(fragment.size()));
    add(d, fragment);
  }

  void alert(std::uint8_t level, std::uint8_t description, bool goodChecksum, bool encrypted) {
    Bytes content{level, description};
    // The checksum covers the last accepted client record. A bad checksum is replaced by a fixed
    // value.
    Bytes sum = checksum(lastReceived);
    if (!goodChecksum) sum = {0xDE, 0xAD, 0xBE, 0xEF};
    add(content, sum);
    Bytes d;
    std::unique_ptr<Cipher> keep;
    // A clear alert during a session moves tx aside so appendRecord does not seal it, then
    // restores it afterwards. The sequence number is still used up.
    if (!encrypted) keep = std::move(tx);
    appendRecord(d, 2, content);
    if (keep) tx = std::move(keep);
    sendDatagram(d);
  }

  // Drops keys, the transcript and the sequence so the next ClientHello starts from seq 0. secrets
  // is kept so tests can read it after a failure.
  void resetSession() {
    txSeq = 0;
    tx.reset();
    rx.reset();
    pendingRx.reset();
    pendingTx.reset();
    transcript.clear();
    clientCertSent = false;
    inHandshake = false;
  }

  // Both directions use the same master and randoms, and clientDirection only picks the label.
  // secrets must already hold this handshake's master when this is called.
  std::unique_ptr<Cipher> cipher(bool clientDirection) {
    auto c = std::make_unique<Cipher>();
    c->master = secrets.master;
    c->clientRandom = secrets.clientRandom;
    c->serverRandom = secrets.serverRandom;
    c->clientDirection = clientDirection;
    c->refresh = secrets.keyRefresh;
    return c;
  }

  void onClientHello(const Bytes& msgWire, const Bytes& body) {
    Cursor c{body.data(), body.size()};
    // Every field is read before bad is checked, so any short field makes the whole hello ignored
    // without a reply.
    const unsigned version = c.byte();
    Bytes random = c.bytes(16);
    c.bytes(c.byte());  // session id
    Bytes keyIds = c.bytes(c.word());
    c.bytes(c.word());  // trusted keys
    Bytes suites = c.bytes(c.byte());
    c.bytes(c.byte());  // compression
    c.byte();           // sequence mode
    const unsigned refresh = c.byte();
    if (c.bad || version != 1) {
      note("bad ClientHello");
      return;
    }
    // The index of the RSA entry among the client's key exchanges.
    int index = 0, rsaIndex = 0;
    // Walks the key-exchange entries: a suite byte, then a parameter byte followed by a
    // length-prefixed block when it is 255. Then an identifier type byte decides the shape: 1
    // reads 2 bytes and a length-prefixed block, 2 or 255 read a length-prefixed block, 254 reads
    // 20 bytes, and others read nothing.
    Cursor k{keyIds.data(), keyIds.size()};
    while (k.n > 0 && !k.bad) {
      ++index;
      const unsigned suite = k.byte();
      if (k.byte() == 255) k.bytes(k.word());
      switch (k.byte()) {
        case 1: k.word(); k.bytes(k.byte()); break;
        case 2: case 255: k.bytes(k.byte()); break;
        case 254: k.bytes(20); break;
        default: break;
      }
      // rsaIndex is the 1-based position of the first entry with suite 8. For suites 5, 8 and 8 it
      // is 2.
      if (suite == 8 && !rsaIndex) rsaIndex = index;
    }
    if (!rsaIndex) {
      note("no RSA key exchange offered");
      return;
    }
    // The transcript restarts with the ClientHello exactly as received.
    transcript = msgWire;
    secrets.clientRandom = random;
    secrets.serverRandom.resize(16);
    RAND_bytes(secrets.serverRandom.data(), 16);
    const auto now = static_cast<std::uint32_t>(::time(nullptr));
    // The first 4 random bytes are replaced by the current Unix time, big-endian; the other 12
    // stay random.
    for (int i = 0; i < 4; ++i) secrets.serverRandom[std::size_t(i)] = std::uint8_t(now >> (24 - 8 * i));
    // The server takes the smaller of the client's offer and the option; a client offer of 5 with
    // option 3 gives 3.
    secrets.keyRefresh = int(std::min<unsigned>(refresh, unsigned(opt.keyRefresh)));
    // The body is: version 1, the random, an empty session id, the chosen key-exchange index, bulk
    // and mac from the options, two fixed bytes, and the refresh.
    Bytes hello{1};
    add(hello, secrets.serverRandom);
    hello.push_back(0);  // no session kept
    hello.push_back(std::uint8_t(rsaIndex));
    hello.push_back(opt.bulk);
    hello.push_back(opt.mac);
    hello.push_back(0);
    hello.push_back(2);
    hello.push_back(std::uint8_t(secrets.keyRefresh));
    Bytes certs;
    for (const Bytes& der : opt.chain) {
      // Each certificate is tagged 2 with a 2-byte length, and the whole list gets a 2-byte
      // length.
      certs.push_back(2);
      be16(certs, unsigned(der.size()));
      add(certs, der);
    }
    Bytes certBody;
    be16(certBody, unsigned(certs.size()));
    add(certBody, certs);
    std::vector<Bytes> msgs = {message(2, hello), message(11, certBody)};
    if (opt.requireClientCertificate) msgs.push_back(message(13, Bytes{0, 0}));
    msgs.push_back(message(14, {}));
    Bytes d;
    // The whole flight goes in one datagram as separate clear records. Each message is added to
    // the transcript as it is appended.
    for (const Bytes& m : msgs) {
      add(transcript, m);
      appendRecord(d, 3, m);
    }
    // This is set before sending, since sendDatagram does nothing without a client.
    inHandshake = true;
    sendDatagram(d);
  }

  // The client's flight: its messages are hashed as they come; the
  // ChangeCipherSpec switches the receive keys for the Finished.
  void onClientMessage(const Bytes& msgWire, std::uint8_t type, const Bytes& body) {
    Cursor c{body.data(), body.size()};
    switch (type) {
      case 11: {
        // Only the first certificate's DER is kept, after skipping its 1-byte tag.
        Bytes list = c.bytes(c.word());
        clientCertSent = !list.empty();
        if (clientCertSent) {
          Cursor l{list.data(), list.size()};
          l.byte();
          clientCertDer = l.bytes(l.word());
        }
        add(transcript, msgWire);
        break;
      }
      case 16: {
        // Accepts the ciphertext with or without a 2-byte length prefix. A 130-byte body starting
        // 0x00 0x80 gives 128 bytes of ciphertext.
        Bytes encrypted = body.size() >= 2 && ((unsigned(body[0]) << 8) | body[1]) == body.size() - 2
                              ? Bytes(body.begin() + 2, body.end())
                              : body;
        secrets.encryptedSecret = encrypted;
        Bytes secret(512);
        std::size_t outLen = secret.size();
        EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_decrypt_init(pc);
        EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING);
        const bool ok = EVP_PKEY_decrypt(pc, secret.data(), &outLen, encrypted.data(), encrypted.size()) == 1;
        EVP_PKEY_CTX_free(pc);
        secret.resize(ok ? outLen : 0);
        // Only a 20-byte secret whose first byte is 1 is used.
        if (!ok || secret.size() != 20 || secret[0] != 1) {
          // Go on with a random secret: the failure shows as a Finished mismatch.
          note("client secret unusable");
          secret.resize(20);
          RAND_bytes(secret.data(), 20);
        }
        secrets.rsaSecret = secret;
        Bytes n, e;
        rsaNumbers(key, n, e);
        // The pre-master block is the secret, a 2-byte e length, e, a 2-byte n length, then n. The
        // master is 20 bytes of PRF over client random followed by server random.
        Bytes pre = secret;
        be16(pre, unsigned(e.size()));
        add(pre, e);
        be16(pre, unsigned(n.size()));
        add(pre, n);
        Bytes seed = secrets.clientRandom;
        add(seed, secrets.serverRandom);
        secrets.master = prf(pre, "master secret", seed, 20);
        add(transcript, msgWire);
        // This snapshot includes the ClientKeyExchange, which is exactly what case 15 hashes
        // before adding its own message.
        secrets.transcriptBeforeVerify = transcript;
        break;
      }
      case 15: {
        Bytes sig = c.bytes(c.word());
        secrets.certificateVerify = sig;
        // With no certificate received, the DER is empty, parsing yields null and ok stays false.
        const std::uint8_t* p = clientCertDer.data();
        X509* cert = d2i_X509(nullptr, &p, long(clientCertDer.size()));
        EVP_PKEY* pub = cert ? X509_get_pubkey(cert) : nullptr;
        bool ok = false;
        if (pub) {
          EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new(pub, nullptr);
          EVP_PKEY_verify_init(pc);
          EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING);
          const Bytes digest = sha1(transcript);
          // No signature digest is set, so this compares the PKCS#1-unpadded block directly
          // against the 20-byte SHA-1 of the transcript.
          ok = EVP_PKEY_verify(pc, sig.data(), sig.size(), digest.data(), digest.size()) == 1;
          EVP_PKEY_CTX_free(pc);
        }
        // EVP_PKEY_free and X509_free accept null.
        EVP_PKEY_free(pub);
        X509_free(cert);
        secrets.clientCertificateVerified = ok;
        note(ok ? "certificate verify good" : "certificate verify BAD");
        add(transcript, msgWire);
        break;
      }
      case 20: {
        // The expected value uses the transcript without this Finished. Finished is added only
        // after it passes, ahead of the server's own hash.
        const Bytes expected = prf(secrets.master, "client finished", sha1(transcript), 12);
        secrets.clientFinished = body;
        if (body != expected) {
          note("client Finished mismatch");
          alert(3, 40, true, true);
          resetSession();
          return;
        }
        // The refusal uses the same encrypted fatal alert as a mismatch, then drops the session.
        if (opt.refuseAtFinished || (opt.requireClientCertificate && !(clientCertSent && secrets.clientCertificateVerified))) {
          note("no client certificate");
          alert(3, 40, true, true);
          resetSession();
          return;
        }
        add(transcript, msgWire);
        const Bytes serverFinished = prf(secrets.master, "server finished", sha1(transcript), 12);
        secrets.serverFinished = serverFinished;
        Bytes d;
        // ChangeCipherSpec goes out clear because tx is installed only after it. The Finished is
        // then sealed at seq 0, and data continues from dataSequenceStart, with 0 raised to 1.
        appendRecord(d, 1, Bytes{1});
        tx = cipher(false);
        txSeq = 0;
        appendRecord(d, 3, message(20, serverFinished));
        txSeq = std::max<unsigned>(1, opt.dataSequenceStart);
        inHandshake = false;
        ++secrets.handshakes;
        // The configured fixed datagrams leave ahead of this final flight.
        sendE4Junk();
        sendDatagram(d);
        break;
      }
      default:
        // Unknown types leave the transcript untouched.
        note("unexpected handshake message");
    }
  }

  void sendE4Junk() {
    // Sends the fixed datagram as many times as configured for the current handshake-datagram
    // count. It bypasses appendRecord, so txSeq and tx are unchanged.
    auto it = opt.appDataBefore.find(handshakeDatagrams);
    if (it == opt.appDataBefore.end()) return;
    for (int i = 0; i < it->second; ++i) sendDatagram(Bytes{0xE4, 0xFF, 0xF0, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8});
  }

  void onDatagram(const Bytes& d) {
    log.push_back({true, d});
    ++received;
    // Every datagram is logged first. With silentFrom 3, datagrams 1 and 2 are answered, and
    // datagram 3 onward is logged but not answered.
    if (opt.silentFrom > 0 && received >= opt.silentFrom) return;
    bool handshakeSeen = false;
    for (InRecord& r : records(d)) {
      const unsigned type = r.header & 0x0F;
      Bytes content = r.fragment;
      if (r.header & 0x20) {
        Cipher* c = rx.get();
        // Encrypted records are skipped while no rx exists, and records failing their MAC are
        // skipped too. Neither updates lastReceived.
        if (!c) continue;
        auto plain = c->open(r.header, r.seq, r.fragment);
        if (!plain) {
          note("client record failed its MAC");
          continue;
        }
        content = *plain;
      } else if (type == 3 && !content.empty() && content[0] == 1) {
        // A clear ClientHello starts a new session.
        resetSession();
      }
      lastReceived = r.wire;
      if (type == 1) {
        // Later records in the same datagram, such as the Finished, are opened with this new rx.
        rx = cipher(true);
        continue;
      }
      if (type == 2) {
        note("alert from client");
        // Only a description byte of 0 or 1 resets the session.
        if (content.size() >= 2 && content[1] <= 1) resetSession();
        continue;
      }
      if (type == 4) {
        echoed.push_back(content);
        Bytes out;
        appendRecord(out, 4, content);
        if (garbleNext) {
          // Flips bit 0x40 of the byte third from the end.
          out[out.size() - 3] ^= 0x40;
          garbleNext = false;
        }
        sendDatagram(out);
        if (repeatNext) {
          // The repeat is byte-identical, with the same sequence number.
          sendDatagram(out);
          repeatNext = false;
        }
        continue;
      }
      if (type != 3) continue;
      Cursor m{content.data(), content.size()};
      // One record may carry several handshake messages. Each is kept with its exact wire bytes
      // for the transcript.
      while (m.n > 0 && !m.bad) {
        const std::uint8_t* start = m.p;
        const std::uint8_t mt = std::uint8_t(m.byte());
        Bytes body = m.bytes(m.word());
        if (m.bad) break;
        Bytes wire(start, m.p);
        // The datagram counter rises once per datagram. When its first message is a ClientHello,
        // the configured datagrams go out before the server's first flight.
        if (!handshakeSeen) {
          handshakeSeen = true;
          ++handshakeDatagrams;
          if (mt == 1) sendE4Junk();
        }
        if (mt == 1)
          onClientHello(wire, body);
        else
          onClientMessage(wire, mt, body);
      }
    }
  }

  // Any event on the eventfd ends the thread, and stop writes to it. The lock is held only while
  // one datagram is processed.
  void run() {
    for (;;) {
      pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents) return;
      Bytes buf(65536);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      buf.resize(std::size_t(n));
      std::lock_guard<std::mutex> g(mu);
      client = from;
      haveClient = true;
      onDatagram(buf);
    }
  }
};

// The key is parsed from PEM without a password. Binding port 0 lets the system pick a free
// loopback port, which getsockname reads back.
std::unique_ptr<Gateway> Gateway::open(const Options& options, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->opt = options;
  BIO* b = BIO_new_mem_buf(options.keyPem.data(), int(options.keyPem.size()));
  impl->key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (!impl->key || options.chain.empty()) {
    if (error) *error = "no server key or certificate";
    return nullptr;
  }
  impl->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (impl->fd < 0 || ::bind(impl->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(impl->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (error) *error = "cannot bind a loopback UDP socket";
    return nullptr;
  }
  impl->port = ntohs(a.sin_port);
  impl->wake = ::eventfd(0, EFD_CLOEXEC);
  Impl* raw = impl.get();
  // The thread gets a raw pointer; this is valid because the destructor joins the thread before
  // impl_ is freed.
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Gateway>(new Gateway(std::move(impl)));
}

Gateway::Gateway(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stop runs first so the thread no longer uses fd or key when they are closed.
Gateway::~Gateway() {
  stop();
  if (impl_->fd >= 0) ::close(impl_->fd);
  if (impl_->wake >= 0) ::close(impl_->wake);
  EVP_PKEY_free(impl_->key);
}

void Gateway::stop() {
  // A second call finds the thread already joined and returns.
  if (!impl_->thread.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(impl_->wake, &one, sizeof one);
  impl_->thread.join();
}

std::uint16_t Gateway::port() const { return impl_->port; }
std::string Gateway::slavePath() const { return "127.0.0.1:" + std::to_string(impl_->port); }

// Every command locks mu, so it runs between datagrams and never during one.
void Gateway::sendAlert(std::uint8_t level, std::uint8_t description, bool goodChecksum, bool encrypted) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->alert(level, description, goodChecksum, encrypted);
}

void Gateway::sendHelloRequest() {
  std::lock_guard<std::mutex> g(impl_->mu);
  Bytes d;
  // Message type 0 with an empty body is sealed when a session's tx is active.
  impl_->appendRecord(d, 3, message(0, {}));
  impl_->sendDatagram(d);
}

void Gateway::closeSession() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->alert(2, 0, true, true);
  // The encrypted alert uses the old keys; after the reset, the next records go out clear.
  impl_->resetSession();
}

void Gateway::sendPlain(const Bytes& frame) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->sendDatagram(frame);
}

void Gateway::repeatNextRecord() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->repeatNext = true;
}
void Gateway::garbleNextRecord() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->garbleNext = true;
}
// Only these fields change; key, bulk and mac keep their values from open. An empty chain keeps
// the current one.
void Gateway::setOptions(const Options& options) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->opt.silentFrom = options.silentFrom;
  impl_->opt.appDataBefore = options.appDataBefore;
  impl_->opt.requireClientCertificate = options.requireClientCertificate;
  impl_->opt.refuseAtFinished = options.refuseAtFinished;
  impl_->opt.keyRefresh = options.keyRefresh;
  impl_->opt.dataSequenceStart = options.dataSequenceStart;
  if (!options.chain.empty()) impl_->opt.chain = options.chain;
}

// Returns a copy taken under the lock, so it stays consistent while handshakes continue.
Secrets Gateway::secrets() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->secrets;
}
std::vector<Datagram> Gateway::log() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->log;
}
std::vector<Bytes> Gateway::echoed() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->echoed;
}
void Gateway::setObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->observer = std::move(observer);
}

}  // namespace wtlsgw
