// The client session: the handshake as a small state machine driven by
// WTLS_do_handshake, and the record layer under WTLS_read and WTLS_write.
// Every record from the peer is checked before it changes any state: form,
// MAC and padding, then its sequence number against the replay window.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "context.h"
#include "plat/entropy.h"
#include "plat/walltime.h"
#include "vumo/digest.h"
#include "vumo/keys.h"
#include "vumo/rsa.h"
#include "vumo/x509.h"
#include "wtlsc/prf.h"

namespace wtlsc {

namespace {

// Records kept back for the renegotiation: a ClientHello, a certificate,
// the key exchange, the verify and the ChangeCipherSpec all need numbers of
// the old keys.
constexpr std::uint32_t kSequenceReserve = 8;
constexpr std::uint32_t kLastSequence = 0xFFFF;
constexpr std::size_t kMaxDatagram = 65536;
constexpr std::size_t kSentChecksumsKept = 8;

enum Expect { kExpectServerHello, kExpectCertificate, kExpectRequestOrDone, kExpectChangeCipher, kExpectFinished };

Bytes sha1(View data) {
  Bytes d(VUMO_SHA1_LENGTH);
  Vumo_sha1Digest(nullptr, data.data(), static_cast<std::uint32_t>(data.size()), d.data());
  return d;
}

// Big-endian number without leading zero bytes.
View trimmed(const Vumo_item& it) {
  std::int32_t i = 0;
  while (i < it.length - 1 && it.data[i] == 0) ++i;
  return View(it.data + i, std::size_t(it.length - i));
}

}  // namespace

bool Direction::seen(std::uint16_t seq) const {
  if (!any) return false;
  if (seq > highest) return false;
  const unsigned back = highest - seq;
  return back >= 32 || (window & (1u << back)) != 0;
}

void Direction::mark(std::uint16_t seq) {
  if (!any) {
    any = true;
    highest = seq;
    window = 1;
    return;
  }
  if (seq > highest) {
    const unsigned shift = seq - highest;
    window = shift >= 32 ? 1 : (window << shift) | 1;
    highest = seq;
  } else {
    window |= 1u << (highest - seq);
  }
}

namespace {

class Engine {
 public:
  explicit Engine(WTLS& s) : s_(s) {}

  int fail(int errorClass, int reason) {
    s_.error = errorClass;
    s_.reason = reason;
    return -1;
  }
  int fatal(int reason, std::uint8_t alert) {
    sendAlert(kAlertFatal, alert);
    setState(WTLS_ST_FAILED);
    clearHandshake();
    return fail(WTLS_ERROR_PROTOCOL, reason);
  }
  void setState(int state) {
    if (s_.state == state) return;
    s_.state = state;
    if (s_.stateCb) s_.stateCb(state, s_.stateArg);
    s_.ctx->lib->debugLine("wtls: state 0x%02x", state);
  }

  // Sends records as one datagram; false when the I/O object refused it.
  bool sendRecords(const std::vector<std::pair<std::uint8_t, Bytes>>& plain) {
    Bytes datagram;
    for (const auto& [type, content] : plain) {
      if (!appendOne(datagram, type, content)) return false;
    }
    return send(datagram);
  }

  bool appendOne(Bytes& datagram, std::uint8_t type, View content) {
    if (s_.tx.next > kLastSequence) return false;
    const auto seq = static_cast<std::uint16_t>(s_.tx.next++);
    std::uint8_t header = type | kSequenceBit | kLengthBit;
    const std::size_t start = datagram.size();
    if (s_.tx.cipher) {
      header |= kCipherBit;
      Bytes protectedFragment = s_.tx.cipher->protect(header, seq, content);
      appendRecord(datagram, header, seq, protectedFragment);
    } else {
      appendRecord(datagram, header, seq, content);
    }
    const View wire(datagram.data() + start, datagram.size() - start);
    s_.sentChecksums.push_back(recordChecksum(wire));
    if (s_.sentChecksums.size() > kSentChecksumsKept) s_.sentChecksums.pop_front();
    if (s_.recordCb) s_.recordCb(1, header, seq, static_cast<int>(wire.size()), s_.recordArg);
    if (type == kHandshake && s_.msgCb && content.size() >= 3)
      s_.msgCb(1, content[0], static_cast<int>(content.size() - 3), s_.msgArg);
    return true;
  }

