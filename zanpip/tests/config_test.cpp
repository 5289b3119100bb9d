// The interface settings on a real temporary ZANDOR.INI, and the port choice
// against stand-in WTLS port libraries.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "GetPort.h"
#include "pip_env.h"
#include "plat/module.h"
#include "plat/winsock.h"
#include "privateipconfig.h"
#include "zan/zanconfig.h"
#include "zanport/port.h"

namespace {

using piptest::Keys;

class PipConfig : public ::testing::Test {
 protected:
  // Writes the keys into the environment's INI file, then loads the PipInt section. It returns
  // what Load returns.
  bool load(const Keys& keys) {
    piptest::writeIni(env_, keys);
    return config_.Load(u"PipInt");
  }
  zantest::TraceEnv env_;
  CPrivateIPConfig config_;
};

TEST(DottedAddress, OnlyFourDecimalPartsCount) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t host;
  } cases[] = {
      {"10.1.2.3", true, 0x0A010203}, {"255.255.255.255", true, 0xFFFFFFFF}, {"0.0.0.0", true, 0},
      {"10.1.2", false, 0},           {"10.1.2.3.4", false, 0},             {"10.1.2.256", false, 0},
      {"0x0A.1.2.3", false, 0},       {"10.1.2.3 ", false, 0},              {"10..2.3", false, 0},
      {"gateway.example", false, 0},  {"1234.1.1.1", false, 0},             {"", false, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t a = 0;
    EXPECT_EQ(parseDottedAddress(c.text, a), c.ok) << c.text;
    // The output is compared only on success. For rejected text its value is left unchecked.
    if (c.ok) {
      EXPECT_EQ(ntohl(a), c.host) << c.text;
    }
  }
}

// With only the gateway, UseLan and MTU set, everything else takes its default: ports 8889,
// bandwidth 19200, three retries one second apart, and no status library or preferred adapter.
TEST_F(PipConfig, TheKeyTableWithItsDefaults) {
  ASSERT_TRUE(load({{"GatewayAddress", "10.1.2.3"}, {"UseLan", "1"}, {"NetworkMTU", "1500"}}));
  EXPECT_EQ(ntohl(config_.GatewayAddress()), 0x0A010203u);
  EXPECT_EQ(config_.SendPort(), 8889);
  EXPECT_EQ(config_.ReceivePort(), 8889);
  EXPECT_EQ(config_.Bandwidth(), 19200);
  EXPECT_EQ(config_.NetworkMTU(), 1500);
  EXPECT_TRUE(config_.UseLan());
  EXPECT_FALSE(config_.EnableWTLS());
  EXPECT_FALSE(config_.NoStaticARP());
  EXPECT_EQ(config_.RasNumberOfRetries(), 3);
  EXPECT_EQ(config_.RasSecondsBetweenRetries(), 1);
  EXPECT_EQ(config_.StatusDLL(), nullptr);
  EXPECT_EQ(config_.preferredAdapter(), "");
  EXPECT_EQ(config_.RasPhoneBookEntry(), nullptr) << "dial-up keys are not read for a LAN";
}

TEST_F(PipConfig, EveryKeyIsRead) {
  // Bandwidth -5 comes back as it was written. NoStaticARP 7 and EnableWTLS 2 both read as true.
  // UseLan 0 selects dial-up, so the Ras keys are read.
  ASSERT_TRUE(load({{"GatewayAddress", "192.168.7.9"},
                    {"SendPort", "9001"},
                    {"ReceivePort", "9002"},
                    {"Bandwidth", "-5"},
                    {"NoStaticARP", "7"},
                    {"NetworkMTU", "900"},
                    {"EnableWTLS", "2"},
                    {"UseLan", "0"},
                    {"RasPhoneBookEntry", "Provider"},
                    {"RasPhoneNumber", "5551234"},
                    {"RasCallbackNumber", "5550000"},
                    {"RasUserid", "user"},
                    {"RasDomain", "DOMAIN"},
                    {"RasRetryReturnCodes", "678 0x2A2"},
                    {"RasNumberOfRetries", "5"},
                    {"RasSecondsBetweenRetries", "2"},
                    {"StatusDLL", "status.dll"},
                    {"PreferredAdapterToUse", "Office LAN"}}));
  EXPECT_EQ(config_.SendPort(), 9001);
  EXPECT_EQ(config_.ReceivePort(), 9002);
  EXPECT_EQ(config_.Bandwidth(), -5);
  EXPECT_TRUE(config_.NoStaticARP());
  EXPECT_TRUE(config_.EnableWTLS());
  EXPECT_FALSE(config_.UseLan());
  EXPECT_STREQ(config_.RasPhoneBookEntry(), "Provider");
  EXPECT_STREQ(config_.RasPhoneNumber(), "5551234");
  EXPECT_STREQ(config_.RasCallbackNumber(), "5550000");
  EXPECT_STREQ(config_.RasUserid(), "user");
  EXPECT_STREQ(config_.RasDomain(), "DOMAIN");
  EXPECT_STREQ(config_.RasRetryReturnCodes(), "678 0x2A2");
  EXPECT_EQ(config_.RasNumberOfRetries(), 5);
  EXPECT_EQ(config_.RasSecondsBetweenRetries(), 2);
  EXPECT_STREQ(config_.StatusDLL(), "status.dll");
  EXPECT_EQ(config_.preferredAdapter(), "Office LAN");
}

