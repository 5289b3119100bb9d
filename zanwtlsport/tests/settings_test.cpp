// The port's settings, its trace file and its datagram I/O object.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "port_fixture.h"
#include "wtlsc/bio.h"
#include "zantest/eventually.h"

using zantest::eventually;

namespace wtlsport_test {
namespace {

class WtlsSettings : public PortFixture {
 protected:
  // A port reads its settings when it is built. Each case therefore calls settings() before
  // fresh(), and no socket is opened.
  std::unique_ptr<CWtlsPort> fresh() { return std::make_unique<CWtlsPort>(9, htonl(INADDR_LOOPBACK), 0, 0); }
};

TEST_F(WtlsSettings, VerificationIsOnUnlessExplicitlyOff) {
  struct Case {
    const char* what;
    bool withConnection;
    Keys keys;
    bool verify;
  } cases[] = {
      {"no CurrentConnection", false, {{"EnableWTLSVerify", "0"}}, true},
      {"key missing", true, {}, true},
      {"explicit 0", true, {{"EnableWTLSVerify", "0"}}, false},
      {"explicit 1", true, {{"EnableWTLSVerify", "1"}}, true},
  };
  for (const Case& c : cases) {
    settings(c.keys, "", c.withConnection);
    auto port = fresh();
    EXPECT_EQ(port->verifyEnabled(), c.verify) << c.what;
    EXPECT_FALSE(port->traceFileOpen()) << c.what;
  }
  // The disabled notice comes from the "explicit 0" case, the only one that switches verification
  // off.
  EXPECT_NE(traceLog().find("WTLS Verify is Disabled"), std::string::npos);
}

TEST_F(WtlsSettings, TheTraceFileMustBeAnOwnerOnlyFileOfTheInstallFolder) {
  const std::string install = env_.install();
  std::filesystem::create_directory(install + "/adir");
  // link.log points outside the install folder, at a file that does not exist yet. The check at
  // the end shows that the link was never followed.
  symlink((env_.dir() / "elsewhere.log").c_str(), (install + "/link.log").c_str());
  {
    std::ofstream(install + "/open.log") << "x";
    chmod((install + "/open.log").c_str(), 0644);
    // old.log is owner-only and not empty, so opening it must reuse it and empty it.
    std::ofstream(install + "/old.log") << "earlier content";
    chmod((install + "/old.log").c_str(), 0600);
  }
  struct Case {
    std::string name;
    bool opens;
    std::string file;  // created there when it opens
  } cases[] = {
      {"wtls.log", true, install + "/wtls.log"},
      {install + "/full.log", true, install + "/full.log"},
      {"old.log", true, install + "/old.log"},
      {"../outside.log", false, ""},
      {install + "/../outside.log", false, ""},
      {std::string(env_.dir() / "other.log"), false, ""},
      {"link.log", false, ""},
      {"adir", false, ""},
      {"open.log", false, ""},
  };
  for (const Case& c : cases) {
    settings({{"EnableWTLSTrace", "1"}, {"WTLSTraceFile", c.name}}, "");
    auto port = fresh();
    EXPECT_EQ(port->traceFileOpen(), c.opens) << c.name;
    if (c.opens) {
      struct stat st{};
      ASSERT_EQ(lstat(c.file.c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
      // A size of 0 confirms that old.log's earlier content was discarded and that the new files
      // start empty.
      EXPECT_EQ(st.st_size, 0) << c.name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(env_.dir() / "elsewhere.log"));
  EXPECT_FALSE(std::filesystem::exists(env_.dir() / "outside.log"));
  // The refusal is traced with the name as it was configured, before any resolving.
  EXPECT_NE(traceLog().find("WTLS trace file refused: ../outside.log"), std::string::npos);
}

TEST_F(WtlsSettings, AnotherSectionReloadsTheSettings) {
  settings({{"EnableWTLSVerify", "1"}}, "");
  {
    ZANConfig c;
    c.CreateSection(u"Own");
    c.SetSection(u"Own");
    c.SetString(u"EnableWTLSVerify", u"0");
    c.SetString(u"WTLSCertName", u"/some/where.p12");
  }
  auto port = fresh();
  // The default section sets verification to "1". The port keeps that setting until it is pointed
  // at another section.
  EXPECT_TRUE(port->verifyEnabled());
  setWtlsPortSection(port.get(), u"Own");
  EXPECT_FALSE(port->verifyEnabled());
  EXPECT_EQ(std::u16string(port->certificateName()), u"/some/where.p12");
  // A null port is accepted and nothing happens.
  setWtlsPortSection(nullptr, u"Own");  // ignored
}

TEST_F(WtlsSettings, ExportsMakeAndDeletePorts) {
  settings({}, "");
  CPort* p = getWtlsPort(9202, htonl(INADDR_LOOPBACK));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->portType(), CPort::PORT_WTLS);
  EXPECT_STREQ(p->name(), "WTLSPort");
  deleteWtlsPort(p);
  deleteWtlsPort(nullptr);
}

// The datagram I/O object on a real socket pair.
class DatagramObject : public PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    settings({}, "");
    // The peer socket is bound to loopback port 0, and getsockname then reads the port that was
    // actually assigned, so the WTLS port can target it.
    peer_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(peer_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(peer_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = std::make_unique<CWtlsPort>(ntohs(a.sin_port), htonl(INADDR_LOOPBACK), 0, htonl(INADDR_LOOPBACK));
    // The qualified calls run only the UDP base versions, giving a connected socket without a WTLS
    // handshake. This is what the datagram object needs.
    ASSERT_EQ(port_->CUdpPort::open(), 0);
    ASSERT_EQ(port_->CUdpPort::connect(nullptr), 0);
    bio_ = CWtlsPort::newDatagramBio(port_.get());
    ASSERT_NE(bio_, nullptr);
  }
  void TearDown() override {
    wtlsc::BIO_free(bio_);
    ::close(peer_);
    PortFixture::TearDown();
  }
  void fromPeer(const std::vector<std::uint8_t>& d) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_->boundPort());
    ::sendto(peer_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    unsigned char b[1];
    // Waits until a peek on the port's socket sees data, so the BIO_read that follows does not
    // race the datagram's arrival.
    ASSERT_TRUE(eventually([&] { return port_->rawRead(b, 1, MSG_PEEK, false) >= 0; }));
  }
  bool peerHasDatagram() const {
    unsigned char b[1];
    return ::recv(peer_, b, sizeof b, MSG_PEEK | MSG_DONTWAIT) >= 0;
  }
  int peerPending() const {
    unsigned char b[64];
    // This recv consumes one datagram and returns its size, or -1 when none is waiting, so a
    // second call reveals any datagram behind the first.
    const ssize_t n = ::recv(peer_, b, sizeof b, MSG_DONTWAIT);
    return int(n);
  }
  int peer_ = -1;
  wtlsc::BIO* bio_ = nullptr;
};

TEST_F(DatagramObject, MethodTableAndControlCommands) {
  EXPECT_EQ(bio_->method->type, 0x419);
  EXPECT_STREQ(bio_->method->name, "zan_sock");
  struct Case {
    int command;
    long result;
  } cases[] = {{8, 0}, {9, -1}, {104, -1}, {105, -1}, {11, 1}, {12, 1}, {1, 0}, {3, 0}};
  // Each control command is sent with zero arguments and must give the result listed in the table.
  for (const Case& c : cases) EXPECT_EQ(wtlsc::BIO_ctrl(bio_, c.command, 0, nullptr), c.result) << c.command;
  EXPECT_EQ(CWtlsPort::newDatagramBio(nullptr), nullptr);
  EXPECT_EQ(CWtlsPort::setDatagramFilter(nullptr, 3), nullptr);
  // A null buffer or a zero length gives 0, for reads as well as writes.
  EXPECT_EQ(wtlsc::BIO_write(bio_, nullptr, 3), 0);
  EXPECT_EQ(wtlsc::BIO_write(bio_, "x", 0), 0);
  char b[4];
  EXPECT_EQ(wtlsc::BIO_read(bio_, b, 0), 0);
}

TEST_F(DatagramObject, EncryptedAlertsFollowTheFilterFlags) {
  // The alert is 11 bytes, so every accepted write must report 11.
  const char alert[] = {char(0xE2), 0, 1, 0, 6, 2, 0, 1, 2, 3, 4};
  // Send-alerts off: the full length is reported, nothing goes out.
  CWtlsPort::setDatagramFilter(bio_, 2);
  EXPECT_EQ(wtlsc::BIO_write(bio_, alert, sizeof alert), int(sizeof alert));
  EXPECT_EQ(peerPending(), -1);
  CWtlsPort::setDatagramFilter(bio_, 1);
  EXPECT_EQ(wtlsc::BIO_write(bio_, alert, sizeof alert), int(sizeof alert));
  ASSERT_TRUE(eventually([&] { return peerHasDatagram(); }));
  EXPECT_EQ(peerPending(), int(sizeof alert));
  // Had the filtered alert gone out too, a second datagram would wait behind it.
  EXPECT_EQ(peerPending(), -1);
  // Receive-alerts off: taken off the socket, not passed on.
  fromPeer({0xE2, 0, 1, 0, 1, 9});
  char b[64];
  EXPECT_EQ(wtlsc::BIO_read(bio_, b, sizeof b), -1);
  EXPECT_TRUE(wtlsc::BIO_should_retry(bio_));
  unsigned char probe[1];
  // The filtered alert was taken off the socket, so a peek finds nothing there.
  EXPECT_EQ(port_->rawRead(probe, 1, MSG_PEEK, false), -1);
  CWtlsPort::setDatagramFilter(bio_, 3);
  fromPeer({0xE2, 0, 2});
  // Filter 3 lets the incoming alert through, and all 3 of its bytes are read.
  EXPECT_EQ(wtlsc::BIO_read(bio_, b, sizeof b), 3);
  // Nothing waiting: -1 with the retry-read mark and 10035 recorded.
  EXPECT_EQ(wtlsc::BIO_read(bio_, b, sizeof b), -1);
  EXPECT_TRUE(wtlsc::BIO_should_retry(bio_));
  EXPECT_TRUE(wtlsc::BIO_should_read(bio_));
  EXPECT_EQ(port_->lastSocketError(), 10035);
}

}  // namespace
}  // namespace wtlsport_test
