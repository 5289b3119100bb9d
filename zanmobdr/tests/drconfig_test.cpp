// The DataRadio keys of an interface section in a temporary install
// folder's ZANDOR.INI: the key table, required and optional keys, bad
// values, the write-back, and the start-up list built from InitStates.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>
#include <map>
#include <string>

#include "drconfig.h"
#include "drstates.h"
#include "plat/runtimedir.h"
#include "zan/trace.h"
#include "zantest/section_ini.h"
#include "zantest/trace_env.h"

namespace {

using Keys = std::map<std::string, std::string>;

// The baseline section, which loads with result 0. Each test copies it and then changes, removes
// or adds keys, so a failing case points at the one key it touched. ModemCapabilities is written
// in decimal: 324 = 256 + 64 + 4, which reads back as 0x144.
Keys fullKeys() {
  return {{"SerialPort", "Radio Modem"},       {"BaudRate", "115200"},          {"GWAddress", "10.1.2.3"},
          {"MobileAddress", "192.168.7.9"},    {"ModemConnectTimeout", "30000"}, {"ModemResponseTimeout", "1500"},
          {"ModemCapabilities", "324"},        {"ModemBufferSize", "2048"},      {"InitStates", "1 2 3 4"},
          {"ModemQueryTimeout", "5000"},       {"ModemCharacterTimeout", "250"}, {"ModemSendRetries", "3"},
          {"LastBDLCAddress", "AB"}};
}

// Each test gets a new temporary install and runtime folder from TraceEnv, and a DATARADIO trace
// whose lines the tests search through env.log().
class DRConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime folder is pointed into the temporary tree before any DRConfig is built, and
    // TearDown resets it to empty after each test.
    plat::setRuntimeDir(env.dir() / "run");
    zantest::TraceEnv::setLevel(3);
  }
  void TearDown() override { plat::setRuntimeDir(""); }
  // Beside ConnInt3, the file gets an [Other] section with its own LastBDLCAddress=ZZ. Loads and
  // saves of ConnInt3 can then be shown to leave that key alone.
  void writeIni(const Keys& keys) {
    zantest::writeSectionIni(env.install(), "ConnInt3", keys, "[Other]\nLastBDLCAddress=ZZ\n");
  }
  // Returns the raw file text, so tests can check what Save wrote without parsing it back.
  std::string ini() const { return zantest::readFile(env.install() + "/ZANDOR.INI"); }

  zantest::TraceEnv env;
  CTrace trace{"DATARADIO"};
};

TEST_F(DRConfigTest, ReadsEveryKey) {
  writeIni(fullKeys());
  DRConfig c(u"ConnInt3", trace);
  ASSERT_EQ(c.loadResult(), 0) << env.log();
  EXPECT_EQ(c.SerialPort, "Radio Modem");
  EXPECT_EQ(c.BaudRate, 115200u);
  // Addresses are compared with inet_addr results, so both fields hold the same byte order that
  // inet_addr returns.
  EXPECT_EQ(c.GWAddress, inet_addr("10.1.2.3"));
  EXPECT_EQ(c.MobileAddress, inet_addr("192.168.7.9"));
  EXPECT_EQ(c.ModemConnectTimeout, 30000u);
  EXPECT_EQ(c.ModemResponseTimeout, 1500u);
  EXPECT_EQ(c.ModemCapabilities, 0x144u);
  EXPECT_EQ(c.ModemBufferSize, 2048);
  EXPECT_EQ(c.InitStates, "1 2 3 4");
  EXPECT_EQ(c.ModemQueryTimeout, 5000u);
  EXPECT_EQ(c.ModemCharacterTimeout, 250u);
  EXPECT_EQ(c.ModemSendRetries, 3);
  EXPECT_EQ(c.LastBDLCAddress, "AB");
  EXPECT_EQ(c.section, u"ConnInt3");
}