TEST_F(PipConfig, AMissingMTUIsWrittenBack) {
  // NetworkMTU is missing here, so it becomes 1024. A separate ZANConfig on the same section then
  // finds 1024 stored in the file.
  ASSERT_TRUE(load({{"GatewayAddress", "10.1.2.3"}, {"UseLan", "1"}}));
  EXPECT_EQ(config_.NetworkMTU(), 1024);
  ZANConfig reread;
  reread.SetSection(u"PipInt");
  std::uint16_t mtu = 0;
  ASSERT_EQ(reread.GetValue(u"NetworkMTU", mtu), ZANCFG_OK);
  EXPECT_EQ(mtu, 1024);
}

TEST_F(PipConfig, StartsThatFailNameTheirKey) {
  struct Case {
    const char* name;
    Keys keys;
    const char* logged;
  } cases[] = {
      {"no gateway", {{"UseLan", "1"}}, "GatewayAddress"},
      {"unknown host", {{"GatewayAddress", "no-such-host.invalid"}, {"UseLan", "1"}}, "no-such-host.invalid"},
      {"UseLan missing means dial-up", {{"GatewayAddress", "10.1.2.3"}}, "RasPhoneNumber"},
      {"UseLan 2 means dial-up", {{"GatewayAddress", "10.1.2.3"}, {"UseLan", "2"}}, "RasPhoneBookEntry"},
  };
  for (const auto& c : cases) {
    // A fresh config for each case keeps one failed Load's state from affecting the next.
    CPrivateIPConfig config;
    piptest::writeIni(env_, c.keys);
    EXPECT_FALSE(config.Load(u"PipInt")) << c.name;
    EXPECT_TRUE(env_.logged(c.logged)) << c.name;
  }
}

// Sixteen characters is one too many. The domain reads as null, but the load still succeeds on the
// phone number.
TEST_F(PipConfig, ALongDomainIsAbsent) {
  ASSERT_TRUE(load({{"GatewayAddress", "10.1.2.3"}, {"RasPhoneNumber", "5551234"},
                    {"RasDomain", "SIXTEEN-CHARS-XX"}}));
  EXPECT_EQ(config_.RasDomain(), nullptr);
  EXPECT_STREQ(config_.RasPhoneNumber(), "5551234");
}

// Fifteen characters is kept whole, and a phone book entry alone is enough to load a dial-up
// section.
TEST_F(PipConfig, AnEntryAloneIsEnoughAndFifteenDomainCharactersFit) {
  ASSERT_TRUE(load({{"GatewayAddress", "10.1.2.3"}, {"RasPhoneBookEntry", "Provider"},
                    {"RasDomain", "FIFTEEN-CHARS-X"}}));
  EXPECT_STREQ(config_.RasDomain(), "FIFTEEN-CHARS-X");
  EXPECT_EQ(config_.RasPhoneNumber(), nullptr);
}

TEST_F(PipConfig, AHostNameIsLookedUpAndTheOverrideIsCapped) {
  ASSERT_TRUE(load({{"GatewayAddress", "localhost"}, {"UseLan", "1"}}));
  // Only the first octet is checked, so any 127.x address that localhost resolves to passes.
  EXPECT_EQ(ntohl(config_.GatewayAddress()) >> 24, 127u);
  // A 300-character override is cut to kNumberChars. An empty override reads back as null
  // afterwards.
  config_.setDialStringOverride(std::string(300, '5').c_str());
  EXPECT_EQ(std::strlen(config_.DialStringOverride()), CPrivateIPConfig::kNumberChars);
  config_.setDialStringOverride("");
  EXPECT_EQ(config_.DialStringOverride(), nullptr);
}

