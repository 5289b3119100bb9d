// The store against a damaged file, a full disk and a list far larger than
// a handful of connections: nothing it cannot read is lost, no process dies
// for want of disk space, and each refusal is said.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "../src/config/profile.h"
#include "configtestutil.h"
#include "zan/zanconfig.h"
#include "zantest/child_body.h"
#include "zantest/eventually.h"
#include "zantest/small_disk.h"
#include "zantest/thread_state.h"

namespace {

namespace fs = std::filesystem;

// Bytes of no line format: no line end, '=', bracket or comment mark, so
// that each run of them is a line the store cannot read.
std::string junk(std::size_t n, unsigned seed) {
  std::mt19937 pick(seed);
  std::string out;
  while (out.size() < n) {
    const char c = static_cast<char>(pick() % 256);
    if (c == '\n' || c == '=' || c == '[' || c == ']' || c == '#' || c == ';') continue;
    out += c;
    if (out.size() % 97 == 0) out += "\n";
  }
  return out + "\n";
}

TEST_F(ConfigTest, LinesTheStoreCannotReadAreWrittenBackAsTheyCame) {
  struct Case {
    const char* what;
    std::string before;  // the file's text around the section the change goes to
    std::string after;
    std::size_t unreadable;
  };
  const Case cases[] = {
      {"a section line without its bracket", "[A]\r\nX=1\r\n[Broken\r\nY=2\r\n", "", 1},
      {"binary junk", "[A]\r\nX=1\r\n" + junk(2048, 7), "[B]\r\nZ=3\r\n", 22},
      {"a 100 kB value", "[A]\r\nBig=" + std::string(100000, 'v') + "\r\n", "", 0},
      {"keys before any section", "Orphan=1\r\n  stray words\t\r\n#note\r\nKey=after the note\n", "", 3},
      {"a line without '='", "[A]\r\nNoEquals\r\n   indented words  \n", "", 2},
  };
  for (const auto& c : cases) {
    write("ZANDOR.INI", c.before + "[S]\r\nOld=1\r\n" + c.after);
    {
      ZANConfig config(plat::utf8ToUtf16(path("ZANDOR.INI")).c_str());
      const std::string said = config.UnreadableLines();
      if (c.unreadable == 0) {
        EXPECT_EQ(said, "") << c.what;
      } else {
        EXPECT_NE(said.find(std::to_string(c.unreadable) + (c.unreadable == 1 ? " line " : " lines ")),
                  std::string::npos) << c.what << ": " << said;
        EXPECT_NE(said.find("kept as they are"), std::string::npos) << said;
        EXPECT_NE(said.find(path("ZANDOR.INI")), std::string::npos) << said;
      }
      config.SetSection(u"S");
      ASSERT_EQ(config.SetString(u"New", u"2"), ZANCFG_OK) << c.what;
    }
    EXPECT_EQ(read("ZANDOR.INI"), c.before + "[S]\r\nOld=1\r\nNew=2\r\n" + c.after) << c.what;
  }
}

// A thousand connections with the names and keys people give them make a
// file several times the size the image once held; it loads whole.
TEST_F(ConfigTest, AThousandConnectionsLoadWhole) {
  std::string text = "[ZANDOR]\r\nUserAuthorityLevel=1\r\n";
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "Office VPN via mobile data, site " + std::to_string(i);
    text += "[" + name + "]\r\nSectionType=CONNECTION\r\nEncryption=1\r\nPreferredInterface=Interface of " + name +
            "\r\nBackup=Office VPN via mobile data, site " + std::to_string((i + 1) % 1000) + "\r\n";
  }
  ASSERT_GT(text.size(), 150000u);
  write("ZANDOR.INI", text);
  ZANConfig config(plat::utf8ToUtf16(path("ZANDOR.INI")).c_str());
  config.SetSection(u"ZANDOR");
  std::uint16_t level = 0;
  ASSERT_EQ(config.GetValue(u"UserAuthorityLevel", level), ZANCFG_OK) << ZANConfigProblem();
  std::u16string names(200000, u'\0');
  std::uint32_t size = static_cast<std::uint32_t>(names.size() * 2);
  ASSERT_EQ(config.EnumSections(names.data(), size), ZANCFG_OK);
  EXPECT_NE(names.find(u"Office VPN via mobile data, site 999"), std::u16string::npos);
  config.SetSection(u"Office VPN via mobile data, site 999");
  ASSERT_EQ(config.SetString(u"HasShortcut", u"1"), ZANCFG_OK);
}

