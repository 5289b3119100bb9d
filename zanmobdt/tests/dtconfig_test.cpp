// The DataTAC keys of an interface section: every key absent, 0, invalid
// and valid; the user header conversion; the native-mode commands; the
// write-back of the working baud rate.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "dtconfig.h"
#include "plat/runtimedir.h"
#include "zan/trace.h"
#include "zantest/section_ini.h"
#include "zantest/trace_env.h"

namespace {

using Keys = std::map<std::string, std::string>;

// Every test writes ConnInt3 next to an [Other] section holding LastBaudRate=1, so a write that
// strays out of ConnInt3 shows in the file.
class DTConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
  }
  void TearDown() override { plat::setRuntimeDir(""); }
  void writeIni(const Keys& keys) {
    zantest::writeSectionIni(env.install(), "ConnInt3", keys, "[Other]\nLastBaudRate=1\n");
  }
  std::string ini() const { return zantest::readFile(env.install() + "/ZANDOR.INI"); }
  // Whether event 0x800200CF named the key since the mark.
  bool eventFor(const std::string& key, std::size_t mark) const {
    // Only the log written since the mark is scanned, so events left by earlier DTConfig objects
    // in the same test do not count.
    std::istringstream in(env.log().substr(mark));
    for (std::string line; std::getline(in, line);) {
      if (line.find("EVENT 0x800200CF") != std::string::npos && line.find(key) != std::string::npos) return true;
    }
    return false;
  }
  std::size_t mark() const { return env.log().size(); }

  zantest::TraceEnv env;
  CTrace trace{"DatatacDriver"};
};

using Get = std::function<std::uint64_t(const DTConfig&)>;

// absent is expected both for a missing key and for unparsable text. zero is expected for "0".
// validText is written in the key's own units, so Timeout1 "7" reads as 7000 and ModemCapabilities
// "508" reads as 0x1FC. eventWhenAbsent says whether a missing key logs the event.
struct KeyCase {
  const char* key;
  Get get;
  std::uint64_t absent, zero, valid;
  const char* validText;
  bool eventWhenAbsent;
};

// zero differs from absent for some keys and not others. CongestionTimeout 0 gives 5000 against
// 20000 absent, while MaxOutstandingPackets 0 gives the same 8 as absent.
TEST_F(DTConfigTest, NumericKeysAbsentZeroInvalidValid) {
  const KeyCase cases[] = {
      {"SendRetries", [](const DTConfig& c) { return c.SendRetries; }, 0, 0, 3, "3", true},
      {"Timeout1", [](const DTConfig& c) { return c.Timeout1; }, 20000, 20000, 7000, "7", false},
      {"Timeout2", [](const DTConfig& c) { return c.Timeout2; }, 20000, 20000, 9000, "9", false},
      {"Timeout3", [](const DTConfig& c) { return c.Timeout3; }, 20000, 20000, 30000, "30", false},
      {"CongestionTimeout", [](const DTConfig& c) { return c.CongestionTimeout; }, 20000, 5000, 2000, "2", false},
      {"MaximumRSSI", [](const DTConfig& c) { return c.MaximumRSSI; }, 255, 0, 200, "200", false},
      {"MinimumRSSI", [](const DTConfig& c) { return c.MinimumRSSI; }, 0, 0, 20, "20", false},
      {"VRMSimulator", [](const DTConfig& c) { return c.VRMSimulator; }, 0, 0, 1, "1", false},
      {"ModemCapabilities", [](const DTConfig& c) { return c.ModemCapabilities; }, 0, 0, 0x1FC, "508", false},
      {"LastBaudRate", [](const DTConfig& c) { return c.LastBaudRate; }, 0, 0, 19200, "19200", false},
      {"DatatacMTU", [](const DTConfig& c) { return c.DatatacMTU; }, 1500, 0, 2040, "2040", true},
      {"ZANdorGWVersion", [](const DTConfig& c) { return c.ZANdorGWVersion; }, 31, 0, 40, "40", false},
      {"Handshake", [](const DTConfig& c) { return c.Handshake; }, 0, 0, 1, "1", false},
      {"MaxOutstandingPackets", [](const DTConfig& c) { return c.MaxOutstandingPackets; }, 8, 8, 2, "2", true},
      {"NumNullsToPrepend", [](const DTConfig& c) { return c.NumNullsToPrepend; }, 0, 0, 2, "2", false},
      {"NewFragmentation", [](const DTConfig& c) { return c.NewFragmentation; }, 1, 0, 1, "1", false},
      {"PMR", [](const DTConfig& c) { return c.PMR; }, 0, 0, 1, "1", false},
      {"QueuedPacketTTL", [](const DTConfig& c) { return c.QueuedPacketTTL; }, 0, 0, 4000, "4", false},
  };
  for (const auto& c : cases) {
    // Each step rewrites the whole file, so no key from the previous step or case is left behind.
    writeIni({});
    const std::size_t m = mark();
    EXPECT_EQ(c.get(DTConfig(u"ConnInt3", trace)), c.absent) << c.key << " absent";
    EXPECT_EQ(eventFor(c.key, m), c.eventWhenAbsent) << c.key;
    writeIni({{c.key, "0"}});
    EXPECT_EQ(c.get(DTConfig(u"ConnInt3", trace)), c.zero) << c.key << " 0";
    writeIni({{c.key, "many"}});
    // Text that does not parse falls back to the same value as a missing key.
    EXPECT_EQ(c.get(DTConfig(u"ConnInt3", trace)), c.absent) << c.key << " invalid";
    writeIni({{c.key, c.validText}});
    EXPECT_EQ(c.get(DTConfig(u"ConnInt3", trace)), c.valid) << c.key << " valid";
  }
}

