// The Mobitex keys of an interface section in a temporary install folder's
// ZANDOR.INI: defaults, ranges and the failures that stop the start.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "mbxparam.h"
#include "plat/runtimedir.h"
#include "zan/trace.h"
#include "zantest/section_ini.h"
#include "zantest/trace_env.h"

namespace {

using Keys = std::map<std::string, std::string>;

// Each read writes a fresh ZANDOR.INI holding ConnInt2 plus an [Other] section with GWMAN=200000,
// so a parse that strayed into the wrong section would show up as 200000.
class MbxParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
  }
  // Clearing the runtime dir keeps the next test from inheriting this test's temporary folder.
  void TearDown() override { plat::setRuntimeDir(""); }
  void writeIni(const Keys& keys) {
    zantest::writeSectionIni(env.install(), "ConnInt2", keys, "[Other]\nGWMAN=200000\n");
  }
  // Rewrites the file with exactly these keys and then calls mbxGetParam on ConnInt2 with the
  // optional extra string as the override. It returns that function's code: 0 on success, and 1, 2
  // or 3 for the failures tested below.
  int read(const Keys& keys, MbxParams& p, const char16_t* extra = nullptr) {
    writeIni(keys);
    return mbxGetParam(u"ConnInt2", extra, trace, p);
  }

  zantest::TraceEnv env;
  CTrace trace{"MOBMT"};
};

// Only SerialPort and GWMAN are given, so every other field shows its default. MaxPDUAge, for
// example, is absent here and reads as 5000, while an explicit 0 in KeyTable stays 0.
TEST_F(MbxParamTest, DefaultsWithOnlyTheRequiredKeys) {
  MbxParams p;
  ASSERT_EQ(read({{"SerialPort", "Mobitex Modem"}, {"GWMAN", "123456"}}, p), 0) << env.log();
  EXPECT_EQ(p.serialPort, "Mobitex Modem");
  EXPECT_EQ(p.baudRate, 9600u);
  EXPECT_EQ(p.mpakQueueSize, 5);
  EXPECT_EQ(p.gatewayMan, 123456u);
  EXPECT_FALSE(p.masc2);
  EXPECT_EQ(p.protocol, 147);
  EXPECT_FALSE(p.powerSaver);
  EXPECT_EQ(p.initResponseRequired, 0);
  EXPECT_EQ(p.maxPduAge, 5000u);
}

// Each case starts from the two required keys and sets one more, then checks the result code and,
// when check is set, the fields. Out-of-range values do not all fail: MpakQueueSize 0, 11 or 65537
// falls back to 5, and BaudRate "fast" falls back to 9600, while BaudRate "0" fails with 3. GWMAN
// must lie in 100000..16777215 (0xFFFFFF) and may be hex, so 0x186A0 reads as 100000.
TEST_F(MbxParamTest, KeyTable) {
  struct Case {
    const char* key;
    const char* value;
    int result;
    std::function<bool(const MbxParams&)> check;
  };
  const Case cases[] = {
      {"BaudRate", "115200", 0, [](const MbxParams& p) { return p.baudRate == 115200u; }},
      {"BaudRate", "fast", 0, [](const MbxParams& p) { return p.baudRate == 9600u; }},
      {"BaudRate", "0", 3, nullptr},
      {"MpakQueueSize", "0", 0, [](const MbxParams& p) { return p.mpakQueueSize == 5; }},
      {"MpakQueueSize", "11", 0, [](const MbxParams& p) { return p.mpakQueueSize == 5; }},
      {"MpakQueueSize", "10", 0, [](const MbxParams& p) { return p.mpakQueueSize == 10; }},
      {"MpakQueueSize", "1", 0, [](const MbxParams& p) { return p.mpakQueueSize == 1; }},
      {"MpakQueueSize", "65537", 0, [](const MbxParams& p) { return p.mpakQueueSize == 5; }},
      {"GWMAN", "99999", 3, nullptr},
      {"GWMAN", "100000", 0, [](const MbxParams& p) { return p.gatewayMan == 100000u; }},
      {"GWMAN", "16777215", 0, [](const MbxParams& p) { return p.gatewayMan == 0xFFFFFFu; }},
      {"GWMAN", "16777216", 3, nullptr},
      {"GWMAN", "0x186A0", 0, [](const MbxParams& p) { return p.gatewayMan == 100000u; }},
      {"GWMAN", "gateway", 3, nullptr},
      {"ProtocolNumber", "300", 3, nullptr},
      {"ProtocolNumber", "255", 0, [](const MbxParams& p) { return p.protocol == 255; }},
      {"ZANdorGWVersion", "31", 0, [](const MbxParams& p) { return p.protocol == 0; }},
      {"Handshake", "1", 0, [](const MbxParams& p) { return p.handshake == 1 && !p.masc2; }},
      {"MascVersion", "2", 0, [](const MbxParams& p) { return p.masc2; }},
      {"MascVersion", "1", 0, [](const MbxParams& p) { return !p.masc2; }},
      {"PowerSaverMode", "3", 0, [](const MbxParams& p) { return p.powerSaver; }},
      {"PowerSaverMode", "2", 0, [](const MbxParams& p) { return !p.powerSaver; }},
      {"InitResponseRequired", "1", 0, [](const MbxParams& p) { return p.initResponseRequired == 1; }},
      {"MaxPDUAge", "0", 0, [](const MbxParams& p) { return p.maxPduAge == 0; }},
      {"MaxPDUAge", "70000", 0, [](const MbxParams& p) { return p.maxPduAge == 70000u; }},
  };
  for (const auto& c : cases) {
    MbxParams p;
    Keys keys = {{"SerialPort", "Mobitex Modem"}, {"GWMAN", "123456"}};
    // When the case key is GWMAN this replaces the default 123456; for any other key it adds to
    // the section.
    keys[c.key] = c.value;
    EXPECT_EQ(read(keys, p), c.result) << c.key << "=" << c.value;
    if (c.check) {
      EXPECT_TRUE(c.check(p)) << c.key << "=" << c.value;
    }
  }
}

