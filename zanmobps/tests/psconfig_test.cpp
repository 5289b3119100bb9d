// The dial-up keys of an interface section in a temporary install folder's
// ZANDOR.INI, and the client's BCD address.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "plat/runtimedir.h"
#include "psconfig.h"
#include "zan/trace.h"
#include "zantest/section_ini.h"
#include "zantest/trace_env.h"

namespace {

using Keys = std::map<std::string, std::string>;

// Every key the section may hold, each given a value the test below can check. Times are written
// in seconds and read back in milliseconds, so 30 becomes 30000.
Keys fullKeys() {
  return {{"SerialPort", "Dial Modem"},
          {"BaudRate", "57600"},
          {"local_country_value", "1"},
          {"local_ac", "919"},
          {"local_co", "555"},
          {"local_number", "1234"},
          {"force_local_ac", "0"},
          {"force_local_cc", "0"},
          {"DialString", "5551000"},
          {"short-hold-timeout", "30"},
          {"afterCarrierDelay", "2"},
          {"connection-timeout", "60"},
          {"connect-retry-interval", "10"},
          {"tapi_reply_timeout", "20"},
          {"wakeup_interval", "7"},
          {"addrinf_ack_interval", "3"},
          {"addrinf-retries", "4"},
          {"enable-addrinf-acks", "1"},
          {"ModemCapabilities", "0xC1"},
          {"auto-reconnect", "0"},
          {"connect-retries", "2"},
          {"enable-callback", "1"}};
}

// Writes the bytes as upper-case hex pairs joined by single spaces, with no space before the
// first: {0x1F, 0xFF} gives "1F FF". Four chars hold " XX" and its terminator.
std::string hex(const unsigned char* p, int n) {
  std::string s;
  char t[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", p[i]);
    s += t;
  }
  return s;
}

// A fixed file time, so the number made from the clock is the same on every run.
std::uint64_t fixedFileTime() { return 0x01D2A3B4C5D6E7F8ull; }

class DialCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
  }
  void TearDown() override {
    // The file-time source is set on the class, not on one DialCfg, so it is put back here before
    // another test builds one.
    DialCfg::setFileTimeSource(nullptr);
    plat::setRuntimeDir("");
  }
  void writeIni(const Keys& keys) { zantest::writeSectionIni(env.install(), "ConnInt5", keys); }
  zantest::TraceEnv env;
  CTrace trace{"DIAL"};
};

TEST_F(DialCfgTest, ReadsEveryKeyInMilliseconds) {
  writeIni(fullKeys());
  DialCfg c(u"ConnInt5", trace);
  ASSERT_EQ(c.loadResult(), DialCfg::kLoaded) << env.log();
  EXPECT_EQ(c.SerialPort, "Dial Modem");
  EXPECT_EQ(c.BaudRate, 57600u);
  EXPECT_EQ(c.DialString, "5551000");
  // local_country_value, local_ac, local_co and local_number joined as given: 1, 919, 555 and 1234
  // give 19195551234.
  EXPECT_EQ(c.mobilePhone, "19195551234");
  EXPECT_EQ(c.shortHoldTimeout, 30000u);
  EXPECT_EQ(c.afterCarrierDelay, 2000u);
  EXPECT_EQ(c.connectionTimeout, 60000u);
  EXPECT_EQ(c.connectRetryInterval, 10000u);
  EXPECT_EQ(c.tapiReplyTimeout, 20000u);
  EXPECT_EQ(c.wakeupInterval, 7000u);
  EXPECT_EQ(c.addrinfAckInterval, 3000u);
  EXPECT_EQ(c.addrinfRetries, 4u);
  EXPECT_EQ(c.enableAddrinfAcks, 1u);
  EXPECT_EQ(c.ModemCapabilities, 0xC1u);
  EXPECT_EQ(c.connectRetries, 2u);
  EXPECT_EQ(c.enableCallback, 1u);
  // This is with enable-callback at 1; the last test shows 0 giving kDialTypeAddrNoCallback.
  EXPECT_EQ(c.outboundType, kDialTypeAddr);
  EXPECT_TRUE(env.logged("Number to Dial: 5551000"));
  EXPECT_TRUE(env.logged("ADDR_INF Retries: 4"));
}

