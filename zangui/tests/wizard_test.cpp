// The new-connection wizard driven through the script driver, with a
// scripted driver library and with the DataRadio driver, the file read back
// after each run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connection.h"
#include "gui_fixture.h"
#include "plat/help.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/serialtapi.h"
#include "plat/telephony.h"
#include "plat/ui.h"
#include "renamedlg.h"
#include "wizard.h"
#include "zan/zanconfig.h"
#include "zan/install.h"
#include "zan/libservices.h"
#include "zantest/ui_recorder.h"

using guitest::GuiTest;
using zantest::TestScript;

namespace {

// Tests the new-connection wizard, CguiWizard, page by page. Before each test, the fixture writes
// a file holding the connections Home and Work, copies the scripted driver library into the
// install folder, registers it in the registry's driver list, marks the fixture's connection
// provisional and records every help request. Each run builds the wizard on that connection with
// authority 1 and Home and Work as the other connections, queues the script's steps and runs
// DoModal. script() sets what the scripted driver returns, and the driver records its calls in the
// same file, so the tests read both the wizard's and the driver's writes back from it. The helpers
// find the visible page, a list's items and the Next button's state.
std::string wizardText(unsigned id) {
  char text[512] = {};
  plat::LoadString(GetResourceHandle(), id, text, sizeof text);
  return text;
}

// The page of the wizard that is shown now; 0 when none.
plat::HWND shownPage(plat::HWND wizard) {
  // A page is a child dialog of the standard dialog class; the first visible one is the page shown
  // now.
  for (plat::HWND child : plat::childWindows(wizard))
    if (plat::className(child) == "#32770" && plat::isWindowVisible(child)) return child;
  return 0;
}

bool pageShows(plat::HWND wizard, int control) {
  // A page is recognised by a control only it holds, so tests check pages without knowing their
  // handles.
  const plat::HWND page = shownPage(wizard);
  return page != 0 && plat::getDlgItem(page, control) != 0;
}

std::vector<std::string> listItems(plat::HWND wizard, int id) {
  std::vector<std::string> out;
  // Every child page is searched, hidden pages included, so items are collected from whichever
  // page owns the list id.
  for (plat::HWND child : plat::childWindows(wizard)) {
    const plat::HWND list = plat::getDlgItem(child, id);
    if (list == 0) continue;
    const auto n = plat::sendMessage(list, plat::LB_GETCOUNT, 0, 0);
    for (plat::LRESULT i = 0; i < n; ++i) {
      char text[256] = {};
      // Each item is read into a 256-byte buffer, so these tests only use short driver and
      // connection names.
      plat::sendMessage(list, plat::LB_GETTEXT, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(text));
      out.emplace_back(text);
    }
  }
  return out;
}

// Next belongs to the wizard frame and not to a page, so it is looked up on the wizard itself.
bool nextEnabled(plat::HWND wizard) { return plat::isWindowEnabled(plat::getDlgItem(wizard, zangui::IDC_WIZARD_NEXT)); }

class GuiWizard : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Each test starts from kFile; tests that run several cases write it again before each case.
    writeIni(kFile);
    for (const char* f : {"libzanutils.so"})
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, env.install() + "/" + f);
    // The scripted module is copied in as a .so file but registered under the name
    // "zanscripted.dll", the form the driver list holds.
    std::filesystem::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/modules/zanscripted.so",
                               env.install() + "/zanscripted.so");
    addDriver("Scripted", "zanscripted.dll");
    // A provisional connection is the one that DeleteIfProvisional removes later, as the view does
    // after a cancelled wizard.
    conn.SetProvisional(true);
    plat::setHelpObserver([this](const plat::HelpRequest& r) { helps.push_back({r.command, r.data}); });
  }
  void TearDown() override {
    // The observer is cleared before the base TearDown, so no request is recorded into a fixture
    // that is being torn down.
    plat::setHelpObserver(nullptr);
    GuiTest::TearDown();
  }
  // A driver of the registry's list, by display name.
  static void addDriver(const std::string& key, const std::string& library, const char* name = "Scripted network") {
    // Creates or reuses the key Drivers\<key> under the product key; a null name leaves DISPName
    // out and an empty library leaves DLLName out, and drivers missing either are not listed.
    plat::RegKey k;
    ASSERT_EQ(plat::RegKey::create(plat::RegHive::LocalMachine, std::string(ZAN_PRODUCT_KEY "\\Drivers\\") + key, k),
              plat::ERROR_SUCCESS);
    if (name != nullptr) k.setString("DISPName", name);
    if (!library.empty()) k.setString("DLLName", library);
  }
  // The scripted driver's answer.
  void script(int result) {
    ZANConfig config;
    // The driver reads Result and Connection from this section; Connection=Office makes it write
    // OneButtonConnect and Backup into the Office section when its configuration is destroyed.
    config.SetSection("ScriptedDriver");
    config.SetValue(u"Result", static_cast<std::uint32_t>(result));
    config.SetString(u"Connection", "Office");
  }
  int run(const std::function<void(TestScript&)>& steps) {
    // Home and Work are the other connections; they fill the backup list and are the names the new
    // connection may not take.
    CguiWizard wizard(nullptr, &conn, 1, {"Home", "Work"});
    TestScript s;
    steps(s);
    const int result = wizard.DoModal();
    boxes = s.boxes();
    return result;
  }
  // The steps to the network page for the connection "Office", no backup.
  static void toNetwork(TestScript& s) {
    // The name page comes first, then the backup page, left at no backup, and then the network
    // page.
    s.type(zangui::IDC_NAME_EDIT, "Office").click(zangui::IDC_WIZARD_NEXT).click(zangui::IDC_WIZARD_NEXT);
  }

  // With InterfaceIndex=1, the tests expect the first interface the wizard makes to be ConnInt1.
  static constexpr const char* kFile =
      "[ZANDOR]\r\nInterfaceIndex=1\r\n"
      "[Home]\r\nSectionType=CONNECTION\r\n"
      "[Work]\r\nSectionType=CONNECTION\r\n";
  struct Help {
    std::uint32_t command;
    std::uintptr_t data;
    // The defaulted equality lets a vector of recorded requests be compared in one expectation.
    bool operator==(const Help&) const = default;
  };
  CguiConnection conn;
  std::vector<plat::MessageBoxRequest> boxes;
  std::vector<Help> helps;
};

