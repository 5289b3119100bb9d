// The configuration queries, the connections' shortcuts and the encryption
// migration, on real files in an install folder whose name has a blank.
#include <map>

#include "fixture.h"
#include "zan/libservices.h"
#include "zan/zanconfig.h"
#include "zaninst/zaninst.h"
#include "zantest/small_disk.h"

namespace zaninst_test {
namespace {

// Each case reads both the default file (nullptr) and the same file by path, so the two lookups
// must agree.
TEST_F(InstallerTest, ComponentsOfTheFile) {
  const std::string product = "[ZANDOR]\r\nConfigInstalled=1\r\nEncryptionType=3\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"encryption, compression and a dial-up interface",
       product + "[Office]\r\nSectionType=CONNECTION\r\nEncryption=1\r\nCompression=1\r\n"
                 "[Modem]\r\nSectionType=INTERFACE\r\nNetworkDLL=ZANMOBPS.DLL\r\n",
       0x1049},
      {"without encryption the type is not consulted",
       product + "[Office]\r\nSectionType=CONNECTION\r\nEncryption=0\r\nCompression=1\r\n"
                 "[Modem]\r\nSectionType=INTERFACE\r\nNetworkDLL=ZANMOBPS.DLL\r\n",
       0x1009},
      {"a lower-case connection is none", product + "[Office]\r\nSectionType=connection\r\nEncryption=1\r\n", 0x1},
      {"library names in any case, every driver",
       "[A]\r\nSectionType=INTERFACE\r\nNetworkDLL=ZanMobDT.dll\r\n[B]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobmt.dll\r\n"
       "[C]\r\nSectionType=INTERFACE\r\nNetworkDLL=ZANMOBDR.DLL\r\n[D]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanPIP.dll\r\n"
       "[E]\r\nSectionType=INTERFACE\r\nNetworkDLL=zanmobnr.dll\r\n[F]\r\nSectionType=INTERFACE\r\nNetworkDLL=other.dll\r\n",
       0x100 | 0x200 | 0x400 | 0x800 | 0x2000},
      {"encryption type 4, header reduction and filtering",
       "[ZANDOR]\r\nEncryptionType=4\r\n[X]\r\nSectionType=CONNECTION\r\nEncryption=1\r\nHeaderReduction=1\r\n"
       "PacketFiltering=1\r\n",
       0x4000 | 0x10 | 0x20},
      {"encryption types 1 and 2", "[ZANDOR]\r\nEncryptionType=2\r\n[X]\r\nSectionType=CONNECTION\r\nEncryption=1\r\n",
       0x4},
      {"an unknown encryption type adds nothing",
       "[ZANDOR]\r\nEncryptionType=9\r\n[X]\r\nSectionType=CONNECTION\r\nEncryption=1\r\n", 0},
      {"no file", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is removed first, so the "no file" case finds none and yields 0.
    fs::remove(install("ZANDOR.INI"));
    if (!c.text.empty()) writeIni(c.text);
    EXPECT_EQ(QueryZandorINIComponents(nullptr), c.bits);
    EXPECT_EQ(QueryZandorINIComponents(install("ZANDOR.INI").c_str()), c.bits);
  }
  // A file outside the install folder is read only when named. Type 1 with an encrypting
  // connection gives 0x2.
  writeFile(dir_ / "other.ini", "[ZANDOR]\r\nEncryptionType=1\r\n[X]\r\nSectionType=CONNECTION\r\nEncryption=1\r\n");
  EXPECT_EQ(QueryZandorINIComponents((dir_ / "other.ini").c_str()), 0x2u);
}

// The section list outgrows the first buffer: every connection is still
// seen, the last one too.
TEST_F(InstallerTest, TwoHundredConnectionsAreAllSeen) {
  std::string text;
  // Only the last of the 200 sections gets HeaderReduction, so 0x10 proves the final section was
  // reached.
  for (int i = 0; i < 200; ++i) text += "[A connection with a long name " + std::to_string(i) + "]\r\nSectionType=CONNECTION\r\n";
  text += "HeaderReduction=1\r\n";
  writeIni(text);
  EXPECT_EQ(QueryZandorINIComponents(nullptr), 0x10u);
}

TEST_F(InstallerTest, MigrationCopiesTheTypeIntoEncryptingConnections) {
  // A is the only encrypting connection. B is off, C is an interface, D has a non-numeric value,
  // and the [ZANDOR] section's own Encryption=1 must stay untouched.
  writeIni("[ZANDOR]\r\nEncryptionType=2\r\nEncryption=1\r\n[A]\r\nSectionType=CONNECTION\r\nEncryption=1\r\n"
           "[B]\r\nSectionType=CONNECTION\r\nEncryption=0\r\n[C]\r\nSectionType=INTERFACE\r\nEncryption=1\r\n"
           "[D]\r\nSectionType=CONNECTION\r\nEncryption=x\r\n");
  EXPECT_EQ(MigrateINIL_Encrypt(), 0);
  EXPECT_EQ(ini(), "[ZANDOR]\r\nEncryptionType=2\r\nEncryption=1\r\n[A]\r\nSectionType=CONNECTION\r\nEncryption=2\r\n"
                   "[B]\r\nSectionType=CONNECTION\r\nEncryption=0\r\n[C]\r\nSectionType=INTERFACE\r\nEncryption=1\r\n"
                   "[D]\r\nSectionType=CONNECTION\r\nEncryption=x\r\n");
  // "zandor.ini" reached the file spelled "ZANDOR.INI": there is one file
  // (and the store's writers' lock file beside it).
  int files = 0;
  // The bool adds 1 for each entry that is neither an INF nor the lock file.
  for (const auto& e : fs::directory_iterator(install()))
    files += e.path().extension() != ".inf" && e.path().filename() != ".ZANDOR.INI.lock";
  EXPECT_EQ(files, 1);

  // Without EncryptionType nothing is rewritten, yet the result is still success.
  const std::string without = "[ZANDOR]\r\n[A]\r\nSectionType=CONNECTION\r\nEncryption=1\r\n";
  writeIni(without);
  EXPECT_EQ(MigrateINIL_Encrypt(), 0);
  EXPECT_EQ(ini(), without);
}

// On a disk without room for the store's image or for the new file, the
// migration says it could not migrate and the file keeps what it had; with
// room it migrates every connection. No process dies of a bus error.
TEST_F(InstallerTest, MigrationOnAFullDiskSaysSoAndKeepsTheFile) {
  std::string text = "[ZANDOR]\r\nEncryptionType=3\r\n";
  // 200 long connections make the file large enough that the free-space cases matter.
  for (int i = 0; i < 200; ++i) {
    text += "[Connection to the office number " + std::to_string(i) +
            "]\r\nSectionType=CONNECTION\r\nEncryption=1\r\nCompression=1\r\nHeaderReduction=0\r\n"
            "PreferredInterface=Mobile data interface of the office\r\nUserName=someone.at.the.office\r\n"
            "PhoneNumber=+44 20 7946 0000\r\nHasShortcut=0\r\nAutoConnect=0\r\n";
  }
  struct Case {
    const char* what;
    std::size_t free;
    int result;
  };
  // 1 means not migrated and 0 means migrated. The third case leaves room for two copies of the
  // text plus 8192 bytes.
  const Case cases[] = {
      {"a full disk", 0, 1},
      {"52 KB free", 52 * 1024, 1},
      {"room for the image but not the new file", 2 * text.size() + 8192, 1},
      {"room", 1024 * 1024, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs on its own 2 MB disk, so the fill level of one case does not reach the next.
    zantest::onSmallDisk(install(), 2 * 1024 * 1024, [&] {
      writeIni(text);
      ASSERT_TRUE(zantest::fillDisk(install(), c.free));
      EXPECT_EQ(MigrateINIL_Encrypt(), c.result);
      std::string migrated = text;
      // "Encryption=" is 11 characters, so at+11 is the value digit; setting it to '3' removes
      // that match, so the loop ends.
      for (std::size_t at; (at = migrated.find("Encryption=1")) != std::string::npos;) migrated[at + 11] = '3';
      EXPECT_EQ(ini(), c.result == 0 ? migrated : text);
      std::vector<std::string> left;
      // Besides the file, the filler and the lock, no temporary file may be left after success or
      // failure.
      for (const auto& e : fs::directory_iterator(install())) {
        if (e.path().filename() != "ZANDOR.INI" && e.path().filename() != ".filler" &&
            e.path().filename() != ".ZANDOR.INI.lock")
          left.push_back(e.path().filename());
      }
      EXPECT_EQ(left, std::vector<std::string>{});
    });
  }
  // No install path: nothing could be migrated.
  setInstallPath("");
  EXPECT_EQ(MigrateINIL_Encrypt(), 1);
}

class InstallerShortcuts : public InstallerTest {
 protected:
  std::string desktop(const std::string& name) const { return home() + "/Desktop/" + name + ".desktop"; }
  std::string group(const std::string& name) const {
    return home() + "/.local/share/applications/Programs/Vrk Telvane/" + name + ".desktop";
  }
  // Reads HasShortcut through the same config class, giving "-" when the value cannot be read.
  std::string hasShortcut(const char* section) const {
    ZANConfig c(plat::utf8ToUtf16(install("ZANDOR.INI")).c_str());
    c.SetSection(section);
    char value[8] = {};
    std::uint32_t size = sizeof value;
    return c.GetString(u"HasShortcut", value, size) == ZANCFG_OK ? value : "-";
  }
};

TEST_F(InstallerShortcuts, CreateAndDeleteEveryConnectionsLinks) {
  // Office wants a desktop link and Home does not. Both are connections and get a program-group
  // link; Modem is an interface and gets neither.
  writeIni("[ZANDOR]\r\nConfigInstalled=1\r\n[Office]\r\nSectionType=CONNECTION\r\nHasShortcut=1\r\n"
           "[Home]\r\nSectionType=CONNECTION\r\nHasShortcut=0\r\n[Modem]\r\nSectionType=INTERFACE\r\nHasShortcut=1\r\n");
  EXPECT_EQ(CreateShortCuts(), 1);
  EXPECT_TRUE(fs::exists(desktop("Office")));
  EXPECT_TRUE(fs::exists(group("Office")));
  EXPECT_FALSE(fs::exists(desktop("Home")));
  EXPECT_TRUE(fs::exists(group("Home")));
  EXPECT_FALSE(fs::exists(desktop("Modem")));
  EXPECT_FALSE(fs::exists(group("Modem")));
  // The Exec line quotes both the program path, whose folder has a blank, and the connection name.
  EXPECT_NE(readFile(group("Home")).find("Exec=\"" + install() + "/zandial\" \"Home\""), std::string::npos);

  EXPECT_EQ(DeleteShortCuts(), 1);
  for (const char* name : {"Office", "Home"}) {
    EXPECT_FALSE(fs::exists(desktop(name))) << name;
    EXPECT_FALSE(fs::exists(group(name))) << name;
  }
  // The library's own links record only a desktop link made.
  EXPECT_EQ(hasShortcut("Office"), "1");
  EXPECT_EQ(hasShortcut("Home"), "0");
  EXPECT_TRUE(shownBoxes().empty());
}

TEST_F(InstallerShortcuts, OnlyADesktopCreateRecordsTheShortcut) {
  writeIni("[Office]\r\nSectionType=CONNECTION\r\n");
  // A program-group link alone does not create the HasShortcut value.
  ZanShortCut("Office", ZANSHORTCUT_PROGRAMGROUP, ZANSHORTCUT_CREATE);
  EXPECT_EQ(hasShortcut("Office"), "-");
  ZanShortCut("Office", ZANSHORTCUT_DESKTOP, ZANSHORTCUT_CREATE);
  EXPECT_EQ(hasShortcut("Office"), "1");
  EXPECT_TRUE(fs::exists(desktop("Office")));
  ZanShortCut("Office", ZANSHORTCUT_DESKTOP, ZANSHORTCUT_DELETE);
  EXPECT_FALSE(fs::exists(desktop("Office")));
  // Deleting the desktop link keeps the recorded 1.
  EXPECT_EQ(hasShortcut("Office"), "1");
}

// Connection names come from a file others may write; the uninstaller acts
// on them with more rights than they have.
TEST_F(InstallerShortcuts, NamesThatCouldLeaveTheFolderAreSkipped) {
  // Names with dot segments, separators or reserved characters must produce no link, and on delete
  // must remove nothing.
  const char* names[] = {"../Planted", "..", ".", "a\\..\\..\\Planted", "co:lon", "st*r", "q?", "<x>", "pi|pe",
                         "quo\"te"};
  std::string text;
  for (const char* name : names) text += std::string("[") + name + "]\r\nSectionType=CONNECTION\r\nHasShortcut=1\r\n";
  text += "[Fine]\r\nSectionType=CONNECTION\r\nHasShortcut=1\r\n";
  writeIni(text);
  fs::create_directories(home() + "/Desktop");
  const std::string planted = home() + "/Planted.desktop";
  // The planted file sits where "../Planted" would resolve from Desktop; it must survive the
  // delete.
  writeFile(planted, "keep");
  EXPECT_EQ(CreateShortCuts(), 1);
  EXPECT_EQ(DeleteShortCuts(), 1);
  EXPECT_EQ(readFile(planted), "keep");
  EXPECT_EQ(CreateShortCuts(), 1);
  std::vector<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(home()))
    if (e.is_regular_file()) made.push_back(fs::relative(e.path(), home()).string());
  std::sort(made.begin(), made.end());
  // Only Fine's two links and the planted file exist after the second create.
  EXPECT_EQ(made, (std::vector<std::string>{".local/share/applications/Programs/Vrk Telvane/Fine.desktop",
                                            "Desktop/Fine.desktop", "Planted.desktop"}));
}

TEST_F(InstallerShortcuts, WithoutAnInstallPath) {
  writeIni("[Office]\r\nSectionType=CONNECTION\r\nHasShortcut=1\r\n");
  setInstallPath("");
  // Create fails quietly, while delete reports the missing path in one box.
  EXPECT_EQ(CreateShortCuts(), 0);
  EXPECT_TRUE(shownBoxes().empty());
  EXPECT_EQ(DeleteShortCuts(), 0);
  const auto shown = shownBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, 0u);
  EXPECT_EQ(shown[0].text, "GetInstallPath() failed.");
  EXPECT_EQ(shown[0].caption, "Title");
  EXPECT_EQ(shown[0].type, 0x2000u);  // task modal
  // The home folder is never created when the install path is missing.
  EXPECT_FALSE(fs::exists(home()));
  // A relative install path counts as none.
  setInstallPath("My Programs");
  EXPECT_EQ(CreateShortCuts(), 0);
  char folder[260];
  // A relative path fails GetInstallPath itself, not only the shortcut calls.
  EXPECT_FALSE(GetInstallPath(folder, sizeof folder));
}

}  // namespace
}  // namespace zaninst_test
