// The WTLS port against the gateway simulator over loopback UDP; protocol
// time-outs on the manual clock.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "plat/clock.h"
#include "plat/version.h"
#include "plat/winconst.h"
#include "port_fixture.h"
#include "wtlsc/codes.h"

namespace wtlsport_test {

wtlsgw::Pki* PortFixture::pki_ = nullptr;
std::string PortFixture::p12_;

namespace {

class WtlsPortTest : public PortFixture {
 protected:
  // Builds a port that has finished its handshake. Because ASSERT_* returns only from this helper,
  // a failed connect or an ioState other than 5 records the failure, but the calling test still
  // carries on.
  void connected(const wtlsgw::Options& o, bool verify = true) {
    settings(clientKeys(verify));
    startGateway(o);
    ASSERT_EQ(openAndConnect(), 0) << traceLog();
    ASSERT_EQ(port_->ioState(), 5);
  }
  // Sends one packet and reads one back. A read that returns zero or less comes back as "<n>", for
  // example "<-1>", so a failed comparison in the caller shows the read's return code rather than
  // an empty string.
  std::string echo(const std::string& text) {
    Packet out = packet(text);
    EXPECT_EQ(port_->write(&out), 0);
    Packet in;
    const int n = port_->read(&in);
    return n > 0 ? this->text(in) : "<" + std::to_string(n) + ">";
  }
};

TEST_F(WtlsPortTest, ConnectsWithTheClientCertificateAndCarriesTraffic) {
  auto o = gatewayOptions();
  o.requireClientCertificate = true;
  connected(o);
  EXPECT_EQ(echo("!payload"), "!payload");
  // The gateway was told to require a client certificate, so this also confirms that the
  // certificate sent was the one the gateway checked.
  EXPECT_TRUE(gw_->secrets().clientCertificateVerified);
  // Root, CA and own certificate went into the store with usages 2, 4, 1.
  const std::string log = traceLog();
  // Each text is located in the trace. The positions are asserted not to be npos before the
  // ordering checks, so the EXPECT_LT lines never compare a missing entry.
  const std::size_t root = log.find("with type 2 into the WTLS store");
  const std::size_t ca = log.find("with type 1 into the WTLS store");
  const std::size_t own = log.find("with type 0 into the WTLS store");
  ASSERT_NE(root, std::string::npos) << log;
  ASSERT_NE(ca, std::string::npos);
  ASSERT_NE(own, std::string::npos);
  EXPECT_LT(root, ca);
  EXPECT_LT(ca, own);
  EXPECT_NE(log.find("Loaded the private key"), std::string::npos);
  EXPECT_EQ(log.find("sesame"), std::string::npos);
}

TEST_F(WtlsPortTest, AGatewayThatNeverAnswersFailsTheConnectOnTheClock) {
  plat::ManualClock clock;
  auto o = gatewayOptions();
  // With silentFrom set, the gateway stops answering, so connect can end only through its own
  // time-out.
  o.silentFrom = 1;
  settings(clientKeys());
  startGateway(o);
  makePort();
  ASSERT_EQ(port_->open(), 0);
  // rc starts at 1000, a value connect is not expected to return, so the check below shows that
  // the thread really stored a result.
  std::atomic<int> rc{1000};
  std::thread t([&] { rc = port_->connect(nullptr); });
  // Blocks until connect is waiting on the manual clock, so the advance lands during that wait and
  // not before the wait begins.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  // The clock advances by exactly kWaitMs, so the handshake's single wait runs out and connect
  // returns -1.
  clock.advance(CWtlsPort::kWaitMs);
  t.join();
  EXPECT_EQ(rc.load(), -1);
  EXPECT_EQ(port_->ioState(), 1);
}

TEST_F(WtlsPortTest, CloseDuringTheHandshakeEndsTheConnectAsAFailure) {
  plat::ManualClock clock;  // never advanced: only the close ends the wait
  auto o = gatewayOptions();
  o.silentFrom = 1;
  settings(clientKeys());
  startGateway(o);
  makePort();
  ASSERT_EQ(port_->open(), 0);
  std::atomic<int> rc{1000};
  std::thread t([&] { rc = port_->connect(nullptr); });
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  // The close comes from another thread while connect is still blocked on a clock that never
  // moves.
  EXPECT_EQ(port_->close(), 0);
  t.join();
  EXPECT_EQ(rc.load(), -1);
  EXPECT_EQ(port_->ioState(), 1);
  EXPECT_FALSE(port_->hasSession());
  // A close is no handshake failure: nothing is reported as one.
  EXPECT_EQ(port_->lastHandshakeEvent(), 0u);
  EXPECT_FALSE(env_.logged("The wtls handshake failed")) << traceLog();
}

// A close that lands between connect and the handshake's first pass: the
// handshake ends as -1 without touching the closed socket, and the close is
// not reported as a failed handshake.
class PortClosedBeforeTheHandshake : public CWtlsPort {
 public:
  using CWtlsPort::CWtlsPort;