TEST_F(GuiWizard, TheRegistryListsTheSixDriversAndOnlyWhatIsComplete) {
  // A driver with no library, one with no display name and one with a 33-character key are all
  // added, and none of them appears below; the six built-in drivers and Scripted make the seven
  // listed.
  addDriver("NoLibrary", "");
  addDriver("NoName", "zanx.dll", nullptr);
  addDriver(std::string(33, 'k'), "zanlong.dll");
  std::vector<std::string> libraries;
  for (const DriverEntry& d : ListDrivers()) libraries.push_back(d.name + "=" + d.library);
  EXPECT_EQ(libraries, (std::vector<std::string>{"DataRadio radio=zanmobdr.dll", "DataTAC radio=zanmobdt.dll",
                                                 "Mobitex radio=zanmobmt.dll", "NORCOM satellite=zanmobnr.dll",
                                                 "Dial-up=zanmobps.dll", "Private IP=zanpip.dll",
                                                 "Scripted network=zanscripted.dll"}));
  // The network page shows them, the first one chosen.
  EXPECT_EQ(run([](TestScript& s) {
              toNetwork(s);
              s.then([](plat::HWND dlg) {
                EXPECT_TRUE(pageShows(dlg, zangui::IDC_NET_LIST));
                EXPECT_EQ(listItems(dlg, zangui::IDC_NET_LIST).size(), 7u);
                EXPECT_TRUE(nextEnabled(dlg));
              });
              // Cancel asks for confirmation first, so IDYES is queued before the click to let the
              // wizard end.
              s.answer(plat::IDYES).click(plat::IDCANCEL);
            }),
            zangui::WIZARD_CANCELLED);
}