// A 127-character line name loads unchanged, and a 128-character one fails the whole load with
// result 1. The value is never truncated to fit.
TEST_F(DRConfigTest, TheModemLineNameIsReadWholeUpTo127CharactersAndNeverCut) {
  const std::string longest(127, 'M');
  struct Case {
    std::string value;
    int result;
  };
  const Case cases[] = {{longest, 0}, {longest + "X", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    Keys keys = fullKeys();
    keys["SerialPort"] = c.value;
    writeIni(keys);
    // Only the log written after this point is searched, so an event left by an earlier loop case
    // cannot satisfy this one.
    const std::size_t mark = env.log().size();
    DRConfig cfg(u"ConnInt3", trace);
    EXPECT_EQ(cfg.loadResult(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(cfg.SerialPort, c.value);
    } else {
      const std::string log = env.log().substr(mark);
      EXPECT_NE(log.find("EVENT 0x800200CF"), std::string::npos) << log;
      EXPECT_NE(log.find("SerialPort"), std::string::npos) << log;
    }
  }
}

// Every case fails the load with 1 and logs the config event with the key's name. ModemBufferSize
// 70000 is a valid number and still fails, so the size has an upper bound. InitStates that is
// empty or all spaces fails, and so does an empty SerialPort. An 11-character LastBDLCAddress
// fails, while "AB" in fullKeys passes.
TEST_F(DRConfigTest, RequiredKeysMissingOrBadFailNamingTheKey) {
  struct Case {
    const char* key;
    const char* value;  // null: the key is left out
  };
  const Case cases[] = {
      {"SerialPort", nullptr},         {"BaudRate", nullptr},         {"BaudRate", "0"},
      {"BaudRate", "fast"},            {"ModemConnectTimeout", nullptr}, {"ModemResponseTimeout", nullptr},
      {"ModemCapabilities", nullptr},  {"ModemBufferSize", nullptr},  {"ModemBufferSize", "70000"},
      {"InitStates", nullptr},         {"InitStates", ""},            {"InitStates", "   "},
      {"ModemQueryTimeout", nullptr},  {"ModemCharacterTimeout", nullptr}, {"ModemSendRetries", nullptr},
      {"SerialPort", ""},              {"LastBDLCAddress", "ABCDEFGHIJK"},
  };
  for (const auto& c : cases) {
    Keys keys = fullKeys();
    if (c.value) {
      keys[c.key] = c.value;
    } else {
      keys.erase(c.key);
    }
    writeIni(keys);
    const std::size_t mark = env.log().size();
    DRConfig cfg(u"ConnInt3", trace);
    // The failure message shows the case as key=value, or "(absent)" when the key was erased.
    EXPECT_EQ(cfg.loadResult(), 1) << c.key << "=" << (c.value ? c.value : "(absent)");
    const std::string log = env.log().substr(mark);
    EXPECT_NE(log.find("EVENT 0x800200CF"), std::string::npos) << c.key << log;
    EXPECT_NE(log.find(c.key), std::string::npos) << c.key << log;
  }
}

TEST_F(DRConfigTest, OptionalKeysAndBadAddresses) {
  struct Case {
    const char* gw;  // null: absent
    std::uint32_t expected;
  };
  const Case cases[] = {
      {nullptr, 0xFFFFFFFFu}, {"10.0.0.1", inet_addr("10.0.0.1")}, {"10.0.0", 0xFFFFFFFFu},
      {"300.1.1.1", 0xFFFFFFFFu}, {"host.example", 0xFFFFFFFFu}, {"", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    Keys keys = fullKeys();
    // The other two optional keys are removed in every case, so each case also checks their
    // defaults when absent.
    keys.erase("LastBDLCAddress");
    keys.erase("MobileAddress");
    if (c.gw) {
      keys["GWAddress"] = c.gw;
    } else {
      keys.erase("GWAddress");
    }
    writeIni(keys);
    DRConfig cfg(u"ConnInt3", trace);
    ASSERT_EQ(cfg.loadResult(), 0) << (c.gw ? c.gw : "(absent)");
    EXPECT_EQ(cfg.GWAddress, c.expected) << (c.gw ? c.gw : "(absent)");
    EXPECT_EQ(cfg.MobileAddress, 0xFFFFFFFFu);
    EXPECT_EQ(cfg.LastBDLCAddress, "");
  }
}

// Save("") writes an empty LastBDLCAddress= key that reads back as "". Save("CD") then reads back
// as "CD" in a new DRConfig.
TEST_F(DRConfigTest, SaveWritesTheStationAddressIntoItsOwnSection) {
  Keys keys = fullKeys();
  keys.erase("LastBDLCAddress");
  writeIni(keys);
  DRConfig cfg(u"ConnInt3", trace);
  ASSERT_EQ(cfg.loadResult(), 0);
  EXPECT_EQ(cfg.Save(""), 0);
  DRConfig again(u"ConnInt3", trace);
  EXPECT_EQ(again.LastBDLCAddress, "");
  EXPECT_NE(ini().find("LastBDLCAddress="), std::string::npos);
  EXPECT_EQ(cfg.Save("CD"), 0);
  DRConfig third(u"ConnInt3", trace);
  EXPECT_EQ(third.LastBDLCAddress, "CD");
  // ZZ appears only in [Other], so finding it after two saves shows that Save rewrote only
  // ConnInt3's key.
  EXPECT_NE(ini().find("LastBDLCAddress=ZZ"), std::string::npos);  // the other section untouched
}

TEST_F(DRConfigTest, FailedWriteBackIsReported) {
  writeIni(fullKeys());
  DRConfig cfg(u"ConnInt3", trace);
  ASSERT_EQ(cfg.loadResult(), 0);
  std::filesystem::remove(env.install() + "/ZANDOR.INI");
  // With a directory in the file's place, the write-back has to fail.
  std::filesystem::create_directory(env.install() + "/ZANDOR.INI");  // cannot be opened as a file
  // Save still returns 0. The failure is visible only as the event in the log.
  EXPECT_EQ(cfg.Save("AB"), 0);
  EXPECT_TRUE(env.logged("EVENT 0xC00200D3")) << env.log();
}

// The start-up list, by the state at each place.
std::string places(const DRStateList& list) {
  std::string out;
  // Writes each filled place as its state's name, or "-" for an empty place, separated by spaces.
  // For example, "1 2 7 4" gives "PortDisabled PortEnabled - Ready".
  for (int i = 0; i < list.filled(); ++i) {
    if (!out.empty()) out += ' ';
    out += list.slot(i) ? list.slot(i)->name() : "-";
  }
  return out;
}

// The cases show the mapping: 1 to 6 become PortDisabled, PortEnabled, Initialized, Ready, Error
// and ShuttingDown. An unknown number (7) or a word ("x") leaves an empty place and logs the
// event. Any run of spaces or tabs separates entries. The list has 10 places: twelve numbers keep
// the first ten and log the event.
TEST_F(DRConfigTest, InitStatesBuildTheStartUpList) {
  struct Case {
    const char* text;
    const char* list;
    bool event;
  };
  const Case cases[] = {
      {"1 2 3 4", "PortDisabled PortEnabled Initialized Ready", false},
      {"1 2 4", "PortDisabled PortEnabled Ready", false},
      {"1 2 3", "PortDisabled PortEnabled Initialized", false},
      {"1 2 7 4", "PortDisabled PortEnabled - Ready", true},
      {"1  2\t4", "PortDisabled PortEnabled Ready", false},
      {"1 x 4", "PortDisabled - Ready", true},
      {"1 2 3 4 5 6 1 2 3 4 4 4", "PortDisabled PortEnabled Initialized Ready Error ShuttingDown PortDisabled "
                                  "PortEnabled Initialized Ready", true},
  };
  for (const auto& c : cases) {
    const std::size_t mark = env.log().size();
    DRStateList list(c.text, trace);
    EXPECT_EQ(places(list), c.list) << c.text;
    EXPECT_EQ(env.log().substr(mark).find("EVENT 0x80020001") != std::string::npos, c.event) << c.text;
  }
}

TEST_F(DRConfigTest, NextWalksTheListAndEndsInNothing) {
  // Next begins after the first place, so PortDisabled is never returned. It gives nullptr for an
  // empty place without stopping, and nullptr on every call past the end.
  DRStateList list("1 2 7 4", trace);
  EXPECT_EQ(list.Next(), list.getPortEnabled());
  EXPECT_EQ(list.Next(), nullptr);  // the empty place
  EXPECT_EQ(list.Next(), list.getReady());
  EXPECT_EQ(list.Next(), nullptr);  // past the end
  EXPECT_EQ(list.Next(), nullptr);
}

// holders counts the live DRStateList objects. Lists built from the same numbers hand out the same
// state object. Destroying one list must not free states another list still uses.
TEST_F(DRConfigTest, StatesStaySingletonsWhileAnyListHoldsThem) {
  // The count is compared with its value at the start rather than with zero.
  const int before = DRStateList::holders();
  auto first = std::make_unique<DRStateList>("1 2 4", trace);
  DRState* ready = first->getReady();
  {
    DRStateList second("1 2 3 4", trace);
    EXPECT_EQ(second.getReady(), ready);
    EXPECT_EQ(DRStateList::holders(), before + 2);
  }
  // The first list's states survived the second's destruction.
  EXPECT_EQ(first->getReady(), ready);
  EXPECT_STREQ(first->getReady()->name(), "Ready");
  first.reset();
  EXPECT_EQ(DRStateList::holders(), before);
}

}  // namespace