TEST_F(PipConfig, ThePreferredAdapterWriteKeepsWhatAnotherWriterChanged) {
  ASSERT_TRUE(load({{"GatewayAddress", "10.1.2.3"}, {"UseLan", "1"}}));
  // Another process changes a key after the driver read the file.
  {
    // The inner block ends this writer before the driver's own write.
    ZANConfig other;
    other.SetSection(u"PipInt");
    other.SetString(u"Bandwidth", u"4800");
  }
  // Writing the preferred adapter must update only its own key and keep the Bandwidth another
  // writer set after the load.
  config_.setPreferredAdapter("Backup LAN");
  const std::string ini = piptest::readIni(env_);
  EXPECT_NE(ini.find("PreferredAdapterToUse=Backup LAN"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Bandwidth=4800"), std::string::npos) << ini;
}

TEST_F(PipConfig, ThePasswordIsReadUnscrambledAndNeverStoredInTheClear) {
  piptest::writeIni(env_, {{"GatewayAddress", "10.1.2.3"}, {"RasPhoneNumber", "1"}});
  {
    ZANConfig c;
    c.SetSection(u"PipInt");
    // The password is stored with SetEncryptedString, and the raw file must not contain the plain
    // text.
    ASSERT_EQ(c.SetEncryptedString(u"RasPassword", "s3cret-pw"), ZANCFG_OK);
  }
  EXPECT_EQ(piptest::readIni(env_).find("s3cret-pw"), std::string::npos);
  ASSERT_TRUE(config_.Load(u"PipInt"));
  // Load returns the plain password. wipePassword leaves it null, and the trace log never shows
  // it.
  EXPECT_STREQ(config_.RasPassword(), "s3cret-pw");
  config_.wipePassword();
  EXPECT_EQ(config_.RasPassword(), nullptr);
  EXPECT_FALSE(env_.logged("s3cret-pw"));
}

// The port library's stand-ins, copied in as the install folder's
// zanwtlsport.so.
class PipPortChoice : public ::testing::Test {
 protected:
  void install(const char* variant) {
    if (variant == nullptr) return;
    std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/pipwtls_" + variant + ".so",
                               env_.install() + "/zanwtlsport.so");
  }
  // unload(true) runs after each test, so a library loaded by one test does not carry into the
  // next.
  void TearDown() override { WtlsPortLib::instance().unload(true); }
  zantest::TraceEnv env_;
};

TEST_F(PipPortChoice, AvailabilityByLibrary) {
  struct Case {
    const char* variant;
    bool available;
  } cases[] = {{"whole", true}, {"dummy", false}, {"noentry", false}, {nullptr, false}};
  for (const auto& c : cases) {
    // The previous case's copy is removed first. copy_file with default options fails if the
    // target already exists.
    std::filesystem::remove(env_.install() + "/zanwtlsport.so");
    install(c.variant);
    EXPECT_EQ(isWtlsPortAvailable(), c.available) << (c.variant ? c.variant : "missing");
    // Checking availability must not leave the library loaded.
    EXPECT_FALSE(WtlsPortLib::instance().isLoaded()) << "unloaded again while no WTLS port lives";
  }
}

TEST_F(PipPortChoice, LivePortsKeepTheLibraryLoaded) {
  install("whole");
  CPort* a = createWtlsPort(8889, htonl(0x0A010203));
  CPort* b = createWtlsPort(8889, htonl(0x0A010203));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->portType(), CPort::PORT_WTLS);
  // Each live WTLS port counts. A non-forced unload(false) leaves the library loaded while any
  // port still lives.
  EXPECT_EQ(WtlsPortLib::instance().livePorts(), 2);
  EXPECT_TRUE(isWtlsPortAvailable());
  EXPECT_TRUE(WtlsPortLib::instance().isLoaded());
  deletePort(a);
  EXPECT_EQ(WtlsPortLib::instance().livePorts(), 1);
  WtlsPortLib::instance().unload(false);
  EXPECT_TRUE(WtlsPortLib::instance().isLoaded());
  deletePort(b);
  WtlsPortLib::instance().unload(false);
  // Once the last port is deleted, unload(false) does unload the library.
  EXPECT_FALSE(WtlsPortLib::instance().isLoaded());
}

TEST_F(PipPortChoice, APlainPortAndNull) {
  CPort* p = createUdpPort(8889, htonl(0x7F000001));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->portType(), CPort::PORT_UDP);
  EXPECT_STREQ(p->name(), "UdpPort");
  deletePort(p);
  // deletePort accepts null.
  deletePort(nullptr);
  char path[1024];
  getWtlsLibPath(path, sizeof path);
  EXPECT_EQ(std::string(path), env_.install() + "\\zanwtlsport.dll");
  // With an 8-byte buffer the path does not fit, so the result is empty.
  getWtlsLibPath(path, 8);
  EXPECT_STREQ(path, "") << "a path that does not fit names no library";
}

}  // namespace
