// The user's locale names, help requests, shell folders and links, and the
// socket start-up.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <vector>

#include "plat/help.h"
#include "plat/locale.h"
#include "plat/message.h"
#include "plat/registry.h"
#include "plat/shell.h"
#include "plat/ui.h"
#include "plat/ui_script.h"
#include "plat/winconst.h"
#include "plat/winsock.h"
#include "zantest/eventually.h"
#include "zantest/temp_dir.h"

using zantest::eventually;

namespace {

using zantest::readFile;
using zantest::TempDir;
using zantest::writeFile;

// Tests the platform layer's mapping of POSIX locale strings and locale variables to three-letter
// language and country names, and the routing of help requests to an observer, a viewer script or
// a message box. It also covers shell folders drawn from the registry, the XDG user-dirs file or
// HOME, shell links written as desktop entry files, and socket start-up version negotiation. The
// Shell fixture points the registry root and HOME into a temporary directory and clears the XDG
// variables, so each test sees only what it writes there. The locale and help tests change process
// environment variables directly and leave them unset at the end.
TEST(Locale, NamesFromPosixLocales) {
  struct Case {
    const char* posix;
    const char* language;
    const char* country;
  };
  // Codeset suffixes such as .UTF-8 and modifiers such as @euro do not change the result. A pair
  // the mapping does not know, like de_LU, keeps the language but gives an empty country. C,
  // POSIX, empty and unknown strings give both names empty.
  const Case cases[] = {
      {"pt_BR.UTF-8", "PTB", "BRA"}, {"pt_PT", "PTG", "PRT"},       {"zh_TW.Big5", "CHT", "TWN"},
      {"zh_CN.UTF-8", "CHS", "CHN"}, {"en_US.UTF-8", "ENU", "USA"}, {"en_GB", "ENG", "GBR"},
      {"fr_FR@euro", "FRA", "FRA"},  {"fr_CA", "FRC", "CAN"},       {"de_DE", "DEU", "DEU"},
      {"ja_JP.eucJP", "JPN", "JPN"}, {"ko_KR", "KOR", "KOR"},       {"es_ES", "ESN", "ESP"},
      {"en", "ENU", ""},             {"de_LU", "DEU", ""},          {"C", "", ""},
      {"POSIX", "", ""},             {"", "", ""},                  {"xx_YY", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posix);
    EXPECT_EQ(plat::localeNamesOf(c.posix), (plat::LocaleNames{c.language, c.country}));
  }
}

TEST(Locale, EnvironmentOrderAndOverride) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG. An empty value counts as unset, so in the
  // third case the lookup falls through to LANG and gives JPN.
  const Case cases[] = {
      {"fr_FR", "de_DE", "ja_JP", "FRA"},
      {nullptr, "de_DE", "ja_JP", "DEU"},
      {"", "", "ja_JP", "JPN"},
      {nullptr, nullptr, nullptr, ""},
  };
  const auto set = [](const char* var, const char* value) {
    if (value)
      setenv(var, value, 1);
    else
      unsetenv(var);
  };
  for (const auto& c : cases) {
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    EXPECT_EQ(plat::userLocaleNames().language, c.language);
  }
  // The override wins over the environment until it is cleared with nullopt. After that, the
  // variables left by the last case, all three unset, give an empty language again.
  plat::setUserLocaleOverride(plat::LocaleNames{"PTB", "BRA"});
  EXPECT_EQ(plat::userLocaleNames(), (plat::LocaleNames{"PTB", "BRA"}));
  plat::setUserLocaleOverride(std::nullopt);
  EXPECT_EQ(plat::userLocaleNames().language, "");
}

