/*
 * Gives each test a WTLS port in a private runtime folder, talking to the gateway simulator on
 * loopback. The suite builds one PKI once: root issues ca, ca issues gateway and client, an
 * unrelated otherroot exists, and the client gets a p12 holding ca and root under the password
 * sesame. SetUp forces the interface probe to report active, so handshake failures are logged as
 * events; TearDown destroys the port before the gateway and restores the default probe. settings()
 * writes the section chain that loadSettingsFromINI follows.
 */
#pragma once
// A WTLS port in a private install folder with its settings, against the
// gateway simulator on loopback, with certificates made once per suite.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "zantest/trace_env.h"
#include "plat/runtimedir.h"
#include "plat/types.h"
#include "wtlsgw/gateway.h"
#include "wtlsgw/pki.h"
#include "zan/packet.h"
#include "zan/zanconfig.h"
#include "zanwtlsport/wtlsport.h"

namespace wtlsport_test {

using Keys = std::map<std::string, std::string>;

class PortFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new wtlsgw::Pki(1024);
    pki_->make("root", "", true);
    pki_->make("ca", "root", true);
    pki_->make("gateway", "ca", false);
    pki_->make("client", "ca", false);
    pki_->make("otherroot", "", true);
    p12_ = pki_->p12("client", {"ca", "root"}, "sesame");
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    plat::setRuntimeDir(env_.dir() / "run");
    zantest::TraceEnv::setLevel(3);
    CWtlsPort::setActiveInterfaceProbe([] { return true; });
  }
  void TearDown() override {
    port_.reset();
    gw_.reset();
    CWtlsPort::setActiveInterfaceProbe(nullptr);
    plat::setRuntimeDir("");
  }
  // The interface section's keys, written through the store (which keeps
  // an image of the file); the password goes through its scrambling.
  void settings(const Keys& keys, const std::string& password = "sesame", bool withConnection = true) {
    const std::string ini = env_.install() + "/ZANDOR.INI";
    if (!std::filesystem::exists(ini)) std::ofstream(ini, std::ios::binary) << "[ZANDOR]\n";
    ZANConfig c;
    c.DeleteSection(u"ZANDOR");
    c.DeleteSection(u"Conn1");
    c.DeleteSection(u"Wtls1");
    c.CreateSection(u"ZANDOR");
    c.SetSection(u"ZANDOR");
    c.SetString(u"DefaultLanguage", u"en");
    if (withConnection) {
      c.SetString(u"CurrentConnection", u"Conn1");
      c.CreateSection(u"Conn1");
      c.SetSection(u"Conn1");
      c.SetString(u"PreferredInterface", u"Wtls1");
    }
    c.CreateSection(u"Wtls1");
    c.SetSection(u"Wtls1");
    for (const auto& [k, v] : keys) c.SetString(plat::utf8ToUtf16(k).c_str(), plat::utf8ToUtf16(v).c_str());
    if (!password.empty()) c.SetEncryptedString(u"WTLSCertPW", password.c_str());
  }
  Keys clientKeys(bool verify = true) const {
    return {{"EnableWTLSVerify", verify ? "1" : "0"}, {"WTLSCertName", p12_}};
  }
  wtlsgw::Options gatewayOptions() const {
    wtlsgw::Options o;
    o.chain = {pki_->get("gateway").der, pki_->get("ca").der};
    o.keyPem = pki_->get("gateway").keyPem;
    return o;
  }
  void startGateway(const wtlsgw::Options& o) {
    std::string error;
    gw_ = wtlsgw::Gateway::open(o, &error);
    ASSERT_TRUE(gw_) << error;
  }
  void makePort() {
    port_ = std::make_unique<CWtlsPort>(gw_->port(), htonl(INADDR_LOOPBACK), 0, htonl(INADDR_LOOPBACK));
  }
  // -100 marks an open failure, apart from connect's return codes.
  int openAndConnect() {
    makePort();
    if (port_->open() != 0) return -100;
    return port_->connect(nullptr);
  }
  // Waits (bounded, real time) until the gateway logged n datagrams.
  std::vector<wtlsgw::Datagram> logOf(std::size_t n) const {
    // Polls at most 400 times at 5 ms, about 2 s, and then returns whatever was logged, even if
    // fewer than n.
    for (int i = 0; i < 400 && gw_->log().size() < n; ++i) usleep(5000);
    return gw_->log();
  }
  std::string traceLog() const { return env_.log(); }
  static Packet packet(const std::string& bytes) {
    return Packet(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  }
  static std::string text(const Packet& p) {
    return std::string(reinterpret_cast<const char*>(p.data()), std::size_t(p.length()));
  }

  zantest::TraceEnv env_;
  std::unique_ptr<wtlsgw::Gateway> gw_;
  std::unique_ptr<CWtlsPort> port_;
  static wtlsgw::Pki* pki_;
  static std::string p12_;
};

}  // namespace wtlsport_test