// The 14 bytes hold four fields in order, one digit per nibble with unused nibbles F: 2 bytes for
// local_country_value, 3 for local_ac, 3 for local_co and 6 for local_number. So 358, 12345, 67890
// and 5551234567 give 35 8F, 12 34 5F, 67 89 0F, 55 51 23 45 67 FF. Characters that are not digits
// are dropped, and forcing both codes turns the last nibble of the country and area fields from F
// to E.
TEST_F(DialCfgTest, TheAddressInBcd) {
  struct Case {
    const char* cc;
    const char* ac;
    const char* co;
    const char* number;
    const char* forceCc;
    const char* forceAc;
    const char* bcd;
  } cases[] = {
      {"1", "919", "555", "1234", "0", "0", "1F FF 91 9F FF 55 5F FF 12 34 FF FF FF FF"},
      {"1", "919", "555", "1234", "1", "1", "1F FE 91 9F FE 55 5F FF 12 34 FF FF FF FF"},
      {"1", "9-1-9", "555", "1234", "0", "0", "1F FF 91 9F FF 55 5F FF 12 34 FF FF FF FF"},
      {"", "", "", "123456789012", "0", "0", "FF FF FF FF FF FF FF FF 12 34 56 78 90 12"},
      {"358", "12345", "67890", "(555) 123-4567", "0", "0", "35 8F 12 34 5F 67 89 0F 55 51 23 45 67 FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ac);
    Keys k = fullKeys();
    k["local_country_value"] = c.cc;
    k["local_ac"] = c.ac;
    k["local_co"] = c.co;
    k["local_number"] = c.number;
    k["force_local_cc"] = c.forceCc;
    k["force_local_ac"] = c.forceAc;
    writeIni(k);
    DialCfg cfg(u"ConnInt5", trace);
    ASSERT_EQ(cfg.loadResult(), DialCfg::kLoaded) << env.log();
    EXPECT_EQ(hex(cfg.localBCDPSTNAddress, kBcdAddressSize), c.bcd);
  }
  // The dashes of 9-1-9 are logged as dropped, which is why that case encodes the same as 919.
  EXPECT_TRUE(env.logged("BCDENCODE2: ignore character '-'"));
}

// Each case spoils one key of an otherwise full section, by removing it or giving a value past its
// range. The load must then fail, and the log must carry 0x800200CF and the key's name. Seconds
// are accepted up to 2147483 (next test) and refused at 2147484, where the milliseconds pass
// 2147483647. A 13-digit number, a 4-digit country and a 6-digit area are refused too.
TEST_F(DialCfgTest, FailingKeysNameThemselves) {
  struct Case {
    const char* key;
    const char* value;  // null: absent
  } cases[] = {
      {"SerialPort", nullptr},        {"BaudRate", nullptr},          {"BaudRate", "0"},
      {"local_number", nullptr},      {"local_number", "1234567890123"}, {"local_ac", "919555"},
      {"local_country_value", "1234"}, {"DialString", nullptr},      {"short-hold-timeout", nullptr},
      {"connection-timeout", nullptr}, {"connection-timeout", "3000000"}, {"connect-retry-interval", nullptr},
      {"ModemCapabilities", nullptr}, {"ModemCapabilities", "lots"},  {"auto-reconnect", nullptr},
      {"connect-retries", nullptr},   {"enable-callback", nullptr},   {"wakeup_interval", "2147484"},
  };
  // One character more than the modem panel stores.
  const std::string longPort(128, 'p');
  // The 128-character port joins the table through c_str(), which stays valid because longPort
  // outlives the loop.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"SerialPort", longPort.c_str()});
  for (const auto& c : all) {
    Keys k = fullKeys();
    if (c.value) k[c.key] = c.value;
    else k.erase(c.key);
    writeIni(k);
    // Only the log written after this mark is searched, so a message from an earlier case cannot
    // satisfy the checks.
    const std::size_t mark = env.log().size();
    DialCfg cfg(u"ConnInt5", trace);
    EXPECT_EQ(cfg.loadResult(), DialCfg::kKeyFailed) << c.key;
    const std::string log = env.log().substr(mark);
    EXPECT_NE(log.find("0x800200CF"), std::string::npos) << c.key;
    EXPECT_NE(log.find(c.key), std::string::npos) << c.key << log;
  }
}

// Eight optional keys are removed to show their defaults: afterCarrierDelay 1000 ms,
// wakeup_interval 5000, addrinf_ack_interval 2000, addrinf-retries 2, enable-addrinf-acks 1 and
// tapi_reply_timeout 0. The test also uses the largest values that still load: connection-timeout
// 2147483 s and a 127-character port.
TEST_F(DialCfgTest, DefaultsLoggedKeysAndBoundaries) {
  Keys k = fullKeys();
  for (const char* key : {"force_local_ac", "force_local_cc", "tapi_reply_timeout", "afterCarrierDelay",
                          "wakeup_interval", "addrinf_ack_interval", "addrinf-retries", "enable-addrinf-acks"}) {
    k.erase(key);
  }
  k["connection-timeout"] = "2147483";
  // 193 is 0xC1 in decimal, so ModemCapabilities is read by its prefix as decimal, hex (0xC1 in
  // fullKeys) or octal (0301 below).
  k["ModemCapabilities"] = "193";
  k["SerialPort"] = std::string(127, 'p');
  writeIni(k);
  const std::size_t mark = env.log().size();
  DialCfg c(u"ConnInt5", trace);
  ASSERT_EQ(c.loadResult(), DialCfg::kLoaded) << env.log();
  EXPECT_EQ(c.connectionTimeout, 2147483000u);
  EXPECT_EQ(c.SerialPort, std::string(127, 'p'));
  EXPECT_EQ(c.ModemCapabilities, 0xC1u);
  EXPECT_EQ(c.afterCarrierDelay, 1000u);
  EXPECT_EQ(c.wakeupInterval, 5000u);
  EXPECT_EQ(c.addrinfAckInterval, 2000u);
  EXPECT_EQ(c.addrinfRetries, 2u);
  EXPECT_EQ(c.enableAddrinfAcks, 1u);
  EXPECT_EQ(c.tapiReplyTimeout, 0u);
  // Three keys are only logged when absent.
  const std::string log = env.log().substr(mark);
  for (const char* key : {"force_local_ac", "force_local_cc", "tapi_reply_timeout"}) {
    EXPECT_NE(log.find(std::string("0x800200CF")), std::string::npos);
    EXPECT_NE(log.find(key), std::string::npos) << key;
  }
  // An absent wakeup_interval, unlike the three keys above, leaves no log line ending in its name.
  EXPECT_EQ(log.find("wakeup_interval\n"), std::string::npos);
  k["ModemCapabilities"] = "0301";  // octal
  writeIni(k);
  DialCfg octal(u"ConnInt5", trace);
  EXPECT_EQ(octal.ModemCapabilities, 0xC1u);
}

// clockMadeNumber writes 777, then the high and the low 32 bits of the time in decimal, so
// 0x0000000100000002 gives 777, 1, 2. With enable-callback at 0 the fields come from that number:
// 777 is the country, the next five digits the area, the next five the company and the rest
// personal. These are then put into BCD like the keys are.
TEST_F(DialCfgTest, WithoutCallBackTheAddressComesFromTheClock) {
  EXPECT_EQ(clockMadeNumber(0x0000000100000002ull), "77712");
  EXPECT_EQ(clockMadeNumber(0xFFFFFFFFFFFFFFFFull), "77742949672954294967295");
  // Set before the DialCfg is built, so the number it makes uses the fixed time.
  DialCfg::setFileTimeSource(fixedFileTime);
  Keys k = fullKeys();
  k["enable-callback"] = "0";
  writeIni(k);
  DialCfg c(u"ConnInt5", trace);
  ASSERT_EQ(c.loadResult(), DialCfg::kLoaded);
  // 0x01D2A3B4 = 30581684, 0xC5D6E7F8 = 3319195640.
  const std::string made = clockMadeNumber(fixedFileTime());
  EXPECT_EQ(made, "777305816843319195640");
  EXPECT_EQ(c.country, "777");
  EXPECT_EQ(c.area, "30581");
  EXPECT_EQ(c.company, "68433");
  EXPECT_EQ(c.personal, "19195640");
  EXPECT_EQ(c.outboundType, kDialTypeAddrNoCallback);
  EXPECT_EQ(hex(c.localBCDPSTNAddress, kBcdAddressSize), "77 7F 30 58 1F 68 43 3F 19 19 56 40 FF FF");
}

}  // namespace
