/*
 * Tests for Profile, an engine over sectioned key=value files. It loads a file into a shared image
 * tied to that file and serves reads and edits from the image. After a change it writes the file
 * back on close, with CRLF line ends. The cases cover parsing and regeneration against golden
 * files, GetString's size reporting, section enumeration and management, and refusal of names and
 * values that would add lines. They also cover leaving unchanged files alone, sharing across
 * objects and spellings, image lifetime and size limits, an interrupted commit, file mode, and
 * leftover files. ConfigTest supplies the temporary folder and the file helpers.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "../src/config/profile.h"
#include "configtestutil.h"
#include "plat/sharedmem.h"
#include "plat/winconst.h"

namespace {

using ProfileTest = ConfigTest;

// Reads a key into a 4096-unit buffer, failing the test unless GetString returns 0, and returns
// the text up to its terminator.
std::u16string value(Profile& p, const char16_t* section, const char16_t* key) {
  char16_t buf[4096];
  std::uint32_t size = 4096;
  EXPECT_EQ(p.GetString(section, key, buf, size), 0) << plat::utf16ToUtf8(key);
  return buf;
}

// Opens the same shared memory that a Profile for this path would use, found through profileHome,
// so tests can inspect or prepare the image directly.
std::unique_ptr<plat::SharedMemory> imageOf(const std::string& path) {
  ProfileHome home = profileHome(path.c_str());
  return plat::SharedMemory::open(home.place, home.imageName, ProfileImage::kSize);
}

struct Golden {
  const char* name;
  const char16_t* section;
  const char16_t* key;
  // Holds the text to set. When empty, nullptr is passed to SetString.
  std::optional<std::u16string> value;
};

// Parsing rules and regeneration, as files: the .in file is opened, one
// change made, and the file written back must equal the .out file.
TEST_F(ProfileTest, GoldenFiles) {
  const Golden cases[] = {
      {"leading_comment", u"Modem", u"Speed", u"9600"},
      {"orphan_key", u"S", u"B", u"2"},
      {"blanks", u"Modem", u"X", u"1"},
      {"blank_first_section", u"Next", u"B", u"2"},
      {"duplicate_sections", u"a", u"K", u"3"},
      {"remove_key", u"S", u"a", std::nullopt},
      {"remove_section", u"s", nullptr, u"x"},
      {"key_after_leading_comment", u"S", u"A", u"2"},
      {"foreign_bytes", u"S", u"A", u"1"},
      {"first_key_of_empty_section", u" Empty ", u" K ", u" v "},
  };
  // ZAN_SOURCE_DIR locates the .in and .out pairs. Each case starts from a fresh copy of its .in
  // file, so no case affects another.
  const std::string data = std::string(ZAN_SOURCE_DIR) + "/utils/tests/data/profile/";
  for (const auto& c : cases) {
    write("golden.ini", readFile(data + c.name + ".in"));
    {
      Profile p(true);
      ASSERT_TRUE(p.Open(path("golden.ini").c_str())) << c.name;
      ASSERT_TRUE(p.SetString(c.section, c.key, c.value ? c.value->c_str() : nullptr)) << c.name;
    }
    EXPECT_EQ(read("golden.ini"), readFile(data + c.name + ".out")) << c.name;
  }
}

// Section and key names match regardless of case and surrounding blanks, and values lose their
// surrounding blanks. A last line without a newline is still read.
TEST_F(ProfileTest, ParsesValuesAsTheFileHoldsThem) {
  write("z.ini", "  [Modem]  \nKey = some value \nLast=Value");
  Profile p(path("z.ini").c_str(), true);
  ASSERT_TRUE(p.IsOpen());
  EXPECT_EQ(value(p, u"modem", u"KEY"), u"some value");
  EXPECT_EQ(value(p, u"Modem", u"Last"), u"Value");
}

// A 5000-character value is read whole, with size reporting 5001 units including the terminator.
// Regeneration writes the line back unsplit, with CRLF line ends.
TEST_F(ProfileTest, LongLinesAreNotSplit) {
  std::string longValue(5000, 'v');
  write("z.ini", "[S]\nLong=" + longValue + "\nNext=1\n");
  Profile p(path("z.ini").c_str(), true);
  char16_t buf[6000];
  std::uint32_t size = 6000;
  ASSERT_EQ(p.GetString(u"S", u"Long", buf, size), 0);
  EXPECT_EQ(size, 5001u);
  EXPECT_EQ(value(p, u"S", u"Next"), u"1");
  ASSERT_TRUE(p.SetString(u"S", u"Other", u"2"));
  p.Close();
  EXPECT_EQ(read("z.ini"), "[S]\r\nLong=" + longValue + "\r\nNext=1\r\nOther=2\r\n");
}

// GetString returns 0 on success. It returns 2 when the buffer is too small, cutting the text to
// size minus one unit and setting size to the units needed. It returns 1 for a missing key or
// section, with an empty result and size 0. For example, COM10 with size 4 gives COM and size 6.
TEST_F(ProfileTest, GetStringSizes) {
  write("z.ini", "[Port]\nName=COM10\nB=2\n#c\n[Empty]\n");
  Profile p(path("z.ini").c_str(), true);
  char16_t buf[64];
  std::uint32_t size = 4;
  EXPECT_EQ(p.GetString(u"Port", u"Name", buf, size), 2);
  EXPECT_EQ(std::u16string(buf), u"COM");
  EXPECT_EQ(size, 6u);
  size = 0;
  EXPECT_EQ(p.GetString(u"Port", u"Name", buf, size), 2);
  EXPECT_EQ(size, 6u);
  size = 64;
  EXPECT_EQ(p.GetString(u"Port", u"Missing", buf, size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buf[0], u'\0');
  size = 64;
  EXPECT_EQ(p.GetString(nullptr, u"Name", buf, size), 1);
  // Key listing: whole keys followed by bars, the size needed returned.
  size = 64;
  EXPECT_EQ(p.GetString(u"Port", nullptr, buf, size), 0);
  EXPECT_EQ(std::u16string(buf), u"Name|B|");
  EXPECT_EQ(size, 8u);
  // With room for 7 units, only whole keys fit. Name| takes 5 units, while Name|B| would need 8
  // with its terminator.
  size = 7;
  EXPECT_EQ(p.GetString(u"Port", nullptr, buf, size), 2);
  EXPECT_EQ(std::u16string(buf), u"Name|");
  EXPECT_EQ(size, 8u);
  size = 64;
  EXPECT_EQ(p.GetString(u"Empty", nullptr, buf, size), 0);
  EXPECT_EQ(size, 0u);
}

// The size 12 covers the six units of A,B,C and its terminator, so the size counts bytes. With 10,
// the list does not fit, the call fails and only the whole sections that fit, A,B, are left.
TEST_F(ProfileTest, EnumSectionsNeedsRoomForEverything) {
  write("z.ini", "[A]\n[B]\n[C]\n");
  Profile p(path("z.ini").c_str(), true);
  char16_t buf[8];
  EXPECT_TRUE(p.EnumSections(buf, 12));
  EXPECT_EQ(std::u16string(buf), u"A,B,C");
  EXPECT_FALSE(p.EnumSections(buf, 10));
  EXPECT_EQ(std::u16string(buf), u"A,B");
  EXPECT_FALSE(p.EnumSections(nullptr, 12));
  EXPECT_FALSE(p.EnumSections(buf, 0));
}

// Section names compare without regard to case or surrounding blanks and are stored trimmed.
// Deleting an absent section still succeeds. The written file shows the rename in place and the
// new section last.
TEST_F(ProfileTest, SectionManagement) {
  write("z.ini", "[One]\nA=1\n[Two]\nB=2\n");
  Profile p(path("z.ini").c_str(), true);
  EXPECT_FALSE(p.AddSection(u" one "));
  EXPECT_TRUE(p.AddSection(u" Three "));
  EXPECT_TRUE(p.RenameSection(u"ONE", u"Uno"));
  EXPECT_FALSE(p.RenameSection(u"Missing", u"X"));
  EXPECT_TRUE(p.DeleteSection(u" two "));
  EXPECT_TRUE(p.DeleteSection(u"Absent"));
  p.Close();
  EXPECT_EQ(read("z.ini"), "[Uno]\r\nA=1\r\n[Three]\r\n");
}

// Each rejected call would put a line break, an equals sign, a leading bracket or comment mark, or
// a closing bracket where the format would read it as new structure. Since all are refused, the
// file is neither changed nor rewritten and keeps its LF endings.
TEST_F(ProfileTest, RefusesWhatWouldMakeALineOfItsOwn) {
  write("z.ini", "[S]\nA=1\n");
  Profile p(path("z.ini").c_str(), true);
  struct Bad { const char16_t* section; const char16_t* key; const char16_t* value; };
  const Bad cases[] = {
      {u"S", u"K", u"x\r\nNetworkDLL=evil.dll"}, {u"S", u"K", u"x\ny"},    {u"S", u"K=V", u"1"},
      {u"S", u"[K", u"1"},                       {u"S", u"#K", u"1"},       {u"S", u";K", u"1"},
      {u"S", u"K\rX", u"1"},                     {u"S]\n[T", u"K", u"1"},   {u"S]", u"K", u"1"},
  };
  for (const auto& c : cases) EXPECT_FALSE(p.SetString(c.section, c.key, c.value)) << plat::utf16ToUtf8(c.key);
  EXPECT_FALSE(p.AddSection(u"X]Y"));
  EXPECT_FALSE(p.RenameSection(u"S", u"S\n[T]"));
  p.Close();
  EXPECT_EQ(read("z.ini"), "[S]\nA=1\n");  // never changed, never rewritten
}

// Setting a key to its current value or removing an absent key must not rewrite the file, so both
// the modification time and the inode stay as they were.
TEST_F(ProfileTest, CloseWithoutChangeLeavesTheFileAlone) {
  write("z.ini", "[S]\nA=1\n");
  // A time long past: any rewrite now would move it, however coarse the
  // file system's clock.
  const timespec past[2] = {{978307200, 123456789}, {978307200, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("z.ini").c_str(), past, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat(path("z.ini").c_str(), &before), 0);
  {
    Profile p(path("z.ini").c_str(), true);
    EXPECT_EQ(value(p, u"S", u"A"), u"1");
    EXPECT_TRUE(p.SetString(u"S", u"A", u"1"));  // same value: no change
    EXPECT_TRUE(p.SetString(u"S", u"Missing", nullptr));
  }
  struct stat after {};
  ASSERT_EQ(stat(path("z.ini").c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // A write-back that replaced the file would change the inode even if the time were restored.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Two objects on one file share the image, so each sees the other's change and the file ends up
// with both.
TEST_F(ProfileTest, ChangesOfTwoObjectsBothSurvive) {
  write("z.ini", "[S]\n");
  Profile first(path("z.ini").c_str(), true);
  Profile second(path("z.ini").c_str(), true);
  ASSERT_TRUE(first.SetString(u"S", u"A", u"1"));
  ASSERT_TRUE(second.SetString(u"S", u"B", u"2"));
  EXPECT_EQ(value(first, u"S", u"B"), u"2");
  ASSERT_TRUE(first.DeleteSection(u"Nothing"));
  first.Close();
  second.Close();
  EXPECT_EQ(read("z.ini"), "[S]\r\nA=1\r\nB=2\r\n");
}

// On a case-sensitive file system, both spellings open the existing ZANdor.ini and share one
// image. The write-back keeps the file's own spelling and never creates ZANDOR.INI.
TEST_F(ProfileTest, EverySpellingReachesOneFileAndOneImage) {
  write("ZANdor.ini", "[S]\n");
  Profile upper(path("ZANDOR.INI").c_str(), true);
  Profile lower(path("zandor.ini").c_str(), true);
  ASSERT_TRUE(upper.IsOpen());
  ASSERT_TRUE(lower.IsOpen());
  EXPECT_EQ(upper.Path(), lower.Path());
  ASSERT_TRUE(upper.SetString(u"S", u"A", u"1"));
  EXPECT_EQ(value(lower, u"S", u"A"), u"1");
  upper.Close();
  lower.Close();
  EXPECT_EQ(read("ZANdor.ini"), "[S]\r\nA=1\r\n");
  EXPECT_FALSE(std::filesystem::exists(path("ZANDOR.INI")));
}

// While one object holds the image, new objects read the image, not the disk. Once the holder is
// gone, a new object loads the file again.
TEST_F(ProfileTest, ImageLivesWhileHeldAndStartsFromTheFileAfter) {
  write("z.ini", "[S]\nA=disk\n");
  auto holder = std::make_unique<Profile>(path("z.ini").c_str(), true);
  write("z.ini", "[S]\nA=changed on disk\n");
  {
    Profile p(path("z.ini").c_str(), true);
    EXPECT_EQ(value(p, u"S", u"A"), u"disk");  // the image, not the disk
  }
  holder.reset();
  Profile p(path("z.ini").c_str(), true);
  EXPECT_EQ(value(p, u"S", u"A"), u"changed on disk");
}

// Open of a missing file fails. An image is then created without loading, as a failed opener
// leaves it, and a later Open must load the file instead of taking that image as already loaded.
TEST_F(ProfileTest, AFailedFirstLoadIsNotAdoptedAsEmpty) {
  EXPECT_FALSE(Profile(true).Open(path("missing.ini").c_str()));
  // Someone holds the image that a failed opener left unloaded.
  write("z.ini", "[S]\nA=1\n");
  auto blank = imageOf(path("z.ini"));
  ASSERT_NE(blank, nullptr);
  ASSERT_TRUE(blank->created());
  Profile p(true);
  ASSERT_TRUE(p.Open(path("z.ini").c_str()));
  EXPECT_EQ(value(p, u"S", u"A"), u"1");
}

// A file larger than the image capacity fails Open with ERROR_FILE_TOO_LARGE, reported against
// CreateFile, and the file is left as it was.
TEST_F(ProfileTest, AFileTooLargeFailsTheOpenAndIsKept) {
  std::string big = "[S]\nA=" + std::string(ProfileImage::kCapacity, 'x') + "\n";
  write("z.ini", big);
  Profile p(true);
  EXPECT_FALSE(p.Open(path("z.ini").c_str()));
  EXPECT_EQ(p.LastError(), plat::ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(p.LastFailedCall(), "CreateFile");
  EXPECT_EQ(read("z.ini"), big);
}

// Replacing the file with a non-empty folder makes the write-back on Close fail. The failure is
// recorded against CreateFile, and the folder stays.
TEST_F(ProfileTest, AFailedWriteBackIsLoggedWithTheFileCall) {
  write("z.ini", "[S]\n");
  Profile p(path("z.ini").c_str(), true);
  ASSERT_TRUE(p.SetString(u"S", u"A", u"1"));
  // The file became a folder that cannot be replaced.
  std::filesystem::remove(path("z.ini"));
  std::filesystem::create_directory(path("z.ini"));
  write("z.ini/kept", "x");
  p.Close();
  EXPECT_EQ(p.LastFailedCall(), "CreateFile");
  EXPECT_TRUE(std::filesystem::is_directory(path("z.ini")));
}

// The file is 100 bytes short of capacity, so a 200-unit value cannot be regenerated into the
// image. SetString fails against Regenerate, the key is not seen afterward, and a later change
// that fits still reaches the file.
TEST_F(ProfileTest, ARegenerationThatDoesNotFitChangesNothing) {
  std::string almost = "[S]\nA=" + std::string(ProfileImage::kCapacity - 100, 'x') + "\n";
  write("z.ini", almost);
  {
    Profile p(path("z.ini").c_str(), true);
    ASSERT_TRUE(p.IsOpen());
    EXPECT_FALSE(p.SetString(u"S", u"B", std::u16string(200, u'y').c_str()));
    EXPECT_EQ(p.LastFailedCall(), "Regenerate");
    char16_t buf[8];
    std::uint32_t size = 8;
    EXPECT_EQ(p.GetString(u"S", u"B", buf, size), 1);  // the model follows the image again
    EXPECT_TRUE(p.SetString(u"S", u"C", u"1"));          // a change that fits still works
  }
  EXPECT_EQ(read("z.ini"), "[S]\r\nA=" + std::string(ProfileImage::kCapacity - 100, 'x') + "\r\nC=1\r\n");
}

TEST_F(ProfileTest, AChangeNeverMadeCurrentIsNotSeenAndLosesNothing) {
  write("z.ini", "[S]\nA=1\n");
  Profile p(path("z.ini").c_str(), true);
  ASSERT_TRUE(p.SetString(u"S", u"A", u"2"));  // in the image only
  auto view = imageOf(path("z.ini"));
  ASSERT_NE(view, nullptr);
  auto* header = static_cast<ProfileImageHeader*>(view->data());
  const std::uint64_t before = header->state;
  // What a writer killed after writing its text beside the current one
  // leaves: that text, wherever it went, and no switch to it.
  const std::size_t start = ProfileImage::kTextOffset + ((before >> 21) & ProfileImage::kPageMask) * ProfileImage::kPage;
  const std::size_t end = start + (before & ProfileImage::kLengthMask);
  char* image = static_cast<char*>(view->data());
  ASSERT_EQ(view->reserve(ProfileImage::kTextOffset, start - ProfileImage::kTextOffset), plat::ERROR_SUCCESS);
  ASSERT_EQ(view->reserve(end, ProfileImage::kCapacity), plat::ERROR_SUCCESS);
  // Every byte of the text area outside the current text becomes '['. Reading any other region
  // would therefore yield broken sections, so q and p must take only the current text.
  std::memset(image + ProfileImage::kTextOffset, '[', start - ProfileImage::kTextOffset);
  std::memset(image + end, '[', ProfileImage::kCapacity);
  {
    Profile q(path("z.ini").c_str(), true);
    EXPECT_EQ(value(q, u"S", u"A"), u"2");
    ASSERT_TRUE(q.SetString(u"S", u"B", u"3"));
  }
  EXPECT_EQ(value(p, u"S", u"A"), u"2");
  EXPECT_EQ(value(p, u"S", u"B"), u"3");
  // q's commit must have switched the state, which shows that its change was made current.
  EXPECT_NE(header->state, before);
  EXPECT_EQ(read("z.ini"), "[S]\r\nA=2\r\nB=3\r\n");
}

// The write-back keeps the mode as it was, a mode open to every user too:
// narrowing it would lock out whoever may write the file today.
TEST_F(ProfileTest, WriteBackKeepsTheMode) {
  // Each pair is the mode set before the write-back and the mode expected after it. All keep their
  // value, including 0444, where the file is still rewritten.
  const std::pair<mode_t, mode_t> cases[] = {{0640, 0640}, {0600, 0600}, {0666, 0666}, {0662, 0662}, {0444, 0444}};
  for (auto [mode, expected] : cases) {
    write("z.ini", "[S]\n");
    ASSERT_EQ(chmod(path("z.ini").c_str(), mode), 0);
    {
      Profile p(path("z.ini").c_str(), true);
      ASSERT_TRUE(p.SetString(u"S", u"A", u"1"));
    }
    struct stat st {};
    ASSERT_EQ(stat(path("z.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, expected);
    EXPECT_EQ(read("z.ini"), "[S]\r\nA=1\r\n");
  }
  // Nothing but the file is left in the folder.
  int entries = 0;
  // Entries named run are not counted, so any other file left beside z.ini makes the count exceed
  // 1.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) entries += e.path().filename() != "run";
  EXPECT_EQ(entries, 1);
}

// The write-back clears away only the new files a dead writer left; the
// user's own files beside the configuration stay, whatever their name.
TEST_F(ProfileTest, AWriteBackClearsOnlyItsOwnLeftovers) {
  struct Beside {
    const char* name;
    bool kept;
  };
  // Removed are only names made of a dot, the file name, .writeback~ and six letters or digits. A
  // missing dot, another suffix, an empty tail, seven characters or a dash all keep the file.
  const Beside files[] = {
      {".z.ini.backup", true},
      {".z.ini.123456", true},
      {".z.ini.writeback~", true},
      {".z.ini.writeback~Ab12-x", true},
      {".z.ini.writeback~Ab12Cd9", true},
      {"z.ini.writeback~Ab12Cd", true},
      {".z.ini.writeback~Ab12Cd", false},
      {".z.ini.writeback~000000", false},
  };
  write("z.ini", "[S]\n");
  for (const auto& f : files) write(f.name, "mine");
  {
    Profile p(path("z.ini").c_str(), true);
    ASSERT_TRUE(p.SetString(u"S", u"A", u"1"));
  }
  EXPECT_EQ(read("z.ini"), "[S]\r\nA=1\r\n");
  for (const auto& f : files) {
    EXPECT_EQ(std::filesystem::exists(path(f.name)), f.kept) << f.name;
    if (f.kept) {
      EXPECT_EQ(read(f.name), "mine") << f.name;
    }
  }
}

// The write-back fails because the file was removed, so the image stays marked changed. The
// holder's Close later writes that change into the recreated file.
TEST_F(ProfileTest, AWriteBackThatFailsKeepsTheImageDirty) {
  write("z.ini", "[S]\n");
  Profile holder(path("z.ini").c_str(), true);
  {
    Profile p(path("z.ini").c_str(), true);
    ASSERT_TRUE(p.SetString(u"S", u"A", u"1"));
    std::filesystem::remove(path("z.ini"));
  }  // the file is gone: nothing written, the change kept in the image
  EXPECT_FALSE(std::filesystem::exists(path("z.ini")));
  write("z.ini", "[S]\n");
  holder.Close();
  EXPECT_EQ(read("z.ini"), "[S]\r\nA=1\r\n");
}

// AppendFile takes the key=value lines of every section in the template, trims their blanks and
// sets them into one section, creating it when absent. Comment lines, lines without '=' and
// section headers are skipped, and the template name matches in any case.
TEST_F(ProfileTest, AppendFileSetsEveryKeyIntoOneSection) {
  write("z.ini", "[Conn]\nName=Office\nSpeed=1200\n");
  write("modem.PRO", "; template\n[Modem]\nSpeed = 9600\n[Other]\nInit=ATZ\nbroken line\n#Hidden=1\nLast=x");
  Profile p(path("z.ini").c_str(), true);
  EXPECT_TRUE(p.AppendFile(u"Conn", path("MODEM.pro").c_str()));
  EXPECT_FALSE(p.AppendFile(u"Conn", path("absent.pro").c_str()));
  EXPECT_EQ(p.LastFailedCall(), "CreateFile");
  EXPECT_TRUE(p.AppendFile(u"New", path("modem.pro").c_str()));
  p.Close();
  EXPECT_EQ(read("z.ini"),
            "[Conn]\r\nName=Office\r\nSpeed=9600\r\nInit=ATZ\r\nLast=x\r\n"
            "[New]\r\nSpeed=9600\r\nInit=ATZ\r\nLast=x\r\n");
}

// With false as the second argument, reads still work but every change is refused.
TEST_F(ProfileTest, ReadOnlyEngineRefusesChanges) {
  write("z.ini", "[S]\nA=1\n");
  Profile p(path("z.ini").c_str(), false);
  EXPECT_EQ(value(p, u"S", u"A"), u"1");
  EXPECT_FALSE(p.SetString(u"S", u"A", u"2"));
  EXPECT_FALSE(p.AddSection(u"T"));
  EXPECT_FALSE(p.DeleteSection(u"S"));
}

}  // namespace
