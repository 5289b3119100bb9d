/*
 * Exercises ZANConfig on an INI file that SetUp writes fresh for each test, holding a Port section
 * with one key and an empty Numbers section. The tests cover typed reads and writes that convert
 * text as the C library does, how sizes are reported for wide and narrow buffers, trimming and
 * refusing unsafe text, key and section listing, and the scrambled-secret format. Further tests
 * show the object turning unusable when its file or its mutex in shared memory cannot be reached.
 * They also show that objects on the same file see each other's changes at once, while the disk is
 * rewritten only when the last object closes.
 */
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "../src/config/profile.h"
#include "../src/config/scramble.h"
#include "configtestutil.h"
#include "plat/sharedmem.h"
#include "zan/zanconfig.h"

namespace {

class ZANConfigTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    write("ZANDOR.INI", "[Port]\nName=COM10\n[Numbers]\n");
  }
  // The name is given in lower case while SetUp writes "ZANDOR.INI". Each test that opens it
  // depends on the name being matched whatever its case.
  std::u16string file() const { return plat::utf8ToUtf16(path("zandor.ini")); }
};

// Reads a key of the current section into a 512-unit buffer. Any answer but ZANCFG_OK becomes
// "<missing>", so an absent key shows plainly in a failed comparison.
std::u16string get(ZANConfig& c, const char16_t* key) {
  char16_t buf[512];
  std::uint32_t size = 512;
  return c.GetString(key, buf, size) == ZANCFG_OK ? buf : u"<missing>";
}

TEST_F(ZANConfigTest, NumbersConvertAsTheCLibraryDoes) {
  struct Case { const char16_t* text; int unsignedResult; std::uint32_t u; int signedResult; std::int32_t s; };
  // Each row gives the text, then the unsigned overload's code and value, then the signed
  // overload's. Base prefixes are honoured (0x1F is 31, 017 is 15) and digits stop at the first
  // other character (12abc is 12). Negative text wraps when unsigned (-5 is 4294967291), and
  // signed results clamp to INT32_MAX or INT32_MIN while still answering 0. The unsigned overload
  // answers 3 for text with no digits and for every row whose value is 0xFFFFFFFF, the exact
  // 4294967295 and -1 included.
  const Case cases[] = {
      {u"0x1F", 0, 31, 0, 31},
      {u"017", 0, 15, 0, 15},
      {u"42", 0, 42, 0, 42},
      {u"abc", 3, 0, 3, 0},
      {u"4294967295", 3, 0xFFFFFFFFu, 0, INT32_MAX},
      {u"99999999999", 3, 0xFFFFFFFFu, 0, INT32_MAX},
      {u"-5", 0, 4294967291u, 0, -5},
      {u"-1", 3, 0xFFFFFFFFu, 0, -1},
      {u"-99999999999", 3, 0xFFFFFFFFu, 0, INT32_MIN},
      {u"12abc", 0, 12, 0, 12},
  };
  ZANConfig c(file().c_str());
  c.SetSection(u"Numbers");
  for (const auto& t : cases) {
    ASSERT_EQ(c.SetString(u"N", t.text), ZANCFG_OK);
    // Both outputs start at 7, so each row proves the call wrote its value, even when that value
    // is 0.
    std::uint32_t u = 7;
    std::int32_t s = 7;
    EXPECT_EQ(c.GetValue(u"N", u), t.unsignedResult) << plat::utf16ToUtf8(t.text);
    EXPECT_EQ(u, t.u) << plat::utf16ToUtf8(t.text);
    EXPECT_EQ(c.GetValue(u"N", s), t.signedResult) << plat::utf16ToUtf8(t.text);
    EXPECT_EQ(s, t.s) << plat::utf16ToUtf8(t.text);
  }
  // 70000 is stored as text. Reading it into 16 bits keeps the low part, 70000 - 65536 = 4464, and
  // still answers ZANCFG_OK.
  ASSERT_EQ(c.SetValue(u"N", std::uint32_t{70000}), ZANCFG_OK);
  std::uint16_t us = 0;
  EXPECT_EQ(c.GetValue(u"N", us), ZANCFG_OK);
  EXPECT_EQ(us, 70000 % 65536);
  ASSERT_EQ(c.SetValue(u"N", std::int16_t{-2}), ZANCFG_OK);
  EXPECT_EQ(get(c, u"N"), u"-2");
  std::int16_t ss = 0;
  EXPECT_EQ(c.GetValue(u"N", ss), ZANCFG_OK);
  EXPECT_EQ(ss, -2);
  // A missing key zeroes the output as well as answering ZANCFG_NOT_FOUND.
  std::uint32_t missing = 9;
  EXPECT_EQ(c.GetValue(u"Absent", missing), ZANCFG_NOT_FOUND);
  EXPECT_EQ(missing, 0u);
}

