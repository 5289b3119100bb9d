// The client API with more processes: the command-line client beside the
// test's own client, certificate logons signed by the OpenSSL command line
// and by the project's own library, redial after a lost line.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "apitest.h"

namespace {

using apitest::ApiTest;
using apitest::ClientWindow;
using coretest::kWaitMs;

const std::string kClient = ZANAPICLIENT_PATH;

std::string opensslPath() {
  for (const char* p : {"/usr/bin/openssl", "/usr/local/bin/openssl", "/bin/openssl"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "openssl";
}

class ApiProcessTest : public ApiTest {
 protected:
  // Runs the OpenSSL command line; true when it succeeded.
  bool openssl(const std::vector<std::string>& args) {
    const int status = waitExit(spawnProgram(opensslPath(), args, dir_ + "/openssl.out", "/dev/null",
                                             dir_ + "/openssl.err"));
    EXPECT_EQ(status, 0) << read(dir_ + "/openssl.err");
    return status == 0;
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  // A file's Base64, as OpenSSL writes it (one line, no breaks).
  std::string base64Of(const std::string& name) {
    if (!openssl({"base64", "-A", "-in", file(name), "-out", file(name + ".b64")})) return {};
    return read(file(name + ".b64"));
  }
  // Waits until the output holds the text.
  bool outputHas(const std::string& out, const std::string& text) { return waitForOutput(out, text); }
};

TEST_F(ApiProcessTest, TheCommandLineClientLogsOnAndFollowsTheCoresPackets) {
  // The core sends its packets once a client logged on, checks that they
  // come back, and ends.
  startCore({"/run", "", "hello", "world"});
  std::ofstream(file("secrets")) << "s3cret\n";
  const std::string out = file("client.out");
  const pid_t client = spawnProgram(kClient,
                                    {"--interface", "ConnInt1", "--connection", "Office", "--account", "alice",
                                     "--signal", "--packets", "2"},
                                    out, file("secrets"), file("client.err"));
  EXPECT_EQ(waitExit(client), 0) << read(out) << read(file("client.err"));
  const std::string said = read(out);
  for (const char* line : {"eOpenApi: eOK", "event 283 eMsg_OpenInterface rc eOK",
                           "event 297 eMsg_SignalStrength rc eOK values 42 0", "event 272 eMsg_Logon rc eOK name \"Office\"",
                           "logged on", "event 286 eMsg_PacketTransmitted", "records outstanding: 0"}) {
    EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
  }
  // The core ends by itself once its packets came back as sent.
  EXPECT_EQ(coreExit(), 0) << read(file("core.err"));
  const std::string core = read(file("core.out"));
  EXPECT_NE(core.find("packet 5 bytes: hello"), std::string::npos) << core;
  EXPECT_NE(core.find("packet 5 bytes: world"), std::string::npos) << core;
  EXPECT_EQ(core.find("s3cret"), std::string::npos);
}

// Why the command-line client could not open the API names what really
// failed: no core running, or its own runtime folder; never a refusal by a
// core that is not there.
TEST_F(ApiProcessTest, TheCommandLineClientSaysWhyTheApiDidNotOpen) {
  struct Case {
    const char* name;
    std::string runtimeDir;
    std::string said;
  };
  const Case cases[] = {
      {"no core", dir_ + "/run", "zanapiclient: the core is not running"},
      {"runtime folder not absolute", "relative/run",
       "could not make its window to receive events: the runtime folder \"relative/run\" (from ZAN_RUNTIME_DIR) is not "
       "an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = file("client.out");
    const std::string err = file("client.err");
    const pid_t client = zantest::spawnWithFiles(
        kClient, {},
        zantest::environmentWith({"ZAN_REGISTRY_ROOT=" + dir_ + "/registry", "ZAN_RUNTIME_DIR=" + c.runtimeDir}),
        "/dev/null", out, err);
    EXPECT_EQ(waitExit(client), 2) << read(out) << read(err);
    EXPECT_NE(read(err).find(c.said), std::string::npos) << read(err);
    EXPECT_EQ(read(err).find("refused"), std::string::npos) << read(err);
  }
}

// A client with few descriptors never hangs: it says, within its wait,
// that it could not get the descriptors it needs, also while the core runs.
TEST_F(ApiProcessTest, AClientShortOfDescriptorsSaysSoWithinItsWait) {
  startCore();
  std::string prlimit;
  for (const char* p : {"/usr/bin/prlimit", "/bin/prlimit"}) {
    if (std::filesystem::exists(p)) prlimit = p;
  }
  ASSERT_FALSE(prlimit.empty()) << "prlimit (util-linux) is needed";
#if defined(__SANITIZE_ADDRESS__)
  // That build's undefined-behaviour checks look at an object's type through
  // a pipe of their own, and fail in a process that has no descriptor left:
  // what they say then is about the checks, not the program.
  GTEST_SKIP() << "the sanitizer's own type checks need the descriptors this test takes away";
#endif
  // Every limit short of the 14 a session needs fails so (the client's
  // header names the figure), and 14 is enough.
  for (int limit : {4, 6, 7, 8, 9, 10, 11, 12, 13}) {
    SCOPED_TRACE("descriptors " + std::to_string(limit));
    const std::string out = file("client.out");
    const std::string err = file("client.err");
    const auto start = std::chrono::steady_clock::now();
    const pid_t client = spawnProgram(
        prlimit, {"--nofile=" + std::to_string(limit), kClient, "--wait", "1"}, out, "/dev/null", err);
    EXPECT_EQ(waitExit(client), 2) << read(out) << read(err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(read(out).find("eOpenApi: eErrMemoryFailure"), std::string::npos) << read(out);
    EXPECT_NE(read(err).find("could not get the descriptors it needs (its limit is " + std::to_string(limit) + ")"),
              std::string::npos)
        << read(err);
  }
  const std::string out = file("enough.out");
  const std::string err = file("enough.err");
  EXPECT_EQ(waitExit(spawnProgram(prlimit, {"--nofile=14", kClient, "--wait", "1"}, out, "/dev/null", err)), 0)
      << read(out) << read(err);
  EXPECT_NE(read(out).find("eOpenApi: eOK"), std::string::npos) << read(out);
}

TEST_F(ApiProcessTest, TwoClientsHearTheSameLogonAndShutdown) {
  startCore();
  const std::string out = file("other.out");
  const pid_t other = spawnProgram(kClient, {"--hold"}, out);
  ASSERT_TRUE(outputHas(out, "event 262")) << read(out);
  ClientWindow client;
  const std::uint32_t handle = openAndConnect(client);
  auto got = logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, eOK);
  EXPECT_TRUE(outputHas(out, "event 272 eMsg_Logon rc eOK name \"Office\"")) << read(out);
  // The signal strength is an answer: only the client that asked hears it.
  ASSERT_EQ(eGetSignalStrength(handle), eOK);
  EXPECT_TRUE(client.waitFor(eMsg_SignalStrength));
  ASSERT_EQ(eShutdown(), eOK);
  EXPECT_TRUE(client.waitFor(eMsg_Shutdown));
  EXPECT_EQ(waitExit(other), 0) << read(out);
  EXPECT_NE(read(out).find("event 295"), std::string::npos) << read(out);
  EXPECT_EQ(read(out).find("event 297"), std::string::npos) << read(out);
  EXPECT_NE(read(out).find("records outstanding: 0"), std::string::npos) << read(out);
  EXPECT_EQ(coreExit(), 0);
}

TEST_F(ApiProcessTest, AClientKilledMidSessionIsDroppedAndTheNextIsServed) {
  startCore();
  const std::string out = file("killed.out");
  const pid_t victim = spawnProgram(kClient, {"--interface", "ConnInt1", "--hold"}, out);
  ASSERT_TRUE(outputHas(out, "event 274")) << read(out);
  auto recordsOf = [&](pid_t pid) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/run", ec)) {
      if (!e.path().filename().string().starts_with("wnd.")) continue;
      std::uint32_t head[2] = {};
      std::ifstream(e.path(), std::ios::binary).read(reinterpret_cast<char*>(head), sizeof head);
      n += head[1] == static_cast<std::uint32_t>(pid) ? 1 : 0;
    }
    return n;
  };
  ASSERT_EQ(recordsOf(victim), 1);
  ASSERT_EQ(kill(victim, SIGKILL), 0);
  waitExit(victim);
  // The interface it opened stays open; the next client finds it so and is
  // served, the dead one's events going nowhere.
  ClientWindow client;
  const std::uint32_t version = kZanApiVersion;
  ASSERT_EQ(eOpenApi(client.window(), &version), eOK);
  std::uint32_t handle = 0;
  EXPECT_EQ(eOpenInterface(u"ConnInt1", nullptr, &handle), eErrAlreadyConnected);
  auto got = logon(client, u"alice", u"s3cret");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, eOK);
  ASSERT_EQ(eGetSignalStrength(handle), eOK);
  EXPECT_TRUE(client.waitFor(eMsg_SignalStrength));
  // The core noticed the dead client and no longer serves it; the record
  // of its window is swept from the runtime folder.
  EXPECT_TRUE(outputHas(file("core.out"), "no longer served")) << read(file("core.out"));
  EXPECT_EQ(recordsOf(victim), 0);
}

TEST_F(ApiProcessTest, ALostLineIsRedialledAsTheConnectionAllows) {
  // The line drops right after the network is reached; the connection
  // allows two redials, 30 seconds apart, which the client cuts short.
  writeIni("[Product]\r\nVersion=1\r\n[ZANDOR]\r\nCurrentConnection=Office\r\n"
           "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\nRedialAttempts=2\r\nRedialSeconds=30\r\n"
           "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=318/309;316/319\r\n");
  startCore();
  ClientWindow client;
  const std::uint32_t handle = openAndConnect(client);
  auto lost = client.waitFor(eMsg_CloseMe);
  ASSERT_TRUE(lost);
  auto redial = client.waitFor(eMsg_RedialAttempt);
  ASSERT_TRUE(redial);
  EXPECT_EQ(redial->result, eOK);
  EXPECT_EQ(redial->value1, 30);
  EXPECT_EQ(redial->value2, (1 << 16) | 2);
  // No driver runs while the redial waits: no signal strength for now.
  ASSERT_EQ(eGetSignalStrength(handle), eOK);
  auto signal = client.waitFor(eMsg_SignalStrength);
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->result, eErrNotInitialized);
  // Redial now: the network is reached again, and the redial is over.
  ASSERT_EQ(eSendRedialMessage(handle), eOK);
  auto reopened = client.waitFor(eMsg_OpenInterface);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->result, eOK);
  auto over = client.waitFor(eMsg_RedialAttempt);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->result, eOperationPending);
  // The line drops again: a new countdown.
  redial = client.waitFor(eMsg_RedialAttempt);
  ASSERT_TRUE(redial);
  EXPECT_EQ(redial->result, eOK);
  EXPECT_EQ(redial->value2, (1 << 16) | 2);
}