TEST_F(GuiWizard, TheDriversWizardDecidesHowTheWizardEnds) {
  struct Case {
    const char* name;
    int driver;
    int result;
    bool kept;         // the connection's interface is in the file afterwards
    bool doublePress;  // chosen by a double press in the list, not Next
  };
  // A driver result of 0 finishes the wizard and 4 cancels it; the double-press case shows that
  // choosing from the list goes on like Next does.
  const Case cases[] = {
      {"finished", 0, zangui::WIZARD_FINISHED, true, false},
      {"finished from a double press", 0, zangui::WIZARD_FINISHED, true, true},
      {"cancelled", 4, zangui::WIZARD_CANCELLED, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni(kFile);
    // Each case starts from a new connection object and a new file, so no earlier case's interface
    // or name remains.
    conn = CguiConnection();
    script(c.driver);
    EXPECT_EQ(run([&c](TestScript& s) {
                toNetwork(s);
                // The scripted driver comes after the six.
                if (c.doublePress)
                  s.doubleClick(zangui::IDC_NET_LIST, 6);
                else
                  s.pickText(zangui::IDC_NET_LIST, "Scripted network").click(zangui::IDC_WIZARD_NEXT);
              }),
              c.result);
    EXPECT_EQ(value("ScriptedDriver", "Calls"), "1");
    // The driver is handed the new interface's section name, ConnInt1, and the wizard was hidden
    // while it ran.
    EXPECT_EQ(value("ScriptedDriver", "Section"), "ConnInt1");
    // The wizard was out of sight while the driver's wizard ran.
    EXPECT_EQ(value("ScriptedDriver", "WizardHidden"), "1");
    // PreferredInterface is written before the driver runs, so it holds ConnInt1 even when the
    // driver cancels.
    EXPECT_EQ(value("Office", "PreferredInterface"), "ConnInt1");
    if (c.kept) {
      EXPECT_EQ(section("ConnInt1"),
                (zantest::IniSection{
                    {"NetworkDLL", "zanscripted.dll"}, {"DriverKey", "configured"}, {"SectionType", "INTERFACE"}}));
      EXPECT_EQ(conn.Interface().Section(), "ConnInt1");
    } else {
      EXPECT_TRUE(section("ConnInt1").empty());
      // The view deletes what the wizard made.
      conn.DeleteIfProvisional();
      EXPECT_FALSE(SectionExists("Office"));
    }
  }
}

TEST_F(GuiWizard, TheDriversKeysSurviveWhatTheWizardAndTheViewWriteAfterwards) {
  script(0);
  ASSERT_EQ(run([](TestScript& s) {
              toNetwork(s);
              s.pickText(zangui::IDC_NET_LIST, "Scripted network").click(zangui::IDC_WIZARD_NEXT);
            }),
            zangui::WIZARD_FINISHED);
  // What the view does with a finished connection.
  conn.SetProvisional(false);
  // Reload comes before Write, so the connection first takes in what the driver wrote on unload;
  // Backup() reading "Home" shows it did, and Write then keeps those keys.
  EXPECT_EQ(conn.Reload(), GUI_OK);
  EXPECT_EQ(conn.Write(), GUI_OK);
  EXPECT_EQ(value("Office", "OneButtonConnect"), "1");
  EXPECT_EQ(value("Office", "Backup"), "Home");
  EXPECT_EQ(conn.Backup(), "Home");
  EXPECT_EQ(value("ConnInt1", "DriverKey"), "configured");
  EXPECT_EQ(value("ConnInt1", "SectionType"), "INTERFACE");
}

TEST_F(GuiWizard, ADriverThatAsksToStayKeepsTheNetworkPageAndAnotherDriverReplacesItsInterface) {
  // A driver result of 1 keeps the network page up instead of finishing or cancelling.
  script(1);
  addDriver("Other", "zanmissing.dll", "Other network");
  EXPECT_EQ(run([this](TestScript& s) {
              toNetwork(s);
              s.pickText(zangui::IDC_NET_LIST, "Scripted network").click(zangui::IDC_WIZARD_NEXT);
              s.then([](plat::HWND dlg) { EXPECT_TRUE(pageShows(dlg, zangui::IDC_NET_LIST)); });
              // The same driver again configures the same interface.
              s.click(zangui::IDC_WIZARD_NEXT);
              s.then([this](plat::HWND dlg) {
                EXPECT_TRUE(pageShows(dlg, zangui::IDC_NET_LIST));
                EXPECT_EQ(value("ScriptedDriver", "Calls"), "2");
                EXPECT_EQ(value("ScriptedDriver", "Section"), "ConnInt1");
                // Pressing Next again with the same driver calls it a second time on ConnInt1, and
                // no ConnInt2 is made.
                EXPECT_TRUE(section("ConnInt2").empty());
              });
              // Back and on again keeps the choice; another driver (that
              // cannot be loaded) replaces the first one's interface.
              s.click(zangui::IDC_WIZARD_BACK).click(zangui::IDC_WIZARD_NEXT);
              s.then([](plat::HWND dlg) { EXPECT_TRUE(pageShows(dlg, zangui::IDC_NET_LIST)); });
              // "Other network" points at a library that does not exist, so the wizard ends
              // cancelled, and both interface sections end up empty.
              s.pickText(zangui::IDC_NET_LIST, "Other network").click(zangui::IDC_WIZARD_NEXT);
            }),
            zangui::WIZARD_CANCELLED);
  // A library that fails to load shows no message box; the failure only goes to the log, as the
  // next test counts.
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(section("ConnInt1").empty());
  EXPECT_TRUE(section("ConnInt2").empty());
  // Neither interface is listed any longer, and none twice.
  EXPECT_EQ(value("Office", "InterfaceList"), "");
}

TEST_F(GuiWizard, ALibraryThatCannotBeLoadedEndsTheWizardLoggedAndWithoutItsInterface) {
  struct Case {
    const char* name;
    const char* library;
  };
  // The scripted driver is there beside the install folder too: a name
  // that reaches out of the folder must not load it.
  std::filesystem::copy_file(env.install() + "/zanscripted.so", env.dir() / "zanscripted.so");
  std::filesystem::copy_file(env.install() + "/libzanutils.so", env.dir() / "libzanutils.so");
  const Case cases[] = {
      {"missing", "zanmissing.dll"},
      {"outside the folder", "../zanscripted.dll"},
      {"a folder", "sub/zanscripted.dll"},
      {"an absolute path", "/tmp/zanscripted.dll"},
      {"a library without the wizard", "zantrace.dll"},
  };
  std::filesystem::create_directory(env.install() + "/sub");
  std::filesystem::copy_file(env.install() + "/zanscripted.so", env.install() + "/sub/zanscripted.so");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni(kFile);
    script(0);
    conn = CguiConnection();
    addDriver("Scripted", c.library);
    EXPECT_EQ(run([](TestScript& s) {
                toNetwork(s);
                s.pickText(zangui::IDC_NET_LIST, "Scripted network").click(zangui::IDC_WIZARD_NEXT);
              }),
              zangui::WIZARD_CANCELLED);
    // Calls stays unset in every case, so the scripted driver never ran.
    EXPECT_EQ(value("ScriptedDriver", "Calls"), std::nullopt);
    EXPECT_TRUE(section("ConnInt1").empty());
  }
  // The event is logged once for each of the five cases.
  EXPECT_EQ(env.count("EVENT 0x80020003"), 5) << env.log();
}

