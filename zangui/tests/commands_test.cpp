// The list's commands driven as a person drives them (script driver, mouse
// and keys), the file, the programs started and the client API checked
// after each.
#include <gtest/gtest.h>

#include <filesystem>

#include "manager_fixture.h"
#include "plat/ui_input.h"
#include "plat/ui_menu.h"
#include "renamedlg.h"

using guitest::CoreWindow;
using guitest::GuiManager;
using zantest::TestScript;
using namespace zangui;

namespace {

using Strings = std::vector<std::string>;
using Programs = std::vector<Strings>;

// Loads a message from the program's resources by id; a missing id gives "?", so a comparison with
// it fails instead of matching an empty string.
std::string text(unsigned id) { return plat::loadString(GetResourceHandle(), id).value_or("?"); }

// Items read as "name:image". With UserAuthorityLevel 1 the list starts with the new-connection
// item, image 0, which holds no connection; with 0 that item is left out; with no level at all an
// error box is shown and the list stays empty.
TEST_F(GuiManager, TheListShowsTheNewItemOnlyToUsersWhoMayCreate) {
  open(kThree);
  EXPECT_EQ(items(), (Strings{"New connection:0", "Office:1", "Home:1", "Road:3"}));
  EXPECT_EQ(view()->ConnectionAt(0), nullptr);
  // A connection without a backup gives nullopt, not an empty string; Road, the service
  // connection, is the item shown with image 3.
  EXPECT_EQ(view()->ConnectionAt(1)->Backup(), std::nullopt);
  EXPECT_EQ(view()->ConnectionAt(2)->Backup(), "office");
  EXPECT_EQ(view()->ConnectionAt(3)->IsService(), 1u);
  tpl.reset();
  open("[ZANDOR]\r\nUserAuthorityLevel=0\r\n[Office]\r\nSectionType=CONNECTION\r\n");
  EXPECT_EQ(items(), Strings{"Office:1"});
  tpl.reset();
  TestScript s;
  s.answer(plat::IDOK);
  // This file has no UserAuthorityLevel; the script answers the single error box that follows.
  open("[ZANDOR]\r\n[Office]\r\nSectionType=CONNECTION\r\n");
  EXPECT_EQ(items(), Strings{});
  ASSERT_EQ(s.boxes().size(), 1u);
  EXPECT_EQ(s.boxes()[0].text, "Unable to retrieve User Authority level from INI file");
  EXPECT_EQ(s.boxes()[0].type, plat::MB_OK | plat::MB_ICONERROR);
}

TEST_F(GuiManager, ConnectStartsTheDialerWithTheNameAsOneArgument) {
  open("[ZANDOR]\r\nUserAuthorityLevel=1\r\n[My office; rm -rf x]\r\nSectionType=CONNECTION\r\n");
  // The double click starts the dialer from the install folder with the whole name, semicolon and
  // spaces included, as its one argument.
  EXPECT_TRUE(plat::userDoubleClick(list(), 1));
  EXPECT_EQ(outside.programs, (Programs{{install("zandial.exe"), "My office; rm -rf x"}}));
  // A start that fails says so, naming the command.
  outside.programResult = plat::ERROR_FILE_NOT_FOUND;
  TestScript s;
  s.answer(plat::IDOK);
  // The menu command reaches the same start; on failure the box's caption is the program and the
  // name joined by one space.
  plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, ID_CONNECT, 0);
  ASSERT_EQ(s.boxes().size(), 1u);
  EXPECT_EQ(s.boxes()[0].text, text(IDS_START_FAILED));
  EXPECT_EQ(s.boxes()[0].caption, install("zandial.exe") + " My office; rm -rf x");
}