// On a disk that fills up, every change is refused with the reason while
// reading goes on, nothing of its own is left beside the file (but the
// writers' lock file, which takes no space), and the file keeps its text:
// no process dies of a bus error.
TEST_F(ConfigTest, AFullDiskIsRefusedAndSaid) {
  const std::string disk = dir_ + "/disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  zantest::onSmallDisk(disk, 256 * 1024, [&] {
    const std::string file = disk + "/ZANDOR.INI";
    const std::u16string wide = plat::utf8ToUtf16(file);
    std::string text = "[S]\r\nOld=1\r\n";
    for (int i = 0; i < 400; ++i) text += "Key" + std::to_string(i) + "=a value of some length\r\n";
    zantest::writeFile(file, text);
    auto ours = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(disk)) {
        const std::string name = e.path().filename();
        if (name != "ZANDOR.INI" && name != ".filler" && name != ".ZANDOR.INI.lock") names.push_back(name);
      }
      return names;
    };
    auto saidFull = [](const std::string& said) {
      return said.find("disk is full") != std::string::npos ||
             said.find("No space left on device") != std::string::npos;
    };
    {
      // Full before anyone opens: reading needs no room and is served; a
      // change is refused, with the reason.
      ASSERT_TRUE(zantest::fillDisk(disk, 0));
      ZANConfig reader(wide.c_str());
      reader.SetSection(u"S");
      std::uint32_t v = 0;
      EXPECT_EQ(reader.GetValue(u"Old", v), ZANCFG_OK) << ZANConfigProblem();
      EXPECT_EQ(v, 1u);
      char16_t keys[16384];
      std::uint32_t size = 16384;
      EXPECT_EQ(reader.GetString(nullptr, keys, size), ZANCFG_OK);
      EXPECT_NE(std::u16string(keys).find(u"Key399|"), std::u16string::npos);
      EXPECT_EQ(reader.SetString(u"New", u"2"), ZANCFG_NOT_FOUND);
      EXPECT_TRUE(saidFull(ZANConfigProblem())) << ZANConfigProblem();
    }
    EXPECT_EQ(ours(), std::vector<std::string>{});
    EXPECT_EQ(zantest::readFile(file), text);
    // Room for the image's first text only: a change has no room for its
    // new text and is refused; what was there is still read.
    ASSERT_EQ(unlink((disk + "/.filler").c_str()), 0);
    ASSERT_TRUE(zantest::fillDisk(disk, text.size() + 16384));
    {
      ZANConfig holder(wide.c_str());
      holder.SetSection(u"S");
      ASSERT_TRUE(zantest::fillDisk(disk, 0, ".filler2"));
      EXPECT_EQ(holder.SetString(u"New", u"2"), ZANCFG_NOT_FOUND);
      EXPECT_TRUE(saidFull(ZANConfigProblem())) << ZANConfigProblem();
      std::uint32_t v = 0;
      EXPECT_EQ(holder.GetValue(u"Old", v), ZANCFG_OK);
      EXPECT_EQ(v, 1u);
      // Room for both halves but not for the new file of the write-back:
      // the change is in the image, and its write-back fails and says so.
      ASSERT_EQ(unlink((disk + "/.filler2").c_str()), 0);
      ASSERT_TRUE(zantest::fillDisk(disk, text.size() + 16384));
      EXPECT_EQ(holder.SetString(u"New", u"2"), ZANCFG_OK) << ZANConfigProblem();
      ASSERT_TRUE(zantest::fillDisk(disk, 0, ".filler2"));
    }
    EXPECT_TRUE(saidFull(ZANConfigProblem())) << ZANConfigProblem();
    EXPECT_EQ(zantest::readFile(file), text);
    std::vector<std::string> left = ours();
    left.erase(std::remove(left.begin(), left.end(), ".filler2"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{});
  });
}

