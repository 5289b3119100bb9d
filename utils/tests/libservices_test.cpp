// The library services: the language cascade, help, shortcuts, the pop-up
// program (a real process), sockets and the cipher libraries present.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "../src/libservices.h"
#include "plat/handleblock.h"
#include "plat/help.h"
#include "plat/locale.h"
#include "plat/message.h"
#include "plat/runtimedir.h"
#include "zan/iphlp.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"
#include "zantest/eventually.h"
#include "zantest/foreign_peer.h"
#include "zantest/trace_env.h"

using zantest::eventually;

namespace fs = std::filesystem;

namespace {

using zantest::readFile;
using zantest::TraceEnv;
using zantest::writeFile;

// Each test gets its own TraceEnv folder. SetUp points the runtime folder into it and sets an
// empty locale override, so no locale reaches the cascade unless a case sets one. TearDown undoes
// both steps in reverse order.
class LibServices : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(env_.dir() / "run");
    plat::setUserLocaleOverride(plat::LocaleNames{});
  }
  void TearDown() override {
    plat::setUserLocaleOverride(std::nullopt);
    plat::setRuntimeDir("");
  }
  // Joins with '/', so every path the tests build or compare uses that separator.
  std::string install(const std::string& name) const { return env_.install() + "/" + name; }
  // A language library: any loadable module will do.
  void addLibrary(const std::string& suffix) const {
    // With suffix "fr" this copies to zanmsg_fr.so, and with an empty suffix to zanmsg.so.
    // copy_file with default options throws if the target exists, so a suffix can be added only
    // once until the file is removed.
    fs::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/modules/sample.so",
                  install("zanmsg" + (suffix.empty() ? "" : "_" + suffix) + ".so"));
  }
  // A null value deletes "lang" so the cascade finds no value at all. Any other value is stored
  // exactly as given, spaces included.
  void setLang(const char* value) const {
    if (value)
      TraceEnv::productKey().setString("lang", value);
    else
      TraceEnv::productKey().deleteValue("lang");
  }
  // Owns the test folder, the install folder and the product key that the fixture's helpers read
  // and write.
  TraceEnv env_;
};

// Which library file a handle is: a second load of the same file gives the
// same handle.
std::string loadedSuffix(plat::HMODULE h, const std::string& install) {
  // Tries the empty name and the nine suffixes in turn. It returns the first whose module loads
  // with a handle equal to h, and "?" when none matches.
  for (const char* s : {"", "bp", "de", "en", "es", "fr", "jp", "kr", "sc", "tc"}) {
    plat::Module m(install + "\\zanmsg" + (*s ? std::string("_") + s : "") + ".dll");
    if (m && m.get() == h) return s;
  }
  return "?";
}

