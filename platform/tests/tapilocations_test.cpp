// Several dialing locations in the settings file: which one is current,
// choosing another (the rest of the file kept), the list as
// lineGetTranslateCaps hands it out, and the dialing-properties dialog a
// process installs or the layer's own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "plat/serialtapi.h"
#include "plat/simtapi.h"
#include "plat/tapi.h"
#include "plat/tapilocation.h"
#include "plat/winconst.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

namespace {

using plat::DWORD;
using plat::LONG;

// Three locations with CRLF endings. Their ids follow file order (Office 1, Home 2, Hotel 3), and
// Hotel lacks both prefixes.
constexpr const char* kThree =
    "Modem = /dev/ttyS0\r\n"
    "[Location]\r\nName = Office\r\nCountry = 49\r\nAreaCode = 30\r\nLongDistancePrefix = 0\r\n"
    "InternationalPrefix = 00\r\n"
    "[Location Home]\r\nName = Home\r\nCountry = 49\r\nAreaCode = 89\r\nLongDistancePrefix = 0\r\n"
    "InternationalPrefix = 00\r\nCancelCallWaiting = *43#\r\n"
    "[Location Travel]\r\nName = Hotel\r\nCountry = 44\r\nAreaCode = 20\r\n";

// Binary mode, so line endings compare byte for byte.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(TapiLocations, EveryLocationSectionIsALocationAndLocationsNamesTheCurrentOne) {
  struct Case {
    std::string text;
    std::vector<const char*> names;
    DWORD current;
  };
  // Without [Locations], or when Current is 0, 4 (beyond three) or "2x", the current id is 1.
  // Section and key names match in any case, and [Locations] may come before the locations.
  // Without any location section there is only "Default Location" with id 1.
  const Case cases[] = {
      {kThree, {"Office", "Home", "Hotel"}, 1},
      {std::string(kThree) + "[Locations]\r\nCurrent = 2\r\n", {"Office", "Home", "Hotel"}, 2},
      {std::string("[locations]\nCURRENT=3\n") + kThree, {"Office", "Home", "Hotel"}, 3},
      {std::string(kThree) + "[Locations]\nCurrent = 4\n", {"Office", "Home", "Hotel"}, 1},
      {std::string(kThree) + "[Locations]\nCurrent = 0\n", {"Office", "Home", "Hotel"}, 1},
      {std::string(kThree) + "[Locations]\nCurrent = 2x\n", {"Office", "Home", "Hotel"}, 1},
      // "Locations" and "Locationx" are no location of their own.
      {"[Locationx]\nName=A\n[Locations]\nName=B\n", {"Default Location"}, 1},
      {"Modem = /dev/ttyS0\n", {"Default Location"}, 1},
      {"", {"Default Location"}, 1},
  };
  for (const Case& c : cases) {
    const plat::TelephonyLocations locs = plat::parseTelephonyLocations(c.text);
    ASSERT_EQ(locs.list.size(), c.names.size()) << c.text;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(locs.list[i].name, c.names[i]) << c.text;
      EXPECT_EQ(locs.list[i].id, i + 1) << c.text;
    }
    EXPECT_EQ(locs.currentId, c.current) << c.text;
    // The single-location parser returns the same location as the list parser's current one.
    EXPECT_EQ(plat::parseTelephonyLocation(c.text).name, locs.current().name) << c.text;
  }
  const plat::TelephonyLocations three = plat::parseTelephonyLocations(kThree);
  EXPECT_EQ(three.list[1].areaCode, "89");
  EXPECT_EQ(three.list[1].cancelCallWaiting, "*43#");
  EXPECT_EQ(three.list[2].countryCode, 44u);
  EXPECT_EQ(three.list[2].internationalPrefix, "011") << "a key a location lacks keeps its default";

  // The serial provider takes no line from any location section.
  const auto lines = plat::SerialTelephony::parse(
      "A = /dev/ttyS1\n[Location Home]\nB = /dev/ttyS2\n[Locations]\nC = /dev/ttyS3\n[Lines]\nD = /dev/ttyS4\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].name, "A");
  EXPECT_EQ(lines[1].name, "D");
}

