// The resource-script parser.
#include <gtest/gtest.h>

#include "plat/resource.h"
#include "plat/winconst.h"

namespace {

// Each case parses a whole script and compares only its string map, covering an empty script,
// BEGIN/END and brace blocks, an optional comma after the id, hex and L-suffixed ids, skipped
// preprocessor lines, line and block comments, a LANGUAGE statement, escapes, joined literals,
// UTF-8 passed through unchanged, and two tables merged into one map.
TEST(ResourceScript, StringTables) {
  struct Case {
    const char* what;
    const char* script;
    std::map<std::uint32_t, std::string> strings;
  };
  // The escapes case is worked like this: the script text is "a""b\n\t\\" "c". The doubled quote
  // yields one quote, the three escapes give a newline, a tab and a backslash, and the following
  // literal "c" is appended, giving a"b, newline, tab, backslash, c.
  const Case cases[] = {
      {"empty", "", {}},
      {"one table", "STRINGTABLE\nBEGIN\n  1, \"one\"\n  2 \"two\"\nEND\n", {{1, "one"}, {2, "two"}}},
      {"braces and options", "STRINGTABLE DISCARDABLE { 0x10, \"hex\" }", {{16, "hex"}}},
      {"comments and directives",
       "#include \"ids.h\"\n// a comment\nLANGUAGE LANG_FRENCH, SUBLANG_FRENCH\n/* more\n */ STRINGTABLE BEGIN 3, \"x\" END",
       {{3, "x"}}},
      {"escapes and joined strings", "STRINGTABLE BEGIN 4, \"a\"\"b\\n\\t\\\\\" \"c\" END", {{4, "a\"b\n\t\\c"}}},
      {"UTF-8 text", "STRINGTABLE BEGIN 5, \"À propos\" END", {{5, "À propos"}}},
      {"two tables", "STRINGTABLE BEGIN 1, \"a\" END STRINGTABLE BEGIN 2, \"b\" END", {{1, "a"}, {2, "b"}}},
      {"a long number", "STRINGTABLE BEGIN 7L, \"seven\" END", {{7, "seven"}}},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags any failure below with the case name, because the loop otherwise gives no
    // hint of which case failed.
    SCOPED_TRACE(c.what);
    std::string error;
    const auto parsed = plat::parseResourceScript(c.script, &error);
    // ASSERT ends the test before parsed-> is read on an empty optional, and it streams the
    // parser's own message.
    ASSERT_TRUE(parsed.has_value()) << error;
    EXPECT_EQ(parsed->strings, c.strings);
  }
}

TEST(ResourceScript, ErrorsNameTheLine) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"STRINGTABLE\nBEGIN\n 1, \"open\n END", "line 3: unterminated string"},
      {"STRINGTABLE BEGIN 1, \"a\"", "line 1: expected a string id"},
      {"STRINGTABLE 1, \"a\" END", "line 1: STRINGTABLE without BEGIN"},
      {"STRINGTABLE BEGIN\n1, \"a\"\n1, \"b\" END", "line 3: string 1 twice"},
      {"STRINGTABLE BEGIN 70000, \"a\" END", "line 1: string id beyond 65535"},
      {"STRINGTABLE BEGIN 1, 2 END", "line 1: expected the text of string 1"},
      {"STRINGTABLE BEGIN 12x, \"a\" END", "line 1: bad number 12x"},
      {"\n\nMENU", "line 3: expected a statement, got 'MENU'"},
      {"STRINGTABLE BEGIN 1, \"a\\q\" END", "line 1: unknown escape"},
      {"@", "line 1: unexpected character '@'"},
      {"STRINGTABLE BEGIN 99999999999, \"a\" END", "line 1: number out of range 99999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::string error;
    // EXPECT rather than ASSERT, so the error text is still compared when this check fails.
    EXPECT_FALSE(plat::parseResourceScript(c.script, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

// One DIALOGEX is parsed and checked: its header geometry, the ORed STYLE names, the caption, the
// font, and each control in script order.
TEST(ResourceScript, DialogTemplates) {
  const char* script = R"(
109 DIALOGEX 0, 0, 186, 95
STYLE DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "Choose a modem"
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    LTEXT           "The file %s is missing.", 128, 7, 7, 172, 16
    LISTBOX         127, 7, 26, 172, 44, LBS_SORT | NOT LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP
    DEFPUSHBUTTON   "OK", IDOK, 36, 74, 50, 14
    PUSHBUTTON      "Cancel", IDCANCEL, 100, 74, 50, 14, NOT WS_TABSTOP
    EDITTEXT        1101, 7, 90, 30, 12, ES_NUMBER
    CONTROL         "", 1102, "msctls_updown32", UDS_SETBUDDYINT | UDS_ALIGNRIGHT, 37, 90, 10, 12
    CONTROL         "Hidden", 1103, BUTTON, BS_AUTOCHECKBOX | NOT WS_VISIBLE, 50, 90, 40, 10, WS_EX_CLIENTEDGE
    ICON            200, IDC_STATIC, 7, 100
    COMBOBOX        1250, 70, 7, 143, 80, CBS_DROPDOWN | WS_VSCROLL
END
)";
  std::string error;
  const auto res = plat::parseResourceScript(script, &error);
  ASSERT_TRUE(res) << error;
  ASSERT_EQ(res->dialogs.count(109), 1u);
  const plat::DialogTemplate& d = res->dialogs.at(109);
  EXPECT_EQ(d.id, 109u);
  EXPECT_EQ(std::vector<int>({d.x, d.y, d.cx, d.cy}), std::vector<int>({0, 0, 186, 95}));
  EXPECT_EQ(d.style, plat::DS_MODALFRAME | plat::DS_CENTER | plat::WS_POPUP | plat::WS_CAPTION | plat::WS_SYSMENU);
  EXPECT_EQ(d.caption, "Choose a modem");
  EXPECT_EQ(d.fontName, "MS Shell Dlg");
  EXPECT_EQ(d.fontSize, 8);
  ASSERT_EQ(d.controls.size(), 9u);
  using namespace plat;
  struct Expect {
    int id;
    const char* cls;
    const char* text;
    std::uint32_t style;
  };
  // Every control is expected to carry WS_CHILD | WS_VISIBLE plus defaults that depend on its
  // keyword, and NOT removes a bit. For example, LISTBOX keeps its default WS_BORDER while
  // LBS_NOTIFY is absent, PUSHBUTTON with NOT WS_TABSTOP is left with only BS_PUSHBUTTON, and ICON
  // turns IDC_STATIC into -1, its resource id into the text "200", and adds SS_ICON.
  const std::uint32_t base = WS_CHILD | WS_VISIBLE;
  const Expect expected[] = {
      {128, "STATIC", "The file %s is missing.", base | SS_LEFT | WS_GROUP},
      {127, "LISTBOX", "", base | WS_BORDER | LBS_SORT | WS_VSCROLL | WS_TABSTOP},
      {IDOK, "BUTTON", "OK", base | BS_DEFPUSHBUTTON | WS_TABSTOP},
      {IDCANCEL, "BUTTON", "Cancel", base | BS_PUSHBUTTON},
      {1101, "EDIT", "", base | WS_BORDER | WS_TABSTOP | ES_NUMBER},
      {1102, "msctls_updown32", "", base | UDS_SETBUDDYINT | UDS_ALIGNRIGHT},
      {1103, "BUTTON", "Hidden", WS_CHILD | BS_AUTOCHECKBOX},
      {-1, "STATIC", "200", base | SS_ICON},
      {1250, "COMBOBOX", "", base | CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP},
  };
  for (std::size_t i = 0; i < d.controls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.controls[i].id, expected[i].id);
    EXPECT_EQ(d.controls[i].className, expected[i].cls);
    EXPECT_EQ(d.controls[i].text, expected[i].text);
    EXPECT_EQ(d.controls[i].style, expected[i].style);
  }
  // These spot-checks cover the DEFPUSHBUTTON's numeric geometry and the extended style given as
  // the 1103 CONTROL's trailing argument, neither of which the table compares.
  EXPECT_EQ(d.controls[2].x, 36);
  EXPECT_EQ(d.controls[2].cy, 14);
  EXPECT_EQ(d.controls[6].exStyle, WS_EX_CLIENTEDGE);
}

// A MENU builds a tree. The POPUP holds three nested items, the SEPARATOR gets empty text, and the
// GRAYED option is accepted. ICON and BITMAP map an id to a file name, and BITMAP also accepts the
// DISCARDABLE option.
TEST(ResourceScript, MenusIconsAndBitmaps) {
  const char* script = R"(
300 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&New connection...", 32771
        MENUITEM SEPARATOR
        MENUITEM "E&xit", 57665, GRAYED
    END
    MENUITEM "&Help", 57670
END
200 ICON "network.png"
201 BITMAP DISCARDABLE "banner.png"
)";
  std::string error;
  const auto res = plat::parseResourceScript(script, &error);
  ASSERT_TRUE(res) << error;
  ASSERT_EQ(res->menus.count(300), 1u);
  const auto& m = res->menus.at(300);
  // There are two top-level entries: the File popup and the Help item.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].popup);
  EXPECT_EQ(m[0].text, "&File");
  ASSERT_EQ(m[0].items.size(), 3u);
  EXPECT_EQ(m[0].items[0].id, 32771u);
  EXPECT_TRUE(m[0].items[1].text.empty());
  EXPECT_EQ(m[0].items[2].id, 57665u);
  EXPECT_EQ(m[1].id, 57670u);
  EXPECT_EQ(res->icons.at(200), "network.png");
  EXPECT_EQ(res->bitmaps.at(201), "banner.png");
}