  bool send(const Bytes& datagram) {
    if (!s_.writer) return false;
    const int n = BIO_write(s_.writer, datagram.data(), static_cast<int>(datagram.size()));
    return n == static_cast<int>(datagram.size());
  }

  void sendAlert(std::uint8_t level, std::uint8_t description) {
    Bytes fragment = {level, description};
    fragment.insert(fragment.end(), s_.lastReceivedChecksum.begin(), s_.lastReceivedChecksum.end());
    Bytes datagram;
    if (appendOne(datagram, kAlert, fragment)) send(datagram);
  }

  // Takes one datagram from the I/O object into the record queue: 1 taken,
  // 0 nothing there (want read), -1 the object failed.
  int takeDatagram() {
    if (!s_.reader) return -1;
    Bytes buffer(kMaxDatagram);
    const int n = BIO_read(s_.reader, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) return BIO_should_retry(s_.reader) || n == 0 ? 0 : -1;
    buffer.resize(std::size_t(n));
    auto records = splitRecords(buffer);
    if (!records) {
      s_.ctx->lib->debugLine("wtls: malformed datagram of %d bytes dropped", n);
      return 1;
    }
    for (const Record& r : *records) s_.records.emplace_back(r.wire.begin(), r.wire.end());
    return 1;
  }

  // Outcome of one record.
  enum class Got { Nothing, Data, Handshake, Closed, AlertFailure, HelloRequest, Failed };

  Got handleRecord(const Bytes& wire) {
    auto parsed = splitRecords(wire);
    if (!parsed || parsed->size() != 1) return Got::Nothing;
    const Record& r = parsed->front();
    if (s_.recordCb) s_.recordCb(0, r.header, r.sequence, static_cast<int>(wire.size()), s_.recordArg);
    Bytes content;
    if (r.protectedRecord()) {
      if (!s_.rx.cipher) return Got::Nothing;
      auto plain = s_.rx.cipher->unprotect(r.header, r.sequence, r.fragment);
      if (!plain) {
        s_.ctx->lib->debugLine("wtls: record %u failed its MAC or padding check, dropped", unsigned(r.sequence));
        return Got::Nothing;
      }
      content = std::move(*plain);
    } else {
      // Once keys are in use only alerts may come clear (a peer that lost
      // our keys); their checksum is checked below.
      if (s_.rx.cipher && r.type() != kAlert) return Got::Nothing;
      content.assign(r.fragment.begin(), r.fragment.end());
    }
    if (s_.rx.seen(r.sequence)) {
      s_.ctx->lib->debugLine("wtls: repeated record %u dropped", unsigned(r.sequence));
      return Got::Nothing;
    }
    if (r.type() == kAlert) return handleAlert(r, content);
    // A number is taken only by a record that passed its checks: one that
    // is refused must not make the real record of that number look repeated.
    Got g = Got::Nothing;
    switch (r.type()) {
      case kApplicationData:
        // Data is the peer's only under its keys: clear data (before its
        // ChangeCipherSpec, or a forger's) is refused.
        if (!r.protectedRecord()) {
          ++s_.protocolErrors;
          s_.ctx->lib->debugLine("wtls: clear application data %u refused", unsigned(r.sequence));
          return Got::Nothing;
        }
        if (content.empty()) return Got::Nothing;
        s_.data.push_back(std::move(content));
        g = Got::Data;
        break;
      case kChangeCipherSpec:
        if (s_.expect != kExpectChangeCipher || content.size() != 1 || content[0] != 1) return unexpected();
        s_.lastReceivedChecksum = recordChecksum(r.wire);
        s_.rx.reset(std::move(s_.pendingRx));
        s_.expect = kExpectFinished;
        return Got::Handshake;
      case kHandshake:
        // A fatal alert in answer names this record.
        s_.lastReceivedChecksum = recordChecksum(r.wire);
        g = handleHandshake(content);
        if (g == Got::Failed) return g;
        break;
      default:
        return Got::Nothing;
    }
    s_.rx.mark(r.sequence);
    s_.lastReceivedChecksum = recordChecksum(r.wire);
    return g;
  }

