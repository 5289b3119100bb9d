// The rename dialog driven through the script driver, the file and the
// shortcuts checked after each rename.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "connection.h"
#include "gui_fixture.h"
#include "plat/help.h"
#include "plat/resource.h"
#include "plat/ui.h"
#include "renamedlg.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"
#include "zantest/ui_recorder.h"

using guitest::GuiTest;
using zantest::TestScript;

namespace {

// Tests the rename dialog on the connection "Office". Before each test, the fixture writes a file
// with three sections and creates a desktop and a program-group shortcut for "Office", so each
// rename can be seen to move or keep them. Each test fills a TestScript with steps before DoModal,
// and DoModal runs those steps against the dialog. The test then checks the dialog's result, the
// message boxes it showed, the file's text and the shortcut files. resourceText loads a string
// resource, so a box's text and caption can be compared with what the dialog was meant to show.
std::string resourceText(unsigned id) {
  char text[512] = {};
  plat::LoadString(GetResourceHandle(), id, text, sizeof text);
  return text;
}

class GuiRenameDialog : public GuiTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so the file and the shortcuts below are made in the test's own
    // environment.
    GuiTest::SetUp();
    writeIni(kFile);
    ZanShortCut("Office", ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
    ZanShortCut("Office", ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
    conn.SetName("Office");
    conn.SetIsConnection(1);
  }
  // Runs the dialog on "Office" with the steps; its result.
  int run(const std::function<void(TestScript&)>& steps, std::uint16_t authority = 1) {
    // The dialog has no parent and works on the fixture's connection; authority 1 allows editing,
    // and one test passes 0 to see the name field disabled.
    CguiRenameDlg dlg(nullptr, &conn, authority);
    TestScript s;
    // Steps are queued before DoModal because the modal loop is what carries them out.
    steps(s);
    const int result = dlg.DoModal();
    // The boxes are copied out before the script goes out of scope, so each test sees only what
    // this run showed.
    boxes = s.boxes();
    return result;
  }

  // Home's Backup and ZANDOR's ServiceConnection spell the name "office" and "OFFICE", so the
  // rename test shows that references are matched regardless of case.
  static constexpr const char* kFile =
      "[ZANDOR]\r\nServiceConnection=OFFICE\r\nCurrentConnection=Office\r\n"
      "[Office]\r\nSectionType=CONNECTION\r\nHasShortcut=1\r\n"
      "[Home]\r\nSectionType=CONNECTION\r\nBackup=office\r\n";
  CguiConnection conn;
  std::vector<plat::MessageBoxRequest> boxes;
};

TEST_F(GuiRenameDialog, ANewNameMovesTheSectionItsShortcutsAndItsReferences) {
  EXPECT_EQ(run([](TestScript& s) {
              s.then([](plat::HWND dlg) {
                EXPECT_EQ(plat::getDlgItemText(dlg, zangui::IDC_RENAME_NAME), "Office");
                EXPECT_TRUE(plat::isWindowEnabled(plat::getDlgItem(dlg, plat::IDOK)));
              });
              // The typed name has spaces around it, and the connection ends up named "Work", so
              // the dialog trims the name before renaming.
              s.type(zangui::IDC_RENAME_NAME, "  Work  ");
              s.click(plat::IDOK);
            }),
            0);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(conn.Name(), "Work");
  // No section of the old name is left, not even an empty one.
  EXPECT_EQ(sections(), (std::vector<std::string>{"ZANDOR", "Work", "Home"}));
  EXPECT_EQ(value("Work", "HasShortcut"), "1");
  // "office" in another case is rewritten to "Work", like the exact-case CurrentConnection below.
  EXPECT_EQ(value("Home", "Backup"), "Work");
  EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "Work");
  EXPECT_EQ(value("ZANDOR", "CurrentConnection"), "Work");
  EXPECT_FALSE(std::filesystem::exists(desktopLink("Office")));
  EXPECT_FALSE(std::filesystem::exists(groupLink("Office")));
  EXPECT_TRUE(std::filesystem::exists(desktopLink("Work")));
  EXPECT_TRUE(std::filesystem::exists(groupLink("Work")));
  // The old name is free again.
  CguiConnection again;
  again.SetName("Office");
  // Create succeeds only because the rename left no section, empty or not, named "Office".
  EXPECT_EQ(again.Create(), GUI_OK);
}

TEST_F(GuiRenameDialog, AnotherCaseKeepsTheSection) {
  EXPECT_EQ(run([](TestScript& s) {
              s.type(zangui::IDC_RENAME_NAME, "office");
              s.click(plat::IDOK);
            }),
            0);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(conn.Name(), "office");
  // Changing only the case renames the connection object but leaves the file byte for byte as
  // written, and the old shortcut stays.
  EXPECT_EQ(iniText(), kFile);
  EXPECT_TRUE(std::filesystem::exists(desktopLink("Office")));
}