TEST(ResourceScript, TemplateErrorsNameTheLine) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"1 DIALOG 0, 0, 10\nBEGIN END", "line 2: expected ','"},
      {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"a\", 1, 0, 0, 1, 1, WS_BOGUS\nEND", "line 3: unknown name 'WS_BOGUS'"},
      {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  SLIDER 1, 0, 0, 1, 1\nEND", "line 3: unknown control 'SLIDER'"},
      {"1 DIALOG 0, 0, 10, 10\nBEGIN\n", "line 3: dialog 1 without END"},
      {"1 DIALOG 0,0,1,1 BEGIN END\n1 DIALOG 0,0,1,1 BEGIN END", "line 2: dialog 1 twice"},
      {"1 DIALOG 0, 0, 10, 10 WIBBLE 3 BEGIN END", "line 1: unknown dialog option 'WIBBLE'"},
      {"0 ICON \"a.png\"", "line 1: resource id out of range 0"},
      {"5 ICON 7", "line 1: ICON 5 wants a file name"},
      {"5 CURSOR \"a.cur\"", "line 1: unknown resource kind 'CURSOR'"},
      {"2 MENU BEGIN POPUP \"x\" BEGIN MENUITEM \"y\" END END", "line 1: expected ','"},
      {"2 MENU BEGIN FOO END", "line 1: expected POPUP or MENUITEM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::string error;
    EXPECT_FALSE(plat::parseResourceScript(c.script, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