TEST_F(GuiWizard, ATakenOrInvalidNameKeepsTheNamePageAndTouchesNothing) {
  struct Case {
    const char* name;
    unsigned text;
  };
  const Case cases[] = {
      {"HOME", zangui::IDS_NAME_EXISTS},
      {"zandor", zangui::IDS_NAME_EXISTS},
      {"a:b", zangui::IDS_NAME_INVALID},
      {"a/b", zangui::IDS_NAME_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run([&c](TestScript& s) {
                // The first box is the name error, answered with OK; Next then stays on the name
                // page.
                s.type(zangui::IDC_NAME_EDIT, c.name).answer(plat::IDOK).click(zangui::IDC_WIZARD_NEXT);
                s.then([](plat::HWND dlg) { EXPECT_TRUE(pageShows(dlg, zangui::IDC_NAME_EDIT)); });
                s.answer(plat::IDYES).click(plat::IDCANCEL);
              }),
              zangui::WIZARD_CANCELLED);
    // Two boxes appear: the name error and the cancel confirmation.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, wizardText(c.text));
    // The view deletes a cancelled wizard's connection: the other
    // connection's section is not this one's.
    conn.DeleteIfProvisional();
    // After the provisional connection is deleted the file matches kFile again, so the existing
    // Home section was neither overwritten nor removed.
    EXPECT_EQ(iniText(), kFile);
  }
}

