// The resource scripts' compiler: which constants it takes from a header,
// how it writes a script out, and how it fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "rcc.h"
#include "zantest/eventually.h"
#include "zantest/spawn.h"
#include "zantest/temp_dir.h"

namespace {

using zantest::readFile;
using zantest::TempDir;
using zantest::writeFile;

// Each case gives a header, the qualified names it must yield with their values, and names that
// must stay undefined.
TEST(RccHeaders, TakesTheConstantsDeclaredAtNamespaceScope) {
  struct Case {
    const char* what;
    const char* header;
    std::map<std::string, std::int64_t> found;
    std::vector<std::string> absent;
  };
  // The kEvent value 0x800200CF is above the int32 range, so the case checks that 64-bit values
  // come through.
  const Case cases[] = {
      {"constants of the forms the code writes",
       "namespace kit {\n"
       "constexpr unsigned IDD_WIZARD = 265;\n"
       "inline constexpr int IDC_X = 0x4D2;\n"
       "constexpr std::uint32_t kEvent = 0x800200CFu;\n"
       "const long kSeparated = 1'000L, kSecond = 0b101, kOctal = 010;\n"
       "}  // namespace kit\n",
       {{"kit::IDD_WIZARD", 265}, {"kit::IDC_X", 1234}, {"kit::kEvent", 0x800200CF},
        {"kit::kSeparated", 1000}, {"kit::kSecond", 5}, {"kit::kOctal", 8}},
       {"IDD_WIZARD"}},
      {"nested namespaces",
       "namespace a { namespace b { constexpr int X = 7; }\n"
       "constexpr int Y = -1; }\n"
       "namespace c::d { constexpr int Z = 3; }\n"
       "namespace e { inline namespace v1 { constexpr int W = 4; } }\n",
       {{"a::b::X", 7}, {"a::Y", -1}, {"c::d::Z", 3}, {"e::v1::W", 4}},
       {"a::X", "b::X", "c::Z"}},
      {"enumerators: given, counted on, scoped",
       "namespace n {\n"
       "enum : int {\n  IDC_A = 1011,\n  IDC_B,\n  IDC_C = 5,\n};\n"
       "enum Kind : int { kOne = 1, kTwo };\n"
       "enum class Mode : unsigned { P = 3, Q };\n"
       "}\n",
       {{"n::IDC_A", 1011}, {"n::IDC_B", 1012}, {"n::IDC_C", 5}, {"n::kTwo", 2}, {"n::Kind::kTwo", 2},
        {"n::Mode::P", 3}, {"n::Mode::Q", 4}},
       {"n::P", "n::Q"}},
      {"what is not a constant of a namespace",
       "#define IDD_MACRO 5\n"
       "// namespace x { constexpr int Commented = 1; }\n"
       "/* constexpr int Blocked = 2; */\n"
       "namespace s {\n"
       "struct S { static constexpr int Member = 9; enum { Inner = 4 }; };\n"
       "void f(const int defaulted = 3);\n"
       "int g() { constexpr int Local = 6; return Local; }\n"
       "constexpr double kFloat = 1.5;\n"
       "constexpr const char* kText = \"kFake = 1;\";\n"
       "constexpr int kSum = 2 + 3;\n"
       "constexpr int kTable[] = {1, 2};\n"
       "enum { kUnknown = kSum, kAfterUnknown, kKnownAgain = 12 };\n"
       "constexpr int kLast = 8;\n"
       "}\n",
       {{"s::kLast", 8}, {"s::kKnownAgain", 12}},
       {"IDD_MACRO", "x::Commented", "Blocked", "s::Member", "s::S::Member", "s::Inner", "s::defaulted",
        "s::Local", "s::kFloat", "s::kFake", "s::kSum", "s::kUnknown", "s::kAfterUnknown"}},
      {"unnamed namespaces and linkage blocks open onto their surroundings",
       "namespace q { namespace { constexpr int kAnon = 1; } }\n"
       "extern \"C\" { constexpr int kLinked = 2; }\n",
       {{"q::kAnon", 1}, {"kLinked", 2}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rcc::Constants got;
    // "ids.h" is used only in the "file:line" places of the constants.
    EXPECT_EQ(rcc::collectConstants(c.header, "ids.h", got), std::nullopt);
    for (const auto& [name, value] : c.found) {
      const auto it = got.find(name);
      // ASSERT_NE leaves the whole test body, so a name missing in one case stops the cases after
      // it from being checked.
      ASSERT_NE(it, got.end()) << name;
      EXPECT_EQ(it->second.value, value) << name;
    }
    for (const auto& name : c.absent) EXPECT_EQ(got.count(name), 0u) << name;
  }
}

TEST(RccHeaders, AnotherValueForAKnownNameFailsWithBothPlaces) {
  rcc::Constants got;
  // The header puts X on its second line, so its place is "a.h:2".
  ASSERT_EQ(rcc::collectConstants("namespace kit {\nconstexpr int X = 1;\n}\n", "a.h", got), std::nullopt);
  // The same value again (a header read twice) is no conflict.
  EXPECT_EQ(rcc::collectConstants("namespace kit { constexpr int X = 1; }", "a.h", got), std::nullopt);
  EXPECT_EQ(rcc::collectConstants("namespace kit {\n\nenum { X = 2 };\n}\n", "b.h", got),
            std::optional<std::string>("b.h:3: 'kit::X' is 2 here but 1 at a.h:2"));
  // The conflicting value leaves the first one in the map.
  EXPECT_EQ(got.at("kit::X").value, 1);
}

// Headers by name, as the program finds them in its folders.
rcc::HeaderReader readerOf(std::map<std::string, std::string> headers) {
  return [headers = std::move(headers)](const std::string& name) -> std::optional<rcc::Header> {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    // The "inc/" prefix makes the found path differ from the included name, so the tests can tell
    // which of the two a message or the header list shows.
    return rcc::Header{"inc/" + name, it->second};
  };
}

// other/ids.h gives kit::IDD_WIZARD a second value, 266, so including it after kit/ids.h causes a
// conflict.
const std::map<std::string, std::string> kHeaders = {
    {"kit/ids.h", "namespace kit {\nconstexpr unsigned IDD_WIZARD = 265;\nenum : int { IDC_NEXT = 1247 };\n}\n"},
    {"gui/ids.h", "namespace gui { namespace menu { constexpr std::uint32_t ID_EXIT = 0xE141; } }\n"},
    {"other/ids.h", "namespace kit {\nconstexpr unsigned IDD_WIZARD = 266;\n}\n"},
};

TEST(RccExpand, ReplacesQualifiedNamesAndKeepsTheRest) {
  const std::string script =
      "// kit::IDD_WIZARD in a comment stays\n"
      "#include \"kit/ids.h\"\n"
      "#include \"gui/ids.h\"  // the menu\n"
      "#include \"kit/ids.h\"\n"
      "#pragma code_page(65001)\n"
      "kit::IDD_WIZARD DIALOGEX 0, 0, 10, -5\n"
      "BEGIN\n"
      "    PUSHBUTTON \"kit::IDC_NEXT \"\"quoted\"\" \\\" too\", kit::IDC_NEXT, 1, 2, 3, 4\n"
      "    PUSHBUTTON \"Cancel\", IDCANCEL, 0x10, 2, 3, 4 /* kit::Nothing\n here */\n"
      "END\n"
      "::gui::menu::ID_EXIT MENU BEGIN MENUITEM \"E&xit\",gui::menu::ID_EXIT END\n";
  // Each #include line is left empty so later lines keep their numbers; 0xE141 is written as
  // 57665.
  const std::string expected =
      "// kit::IDD_WIZARD in a comment stays\n"
      "\n"
      "\n"
      "\n"
      "#pragma code_page(65001)\n"
      "265 DIALOGEX 0, 0, 10, -5\n"
      "BEGIN\n"
      "    PUSHBUTTON \"kit::IDC_NEXT \"\"quoted\"\" \\\" too\", 1247, 1, 2, 3, 4\n"
      "    PUSHBUTTON \"Cancel\", IDCANCEL, 0x10, 2, 3, 4 /* kit::Nothing\n here */\n"
      "END\n"
      "57665 MENU BEGIN MENUITEM \"E&xit\",57665 END\n";
  const rcc::Expansion r = rcc::expandScript(script, "main.rc", readerOf(kHeaders));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.text, expected);
  // kit/ids.h appears once although it is included twice, followed by gui/ids.h in the order read.
  EXPECT_EQ(r.headers, (std::vector<std::string>{"inc/kit/ids.h", "inc/gui/ids.h"}));
}

TEST(RccExpand, FailsAtTheLineOfTheFault) {
  struct Case {
    const char* what;
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"unknown name", "#include \"kit/ids.h\"\n\n1 DIALOG 0, 0, 1, 1\nBEGIN\n  LTEXT \"x\", kit::IDC_NOPE, 0\n",
       "main.rc:5: unknown id 'kit::IDC_NOPE'"},
      {"name of a namespace not read", "#include \"kit/ids.h\"\ngui::menu::ID_EXIT MENU\n",
       "main.rc:2: unknown id 'gui::menu::ID_EXIT'"},
      {"name above its include", "kit::IDD_WIZARD DIALOG\n#include \"kit/ids.h\"\n",
       "main.rc:1: unknown id 'kit::IDD_WIZARD'"},
      {"header missing", "// ids\n#include \"absent/ids.h\"\n", "main.rc:2: cannot read header \"absent/ids.h\""},
      {"include not in quotes", "#include <kit/ids.h>\n", "main.rc:1: #include wants a file name in quotes"},
      {"text after the include", "#include \"kit/ids.h\" extra\n",
       "main.rc:1: unexpected text after #include \"kit/ids.h\""},
      {"name cut short", "\n\n1 BITMAP kit:: \"x.png\"\n", "main.rc:3: incomplete name 'kit::'"},
      {"two headers disagree", "#include \"kit/ids.h\"\n#include \"other/ids.h\"\n",
       "main.rc:2: inc/other/ids.h:2: 'kit::IDD_WIZARD' is 266 here but 265 at inc/kit/ids.h:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const rcc::Expansion r = rcc::expandScript(c.script, "main.rc", readerOf(kHeaders));
    EXPECT_EQ(r.error, c.error);
    // Every failure must also leave the text empty.
    EXPECT_EQ(r.text, "");
  }
}

// The program as the build runs it: its exit status and what it printed.
struct ProgramRun {
  // Stays -1 when the program could not be started or did not exit normally.
  int status = -1;
  std::string printed;
};

ProgramRun runProgram(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string log = dir / "printed.txt";
  ProgramRun run;
  const pid_t pid = zantest::spawnWithFiles(ZANRCC_PATH, args, zantest::environmentWith({}), "/dev/null", log);
  if (pid < 0) return run;
  int status = 0;
  // Polls waitpid without blocking until the child has been reaped, giving up at the limit passed
  // to eventually.
  EXPECT_TRUE(zantest::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60000));
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.printed = readFile(log);
  return run;
}

TEST(RccProgram, FindsHeadersInItsFoldersAndWritesScriptAndDependencies) {
  TempDir dir;
  std::filesystem::create_directories(dir / "inc/kit");
  std::filesystem::create_directories(dir / "scripts");
  writeFile(dir / "inc/kit/ids.h", kHeaders.at("kit/ids.h"));
  writeFile(dir / "scripts/near.h", "namespace near { constexpr int IDS_HI = 7; }\n");
  writeFile(dir / "scripts/main.rc",
            "#include \"kit/ids.h\"\n#include \"near.h\"\nSTRINGTABLE BEGIN near::IDS_HI, \"hi\" END\n"
            "kit::IDD_WIZARD DIALOG\n");
  const std::string out = dir / "out/main.rc";
  std::filesystem::create_directories(dir / "out");

  // Uses both the separate "-I folder" and the attached "-Ifolder" forms; the elsewhere folder
  // does not exist, so the search moves on, and near.h is found beside the script, which is
  // searched first.
  const ProgramRun ok = runProgram(dir, {"-I", dir / "elsewhere", "-I" + (dir / "inc"), "-o", out, "-d", out + ".d",
                                  dir / "scripts/main.rc"});
  EXPECT_EQ(ok.status, 0) << ok.printed;
  EXPECT_EQ(readFile(out), "\n\nSTRINGTABLE BEGIN 7, \"hi\" END\n265 DIALOG\n");
  // The depfile lists the output, then the script, then each header in the order read, with a
  // backslash continuing each line.
  EXPECT_EQ(readFile(out + ".d"), out + ": " + (dir / "scripts/main.rc") + " \\\n  " + (dir / "inc/kit/ids.h") +
                                      " \\\n  " + (dir / "scripts/near.h") + "\n");

  // A fault leaves no script behind for the next step to take.
  writeFile(dir / "scripts/main.rc", "#include \"kit/ids.h\"\n\nkit::IDD_WIZARDS DIALOG\n");
  const ProgramRun unknown = runProgram(dir, {"-I", dir / "inc", "-o", out, dir / "scripts/main.rc"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.printed, dir / "scripts/main.rc" + ":3: unknown id 'kit::IDD_WIZARDS'\n");
  EXPECT_FALSE(std::filesystem::exists(out));

  // Without the folder that holds it, the header is not found.
  const ProgramRun missing = runProgram(dir, {"-o", out, dir / "scripts/main.rc"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.printed, dir / "scripts/main.rc" + ":1: cannot read header \"kit/ids.h\"\n");
  EXPECT_FALSE(std::filesystem::exists(out));

  // Without -o the arguments are incomplete, so the program prints its usage and exits with 2.
  const ProgramRun usage = runProgram(dir, {dir / "scripts/main.rc"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.printed.find("usage: zanrcc"), std::string::npos);
}

}  // namespace