class TapiLocationsFile : public ::testing::Test {
 protected:
  // Each test's settings file lives in its own temp dir and may not exist yet.
  void SetUp() override { plat::setTelephonySettingsPath(path()); }
  void TearDown() override {
    // Resets the dialog, provider and path so later tests start without them.
    plat::setTranslateDialog(nullptr);
    plat::setTelephonyProvider(nullptr);
    plat::setTelephonySettingsPath("");
  }
  std::string path() const { return dir_ / "telephony.ini"; }
  // Binary mode, so the given line endings are written unchanged.
  void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
  // A line application on a simulated provider with one line.
  plat::HLINEAPP start() {
    sim_ = std::make_shared<plat::SimulatedTelephony>();
    sim_->addLine(plat::SimulatedTelephony::LineSpec{});
    plat::setTelephonyProvider(sim_);
    plat::HLINEAPP app = 0;
    DWORD devs = 0;
    EXPECT_EQ(plat::lineInitialize(
                  &app, nullptr, [](DWORD, DWORD, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {},
                  "t", &devs),
              0);
    return app;
  }
  // Translates under the current location with the cancel-call-waiting option and returns just the
  // dialable string.
  std::string dialable(plat::HLINEAPP app, const char* number) {
    std::vector<std::uint8_t> buf(256);
    auto* out = reinterpret_cast<plat::LINETRANSLATEOUTPUT*>(buf.data());
    out->dwTotalSize = static_cast<DWORD>(buf.size());
    EXPECT_EQ(plat::lineTranslateAddress(app, 0, 0x10004, number, 0, plat::LINETRANSLATEOPTION_CANCELCALLWAITING, out),
              0);
    return reinterpret_cast<const char*>(buf.data()) + out->dwDialableStringOffset;
  }

  zantest::TempDir dir_;
  std::shared_ptr<plat::SimulatedTelephony> sim_;
};

TEST_F(TapiLocationsFile, ChoosingALocationRewritesOnlyTheCurrentKey) {
  struct Case {
    std::string before;
    DWORD id;
    std::string after;
  };
  const std::string three = kThree;
  const Case cases[] = {
      // No [Locations] yet: added at the end, in the file's line ending.
      {three, 3, three + "[Locations]\r\nCurrent=3\r\n"},
      {"[Location]\nName=A\n[Location B]\nName=B", 2,
       "[Location]\nName=A\n[Location B]\nName=B\n[Locations]\nCurrent=2\n"},
      // The key replaced where it stands, comments and other keys kept.
      {"[Locations]\n; chosen by hand\nCurrent = 1\nOther=x\n[Location]\n[Location 2]\n", 2,
       "[Locations]\n; chosen by hand\nCurrent=2\nOther=x\n[Location]\n[Location 2]\n"},
      // The section without the key: the key closes the section.
      {"[Locations]\nOther=x\n\n[Location]\n[Location 2]\n", 2,
       "[Locations]\nOther=x\n\nCurrent=2\n[Location]\n[Location 2]\n"},
      {"[Location]\n[Location 2]\n[Locations]\n", 2, "[Location]\n[Location 2]\n[Locations]\nCurrent=2\n"},
      // Already current: nothing changes.
      {"[Location]\n[Location 2]\n[Locations]\nCurrent=2\n", 2, "[Location]\n[Location 2]\n[Locations]\nCurrent=2\n"},
  };
  for (const Case& c : cases) {
    // Each row rewrites the file, so rows do not depend on each other. Re-reading confirms that
    // the chosen id is what the parser now finds.
    write(c.before);
    ASSERT_EQ(plat::setCurrentTelephonyLocation(c.id), 0) << c.before;
    EXPECT_EQ(readAll(path()), c.after) << c.before;
    EXPECT_EQ(plat::readTelephonyLocations().currentId, c.id) << c.before;
  }
  EXPECT_FALSE(std::filesystem::exists(path() + ".new"));

  write(three);
  // Ids 0 and 4 fall outside the three locations, and a rejected choice leaves the file
  // byte-identical.
  for (DWORD bad : {0u, 4u}) EXPECT_EQ(plat::setCurrentTelephonyLocation(bad), plat::LINEERR_INVALLOCATION) << bad;
  EXPECT_EQ(readAll(path()), three);

  // Without a file only the default location exists; choosing it writes nothing.
  std::filesystem::remove(path());
  EXPECT_EQ(plat::setCurrentTelephonyLocation(1), 0);
  EXPECT_EQ(plat::setCurrentTelephonyLocation(2), plat::LINEERR_INVALLOCATION);
  EXPECT_FALSE(std::filesystem::exists(path())) << "a settings file would install the serial provider";
}

TEST_F(TapiLocationsFile, TranslateCapsListsTheLocationsOnceTheBufferIsLargeEnough) {
  write(std::string(kThree) + "[Locations]\r\nCurrent=2\r\n");
  const plat::HLINEAPP app = start();

  // The fixed part alone: the size needed, no list.
  std::vector<std::uint8_t> buf(sizeof(plat::LINETRANSLATECAPS), 0xEE);
  auto* caps = reinterpret_cast<plat::LINETRANSLATECAPS*>(buf.data());
  caps->dwTotalSize = static_cast<DWORD>(buf.size());
  ASSERT_EQ(plat::lineGetTranslateCaps(app, 0x10004, caps), 0);
  // Success even though it needs more: no list is written, but the current id is still reported.
  EXPECT_GT(caps->dwNeededSize, buf.size());
  EXPECT_EQ(caps->dwUsedSize, sizeof(plat::LINETRANSLATECAPS));
  EXPECT_EQ(caps->dwNumLocations, 0u);
  EXPECT_EQ(caps->dwLocationListOffset, 0u);
  EXPECT_EQ(caps->dwCurrentLocationID, 2u);

  const DWORD needed = caps->dwNeededSize;
  // A buffer of exactly dwNeededSize bytes receives everything and uses all of it.
  buf.assign(needed, 0xEE);
  caps = reinterpret_cast<plat::LINETRANSLATECAPS*>(buf.data());
  caps->dwTotalSize = needed;
  ASSERT_EQ(plat::lineGetTranslateCaps(app, 0x10004, caps), 0);
  EXPECT_EQ(caps->dwUsedSize, needed);
  ASSERT_EQ(caps->dwNumLocations, 3u);
  EXPECT_EQ(caps->dwLocationListSize, 3 * sizeof(plat::LINELOCATIONENTRY));
  EXPECT_EQ(caps->dwNumCards, 0u);
  EXPECT_EQ(caps->dwCurrentLocationID, 2u);
  const char* base = reinterpret_cast<const char*>(buf.data());
  // Each string must lie inside the buffer (summed in 64 bits so the sum cannot wrap), be
  // non-empty, and end in NUL at its last byte, so an empty string has size 1.
  auto text = [&](DWORD size, DWORD offset) {
    EXPECT_LE(std::uint64_t{offset} + size, needed);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(base[offset + size - 1], '\0') << "terminated within its size";
    return std::string(base + offset);
  };
  struct Want {
    DWORD id;
    const char* name;
    DWORD country;
    const char* area;
    const char* cancel;
  };
  const Want want[] = {{1, "Office", 49, "30", ""}, {2, "Home", 49, "89", "*43#"}, {3, "Hotel", 44, "20", ""}};
  for (DWORD i = 0; i < 3; ++i) {
    plat::LINELOCATIONENTRY e;
    // Copied out because an entry inside the byte vector carries no alignment guarantee.
    std::memcpy(&e, base + caps->dwLocationListOffset + i * sizeof e, sizeof e);
    EXPECT_EQ(e.dwPermanentLocationID, want[i].id);
    EXPECT_EQ(text(e.dwLocationNameSize, e.dwLocationNameOffset), want[i].name);
    EXPECT_EQ(e.dwCountryCode, want[i].country);
    EXPECT_EQ(text(e.dwCityCodeSize, e.dwCityCodeOffset), want[i].area);
    EXPECT_EQ(text(e.dwCancelCallWaitingSize, e.dwCancelCallWaitingOffset), want[i].cancel);
    // Hotel has no InternationalPrefix, so it reports the default "011".
    EXPECT_EQ(text(e.dwInternationalPrefixSize, e.dwInternationalPrefixOffset), i == 2 ? "011" : "00");
  }

  // What a caller gets wrong.
  caps->dwTotalSize = sizeof(plat::LINETRANSLATECAPS) - 1;
  // In turn: too small, null, a handle never issued, and a provider failure passed through.
  EXPECT_EQ(plat::lineGetTranslateCaps(app, 0x10004, caps), plat::LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(plat::lineGetTranslateCaps(app, 0x10004, nullptr), plat::LINEERR_INVALPOINTER);
  caps->dwTotalSize = needed;
  EXPECT_EQ(plat::lineGetTranslateCaps(app + 1, 0x10004, caps), plat::LINEERR_INVALAPPHANDLE);
  sim_->failNext(plat::TapiFunction::GetTranslateCaps, plat::LINEERR_NOMEM);
  EXPECT_EQ(plat::lineGetTranslateCaps(app, 0x10004, caps), plat::LINEERR_NOMEM);
  EXPECT_EQ(plat::lineShutdown(app), 0);
}

TEST_F(TapiLocationsFile, TheCurrentLocationTranslatesAndChoosingAnotherChangesTheResult) {
  write(kThree);
  const plat::HLINEAPP app = start();
  // Office's area is 30, so area 89 gets "0" plus 89, with no cancel code. Home is local to 89 and
  // adds "*43#". Hotel dials from country 44 with "011", then 49, 89 and 555123.
  EXPECT_EQ(dialable(app, "+49 (89) 555123"), "089555123");
  ASSERT_EQ(plat::lineSetCurrentLocation(app, 2), 0);
  EXPECT_EQ(dialable(app, "+49 (89) 555123"), "*43#555123") << "Home: same area, and its call-waiting code";
  ASSERT_EQ(plat::lineSetCurrentLocation(app, 3), 0);
  EXPECT_EQ(dialable(app, "+49 (89) 555123"), "0114989555123");
  // No location 9 exists, and choosing fails. The last valid choice of 3 is what the file now
  // holds.
  EXPECT_EQ(plat::lineSetCurrentLocation(app, 9), plat::LINEERR_INVALLOCATION);
  EXPECT_EQ(plat::lineSetCurrentLocation(app + 1, 1), plat::LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(plat::readTelephonyLocations().currentId, 3u);
  EXPECT_EQ(plat::lineShutdown(app), 0);
}

TEST_F(TapiLocationsFile, TheDialingPropertiesDialogIsTheOneTheProcessInstalledOrTheLayersOwn) {
  write(kThree);
  const plat::HLINEAPP app = start();
  {
    // None installed: the layer's own (dialingproperties_test.cpp).
    zantest::TestScript s;
    std::string caption;
    // Reads the caption of the dialog and closes it with Cancel. lineTranslateDialog still returns
    // 0, and nothing is written.
    s.then([&](plat::HWND d) { caption = plat::getWindowText(d); }).click(plat::IDCANCEL);
    EXPECT_EQ(plat::lineTranslateDialog(app, 0, 0x20000, 0, "+49 555"), 0);
    EXPECT_EQ(caption, "Dialing Properties");
    EXPECT_EQ(readAll(path()), kThree);
  }

  plat::HWND seenOwner = 0;
  std::string seenAddress;
  // The installed dialog receives the owner and address, and its return value becomes
  // lineTranslateDialog's result; a null address arrives as an empty string.
  plat::setTranslateDialog([&](plat::HWND owner, const std::string& address) -> LONG {
    seenOwner = owner;
    seenAddress = address;
    // The dialog uses the functions itself: nothing of the layer is locked.
    return plat::lineSetCurrentLocation(app, 2);
  });
  ASSERT_EQ(plat::lineTranslateDialog(app, 0, 0x20000, 7, "+49 555"), 0);
  EXPECT_EQ(seenOwner, 7u);
  EXPECT_EQ(seenAddress, "+49 555");
  EXPECT_EQ(plat::readTelephonyLocations().currentId, 2u);
  ASSERT_EQ(plat::lineTranslateDialog(app, 0, 0x20000, 0, nullptr), 0);
  EXPECT_EQ(seenAddress, "");

  plat::setTranslateDialog([](plat::HWND, const std::string&) -> LONG { return plat::LINEERR_INUSE; });
  EXPECT_EQ(plat::lineTranslateDialog(app, 0, 0x20000, 7, "1"), plat::LINEERR_INUSE);
  seenOwner = 0;
  // The one simulated line is device 0, so device 1 is refused, and so is a handle never issued. A
  // forced provider failure passes through.
  EXPECT_EQ(plat::lineTranslateDialog(app, 1, 0x20000, 7, "1"), plat::LINEERR_BADDEVICEID);
  EXPECT_EQ(plat::lineTranslateDialog(app + 1, 0, 0x20000, 7, "1"), plat::LINEERR_INVALAPPHANDLE);
  sim_->failNext(plat::TapiFunction::TranslateDialog, plat::LINEERR_OPERATIONFAILED);
  EXPECT_EQ(plat::lineTranslateDialog(app, 0, 0x20000, 7, "1"), plat::LINEERR_OPERATIONFAILED);
  EXPECT_EQ(plat::lineShutdown(app), 0);
}

}  // namespace