  Got unexpected() {
    fatal(WTLS_R_UNEXPECTED_MESSAGE, kUnexpectedMessage);
    return Got::Failed;
  }

  Got handleAlert(const Record& r, const Bytes& content) {
    if (content.size() != 6) return Got::Nothing;
    const std::array<std::uint8_t, 4> sum = {content[2], content[3], content[4], content[5]};
    bool matches = false;
    for (const auto& c : s_.sentChecksums) matches |= c == sum;
    if (!matches && !r.protectedRecord()) {
      // A clear alert is not authenticated: only its checksum ties it to
      // this exchange.
      s_.ctx->lib->debugLine("wtls: clear alert with a foreign checksum dropped");
      return Got::Nothing;
    }
    s_.rx.mark(r.sequence);
    s_.lastReceivedChecksum = recordChecksum(r.wire);
    const std::uint8_t level = content[0], description = content[1];
    s_.ctx->lib->debugLine("wtls: alert level %u description %u received", level, description);
    if (description == kConnectionCloseNotify || description == kSessionCloseNotify) {
      setState(WTLS_ST_CLOSED_BY_PEER);
      clearHandshake();
      return Got::Closed;
    }
    if (level == kAlertWarning) return Got::Nothing;
    setState(WTLS_ST_FAILED);
    clearHandshake();
    fail(WTLS_ERROR_PROTOCOL, WTLS_R_ALERT_RECEIVED);
    return Got::AlertFailure;
  }

  Got handleHandshake(const Bytes& content) {
    auto messages = splitMessages(content);
    if (!messages) return fatalGot(WTLS_R_DECODE, kDecodeError);
    for (const Message& m : *messages) {
      if (s_.msgCb) s_.msgCb(0, m.type, static_cast<int>(m.body.size()), s_.msgArg);
      if (m.type == kHelloRequest) {
        if (!m.body.empty()) return fatalGot(WTLS_R_DECODE, kDecodeError);
        if (s_.state == WTLS_ST_OK) return Got::HelloRequest;
        continue;  // ignored while a handshake runs
      }
      Got g = handshakeMessage(m);
      if (g == Got::Failed) return g;
    }
    return Got::Handshake;
  }

  Got fatalGot(int reason, std::uint8_t alert) {
    fatal(reason, alert);
    return Got::Failed;
  }

  Got handshakeMessage(const Message& m) {
    if (s_.state != WTLS_ST_CONNECT && s_.state != WTLS_ST_WAIT_FINISHED) return unexpected();
    switch (s_.expect) {
      case kExpectServerHello: {
        if (m.type != kServerHello) return unexpected();
        auto hello = decodeServerHello(m.body);
        if (!hello) return fatalGot(WTLS_R_DECODE, kDecodeError);
        if (hello->version != kVersion || hello->clientKeyId != 1 || hello->bulk != kBulk3DesCbcEde ||
            hello->mac != kMacSha || hello->compression != 0 || hello->sequenceMode != kSequenceExplicit ||
            hello->keyRefresh > s_.ctx->keyRefreshOffer)
          return fatalGot(WTLS_R_SUITE_REFUSED, kHandshakeFailure);
        s_.serverRandom = hello->random;
        s_.keyRefresh = hello->keyRefresh;
        putBytes(s_.transcript, m.wire);
        s_.expect = kExpectCertificate;
        return Got::Handshake;
      }
      case kExpectCertificate: {
        if (m.type != kCertificate) return unexpected();
        auto certs = decodeCertificates(m.body);
        if (!certs || certs->empty()) return fatalGot(WTLS_R_DECODE, kBadCertificate);
        s_.serverCerts = std::move(*certs);
        putBytes(s_.transcript, m.wire);
        s_.expect = kExpectRequestOrDone;
        return Got::Handshake;
      }
      case kExpectRequestOrDone:
        if (m.type == kCertificateRequest && !s_.certificateRequested) {
          if (!decodeCertificateRequest(m.body)) return fatalGot(WTLS_R_DECODE, kDecodeError);
          s_.certificateRequested = true;
          putBytes(s_.transcript, m.wire);
          return Got::Handshake;
        }
        if (m.type != kServerHelloDone) return unexpected();
        if (!m.body.empty()) return fatalGot(WTLS_R_DECODE, kDecodeError);
        putBytes(s_.transcript, m.wire);
        return clientFlight() ? Got::Handshake : Got::Failed;
      case kExpectFinished: {
        if (m.type != kFinished) return unexpected();
        const bool same = m.body.size() == kVerifyDataSize &&
                          std::equal(m.body.begin(), m.body.end(), s_.expectedServerFinished.begin());
        if (!same) return fatalGot(WTLS_R_FINISHED_MISMATCH, kHandshakeFailure);
        setState(WTLS_ST_OK);
        clearHandshake();
        return Got::Handshake;
      }
      default:
        return unexpected();
    }
  }