TEST_F(GuiManager, DoubleClickAndEnterFollowTheItem) {
  open(kThree);
  // The wizard is replaced so its runs can be counted; it returns WIZARD_CANCELLED, so no
  // connection is added and the later indexes stay where they are.
  int wizards = 0;
  hooks().wizard = [&](CWnd*, CguiConnection&, std::uint16_t authority, const std::vector<std::string>&) {
    EXPECT_EQ(authority, 1);
    ++wizards;
    return WIZARD_CANCELLED;
  };
  // Each case forces an item's image, then gives what one activation must cause: wizard runs,
  // programs with their arguments, and client API calls in order.
  struct Case {
    int item;
    int image;
    bool enter;
    int wizards;
    Programs programs;
    Strings api;
  };
  // Image 0 opens the wizard, image 1 dials, images 2 and 4 log off and close through the API, and
  // image 3, a service connection that is not running, runs the core's service with /run.
  const Case cases[] = {
      {0, 0, false, 1, {}, {}},
      {1, 1, false, 0, {{install("zandial.exe"), "Office"}}, {}},
      {2, 2, false, 0, {}, {"logoff", "close"}},
      {1, 1, true, 0, {{install("zandial.exe"), "Office"}}, {}},
      // The service connection, its core service not running: started.
      {3, 3, true, 0, {{install("zansvc.exe"), "/run"}}, {}},
      {3, 4, false, 0, {}, {"logoff", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + (c.enter ? " enter" : " double-click"));
    // The recorders are emptied for each case, so each expectation covers only that activation.
    outside.programs.clear();
    outside.api.clear();
    wizards = 0;
    setImage(c.item, c.image);
    if (c.enter) {
      ASSERT_TRUE(plat::userPick(list(), c.item));
      // Enter acts on the item picked before it, so the pick must come first.
      ASSERT_TRUE(plat::userKey(list(), plat::VK_RETURN));
    } else {
      ASSERT_TRUE(plat::userDoubleClick(list(), c.item));
    }
    EXPECT_EQ(wizards, c.wizards);
    EXPECT_EQ(outside.programs, c.programs);
    EXPECT_EQ(outside.api, c.api);
  }
  // The service connection while the core runs interactively: refused.
  CoreWindow core(kCoreTitle);
  outside.programs.clear();
  // Image 3 again, so the item takes the run path, which the open core window now refuses with
  // IDS_CORE_RUNNING and no program started.
  setImage(3, 3);
  TestScript s;
  s.answer(plat::IDOK);
  EXPECT_TRUE(plat::userDoubleClick(list(), 3));
  EXPECT_EQ(outside.programs, Programs{});
  ASSERT_EQ(s.boxes().size(), 1u);
  EXPECT_EQ(s.boxes()[0].text, text(IDS_CORE_RUNNING));
}

TEST_F(GuiManager, DisconnectAsksWhenConfirmationsIsOnAndEndsTheServiceWhenItRuns) {
  open("[ZANDOR]\r\nUserAuthorityLevel=1\r\nConfirmations=1\r\n[Office]\r\nSectionType=CONNECTION\r\n");
  // Image 2 marks Office as connected, the state in which disconnecting acts.
  setImage(1, 2);
  select({1});
  {
    TestScript s;
    // Answered no: the question carries the app's caption, and nothing reaches the API.
    s.answer(plat::IDNO);
    view()->OnDisconnect();
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].text, text(IDS_DISCONNECT_ASK));
    EXPECT_EQ(s.boxes()[0].caption, text(IDS_APP_CAPTION));
    EXPECT_EQ(s.boxes()[0].type, 0x1024u);
    EXPECT_EQ(outside.api, Strings{});
  }
  // With the API open, a yes logs off and closes it, marks it closed, leaves skipPoll_ set and
  // returns the item to image 1.
  frame()->apiOpen_ = true;
  {
    TestScript s;
    s.answer(plat::IDYES);
    view()->OnDisconnect();
    EXPECT_EQ(outside.api, (Strings{"logoff", "close"}));
    EXPECT_FALSE(frame()->apiOpen_);
    EXPECT_TRUE(frame()->skipPoll_);
    EXPECT_EQ(items()[1], "Office:1");
  }
  // While the core's service runs, disconnecting sends it /exit instead of calling the API.
  frame()->serviceRunning_ = 1;
  outside.api.clear();
  {
    TestScript s;
    s.answer(plat::IDYES);
    view()->OnDisconnect();
    EXPECT_EQ(outside.programs, (Programs{{install("zansvc.exe"), "/exit"}}));
    EXPECT_EQ(outside.api, Strings{});
  }
}

