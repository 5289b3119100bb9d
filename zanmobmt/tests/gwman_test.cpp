// The gateway MAN as the Mobitex panel and page take it: which texts make
// the panel complete, which bring the message, and that a saved MAN is one
// the driver accepts at its next start, read back apart from the store.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "gwman.h"
#include "mbxparam.h"
#include "plat/runtimedir.h"
#include "zan/trace.h"
#include "zan/zanconfig.h"
#include "zantest/ini_readback.h"
#include "zantest/trace_env.h"

namespace {

TEST(Gwman, CheckTable) {
  using gwman::Check;
  struct Case {
    const char* text;
    Check check;
    std::uint32_t value;
  } cases[] = {
      {"", Check::Short, 0},
      {"12345", Check::Short, 0},
      {"99999", Check::Short, 0},  // five digits: Next stays off, no message
      {"123456789", Check::Short, 0},
      {"100000", Check::Good, 100000},
      {"123456", Check::Good, 123456},
      {"16777215", Check::Good, 16777215},
      {"0100000", Check::Good, 100000},  // decimal, not octal
      {"00123456", Check::Good, 123456},
      {"12345A", Check::Invalid, 0},
      {"099999", Check::Invalid, 0},    // below the range
      {"16777216", Check::Invalid, 0},  // does not fit three bytes
      {"99999999", Check::Invalid, 0},
      {"0x1E240", Check::Invalid, 0},
      {"+123456", Check::Invalid, 0},
      {" 123456", Check::Invalid, 0},
      {"-123456", Check::Invalid, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t v = 0;
    EXPECT_EQ(gwman::check(c.text, &v), c.check) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

class GwmanStore : public ::testing::Test {
 protected:
  void SetUp() override { plat::setRuntimeDir(env.dir() / "run"); }
  void TearDown() override { plat::setRuntimeDir(""); }
  void writeIni(const char* gwman) {
    std::ofstream out(ini(), std::ios::binary);
    out << "[ZANDOR]\nDefaultLanguage=en\n[ConnInt2]\nSerialPort=Mobitex Modem\n";
    if (gwman != nullptr) out << "GWMAN=" << gwman << "\n";
    out << "[Other]\nGWMAN=200000\n";
  }
  std::string ini() const { return env.install() + "/ZANDOR.INI"; }

  zantest::TraceEnv env;
  CTrace trace{"MOBMT"};
};

TEST_F(GwmanStore, ReadShowsWhatTheDriverSees) {
  struct Case {
    const char* stored;
    std::uint32_t man;
    const char* text;
  } cases[] = {{nullptr, 0, ""}, {"123456", 123456, "123456"}, {"0x1E240", 123456, "123456"}, {"junk", 0, ""}};
  for (const auto& c : cases) {
    writeIni(c.stored);
    ZANConfig cfg;
    cfg.SetSection(u"ConnInt2");
    EXPECT_EQ(gwman::read(cfg), c.man);
    EXPECT_EQ(gwman::text(gwman::read(cfg)), c.text);
  }
}

TEST_F(GwmanStore, OnlyAGoodManIsSavedAndTheDriverAcceptsIt) {
  struct Case {
    const char* typed;
    bool written;
    const char* stored;  // in the file afterwards
  } cases[] = {
      {"123456", true, "123456"},   {"0100000", true, "100000"}, {"16777215", true, "16777215"},
      {"12345", false, "654321"},   {"12345A", false, "654321"}, {"16777216", false, "654321"},
      {"", false, "654321"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    writeIni("654321");
    {
      ZANConfig cfg;
      cfg.SetSection(u"ConnInt2");
      EXPECT_EQ(gwman::save(cfg, c.typed), c.written);
    }
    EXPECT_EQ(zantest::iniValue(ini(), "ConnInt2", "GWMAN"), c.stored);
    EXPECT_EQ(zantest::iniValue(ini(), "Other", "GWMAN"), "200000");
    MbxParams p;
    ASSERT_EQ(mbxGetParam(u"ConnInt2", nullptr, trace, p), 0) << env.log();
    EXPECT_EQ(p.gatewayMan, std::stoul(c.stored));
  }
}

}  // namespace