  // After ServerHelloDone: verify, then Certificate, ClientKeyExchange,
  // CertificateVerify, ChangeCipherSpec and Finished in one datagram.
  bool clientFlight() {
    WTLS_CTX& ctx = *s_.ctx;
    Vumo_ctx* crypto = ctx.lib->crypto;
    if (ctx.verifyMode == WTLS_VERIFY_PEER) {
      VerifyPolicy policy{ctx.verifyFlags, ctx.verifyDepth, ctx.verifyCallback, ctx.verifyArg};
      VerifyResult v = verifyChain(crypto, s_.serverCerts, ctx.store, policy, plat::unixTime());
      if (!v.passed) {
        const std::uint8_t alert = v.firstProblem == WTLS_V_EXPIRED || v.firstProblem == WTLS_V_NOT_YET_VALID
                                       ? kCertificateExpired
                                       : v.firstProblem == WTLS_V_UNKNOWN_ISSUER ? kUnknownCa : kBadCertificate;
        fatal(WTLS_R_VERIFY_FAILED, alert);
        return false;
      }
    }
    void* leaf = nullptr;
    const Bytes& leafDer = s_.serverCerts.front();
    if (Vumo_certDecode(&leaf, crypto, leafDer.data(), static_cast<std::int32_t>(leafDer.size())) != 0) {
      fatal(WTLS_R_NO_SERVER_KEY, kBadCertificate);
      return false;
    }
    void* serverKey = Vumo_certPublicKey(leaf);
    Bytes spki(4096);
    std::int32_t spkiLength = serverKey && Vumo_isType(serverKey, &Vumo_typeRsaPublic)
                                  ? Vumo_keyExport(serverKey, VUMO_KEY_SPKI, spki.data(), 4096)
                                  : -1;
    Vumo_item parts[8] = {};
    if (spkiLength <= 0 || Vumo_keyDecodeComponents(spki.data(), spkiLength, parts) != VUMO_KEYFMT_RSA_PUBLIC) {
      Vumo_release(&leaf);
      fatal(WTLS_R_NO_SERVER_KEY, kBadCertificate);
      return false;
    }
    const View n = trimmed(parts[0]), e = trimmed(parts[1]);

    std::vector<std::pair<std::uint8_t, Bytes>> flight;
    const bool sendOwn = s_.certificateRequested && ctx.privateKey != nullptr && ownCertificate() != nullptr;
    if (s_.certificateRequested) {
      std::vector<Bytes> chain;
      if (sendOwn) {
        chain.push_back(*ownCertificate());
        for (const StoreCert& c : ctx.store)
          if (c.usage == WTLS_USAGE_CA) chain.push_back(c.der);
      }
      Bytes msg = encodeCertificates(chain);
      putBytes(s_.transcript, msg);
      flight.emplace_back(kHandshake, std::move(msg));
    }

    // The 20-byte secret: our version, then 19 bytes of the generator.
    Bytes secret(kRsaSecretSize);
    secret[0] = kVersion;
    ctx.random(secret.data() + 1, secret.size() - 1);
    Bytes encrypted(std::size_t(n.size()) + 8);
    std::int32_t encLength;
    {
      std::lock_guard<std::mutex> g(ctx.lib->rngMutex);
      encLength = Vumo_rsaEncrypt(serverKey, VUMO_RSA_PKCS1, nullptr, secret.data(),
                                  static_cast<std::int32_t>(secret.size()), encrypted.data());
    }
    Vumo_release(&leaf);
    if (encLength <= 0) {
      wipe(secret);
      fatal(WTLS_R_KEY_EXCHANGE, kInternalError);
      return false;
    }
    encrypted.resize(std::size_t(encLength));
    Bytes cke = encodeClientKeyExchange(encrypted);
    putBytes(s_.transcript, cke);
    flight.emplace_back(kHandshake, std::move(cke));

    Bytes preMaster = secret;
    put16(preMaster, static_cast<unsigned>(e.size()));
    putBytes(preMaster, e);
    put16(preMaster, static_cast<unsigned>(n.size()));
    putBytes(preMaster, n);
    wipe(secret);
    Bytes seed = s_.clientRandom;
    putBytes(seed, s_.serverRandom);
    s_.master = prf(preMaster, "master secret", seed, 20);
    wipe(preMaster);

    if (sendOwn) {
      const Bytes digest = sha1(s_.transcript);
      Bytes signature(1024);
      const std::int32_t sl = Vumo_rsaSign(ctx.privateKey, VUMO_RSA_PKCS1, nullptr, digest.data(),
                                           static_cast<std::int32_t>(digest.size()), signature.data());
      if (sl <= 0) {
        fatal(WTLS_R_SIGNING, kInternalError);
        return false;
      }
      signature.resize(std::size_t(sl));
      Bytes cv = encodeCertificateVerify(signature);
      putBytes(s_.transcript, cv);
      flight.emplace_back(kHandshake, std::move(cv));
    }

    Bytes clientFinished = prf(s_.master, "client finished", sha1(s_.transcript), kVerifyDataSize);
    Bytes finished = encodeMessage(kFinished, clientFinished);
    putBytes(s_.transcript, finished);
    s_.expectedServerFinished = prf(s_.master, "server finished", sha1(s_.transcript), kVerifyDataSize);

    Bytes datagram;
    bool ok = true;
    for (const auto& [type, content] : flight) ok = ok && appendOne(datagram, type, content);
    ok = ok && appendOne(datagram, kChangeCipherSpec, Bytes{1});
    if (ok) {
      s_.tx.reset(std::make_unique<DirectionCipher>(s_.master, true, s_.clientRandom, s_.serverRandom,
                                                    s_.keyRefresh));
      ok = appendOne(datagram, kHandshake, finished);
    }
    s_.pendingRx = std::make_unique<DirectionCipher>(s_.master, false, s_.clientRandom, s_.serverRandom,
                                                     s_.keyRefresh);
    if (!ok || !send(datagram)) {
      setState(WTLS_ST_FAILED);
      clearHandshake();
      fail(WTLS_ERROR_IO, WTLS_R_IO_FAILED);
      return false;
    }
    s_.expect = kExpectChangeCipher;
    setState(WTLS_ST_WAIT_FINISHED);
    return true;
  }