TEST_F(GuiManager, DeletingThreeSelectedConnectionsWorksFromTheBottomUp) {
  open(
      "[ZANDOR]\r\nUserAuthorityLevel=1\r\nServiceConnection=\r\n"
      "[A]\r\nSectionType=CONNECTION\r\n[B]\r\nSectionType=CONNECTION\r\n"
      "[C]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt1\r\nInterfaceList=ConnInt1,D\r\n"
      "[D]\r\nSectionType=CONNECTION\r\nBackup=b\r\n[E]\r\nSectionType=CONNECTION\r\nBackup=A\r\n"
      "[ConnInt1]\r\nSectionType=INTERFACE\r\n");
  // Links are made for B first, so the delete has some to remove.
  ZanShortCut("B", ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
  ZanShortCut("B", ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
  // Picks the new-connection item, B, C and E; the delete works from the highest index down so
  // each removal leaves the lower indexes in place, and the new-connection item is only
  // deselected.
  select({0, 2, 3, 5});
  TestScript s;
  s.answer(plat::IDYES);
  EXPECT_TRUE(plat::userKey(list(), plat::VK_DELETE));
  ASSERT_EQ(s.boxes().size(), 1u);
  EXPECT_EQ(s.boxes()[0].text, text(IDS_DELETE_ASK));
  EXPECT_EQ(s.boxes()[0].type, plat::MB_YESNO | plat::MB_ICONERROR);
  // A and D are left at indexes 1 and 2 once B, C and E are gone.
  EXPECT_EQ(items(), (Strings{"New connection:0", "A:1", "D:1"}));
  // Each remaining item keeps its own connection.
  EXPECT_EQ(view()->ConnectionAt(1)->Name(), "A");
  EXPECT_EQ(view()->ConnectionAt(2)->Name(), "D");
  // C's interface went with it, but not the connection its list named;
  // the backup that named B, in another case, is emptied.
  EXPECT_EQ(sections(), (Strings{"ZANDOR", "A", "D"}));
  EXPECT_EQ(value("D", "Backup"), "");
  // B's links went while its section was there: none comes back empty.
  EXPECT_FALSE(std::filesystem::exists(desktopLink("B")));
  EXPECT_FALSE(std::filesystem::exists(groupLink("B")));
  // The new-connection item is only let go of.
  EXPECT_FALSE(plat::viewListItem(list(), 0)->selected);
  // No stop of a service that none of them was.
  EXPECT_EQ(outside.programs, Programs{});
  // The new-connection item alone: the key does nothing.
  select({0});
  TestScript none;
  // With only that item selected, Delete asks nothing.
  EXPECT_TRUE(plat::userKey(list(), plat::VK_DELETE));
  EXPECT_TRUE(none.boxes().empty());
}

TEST_F(GuiManager, DeletingTheServiceConnectionEmptiesItAndStopsTheService) {
  open(kThree);
  // Item 3 is Road, the service connection.
  select({3});
  TestScript s;
  s.answer(plat::IDYES);
  // Deleting the service connection both clears ServiceConnection and stops the core's service
  // with a single /stop.
  plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, ID_DELETE, 0);
  EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "");
  EXPECT_EQ(outside.programs, (Programs{{install("zansvc.exe"), "/stop"}}));
  EXPECT_EQ(sections(), (Strings{"ZANDOR", "Office", "Home"}));
  // Answered no: nothing goes.
  select({1});
  TestScript no;
  no.answer(plat::IDNO);
  // Called directly, the command still asks first; the no keeps every section.
  view()->OnDeleteConnections();
  EXPECT_EQ(sections(), (Strings{"ZANDOR", "Office", "Home"}));
}

