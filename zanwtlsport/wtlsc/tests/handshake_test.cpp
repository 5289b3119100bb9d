/*
 * Runs a client from the WTLS library against the gateway simulator over loopback UDP and checks
 * the results through the gateway's datagram log and its exported secrets. The Handshake fixture
 * builds one shared certificate tree and gateway options; the Session fixture adds a live, already
 * handshaken client and gateway for each test. The first test recomputes the key exchange, master
 * secret, Finished and CertificateVerify with OpenSSL's command line, so the library's arithmetic
 * is checked by an independent tool. The other tests drive refusals, verification callbacks,
 * renegotiation, sequence exhaustion, dropped records, alerts and shutdown, and then read the
 * session's error and reason codes.
 */
#include <gtest/gtest.h>

#include "harness.h"
#include "oracle.h"
#include "wtlsc/messages.h"
#include "wtlsc/record.h"

namespace wtlsc {
namespace {

using testing::Client;

class Handshake : public ::testing::Test {
 protected:
  // The tree is root → ca → gateway and root → ca → client, plus an unrelated otherroot. Every
  // test in the suite shares it, and TearDownTestSuite frees it.
  static void SetUpTestSuite() {
    pki_ = new wtlsgw::Pki(1024);
    pki_->make("root", "", true);
    pki_->make("ca", "root", true);
    pki_->make("gateway", "ca", false);
    pki_->make("client", "ca", false);
    pki_->make("otherroot", "", true);
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  wtlsgw::Options options() const {
    wtlsgw::Options o;
    // The gateway sends its own certificate followed by ca, so a client only has to trust root to
    // build the chain.
    o.chain = {pki_->get("gateway").der, pki_->get("ca").der};
    o.keyPem = pki_->get("gateway").keyPem;
    return o;
  }
  std::unique_ptr<wtlsgw::Gateway> start(const wtlsgw::Options& o) {
    std::string error;
    auto gw = wtlsgw::Gateway::open(o, &error);
    // EXPECT rather than ASSERT: a failed open records a failure with the gateway's error text and
    // returns the empty pointer.
    EXPECT_TRUE(gw) << error;
    return gw;
  }
  void trustRoot(Client& c, const char* root = "root") { c.trust(pki_->get(root).der, WTLS_USAGE_ROOT); }
  static wtlsgw::Pki* pki_;
};
wtlsgw::Pki* Handshake::pki_ = nullptr;

// The gateway's log once it holds n datagrams (bounded real-time wait for
// the gateway's thread).
std::vector<wtlsgw::Datagram> logOf(const wtlsgw::Gateway& gw, std::size_t n) {
  // Polls up to 400 times at 5 ms, so at most about 2 s, and then returns whatever the log holds,
  // which may be fewer than n.
  for (int i = 0; i < 400 && gw.log().size() < n; ++i) usleep(5000);
  return gw.log();
}

// The handshake's messages in order, from the clear records of a capture.
Bytes clearTranscript(const std::vector<wtlsgw::Datagram>& log, std::size_t upTo) {
  Bytes t;
  // Datagrams that do not split into records are skipped, and protected records are left out, so
  // with upTo = 3 the transcript ends before the encrypted Finished.
  for (std::size_t i = 0; i < upTo && i < log.size(); ++i) {
    auto recs = splitRecords(log[i].bytes);
    if (!recs) continue;
    for (const Record& r : *recs)
      if (r.type() == kHandshake && !r.protectedRecord()) putBytes(t, r.fragment);
  }
  return t;
}

TEST_F(Handshake, CapturedHandshakeWithClientCertificateAgreesWithOpenssl) {
  auto o = options();
  o.requireClientCertificate = true;
  auto gw = start(o);
  Client c;
  trustRoot(c);
  c.trust(pki_->get("client").der, WTLS_USAGE_OWN);
  c.trust(pki_->get("ca").der, WTLS_USAGE_CA);
  c.ownKey(pki_->get("client").keyPem);
  c.connectTo(gw->port());
  ASSERT_EQ(c.handshake(), 1) << reasonText(WTLS_get_error_reason(c.session));
  ASSERT_GT(c.write("echo me"), 0);
  std::string back;
  ASSERT_GT(c.read(back, 3), 0);
  EXPECT_EQ(back, "echo me");

  const auto log = gw->log();
  ASSERT_GE(log.size(), 4u);
  const wtlsgw::Secrets s = gw->secrets();
  // Our 20 bytes come back out of the ClientKeyExchange under the server key.
  vtest::TempDir tmp;
  // The ClientKeyExchange payload, as exported by the gateway, is decrypted with the gateway's
  // private key by OpenSSL.
  tmp.write("enc", s.encryptedSecret);
  vtest::ToolResult dec = vtest::runOpenssl(
      {"pkeyutl", "-decrypt", "-inkey", pki_->get("gateway").keyPath, "-in", tmp.file("enc")});
  ASSERT_EQ(dec.status, 0) << dec.err;
  ASSERT_EQ(dec.out.size(), 20u);
  EXPECT_EQ(dec.out[0], 1);

  // Master secret from the RSA secret and the key's numbers, by OpenSSL.
  vtest::ToolResult mod = vtest::runOpenssl({"rsa", "-in", pki_->get("gateway").keyPath, "-noout", "-modulus"});
  std::string modulus(mod.out.begin(), mod.out.end());
  // The modulus output has the form "Modulus=HEX"; everything after '=' is kept and the trailing
  // line ending is cut off before it is turned into bytes.
  modulus = modulus.substr(modulus.find('=') + 1);
  modulus.erase(modulus.find_last_not_of("\r\n") + 1);
  const Bytes n = oracle::unhex(modulus);
  // The premaster is the 20 decrypted bytes, then the length-prefixed bytes 1,0,1, then the
  // modulus with a 16-bit length prefix.
  Bytes pre = dec.out;
  put16(pre, 3);
  putBytes(pre, Bytes{1, 0, 1});
  put16(pre, unsigned(n.size()));
  putBytes(pre, n);
  Bytes randoms = s.clientRandom;
  putBytes(randoms, s.serverRandom);
  const Bytes master = oracle::prf(pre, "master secret", randoms, 20);
  EXPECT_EQ(oracle::hex(master), oracle::hex(s.master));

  // The client's flight: Certificate, ClientKeyExchange, CertificateVerify,
  // ChangeCipherSpec and the protected Finished.
  auto flight = splitRecords(log[2].bytes);
  ASSERT_TRUE(flight);
  // Datagram 2 is the client's second flight; the Finished is its last record, sent with sequence
  // 0.
  ASSERT_EQ(flight->size(), 5u);
  const Record& fin = flight->back();
  ASSERT_EQ(fin.header, 0xE3);
  ASSERT_EQ(fin.sequence, 0);
  Bytes seed;
  put16(seed, 0);
  putBytes(seed, s.serverRandom);
  putBytes(seed, s.clientRandom);
  // The 52-byte key block splits into 20 bytes of MAC key (0–19), 24 bytes of 3DES key (20–43) and
  // 8 bytes of IV (44–51). The seed is a zero 16-bit value, then the server random, then the
  // client random.
  const Bytes block = oracle::prf(master, "client expansion", seed, 52);
  const Bytes opened = oracle::des3CbcDecrypt(View(block).subspan(20, 24), View(block).subspan(44, 8), fin.fragment);
  ASSERT_EQ(opened.size(), fin.fragment.size());
  const Bytes transcript = clearTranscript(log, 3);
  const Bytes verify = oracle::prf(master, "client finished", oracle::sha1(transcript), 12);
  // The plaintext holds a 3-byte message header, 12 bytes of verify data and a 20-byte HMAC, so at
  // least 35 bytes.
  ASSERT_GE(opened.size(), 15u + 20u);
  EXPECT_EQ(oracle::hex(View(opened).subspan(0, 3)), "14000c");
  EXPECT_EQ(oracle::hex(View(opened).subspan(3, 12)), oracle::hex(verify));
  // The MAC covers the 16-bit sequence (0), the record header byte, the 16-bit length 15 and the
  // 15 message bytes.
  Bytes macInput;
  put16(macInput, 0);
  put8(macInput, 0xE3);
  put16(macInput, 15);
  putBytes(macInput, View(opened).subspan(0, 15));
  EXPECT_EQ(oracle::hex(View(opened).subspan(15, 20)),
            oracle::hex(oracle::hmacSha1(View(block).subspan(0, 20), macInput)));

  // CertificateVerify: the signature recovers the SHA-1 of every message
  // before it.
  ASSERT_TRUE(s.clientCertificateVerified);
  tmp.write("sig", s.certificateVerify);
  vtest::ToolResult rec = vtest::runOpenssl({"pkeyutl", "-verifyrecover", "-certin", "-inkey",
                                             pki_->get("client").certPath, "-in", tmp.file("sig"), "-pkeyopt",
                                             "rsa_padding_mode:pkcs1"});
  ASSERT_EQ(rec.status, 0) << rec.err;
  // The expected digest covers every handshake message in the clear transcript up to, and not
  // including, the CertificateVerify itself.
  auto messages = splitMessages(transcript);
  ASSERT_TRUE(messages);
  Bytes beforeVerify;
  for (const Message& m : *messages) {
    if (m.type == kCertificateVerify) break;
    putBytes(beforeVerify, m.wire);
  }
  EXPECT_EQ(oracle::hex(rec.out), oracle::hex(oracle::sha1(beforeVerify)));
}

TEST_F(Handshake, ServerThatChoosesAnotherSuiteIsRefusedWithAnAlert) {
  auto o = options();
  // The client offers only 3DES, so a gateway configured to pick bulk 5 must be refused.
  o.bulk = 5;  // DES_CBC was never offered
  auto gw = start(o);
  Client c;
  trustRoot(c);
  c.connectTo(gw->port());
  EXPECT_LT(c.handshake(), 0);
  EXPECT_EQ(WTLS_get_error(c.session, -1), WTLS_ERROR_PROTOCOL);
  EXPECT_EQ(WTLS_get_error_reason(c.session), WTLS_R_SUITE_REFUSED);
  // The third datagram is the client's alert; byte 6 of it is where the test expects the alert's
  // description.
  const auto log = logOf(*gw, 3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].bytes[0], 0xC2);  // a clear alert
  EXPECT_EQ(log[2].bytes[6], kHandshakeFailure);
}

TEST_F(Handshake, CipherListAndOptions) {
  Client c;
  // Set calls return nonzero on failure: a suite list the client does not support and a null list
  // are both rejected.
  EXPECT_NE(WTLS_CTX_set_cipher_list(c.ctx, "RSA:DES_CBC+SHA"), 0);
  EXPECT_EQ(WTLS_CTX_get_error_reason(c.ctx), WTLS_R_CIPHER_LIST);
  EXPECT_NE(WTLS_CTX_set_cipher_list(c.ctx, nullptr), 0);
  EXPECT_EQ(WTLS_CTX_set_cipher_list(c.ctx, "RSA:3DES_CBC_EDE+SHA"), 0);
  // Options are stored as given and read back unchanged.
  EXPECT_EQ(WTLS_CTX_set_options(c.ctx, 0x1000200), 0);
  EXPECT_EQ(WTLS_CTX_get_options(c.ctx), 0x1000200u);
}

TEST_F(Handshake, AnUnknownRootFailsTheHandshakeAfterTheCallbackSawEachProblem) {
  auto gw = start(options());
  Client c;
  trustRoot(c, "otherroot");
  std::vector<int> problems;
  WTLS_CTX_set_verify_cb(
      c.ctx,
      [](int ok, int, int problem, const char*, void* arg) {
        if (!ok) static_cast<std::vector<int>*>(arg)->push_back(problem);
        return ok;
      },
      &problems);
  c.connectTo(gw->port());
  EXPECT_LT(c.handshake(), 0);
  EXPECT_EQ(WTLS_get_error_reason(c.session), WTLS_R_VERIFY_FAILED);
  // Only one problem is reported, the unknown issuer, even though the chain is otherwise well
  // formed.
  EXPECT_EQ(problems, std::vector<int>{WTLS_V_UNKNOWN_ISSUER});
  EXPECT_EQ(logOf(*gw, 3).back().bytes[0], 0xC2);
}

TEST_F(Handshake, VerificationOffAcceptsAnUnknownRoot) {
  auto gw = start(options());
  Client c;
  // With verification off, no root is trusted and the handshake still completes.
  WTLS_CTX_set_verify_mode(c.ctx, WTLS_VERIFY_NONE);
  c.connectTo(gw->port());
  EXPECT_EQ(c.handshake(), 1);
}

class Session : public Handshake {
 protected:
  // The client trusts only root and must finish the handshake before any Session test goes on.
  void open(const wtlsgw::Options& o) {
    gw_ = start(o);
    trustRoot(c_);
    c_.connectTo(gw_->port());
    ASSERT_EQ(c_.handshake(), 1) << reasonText(WTLS_get_error_reason(c_.session));
  }
  void echo(const std::string& text) {
    ASSERT_GT(c_.write(text), 0);
    std::string back;
    ASSERT_GT(c_.read(back, 3), 0) << reasonText(WTLS_get_error_reason(c_.session));
    EXPECT_EQ(back, text);
  }
  std::unique_ptr<wtlsgw::Gateway> gw_;
  Client c_;
};

TEST_F(Session, EveryKeyRefreshCarriesTraffic) {
  // Each value gets its own gateway and client, and five round trips check that the gateway
  // recorded the configured refresh value and that traffic still flows.
  for (int refresh : {0, 1, 15}) {
    auto o = options();
    o.keyRefresh = refresh;
    Client c;
    trustRoot(c);
    auto gw = start(o);
    c.connectTo(gw->port());
    ASSERT_EQ(c.handshake(), 1);
    EXPECT_EQ(gw->secrets().keyRefresh, refresh);
    for (int i = 0; i < 5; ++i) {
      const std::string text = "message " + std::to_string(i);
      ASSERT_GT(c.write(text), 0);
      std::string back;
      ASSERT_GT(c.read(back, 3), 0);
      EXPECT_EQ(back, text);
    }
  }
}

TEST_F(Session, HelloRequestLeadsToARenegotiationUnderTheCurrentKeys) {
  open(options());
  echo("before");
  gw_->sendHelloRequest();
  std::string out;
  // The HelloRequest shows up as a failed read with the renegotiate reason. The client then runs
  // the handshake again itself, and the gateway counts two handshakes.
  EXPECT_LT(c_.read(out), 0);
  EXPECT_EQ(WTLS_get_error_reason(c_.session), WTLS_R_RENEGOTIATE);
  ASSERT_EQ(c_.handshake(), 1);
  EXPECT_EQ(gw_->secrets().handshakes, 2);
  // The renegotiation's ClientHello went out protected.
  bool protectedHello = false;
  for (const auto& d : gw_->log())
    if (d.fromClient && d.bytes[0] == 0xE3 && d.bytes.size() > 60) protectedHello = true;
  EXPECT_TRUE(protectedHello);
  echo("after");
}

TEST_F(Session, SequenceNumbersRunningOutAskForARenegotiation) {
  auto o = options();
  // Data sequence numbers start high, so after one echo the next reply hits the limit.
  o.dataSequenceStart = 0xFFF8;
  open(o);
  echo("high numbers");
  std::string out;
  ASSERT_GT(c_.write("more"), 0);
  EXPECT_LT(c_.read(out), 0);
  EXPECT_EQ(WTLS_get_error_reason(c_.session), WTLS_R_SEQUENCE_EXHAUSTED);
  ASSERT_EQ(c_.handshake(), 1);
  // The echo that came meanwhile under the old keys is kept, not lost.
  ASSERT_GT(c_.read(out), 0);
  EXPECT_EQ(out, "more");
  echo("goes on");
}

// A garbled reply is dropped and the read reports want-read rather than a fatal error.
TEST_F(Session, GarbledAndRepeatedRecordsAreDroppedAsReadWanted) {
  open(options());
  gw_->garbleNextRecord();
  ASSERT_GT(c_.write("garbled"), 0);
  std::string out;
  EXPECT_LT(c_.read(out), 0);
  EXPECT_EQ(WTLS_get_error(c_.session, -1), WTLS_ERROR_IO);
  EXPECT_EQ(WTLS_get_error_reason(c_.session), WTLS_R_WANT_READ);
  gw_->repeatNextRecord();
  ASSERT_GT(c_.write("twice"), 0);
  ASSERT_GT(c_.read(out), 0);
  EXPECT_EQ(out, "twice");
  // The repeated copy of the record is dropped, so the second read wants more input.
  EXPECT_LT(c_.read(out), 0);
  EXPECT_EQ(WTLS_get_error_reason(c_.session), WTLS_R_WANT_READ);
  echo("still fine");
}

TEST_F(Session, AlertsByChecksumAndEncryption) {
  struct Case {
    const char* what;
    bool goodChecksum;
    bool encrypted;
    std::uint8_t level;
    int reason;  // after the read
  } cases[] = {
      {"clear, foreign checksum", false, false, 3, WTLS_R_WANT_READ},
      {"clear, our checksum", true, false, 3, WTLS_R_ALERT_RECEIVED},
      {"protected fatal", true, true, 3, WTLS_R_ALERT_RECEIVED},
      {"protected warning", true, true, 1, WTLS_R_WANT_READ},
  };
  for (const Case& k : cases) {
    Client c;
    trustRoot(c);
    auto gw = start(options());
    c.connectTo(gw->port());
    ASSERT_EQ(c.handshake(), 1);
    gw->sendAlert(k.level, kHandshakeFailure, k.goodChecksum, k.encrypted);
    std::string out;
    EXPECT_LT(c.read(out), 0) << k.what;
    EXPECT_EQ(WTLS_get_error_reason(c.session), k.reason) << k.what;
  }
}

TEST_F(Session, TheGatewayClosingEndsTheSession) {
  open(options());
  gw_->closeSession();
  std::string out;
  // A close from the gateway makes read return 0 with the end error. Any later write fails with
  // the same reason.
  EXPECT_EQ(c_.read(out), 0);
  EXPECT_EQ(WTLS_get_error(c_.session, 0), WTLS_ERROR_END);
  EXPECT_EQ(WTLS_get_error_reason(c_.session), WTLS_R_SHUT_DOWN);
  EXPECT_EQ(WTLS_get_state(c_.session), 0x73);
  EXPECT_LT(c_.write("late"), 0);
  EXPECT_EQ(WTLS_get_error(c_.session, -1), WTLS_ERROR_END);
  EXPECT_EQ(WTLS_get_error_reason(c_.session), WTLS_R_SHUT_DOWN);
}

TEST_F(Session, ShutdownSendsAProtectedCloseNotification) {
  open(options());
  const std::size_t before = gw_->log().size();
  EXPECT_EQ(WTLS_shutdown(c_.session), 1);
  // Shutdown returns 1 once the close notification is sent, and the gateway logs one more
  // datagram.
  EXPECT_EQ(logOf(*gw_, before + 1).back().bytes[0], 0xE2);
}

}  // namespace
}  // namespace wtlsc