TEST_F(ZANConfigTest, StringsAndBufferSizes) {
  ZANConfig c(file().c_str());
  c.SetSection(u"Port");
  char16_t wide[16];
  // The size is given in characters. On ZANCFG_BUFFER_TOO_SMALL the buffer keeps the first 3
  // characters plus a terminator, and size becomes 6, which is "COM10" with its terminator.
  std::uint32_t size = 4;
  EXPECT_EQ(c.GetString(u"Name", wide, size), ZANCFG_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(wide), u"COM");
  EXPECT_EQ(size, 6u);
  char narrow[16];
  size = 4;
  EXPECT_EQ(c.GetString(u"Name", narrow, size), ZANCFG_BUFFER_TOO_SMALL);
  EXPECT_STREQ(narrow, "COM");
  EXPECT_EQ(size, 6u);
  size = 16;
  EXPECT_EQ(c.GetString(u"Name", narrow, size), ZANCFG_OK);
  EXPECT_STREQ(narrow, "COM10");
  // On success size again counts the terminator: 5 + 1.
  EXPECT_EQ(size, 6u);
  // Narrow sizes count bytes, and a character is never cut in half.
  ASSERT_EQ(c.SetString(u"Unit", "\xE2\x82\xAC" "5"), ZANCFG_OK);
  // The euro sign takes 3 bytes, so 3 bytes leave no room for it and a terminator. Nothing partial
  // is copied, and size asks for 3 + 1 + 1 = 5.
  size = 3;
  EXPECT_EQ(c.GetString(u"Unit", narrow, size), ZANCFG_BUFFER_TOO_SMALL);
  EXPECT_STREQ(narrow, "");
  EXPECT_EQ(size, 5u);
  size = 16;
  // A null key lists the section's key names, each followed by '|'. With 8 units only "Name|" fits
  // whole, and size asks for 11: ten characters plus the terminator.
  EXPECT_EQ(c.GetString(nullptr, narrow, size), ZANCFG_OK);
  EXPECT_STREQ(narrow, "Name|Unit|");
  size = 8;
  EXPECT_EQ(c.GetString(nullptr, narrow, size), ZANCFG_BUFFER_TOO_SMALL);
  EXPECT_STREQ(narrow, "Name|");
  EXPECT_EQ(size, 11u);
  // A null value removes the key.
  ASSERT_EQ(c.SetString(u"Name", static_cast<const char16_t*>(nullptr)), ZANCFG_OK);
  size = 16;
  EXPECT_EQ(c.GetString(u"Name", wide, size), ZANCFG_NOT_FOUND);
  // A missing key also sets size to 0.
  EXPECT_EQ(size, 0u);
  // Names and values are trimmed.
  c.SetSection(u"  Port ");
  // The trimmed names match "Port" and "Speed", and the lower-case look-up "speed" still finds the
  // key.
  ASSERT_EQ(c.SetString(u" Speed ", u"  9600 "), ZANCFG_OK);
  c.SetSection(u"Port");
  EXPECT_EQ(get(c, u"speed"), u"9600");
}