TEST_F(LibServices, TheLanguageCascade) {
  // One scenario of the cascade: the three language sources, the libraries present, and the
  // results expected from GetResourceHandle and from a contents help request.
  struct Case {
    const char* what;
    const char* config;  // DefaultLanguage, null for none
    plat::LocaleNames locale;
    const char* lang;  // the registry value, null for none
    // Each entry is passed to addLibrary, so an empty string adds the unsuffixed library.
    std::vector<std::string> libraries;
    const char* loaded;  // suffix of the library loaded, null for none
    // The help file name expected, relative to the install folder.
    const char* help;
  };
  // Worked case "a missing library falls to the next source": DefaultLanguage fr has no zanmsg_fr,
  // and the JPN locale has no jp library. So lang "es" wins, zanmsg_es loads and help names
  // zan_es.hlp. When no source has a library, the unsuffixed one and zan.hlp are used. With no
  // library at all, the handle is null but help still names zan.hlp.
  const Case cases[] = {
      {"FR in the configuration", "FR", {}, nullptr, {"", "fr"}, "fr", "zan_fr.hlp"},
      {"en means no suffix", "en", {}, nullptr, {"", "en", "fr"}, "", "zan.hlp"},
      {"a Brazilian locale", nullptr, {"PTB", "BRA"}, nullptr, {"", "bp"}, "bp", "zan_bp.hlp"},
      {"a Portuguese locale falls to lang", nullptr, {"PTG", "PRT"}, "  DE ", {"", "de"}, "de", "zan_de.hlp"},
      {"a Chinese locale of Taiwan", nullptr, {"CHT", "TWN"}, nullptr, {"", "tc"}, "tc", "zan_tc.hlp"},
      {"a missing library falls to the next source", "fr", {"JPN", "JPN"}, "es", {"", "es"}, "es", "zan_es.hlp"},
      {"no source with a library", "fr", {"DEU", "DEU"}, "kr", {""}, "", "zan.hlp"},
      {"a code not among the nine", "xx", {}, "it", {"", "fr"}, "", "zan.hlp"},
      {"a value longer than nine characters", "frfrfrfrfr", {}, nullptr, {"", "fr"}, "", "zan.hlp"},
      {"no library at all", "fr", {}, nullptr, {}, nullptr, "zan.hlp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // GetResourceHandle keeps its handle between calls. Without this reset, the first case's
    // library would answer every later case.
    zan::detail::resetLibraryStateForTest();
    // Clears the previous case's libraries, so stale files cannot satisfy this case and
    // addLibrary's copy cannot fail on an existing target.
    for (const auto& e : fs::directory_iterator(env_.install()))
      if (e.path().filename().string().starts_with("zanmsg")) fs::remove(e.path());
    // A null config still rewrites the file, as an empty one, so no DefaultLanguage survives from
    // the previous case.
    writeFile(install("ZANDOR.INI"), c.config ? std::string("[ZANDOR]\r\nDefaultLanguage=") + c.config + "\r\n" : "");
    plat::setUserLocaleOverride(c.locale);
    setLang(c.lang);
    for (const auto& l : c.libraries) addLibrary(l);
    const plat::HMODULE h = GetResourceHandle();
    if (c.loaded == nullptr) {
      EXPECT_EQ(h, nullptr);
    } else {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(loadedSuffix(h, env_.install()), c.loaded);
    }
    std::vector<plat::HelpRequest> seen;
    // Requests are captured instead of shown. The observer is cleared right after the call so it
    // never outlives the vector it writes to.
    plat::setHelpObserver([&](const plat::HelpRequest& rq) { seen.push_back(rq); });
    ZanHelp(0, 5, ZANHELP_CONTENTS, 0);
    plat::setHelpObserver({});
    ASSERT_EQ(seen.size(), 1u);
    // The help file takes the suffix of the library that was loaded and sits in the install
    // folder.
    EXPECT_EQ(seen[0].file, env_.install() + "/" + c.help);
  }
}

TEST_F(LibServices, TheHandleIsCachedAndAFailedLoadIsRetried) {
  // With DefaultLanguage fr and no library yet, the first call finds nothing. The second call
  // succeeds once the library exists, so a failed load is not remembered.
  writeFile(install("ZANDOR.INI"), "[ZANDOR]\r\nDefaultLanguage=fr\r\n");
  EXPECT_EQ(GetResourceHandle(), nullptr);
  addLibrary("fr");
  const plat::HMODULE h = GetResourceHandle();
  ASSERT_NE(h, nullptr);
  // The loaded file is removed and a different library is offered. The same handle coming back
  // shows that no new lookup was made once a load succeeded.
  fs::remove(install("zanmsg_fr.so"));
  addLibrary("");
  EXPECT_EQ(GetResourceHandle(), h);
}

// With the InstallPath value deleted, even the unsuffixed library is not found. Help is asked for
// by bare file name, and no cipher library is counted.
TEST_F(LibServices, WithoutAnInstallPathThereIsNoLibraryAndHelpHasNoFolder) {
  addLibrary("");
  TraceEnv::productKey().deleteValue("InstallPath");
  EXPECT_EQ(GetResourceHandle(), nullptr);
  std::vector<plat::HelpRequest> seen;
  plat::setHelpObserver([&](const plat::HelpRequest& rq) { seen.push_back(rq); });
  ZanHelp(0, 0, ZANHELP_CONTENTS, 0);
  plat::setHelpObserver({});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].file, "zan.hlp");
  EXPECT_EQ(getMaxEncryptionInstalled(), 0);
}

