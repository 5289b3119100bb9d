// The dialing location from the settings file and the translation of
// numbers by it, as a table; through lineTranslateAddress and
// tapiGetLocationInfo.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "plat/serialtapi.h"
#include "plat/simtapi.h"
#include "plat/tapi.h"
#include "plat/tapilocation.h"
#include "plat/winconst.h"
#include "zantest/temp_dir.h"

namespace {

using plat::DWORD;
using plat::LONG;

// Settings in which a line entry comes before the location section. CancelCallWaiting is prefixed
// to dialable strings only when that option is asked for.
constexpr const char* kBerlin =
    "Modem = /dev/ttyS0\n[Location]\nName = Office\nCountry = 49\nAreaCode = 30\nLongDistancePrefix = 0\n"
    "InternationalPrefix = 00\nCancelCallWaiting = *43#\n";

TEST(TapiLocation, ReadsTheLocationSectionWithDefaultsForTheRest) {
  const plat::TelephonyLocation loc = plat::parseTelephonyLocation(kBerlin);
  EXPECT_EQ(loc.name, "Office");
  EXPECT_EQ(loc.countryCode, 49u);
  EXPECT_EQ(loc.areaCode, "30");
  EXPECT_EQ(loc.longDistancePrefix, "0");
  EXPECT_EQ(loc.internationalPrefix, "00");
  EXPECT_EQ(loc.cancelCallWaiting, "*43#");

  // Country=44 sits in another section, and 12345 is not taken as a country, so the defaults
  // remain: country 1, prefixes "1" and "011", and no area code.
  const plat::TelephonyLocation none = plat::parseTelephonyLocation("[Other]\nCountry=44\n[location]\nCountry=12345\n");
  EXPECT_EQ(none.countryCode, 1u) << "keys outside [Location] and a bad country keep the default";
  EXPECT_EQ(none.longDistancePrefix, "1");
  EXPECT_EQ(none.internationalPrefix, "011");
  EXPECT_TRUE(none.areaCode.empty());

  // The serial provider's lines are not read from the location.
  const auto lines = plat::SerialTelephony::parse("A = /dev/ttyS1\n[Location]\nB = /dev/ttyS2\n[Lines]\nC = /dev/ttyS3\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].name, "A");
  EXPECT_EQ(lines[1].name, "C");
}

TEST(TapiLocation, TranslatesLocalLongDistanceAndInternationalNumbers) {
  const plat::TelephonyLocation berlin = plat::parseTelephonyLocation(kBerlin);
  const plat::TelephonyLocation plain;  // country 1, no area code
  struct Case {
    const plat::TelephonyLocation* loc;
    const char* number;
    DWORD options;
    const char* dialable;
    const char* displayable;
    DWORD destCountry;
  };
  const DWORD cancel = plat::LINETRANSLATEOPTION_CANCELCALLWAITING;
  // Berlin rows: same country and area gives only the subscriber number; another area gives "0"
  // plus area plus number, with spaces kept only in the displayable string; another country gives
  // "00" plus country, area and number; a number without '+' passes through. The plain location
  // has no area, so "+1 (30)" gets long-distance "1", and having no cancel code, the option
  // changes nothing.
  const Case cases[] = {
      {&berlin, "+49 (30) 555123", 0, "555123", "555123", 49},
      {&berlin, "+49 555123", 0, "555123", "555123", 49},
      {&berlin, "+49 (89) 555 123", 0, "089555123", "0 89 555 123", 49},
      {&berlin, "+1 (613) 555 0100", 0, "0016135550100", "00 1 613 555 0100", 1},
      {&berlin, "+44 20 7946-0000", 0, "00442079460000", "00 44 20 7946-0000", 44},
      {&berlin, "555 0100", 0, "555 0100", "555 0100", 49},
      {&berlin, "+49 (30) 555123", cancel, "*43#555123", "555123", 49},
      {&berlin, "+44 (20) 79460000", cancel, "*43#00442079460000", "00 44 20 79460000", 44},
      {&plain, "+1 (30) 555123", 0, "130555123", "1 30 555123", 1},
      {&plain, "+1 555123", cancel, "555123", "555123", 1},
  };
  for (const Case& c : cases) {
    plat::TranslatedNumber t;
    ASSERT_EQ(plat::translateNumber(*c.loc, c.number, c.options, t), 0) << c.number;
    EXPECT_EQ(t.dialable, c.dialable) << c.number;
    if (*c.displayable) {
      EXPECT_EQ(t.displayable, c.displayable) << c.number;
    }
    EXPECT_EQ(t.destCountry, c.destCountry) << c.number;
  }
  // Each of these malformed numbers is rejected: a bare or spaced '+', a missing or four-digit
  // country, an unclosed or non-digit area, and no subscriber digits.
  const char* bad[] = {"+", "+ 49 5", "+(30) 1", "+49 (30 555", "+49 (3a) 5", "+1234 5", "+49 (30)", "+49 (30) --"};
  for (const char* number : bad) {
    plat::TranslatedNumber t;
    EXPECT_EQ(plat::translateNumber(berlin, number, 0, t), plat::LINEERR_INVALADDRESS) << number;
  }
}

class TapiLocationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test writes kBerlin into its own temp dir and points the layer at it. TearDown clears
    // the path and provider so later tests see no file.
    std::ofstream(dir_ / "telephony.ini") << kBerlin;
    plat::setTelephonySettingsPath(dir_ / "telephony.ini");
  }
  void TearDown() override {
    plat::setTelephonyProvider(nullptr);
    plat::setTelephonySettingsPath("");
  }
  zantest::TempDir dir_;
};

