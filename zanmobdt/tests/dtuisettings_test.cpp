// What the DataTAC panel and page read and write: the user header bounded
// by the edit's limit, the network version in the one representation the
// driver reads, and PMR; checked against ZANDOR.INI read back apart from
// the store and against what the driver makes of it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "dtconfig.h"
#include "dtuisettings.h"
#include "plat/runtimedir.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"
#include "zantest/ini_readback.h"
#include "zantest/section_ini.h"
#include "zantest/trace_env.h"

namespace {

using Keys = std::map<std::string, std::string>;

class DTUiSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::setRuntimeDir(env.dir() / "run"); }
  void TearDown() override { plat::setRuntimeDir(""); }
  void writeIni(const Keys& keys) {
    zantest::writeSectionIni(env.install(), "ConnInt4", keys, "[Other]\nUserHeader=OTHER\nNetworkVersion=6000\n");
  }
  std::string ini() const { return env.install() + "/ZANDOR.INI"; }
  std::optional<std::string> value(const char* key) const { return zantest::iniValue(ini(), "ConnInt4", key); }
  dtui::Settings load() {
    ZANConfig cfg;
    cfg.SetSection(u"ConnInt4");
    return dtui::load(cfg);
  }
  void save(std::string_view header, std::string_view version) {
    ZANConfig cfg;
    cfg.SetSection(u"ConnInt4");
    dtui::save(cfg, header, version);
  }

  zantest::TraceEnv env;
  CTrace trace{"DatatacDriver"};
};

TEST_F(DTUiSettingsTest, LoadKeepsTheHeaderWithinTheEditsLimit) {
  const std::string k64(64, 'K');
  struct Case {
    Keys keys;
    std::string header;
    std::uint32_t version;
    std::uint16_t pmr;
  } cases[] = {
      {{}, "", 0, 0},
      {{{"UserHeader", "TE1"}, {"NetworkVersion", "5000"}, {"PMR", "1"}}, "TE1", 5000, 1},
      {{{"UserHeader", k64}, {"NetworkVersion", "6000"}}, k64, 6000, 0},
      {{{"UserHeader", k64 + "TAIL"}, {"NetworkVersion", "05000"}}, k64, 5000, 0},
      // Cut at a whole character, never inside one.
      {{{"UserHeader", std::string(63, 'A') + "\xC3\xA9\xC3\xA9"}}, std::string(63, 'A') + "\xC3\xA9", 0, 0},
      {{{"UserHeader", std::string(300, 'Z')}, {"NetworkVersion", "0x1388"}}, std::string(64, 'Z'), 0, 0},
      {{{"NetworkVersion", "abc"}}, "", 0, 0},
  };
  for (const auto& c : cases) {
    writeIni(c.keys);
    const dtui::Settings s = load();
    EXPECT_EQ(std::string(s.userHeader), c.header);
    EXPECT_EQ(s.networkVersion, c.version);
    EXPECT_EQ(s.pmr, c.pmr);
  }
}

TEST_F(DTUiSettingsTest, VersionTextSelectsTheStoredVersionOr4000) {
  EXPECT_EQ(dtui::versionText(0), "4000");
  EXPECT_EQ(dtui::versionText(5000), "5000");
  EXPECT_EQ(dtui::versionText(6000), "6000");
  EXPECT_EQ(dtui::versionText(4500), "4500");  // not offered: the combo box selects nothing
}

TEST_F(DTUiSettingsTest, SavedValuesAreWhatTheDriverReads) {
  struct Case {
    std::string header;
    const char* version;
    std::string storedHeader;
    std::string storedVersion;  // as in the file afterwards
    std::uint32_t routing;
  } cases[] = {
      {"192.168.1.7", "5000", "192.168.1.7", "5000", 1},
      {"TE1", "4000", "TE1", "4000", 0},
      {"TE1", "6000", "TE1", "6000", 0},
      // No version chosen: the stored one stays.
      {"TE1", "", "TE1", "05000", 1},
      {std::string(70, 'H'), "4000", std::string(64, 'H'), "4000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + " " + c.version);
    writeIni({{"UserHeader", "OLD"}, {"NetworkVersion", "05000"}, {"SerialPort", "Radio"}});
    save(c.header, c.version);
    EXPECT_EQ(value("UserHeader"), c.storedHeader);
    EXPECT_EQ(value("NetworkVersion"), c.storedVersion);
    EXPECT_EQ(zantest::iniValue(ini(), "Other", "NetworkVersion"), "6000");
    const DTConfig driver(u"ConnInt4", trace);
    EXPECT_EQ(driver.routing, c.routing);
    EXPECT_EQ(driver.userHeaderText, c.storedHeader);
    // Read back by the page, the value means the same.
    EXPECT_EQ(load().networkVersion, DTConfig::NetworkVersionNumber(c.storedVersion));
  }
}

TEST_F(DTUiSettingsTest, NetworkVersionNumberReadsDecimalTextOnly) {
  struct Case {
    const char* text;
    std::uint32_t number;
  } cases[] = {{"4000", 4000}, {"5000", 5000}, {"05000", 5000}, {"50000", 50000}, {"500000", 50000},
               {"5000x", 0},   {"0x1388", 0},  {"", 0},         {" 5000", 0},     {"-5000", 0}};
  for (const auto& c : cases) EXPECT_EQ(DTConfig::NetworkVersionNumber(c.text), c.number) << c.text;
}

TEST_F(DTUiSettingsTest, PmrIsReadAfreshFromTheSection) {
  writeIni({{"PMR", "0"}});
  ZANConfig cfg;
  cfg.SetSection(u"ConnInt4");
  EXPECT_EQ(dtui::readPmr(cfg), 0);
  {
    // The modem's profile merged by another object sets it.
    ZANConfig other;
    other.SetSection(u"ConnInt4");
    ASSERT_EQ(other.SetValue(u"PMR", std::uint16_t{1}), ZANCFG_OK);
  }
  EXPECT_EQ(dtui::readPmr(cfg), 1);
}

}  // namespace
