// The layer's own dialing-properties dialog, driven as a person would:
// choosing the current location, editing an area code, Cancel, a settings
// file that cannot be written, and the window it belongs to.
#include "plat/dialingproperties.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/simtapi.h"
#include "plat/tapi.h"
#include "plat/tapilocation.h"
#include "plat/ui.h"
#include "plat/winconst.h"
#include "zantest/temp_dir.h"
#include "zantest/ui_recorder.h"

namespace {

using plat::DWORD;
using plat::LONG;
using zantest::TestScript;

// Three locations with comments, spacing and line ends a person's editor
// leaves; the third has no area code.
constexpr const char* kFixture =
    "; dialing locations\r\n"
    "Modem = /dev/ttyS0\r\n"
    "[Location]\r\nName = Office\r\nCountry = 49\r\nAreaCode = 30\r\nLongDistancePrefix = 0\r\n"
    "InternationalPrefix = 00\r\n\r\n"
    "[Location Home]\r\nName=Home\r\nCountry=49\r\nAreaCode=89\r\nLongDistancePrefix=0\r\nInternationalPrefix=00\r\n"
    "[Location Travel]\r\nName = Hotel\r\nCountry = 44\r\n"
    "[Locations]\r\nCurrent = 1\r\n";

std::string withText(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class DialingProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setTelephonySettingsPath(path());
    sim_ = std::make_shared<plat::SimulatedTelephony>();
    sim_->addLine(plat::SimulatedTelephony::LineSpec{});
    plat::setTelephonyProvider(sim_);
    DWORD devs = 0;
    ASSERT_EQ(plat::lineInitialize(
                  &app_, nullptr, [](DWORD, DWORD, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {},
                  "t", &devs),
              0);
  }
  void TearDown() override {
    EXPECT_EQ(plat::lineShutdown(app_), 0);
    plat::setTelephonyProvider(nullptr);
    plat::setTelephonySettingsPath("");
  }
  std::string path() const { return dir_ / "telephony.ini"; }
  void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
  std::string file() const { return zantest::readFile(path()); }
  // The dialog as lineTranslateDialog shows it, with nothing installed.
  LONG run(plat::HWND owner = 0) { return plat::lineTranslateDialog(app_, 0, 0x20000, owner, "+49 (89) 555123"); }
  static std::string text(plat::HWND dlg, int id) { return plat::getDlgItemText(dlg, id); }

  zantest::TempDir dir_;
  std::shared_ptr<plat::SimulatedTelephony> sim_;
  plat::HLINEAPP app_ = 0;
};

TEST_F(DialingProperties, ItListsTheLocationsAndShowsTheChosenOnesCodes) {
  write(std::string(kFixture) +
        "[Location Far]\nName=Far\nCountry=1\nAreaCode=212\nLongDistancePrefix=1\n"
        "InternationalPrefix=011\n");
  const std::string before = file();
  TestScript s;
  s.then([&](plat::HWND d) {
    EXPECT_EQ(plat::getWindowText(d), "Dialing Properties");
    const plat::HWND combo = plat::getDlgItem(d, plat::kDialingLocation);
    std::vector<std::string> names;
    for (plat::LRESULT i = 0; i < plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0); ++i) {
      char name[64] = {};
      plat::sendMessage(combo, plat::CB_GETLBTEXT, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(name));
      names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Office", "Home", "Hotel", "Far"}));
    EXPECT_EQ(text(d, plat::kDialingLocation), "Office") << "the current one is chosen";
  });
  struct Shown {
    const char *name, *country, *area, *longDistance, *international;
  };
  // Hotel's file names no prefixes: what its numbers are dialled with.
  const Shown shown[] = {
      {"Far", "1", "212", "1", "011"}, {"Hotel", "44", "", "1", "011"}, {"Office", "49", "30", "0", "00"}};
  for (const Shown& w : shown) {
    s.pickText(plat::kDialingLocation, w.name);
    s.then([&](plat::HWND d) {
      SCOPED_TRACE(w.name);
      EXPECT_EQ(text(d, plat::kDialingCountry), w.country);
      EXPECT_EQ(text(d, plat::kDialingAreaCode), w.area);
      EXPECT_EQ(text(d, plat::kDialingLongDistance), w.longDistance);
      EXPECT_EQ(text(d, plat::kDialingInternational), w.international);
    });
  }
  s.click(plat::IDOK);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(s.done());
  EXPECT_EQ(file(), before) << "Office was current and stays so: nothing to write";
}

TEST_F(DialingProperties, ChoosingALocationAndOKChangesOnlyTheCurrentKey) {
  struct Case {
    std::string before;
    const char* pick;
    std::string after;
  };
  const std::string noLocations = withText(kFixture, "[Locations]\r\nCurrent = 1\r\n", "");
  const Case cases[] = {
      {kFixture, "Hotel", withText(kFixture, "Current = 1", "Current=3")},
      {kFixture, "Home", withText(kFixture, "Current = 1", "Current=2")},
      {noLocations, "Home", noLocations + "[Locations]\r\nCurrent=2\r\n"},
      {"[Location]\nName=A\n[Locations]\nCurrent=2\n[Location B]\nName=B\n", "A",
       "[Location]\nName=A\n[Locations]\nCurrent=1\n[Location B]\nName=B\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick);
    write(c.before);
    TestScript s;
    s.pickText(plat::kDialingLocation, c.pick).click(plat::IDOK);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(file(), c.after);
    EXPECT_FALSE(std::filesystem::exists(path() + ".new"));
  }
}

TEST_F(DialingProperties, OKWritesTheEditedAreaCodesIntoTheirLocations) {
  struct Case {
    const char* what;
    std::function<void(TestScript&)> steps;
    std::string after;
  };
  const Case cases[] = {
      {"the current one's, its spacing kept", [](TestScript& s) { s.type(plat::kDialingAreaCode, "331"); },
       withText(kFixture, "AreaCode = 30", "AreaCode = 331")},
      {"another one's, which becomes current",
       [](TestScript& s) { s.pickText(plat::kDialingLocation, "Home").type(plat::kDialingAreaCode, "8"); },
       withText(withText(kFixture, "AreaCode=89", "AreaCode=8"), "Current = 1", "Current=2")},
      {"one without the key gets it below its name",
       [](TestScript& s) {
         s.pickText(plat::kDialingLocation, "Hotel").type(plat::kDialingAreaCode, "20");
         s.pickText(plat::kDialingLocation, "Office");
       },
       withText(kFixture, "[Location Travel]\r\n", "[Location Travel]\r\nAreaCode=20\r\n")},
      {"edits of two, kept while the other is shown; one emptied",
       [](TestScript& s) {
         s.type(plat::kDialingAreaCode, "");
         s.pickText(plat::kDialingLocation, "Home").type(plat::kDialingAreaCode, "811");
         s.pickText(plat::kDialingLocation, "Office");
         s.then([](plat::HWND d) { EXPECT_EQ(text(d, plat::kDialingAreaCode), ""); });
         s.pickText(plat::kDialingLocation, "Home");
         s.then([](plat::HWND d) { EXPECT_EQ(text(d, plat::kDialingAreaCode), "811"); });
         s.pickText(plat::kDialingLocation, "Office");
       },
       withText(withText(kFixture, "AreaCode = 30", "AreaCode = "), "AreaCode=89", "AreaCode=811")},
      {"typed back as it was: nothing written",
       [](TestScript& s) { s.type(plat::kDialingAreaCode, "31").type(plat::kDialingAreaCode, "30"); }, kFixture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(kFixture);
    TestScript s;
    c.steps(s);
    s.click(plat::IDOK);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(file(), c.after);
  }
  // Without a settings file there is the default location; its area code
  // makes it the file's first location.
  std::filesystem::remove(path());
  TestScript s;
  s.type(plat::kDialingAreaCode, "40").click(plat::IDOK);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(file(), "[Location]\nAreaCode=40\n");
  EXPECT_EQ(plat::readTelephonyLocation().areaCode, "40");
}

TEST_F(DialingProperties, AnAreaCodeThatIsNoneIsRefusedAndTheDialogStaysOpen) {
  write(kFixture);
  TestScript s;
  // A line break would start a section of its own in the file.
  s.type(plat::kDialingAreaCode, "3\n[Locations]").click(plat::IDOK).answer(plat::IDOK);
  s.then([&](plat::HWND d) {
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].owner, d);
    EXPECT_EQ(file(), kFixture);
  });
  // Another location chosen: OK shows the one in fault again.
  s.type(plat::kDialingAreaCode, "3a").pickText(plat::kDialingLocation, "Home");
  s.type(plat::kDialingAreaCode, "811").click(plat::IDOK).answer(plat::IDOK);
  s.then([&](plat::HWND d) {
    EXPECT_EQ(s.boxes().size(), 2u);
    EXPECT_EQ(text(d, plat::kDialingLocation), "Office");
    EXPECT_EQ(text(d, plat::kDialingAreaCode), "3a");
    EXPECT_EQ(plat::getFocus(), plat::getDlgItem(d, plat::kDialingAreaCode));
    EXPECT_EQ(file(), kFixture);
  });
  s.type(plat::kDialingAreaCode, "31").click(plat::IDOK);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(s.done());
  EXPECT_EQ(file(), withText(withText(kFixture, "AreaCode = 30", "AreaCode = 31"), "AreaCode=89", "AreaCode=811"));
}

TEST_F(DialingProperties, CancelLeavesTheFileAsItWas) {
  write(kFixture);
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    TestScript s;
    s.pickText(plat::kDialingLocation, "Home").type(plat::kDialingAreaCode, "77");
    if (how == 0) s.click(plat::IDCANCEL);
    if (how == 1) s.escape();
    if (how == 2) s.close();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(s.done());
    EXPECT_EQ(file(), kFixture);
  }
}