  const Bytes* ownCertificate() const {
    for (const StoreCert& c : s_.ctx->store)
      if (c.usage == WTLS_USAGE_OWN) return &c.der;
    return nullptr;
  }

  void clearHandshake() {
    wipe(s_.transcript);
    wipe(s_.master);
    s_.serverCerts.clear();
    s_.pendingRx.reset();
    wipe(s_.expectedServerFinished);
    s_.certificateRequested = false;
  }

  int startHandshake() {
    clearHandshake();
    s_.clientRandom.assign(kRandomSize, 0);
    const auto now = static_cast<std::uint32_t>(plat::unixTime());
    s_.clientRandom[0] = std::uint8_t(now >> 24);
    s_.clientRandom[1] = std::uint8_t(now >> 16);
    s_.clientRandom[2] = std::uint8_t(now >> 8);
    s_.clientRandom[3] = std::uint8_t(now);
    s_.ctx->random(s_.clientRandom.data() + 4, kRandomSize - 4);
    Bytes hello = encodeClientHello(s_.clientRandom, s_.ctx->keyRefreshOffer);
    s_.transcript = hello;
    s_.expect = kExpectServerHello;
    setState(WTLS_ST_CONNECT);
    if (!sendRecords({{kHandshake, hello}})) {
      setState(WTLS_ST_FAILED);
      return fail(WTLS_ERROR_IO, WTLS_R_IO_FAILED);
    }
    return fail(WTLS_ERROR_IO, WTLS_R_WANT_READ);
  }