// A process whose file-size limit is below what the shared image would
// once have taken is served all the same; one whose limit the store
// really reaches is told so, and never dies of SIGXFSZ. Nothing of the
// store's is left beside the file but its lock file.
TEST_F(ConfigTest, AFileSizeLimitIsAnErrorNeverASignal) {
  std::string text = "[S]\r\nOld=1\r\n";
  for (int i = 0; text.size() < 98000; ++i) text += "Key" + std::to_string(i) + "=a value of some length\r\n";
  struct Case {
    const char* what;
    rlim_t limit;
    bool changed;
  };
  const Case cases[] = {{"1 MiB", 1 << 20, true}, {"64 KiB", 64 << 10, false}};
  for (const auto& c : cases) {
    write("ZANDOR.INI", text);
    const std::string file = path("ZANDOR.INI");
    zantest::runInChild(
        "file-size limit", "", [&] {
          // The trace library's log, shared by every test of this build, may
          // be past the limit already; a failure the store logs would then
          // end the child on the log's write. Ignored, the signal makes that
          // write fail instead. The store itself checks the limit first and
          // says so: that is what the cases check.
          signal(SIGXFSZ, SIG_IGN);
          const struct rlimit limit {c.limit, c.limit};
          return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::string("setrlimit failed");
        },
        [&] {
          ZANConfig config(plat::utf8ToUtf16(file).c_str());
          config.SetSection(u"S");
          std::uint32_t v = 0;
          EXPECT_EQ(config.GetValue(u"Old", v), ZANCFG_OK) << c.what << ": " << ZANConfigProblem();
          EXPECT_EQ(v, 1u) << c.what;
          if (c.changed) {
            EXPECT_EQ(config.SetString(u"New", u"2"), ZANCFG_OK) << c.what << ": " << ZANConfigProblem();
          } else {
            EXPECT_NE(config.SetString(u"New", u"2"), ZANCFG_OK) << c.what;
            EXPECT_NE(ZANConfigProblem().find("file-size limit"), std::string::npos) << ZANConfigProblem();
          }
        },
        60000);
    const std::string after = read("ZANDOR.INI");
    EXPECT_EQ(after.find("New=2") != std::string::npos, c.changed) << c.what;
    EXPECT_EQ(after.find("Key1=a value"), text.find("Key1=a value")) << c.what;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (name != "ZANDOR.INI" && name != ".ZANDOR.INI.lock" && name != "run") left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << c.what;
  }
}

// A writer takes the file's lock several times for each change. One that
// lets it go while another waits cannot take it straight back: the one
// waiting goes first, every time, so no writer is passed over round after
// round.
TEST_F(ConfigTest, AWriterThatLetsTheLockGoCannotTakeItBackAheadOfOneWaiting) {
  write("ZANDOR.INI", "[S]\r\n");
  ProfileFileLock first(path("ZANDOR.INI"));
  ProfileFileLock second(path("ZANDOR.INI"));
  for (int round = 0; round < 20; ++round) {
    std::mutex m;
    std::string order;
    first.take();
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
      tid = zantest::currentThreadTid();
      second.take();
      {
        std::lock_guard<std::mutex> g(m);
        order += 'W';
      }
      second.drop();
    });
    ASSERT_TRUE(zantest::eventually([&] { return tid != 0 && zantest::threadWaits(tid); }));
    first.drop();
    first.take();
    {
      std::lock_guard<std::mutex> g(m);
      order += 'R';
    }
    first.drop();
    waiter.join();
    EXPECT_EQ(order, "WR") << "round " << round;
  }
}

TEST(ProfileAccessTable, WhoMayWriteTheFileMayWriteTheFolder) {
  constexpr std::uint32_t kRoot = 0, kUser = 1000, kOther = 1001, kGroup = 50, kGroup2 = 51;
  struct Case {
    const char* what;
    ProfileAccess access;
    bool shared;
  };
  const Case cases[] = {
      {"root's file in root's folder", {kRoot, kRoot, 0644, kRoot, kRoot, 0755, false}, true},
      {"a user's file in the user's folder", {kUser, kUser, 0600, kUser, kUser, 0700, false}, true},
      {"a user's file in root's folder", {kUser, kUser, 0600, kRoot, kRoot, 0755, false}, false},
      {"group-writable file, folder of the same group", {kRoot, kGroup, 0660, kRoot, kGroup, 0770, false}, true},
      {"group-writable file, folder not group-writable", {kRoot, kGroup, 0660, kRoot, kGroup, 0750, false}, false},
      {"group-writable file, folder of another group", {kRoot, kGroup, 0660, kRoot, kGroup2, 0770, false}, false},
      {"file open to all, folder not", {kRoot, kRoot, 0666, kRoot, kRoot, 0755, false}, false},
      {"file open to all, folder open to all", {kRoot, kRoot, 0666, kRoot, kRoot, 0777, false}, true},
      {"sticky folder", {kUser, kUser, 0600, kRoot, kRoot, 01777, false}, false},
      {"an access list", {kRoot, kRoot, 0644, kRoot, kRoot, 0755, true}, false},
      {"read-only file", {kOther, kGroup, 0444, kRoot, kRoot, 0755, false}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(everyWriterMayWriteTheFolder(c.access), c.shared) << c.what;
}

}  // namespace
