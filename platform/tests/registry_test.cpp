/*
 * Tests a registry kept in text files, one per hive, under a root folder chosen by
 * setRegistryRoot, by the ZAN_REGISTRY_ROOT environment variable, or by a fallback. Each test
 * points the root at a fresh temporary folder in SetUp, then opens or creates RegKey handles and
 * checks the Win32-style codes they return. The hive file holds bracketed key headers and
 * name=type:value lines with percent escapes, and some tests write that file directly to check
 * parsing and rejection. The tests also cover permission and symlink checks on each access, and
 * writers in several threads and forked processes that must not lose values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/registry.h"
#include "plat/winconst.h"
#include "zantest/temp_dir.h"

namespace {

using plat::RegHive;
using plat::RegKey;
using zantest::TempDir;

class Registry : public ::testing::Test {
 protected:
  // Every test writes only inside its own temporary folder. TearDown sets the root back to "" so
  // the environment and fallback apply again.
  void SetUp() override { plat::setRegistryRoot(root()); }
  void TearDown() override { plat::setRegistryRoot(""); }
  // The fixture does not create this subfolder. NothingStoredMeansNotFound shows that it appears
  // only on the first write.
  std::string root() const { return dir_ / "registry"; }
  std::string hiveFile() const { return root() + "/HKLM.hive"; }

  TempDir dir_;
};

TEST_F(Registry, ValuesReadBackAsWritten) {
  RegKey key;
  ASSERT_EQ(RegKey::create(RegHive::LocalMachine, "SOFTWARE\\Vrk\\Telvane", key), plat::ERROR_SUCCESS);
  // Covers the empty string, the characters the hive syntax uses (=, brackets, @, ;, %), control
  // characters, an embedded NUL, and non-ASCII bytes. The explicit length 10 keeps the bytes after
  // the NUL in the std::string.
  const std::string strings[] = {
      "",
      "/opt/telvane",
      "with = and [brackets] and @ and ; and %41",
      "two\nlines\r\tand tab",
      std::string("nul\0inside", 10),
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
  };
  for (const auto& s : strings) {
    ASSERT_EQ(key.setString("Value", s), plat::ERROR_SUCCESS);
    std::string back;
    ASSERT_EQ(key.getString("Value", back), plat::ERROR_SUCCESS);
    EXPECT_EQ(back, s);
  }
  for (std::uint32_t d : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    ASSERT_EQ(key.setDword("Number", d), plat::ERROR_SUCCESS);
    // Preset to a value that is not in the list, so a get that left its output untouched would
    // fail.
    std::uint32_t back = 7;
    ASSERT_EQ(key.getDword("Number", back), plat::ERROR_SUCCESS);
    EXPECT_EQ(back, d);
  }
  const std::vector<std::uint8_t> blobs[] = {{}, {0}, {0x00, 0xFF, 0x25, 0x0A, 0x5B}};
  for (const auto& b : blobs) {
    ASSERT_EQ(key.setBinary("Blob", b.data(), b.size()), plat::ERROR_SUCCESS);
    // Preset non-empty, so the empty blob shows that getBinary replaces the vector rather than
    // appending to it.
    std::vector<std::uint8_t> back{9, 9};
    ASSERT_EQ(key.getBinary("Blob", back), plat::ERROR_SUCCESS);
    EXPECT_EQ(back, b);
  }
  // The unnamed default value is a value like any other.
  ASSERT_EQ(key.setString("", "default"), plat::ERROR_SUCCESS);
  std::string def;
  ASSERT_EQ(key.getString("", def), plat::ERROR_SUCCESS);
  EXPECT_EQ(def, "default");

  // A second handle (as another process would) sees the same values.
  RegKey again;
  // The path and value name differ in case from how they were written, so keys and values match
  // case-insensitively.
  ASSERT_EQ(RegKey::open(RegHive::LocalMachine, "software\\vrk\\TELVANE", again), plat::ERROR_SUCCESS);
  std::uint32_t d = 0;
  EXPECT_EQ(again.getDword("NUMBER", d), plat::ERROR_SUCCESS);
  EXPECT_EQ(d, 0xFFFFFFFFu);
  // The hive file keeps the key path in the case it was created with, written as a bracketed
  // header line.
  EXPECT_NE(zantest::readFile(hiveFile()).find("[SOFTWARE\\Vrk\\Telvane]\n"), std::string::npos);
}

TEST_F(Registry, QueryFollowsTheWin32Contract) {
  RegKey key;
  ASSERT_EQ(RegKey::create(RegHive::LocalMachine, "SOFTWARE\\Vrk\\Telvane", key), plat::ERROR_SUCCESS);
  ASSERT_EQ(key.setString("InstallPath", "/opt/x"), plat::ERROR_SUCCESS);
  ASSERT_EQ(key.setDword("Count", 5), plat::ERROR_SUCCESS);

  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // Size query: the string with its terminator.
  EXPECT_EQ(key.queryValue("InstallPath", &type, nullptr, &size), plat::ERROR_SUCCESS);
  EXPECT_EQ(type, plat::REG_SZ);
  EXPECT_EQ(size, 7u);

  char small[6] = {};
  size = sizeof small;
  EXPECT_EQ(key.queryValue("InstallPath", &type, small, &size), plat::ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);

  char exact[7];
  size = sizeof exact;
  EXPECT_EQ(key.queryValue("InstallPath", &type, exact, &size), plat::ERROR_SUCCESS);
  EXPECT_STREQ(exact, "/opt/x");

  EXPECT_EQ(key.queryValue("Missing", &type, nullptr, &size), plat::ERROR_FILE_NOT_FOUND);
  // A data buffer without a size pointer is rejected rather than written.
  EXPECT_EQ(key.queryValue("InstallPath", &type, exact, nullptr), plat::ERROR_INVALID_PARAMETER);

  std::uint32_t d = 0;
  std::string s;
  // The typed getters refuse a value of the other type rather than converting it.
  EXPECT_EQ(key.getDword("InstallPath", d), plat::ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(key.getString("Count", s), plat::ERROR_UNSUPPORTED_TYPE);

  RegKey missing;
  EXPECT_EQ(RegKey::open(RegHive::LocalMachine, "SOFTWARE\\Vrk\\Nothing", missing), plat::ERROR_FILE_NOT_FOUND);
  // A failed open leaves the handle closed, and any call on it returns ERROR_INVALID_HANDLE.
  EXPECT_FALSE(missing.isOpen());
  // The other hive is a store of its own.
  EXPECT_EQ(RegKey::open(RegHive::CurrentUser, "SOFTWARE\\Vrk\\Telvane", missing), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.getString("x", s), plat::ERROR_INVALID_HANDLE);
}

TEST_F(Registry, NothingStoredMeansNotFound) {
  // Neither the folder nor a hive exists yet.
  RegKey key;
  EXPECT_EQ(RegKey::open(RegHive::LocalMachine, "SOFTWARE", key), plat::ERROR_FILE_NOT_FOUND);
  // A failed open creates nothing on disk, not even the root folder.
  EXPECT_EQ(::access(root().c_str(), F_OK), -1);
}

TEST_F(Registry, KeysNestEnumerateAndDelete) {
  RegKey base;
  ASSERT_EQ(RegKey::create(RegHive::LocalMachine, "SOFTWARE\\Vrk\\Telvane", base), plat::ERROR_SUCCESS);
  RegKey trace;
  ASSERT_EQ(base.createSubKey("Trace", trace), plat::ERROR_SUCCESS);
  RegKey drivers;
  // A backslash path creates the intermediate key Drivers as well as Datatac.
  ASSERT_EQ(base.createSubKey("Drivers\\Datatac", drivers), plat::ERROR_SUCCESS);
  ASSERT_EQ(drivers.setString("DLLName", "zanmobdt.dll"), plat::ERROR_SUCCESS);
  ASSERT_EQ(base.setString("lang", "de"), plat::ERROR_SUCCESS);
  ASSERT_EQ(base.setString("Folder", "x"), plat::ERROR_SUCCESS);

  // Ancestors exist once a descendant does.
  RegKey vrk;
  EXPECT_EQ(RegKey::open(RegHive::LocalMachine, "SOFTWARE\\Vrk", vrk), plat::ERROR_SUCCESS);

  std::vector<std::string> subs;
  std::string name;
  for (std::uint32_t i = 0; base.enumSubKey(i, name) == plat::ERROR_SUCCESS; ++i) subs.push_back(name);
  // Enumeration follows creation order, not sorted order, and lists only direct children, so
  // Datatac does not appear.
  EXPECT_EQ(subs, (std::vector<std::string>{"Trace", "Drivers"}));
  std::vector<std::string> values;
  for (std::uint32_t i = 0; base.enumValue(i, name) == plat::ERROR_SUCCESS; ++i) values.push_back(name);
  EXPECT_EQ(values, (std::vector<std::string>{"lang", "Folder"}));
  EXPECT_EQ(base.enumValue(2, name), plat::ERROR_NO_MORE_ITEMS);

  // Deletion matches names case-insensitively, so "LANG" removes "lang" and a second delete finds
  // nothing.
  EXPECT_EQ(base.deleteValue("LANG"), plat::ERROR_SUCCESS);
  EXPECT_EQ(base.deleteValue("lang"), plat::ERROR_FILE_NOT_FOUND);
  // A key with subkeys is not deleted by deleteSubKey, only by deleteTree.
  EXPECT_EQ(base.deleteSubKey("Drivers"), plat::ERROR_ACCESS_DENIED);
  EXPECT_EQ(base.deleteSubKey("Trace"), plat::ERROR_SUCCESS);
  EXPECT_EQ(base.deleteTree("drivers"), plat::ERROR_SUCCESS);
  EXPECT_EQ(base.deleteTree("drivers"), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(base.enumSubKey(0, name), plat::ERROR_NO_MORE_ITEMS);
  // A handle to a deleted key finds nothing and cannot write.
  EXPECT_EQ(drivers.getString("DLLName", name), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(drivers.setString("DLLName", "x"), plat::ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, RefusesHivesOthersCanWrite) {
  RegKey key;
  ASSERT_EQ(RegKey::create(RegHive::LocalMachine, "SOFTWARE\\Vrk\\Telvane", key), plat::ERROR_SUCCESS);
  ASSERT_EQ(key.setString("InstallPath", "/opt/x"), plat::ERROR_SUCCESS);
  struct stat st{};
  ASSERT_EQ(::stat(hiveFile().c_str(), &st), 0);
  // The store creates the hive with mode 0600 and the folder with mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string s;
  struct Case {
    const char* what;
    std::string path;
    mode_t mode;
  };
  const Case cases[] = {
      {"group-writable hive", hiveFile(), 0620},
      {"world-writable hive", hiveFile(), 0606},
      {"world-writable folder", root(), 0707},
  };
  // Each case loosens one mode, expects a new open, a read and a write through the already-open
  // key all to be refused, then restores the mode. The permission check therefore runs on each
  // access, not only at open.
  for (const auto& c : cases) {
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    mode_t old = st.st_mode & 0777;
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    RegKey k;
    EXPECT_EQ(RegKey::open(RegHive::LocalMachine, "SOFTWARE\\Vrk\\Telvane", k), plat::ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(key.getString("InstallPath", s), plat::ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(key.setString("InstallPath", "/evil"), plat::ERROR_ACCESS_DENIED) << c.what;
    ASSERT_EQ(::chmod(c.path.c_str(), old), 0);
  }
  // A hive that is a link to a file elsewhere is refused too.
  std::string elsewhere = dir_ / "elsewhere.hive";
  ASSERT_EQ(::rename(hiveFile().c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), hiveFile().c_str()), 0);
  // Once the real file is moved back in place of the link, the same handle reads normally again.
  EXPECT_EQ(key.getString("InstallPath", s), plat::ERROR_ACCESS_DENIED);
  ASSERT_EQ(::unlink(hiveFile().c_str()), 0);
  ASSERT_EQ(::rename(elsewhere.c_str(), hiveFile().c_str()), 0);
  EXPECT_EQ(key.getString("InstallPath", s), plat::ERROR_SUCCESS);
  EXPECT_EQ(s, "/opt/x");
}

TEST_F(Registry, MalformedHiveIsRefusedAndKept) {
  RegKey key;
  ASSERT_EQ(RegKey::create(RegHive::LocalMachine, "SOFTWARE\\Vrk\\Telvane", key), plat::ERROR_SUCCESS);
  const char* bad[] = {
      "[SOFTWARE]\nname=weird:1\n",
      "[SOFTWARE]\nname=dword:123\n",
      "[SOFTWARE]\nname=hex:0g\n",
      "[SOFTWARE]\nname=sz:%4\n",
      "[SOFTWARE\nname=sz:x\n",
      "[SOFTWARE]\nnoequals\n",
  };
  // Cases: an unknown type, a dword shorter than the eight hex digits of the valid form, a bad hex
  // digit, a cut-off percent escape, an unclosed bracket, and a line without '='. Each must be
  // refused by both open and write, and the file must be left byte for byte as it was.
  for (const char* text : bad) {
    zantest::writeFile(hiveFile(), text);
    ::chmod(hiveFile().c_str(), 0600);
    std::string s;
    RegKey k;
    EXPECT_EQ(RegKey::open(RegHive::LocalMachine, "SOFTWARE", k), plat::ERROR_BAD_FORMAT) << text;
    EXPECT_EQ(key.setString("x", "y"), plat::ERROR_BAD_FORMAT) << text;
    EXPECT_EQ(zantest::readFile(hiveFile()), text);
  }
  // Comments, blank lines and CRLF line ends are fine.
  zantest::writeFile(hiveFile(),
                     "; note\r\n\r\n[SOFTWARE\\Vrk\\Telvane]\r\nInstallPath=sz:/opt/a%3Db\r\n@=dword:0000002A\r\n");
  std::string s;
  EXPECT_EQ(key.getString("InstallPath", s), plat::ERROR_SUCCESS);
  EXPECT_EQ(s, "/opt/a=b");
  std::uint32_t d = 0;
  EXPECT_EQ(key.getDword("", d), plat::ERROR_SUCCESS);
  EXPECT_EQ(d, 42u);
}

TEST_F(Registry, RootComesFromOverrideThenEnvironment) {
  // The order is the explicit override first, then ZAN_REGISTRY_ROOT, then a fallback path
  // containing "/zandor/registry". Setting "" clears the override.
  EXPECT_EQ(plat::registryRoot(), root());
  plat::setRegistryRoot("");
  ::setenv("ZAN_REGISTRY_ROOT", (dir_ / "env").c_str(), 1);
  EXPECT_EQ(plat::registryRoot(), dir_ / "env");
  ::unsetenv("ZAN_REGISTRY_ROOT");
  std::string fallback = plat::registryRoot();
  EXPECT_NE(fallback.find("/zandor/registry"), std::string::npos) << fallback;
}

// Writers in several threads and several processes at once: each
// read-modify-write is whole, so no value is lost.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  // Three processes and four threads each write 20 values under distinct names, giving 140 in all.
  // Any lost update shows up as a lower count.
  constexpr int kProcesses = 3;
  constexpr int kThreads = 4;
  constexpr int kValues = 20;
  {
    // Created before forking, so every writer only opens the key and none races to create it.
    RegKey key;
    ASSERT_EQ(RegKey::create(RegHive::LocalMachine, "SOFTWARE\\Load", key), plat::ERROR_SUCCESS);
  }
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RegKey key;
      // The child reports through its exit status instead of gtest assertions. _exit skips the
      // static destructors and atexit handlers of the copied parent state.
      int failures = RegKey::open(RegHive::LocalMachine, "SOFTWARE\\Load", key) != plat::ERROR_SUCCESS;
      for (int i = 0; i < kValues; ++i)
        failures += key.setDword("p" + std::to_string(p) + "_" + std::to_string(i), i) != plat::ERROR_SUCCESS;
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      RegKey key;
      ASSERT_EQ(RegKey::open(RegHive::LocalMachine, "SOFTWARE\\Load", key), plat::ERROR_SUCCESS);
      for (int i = 0; i < kValues; ++i)
        ASSERT_EQ(key.setDword("t" + std::to_string(t) + "_" + std::to_string(i), i), plat::ERROR_SUCCESS);
    });
  }
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegKey key;
  ASSERT_EQ(RegKey::open(RegHive::LocalMachine, "SOFTWARE\\Load", key), plat::ERROR_SUCCESS);
  std::string name;
  std::uint32_t count = 0;
  while (key.enumValue(count, name) == plat::ERROR_SUCCESS) ++count;
  EXPECT_EQ(count, static_cast<std::uint32_t>((kProcesses + kThreads) * kValues));
  for (int t = 0; t < kThreads; ++t) {
    std::uint32_t d = 0;
    EXPECT_EQ(key.getDword("t" + std::to_string(t) + "_" + std::to_string(kValues - 1), d), plat::ERROR_SUCCESS);
    EXPECT_EQ(d, static_cast<std::uint32_t>(kValues - 1));
  }
}

}  // namespace