TEST_F(GuiRenameDialog, RefusedNamesShowTheirMessageAndLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    unsigned text;
    unsigned caption;
  };
  // ':', ',', '{', '}' and '"' are refused as invalid; "HOME" and "zandor" clash, regardless of
  // case, with an existing connection and with the file's own ZANDOR section.
  const Case cases[] = {
      {"Home:Work", zangui::IDS_NAME_INVALID, zangui::IDS_NAME_INVALID_CAPTION},
      {"a,b", zangui::IDS_NAME_INVALID, zangui::IDS_NAME_INVALID_CAPTION},
      {"a{b}", zangui::IDS_NAME_INVALID, zangui::IDS_NAME_INVALID_CAPTION},
      {"x\"y", zangui::IDS_NAME_INVALID, zangui::IDS_NAME_INVALID_CAPTION},
      {"HOME", zangui::IDS_NAME_EXISTS, zangui::IDS_NAME_EXISTS_CAPTION},
      {"zandor", zangui::IDS_NAME_EXISTS, zangui::IDS_NAME_EXISTS_CAPTION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run([&c](TestScript& s) {
                s.type(zangui::IDC_RENAME_NAME, c.name);
                // The answer is queued before the click, so the error box that OK raises is
                // dismissed with OK and the script goes on.
                s.answer(plat::IDOK);
                s.click(plat::IDOK);
                // Still open after the message.
                s.then([](plat::HWND dlg) { EXPECT_NE(dlg, 0u); });
                s.click(plat::IDCANCEL);
              }),
              plat::IDCANCEL);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, resourceText(c.text));
    EXPECT_EQ(boxes[0].caption, resourceText(c.caption));
    // Guards against the resource failing to load, which would make both sides of the comparison
    // above empty and equal.
    EXPECT_NE(boxes[0].text, "");
    EXPECT_EQ(boxes[0].type & plat::MB_ICONERROR, plat::MB_ICONERROR);
    EXPECT_EQ(conn.Name(), "Office");
    EXPECT_EQ(iniText(), kFile);
    EXPECT_TRUE(std::filesystem::exists(desktopLink("Office")));
  }
}

TEST_F(GuiRenameDialog, TheNameIsKeptToWhatTheStoreHolds) {
  const std::string longName(70, 'n');
  EXPECT_EQ(run([&](TestScript& s) {
              // 70 characters are typed, and the edit holds only GUI_NAME_MAX of them, so the
              // saved name is cut to that length too.
              s.type(zangui::IDC_RENAME_NAME, longName);
              s.then([](plat::HWND dlg) {
                EXPECT_EQ(plat::getDlgItemText(dlg, zangui::IDC_RENAME_NAME).size(), GUI_NAME_MAX);
              });
              s.click(plat::IDOK);
            }),
            0);
  EXPECT_EQ(conn.Name(), std::string(GUI_NAME_MAX, 'n'));
  EXPECT_EQ(value(std::string(GUI_NAME_MAX, 'n'), "SectionType"), "CONNECTION");
  // value gives no value at all here, so the old section is gone and not merely emptied.
  EXPECT_FALSE(value("Office", "SectionType"));
}

TEST_F(GuiRenameDialog, OkWaitsForANameAndAuthorityZeroMayNotEdit) {
  EXPECT_EQ(run([](TestScript& s) {
              // A name of spaces only counts as empty and keeps OK off; " x" has something left
              // after trimming, so OK comes on.
              s.type(zangui::IDC_RENAME_NAME, "   ");
              s.then([](plat::HWND dlg) { EXPECT_FALSE(plat::isWindowEnabled(plat::getDlgItem(dlg, plat::IDOK))); });
              s.type(zangui::IDC_RENAME_NAME, " x");
              s.then([](plat::HWND dlg) { EXPECT_TRUE(plat::isWindowEnabled(plat::getDlgItem(dlg, plat::IDOK))); });
              s.click(plat::IDCANCEL);
            }),
            plat::IDCANCEL);
  EXPECT_EQ(conn.Name(), "Office");
  // The second run passes authority 0, and the name field is disabled from the start.
  EXPECT_EQ(run(
                [](TestScript& s) {
                  s.then([](plat::HWND dlg) {
                    EXPECT_FALSE(plat::isWindowEnabled(plat::getDlgItem(dlg, zangui::IDC_RENAME_NAME)));
                  });
                  s.click(plat::IDCANCEL);
                },
                0),
            plat::IDCANCEL);
  EXPECT_EQ(iniText(), kFile);
}

TEST_F(GuiRenameDialog, HelpShowsTheContents) {
  std::vector<plat::HelpRequest> helps;
  // The observer is set before the run and cleared after it, so no later test records into this
  // test's local vector.
  plat::setHelpObserver([&](const plat::HelpRequest& r) { helps.push_back(r); });
  run([](TestScript& s) {
    s.help(zangui::IDC_RENAME_NAME);
    s.click(plat::IDCANCEL);
  });
  plat::setHelpObserver(nullptr);
  ASSERT_EQ(helps.size(), 1u);
  EXPECT_EQ(helps[0].command, plat::HELP_FINDER);
  // Help on the dialog always asks for the help contents with data 240, whichever control had
  // focus.
  EXPECT_EQ(helps[0].data, 240u);
}

}  // namespace