  // Each call first works through the queued records and returns 1 as soon as the state is OK.
  // Records left behind stay queued for WTLS_read. When the queue is empty it reads one more
  // datagram. A want-read result means the caller must call again once data arrives.
  int handshake() {
    if (!s_.connect) return fail(WTLS_ERROR_USAGE, WTLS_R_NO_SESSION);
    switch (s_.state) {
      case WTLS_ST_BEFORE:
        return startHandshake();
      case WTLS_ST_OK:
        return startHandshake();  // a renegotiation under the current keys
      case WTLS_ST_CONNECT:
      case WTLS_ST_WAIT_FINISHED:
        break;
      case WTLS_ST_CLOSED_BY_PEER:
        return fail(WTLS_ERROR_END, WTLS_R_SHUT_DOWN);
      default:
        return fail(WTLS_ERROR_PROTOCOL, s_.reason ? s_.reason : WTLS_R_NO_SESSION);
    }
    for (;;) {
      // Records are processed strictly in arrival order from the queue.
      while (!s_.records.empty()) {
        Bytes wire = std::move(s_.records.front());
        s_.records.pop_front();
        Got g = handleRecord(wire);
        if (g == Got::Failed || g == Got::AlertFailure) return -1;
        if (g == Got::Closed) return fail(WTLS_ERROR_END, WTLS_R_SHUT_DOWN);
        if (s_.state == WTLS_ST_OK) {
          s_.error = WTLS_ERROR_NONE;
          s_.reason = WTLS_R_NONE;
          return 1;
        }
      }
      const int t = takeDatagram();
      if (t == 0) return fail(WTLS_ERROR_IO, WTLS_R_WANT_READ);
      if (t < 0) return fail(WTLS_ERROR_IO, WTLS_R_IO_FAILED);
    }
  }

  // Hands out the front data record piece by piece; dataOffset marks how much was already read. A
  // 10-byte record read with length 4 returns 4, 4, then 2, and only then is the record wiped and
  // removed.
  int takeData(void* buffer, int length) {
    Bytes& front = s_.data.front();
    const std::size_t left = front.size() - s_.dataOffset;
    const std::size_t n = std::min<std::size_t>(left, std::size_t(length));
    std::memcpy(buffer, front.data() + s_.dataOffset, n);
    s_.dataOffset += n;
    if (s_.dataOffset == front.size()) {
      wipe(front);
      s_.data.pop_front();
      s_.dataOffset = 0;
    }
    s_.error = WTLS_ERROR_NONE;
    s_.reason = WTLS_R_NONE;
    return static_cast<int>(n);
  }