TEST_F(LibServices, HelpCommands) {
  struct Case {
    int command;
    unsigned long data;
    std::uint32_t helpCommand;  // 0: nothing shown
    std::uintptr_t helpData;
  };
  // For CONTEXT and CONTEXTPOPUP, data 0 takes the call's own context 77, while nonzero data
  // passes through. QUIT passes its data unchanged, even 0. CONTENTS is sent as HELP_FINDER with
  // its data. Commands 4 and -1 show nothing.
  const Case cases[] = {
      {ZANHELP_CONTEXT, 0, plat::HELP_CONTEXT, 77},
      {ZANHELP_CONTEXT, 12, plat::HELP_CONTEXT, 12},
      {ZANHELP_QUIT, 0, plat::HELP_QUIT, 0},
      {ZANHELP_QUIT, 4, plat::HELP_QUIT, 4},
      {ZANHELP_CONTENTS, 9, plat::HELP_FINDER, 9},
      {ZANHELP_CONTEXTPOPUP, 0, plat::HELP_CONTEXTPOPUP, 77},
      {ZANHELP_CONTEXTPOPUP, 3, plat::HELP_CONTEXTPOPUP, 3},
      {4, 3, 0, 0},
      {-1, 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<plat::HelpRequest> seen;
    plat::setHelpObserver([&](const plat::HelpRequest& rq) { seen.push_back(rq); });
    // The cast lets the out-of-range values 4 and -1 reach ZanHelp. 0x31 is the owner every shown
    // request must carry.
    ZanHelp(0x31, 77, static_cast<ZANHELP_COMMAND>(c.command), c.data);
    plat::setHelpObserver({});
    if (c.helpCommand == 0) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].owner, 0x31u);
    EXPECT_EQ(seen[0].command, c.helpCommand);
    EXPECT_EQ(seen[0].data, c.helpData);
  }
}

// HOME moves into the test folder and both XDG variables are unset, so link paths are built under
// that HOME. The configuration starts with one CONNECTION section named Office.
class Shortcuts : public LibServices {
 protected:
  void SetUp() override {
    LibServices::SetUp();
    // Kept so TearDown can put the variable back after the test.
    oldHome_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    writeFile(install("ZANDOR.INI"), "[Office]\r\nSectionType=CONNECTION\r\n");
  }
  void TearDown() override {
    setenv("HOME", oldHome_.c_str(), 1);
    LibServices::TearDown();
  }
  std::string home() const { return env_.dir() / "home"; }
  std::string desktop(const std::string& name) const { return home() + "/Desktop/" + name + ".desktop"; }
  std::string group(const std::string& name) const {
    return home() + "/.local/share/applications/Programs/Vrk Telvane/" + name + ".desktop";
  }
  // Reads HasShortcut through ZANConfig into an 8-byte buffer. It returns "-" whenever GetString
  // does not report ZANCFG_OK, which lets tests tell an absent value from "0".
  static std::string hasShortcut(const char* section) {
    ZANConfig c;
    c.SetSection(section);
    char value[8] = {};
    std::uint32_t size = sizeof value;
    return c.GetString(u"HasShortcut", value, size) == ZANCFG_OK ? value : "-";
  }
  // The desktop entry's keys.
  static std::map<std::string, std::string> entry(const std::string& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    keys["group"] = line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
  }
  std::string oldHome_;
};