TEST_F(ZANConfigTest, ValuesCannotInjectLines) {
  ZANConfig c(file().c_str());
  c.SetSection(u"Port");
  // A value containing CR or LF, a key containing '=', or a section name with ']' and line ends
  // would each start a new line or key in the file. All are refused with ZANCFG_NOT_FOUND, and
  // Name keeps its old value.
  EXPECT_EQ(c.SetString(u"Name", u"COM1\r\nNetworkDLL=evil.dll"), ZANCFG_NOT_FOUND);
  EXPECT_EQ(c.SetString(u"Name", "COM1\nNetworkDLL=evil.dll"), ZANCFG_NOT_FOUND);
  EXPECT_EQ(c.SetString(u"A=B", u"1"), ZANCFG_NOT_FOUND);
  EXPECT_EQ(c.CreateSection(u"X]\r\n[Y"), ZANCFG_NOT_FOUND);
  EXPECT_EQ(get(c, u"Name"), u"COM10");
}

TEST_F(ZANConfigTest, SectionSelection) {
  ZANConfig c(file().c_str());
  char16_t name[80];
  // Here the size is passed by value, in characters. Before any SetSection the name is empty and
  // fits in 1, while "Port" needs 5 with its terminator.
  EXPECT_EQ(c.GetCurrentSectionName(name, 1), ZANCFG_OK);
  EXPECT_EQ(name[0], u'\0');
  c.SetSection(u"Port");
  EXPECT_EQ(c.GetCurrentSectionName(name, 4), ZANCFG_BUFFER_TOO_SMALL);
  EXPECT_EQ(c.GetCurrentSectionName(name, 5), ZANCFG_OK);
  EXPECT_EQ(std::u16string(name), u"Port");
  // Over-long names are cut, to 65 characters through the wide setter and to 63 through the narrow
  // one.
  c.SetSection(std::u16string(100, u'w').c_str());
  EXPECT_EQ(c.GetCurrentSectionName(name, 80), ZANCFG_OK);
  EXPECT_EQ(std::u16string(name).size(), 65u);
  c.SetSection(std::string(100, 'n').c_str());
  EXPECT_EQ(c.GetCurrentSectionName(name, 80), ZANCFG_OK);
  EXPECT_EQ(std::u16string(name), std::u16string(63, u'n'));
}

TEST_F(ZANConfigTest, SectionManagement) {
  ZANConfig c(file().c_str());
  // "port" finds the existing "Port", so section names match whatever their case; the rename
  // matches " office" to "Office" the same way. Deleting a section that is already gone still
  // answers ZANCFG_OK.
  EXPECT_EQ(c.CreateSection(u"port"), ZANCFG_SECTION_EXISTS);
  EXPECT_EQ(c.CreateSection(u" Office "), ZANCFG_OK);
  EXPECT_EQ(c.RenameSection(u" office", u" Home "), ZANCFG_OK);
  EXPECT_EQ(c.RenameSection(u"Missing", u"X"), ZANCFG_NOT_FOUND);
  EXPECT_EQ(c.DeleteSection(u"Numbers"), ZANCFG_OK);
  EXPECT_EQ(c.DeleteSection(u"Numbers"), ZANCFG_OK);
  char16_t names[32];
  std::uint32_t size = sizeof names;
  // Section names come back comma-separated in file order. A size of 10 is too small for
  // "Port,Home" (nine characters plus a terminator, 20 bytes), and unlike GetString the size is
  // left as given.
  EXPECT_EQ(c.EnumSections(names, size), ZANCFG_OK);
  EXPECT_EQ(std::u16string(names), u"Port,Home");
  size = 10;
  EXPECT_EQ(c.EnumSections(names, size), ZANCFG_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 10u);
  // AppendSection copies another file's keys into Home whatever that file's own section is called.
  // The file is written as office.pro and found as OFFICE.PRO, while a file that does not exist
  // answers ZANCFG_NOT_FOUND.
  write("office.pro", "[Anything]\nPhone=555\n");
  EXPECT_EQ(c.AppendSection(u"Home", plat::utf8ToUtf16(path("OFFICE.PRO")).c_str()), ZANCFG_OK);
  EXPECT_EQ(c.AppendSection(u"Home", plat::utf8ToUtf16(path("none.pro")).c_str()), ZANCFG_NOT_FOUND);
  c.SetSection(u"Home");
  EXPECT_EQ(get(c, u"Phone"), u"555");
  ASSERT_EQ(c.SetString(nullptr, u"ignored"), ZANCFG_OK);  // a null key removes the section
  size = sizeof names;
  EXPECT_EQ(c.EnumSections(names, size), ZANCFG_OK);
  EXPECT_EQ(std::u16string(names), u"Port");
}