 protected:
  int init(int flags, bool keepSession) override {
    // The close runs inside the connect, after open has succeeded but before the base init starts
    // the handshake.
    close();
    return CWtlsPort::init(flags, keepSession);
  }
};

TEST_F(WtlsPortTest, ASocketClosedBeforeAHandshakePassEndsItAsMinusOne) {
  settings(clientKeys());
  startGateway(gatewayOptions());
  // The port is built directly as the subclass instead of through makePort, so connect reaches the
  // overridden init.
  port_ =
      std::make_unique<PortClosedBeforeTheHandshake>(gw_->port(), htonl(INADDR_LOOPBACK), 0, htonl(INADDR_LOOPBACK));
  ASSERT_EQ(port_->open(), 0);
  EXPECT_EQ(port_->connect(nullptr), -1);
  EXPECT_EQ(port_->ioState(), 1);
  EXPECT_EQ(port_->lastHandshakeEvent(), 0u);
  EXPECT_FALSE(env_.logged("The wtls handshake failed")) << traceLog();
  EXPECT_TRUE(gw_->log().empty());  // nothing went to the gateway
}

TEST_F(WtlsPortTest, ApplicationDataDuringTheHandshakeEndsIt) {
  struct Case {
    const char* what;
    std::map<int, int> appDataBefore;
  } cases[] = {{"pass 3", {{2, 1}}}, {"passes 2 and 4", {{1, 2}}}};
  for (const Case& c : cases) {
    auto o = gatewayOptions();
    o.appDataBefore = c.appDataBefore;
    settings(clientKeys());
    startGateway(o);
    // Connect is expected to return 2 here, not 0 or -1, and the port must not stay in ioState 5.
    EXPECT_EQ(openAndConnect(), 2) << c.what;
    EXPECT_EQ(port_->ioState(), 1) << c.what;
  }
}

TEST_F(WtlsPortTest, HandshakeEventsByAlertVerificationAndActiveInterface) {
  struct Case {
    const char* what;
    bool verify;
    bool active;
    bool unknownRoot;
    std::uint32_t event;
  } cases[] = {
      {"alert, verification on", true, true, false, 0xC0020353u},
      {"alert, verification off", false, true, false, 0xC0020352u},
      {"alert, no active interface", true, false, false, 0},
      {"verification failed", true, true, true, 0xC0020351u},
  };
  for (const Case& c : cases) {
    // The unary + turns each captureless lambda into a plain function pointer. Without it, the two
    // branches of ?: would be different closure types. The probe is set through a static function,
    // so it applies to every port and not just this one.
    CWtlsPort::setActiveInterfaceProbe(c.active ? +[] { return true; } : +[] { return false; });
    auto o = gatewayOptions();
    // Refused with an alert after the client's Finished, or a chain to a
    // root the client does not know.
    o.refuseAtFinished = !c.unknownRoot;
    // The unknown-root case has the gateway present the other root's certificate and key, so the
    // chain leads to a root the client was not given.
    if (c.unknownRoot) o.chain = {pki_->get("otherroot").der};
    if (c.unknownRoot) o.keyPem = pki_->get("otherroot").keyPem;
    settings(clientKeys(c.verify));
    startGateway(o);
    // The trace builds up over the loop, so the count taken before each case lets the check below
    // count only the events of that case.
    const int eventsBefore = env_.count("EVENT 0x");
    EXPECT_NE(openAndConnect(), 0) << c.what;
    EXPECT_EQ(port_->lastHandshakeEvent(), c.event) << c.what;
    // The event reaches the log, once; none without an active interface.
    char logged[32];
    // %08X pads to eight upper-case digits, so 0xC0020353u becomes "EVENT 0xC0020353": 16
    // characters plus the terminator, well inside 32.
    std::snprintf(logged, sizeof logged, "EVENT 0x%08X", c.event);
    EXPECT_EQ(env_.count("EVENT 0x") - eventsBefore, c.event != 0 ? 1 : 0) << c.what;
    if (c.event != 0) {
      EXPECT_TRUE(env_.logged(logged)) << c.what << traceLog();
    }
  }
}

TEST_F(WtlsPortTest, PlainPppFramesAreClassifiedByTheirFirstBytes) {
  connected(gatewayOptions());
  struct Case {
    std::vector<std::uint8_t> frame;
    bool plain;
  } cases[] = {{{0x21, 0x45, 0}, true},  {{0x2D, 1, 2}, true},     {{0xFD, 9}, true}, {{0x80, 0xFD, 1}, true},
               {{0xC0, 0x21, 1}, true},  {{0xC0, 0x57, 1, 2}, false}, {{0xE4, 0, 1}, false}};
  for (const Case& c : cases) {
    gw_->sendPlain(c.frame);
    // The marker follows every frame, so each case has a known datagram that must arrive next
    // whether or not the frame itself was delivered.
    gw_->sendPlain({0x21, 0x99});  // a marker behind it
    Packet in;
    ASSERT_GT(port_->read(&in), 0);
    if (c.plain) {
      EXPECT_EQ(in.length(), int(c.frame.size()));
      EXPECT_EQ(in.data()[0], c.frame[0]);
      // A plain frame is delivered as it was sent, and the marker is read as a second packet. A
      // frame that is not plain costs no read, so in either case in holds the marker afterwards.
      ASSERT_GT(port_->read(&in), 0);
    }
    // Not plain: taken as a record, found wanting and dropped; the marker
    // comes next.
    EXPECT_EQ(in.length(), 2);
    EXPECT_EQ(in.data()[1], 0x99);
  }
  EXPECT_TRUE(port_->plainSeen());
}

TEST_F(WtlsPortTest, AfterAPlainFrameEveryOutgoingPacketStaysEncrypted) {
  connected(gatewayOptions());
  gw_->sendPlain({0x21, 0x45, 0x00});
  Packet in;
  ASSERT_EQ(port_->read(&in), 3);
  ASSERT_TRUE(port_->plainSeen());
  // Both payloads start with '!' (0x21), the same first byte as the plain frame received above.
  // Only encryption keeps a client datagram from starting with it.
  EXPECT_EQ(echo("!ip packet"), "!ip packet");
  EXPECT_EQ(echo("\xC0!lcp"), "\xC0!lcp");
  for (const auto& d : gw_->log())
    if (d.fromClient) {
      EXPECT_NE(d.bytes[0], 0x21);
    }
  EXPECT_NE(traceLog().find("plain PPP frame 0x0021 received"), std::string::npos);
  // After close the flag is gone and a new session encrypts as before.
  port_->close();
  EXPECT_FALSE(port_->plainSeen());
  ASSERT_EQ(port_->open(), 0);
  ASSERT_EQ(port_->connect(nullptr), 0);
  EXPECT_EQ(echo("!again"), "!again");
}

TEST_F(WtlsPortTest, AnEncryptedHandshakeRecordInReadAsksForARebind) {
  connected(gatewayOptions());
  gw_->sendHelloRequest();
  Packet in;
  // The gateway's HelloRequest arrives inside the encrypted session, and read reports -1 instead
  // of renegotiating itself.
  EXPECT_EQ(port_->read(&in), -1);
  EXPECT_NE(traceLog().find("read error WTLS wants a renegotiate"), std::string::npos);
}

TEST_F(WtlsPortTest, SequenceNumbersRunningOutRenegotiateAndTrafficGoesOn) {
  auto o = gatewayOptions();
  // 0xFFF8 leaves eight values (0xFFF8 to 0xFFFF) before the 16-bit sequence number runs out, so a
  // second handshake is due within the first two echoes.
  o.dataSequenceStart = 0xFFF8;
  connected(o);
  EXPECT_EQ(echo("!one"), "!one");
  EXPECT_EQ(echo("!two"), "!two");
  EXPECT_EQ(gw_->secrets().handshakes, 2);
  EXPECT_EQ(echo("!three"), "!three");
}

TEST_F(WtlsPortTest, AGatewayCloseSeenByWriteStartsANewSession) {
  connected(gatewayOptions());
  gw_->closeSession();
  Packet in;
  // A read that sees the gateway's close returns 0. The next write then sets up a new session,
  // which is why handshakes reaches 2.
  EXPECT_EQ(port_->read(&in), 0);
  EXPECT_NE(traceLog().find("WTLS session shutdown by server."), std::string::npos);
  EXPECT_EQ(echo("!after close"), "!after close");
  EXPECT_EQ(gw_->secrets().handshakes, 2);
}

TEST_F(WtlsPortTest, GarbledAndRepeatedRecordsLeaveReadWaiting) {
  connected(gatewayOptions());
  std::atomic<int> got{0};
  std::string last;
  std::mutex m;
  std::thread reader([&] {
    Packet in;
    while (port_->read(&in) > 0) {
      std::lock_guard<std::mutex> g(m);
      last = text(in);
      ++got;
    }
  });
  auto waitFor = [&](int n) {
    // Polls every 2 ms for at most 1000 rounds, about 2 s. It returns the count in either case, so
    // a shortfall shows the real number.
    for (int i = 0; i < 1000 && got.load() < n; ++i) usleep(2000);
    return got.load();
  };
  gw_->garbleNextRecord();
  Packet a = packet("!garbled");
  port_->write(&a);
  Packet b = packet("!fine");
  port_->write(&b);
  // The garbled record is dropped, and read keeps waiting for the next one, so only "!fine"
  // counts.
  EXPECT_EQ(waitFor(1), 1);
  gw_->repeatNextRecord();
  Packet c = packet("!twice");
  port_->write(&c);
  Packet d = packet("!last");
  port_->write(&d);
  // The repeated record is delivered once, so "!twice" and "!last" bring the total to 3 and not 4.
  EXPECT_EQ(waitFor(3), 3);
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(last, "!last");
  }
  // The close ends the reader's blocked read with a result of zero or less, which lets the loop
  // exit and the join return.
  port_->close();
  reader.join();
  EXPECT_EQ(got.load(), 3);
}

TEST_F(WtlsPortTest, CloseEndsAWaitingReadAtOnce) {
  connected(gatewayOptions());
  plat::ManualClock clock;  // never advanced
  std::atomic<int> rc{1000};
  std::thread reader([&] {
    Packet in;
    rc = port_->read(&in);
  });
  // The clock is never advanced, so the read can end only through the close.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  EXPECT_EQ(port_->close(), 0);
  reader.join();
  EXPECT_EQ(rc.load(), -1);
  Packet p = packet("x");
  // After close, both read and write fail at once with -1.
  EXPECT_EQ(port_->read(&p), -1);
  EXPECT_EQ(port_->write(&p), -1);
}

TEST_F(WtlsPortTest, AReaderTwoWritersAndACloserOnOnePort) {
  connected(gatewayOptions());
  std::atomic<int> reads{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    Packet in;
    while (port_->read(&in) >= 0 && port_->ioState() == 5) ++reads;
  });
  auto writer = [&](char tag) {
    for (int i = 0; i < 30 && !stop; ++i) {
      // Each packet is 0x21, the writer's tag and its index; for example, writer 'a' at i = 7
      // sends "\x21" "a7".
      Packet p = packet(std::string(1, 0x21) + tag + std::to_string(i));
      port_->write(&p);
    }
  };
  std::thread w1(writer, 'a'), w2(writer, 'b');
  // Waits for at most about 2 s, until at least ten reads have succeeded, so the close lands while
  // traffic is flowing.
  for (int i = 0; i < 2000 && reads.load() < 10; ++i) usleep(1000);
  std::thread closer([&] { port_->close(); });
  closer.join();
  // The writers check stop only between packets, so a write already under way when the port closes
  // still ends on its own.
  stop = true;
  w1.join();
  w2.join();
  reader.join();
  EXPECT_GE(reads.load(), 1);
  EXPECT_EQ(port_->ioState(), 1);
}

TEST(WtlsPortExports, IsDummyLibFollowsThePlatform) {
  struct Case {
    std::uint32_t platformId;
    int dummy;
  } cases[] = {{plat::VER_PLATFORM_WIN32_WINDOWS, 1}, {plat::VER_PLATFORM_WIN32_NT, 0}, {plat::VER_PLATFORM_WIN32s, 1}};
  for (const Case& c : cases) {
    plat::OsVersion v = plat::osVersion();
    v.platformId = c.platformId;
    plat::setOsVersion(v);
    EXPECT_EQ(isDummyLib(), c.dummy);
  }
  // Restores the host's real version, which the final check expects to report 0.
  plat::resetOsVersion();
  EXPECT_EQ(isDummyLib(), 0);
}

}  // namespace
}  // namespace wtlsport_test
