// The connection model on ZANDOR.INI files, each operation checked on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "connection.h"
#include "gui_fixture.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"

using guitest::GuiTest;
using zantest::IniSection;

namespace {

// A connection read from its section as the list loads it.
CguiConnection readConnection(const char* name) {
  // Marks the object as an existing, non-provisional connection before reading it, as the list
  // does for sections already on disk; a fresh CguiConnection starts provisional, which
  // DeleteIfProvisional would act on.
  CguiConnection c;
  c.SetName(name);
  c.SetIsConnection(1);
  c.SetProvisional(false);
  ZANConfig config;
  // Read takes its keys from whichever section the config is set to, so the section is chosen
  // first.
  config.SetSection(name);
  c.Read(config);
  return c;
}

class GuiConnectionModel : public GuiTest {};

TEST_F(GuiConnectionModel, NewInterfacesTakeTheNextFreeNumber) {
  // sections is spliced between the global section and [Office]; made is the interface section
  // expected, or nullptr when creation must fail; index and list are the InterfaceIndex and
  // InterfaceList expected afterwards.
  struct Case {
    const char* what;
    std::string sections;
    int result;
    const char* made;
    const char* index;
    const char* list;
  };
  // First case: the index starts at 3, [ConnInt3] and [ConnInt4] exist (the latter with no
  // SectionType), so both are skipped, ConnInt5 is made and the index moves to 6. Last case: the
  // index is 65534 and that section is taken, so no number is left.
  const Case cases[] = {
      {"taken numbers are skipped", "[ConnInt3]\r\nSectionType=INTERFACE\r\n[ConnInt4]\r\n", GUI_OK, "ConnInt5", "6",
       "ConnInt1,ConnInt5"},
      {"a free number is used at once", "", GUI_OK, "ConnInt3", "4", "ConnInt1,ConnInt3"},
      {"the last 16-bit number is never passed", "[ConnInt65534]\r\n", GUI_NO_FREE_NUMBER, nullptr, nullptr,
       "ConnInt1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the 16-bit case starts the index at 65534; the rest start at 3.
    const std::string index = std::string(c.what).find("16-bit") != std::string::npos ? "65534" : "3";
    writeIni("[ZANDOR]\r\nInterfaceIndex=" + index + "\r\n" + c.sections +
             "[Office]\r\nSectionType=CONNECTION\r\nInterfaceList=ConnInt1\r\n");
    CguiConnection conn = readConnection("Office");
    // The section list from before the call proves a refused creation writes nothing.
    const auto before = sections();
    EXPECT_EQ(conn.CreateInterface("zanpip.dll"), c.result);
    // On failure the file, the index, the connection's interface and PreferredInterface all stay
    // untouched.
    if (c.made == nullptr) {
      EXPECT_EQ(sections(), before);
      EXPECT_EQ(value("ZANDOR", "InterfaceIndex"), index);
      EXPECT_FALSE(conn.Interface().Section());
      EXPECT_FALSE(value("Office", "PreferredInterface"));
      continue;
    }
    // On success the new section is written, the index points one past the number used, the
    // connection prefers the new interface and the list gains it after the entry already there.
    EXPECT_EQ(conn.Interface().Section(), c.made);
    EXPECT_EQ(value(c.made, "NetworkDLL"), "zanpip.dll");
    EXPECT_EQ(value("ZANDOR", "InterfaceIndex"), c.index);
    EXPECT_EQ(value("Office", "PreferredInterface"), c.made);
    EXPECT_EQ(value("Office", "InterfaceList"), c.list);
  }
}

TEST_F(GuiConnectionModel, WithoutInterfaceIndexNothingIsCreated) {
  writeIni("[ZANDOR]\r\n[Office]\r\nSectionType=CONNECTION\r\n");
  CguiConnection conn = readConnection("Office");
  // With no InterfaceIndex key there is no number to start from, so nothing is written, not even
  // to [Office].
  EXPECT_EQ(conn.CreateInterface("zanpip"), GUI_NO_INDEX);
  EXPECT_EQ(sections(), (std::vector<std::string>{"ZANDOR", "Office"}));
  EXPECT_EQ(section("Office"), (IniSection{{"SectionType", "CONNECTION"}}));
}

TEST_F(GuiConnectionModel, AMissingInterfaceListStartsWithTheNewSection) {
  writeIni("[ZANDOR]\r\nInterfaceIndex=1\r\n[Office]\r\nSectionType=CONNECTION\r\n");
  CguiConnection conn = readConnection("Office");
  ASSERT_EQ(conn.CreateInterface("zanmobdr.dll"), GUI_OK);
  // Without an InterfaceList the list is started with the new section alone.
  EXPECT_EQ(value("Office", "InterfaceList"), "ConnInt1");
  EXPECT_EQ(conn.Interface().Index(), 1);
}

TEST_F(GuiConnectionModel, DeleteRemovesItsInterfacesAndHandsTheNumberBack) {
  // The list mixes two interface sections with the global section and a connection; Home, Field
  // and Lab test which Backup values count as pointing at Office.
  writeIni(
      "[ZANDOR]\r\nInterfaceIndex=9\r\nServiceConnection=\r\n"
      "[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt5\r\n"
      "InterfaceList=ConnInt5,ConnInt6,ZANDOR,Home\r\n"
      "[ConnInt5]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanpip.dll\r\n[ConnInt6]\r\nSectionType=INTERFACE\r\n"
      "[Home]\r\nSectionType=CONNECTION\r\nBackup=office\r\n[Field]\r\nSectionType=CONNECTION\r\nBackup=Office\r\n"
      "[Lab]\r\nSectionType=CONNECTION\r\nBackup=Offices\r\n");
  // The shortcuts are made first so that Delete's removal of them can be seen.
  ZanShortCut("Office", ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
  ZanShortCut("Office", ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
  ASSERT_TRUE(std::filesystem::exists(desktopLink("Office")));
  ASSERT_TRUE(std::filesystem::exists(groupLink("Office")));

  CguiConnection conn = readConnection("Office");
  EXPECT_EQ(conn.Interface().Section(), "ConnInt5");
  conn.Delete();
  EXPECT_FALSE(conn.Exists());
  EXPECT_FALSE(conn.Interface().Section());
  // No section of the old name is left behind, not even an empty one.
  EXPECT_EQ(sections(), (std::vector<std::string>{"ZANDOR", "Home", "Field", "Lab"}));
  // The index drops from 9 to 5, the number of the preferred ConnInt5.
  EXPECT_EQ(value("ZANDOR", "InterfaceIndex"), "5");
  // Backup matches the name ignoring case, so "office" is cleared too; the key is left with an
  // empty value rather than removed.
  EXPECT_EQ(value("Home", "Backup"), "");
  EXPECT_EQ(value("Field", "Backup"), "");
  // Only the whole name matches, so "Offices" is kept.
  EXPECT_EQ(value("Lab", "Backup"), "Offices");
  EXPECT_FALSE(std::filesystem::exists(desktopLink("Office")));
  EXPECT_FALSE(std::filesystem::exists(groupLink("Office")));
}

TEST_F(GuiConnectionModel, DeleteThenCreateOfTheSameNameMakesAFreshConnection) {
  writeIni(
      "[ZANDOR]\r\nInterfaceIndex=1\r\n[Office]\r\nSectionType=CONNECTION\r\nHasShortcut=1\r\nAutoStart=x.exe\r\n");
  ZanShortCut("Office", ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
  CguiConnection old = readConnection("Office");
  old.Delete();
  // Delete leaves only the global section, so the later Create is not refused with GUI_EXISTS.
  EXPECT_EQ(sections(), (std::vector<std::string>{"ZANDOR"}));
  EXPECT_FALSE(SectionExists("Office"));

  CguiConnection fresh;
  fresh.SetName("Office");
  ASSERT_EQ(fresh.Create(), GUI_OK);
  EXPECT_TRUE(fresh.Exists());
  EXPECT_FALSE(fresh.AutoStart());
  // The section holds these keys and nothing of the deleted one's HasShortcut or AutoStart.
  EXPECT_EQ(section("Office"), (IniSection{{"SectionType", "CONNECTION"},
                                           {"Compression", "1"},
                                           {"CreateDefaultRoute", "0"},
                                           {"Authentication", "1"},
                                           {"OneButtonConnect", "0"}}));
}

TEST_F(GuiConnectionModel, CreateFillsTheSectionFromTheTemplate) {
  writeIni("[ZANDOR]\r\nInterfaceIndex=1\r\n");
  CguiConnection conn;
  // The name is stored trimmed: "  New one  " becomes "New one".
  conn.SetName("  New one  ");
  EXPECT_EQ(conn.Name(), "New one");
  EXPECT_TRUE(conn.Provisional());
  ASSERT_EQ(conn.Create(), GUI_OK);
  EXPECT_TRUE(conn.Exists());
  EXPECT_EQ(value("New one", "SectionType"), "CONNECTION");
  EXPECT_EQ(value("New one", "CreateDefaultRoute"), "0");
  EXPECT_EQ(conn.CreateDefaultRoute(), 0u);
  EXPECT_EQ(conn.Compression(), 1u);
  EXPECT_EQ(conn.Authentication(), 1u);
  EXPECT_EQ(conn.OneButtonConnect(), 0u);
  // Create writes no Encryption key, so it reads as the highest encryption installed.
  EXPECT_EQ(conn.Encryption(), getMaxEncryptionInstalled());
  // The provisional connection is taken back whole when the wizard is left.
  ASSERT_EQ(conn.CreateInterface("zanpip"), GUI_OK);
  {
    // Typing the section INTERFACE matters: deletion removes only INTERFACE sections, as a later
    // test shows.
    ZANConfig c;
    c.SetSection("ConnInt1");
    c.SetString(u"SectionType", "INTERFACE");
  }
  conn.DeleteInterfaceIfProvisional();
  conn.DeleteIfProvisional();
  EXPECT_EQ(sections(), (std::vector<std::string>{"ZANDOR"}));
  // Taking back the provisional interface returns its number, so the index falls from 2 back to 1.
  EXPECT_EQ(value("ZANDOR", "InterfaceIndex"), "1");
}

TEST_F(GuiConnectionModel, CreateNeverTakesOverASectionThatExists) {
  const std::string text =
      "[ZANDOR]\r\nInterfaceIndex=1\r\n[Office]\r\nSectionType=CONNECTION\r\nCompression=0\r\nAutoStart=a.exe\r\n";
  // Section names compare ignoring case, so "OFFICE" hits [Office] and "zandor" the global
  // section; the file must stay byte for byte the same.
  for (const char* name : {"Office", "OFFICE", "zandor"}) {
    SCOPED_TRACE(name);
    writeIni(text);
    CguiConnection conn;
    conn.SetName(name);
    EXPECT_EQ(conn.Create(), GUI_EXISTS);
    EXPECT_FALSE(conn.Exists());
    EXPECT_EQ(iniText(), text);
  }
}

// [Bare] has none of the switches, [Set] has all of them but no SectionType or PreferredInterface.
TEST_F(GuiConnectionModel, MissingKeysReadAsTheirDefaults) {
  writeIni(
      "[ZANDOR]\r\n[Bare]\r\nSectionType=CONNECTION\r\nPreferredInterface=ConnInt2\r\n"
      "[ConnInt2]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanpip\r\n"
      "[Set]\r\nCompression=0\r\nEncryption=3\r\nCreateDefaultRoute=0\r\nAuthentication=0\r\n"
      "OneButtonConnect=1\r\nBackup=Bare\r\nAutoStart=run.exe\r\n");
  const CguiConnection bare = readConnection("Bare");
  EXPECT_EQ(bare.Compression(), 1u);
  EXPECT_EQ(bare.Encryption(), getMaxEncryptionInstalled());
  // A missing CreateDefaultRoute reads as 1, although Create writes 0 for it.
  EXPECT_EQ(bare.CreateDefaultRoute(), 1u);
  EXPECT_EQ(bare.Authentication(), 1u);
  EXPECT_EQ(bare.OneButtonConnect(), 0u);
  EXPECT_FALSE(bare.Backup());
  EXPECT_FALSE(bare.AutoStart());
  EXPECT_TRUE(bare.Exists());
  EXPECT_EQ(bare.Interface().Section(), "ConnInt2");
  // The interface comes from the PreferredInterface section, and its library name gains ".dll".
  EXPECT_EQ(bare.Interface().NetworkDll(), "zanpip.dll");

  const CguiConnection set = readConnection("Set");
  EXPECT_EQ(set.Compression(), 0u);
  EXPECT_EQ(set.Encryption(), 3u);
  EXPECT_EQ(set.CreateDefaultRoute(), 0u);
  EXPECT_EQ(set.Authentication(), 0u);
  EXPECT_EQ(set.OneButtonConnect(), 1u);
  EXPECT_EQ(set.Backup(), "Bare");
  EXPECT_EQ(set.AutoStart(), "run.exe");
  // With no PreferredInterface the connection holds no interface.
  EXPECT_FALSE(set.Interface().Section());
}

TEST_F(GuiConnectionModel, TheThreeSwitchesReadAsOneWhenNonZeroAndReloadTheSame) {
  struct Case {
    const char* stored;
    std::uint32_t read;
  };
  // Every non-zero value, 65536 included, reads as 1.
  for (const Case& c : {Case{"0", 0}, Case{"1", 1}, Case{"2", 1}, Case{"255", 1}, Case{"65536", 1}}) {
    SCOPED_TRACE(c.stored);
    const std::string keys = std::string("Compression=") + c.stored + "\r\nCreateDefaultRoute=" + c.stored +
                             "\r\nOneButtonConnect=" + c.stored + "\r\n";
    writeIni("[ZANDOR]\r\n[Office]\r\nSectionType=CONNECTION\r\n" + keys);
    const CguiConnection read = readConnection("Office");
    EXPECT_EQ(read.Compression(), c.read);
    EXPECT_EQ(read.CreateDefaultRoute(), c.read);
    EXPECT_EQ(read.OneButtonConnect(), c.read);

    // Reload on an object that was only named reads the section afresh and returns GUI_OK while it
    // exists.
    CguiConnection reloaded;
    reloaded.SetName("Office");
    ASSERT_EQ(reloaded.Reload(), GUI_OK);
    EXPECT_EQ(reloaded.Compression(), c.read);
    EXPECT_EQ(reloaded.CreateDefaultRoute(), c.read);
    EXPECT_EQ(reloaded.OneButtonConnect(), c.read);
    // The properties library is handed the same 0 or 1.
    ConnectionPropertiesBlock block{};
    read.FillBlock(block, 1);
    EXPECT_EQ(block.compression, c.read);
  }
}

TEST(GuiInterface, TheLibraryNameEndsInDll) {
  const std::pair<const char*, const char*> cases[] = {
      {"zanpip", "zanpip.dll"}, {"zanpip.dll", "zanpip.dll"}, {"ZANPIP.DLL", "ZANPIP.DLL"}, {"", ".dll"}};
  // ".dll" is added unless the name already ends in it, ignoring case; an empty name becomes
  // ".dll".
  for (const auto& [in, out] : cases) {
    CguiInterface i;
    i.SetNetworkDll(in);
    EXPECT_EQ(i.NetworkDll(), out) << in;
  }
}

TEST_F(GuiConnectionModel, WriteStoresFlagsAsZeroOrOneAndOnlyIntoItsOwnSection) {
  writeIni("[ZANDOR]\r\n[Office]\r\nSectionType=CONNECTION\r\n");
  CguiConnection conn = readConnection("Office");
  // The three switches are written as 0 or 1 (5 and 7 become 1), while Encryption and
  // Authentication keep their values as given, as the 3 shows.
  conn.SetCompression(5);
  conn.SetCreateDefaultRoute(7);
  conn.SetOneButtonConnect(0);
  conn.SetEncryption(2);
  conn.SetAuthentication(3);
  conn.SetBackup("Home");
  ASSERT_EQ(conn.Write(), GUI_OK);
  EXPECT_EQ(section("Office"), (IniSection{{"SectionType", "CONNECTION"},
                                           {"Encryption", "2"},
                                           {"CreateDefaultRoute", "1"},
                                           {"OneButtonConnect", "0"},
                                           {"Compression", "1"},
                                           {"Authentication", "3"},
                                           {"Backup", "Home"}}));
  // Write also makes the program-group shortcut.
  EXPECT_TRUE(std::filesystem::exists(groupLink("Office")));

  conn.Delete();
  // After Delete, Write and Reload both report GUI_NO_SECTION and must not bring the section back.
  const std::string after = iniText();
  EXPECT_EQ(conn.Write(), GUI_NO_SECTION);
  EXPECT_EQ(conn.Reload(), GUI_NO_SECTION);
  EXPECT_EQ(iniText(), after);
}

TEST_F(GuiConnectionModel, ReloadKeepsNumbersWhoseKeysAreMissing) {
  writeIni("[ZANDOR]\r\n[Office]\r\nSectionType=CONNECTION\r\nEncryption=4\r\n");
  CguiConnection conn;
  conn.SetName("Office");
  // Compression is set to 0 with no such key on disk, so a plain read would give 1; Reload keeps
  // the 0.
  conn.SetCompression(0);
  conn.SetAutoStart("go.exe");
  ASSERT_EQ(conn.Reload(), GUI_OK);
  EXPECT_EQ(conn.Encryption(), 4u);
  EXPECT_EQ(conn.Compression(), 0u);
  // After Reload the file holds the AutoStart set beforehand.
  EXPECT_EQ(value("Office", "AutoStart"), "go.exe");
}

TEST_F(GuiConnectionModel, OnlyInterfaceSectionsAreDeletedThroughTheInterfaceList) {
  // The list names the global section, a connection, an untyped section and one INTERFACE section;
  // only ConnInt1 is deleted.
  writeIni(
      "[ZANDOR]\r\nInterfaceIndex=3\r\n[Office]\r\nSectionType=CONNECTION\r\nPreferredInterface=Home\r\n"
      "InterfaceList=zandor,Home,Odd,ConnInt1\r\n[Home]\r\nSectionType=CONNECTION\r\n[Odd]\r\nX=1\r\n"
      "[ConnInt1]\r\nSectionType=INTERFACE\r\n");
  CguiConnection conn = readConnection("Office");
  conn.Delete();
  EXPECT_EQ(sections(), (std::vector<std::string>{"ZANDOR", "Home", "Odd"}));
  // Here the preferred entry is a connection, and the index stays at 3 though ConnInt1 was
  // removed.
  EXPECT_EQ(value("ZANDOR", "InterfaceIndex"), "3");
}

TEST_F(GuiConnectionModel, SectionsCompareIgnoringCase) {
  std::string text = "[ZANDOR]\r\n[Office]\r\n";
  // Enough sections to outgrow the first list buffer.
  for (int i = 0; i < 150; ++i) text += "[A connection with quite a long name " + std::to_string(i) + "]\r\n";
  writeIni(text);
  // Names are matched trimmed and ignoring case, but a prefix such as "Offic" does not match; with
  // no file at all nothing exists.
  EXPECT_TRUE(SectionExists("office"));
  EXPECT_TRUE(SectionExists(" OFFICE "));
  EXPECT_TRUE(SectionExists("a connection with quite a long name 149"));
  EXPECT_FALSE(SectionExists("Offic"));
  std::filesystem::remove(ini());
  EXPECT_FALSE(SectionExists("Office"));
}

TEST_F(GuiConnectionModel, RenamedConnectionsAreFollowedByTheProductKeys) {
  writeIni("[ZANDOR]\r\nServiceConnection=OFFICE\r\nCurrentConnection=office\r\n[Home]\r\nBackup=Office\r\n");
  // The global keys equal to the old name, ignoring case, take the new name; a key naming another
  // connection keeps it, and a missing key is not created.
  ReplaceConnectionReferences("Office", "Work");
  ReplaceBackupReferences("Office", "Work");
  EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "Work");
  EXPECT_EQ(value("ZANDOR", "CurrentConnection"), "Work");
  EXPECT_EQ(value("Home", "Backup"), "Work");
  writeIni("[ZANDOR]\r\nServiceConnection=Home\r\n");
  ReplaceConnectionReferences("Office", "Work");
  EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "Home");
  EXPECT_FALSE(value("ZANDOR", "CurrentConnection"));
}

TEST_F(GuiConnectionModel, TheBlockCarriesTheFieldsAndTextsComeBackTerminated) {
  writeIni(
      "[ZANDOR]\r\n[Office]\r\nSectionType=CONNECTION\r\nBackup=Home\r\nPreferredInterface=ConnInt1\r\n"
      "[ConnInt1]\r\nNetworkDLL=zanpip\r\n");
  CguiConnection conn = readConnection("Office");
  conn.SetService(1);
  ConnectionPropertiesBlock block;
  // Filling the block with 0x55 first shows that FillBlock writes every field, terminators and the
  // rest of each text included.
  std::memset(&block, 0x55, sizeof block);
  conn.FillBlock(block, 1);
  EXPECT_STREQ(block.name, "Office");
  EXPECT_STREQ(block.backup, "Home");
  EXPECT_STREQ(block.interfaceSection, "ConnInt1");
  EXPECT_STREQ(block.networkDll, "zanpip.dll");
  EXPECT_STREQ(block.autoStart, "");
  EXPECT_EQ(block.compression, 1u);
  EXPECT_EQ(block.isService, 1u);
  EXPECT_EQ(block.authorityLevel, 1u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
  EXPECT_EQ(bytes[720], 1);     // little-endian compression
  EXPECT_EQ(bytes[64 + 4], 0);  // the rest of a field is cleared

  // Fields handed back full, without their terminators.
  std::memset(block.backup, 'b', sizeof block.backup);
  std::memset(block.autoStart, 'a', sizeof block.autoStart);
  block.encryption = 2;
  block.oneButtonConnect = 1;
  conn.ApplyBlock(block);
  EXPECT_EQ(conn.Backup(), std::string(64, 'b'));
  EXPECT_EQ(conn.AutoStart(), std::string(260, 'a'));
  EXPECT_EQ(conn.Encryption(), 2u);
  EXPECT_EQ(conn.OneButtonConnect(), 1u);
  EXPECT_EQ(conn.Name(), "Office");
}

}  // namespace

namespace {

TEST_F(GuiConnectionModel, WithoutTheTemplateNoSectionIsLeft) {
  writeIni("[ZANDOR]\r\nInterfaceIndex=1\r\n");
  // Without defconn.pro Create fails, and the section it would have filled is not left behind.
  std::filesystem::remove(env.install() + "/defconn.pro");
  CguiConnection conn;
  conn.SetName("Office");
  EXPECT_EQ(conn.Create(), GUI_FAILED);
  EXPECT_FALSE(conn.Exists());
  EXPECT_EQ(sections(), (std::vector<std::string>{"ZANDOR"}));
}

}  // namespace
