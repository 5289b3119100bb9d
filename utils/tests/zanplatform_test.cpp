/*
 * Checks ZanGetPlatform, which maps the reported operating-system version to a ZAN_PLATFORM value
 * and, when given a pointer, hands back a description string the caller frees with delete[].
 * plat::setOsVersion replaces the reported version for a test, and the fixture's TearDown restores
 * the real one. The last two tests show what the Linux host reports and that the description is
 * capped at 255 characters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "plat/version.h"
#include "plat/winconst.h"
#include "zan/install.h"

namespace {

struct PlatformCase {
  plat::OsVersion version;
  ZAN_PLATFORM expected;
  const char* description;
};

class ZanPlatform : public ::testing::Test {
 protected:
  void TearDown() override { plat::resetOsVersion(); }
};

// Takes ownership of the returned text. A null text becomes "(null)", so a missing description
// still fails the comparison visibly.
std::string platformText(ZAN_PLATFORM* value) {
  char* text = nullptr;
  *value = ZanGetPlatform(&text);
  std::unique_ptr<char[]> owned(text);
  return text ? std::string(text) : std::string("(null)");
}

// Short names for the three platform ids the table uses.
constexpr auto k9x = plat::VER_PLATFORM_WIN32_WINDOWS;
constexpr auto kNt = plat::VER_PLATFORM_WIN32_NT;
constexpr auto kS = plat::VER_PLATFORM_WIN32s;

TEST_F(ZanPlatform, EveryKnownVersionIsRecognisedAndDescribed) {
  // Each row lists the platform id, major and minor version, build, and three texts. The first
  // text follows the version, which leaves a double space when it is empty; "B" or "C" marks OSR2
  // and "A" marks 98 SE. "WINNT" reads as Workstation or Professional, "SERVERNT" as Server, and
  // "Personal" as Home. Unknown versions, Win32s, and platform 7 give ZAN_PLATFORM_OTHER, with
  // whatever name parts are known kept in the text.
  const PlatformCase cases[] = {
      {{k9x, 4, 0, 950, "", "", ""}, ZAN_PLATFORM_WIN95, "Microsoft Windows 95 version 4.0  (Build 950)"},
      {{k9x, 4, 0, 1111, "B", "", ""}, ZAN_PLATFORM_WIN95, "Microsoft Windows 95 OSR2 version 4.0 B (Build 1111)"},
      {{k9x, 4, 0, 1212, "C", "", ""}, ZAN_PLATFORM_WIN95, "Microsoft Windows 95 OSR2 version 4.0 C (Build 1212)"},
      {{k9x, 4, 10, 1998, "", "", ""}, ZAN_PLATFORM_WIN98, "Microsoft Windows 98 version 4.10  (Build 1998)"},
      {{k9x, 4, 10, 2222, "A", "", ""}, ZAN_PLATFORM_WIN98, "Microsoft Windows 98 SE version 4.10 A (Build 2222)"},
      {{k9x, 4, 90, 3000, "", "", ""}, ZAN_PLATFORM_WINME, "Microsoft Windows Me version 4.90  (Build 3000)"},
      {{k9x, 4, 20, 1, "", "", ""}, ZAN_PLATFORM_OTHER, "version 4.20  (Build 1)"},
      {{k9x, 5, 0, 1, "", "", ""}, ZAN_PLATFORM_OTHER, "version 5.0  (Build 1)"},
      {{kNt, 3, 51, 1057, "Service Pack 5", "WINNT", ""}, ZAN_PLATFORM_WINNT,
       "Microsoft Windows NT Workstation version 3.51 Service Pack 5 (Build 1057)"},
      {{kNt, 4, 0, 1381, "Service Pack 6", "WINNT", ""}, ZAN_PLATFORM_WINNT,
       "Microsoft Windows NT Workstation version 4.0 Service Pack 6 (Build 1381)"},
      {{kNt, 4, 0, 1381, "Service Pack 6", "SERVERNT", ""}, ZAN_PLATFORM_WINNT,
       "Microsoft Windows NT Server version 4.0 Service Pack 6 (Build 1381)"},
      {{kNt, 5, 0, 2195, "Service Pack 4", "WINNT", ""}, ZAN_PLATFORM_WIN2000,
       "Microsoft Windows 2000 Professional version 5.0 Service Pack 4 (Build 2195)"},
      {{kNt, 5, 0, 2195, "", "SERVERNT", ""}, ZAN_PLATFORM_WIN2000,
       "Microsoft Windows 2000 Server version 5.0  (Build 2195)"},
      {{kNt, 5, 1, 2600, "Service Pack 2", "WINNT", "Personal"}, ZAN_PLATFORM_WINXP,
       "Microsoft Windows XP Home version 5.1 Service Pack 2 (Build 2600)"},
      {{kNt, 5, 1, 2600, "Service Pack 3", "WINNT", ""}, ZAN_PLATFORM_WINXP,
       "Microsoft Windows XP Professional version 5.1 Service Pack 3 (Build 2600)"},
      {{kNt, 5, 1, 2600, "", "LANMANNT", ""}, ZAN_PLATFORM_WINXP, "Microsoft Windows XP version 5.1  (Build 2600)"},
      {{kNt, 5, 2, 3790, "", "WINNT", ""}, ZAN_PLATFORM_OTHER, "Professional version 5.2  (Build 3790)"},
      {{kNt, 6, 0, 6000, "", "", ""}, ZAN_PLATFORM_OTHER, "version 6.0  (Build 6000)"},
      {{kS, 1, 30, 0, "", "", ""}, ZAN_PLATFORM_OTHER, "Microsoft Win32s version 1.30  (Build 0)"},
      {{7, 4, 0, 0, "", "", ""}, ZAN_PLATFORM_OTHER, "version 4.0  (Build 0)"},
  };
  for (const auto& c : cases) {
    plat::setOsVersion(c.version);
    ZAN_PLATFORM value{};
    EXPECT_EQ(platformText(&value), c.description);
    EXPECT_EQ(value, c.expected) << c.description;
    // A null text pointer gives the same value without making a description.
    EXPECT_EQ(ZanGetPlatform(nullptr), c.expected) << c.description;
  }
}

// With no version set, the host is reported as XP Professional. "Linux " and further text follow
// the version, so only the start and the build are checked.
TEST_F(ZanPlatform, LinuxReportsTheNewestKnownPlatform) {
  ZAN_PLATFORM value{};
  std::string text = platformText(&value);
  EXPECT_EQ(value, ZAN_PLATFORM_WINXP);
  EXPECT_EQ(text.rfind("Microsoft Windows XP Professional version 5.1 Linux ", 0), 0u) << text;
  EXPECT_NE(text.find("(Build 2600)"), std::string::npos) << text;
}

// A 600-character service-pack text is cut so the whole description is 255 characters, with the
// fixed start kept.
TEST_F(ZanPlatform, DescriptionNeverOverflowsItsBuffer) {
  plat::setOsVersion({kNt, 5, 1, 2600, std::string(600, 'S'), "WINNT", ""});
  ZAN_PLATFORM value{};
  std::string text = platformText(&value);
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.rfind("Microsoft Windows XP Professional version 5.1 SSS", 0), 0u);
}

}  // namespace