TEST_F(GuiManager, RenamingFollowsTheNameIntoTheListAndRefusesAColon) {
  open(
      "[ZANDOR]\r\nUserAuthorityLevel=1\r\nServiceConnection=Office\r\nCurrentConnection=office\r\n"
      "[Office]\r\nSectionType=CONNECTION\r\n[Home]\r\nSectionType=CONNECTION\r\nBackup=OFFICE\r\n");
  // Office is both the service connection and the current connection, and Home's backup names it
  // in capitals, so a rename must reach all three.
  select({1});
  {
    // Another case of the same name: the section keeps its name, the list shows the new one.
    TestScript s;
    // The typing and the click are set before the command opens the dialog; the script plays them
    // once the dialog is up.
    s.type(IDC_RENAME_NAME, "office").click(plat::IDOK);
    plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, ID_RENAME, 0);
    EXPECT_TRUE(s.boxes().empty());
    // The item keeps image 3 because it is still the service connection.
    EXPECT_EQ(items()[1], "office:3");
    EXPECT_EQ(sections(), (Strings{"ZANDOR", "Office", "Home"}));
  }
  {
    TestScript s;
    // A colon is refused with an error box and the dialog stays open after it, so the script
    // cancels it and the name stays as it was.
    s.type(IDC_RENAME_NAME, "Of:fice").click(plat::IDOK).answer(plat::IDOK).click(plat::IDCANCEL);
    view()->OnRename();
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].text, text(IDS_NAME_INVALID));
    EXPECT_EQ(items()[1], "office:3");
  }
  {
    TestScript s;
    // then() runs against the open dialog before the typing, to read its edit's limit.
    s.then([](plat::HWND dlg) {
       // The edit keeps no more than the store's names hold.
       EXPECT_EQ(plat::sendMessage(plat::getDlgItem(dlg, IDC_RENAME_NAME), plat::EM_GETLIMITTEXT, 0, 0), 63);
     })
        .type(IDC_RENAME_NAME, "Work")
        .click(plat::IDOK);
    view()->OnRename();
    // Work replaces Office in the section, in ServiceConnection, in CurrentConnection (which read
    // office) and in Home's Backup (which read OFFICE): names match without regard to case.
    EXPECT_EQ(items()[1], "Work:3");
    EXPECT_EQ(sections(), (Strings{"ZANDOR", "Work", "Home"}));
    EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "Work");
    EXPECT_EQ(value("ZANDOR", "CurrentConnection"), "Work");
    EXPECT_EQ(value("Home", "Backup"), "Work");
  }
}

TEST_F(GuiManager, PropertiesGetTheBlockAndTheOtherNamesAndApplyOnlyWhatWasAccepted) {
  open(kThree);
  ConnectionPropertiesBlock seen{};
  Strings others;
  int result = 0;
  // The hook records what the manager passes in, then changes backup, compression and one-button
  // connect; its return value decides whether those changes are written.
  hooks().properties = [&](plat::HWND owner, ConnectionPropertiesBlock& block, const ConnectionNameList& list) {
    EXPECT_EQ(owner, frame()->m_hWnd);
    seen = block;
    others.clear();
    // names is read as count names in a row, starting at names[0].
    for (std::uint32_t i = 0; i < list.count; ++i) others.emplace_back((&list.names[0])[i]);
    std::strcpy(block.backup, "Road");
    block.compression = 0;
    block.oneButtonConnect = 1;
    return result;
  };
  // Item 2 is Home; the other names handed over are Office and Road, without Home itself.
  select({2});
  // A nonzero result is a refusal: Home keeps its backup and gets no OneButtonConnect.
  result = 1;
  plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, ID_PROPERTIES, 0);
  EXPECT_STREQ(seen.name, "Home");
  EXPECT_STREQ(seen.backup, "office");
  EXPECT_EQ(seen.authorityLevel, 1u);
  EXPECT_EQ(others, (Strings{"Office", "Road"}));
  EXPECT_EQ(value("Home", "Backup"), "office");  // refused: nothing changes
  EXPECT_EQ(value("Home", "OneButtonConnect"), std::nullopt);
  // Zero accepts: all three changed fields are written, and because isService was left alone no
  // service program is started.
  result = 0;
  plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, ID_PROPERTIES, 0);
  EXPECT_EQ(value("Home", "Backup"), "Road");
  EXPECT_EQ(value("Home", "OneButtonConnect"), "1");
  EXPECT_EQ(value("Home", "Compression"), "0");
  EXPECT_EQ(outside.programs, Programs{});
}