TEST_F(DialingProperties, AFileThatCannotBeWrittenIsReportedAndKept) {
  write(kFixture);
  // Where the new file would be written first stands a folder.
  std::filesystem::create_directories(path() + ".new/in");
  TestScript s;
  s.pickText(plat::kDialingLocation, "Home").type(plat::kDialingAreaCode, "77").click(plat::IDOK);
  EXPECT_EQ(run(), plat::LINEERR_INIFILECORRUPT);
  EXPECT_TRUE(s.done());
  EXPECT_EQ(file(), kFixture);
  EXPECT_TRUE(std::filesystem::exists(path() + ".new/in"));
  EXPECT_EQ(plat::readTelephonyLocations().currentId, 1u);
}

TEST_F(DialingProperties, TheWriterRefusesWhatTheFileHasNoPlaceForAndWritesNothing) {
  write(kFixture);
  struct Case {
    plat::TelephonyLocationChanges changes;
    LONG result;
  };
  const Case cases[] = {
      {{4, {}}, plat::LINEERR_INVALLOCATION},
      {{0, {{0, "1"}}}, plat::LINEERR_INVALLOCATION},
      {{2, {{4, "1"}}}, plat::LINEERR_INVALLOCATION},
      {{2, {{1, "3\n[Locations]"}}}, plat::LINEERR_INVALPARAM},
      {{0, {{1, "12345678"}}}, plat::LINEERR_INVALPARAM},
      {{0, {{1, "-1"}}}, plat::LINEERR_INVALPARAM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::changeTelephonyLocations(c.changes), c.result);
    EXPECT_EQ(file(), kFixture);
  }
}

TEST_F(DialingProperties, ItIsModalOverItsOwner) {
  write(kFixture);
  const plat::HWND owner = plat::createDialogIndirect(plat::DialogTemplate{}, 0, {});
  ASSERT_NE(owner, 0u);
  TestScript s;
  s.then([&](plat::HWND d) {
    EXPECT_NE(d, owner);
    EXPECT_TRUE(plat::isModalRunning(d));
    EXPECT_FALSE(plat::isWindowEnabled(owner));
    EXPECT_EQ(plat::getWindowLong(d, plat::GWL_STYLE) & plat::WS_CHILD, 0);
  });
  s.click(plat::IDCANCEL);
  EXPECT_EQ(run(owner), 0);
  EXPECT_TRUE(s.done());
  EXPECT_TRUE(plat::isWindowEnabled(owner));
  plat::destroyControl(owner);
  // A handle that is no window is refused before anything shows.
  EXPECT_EQ(run(owner), plat::LINEERR_INVALPARAM);
  EXPECT_EQ(plat::dialingPropertiesDialog(owner), plat::LINEERR_INVALPARAM);
}

}  // namespace