TEST_F(Shortcuts, OnTheDesktopWithHasShortcut) {
  ZanShortCut("Office", ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
  ASSERT_TRUE(fs::exists(desktop("Office")));
  EXPECT_EQ(hasShortcut("Office"), "1");
  const auto keys = entry(desktop("Office"));
  EXPECT_EQ(keys.at("group"), "[Desktop Entry]");
  EXPECT_EQ(keys.at("Type"), "Application");
  EXPECT_EQ(keys.at("Name"), "Office");
  // The program path and the section name are each quoted, as two separate arguments.
  EXPECT_EQ(keys.at("Exec"), "\"" + env_.install() + "/zandial\" \"Office\"");
  EXPECT_EQ(keys.at("Path"), env_.install());
  ZanShortCut("Office", ZANSHORTCUT_DESKTOP, ZANSHORTCUT_DELETE);
  EXPECT_FALSE(fs::exists(desktop("Office")));
  // Deleting the link writes "0" rather than removing the value.
  EXPECT_EQ(hasShortcut("Office"), "0");
}

TEST_F(Shortcuts, OnlyASectionThatIsThereRecordsIt) {
  // An empty section is there too.
  writeFile(install("ZANDOR.INI"), "[Office]\r\nSectionType=CONNECTION\r\n[Empty]\r\n");
  // A section header with no keys still counts as present, so its link is recorded.
  ZanShortCut("Empty", ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
  EXPECT_EQ(hasShortcut("Empty"), "1");
  // A name with no section still gets its link created or deleted. The configuration file, though,
  // never gains that name.
  for (const ZANSHORTCUT_COMMAND command : {ZANSHORTCUT_CREATE, ZANSHORTCUT_DELETE}) {
    ZanShortCut("Gone", ZANSHORTCUT_DESKTOP, command);
    EXPECT_EQ(fs::exists(desktop("Gone")), command == ZANSHORTCUT_CREATE);
    EXPECT_EQ(hasShortcut("Gone"), "-");
    EXPECT_EQ(readFile(install("ZANDOR.INI")).find("Gone"), std::string::npos);
  }
}

TEST_F(Shortcuts, InTheProgramGroupOrTheConfiguredFolder) {
  ZanShortCut("Office", ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
  EXPECT_TRUE(fs::exists(group("Office")));
  EXPECT_EQ(hasShortcut("Office"), "-");  // only the desktop's is recorded
  ZanShortCut("Office", ZANSHORTCUT_PROGRAMGROUP, static_cast<ZANSHORTCUT_COMMAND>(7));  // deletes only
  EXPECT_FALSE(fs::exists(group("Office")));
  // A "Folder" value in the product key replaces the program group folder, and no link is written
  // to the default one.
  const std::string folder = env_.dir() / "menu";
  TraceEnv::productKey().setString("Folder", folder);
  ZanShortCut("Office", ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
  EXPECT_TRUE(fs::exists(folder + "/Office.desktop"));
  EXPECT_FALSE(fs::exists(group("Office")));
}

TEST_F(Shortcuts, NamesThatCouldLeaveTheFolderAreRefused) {
  // A link of that name is there already: a refused call must not touch it.
  fs::create_directories(home() + "/Desktop");
  // Covers path separators, dot names, a control character, shell and file-system metacharacters,
  // and the empty name.
  const char* names[] = {"../Office", "a/b",  "a\\b", "..",  ".",     "tab\there", "quote\"d",
                         "co:lon",    "st*r", "q?",   "<x>", "pi|pe", ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string planted = home() + "/Desktop/" + name + ".desktop";
    // A name containing '/' would put the planted file in a missing subfolder or outside Desktop,
    // so such names are only checked, not planted.
    const bool plant = std::string(name).find('/') == std::string::npos;
    if (plant) writeFile(planted, "keep");
    // Create and then delete both run, and the planted file must survive each, so a refused name
    // is neither overwritten nor removed.
    ZanShortCut(name, ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
    ZanShortCut(name, ZANSHORTCUT_DESKTOP, ZANSHORTCUT_DELETE);
    if (plant) {
      EXPECT_EQ(readFile(planted), "keep");
    }
    EXPECT_FALSE(zan::detail::validLinkName(name));
  }
  ZanShortCut(nullptr, ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
  // "../Office" resolved against Desktop would land here, in HOME itself.
  EXPECT_FALSE(fs::exists(home() + "/Office.desktop"));
  EXPECT_EQ(hasShortcut("../Office"), "-");
  // Spaces, digits, parentheses and a non-ASCII letter are all accepted.
  EXPECT_TRUE(zan::detail::validLinkName("My Office 2 (é)"));
}

// What a desktop reads back from an Exec value: string escapes first, then
// each double-quoted argument with its backslash escapes, '%%' as '%'.
std::vector<std::string> execArguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // One backslash is dropped before any following character, so an escaped backslash becomes a
    // single backslash. A trailing lone backslash is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    unescaped += value[i];
  }
  std::vector<std::string> args;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    if (unescaped[i] != '"') continue;
    std::string arg;
    for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
      if (unescaped[i] == '\\' && i + 1 < unescaped.size())
        ++i;
      else if (unescaped[i] == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%')
        ++i;
      arg += unescaped[i];
    }
    args.push_back(arg);
  }
  return args;
}

TEST_F(Shortcuts, EveryNameAConnectionMayHaveGetsALinkThatStartsIt) {
  // Quotes, an ampersand, a two-byte UTF-8 letter, a backtick, a dollar sign, a percent sign, a
  // leading dot and a semicolon are all valid names.
  const char* names[] = {"Pip 'Q' & \xC3\xA9", "it's", "Off..ice", "back`tick", "$HOME 100%", ".early", "semi;colon"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Each name becomes the only section, so HasShortcut can be recorded for it.
    writeFile(install("ZANDOR.INI"), std::string("[") + name + "]\r\nSectionType=CONNECTION\r\n");
    EXPECT_TRUE(zan::detail::validLinkName(name));
    ZanShortCut(name, ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
    ASSERT_TRUE(fs::exists(desktop(name)));
    EXPECT_EQ(hasShortcut(name), "1");
    const auto keys = entry(desktop(name));
    EXPECT_EQ(keys.at("Name"), name);
    // The Exec value must parse back to exactly the program and the untouched name, whatever
    // escaping the writer used.
    EXPECT_EQ(execArguments(keys.at("Exec")), (std::vector<std::string>{env_.install() + "/zandial", name}));
    ZanShortCut(name, ZANSHORTCUT_DESKTOP, ZANSHORTCUT_DELETE);
    EXPECT_FALSE(fs::exists(desktop(name)));
  }
}

TEST(PopupText, CutAtTheLimitBeforeAPartCharacter) {
  struct Case {
    std::string text;
    std::size_t length;
  };
  const std::string e = "\xC3\xA9";            // two bytes
  const std::string euro = "\xE2\x82\xAC";     // three bytes
  const Case cases[] = {
      {"", 0},
      {std::string(515, 'a'), 515},
      {std::string(600, 'b'), 515},
      {std::string(514, 'a') + e, 514},
      {std::string(513, 'a') + e, 515},
      {std::string(513, 'a') + euro, 513},
      {std::string(512, 'a') + euro, 515},
      {std::string(514, 'a') + euro + "z", 514},
  };
  // With a limit of 515: 513 bytes plus a two-byte character end exactly at 515 and are kept. 514
  // bytes plus that character would reach 516, so the length falls back to 514. 513 bytes plus a
  // three-byte character drops to 513. 512 plus one fits at 515. Text shorter than the limit keeps
  // its length.
  for (const auto& c : cases) EXPECT_EQ(zan::detail::popupTextLength(c.text, 515), c.length) << c.text.size();
}

class Popup : public LibServices {
 protected:
  void SetUp() override {
    LibServices::SetUp();
    // The started program shares the test's runtime folder and shows into
    // a file.
    setenv("ZAN_RUNTIME_DIR", (env_.dir() / "run").c_str(), 1);
    setenv("ZAN_POPUP_OUTPUT", output().c_str(), 1);
    // The program is started from the install folder, so each test removes or keeps this copy to
    // decide whether a start can succeed.
    fs::copy_file(std::string(ZAN_INSTALL_DIR) + "/zanpopup", install("zanpopup"));
  }
  void TearDown() override {
    // The pop-up program ends with its window.
    const plat::HWND w = plat::findWindow("ZanPopupClass", "");
    if (w != 0) {
      plat::postMessage(w, plat::WM_QUIT, 0, 0);
      EXPECT_TRUE(eventually([] { return plat::findWindow("ZanPopupClass", "") == 0; }));
    }
    unsetenv("ZAN_POPUP_OUTPUT");
    unsetenv("ZAN_RUNTIME_DIR");
    LibServices::TearDown();
  }
  std::string output() const { return env_.dir() / "popup.out"; }
  bool shown(const std::string& line) const {
    // Polls until the output holds the text followed by a newline, so a longer line that only
    // starts with the text does not match.
    return eventually([&] { return readFile(output()).find(line + "\n") != std::string::npos; });
  }
};

TEST_F(Popup, CloseWithNoPopupRunningDoesNothing) {
  ZanPopupMessage(nullptr, ZANPOPUP_CLOSE);
  EXPECT_EQ(plat::findWindow("ZanPopupClass", ""), 0u);
  // Opening the shared block here and finding it new shows the close call did not create it.
  auto block = plat::HandleBlock::open("ZAN_POPUP_GLOBAL_MEMORY");
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(block->existed());
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(Popup, TheFirstMessageStartsTheProgramAndEveryMessageArrives) {
  ZanPopupMessage("hello there", 3);
  ASSERT_NE(plat::findWindow("ZanPopupClass", ""), 0u);
  EXPECT_TRUE(shown("message 3: hello there")) << readFile(output());
  // Long texts arrive cut at 515 bytes, never inside a character.
  ZanPopupMessage(std::string(600, 'b').c_str(), 3);
  EXPECT_TRUE(shown("message 3: " + std::string(515, 'b'))) << readFile(output());
  ZanPopupMessage((std::string(514, 'c') + "\xC3\xA9").c_str(), 4);
  EXPECT_TRUE(shown("message 4: " + std::string(514, 'c'))) << readFile(output());
  ZanPopupMessage(nullptr, ZANPOPUP_CLOSE);
  EXPECT_TRUE(shown("closed")) << readFile(output());
  // One program ran all along.
  EXPECT_EQ(readFile(output()).find("message 3: hello there"), readFile(output()).rfind("message 3: hello there"));
}

TEST_F(Popup, AnotherUsersProcessReachesNothing) {
  // Switching to a second user needs root, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root to switch to";
  ZanPopupMessage("first", 3);
  const plat::HWND popup = plat::findWindow("ZanPopupClass", "");
  ASSERT_NE(popup, 0u);
  ASSERT_TRUE(shown("message 3: first"));
  // The pop-up program of this test: the one started from our install folder.
  const auto listeners = zantest::windowListenersOfProgram(install("zanpopup"));
  ASSERT_EQ(listeners.size(), 1u);
  // A 520-byte block with "intruder" at the start, zero padding, and 3 at byte 516.
  std::string block(520, '\0');
  std::memcpy(block.data(), "intruder", 8);
  block[516] = 3;
  // Both frames go straight to the program's listener under another user: a copy-data message
  // carrying the block, then a quit.
  EXPECT_EQ(zantest::sendAsNobody(listeners[0], zantest::windowFrame(2, popup, plat::WM_COPYDATA, block)), 0);
  EXPECT_EQ(zantest::sendAsNobody(listeners[0], zantest::windowFrame(1, popup, plat::WM_QUIT)), 0);
  // The pop-up program still runs and shows only what came from its user.
  ZanPopupMessage("second", 3);
  ASSERT_TRUE(shown("message 3: second")) << readFile(output());
  EXPECT_EQ(readFile(output()).find("intruder"), std::string::npos);
  EXPECT_EQ(plat::findWindow("ZanPopupClass", ""), popup);
}

TEST_F(Popup, WithoutTheProgramNothingIsStartedOrSent) {
  // With the program file gone, the message goes nowhere. No window appears and no output file is
  // written.
  fs::remove(install("zanpopup"));
  ZanPopupMessage("hello", 3);
  EXPECT_EQ(plat::findWindow("ZanPopupClass", ""), 0u);
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(LibServices, TheStrongestCipherLibraryPresent) {
  struct Case {
    std::vector<const char*> files;
    unsigned short result;
  };
  // The result is the strongest file present: rc5 gives 1, des 2, 3des 3 and aes 4. For example,
  // des with aes gives 4, and rc5 with 3des gives 3. Only presence counts, since the files are
  // empty.
  const Case cases[] = {
      {{}, 0},
      {{"zanrc5.so"}, 1},
      {{"zandes.so", "zanaes.so"}, 4},
      {{"zanrc5.so", "zan3des.so"}, 3},
      {{"zandes.so"}, 2},
  };
  for (const auto& c : cases) {
    // Every case starts from no cipher library, so files from the previous case cannot raise its
    // result.
    for (const char* f : {"zanrc5.so", "zandes.so", "zan3des.so", "zanaes.so"}) fs::remove(install(f));
    for (const char* f : c.files) writeFile(install(f), "");
    EXPECT_EQ(getMaxEncryptionInstalled(), c.result) << c.files.size();
  }
}

// Counts hook runs. countHook returns true so InitSockets can succeed.
int g_hookCalls = 0;
bool countHook() {
  ++g_hookCalls;
  return true;
}

TEST_F(LibServices, SocketsStartOnceAndBindTheIpHelperFirst) {
  // The default hook is zanIpHlpInit. It is swapped for the counter and put back at the end, and
  // no ASSERT in between can skip the restore.
  EXPECT_EQ(zan::detail::socketsStartHook(), &zanIpHlpInit);
  zan::detail::setSocketsStartHook(countHook);
  g_hookCalls = 0;
  EXPECT_TRUE(InitSockets());
  EXPECT_TRUE(InitSockets());
  // Two InitSockets calls run the hook only once.
  EXPECT_EQ(g_hookCalls, 1);
  zan::detail::setSocketsStartHook(&zanIpHlpInit);
}

}  // namespace