TEST(Help, RequestsReachTheObserverAndTheViewer) {
  TempDir dir;
  std::vector<plat::HelpRequest> seen;
  plat::setHelpObserver([&](const plat::HelpRequest& rq) { seen.push_back(rq); });
  // With no viewer set, only the observer gets the request, and the backslash in the path reaches
  // it as a slash.
  unsetenv("ZAN_HELP_VIEWER");
  EXPECT_TRUE(plat::winHelp(7, "/opt/zan\\zan_fr.hlp", plat::HELP_CONTEXT, 42));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].owner, 7u);
  EXPECT_EQ(seen[0].file, "/opt/zan/zan_fr.hlp");
  EXPECT_EQ(seen[0].command, plat::HELP_CONTEXT);
  EXPECT_EQ(seen[0].data, 42u);
  // With neither an observer nor a viewer, HELP_QUIT has nothing to close and returns false.
  plat::setHelpObserver({});
  EXPECT_FALSE(plat::winHelp(0, "x.hlp", plat::HELP_QUIT, 0));
  // A viewer gets the request as separate arguments, none of them split.
  const std::string report = dir / "report";
  const std::string viewer = dir / "viewer";
  // The script writes to a .part file and then renames it, so the wait below only sees a finished
  // report. Each argument is printed in brackets, so a path split at the space in "my zan" would
  // show up as extra brackets.
  writeFile(viewer, "#!/bin/sh\nprintf '[%s]' \"$@\" > " + report + ".part && mv " + report + ".part " + report + "\n");
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  setenv("ZAN_HELP_VIEWER", viewer.c_str(), 1);
  EXPECT_TRUE(plat::winHelp(0, "/opt/my zan\\zan.hlp", plat::HELP_FINDER, 3));
  unsetenv("ZAN_HELP_VIEWER");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }));
  // HELP_FINDER reaches the viewer as the number 11, followed by the data value 3.
  EXPECT_EQ(readFile(report), "[/opt/my zan/zan.hlp][11][3]");
}

TEST(Help, WithNeitherObserverNorViewerTheTopicIsShownInABox) {
  TempDir dir;
  unsetenv("ZAN_HELP_VIEWER");
  const std::string file = dir / "zan.hlp";
  // The help file holds key=value lines ending in CRLF. A literal backslash-n in a value becomes a
  // newline in the box. The 11600 entry shows that topic 116 must match a whole key, not a prefix.
  writeFile(file,
            "contents=What the product does.\r\n1160=Your account.\\nAs given to you.\r\n11600=Not this one.\r\n");
  struct Case {
    std::uint32_t command;
    std::uintptr_t data;
    std::string text;  // what the box says; empty: the note that none is installed
  } cases[] = {{plat::HELP_CONTEXTPOPUP, 1160, "Your account.\nAs given to you."},
               {plat::HELP_CONTEXT, 1160, "Your account.\nAs given to you."},
               {plat::HELP_FINDER, 0, "What the product does."},
               {plat::HELP_CONTEXTPOPUP, 116, ""}};
  const plat::HWND owner =
      plat::createWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) { return plat::LRESULT{0}; });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.data));
    // UiScript captures each message box and answers it with IDOK, so winHelp returns without
    // anyone pressing a button.
    plat::UiScript s;
    s.answer(plat::IDOK);
    EXPECT_TRUE(plat::winHelp(owner, file, c.command, c.data));
    ASSERT_EQ(s.boxes().size(), 1u);
    const plat::MessageBoxRequest& box = s.boxes()[0];
    EXPECT_EQ(box.owner, owner);
    EXPECT_EQ(box.caption, "Help");
    EXPECT_EQ(box.type & plat::MB_ICONMASK, plat::MB_ICONINFORMATION);
    // Topic 116 has no entry, so the box reports that no help is installed and names the topic
    // number.
    if (c.text.empty()) {
      EXPECT_NE(box.text.find("No help is installed"), std::string::npos) << box.text;
      EXPECT_NE(box.text.find("topic 116 "), std::string::npos) << box.text;
    } else {
      EXPECT_EQ(box.text, c.text);
    }
    EXPECT_TRUE(s.failures().empty());
  }
  // The person closed the box already: quitting has nothing to close.
  plat::UiScript s;
  // A fresh script with no boxes: the list stays empty, which shows that quitting opened nothing.
  EXPECT_FALSE(plat::winHelp(owner, file, plat::HELP_QUIT, 0));
  EXPECT_TRUE(s.boxes().empty());
  plat::destroyWindow(owner);
}

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRegistryRoot(dir_ / "registry");
    // HOME is saved for TearDown; if it was unset, it is restored as an empty string rather than
    // removed.
    old_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (dir_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    plat::setRegistryRoot("");
    setenv("HOME", old_.c_str(), 1);
  }
  TempDir dir_;
  std::string old_;
};