TEST_F(GuiWizard, TheNameIsLimitedAndTrimmedAndNextFollowsIt) {
  EXPECT_EQ(run([](TestScript& s) {
              s.then([](plat::HWND dlg) {
                // Next starts off because the name is empty, and Back is hidden on the first page.
                EXPECT_FALSE(nextEnabled(dlg));
                EXPECT_FALSE(plat::isWindowVisible(plat::getDlgItem(dlg, zangui::IDC_WIZARD_BACK)));
              });
              s.type(zangui::IDC_NAME_EDIT, "   ");
              s.then([](plat::HWND dlg) { EXPECT_FALSE(nextEnabled(dlg)); });
              s.type(zangui::IDC_NAME_EDIT, "  " + std::string(70, 'n'));
              s.then([](plat::HWND dlg) {
                EXPECT_TRUE(nextEnabled(dlg));
                const plat::HWND page = shownPage(dlg);
                // The edit holds GUI_NAME_MAX characters, two leading spaces included, so trimming
                // those spaces leaves the 61 n's expected below.
                EXPECT_EQ(plat::getDlgItemText(page, zangui::IDC_NAME_EDIT).size(), GUI_NAME_MAX);
              });
              s.click(zangui::IDC_WIZARD_NEXT);
              s.then([](plat::HWND dlg) {
                EXPECT_TRUE(pageShows(dlg, zangui::IDC_BACKUP_USE));
                // The wizard's title is the connection's name, " - ", and the page's title.
                EXPECT_EQ(plat::getWindowText(dlg),
                          std::string(61, 'n') + " - " + wizardText(zangui::IDS_BACKUP_TITLE));
              });
              s.answer(plat::IDYES).click(plat::IDCANCEL);
            }),
            zangui::WIZARD_CANCELLED);
  EXPECT_EQ(conn.Name(), std::string(61, 'n'));
  // The name page creates the connection's section when Next is pressed, so it exists even though
  // the wizard was cancelled.
  EXPECT_TRUE(SectionExists(std::string(61, 'n')));
}

TEST_F(GuiWizard, GoingBackAndChangingTheNameRenamesTheSectionItMade) {
  EXPECT_EQ(run([](TestScript& s) {
              // "First" is created by Next, and Back returns to the name page with "First" in the
              // title.
              s.type(zangui::IDC_NAME_EDIT, "First").click(zangui::IDC_WIZARD_NEXT).click(zangui::IDC_WIZARD_BACK);
              s.then([](plat::HWND dlg) {
                EXPECT_TRUE(pageShows(dlg, zangui::IDC_NAME_EDIT));
                EXPECT_EQ(plat::getWindowText(dlg), "First - " + wizardText(zangui::IDS_NAME_TITLE));
              });
              // Another case of its own name stays the same section.
              s.type(zangui::IDC_NAME_EDIT, "FIRST").click(zangui::IDC_WIZARD_NEXT).click(zangui::IDC_WIZARD_BACK);
              s.type(zangui::IDC_NAME_EDIT, "Second").click(zangui::IDC_WIZARD_NEXT);
              s.then([](plat::HWND dlg) { EXPECT_TRUE(pageShows(dlg, zangui::IDC_BACKUP_USE)); });
              s.answer(plat::IDYES).click(plat::IDCANCEL);
            }),
            zangui::WIZARD_CANCELLED);
  // "Second" replaced the section the wizard had made, so only "Second" remains and no "First".
  EXPECT_EQ(sections(), (std::vector<std::string>{"ZANDOR", "Home", "Work", "Second"}));
  EXPECT_EQ(conn.Name(), "Second");
}