TEST_F(DTConfigTest, TextKeysAndRouting) {
  writeIni({});
  {
    DTConfig c(u"ConnInt3", trace);
    EXPECT_EQ(c.SerialPort, "COM1");
    EXPECT_EQ(c.NetworkVersion, "4000");
    EXPECT_EQ(c.routing, 0u);
    EXPECT_EQ(c.ProfileFilename, "PELMOTT.PRO");
    EXPECT_EQ(c.NCLInitSteps, "0 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22");
    EXPECT_EQ(std::string(c.userHeader.begin(), c.userHeader.end()), "TE1");
    EXPECT_TRUE(c.nativeCommands.empty());
  }
  struct Version {
    const char* text;
    std::uint32_t routing;
  } versions[] = {{"4000", 0}, {"5000", 1}, {"6000", 0}, {"abc", 0}, {"05000", 1}, {"50000", 0}, {"5000x", 0}, {"0x1388", 0}};
  // Routing 1 only for texts read as 5000. "05000" qualifies; "50000", "5000x" and hexadecimal
  // "0x1388" do not. The text keys must be read unchanged whatever the version is.
  for (const auto& v : versions) {
    writeIni({{"NetworkVersion", v.text}, {"SerialPort", "Radio"}, {"NCLInitSteps", "0 1 22"}, {"ProfileFilename", "X.PRO"}});
    DTConfig c(u"ConnInt3", trace);
    EXPECT_EQ(c.routing, v.routing) << v.text;
    EXPECT_EQ(c.SerialPort, "Radio");
    EXPECT_EQ(c.NCLInitSteps, "0 1 22");
    EXPECT_EQ(c.ProfileFilename, "X.PRO");
  }
}

TEST_F(DTConfigTest, UserHeaderConversion) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;  // empty: "TE1"
  } cases[] = {
      {"192.168.1.7", {0xC0, 0xA8, 0x01, 0x07}},
      {"12.34", {'1', '2', '.', '3', '4'}},
      {"100.2", {'1', '0', '0', '.', '2'}},
      {"200.2", {0xC8, 0x02}},
      {"Fleet7", {'F', 'l', 'e', 'e', 't', '7'}},
      {"200.x", {}},
      {"200.300", {}},
      {"200..2", {}},
      {"200.2.", {}},
      {"-5", {}},
      {std::string(119, 'A'), {}},
  };
  const std::vector<std::uint8_t> te1{'T', 'E', '1'};
  for (const auto& c : cases) {
    writeIni({{"UserHeader", c.text}});
    const std::size_t m = mark();
    DTConfig cfg(u"ConnInt3", trace);
    EXPECT_EQ(cfg.userHeader, c.bytes.empty() ? te1 : c.bytes) << c.text;
    EXPECT_EQ(cfg.userHeaderText, c.text);
    EXPECT_EQ(eventFor("Userheader", m), c.bytes.empty()) << c.text;
  }
  // 118 bytes is the most the headroom holds.
  writeIni({{"UserHeader", std::string(118, 'A')}});
  // With the 119-character case refused above, 118 is the exact upper bound.
  EXPECT_EQ(DTConfig(u"ConnInt3", trace).userHeader.size(), 118u);
  // The extra argument of the start replaces the key.
  writeIni({{"UserHeader", "Fleet7"}});
  // The third constructor argument takes the place of the stored key, so "Fleet7" is ignored here.
  EXPECT_EQ(DTConfig(u"ConnInt3", trace, u"192.168.1.7").userHeader, (std::vector<std::uint8_t>{0xC0, 0xA8, 1, 7}));
}

TEST_F(DTConfigTest, NativeCommandsStopAtTheFirstMissingKey) {
  // SwitchToNative3 is present but never read, because SwitchToNative2 is missing and ends the
  // list.
  writeIni({{"SwitchToNative1", "AT+FIRST"}, {"SwitchToNative3", "AT+THIRD"}});
  EXPECT_EQ(DTConfig(u"ConnInt3", trace).nativeCommands, std::vector<std::string>{"AT+FIRST"});
  writeIni({{"SwitchToNative1", "AT1"}, {"SwitchToNative2", "AT2"}, {"SwitchToNative3", "AT3"}});
  EXPECT_EQ(DTConfig(u"ConnInt3", trace).nativeCommands, (std::vector<std::string>{"AT1", "AT2", "AT3"}));
}

TEST_F(DTConfigTest, LastBaudRateIsWrittenBackToItsSectionOnly) {
  writeIni({{"LastBaudRate", "9600"}});
  DTConfig c(u"ConnInt3", trace);
  // The written value must show both in this object and in a fresh DTConfig read from the file.
  c.WriteLastBaudRate(38400);
  EXPECT_EQ(c.LastBaudRate, 38400u);
  EXPECT_EQ(DTConfig(u"ConnInt3", trace).LastBaudRate, 38400u);
  const std::string text = ini();
  // The search starts at "[Other]", so it checks that the other section's value of 1 survived the
  // write.
  EXPECT_NE(text.find("LastBaudRate=1", text.find("[Other]")), std::string::npos) << text;
}

}  // namespace

namespace {
// A zero here falls back to the default of 8 and must also log the event naming the key.
TEST_F(DTConfigTest, MaxOutstandingPacketsZeroIsRefusedWithAnEvent) {
  writeIni({{"MaxOutstandingPackets", "0"}});
  const std::size_t m = mark();
  EXPECT_EQ(DTConfig(u"ConnInt3", trace).MaxOutstandingPackets, 8);
  EXPECT_TRUE(eventFor("MaxOutstandingPackets", m));
}
}  // namespace