TEST_F(ZANConfigTest, ScrambledSecrets) {
  ZANConfig c(file().c_str());
  c.SetSection(u"Port");
  ASSERT_EQ(c.SetEncryptedString(u"EncryptedPassword", "secret"), ZANCFG_OK);
  // The stored format other deliverables and existing files rely on.
  EXPECT_EQ(get(c, u"EncryptedPassword"), u"d647e5853ede014ccc042a80b97469609e342b79ca2be4124afc2ddb78ea7987");
  char out[33];
  std::uint32_t size = sizeof out;
  EXPECT_EQ(c.GetEncryptedString(u"EncryptedPassword", out, size), ZANCFG_OK);
  EXPECT_STREQ(out, "secret");
  // The narrow read reports 6, the length without the terminator, while the wide read below
  // reports 7, terminator included.
  EXPECT_EQ(size, 6u);
  char16_t wide[40];
  size = 40;
  EXPECT_EQ(c.GetEncryptedString(u"EncryptedPassword", wide, size), ZANCFG_OK);
  EXPECT_EQ(std::u16string(wide), u"secret");
  EXPECT_EQ(size, 7u);

  // Thirty-two characters is the longest secret accepted. Forty narrow or 33 wide characters are
  // refused, and the stored 32 are kept.
  std::string full(32, 'p');
  ASSERT_EQ(c.SetEncryptedString(u"RasPassword", full.c_str()), ZANCFG_OK);
  size = sizeof out;
  EXPECT_EQ(c.GetEncryptedString(u"RasPassword", out, size), ZANCFG_OK);
  EXPECT_EQ(std::string(out), full);
  // Longer than the stored form holds: refused, the old value kept.
  EXPECT_EQ(c.SetEncryptedString(u"RasPassword", std::string(40, 'x').c_str()), ZANCFG_NOT_FOUND);
  EXPECT_EQ(c.SetEncryptedString(u"RasPassword", std::u16string(33, u'x').c_str()), ZANCFG_NOT_FOUND);
  size = sizeof out;
  EXPECT_EQ(c.GetEncryptedString(u"RasPassword", out, size), ZANCFG_OK);
  EXPECT_EQ(std::string(out), full);
  // Non-ASCII text survives the round trip through the wide overloads.
  ASSERT_EQ(c.SetEncryptedString(u"WTLSCertPW", u"\u00e9t\u00e9"), ZANCFG_OK);
  size = 40;
  EXPECT_EQ(c.GetEncryptedString(u"WTLSCertPW", wide, size), ZANCFG_OK);
  EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9");
}