TEST_F(GuiWizard, TheBackupIsChosenFromTheOtherConnectionsAndNoBackupClearsIt) {
  EXPECT_EQ(run([this](TestScript& s) {
              s.type(zangui::IDC_NAME_EDIT, "Office").click(zangui::IDC_WIZARD_NEXT);
              s.then([](plat::HWND dlg) {
                // The backup list offers only the other connections; "No backup" starts checked
                // and the list disabled.
                EXPECT_EQ(listItems(dlg, zangui::IDC_BACKUP_LIST), (std::vector<std::string>{"Home", "Work"}));
                EXPECT_EQ(plat::isDlgButtonChecked(shownPage(dlg), zangui::IDC_BACKUP_NONE), plat::BST_CHECKED);
                EXPECT_FALSE(plat::isWindowEnabled(plat::getDlgItem(shownPage(dlg), zangui::IDC_BACKUP_LIST)));
                EXPECT_TRUE(nextEnabled(dlg));
              });
              // A backup asked for but none chosen: Next stays off, and
              // Enter goes nowhere.
              s.click(zangui::IDC_BACKUP_USE);
              s.then([](plat::HWND dlg) { EXPECT_FALSE(nextEnabled(dlg)); });
              // Enter is the default action, which is Next, and it does nothing while Next is off.
              s.enter();
              s.then([](plat::HWND dlg) { EXPECT_TRUE(pageShows(dlg, zangui::IDC_BACKUP_LIST)); });
              s.pickText(zangui::IDC_BACKUP_LIST, "Work");
              s.then([](plat::HWND dlg) { EXPECT_TRUE(nextEnabled(dlg)); });
              s.click(zangui::IDC_WIZARD_NEXT);
              s.then([this](plat::HWND dlg) {
                EXPECT_TRUE(pageShows(dlg, zangui::IDC_NET_LIST));
                // Next writes the chosen backup at once, before the wizard ends.
                EXPECT_EQ(value("Office", "Backup"), "Work");
              });
              s.click(zangui::IDC_WIZARD_BACK).click(zangui::IDC_BACKUP_NONE).click(zangui::IDC_WIZARD_NEXT);
              // Choosing "No backup" and pressing Next again clears the key to an empty value
              // rather than removing it.
              s.then([this](plat::HWND) { EXPECT_EQ(value("Office", "Backup"), ""); });
              s.answer(plat::IDYES).click(plat::IDCANCEL);
            }),
            zangui::WIZARD_CANCELLED);
  EXPECT_EQ(conn.Backup(), "");
}

TEST_F(GuiWizard, NextWithoutAnyNetworkStaysOnThePage) {
  {
    // The key is closed at the end of this block, before the wizard reads the driver list.
    plat::RegKey product;
    ASSERT_EQ(plat::RegKey::open(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, product), plat::ERROR_SUCCESS);
    product.deleteTree("Drivers");
  }
  EXPECT_EQ(run([](TestScript& s) {
              toNetwork(s);
              s.then([](plat::HWND dlg) {
                EXPECT_TRUE(listItems(dlg, zangui::IDC_NET_LIST).empty());
                EXPECT_FALSE(nextEnabled(dlg));
              });
              // With no drivers listed, Next stays off and Enter keeps the network page.
              s.enter();
              s.then([](plat::HWND dlg) { EXPECT_TRUE(pageShows(dlg, zangui::IDC_NET_LIST)); });
              s.answer(plat::IDYES).click(plat::IDCANCEL);
            }),
            zangui::WIZARD_CANCELLED);
  EXPECT_TRUE(section("ConnInt1").empty());
}

TEST_F(GuiWizard, NoFreeInterfaceNumberIsSaidAndKeepsThePage) {
  // InterfaceIndex starts at 65534 and ConnInt65534 is taken, so the wizard finds no free
  // interface number.
  writeIni("[ZANDOR]\r\nInterfaceIndex=65534\r\n[ConnInt65534]\r\nSectionType=INTERFACE\r\n");
  script(0);
  EXPECT_EQ(run([](TestScript& s) {
              toNetwork(s);
              s.pickText(zangui::IDC_NET_LIST, "Scripted network").answer(plat::IDOK).click(zangui::IDC_WIZARD_NEXT);
              s.then([](plat::HWND dlg) { EXPECT_TRUE(pageShows(dlg, zangui::IDC_NET_LIST)); });
              s.answer(plat::IDYES).click(plat::IDCANCEL);
            }),
            zangui::WIZARD_CANCELLED);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, wizardText(zangui::IDS_NO_INTERFACE_NUMBER));
  // The message comes before any library is loaded, so the driver was never called.
  EXPECT_EQ(value("ScriptedDriver", "Calls"), std::nullopt);
}

TEST_F(GuiWizard, CancelAsksFirstAndNoKeepsTheWizard) {
  EXPECT_EQ(run([](TestScript& s) {
              // IDNO dismisses the confirmation and keeps the wizard on the name page; closing
              // with IDYES then ends it.
              s.answer(plat::IDNO).click(plat::IDCANCEL);
              s.then([](plat::HWND dlg) { EXPECT_TRUE(pageShows(dlg, zangui::IDC_NAME_EDIT)); });
              s.answer(plat::IDYES).close();
            }),
            zangui::WIZARD_CANCELLED);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, wizardText(zangui::IDS_WIZARD_CANCEL));
  EXPECT_EQ(boxes[0].caption, wizardText(zangui::IDS_WIZARD_CANCEL_CAPTION));
  // No name was entered, so nothing was written and the file is unchanged.
  EXPECT_EQ(iniText(), kFile);
}