  // Queued plaintext is returned first, even after the peer closed. A close gives 0 only once
  // nothing is left.
  int read(void* buffer, int length) {
    if (!buffer || length <= 0) return fail(WTLS_ERROR_USAGE, WTLS_R_BAD_ARGUMENT);
    if (!s_.data.empty()) return takeData(buffer, length);
    if (s_.state == WTLS_ST_CLOSED_BY_PEER) {
      fail(WTLS_ERROR_END, WTLS_R_SHUT_DOWN);
      return 0;
    }
    if (s_.state != WTLS_ST_OK) return fail(WTLS_ERROR_PROTOCOL, s_.reason ? s_.reason : WTLS_R_NO_SESSION);
    // Reading stops once the peer's highest number reaches kLastSequence - kSequenceReserve.
    if (s_.rx.any && s_.rx.highest >= kLastSequence - kSequenceReserve)
      return fail(WTLS_ERROR_PROTOCOL, WTLS_R_SEQUENCE_EXHAUSTED);
    // A new datagram is read only when no records from an earlier one are still queued.
    if (s_.records.empty()) {
      const int t = takeDatagram();
      if (t == 0) return fail(WTLS_ERROR_IO, WTLS_R_WANT_READ);
      if (t < 0) return fail(WTLS_ERROR_IO, WTLS_R_IO_FAILED);
    }
    // The records of this one datagram; data found ends the call, the rest
    // stays queued for the next.
    while (!s_.records.empty()) {
      Bytes wire = std::move(s_.records.front());
      s_.records.pop_front();
      switch (handleRecord(wire)) {
        case Got::Data:
          return takeData(buffer, length);
        case Got::Closed:
          fail(WTLS_ERROR_END, WTLS_R_SHUT_DOWN);
          return 0;
        case Got::HelloRequest:
          return fail(WTLS_ERROR_PROTOCOL, WTLS_R_RENEGOTIATE);
        case Got::AlertFailure:
        case Got::Failed:
          return -1;
        default:
          break;
      }
    }
    // The datagram held no application data: it may have been alerts, handshake messages or
    // dropped records.
    return fail(WTLS_ERROR_IO, WTLS_R_WANT_READ);
  }

  // Each call sends the whole buffer as a single application-data record in one datagram, so it
  // returns either length or -1.
  int write(const void* data, int length) {
    if (!data || length <= 0) return fail(WTLS_ERROR_USAGE, WTLS_R_BAD_ARGUMENT);
    if (s_.state == WTLS_ST_CLOSED_BY_PEER) return fail(WTLS_ERROR_END, WTLS_R_SHUT_DOWN);
    if (s_.state != WTLS_ST_OK || !s_.tx.cipher) return fail(WTLS_ERROR_PROTOCOL, WTLS_R_NO_SESSION);
    // Numbers above kLastSequence - kSequenceReserve are kept for the records a renegotiation
    // needs.
    if (s_.tx.next > kLastSequence - kSequenceReserve) return fail(WTLS_ERROR_PROTOCOL, WTLS_R_SEQUENCE_EXHAUSTED);
    if (!sendRecords({{kApplicationData, Bytes(static_cast<const std::uint8_t*>(data),
                                               static_cast<const std::uint8_t*>(data) + length)}}))
      return fail(WTLS_ERROR_IO, WTLS_R_WANT_WRITE);
    s_.error = WTLS_ERROR_NONE;
    s_.reason = WTLS_R_NONE;
    return length;
  }