TEST_F(GuiManager, ThePropertiesLibraryOfTheInstallFolderGetsTheBlockAndTheOtherNames) {
  open(kThree);
  // The hooks are reset, so the properties call goes to the install folder's library instead of a
  // test lambda.
  resetHooks();
  ConnectionPropertiesBlock block{};
  const ConnectionNames none({});
  // None in the install folder: logged, nothing done.
  EXPECT_EQ(RunPropertiesLibrary(frame()->m_hWnd, block, none.list()), PROPERTIES_NO_LIBRARY);
  EXPECT_NE(zantest::readFile(env.logPath()).find("LoadLibrary()"), std::string::npos);
  // The install folder's library gets the block and the list of the others.
  std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/zangui_fake_properties.so",
                             env.install() + "/zanguip.so");
  select({2});
  view()->OnProperties();
  // The library saw Office and Road as Home's others and wrote them into AutoStart, each followed
  // by a semicolon.
  EXPECT_EQ(value("Home", "AutoStart"), "Office;Road;");
  // Refused by the library: nothing is written.
  view()->ConnectionAt(1)->SetEncryption(99);
  select({1});
  view()->OnProperties();
  // Office gets no AutoStart, so nothing the library returned was applied.
  EXPECT_EQ(value("Office", "AutoStart"), std::nullopt);
}

TEST_F(GuiManager, TogglingTheServiceConnectionTwiceSetsItThenClearsIt) {
  open(kThree);
  // Each call flips isService, so the same command sets the flag on a connection and then clears
  // it.
  hooks().properties = [](plat::HWND, ConnectionPropertiesBlock& block, const ConnectionNameList&) {
    block.isService = !block.isService;
    return 0;
  };
  select({1});
  {
    // Office becomes the service connection: Road's service stops first.
    TestScript s;
    s.answer(plat::IDNO);
    // Office taking the flag stops the old service before starting the new one, then asks whether
    // to run it now; the no means no /run. Road gives up image 3 to Office.
    view()->OnProperties();
    EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "Office");
    EXPECT_EQ(outside.programs, (Programs{{install("zansvc.exe"), "/stop"}, {install("zansvc.exe"), "/start"}}));
    EXPECT_EQ(items(), (Strings{"New connection:0", "Office:3", "Home:1", "Road:1"}));
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].text, text(IDS_SERVICE_RUN_ASK));
    EXPECT_EQ(view()->ConnectionAt(1)->IsService(), 1u);
    EXPECT_EQ(view()->ConnectionAt(3)->IsService(), 0u);
  }
  outside.programs.clear();
  {
    // Office again: the service stops and none is left.
    TestScript s;
    // Clearing the flag stops the service and asks nothing, so the script holds no answers.
    view()->OnProperties();
    EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "");
    EXPECT_EQ(outside.programs, (Programs{{install("zansvc.exe"), "/stop"}}));
    EXPECT_EQ(items(), (Strings{"New connection:0", "Office:1", "Home:1", "Road:1"}));
    EXPECT_TRUE(s.boxes().empty());
    EXPECT_EQ(view()->ConnectionAt(1)->IsService(), 0u);
  }
  // Asked to run now: it runs.
  outside.programs.clear();
  // Home takes the flag; the yes adds /run after /start.
  select({2});
  TestScript s;
  s.answer(plat::IDYES);
  view()->OnProperties();
  EXPECT_EQ(outside.programs, (Programs{{install("zansvc.exe"), "/start"}, {install("zansvc.exe"), "/run"}}));
  // While the core runs interactively the flag is refused.
  CoreWindow core(kCoreTitle);
  outside.programs.clear();
  TestScript refused;
  refused.answer(plat::IDOK);
  // This flip would clear Home's flag; the open core window refuses it, so Home stays the service
  // connection and nothing is started.
  view()->OnProperties();
  EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "Home");
  EXPECT_EQ(outside.programs, Programs{});
  ASSERT_EQ(refused.boxes().size(), 1u);
  EXPECT_EQ(refused.boxes()[0].text, text(IDS_CORE_RUNNING));
}