TEST_F(Shell, FoldersComeFromTheRegistryElseFromTheUserFolders) {
  // With no user-dirs.dirs file and no registry value, Desktop falls back to HOME/Desktop and
  // Start Menu to the default data directory under HOME. Favorites has no fallback and gives an
  // empty string.
  EXPECT_EQ(plat::shellFolder("Desktop"), dir_ / "home/Desktop");
  EXPECT_EQ(plat::shellFolder("Start Menu"), dir_ / "home/.local/share/applications");
  EXPECT_EQ(plat::shellFolder("Favorites"), "");
  std::filesystem::create_directories(dir_ / "home/.config");
  // $HOME inside user-dirs.dirs is expanded against the HOME set by the fixture.
  writeFile(dir_ / "home/.config/user-dirs.dirs", "# made by hand\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(plat::shellFolder("Desktop"), dir_ / "home/Schreibtisch");
  setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  EXPECT_EQ(plat::shellFolder("Start Menu"), dir_ / "data/applications");
  plat::RegKey key;
  // A value under the registry's Shell Folders key takes priority over user-dirs.dirs.
  ASSERT_EQ(plat::RegKey::create(plat::RegHive::CurrentUser,
                                 "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", key),
            plat::ERROR_SUCCESS);
  key.setString("Desktop", "/srv/desk");
  EXPECT_EQ(plat::shellFolder("Desktop"), "/srv/desk");
}

TEST_F(Shell, LinkNamesMapToDesktopEntries) {
  // The .lnk extension is matched without regard to case and replaced by .desktop. A name without
  // it gets .desktop appended, and backslashes become slashes.
  EXPECT_EQ(plat::shellLinkFileName("/a\\b\\Office.lnk"), "/a/b/Office.desktop");
  EXPECT_EQ(plat::shellLinkFileName("/a/Office.LNK"), "/a/Office.desktop");
  EXPECT_EQ(plat::shellLinkFileName("/a/Office"), "/a/Office.desktop");
}

TEST_F(Shell, ALinkIsAnEntryWithOneQuotedArgument) {
  const std::string link = dir_ / "desk\\Programs\\My Office.lnk";
  // The Exec line drops the target's .exe and turns its backslash into a slash. The argument is
  // quoted, with $ escaped by a doubled backslash and % doubled.
  plat::ShellLink l{"/opt/zan dor\\zandial.exe", "/opt/zan dor", "My $Office 100%", "My Office"};
  ASSERT_EQ(plat::createShellLink(link, l), plat::ERROR_SUCCESS);
  const std::string file = dir_ / "desk/Programs/My Office.desktop";
  EXPECT_EQ(readFile(file),
            "[Desktop Entry]\nType=Application\nName=My Office\n"
            "Exec=\"/opt/zan dor/zandial\" \"My \\\\$Office 100%%\"\n"
            "Path=/opt/zan dor\n");
  // A launcher the desktop trusts: its owner may run it, others not change it.
  const auto perms = std::filesystem::status(file).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_EQ(perms & (std::filesystem::perms::group_write | std::filesystem::perms::others_write),
            std::filesystem::perms::none);
  // Created again, it replaces the old one; deleted, it is gone.
  ASSERT_EQ(plat::createShellLink(link, l), plat::ERROR_SUCCESS);
  // Deleting succeeds once; the second call returns false because the file is already gone.
  EXPECT_TRUE(plat::deleteShellLink(link));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(plat::deleteShellLink(link));
}

TEST(Winsock, VersionsAreNegotiated) {
  struct Case {
    std::uint16_t requested;
    int result;
    std::uint16_t got;
  };
  // Requests above 2.2 are lowered to 2.2, and requests at or below it are granted as asked. A
  // request for 0.9 is refused with WSAVERNOTSUPPORTED and a zero version.
  const Case cases[] = {
      {plat::makeWord(1, 1), 0, plat::makeWord(1, 1)},
      {plat::makeWord(2, 0), 0, plat::makeWord(2, 0)},
      {plat::makeWord(3, 0), 0, plat::makeWord(2, 2)},
      {plat::makeWord(2, 5), 0, plat::makeWord(2, 2)},
      {plat::makeWord(0, 9), static_cast<int>(plat::WSAVERNOTSUPPORTED), 0},
  };
  for (const auto& c : cases) {
    plat::WSADATA data;
    EXPECT_EQ(plat::WSAStartup(c.requested, &data), c.result) << c.requested;
    EXPECT_EQ(data.wVersion, c.got) << c.requested;
    if (c.result == 0) {
      EXPECT_EQ(data.wHighVersion, plat::makeWord(2, 2));
      // Each successful start-up is paired with a cleanup, so the extra cleanup at the end finds
      // nothing started and returns WSANOTINITIALISED.
      EXPECT_EQ(plat::WSACleanup(), 0);
    }
  }
  EXPECT_EQ(plat::WSACleanup(), static_cast<int>(plat::WSANOTINITIALISED));
}

}  // namespace