 private:
  WTLS& s_;
};

}  // namespace

// Errors come back as reason codes and success as 0, not -1. *out is cleared before ctx is
// checked, so the caller never keeps a stale pointer.
int WTLS_new(WTLS_CTX* ctx, WTLS** out) {
  if (!out) return WTLS_R_BAD_ARGUMENT;
  *out = nullptr;
  if (!ctx) return WTLS_R_BAD_ARGUMENT;
  auto* s = new (std::nothrow) WTLS();
  if (!s) return WTLS_R_NO_MEMORY;
  s->ctx = ctx;
  *out = s;
  return 0;
}

// Handshake secrets and unread plaintext are wiped before release. The reader and writer set at
// this time are freed, once if they are the same object.
void WTLS_free(WTLS* s) {
  if (!s) return;
  Engine(*s).clearHandshake();
  for (Bytes& d : s->data) wipe(d);
  BIO* reader = s->reader;
  BIO* writer = s->writer;
  BIO_free(reader);
  if (writer != reader) BIO_free(writer);
  delete s;
}

int WTLS_set_connect_state(WTLS* s) {
  if (!s) return WTLS_R_BAD_ARGUMENT;
  s->connect = true;
  return 0;
}

// WTLS_free later frees whatever pair is set here.
void WTLS_set_bio(WTLS* s, BIO* reader, BIO* writer) {
  if (!s) return;
  s->reader = reader;
  s->writer = writer;
}

// Each call builds a fresh Engine; all state lives in the WTLS object.
int WTLS_do_handshake(WTLS* s) { return s ? Engine(*s).handshake() : -1; }
int WTLS_read(WTLS* s, void* buffer, int length) { return s ? Engine(*s).read(buffer, length) : -1; }
int WTLS_write(WTLS* s, const void* data, int length) { return s ? Engine(*s).write(data, length) : -1; }

// Counts plaintext bytes not yet read and adds 1 if undecoded records are queued. Two 10-byte
// entries with dataOffset 4 and a non-empty queue give 17.
int WTLS_pending(const WTLS* s) {
  if (!s) return 0;
  std::size_t n = 0;
  for (const Bytes& d : s->data) n += d.size();
  return static_cast<int>(n - s->dataOffset) + (s->records.empty() ? 0 : 1);
}

// A close notify goes out only once a client handshake has started and the session has not failed
// or already shut down. It is sent at critical level, under the current keys if any. The call
// returns 1 either way.
int WTLS_shutdown(WTLS* s) {
  if (!s) return -1;
  Engine e(*s);
  if (s->connect && s->state != WTLS_ST_BEFORE && s->state != WTLS_ST_FAILED &&
      s->state != WTLS_ST_SHUTDOWN_SENT)
    e.sendAlert(kAlertCritical, kConnectionCloseNotify);
  e.setState(WTLS_ST_SHUTDOWN_SENT);
  e.clearHandshake();
  return 1;
}

// A positive result always maps to no error, whatever error was stored earlier.
int WTLS_get_error(const WTLS* s, int result) {
  if (!s) return WTLS_ERROR_USAGE;
  return result > 0 ? WTLS_ERROR_NONE : s->error;
}
int WTLS_get_error_reason(const WTLS* s) { return s ? s->reason : WTLS_R_BAD_ARGUMENT; }
int WTLS_get_state(const WTLS* s) { return s ? s->state : 0; }
int WTLS_get_protocol_errors(const WTLS* s) { return s ? s->protocolErrors : 0; }
// The second argument is not read; the text comes from the stored reason.
const char* WTLS_error_string(const WTLS* s, int) { return reasonText(s ? s->reason : WTLS_R_BAD_ARGUMENT); }

void WTLS_set_record_cb(WTLS* s, WTLS_record_cb cb, void* arg) {
  if (!s) return;
  s->recordCb = cb;
  s->recordArg = arg;
}
void WTLS_set_msg_cb(WTLS* s, WTLS_msg_cb cb, void* arg) {
  if (!s) return;
  s->msgCb = cb;
  s->msgArg = arg;
}
void WTLS_set_state_cb(WTLS* s, WTLS_state_cb cb, void* arg) {
  if (!s) return;
  s->stateCb = cb;
  s->stateArg = arg;
}

namespace {
void traceLine(void* arg, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf returns the untruncated length, so the write is clamped to the 199 bytes that fit in
// line.
void traceLine(void* arg, const char* format, ...) {
  auto* out = static_cast<BIO*>(arg);
  if (!out) return;
  char line[200];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) BIO_write(out, line, std::min<int>(n, int(sizeof line) - 1));
}
}  // namespace

void WTLS_trace_record_cb(int sent, int header, int sequence, int length, void* arg) {
  traceLine(arg, "record %s type 0x%02x seq %d length %d\n", sent ? "sent" : "received", header, sequence, length);
}
void WTLS_trace_msg_cb(int sent, int type, int length, void* arg) {
  traceLine(arg, "handshake %s type %d length %d\n", sent ? "sent" : "received", type, length);
}
void WTLS_trace_state_cb(int state, void* arg) { traceLine(arg, "state 0x%02x\n", state); }
// Returns ok unchanged; verifyChain ignores the callback's return value, so tracing never changes
// the verdict.
int WTLS_trace_verify_cb(int ok, int depth, int problem, const char* subject, void* arg) {
  traceLine(arg, "verify depth=%d %s: %s (%s)\n", depth, ok ? "ok" : "problem", verifyText(problem),
            subject ? subject : "");
  return ok;
}

}  // namespace wtlsc