TEST_F(ApiProcessTest, WithoutRedialSettingsALostLineEndsTheInterface) {
  writeIni("[Product]\r\nVersion=1\r\n[ZANDOR]\r\nCurrentConnection=Office\r\n"
           "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\n"
           "[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\nSampleScript=318/309;316/319\r\n");
  startCore();
  ClientWindow client;
  openAndConnect(client);
  ASSERT_TRUE(client.waitFor(eMsg_CloseMe));
  // The interface is gone: a new open starts it again.
  std::uint32_t active = 1;
  for (std::uint32_t i = 0; i < kWaitMs / 10 && active != 0; ++i) {
    active = 0;
    eGetActiveInterface(&active);
    if (active != 0) plat::sleep(10);
  }
  EXPECT_EQ(active, 0u);
  std::uint32_t handle = 0;
  EXPECT_EQ(eOpenInterface(u"ConnInt1", nullptr, &handle), eOK);
  EXPECT_FALSE(client.waitFor(eMsg_RedialAttempt, 100));
}

class CertificateLogonTest : public ApiProcessTest {
 protected:
  void SetUp() override {
    ApiProcessTest::SetUp();
    // Two authorities; carol's certificate from each; the first is trusted.
    // The library verifies certificate signatures made with SHA-1 (or MD5).
    for (const std::string ca : {"ca", "other"}) {
      ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", file(ca + ".key"), "-out",
                           file(ca + ".pem"), "-subj", "/CN=" + ca + " authority", "-days", "2", "-sha1"}));
      ASSERT_TRUE(openssl({"req", "-newkey", "rsa:1024", "-nodes", "-keyout", file("carol-" + ca + ".key"), "-out",
                           file("carol-" + ca + ".csr"), "-subj", "/CN=carol"}));
      ASSERT_TRUE(openssl({"x509", "-req", "-in", file("carol-" + ca + ".csr"), "-CA", file(ca + ".pem"), "-CAkey",
                           file(ca + ".key"), "-set_serial", "7", "-days", "2", "-sha1", "-outform", "DER", "-out",
                           file("carol-" + ca + ".der")}));
    }
    std::filesystem::copy_file(file("ca.pem"), install_ + "/trusted.pem");
    zansvc::Accounts accounts;
    std::string error;
    ASSERT_TRUE(accounts.load(&error)) << error;
    accounts.put("carol", "Field", kPassword, false, zansvc::Account::Challenge::Certificate);
    accounts.authority = "trusted.pem";
    ASSERT_TRUE(accounts.save(&error)) << error;
  }

  // Logs on with the password; the gateway's challenge.
  std::string challenge(ClientWindow& client) {
    auto got = logon(client, u"carol", u"s3cret");
    EXPECT_TRUE(got && got->result == eErrForceRadiusAuthentication);
    EXPECT_EQ(eAuthenticate(u"carol", u"s3cret"), eOK);
    auto asked = client.waitFor(eMsg_RadiusAuthentication);
    EXPECT_TRUE(asked);
    if (!asked) return {};
    EXPECT_EQ(asked->result, eErrRadiusAuthenticationChallenge);
    EXPECT_EQ(asked->text.size(), 32u);
    return asked->text;
  }
};