TEST_F(ZANConfigTest, ScrambledReadsStayInsideTheCallersBuffer) {
  ZANConfig c(file().c_str());
  c.SetSection(u"Port");
  // "longer secret" is 13 bytes, so the too-small answer asks for 14. Only out[0] is written,
  // emptied, and the '#' fill from index 4 onward stays, showing nothing is written past the 4
  // bytes given.
  ASSERT_EQ(c.SetEncryptedString(u"Pw", "longer secret"), ZANCFG_OK);
  char out[16];
  std::memset(out, '#', sizeof out);
  std::uint32_t size = 4;
  EXPECT_EQ(c.GetEncryptedString(u"Pw", out, size), ZANCFG_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(out[0], '\0');
  for (int i = 4; i < 16; ++i) EXPECT_EQ(out[i], '#');
  char16_t wide[16];
  size = 5;
  EXPECT_EQ(c.GetEncryptedString(u"Pw", wide, size), ZANCFG_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 14u);
  // Stored values that are not the scrambled form.
  const std::u16string invalid[] = {u"xyz", u"0123", std::u16string(64, u'g'), std::u16string(66, u'0')};
  for (const auto& v : invalid) {
    ASSERT_EQ(c.SetString(u"Bad", v.c_str()), ZANCFG_OK);
    std::memset(out, '#', sizeof out);
    size = sizeof out;
    EXPECT_EQ(c.GetEncryptedString(u"Bad", out, size), ZANCFG_NOT_FOUND);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(size, 0u);
  }
  // An empty stored value reads back as an empty secret with ZANCFG_OK, unlike the malformed ones.
  ASSERT_EQ(c.SetString(u"Empty", u""), ZANCFG_OK);
  size = sizeof out;
  EXPECT_EQ(c.GetEncryptedString(u"Empty", out, size), ZANCFG_OK);
  EXPECT_EQ(size, 0u);
  size = sizeof out;
  EXPECT_EQ(c.GetEncryptedString(u"Absent", out, size), ZANCFG_NOT_FOUND);
}

TEST_F(ZANConfigTest, UpperCaseHexReadsToo) {
  // Scrambles with the module's own key and then upper-cases the hex, so decoding must accept
  // either case.
  std::string hex = zancfg::EncryptStringToHex("abc", zancfg::scrambleKey());
  for (auto& ch : hex) ch = plat::asciiUpper(ch);
  std::string clear;
  ASSERT_TRUE(zancfg::DecryptStringFromHex(hex, clear, zancfg::scrambleKey()));
  EXPECT_EQ(clear, "abc");
}

TEST_F(ZANConfigTest, AnUnusableObjectAnswersThree) {
  // The folder missing/ does not exist, so the file cannot be loaded and every operation below
  // answers ZANCFG_UNUSABLE.
  ZANConfig c(plat::utf8ToUtf16(path("missing/ZANDOR.INI")).c_str());
  c.SetSection(u"Port");
  char16_t wide[8];
  char narrow[33];
  std::uint32_t size = 8;
  std::uint32_t u = 0;
  std::int32_t s = 0;
  EXPECT_EQ(c.GetString(u"Name", wide, size), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.GetString(u"Name", narrow, size), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.GetValue(u"Name", u), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.GetValue(u"Name", s), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.SetString(u"Name", u"x"), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.SetValue(u"Name", std::uint32_t{1}), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.GetEncryptedString(u"Name", narrow, size), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.SetEncryptedString(u"Name", "x"), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.CreateSection(u"X"), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.AppendSection(u"X", u"y"), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.DeleteSection(u"X"), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.EnumSections(wide, size), ZANCFG_UNUSABLE);
  EXPECT_EQ(c.RenameSection(u"X", u"Y"), ZANCFG_UNUSABLE);
}

// Leaves the file's mutex in the state where the next take fails: its owner
// died holding it and the next owner gave it up without marking it sound.
// (The C library lets the take after that one succeed again.)
// The thread sanitizer does not model a robust mutex's owner-death states
// (the glibc take after a failed one), so it would report the repair below
// as an unlock of an unlocked mutex; the plain and address builds run it.
#if !defined(__SANITIZE_THREAD__)
void breakMutex(const std::string& file) {
  ProfileHome home = profileHome(file.c_str());
  auto shm = plat::SharedMemory::open(home.place, "mutex:ZANCFG_MUTEX", sizeof(pthread_mutex_t));
  ASSERT_NE(shm, nullptr);
  // created() being false shows this is the block the first ZANConfig object already set up, not a
  // fresh mutex.
  ASSERT_FALSE(shm->created());
  auto* m = static_cast<pthread_mutex_t*>(shm->data());
  // The thread ends while still holding the robust mutex, which is what makes the take below
  // report EOWNERDEAD.
  std::thread([m] { EXPECT_EQ(pthread_mutex_lock(m), 0); }).join();
  ASSERT_EQ(pthread_mutex_lock(m), EOWNERDEAD);
  ASSERT_EQ(pthread_mutex_unlock(m), 0);
}

TEST_F(ZANConfigTest, AMutexThatCannotBeTakenLeavesTheObjectUnusable) {
  ZANConfig first(file().c_str());
  first.SetSection(u"Port");
  ASSERT_EQ(get(first, u"Name"), u"COM10");
  // The mutex is broken after first has loaded the file, so only objects built later meet the
  // failing take.
  breakMutex(plat::utf16ToUtf8(file()));

  // The file is not read without the mutex, and the object says why.
  ZANConfig second(file().c_str());
  // ZANConfigProblem gives the text of the construction failure.
  EXPECT_NE(ZANConfigProblem().find("ZANCFG_MUTEX cannot be taken"), std::string::npos) << ZANConfigProblem();
  second.SetSection(u"Port");
  char16_t buf[16];
  std::uint32_t size = 16;
  EXPECT_EQ(second.GetString(u"Name", buf, size), ZANCFG_UNUSABLE);
  // The failed take gave nothing up: the mutex is free for the next owner.
  EXPECT_EQ(first.SetString(u"Name", u"COM2"), ZANCFG_OK);
  EXPECT_EQ(get(first, u"Name"), u"COM2");
}
#endif

// Each object sees the other's key at once, with no file write in between; the next test shows the
// disk changes only at the last close.
TEST_F(ZANConfigTest, TwoObjectsInOneProcessKeepBothChanges) {
  ZANConfig first(file().c_str());
  ZANConfig second(file().c_str());
  first.SetSection(u"Port");
  second.SetSection(u"Port");
  ASSERT_EQ(first.SetString(u"A", u"1"), ZANCFG_OK);
  ASSERT_EQ(second.SetString(u"B", u"2"), ZANCFG_OK);
  EXPECT_EQ(get(first, u"B"), u"2");
  EXPECT_EQ(get(second, u"A"), u"1");
}

TEST_F(ZANConfigTest, ChangesReachTheFileWhenTheLastObjectCloses) {
  {
    ZANConfig c(file().c_str());
    c.SetSection(u"Port");
    ASSERT_EQ(c.SetValue(u"Speed", std::int32_t{9600}), ZANCFG_OK);
    EXPECT_EQ(read("ZANDOR.INI"), "[Port]\nName=COM10\n[Numbers]\n");  // the disk is written at close
  }
  // The close rewrites the whole file with CRLF line ends and puts the new key after the section's
  // existing ones.
  EXPECT_EQ(read("ZANDOR.INI"), "[Port]\r\nName=COM10\r\nSpeed=9600\r\n[Numbers]\r\n");
}

// Six threads each build and close 20 objects, writing one key apiece. On success size counts the
// terminator, so [keys, keys + size) covers the whole list, and 120 '|' separators prove that no
// thread's write was lost.
TEST_F(ZANConfigTest, ObjectsOnManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        ZANConfig c(file().c_str());
        c.SetSection(u"Threads");
        std::string key = "T" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(c.SetValue(plat::utf8ToUtf16(key).c_str(), std::int32_t{i}), ZANCFG_OK);
      }
    });
  }
  for (auto& th : threads) th.join();
  ZANConfig c(file().c_str());
  c.SetSection(u"Threads");
  char16_t keys[4096];
  std::uint32_t size = 4096;
  ASSERT_EQ(c.GetString(nullptr, keys, size), ZANCFG_OK);
  EXPECT_EQ(std::count(keys, keys + size, u'|'), 120);
}

}  // namespace