TEST_F(GuiWizard, HelpNamesThePageAndControl) {
  const std::uint32_t popup = plat::HELP_CONTEXTPOPUP;
  EXPECT_EQ(
      run([&](TestScript& s) {
        s.help(zangui::IDC_NAME_EDIT).help(zangui::IDC_NAME_LABEL).help(zangui::IDC_WIZARD_NEXT);
        s.then([&](plat::HWND) {
          // The name field and its label share context 248, and help on Next adds no request, so
          // two requests are recorded for three asks.
          EXPECT_EQ(helps, (std::vector<Help>{{popup, 248}, {popup, 248}}));
          helps.clear();
        });
        s.type(zangui::IDC_NAME_EDIT, "Office").click(zangui::IDC_WIZARD_NEXT);
        s.help(zangui::IDC_BACKUP_NONE).help(zangui::IDC_BACKUP_LIST).help(zangui::IDC_BACKUP_LABEL);
        s.then([&](plat::HWND) {
          // "No backup" has its own context, and the list and its label share one.
          EXPECT_EQ(helps, (std::vector<Help>{{popup, 1012}, {popup, 1014}, {popup, 1014}}));
          helps.clear();
        });
        s.click(zangui::IDC_WIZARD_NEXT).help(zangui::IDC_NET_LIST).help(zangui::IDC_WIZARD_BACK);
        // The network list gives a pop-up help request, while help on Back opens the help context
        // 246.
        s.then([&](plat::HWND) { EXPECT_EQ(helps, (std::vector<Help>{{popup, 1016}, {plat::HELP_CONTEXT, 246}})); });
        s.answer(plat::IDYES).click(plat::IDCANCEL);
      }),
      zangui::WIZARD_CANCELLED);
}

// The DataRadio driver's own wizard, run from the network page.
TEST_F(GuiWizard, TheDataRadioDriversWizardFillsTheNewInterface) {
  // The DataRadio driver and its ini files are copied in, since its wizard reads them from the
  // install folder.
  for (const char* f : {"zanmobdr.so", "modems.ini", "drdmp.ini", "drdmp96.ini"})
    std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, env.install() + "/" + f);
  zantest::writeFile(env.install() + "/telephony.ini", "DataRadio DMP Radio Modem = /dev/null\n");
  // The telephony file maps the modem's name to /dev/null; the provider is set before the run and
  // cleared after it.
  plat::setTelephonyProvider(plat::SerialTelephony::fromFile(env.install() + "/telephony.ini", nullptr));
  EXPECT_EQ(run([](TestScript& s) {
              toNetwork(s);
              s.pickText(zangui::IDC_NET_LIST, "DataRadio radio").click(zangui::IDC_WIZARD_NEXT);
              // The driver's wizard: its modem panel, then Finish.
              s.then([](plat::HWND dlg) { EXPECT_EQ(plat::getWindowText(dlg), "DataRadio Configuration"); });
              // Two presses of Next go through the driver's modem panel and finish its wizard.
              s.click(zangui::IDC_WIZARD_NEXT).click(zangui::IDC_WIZARD_NEXT);
            }),
            zangui::WIZARD_FINISHED);
  plat::setTelephonyProvider(nullptr);
  const zantest::IniSection got = section("ConnInt1");
  EXPECT_EQ(got.at("NetworkDLL"), "zanmobdr.dll");
  EXPECT_EQ(got.at("SectionType"), "INTERFACE");
  EXPECT_EQ(got.at("SerialPort"), "DataRadio DMP Radio Modem");
  // SerialPort and BaudRate come from the driver's own wizard, written into the interface the
  // wizard created.
  EXPECT_EQ(got.at("BaudRate"), "19200");
  EXPECT_EQ(value("Office", "PreferredInterface"), "ConnInt1");
  EXPECT_EQ(value("Office", "InterfaceList"), "ConnInt1");
}

}  // namespace