TEST_F(CertificateLogonTest, TheGatewayChecksAuthoritySignatureAndChallenge) {
  // Certificates of the trusted authority that fail one check each: another
  // common name, a validity that ended, one that has not begun.
  ASSERT_TRUE(openssl({"req", "-newkey", "rsa:1024", "-nodes", "-keyout", file("mallory.key"), "-out",
                       file("mallory.csr"), "-subj", "/CN=mallory"}));
  ASSERT_TRUE(openssl({"x509", "-req", "-in", file("mallory.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
                       "-set_serial", "8", "-days", "2", "-sha1", "-outform", "DER", "-out", file("mallory.der")}));
  std::ofstream(file("ca.cnf")) << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << file("index.txt")
                                << "\nnew_certs_dir=" << dir_
                                << "\ndefault_md=sha1\npolicy=p\nserial=" << file("serial")
                                << "\nunique_subject=no\n[p]\ncommonName=supplied\n";
  std::ofstream(file("index.txt"));
  std::ofstream(file("serial")) << "09\n";
  for (const auto& [name, start, end] : {std::tuple{"expired", "20000101000000Z", "20010101000000Z"},
                                         std::tuple{"future", "20990101000000Z", "20991231000000Z"}}) {
    ASSERT_TRUE(openssl({"ca", "-batch", "-config", file("ca.cnf"), "-cert", file("ca.pem"), "-keyfile", file("ca.key"),
                         "-in", file("carol-ca.csr"), "-out", file(std::string(name) + ".pem"), "-startdate", start,
                         "-enddate", end, "-notext"}));
    ASSERT_TRUE(openssl({"x509", "-in", file(std::string(name) + ".pem"), "-outform", "DER", "-out",
                         file(std::string(name) + ".der")}));
  }
  startCore();
  ClientWindow client;
  openAndConnect(client);
  struct Case {
    const char* name;
    std::string certificate;  // DER file
    std::string key;
    bool signOther;           // sign some other text than the challenge
    bool corrupt;             // change a byte of the signature
    std::int32_t result;
    int refusal;  // the check that failed, as the core prints it; -1 none
  };
  using Check = zansvc::Accounts::CertCheck;
  const Case cases[] = {
      {"another authority", "carol-other.der", "carol-other.key", false, false, eErrAuthorizationRequired,
       int(Check::Untrusted)},
      {"another common name", "mallory.der", "mallory.key", false, false, eErrAuthorizationRequired,
       int(Check::WrongSubject)},
      {"validity ended", "expired.der", "carol-ca.key", false, false, eErrAuthorizationRequired,
       int(Check::OutsideValidity)},
      {"validity not begun", "future.der", "carol-ca.key", false, false, eErrAuthorizationRequired,
       int(Check::OutsideValidity)},
      {"signature bad", "carol-ca.der", "carol-ca.key", false, true, eErrAuthorizationRequired,
       int(Check::BadSignature)},
      {"another text signed", "carol-ca.der", "carol-ca.key", true, false, eErrAuthorizationRequired,
       int(Check::BadSignature)},
      {"signature good", "carol-ca.der", "carol-ca.key", false, false, eOK, -1},
  };
  auto refusals = [&](int why) {
    const std::string all = read(file("core.out"));
    const std::string line = "certificate logon refused (" + std::to_string(why) + ")";
    int n = 0;
    for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = c.refusal >= 0 ? refusals(c.refusal) : 0;
    const std::string text = challenge(client);
    ASSERT_FALSE(text.empty());
    std::ofstream(file("challenge"), std::ios::binary) << (c.signOther ? std::string("something else") : text);
    ASSERT_TRUE(openssl({"dgst", "-sha1", "-sign", file(c.key), "-out", file("sig"), file("challenge")}));
    if (c.corrupt) {
      std::string sig = read(file("sig"));
      sig[sig.size() / 2] ^= 0x01;
      std::ofstream(file("sig"), std::ios::binary) << sig;
    }
    std::ofstream(file("challenge.txt"), std::ios::binary) << text;
    const std::string second = base64Of("challenge.txt") + '\x03' + base64Of("sig");
    const std::string first = base64Of(c.certificate);
    ASSERT_EQ(eAuthenticate(plat::utf8ToUtf16(first).c_str(), plat::utf8ToUtf16(second).c_str()), eOK);
    auto answer = client.waitFor(eMsg_RadiusAuthentication);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, c.result) << read(file("core.out"));
    if (c.refusal >= 0) {
      EXPECT_EQ(refusals(c.refusal), before + 1) << read(file("core.out"));
    }
  }
}