TEST_F(GuiManager, ANewConnectionFromTheWizardComesSecondAndSelected) {
  open(kThree);
  int result = WIZARD_FINISHED;
  // The wizard gets a provisional connection, names it and creates its section; the hook's result
  // decides whether it is kept.
  hooks().wizard = [&](CWnd* owner, CguiConnection& c, std::uint16_t, const std::vector<std::string>&) {
    EXPECT_EQ(owner, frame());
    EXPECT_TRUE(c.Provisional());
    c.SetName("Depot");
    EXPECT_EQ(c.Create(), GUI_OK);
    return result;
  };
  {
    TestScript s;
    s.answer(plat::IDNO);
    // A finished wizard puts Depot second, right under the new-connection item, and selects it in
    // that item's place. It then asks whether to connect; the no means no dialer starts.
    EXPECT_TRUE(plat::userDoubleClick(list(), 0));
    EXPECT_EQ(items(), (Strings{"New connection:0", "Depot:1", "Office:1", "Home:1", "Road:3"}));
    ASSERT_NE(view()->ConnectionAt(1), nullptr);
    EXPECT_EQ(view()->ConnectionAt(1)->Name(), "Depot");
    EXPECT_FALSE(view()->ConnectionAt(1)->Provisional());
    EXPECT_TRUE(plat::viewListItem(list(), 1)->selected);
    EXPECT_FALSE(plat::viewListItem(list(), 0)->selected);
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].text, text(IDS_CONNECT_ASK));
    EXPECT_EQ(outside.programs, Programs{});
  }
  // Abandoned: what the wizard made goes.
  select({0});
  result = WIZARD_CANCELLED;
  hooks().wizard = [&](CWnd*, CguiConnection& c, std::uint16_t, const std::vector<std::string>&) {
    c.SetName("Spare");
    EXPECT_EQ(c.Create(), GUI_OK);
    return result;
  };
  // WIZARD_STAY and WIZARD_CANCELLED alike remove the section that the wizard created.
  for (const int r : {WIZARD_STAY, WIZARD_CANCELLED}) {
    result = r;
    view()->OnNewConnection();
    EXPECT_FALSE(SectionExists("Spare")) << r;
  }
}

TEST_F(GuiManager, AShortcutGoesOnTheDesktop) {
  open(kThree);
  select({2});
  // The command makes a desktop link for the selected connection and records HasShortcut=1 in its
  // section.
  plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, ID_SHORTCUT, 0);
  EXPECT_TRUE(std::filesystem::exists(desktopLink("Home")));
  EXPECT_EQ(value("Home", "HasShortcut"), "1");
}

TEST_F(GuiManager, EveryNameTheManagerTakesGetsAShortcutOrTheUserIsToldWhyNot) {
  // Names the wizard and the rename dialog accept.
  const std::string names[] = {"Pip 'Q' & \xC3\xA9", "it's `here` $HOME 100%", "Off..ice", ".."};
  std::string ini = "[ZANDOR]\r\nUserAuthorityLevel=1\r\n";
  for (const std::string& name : names) ini += "[" + name + "]\r\nSectionType=CONNECTION\r\n";
  open(ini);
  struct Case {
    int item;
    bool made;
  };
  // The first three names, with quotes, an ampersand, backquotes and a dollar sign, get links;
  // "..", item 4, gets none, and the user sees IDS_SHORTCUT_FAILED.
  for (const Case c : {Case{1, true}, Case{2, true}, Case{3, true}, Case{4, false}}) {
    const std::string& name = names[c.item - 1];
    SCOPED_TRACE(name);
    TestScript s;
    s.answer(plat::IDOK);
    select({c.item});
    plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, ID_SHORTCUT, 0);
    EXPECT_EQ(std::filesystem::exists(desktopLink(name)), c.made);
    if (c.made) {
      EXPECT_TRUE(s.boxes().empty());
      EXPECT_EQ(value(name, "HasShortcut"), "1");
    } else {
      ASSERT_EQ(s.boxes().size(), 1u);
      EXPECT_EQ(s.boxes()[0].text, text(IDS_SHORTCUT_FAILED));
      EXPECT_EQ(s.boxes()[0].type, plat::MB_OK | plat::MB_ICONERROR);
    }
  }
  // A desktop that cannot be written says so too.
  std::filesystem::remove_all(home() + "/Desktop");
  // A plain file now stands where the Desktop folder was, so making the link fails.
  zantest::writeFile(home() + "/Desktop", "not a folder");
  TestScript s;
  s.answer(plat::IDOK);
  select({1});
  plat::sendMessage(frame()->m_hWnd, plat::WM_COMMAND, ID_SHORTCUT, 0);
  ASSERT_EQ(s.boxes().size(), 1u);
  EXPECT_EQ(s.boxes()[0].text, text(IDS_SHORTCUT_FAILED));
}

}  // namespace