TEST_F(TapiLocationFile, LineTranslateAddressUsesTheLocation) {
  auto sim = std::make_shared<plat::SimulatedTelephony>();
  sim->addLine(plat::SimulatedTelephony::LineSpec{});
  plat::setTelephonyProvider(sim);
  plat::HLINEAPP app = 0;
  DWORD devs = 0;
  ASSERT_EQ(plat::lineInitialize(&app, nullptr, [](DWORD, DWORD, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                                   std::uintptr_t) {},
                                 "t", &devs),
            0);
  std::vector<std::uint8_t> buf(256);
  auto* out = reinterpret_cast<plat::LINETRANSLATEOUTPUT*>(buf.data());
  out->dwTotalSize = static_cast<DWORD>(buf.size());
  // Current country 49 against destination 1 gives the cancel code, then "00", then 1, 30 and
  // 555123.
  ASSERT_EQ(plat::lineTranslateAddress(app, 0, 0x20000, "+1 (30) 555123", 0, plat::LINETRANSLATEOPTION_CANCELCALLWAITING,
                                       out),
            0);
  EXPECT_STREQ(reinterpret_cast<const char*>(buf.data()) + out->dwDialableStringOffset, "*43#00130555123");
  EXPECT_STREQ(reinterpret_cast<const char*>(buf.data()) + out->dwDisplayableStringOffset, "00 1 30 555123");
  EXPECT_EQ(out->dwCurrentCountry, 49u);
  EXPECT_EQ(out->dwDestCountry, 1u);
  EXPECT_EQ(plat::lineTranslateAddress(app, 0, 0x20000, "+49 (", 0, 0, out), plat::LINEERR_INVALADDRESS);
  EXPECT_EQ(plat::lineShutdown(app), 0);
}

TEST_F(TapiLocationFile, LocationInfoWithAndWithoutAProvider) {
  // Prefilled with 'x' so leftovers would show. The call works before any provider is installed.
  char country[8] = "xxxxxxx";
  char area[8] = "xxxxxxx";
  ASSERT_EQ(plat::tapiGetLocationInfo(country, area), 0);
  EXPECT_STREQ(country, "49");
  EXPECT_STREQ(area, "30");
  EXPECT_EQ(plat::tapiGetLocationInfo(nullptr, area), plat::LINEERR_INVALPOINTER);

  // The rewritten file is what the next call reports. "123456789" is cut to seven characters plus
  // the terminator.
  std::ofstream(dir_ / "telephony.ini") << "[Location]\nCountry=44\nAreaCode=123456789\n";
  plat::setTelephonyProvider(std::make_shared<plat::SimulatedTelephony>());
  ASSERT_EQ(plat::tapiGetLocationInfo(country, area), 0);
  EXPECT_STREQ(country, "44");
  EXPECT_STREQ(area, "1234567") << "bounded by the 8-byte field";

  plat::setTelephonySettingsPath(dir_ / "missing.ini");
  // Without a file the call still succeeds, with country "1" and an empty area.
  ASSERT_EQ(plat::tapiGetLocationInfo(country, area), 0);
  EXPECT_STREQ(country, "1");
  EXPECT_STREQ(area, "");
}

}  // namespace