// The dialer's way: the PKCS#12 file opened and the challenge signed by the
// project's own library, in a program of its own.
TEST_F(CertificateLogonTest, TheCommandLineClientSignsWithAPkcs12File) {
  ASSERT_TRUE(openssl({"x509", "-inform", "DER", "-in", file("carol-ca.der"), "-out", file("carol.pem")}));
  ASSERT_TRUE(openssl({"pkcs12", "-export", "-in", file("carol.pem"), "-inkey", file("carol-ca.key"), "-certfile",
                       file("ca.pem"), "-out", file("carol.p12"), "-passout", "pass:p12pass", "-certpbe",
                       "PBE-SHA1-3DES", "-keypbe", "PBE-SHA1-3DES", "-macalg", "sha1"}));
  startCore();
  std::ofstream(file("secrets")) << "s3cret\np12pass\n";
  const std::string out = file("client.out");
  const pid_t client =
      spawnProgram(kClient, {"--interface", "ConnInt1", "--connection", "Office", "--account", "carol",
                             "--certificate", file("carol.p12")},
                   out, file("secrets"), file("client.err"));
  EXPECT_EQ(waitExit(client), 0) << read(out) << read(file("client.err"));
  EXPECT_NE(read(out).find("event 300 eMsg_RadiusAuthentication rc eOK"), std::string::npos) << read(out);
  EXPECT_NE(read(out).find("logged on"), std::string::npos) << read(out);
}

}  // namespace
