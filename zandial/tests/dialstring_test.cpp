// The number a dial-up entry dials, over a table of entries.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dialstring.h"
#include "plat/ras.h"

namespace {

// `codes` maps to useCountryAndAreaCodes; an empty `expected` means that the number is refused as
// too long for the field.
struct NumberCase {
  bool codes;
  unsigned country;
  std::string area;
  std::string number;
  std::string expected;
  bool rules;
};

// Lets gtest name a failing case by its country, area and number rather than by its bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.country << "/" << c.area << "/" << c.number; }

class DialerEntryNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DialerEntryNumber, IsBuiltFromTheEntryWithinTheField) {
  const NumberCase& c = GetParam();
  plat::RasEntry e;
  e.useCountryAndAreaCodes = c.codes;
  e.countryCode = c.country;
  e.areaCode = c.area;
  e.localPhoneNumber = c.number;
  const zandial::EntryNumber n = zandial::EntryDialString(e);
  EXPECT_EQ(n.dialString, c.expected);
  EXPECT_EQ(n.useDialingRules, c.rules);
}

// "+49 (04) " takes 9 characters: 63 in all fit, 64 do not.
const std::string kNum54(54, '5');
// 9 + 55 = 64 characters, one too many, so an empty string is expected.
const std::string kNum55(55, '5');
// Without codes the number stands alone: 63 characters fit, 64 do not.
const std::string kNum63(63, '7');
const std::string kNum64(64, '7');

// Country 0 is expected to show as +1, and an empty area drops the parentheses; useDialingRules
// follows the codes flag. The largest unsigned country is printed in full.
INSTANTIATE_TEST_SUITE_P(Table, DialerEntryNumber,
                         ::testing::Values(NumberCase{true, 0, "030", "1234", "+1 (030) 1234", true},
                                           NumberCase{true, 49, "030", "1234", "+49 (030) 1234", true},
                                           NumberCase{true, 44, "", "1234", "+44 1234", true},
                                           NumberCase{false, 49, "030", "1234", "1234", false},
                                           NumberCase{true, 49, "04", kNum54, "+49 (04) " + kNum54, true},
                                           NumberCase{true, 49, "04", kNum55, "", true},
                                           NumberCase{false, 0, "", kNum63, kNum63, false},
                                           NumberCase{false, 0, "", kNum64, "", false},
                                           NumberCase{true, 4294967295u, "", "1", "+4294967295 1", true}));

}  // namespace