// Handshake=1 leaves masc2 false even though MascVersion=2 alone would set it.
TEST_F(MbxParamTest, MascVersionIsNotReadWithSoftwareHandshake) {
  MbxParams p;
  ASSERT_EQ(read({{"SerialPort", "M"}, {"GWMAN", "123456"}, {"Handshake", "1"}, {"MascVersion", "2"}}, p), 0);
  EXPECT_FALSE(p.masc2);
}

// With ZANdorGWVersion=31 the protocol is 0 and ProtocolNumber is not checked at all, so 300,
// which fails with 3 on its own, passes here.
TEST_F(MbxParamTest, ProtocolNumberIsNotReadForPlainDataGateways) {
  MbxParams p;
  ASSERT_EQ(read({{"SerialPort", "M"}, {"GWMAN", "123456"}, {"ZANdorGWVersion", "31"}, {"ProtocolNumber", "300"}},
                 p),
            0);
  EXPECT_EQ(p.protocol, 0);
}

// Each failure must leave a trace naming its key or its bad value. The case's event is searched
// only when one is given.
TEST_F(MbxParamTest, FailuresNameTheirKey) {
  struct Case {
    Keys keys;
    int result;
    const char* event;
    const char* insert;
  };
  const Case cases[] = {
      {{{"GWMAN", "123456"}}, 1, nullptr, "SerialPort"},
      {{{"SerialPort", ""}, {"GWMAN", "123456"}}, 1, nullptr, "SerialPort"},
      // A name longer than any line name is refused, not cut to another name.
      {{{"SerialPort", std::string(128, 'L')}, {"GWMAN", "123456"}}, 2, nullptr, "SerialPort"},
      {{{"SerialPort", "M"}}, 3, "EVENT 0xC00200D7", "GWMAN"},
      {{{"SerialPort", "M"}, {"GWMAN", "99999"}}, 3, "EVENT 0xC00200D4", "99999"},
      {{{"SerialPort", "M"}, {"GWMAN", "123456"}, {"ProtocolNumber", "300"}}, 3, "EVENT 0xC00200D4", "300"},
      {{{"SerialPort", "M"}, {"GWMAN", "123456"}, {"BaudRate", "0"}}, 3, "EVENT 0xC00200D4", "BaudRate"},
  };
  for (const auto& c : cases) {
    MbxParams p;
    // Only the log written after this mark is searched, so an earlier case's trace cannot satisfy
    // a later case.
    const std::size_t mark = env.log().size();
    EXPECT_EQ(read(c.keys, p), c.result) << c.insert;
    const std::string log = env.log().substr(mark);
    if (c.event != nullptr) {
      EXPECT_NE(log.find(c.event), std::string::npos) << log;
    }
    EXPECT_NE(log.find(c.insert), std::string::npos) << log;
  }
}

// The extra string overrides GWMAN and is written back as DestinationOverride, while the section's
// own GWMAN=123456 is left as it was.
TEST_F(MbxParamTest, DestinationOverrideWinsAndIsWrittenBack) {
  MbxParams p;
  ASSERT_EQ(read({{"SerialPort", "M"}, {"GWMAN", "123456"}}, p, u"100000"), 0);
  EXPECT_EQ(p.gatewayMan, 100000u);
  const std::string ini = zantest::readFile(env.install() + "/ZANDOR.INI");
  EXPECT_NE(ini.find("DestinationOverride=100000"), std::string::npos) << ini;
  EXPECT_NE(ini.find("GWMAN=123456"), std::string::npos);
  // Without GWMAN at all the override still serves; a bad one fails.
  MbxParams q;
  EXPECT_EQ(read({{"SerialPort", "M"}}, q, u"200001"), 0);
  EXPECT_EQ(q.gatewayMan, 200001u);
  // "12" is below 100000, so the override fails with 3 just as a bad GWMAN would.
  EXPECT_EQ(read({{"SerialPort", "M"}, {"GWMAN", "123456"}}, q, u"12"), 3);
  // An empty extra is no override.
  EXPECT_EQ(read({{"SerialPort", "M"}, {"GWMAN", "123456"}}, q, u""), 0);
  // The empty extra was ignored, so the file's GWMAN applies.
  EXPECT_EQ(q.gatewayMan, 123456u);
}

}  // namespace
