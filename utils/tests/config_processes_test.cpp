// The configuration store between real processes: concurrent writers, in
// different environments and as different users, a process killed while it
// owns the mutex, while it changes the image, or during write-back, and the
// image's lifetime when its holders die.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "../src/config/profile.h"
#include "configtestutil.h"
#include "plat/namedmutex.h"
#include "plat/winconst.h"
#include "zan/zanconfig.h"
#include "zantest/child_body.h"
#include "zantest/eventually.h"

extern char** environ;

namespace {

// Environment changes for a helper: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class Helper {
 public:
  Helper(const std::vector<std::string>& args, const std::string& runtimeDir)
      : Helper(args, EnvChanges{{"ZAN_RUNTIME_DIR", runtimeDir}}) {}
  Helper(const std::vector<std::string>& args, const EnvChanges& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> argStore{std::string(ZAN_TEST_BIN_DIR) + "/config_helper"};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (const auto& [name, value] : env) {
      if (value) envStore.push_back(name + "=" + *value);
    }
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (env.count(std::string(entry.substr(0, entry.find('=')))) == 0) envStore.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Helper() {
    kill();
    if (out_ >= 0) close(out_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // The helper's next line, or "" when it ends or says nothing for a long
  // time (a generous bound: this only guards against a hang).
  std::string readLine() {
    std::string line;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return "";
      char c = 0;
      if (read(out_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line += c;
    }
  }
  int wait() {
    int status = 0;
    if (pid_ < 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Its exit code, or -2 when it is still running after ms.
  int waitWithin(int ms) {
    int status = 0;
    pid_t done = 0;
    zantest::eventually([&] { return (done = waitpid(pid_, &status, WNOHANG)) != 0; }, ms);
    if (done != pid_) return -2;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // How it ended: 128 + SIGKILL when the kill ended it, its exit code when
  // it had ended before; -1 when it was already waited for.
  int kill() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGKILL);
    return wait();
  }
  // Whatever the helper wrote since the last call, as whole lines; false
  // once it closed its output. Only after poll found its output readable,
  // or after it ended: then it cannot block.
  bool takeLines(std::vector<std::string>& lines) {
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
      lines.push_back(pending_.substr(0, nl));
    }
    return true;
  }
  int output() const { return out_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

class ConfigProcesses : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    write("ZANDOR.INI", "[Shared]\nOld=1\n");
    file_ = path("ZANDOR.INI");
  }
  std::string runtime() const { return dir_ + "/run"; }
  std::string file_;
};

std::set<std::string> keysOf(const std::u16string& file, const char16_t* section);

std::set<std::string> expectedKeys(int processes, int keys) {
  std::set<std::string> expected{"Old"};
  for (int p = 0; p < processes; ++p) {
    for (int k = 0; k < keys; ++k) expected.insert("P" + std::to_string(p) + "_" + std::to_string(k));
  }
  return expected;
}

std::set<std::string> keysOf(const std::u16string& file, const char16_t* section) {
  ZANConfig c(file.c_str());
  c.SetSection(section);
  char16_t keys[16384];
  std::uint32_t size = 16384;
  EXPECT_EQ(c.GetString(nullptr, keys, size), ZANCFG_OK);
  std::set<std::string> out;
  std::string all = plat::utf16ToUtf8(keys);
  for (std::size_t start = 0, bar; (bar = all.find('|', start)) != std::string::npos; start = bar + 1) {
    out.insert(all.substr(start, bar - start));
  }
  return out;
}

TEST_F(ConfigProcesses, ConcurrentWritersKeepEveryKey) {
  constexpr int kProcesses = 8;
  constexpr int kKeys = 15;
  std::vector<std::unique_ptr<Helper>> helpers;
  for (int p = 0; p < kProcesses; ++p) {
    helpers.push_back(std::make_unique<Helper>(
        std::vector<std::string>{"write", file_, "Shared", "P" + std::to_string(p), std::to_string(kKeys)},
        runtime()));
  }
  for (auto& h : helpers) EXPECT_EQ(h->wait(), 0);
  std::set<std::string> expected{"Old"};
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeys; ++k) expected.insert("P" + std::to_string(p) + "_" + std::to_string(k));
  }
  // Every key is in the file itself, not only in an image.
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file_), u"Shared"), expected);
  std::string text = read("ZANDOR.INI");
  for (const auto& k : expected) EXPECT_NE(text.find(k + "="), std::string::npos) << k;
}

TEST_F(ConfigProcesses, AKilledOwnerOfTheMutexHoldsUpNoOne) {
  Helper holder({"hold", file_}, runtime());
  ASSERT_EQ(holder.readLine(), "held");
  Helper writer({"write", file_, "Shared", "W", "3"}, runtime());
  // The writer cannot get in while the holder lives.
  auto probe = plat::NamedMutex::open(profileHome(file_.c_str()).place, "ZANCFG_MUTEX");
  EXPECT_EQ(probe->wait(0), plat::WAIT_TIMEOUT);
  holder.kill();
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file_), u"Shared"), (std::set<std::string>{"Old", "W_0", "W_1", "W_2"}));
}

TEST_F(ConfigProcesses, AWriterKilledDuringWriteBackLeavesAWholeFile) {
  const std::string before = read("ZANDOR.INI");
  ZANConfig holder(plat::utf8ToUtf16(file_).c_str());  // keeps the image alive
  Helper writer({"set-and-write-back", file_, "Shared", "New", "2"}, runtime());
  ASSERT_EQ(writer.readLine(), "writing");
  writer.kill();
  EXPECT_EQ(read("ZANDOR.INI"), before);
  // The mutex was abandoned, not lost; the change lives on in the image and
  // the next close writes it, and the half-written file is cleared away.
  holder.SetSection(u"Shared");
  char16_t value[8];
  std::uint32_t size = 8;
  EXPECT_EQ(holder.GetString(u"New", value, size), ZANCFG_OK);
  EXPECT_EQ(std::u16string(value), u"2");
  ASSERT_EQ(holder.SetString(u"Mine", u"3"), ZANCFG_OK);
}

TEST_F(ConfigProcesses, AfterTheWriteBackFileIsWholeAndAlone) {
  {
    ZANConfig holder(plat::utf8ToUtf16(file_).c_str());
    Helper writer({"set-and-write-back", file_, "Shared", "New", "2"}, runtime());
    ASSERT_EQ(writer.readLine(), "writing");
    writer.kill();
    holder.SetSection(u"Shared");
    ASSERT_EQ(holder.SetString(u"Mine", u"3"), ZANCFG_OK);
  }
  EXPECT_EQ(read("ZANDOR.INI"), "[Shared]\r\nOld=1\r\nNew=2\r\nMine=3\r\n");
  // The writers' lock file stays with the file; nothing else does.
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    if (e.path().filename() != "run") entries.insert(e.path().filename());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"ZANDOR.INI", ".ZANDOR.INI.lock"}));
}

TEST_F(ConfigProcesses, AnImageDiesWithItsLastHolder) {
  {
    Helper lone({"set-and-wait", file_, "Shared", "Lost", "1"}, runtime());
    ASSERT_EQ(lone.readLine(), "set");
  }  // killed before any close: its change was only in the image
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file_), u"Shared"), (std::set<std::string>{"Old"}));
  EXPECT_EQ(read("ZANDOR.INI"), "[Shared]\nOld=1\n");

  // With another holder alive the image, and the change, outlive the crash.
  ZANConfig holder(plat::utf8ToUtf16(file_).c_str());
  {
    Helper shared({"set-and-wait", file_, "Shared", "Kept", "1"}, runtime());
    ASSERT_EQ(shared.readLine(), "set");
  }
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file_), u"Shared"), (std::set<std::string>{"Old", "Kept"}));
}

}  // namespace

namespace {

// Each helper sees other runtime folders: the one of the test, none but
// XDG_RUNTIME_DIR, another XDG_RUNTIME_DIR. They still take one mutex and
// work on one image, that of the file.
TEST_F(ConfigProcesses, WritersOfEveryEnvironmentShareEveryChange) {
  const EnvChanges envs[] = {
      {{"ZAN_RUNTIME_DIR", runtime()}},
      {{"ZAN_RUNTIME_DIR", std::nullopt}, {"XDG_RUNTIME_DIR", dir_ + "/xdg1"}},
      {{"ZAN_RUNTIME_DIR", std::nullopt}, {"XDG_RUNTIME_DIR", dir_ + "/xdg2"}},
      {{"ZAN_RUNTIME_DIR", dir_ + "/other"}, {"XDG_RUNTIME_DIR", std::nullopt}},
  };
  constexpr int kKeys = 15;
  std::vector<std::unique_ptr<Helper>> helpers;
  int p = 0;
  for (const auto& env : envs) {
    helpers.push_back(std::make_unique<Helper>(
        std::vector<std::string>{"write", file_, "Shared", "P" + std::to_string(p++), std::to_string(kKeys)}, env));
  }
  for (auto& h : helpers) EXPECT_EQ(h->wait(), 0);
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file_), u"Shared"), expectedKeys(p, kKeys));
}

// A file that root and the group "nogroup" may write: a process of each user
// shares every change, and the shared files beside it let in no one else.
TEST_F(ConfigProcesses, AnotherUserOfTheFilesGroupSharesEveryChange) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  constexpr gid_t kGroup = 65534;
  constexpr uid_t kUser = 65534;
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string shared = dir_ + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0770), 0);
  ASSERT_EQ(chown(shared.c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0770), 0);
  const std::string file = shared + "/ZANDOR.INI";
  std::rename(file_.c_str(), file.c_str());
  ASSERT_EQ(chown(file.c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(file.c_str(), 0660), 0);

  constexpr int kKeys = 15;
  const std::string keys = std::to_string(kKeys);
  Helper root({"write", file, "Shared", "P0", keys}, dir_ + "/run-root");
  Helper other({"--as", std::to_string(kUser), std::to_string(kGroup), "write", file, "Shared", "P1", keys},
               EnvChanges{{"ZAN_RUNTIME_DIR", shared + "/run-other"}, {"XDG_RUNTIME_DIR", std::nullopt}});
  // The image is held open throughout, so that every change meets the
  // others in it rather than only in the file.
  ZANConfig holder(plat::utf8ToUtf16(file).c_str());
  EXPECT_EQ(root.wait(), 0);
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file), u"Shared"), expectedKeys(2, kKeys));
  for (const auto& e : std::filesystem::directory_iterator(shared)) {
    struct stat st {};
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    if (!S_ISREG(st.st_mode)) continue;
    EXPECT_EQ(st.st_mode & 07, 0u) << e.path();
    EXPECT_EQ(st.st_gid, kGroup) << e.path();
  }
}

// A user who may write the file but not its folder: no new file can be
// made beside it, so the change is written into the file itself, under the
// writers' lock that a process that may write the folder made. A user who
// may write neither, or who finds no lock file and cannot make it, is
// refused the change at once, never told it was made.
TEST_F(ConfigProcesses, AWriterWhoCannotWriteTheFolderIsNeverToldALostChangeWasMade) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  struct Case {
    const char* name;
    mode_t mode;
    int exit;  // of the helper
    bool reached;
    bool openedByRoot;  // before the user: the lock file is there
  };
  const Case cases[] = {{"file writable", 0600, 0, true, true},
                        {"file writable, no lock file", 0600, 1, false, false},
                        {"file read-only", 0400, 1, false, true}};
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = dir_ + "/locked" + std::to_string(n++);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);  // root's: the user may not write it
    const std::string file = folder + "/ZANDOR.INI";
    ASSERT_EQ(std::rename(file_.c_str(), file.c_str()), 0);
    ASSERT_EQ(chown(file.c_str(), kUser, kGroup), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    const std::string run = dir_ + "/run-user" + std::to_string(n);
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    ASSERT_EQ(chown(run.c_str(), kUser, kGroup), 0);
    if (c.openedByRoot) ZANConfig(plat::utf8ToUtf16(file).c_str());
    Helper user({"--as", std::to_string(kUser), std::to_string(kGroup), "write", file, "Shared", "U", "2"},
                EnvChanges{{"ZAN_RUNTIME_DIR", run}, {"XDG_RUNTIME_DIR", std::nullopt}});
    EXPECT_EQ(user.wait(), c.exit) << c.name;
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("U_1=1") != std::string::npos, c.reached) << c.name << ": " << text;
    if (c.reached) {
      EXPECT_EQ(text, "[Shared]\r\nOld=1\r\nU_0=0\r\nU_1=1\r\n") << c.name;
    }
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser) << c.name;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    ASSERT_EQ(std::rename(file.c_str(), file_.c_str()), 0);
    write("ZANDOR.INI", "[Shared]\nOld=1\n");
  }
}

TEST_F(ConfigProcesses, AWriterKilledInTheMiddleOfAChangeLosesOnlyThatChange) {
  ZANConfig holder(plat::utf8ToUtf16(file_).c_str());
  holder.SetSection(u"Shared");
  ASSERT_EQ(holder.SetString(u"Mine", u"1"), ZANCFG_OK);  // in the image only
  Helper victim({"set-and-die-in-change", file_, "Shared", "Torn", "2"}, runtime());
  ASSERT_EQ(victim.readLine(), "changing");
  victim.kill();
  char16_t value[8];
  std::uint32_t size = 8;
  EXPECT_EQ(holder.GetString(u"Mine", value, size), ZANCFG_OK);
  size = 8;
  EXPECT_EQ(holder.GetString(u"Torn", value, size), ZANCFG_NOT_FOUND);
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file_), u"Shared"), (std::set<std::string>{"Old", "Mine"}));
  ASSERT_EQ(holder.SetString(u"After", u"3"), ZANCFG_OK);
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file_), u"Shared"), (std::set<std::string>{"Old", "Mine", "After"}));
}

// Eight writers count their own key up, one object per change, and each is
// killed and started again when it reaches given values. Every key ends at
// its last value in the file, and no living writer stood a second in a group
// that made no progress: a holder killed frees the mutex at once, it does
// not hold up the others for a time.
TEST_F(ConfigProcesses, EightWritersWithKillsKeepEveryLastValueAndNoneWaitsASecond) {
  constexpr int kWriters = 8;
#ifdef ZAN_SANITIZED
  // Each change is several times slower under a sanitizer, so a lone change
  // on a loaded machine may take a good part of a second.
  constexpr int kLast = 15;
  constexpr int kKillsEach = 1;
  constexpr long long kLongestStallMs = 3000;
#else
  constexpr int kLast = 40;
  constexpr int kKillsEach = 2;
  constexpr long long kLongestStallMs = 1000;
#endif
  // Where each writer is killed: values in the first half of its count, so
  // that it still runs when the test reads that it got there.
  std::mt19937 pick(31);
  std::vector<std::set<int>> killAt(kWriters);
  for (auto& at : killAt) {
    while (at.size() < std::size_t{kKillsEach}) at.insert(2 + static_cast<int>(pick() % (kLast / 2 - 2)));
  }
  auto start = [&](int w) {
    return std::make_unique<Helper>(
        std::vector<std::string>{"count-to", file_, "Shared", "K" + std::to_string(w), std::to_string(kLast)},
        runtime());
  };
  struct Change {
    long long began, ended;
  };
  std::vector<Change> changes;
  std::vector<int> reached(kWriters, -1);
  auto take = [&](int w, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      int n = -1;
      Change c{};
      ASSERT_EQ(std::sscanf(line.c_str(), "at %d %lld %lld", &n, &c.began, &c.ended), 3) << line;
      EXPECT_GT(n, reached[w]) << "writer " << w;
      reached[w] = n;
      changes.push_back(c);
    }
  };
  std::vector<std::unique_ptr<Helper>> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(start(w));
  std::vector<bool> done(kWriters, false);
  int kills = 0;
  for (int finished = 0; finished < kWriters;) {
    std::vector<pollfd> fds;
    std::vector<int> running;
    for (int w = 0; w < kWriters; ++w) {
      if (done[w]) continue;
      fds.push_back({writers[w]->output(), POLLIN, 0});
      running.push_back(w);
    }
    // A bound against a hang only: the writers make progress all the time.
    ASSERT_GT(poll(fds.data(), fds.size(), 30000), 0) << "no writer said anything for 30 s";
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int w = running[i];
      std::vector<std::string> lines;
      const bool open = writers[w]->takeLines(lines);
      take(w, lines);
      if (open) {
        if (killAt[w].empty() || reached[w] < *killAt[w].begin()) continue;
        killAt[w].erase(killAt[w].begin());
        kills += writers[w]->kill() == 128 + SIGKILL;
        // What it said before it died is still in the pipe.
        for (lines.clear(); writers[w]->takeLines(lines); lines.clear()) take(w, lines);
        writers[w] = start(w);
        continue;
      }
      ASSERT_EQ(writers[w]->wait(), 0) << "writer " << w;
      done[w] = true;
      ++finished;
    }
  }
  EXPECT_EQ(kills, kWriters * kKillsEach);
  // The time of each change during which no other change ended: waits behind
  // living holders that made progress do not count, a stall of the whole
  // group does.
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.ended < b.ended; });
  long long longestStall = 0;
  long long lastEnded = 0;
  for (const auto& c : changes) {
    longestStall = std::max(longestStall, c.ended - std::max(c.began, lastEnded));
    lastEnded = c.ended;
  }
  EXPECT_LT(longestStall / 1000000, kLongestStallMs);
  ZANConfig check(plat::utf8ToUtf16(file_).c_str());
  check.SetSection(u"Shared");
  for (int w = 0; w < kWriters; ++w) {
    std::int32_t value = -1;
    EXPECT_EQ(check.GetValue(plat::utf8ToUtf16("K" + std::to_string(w)).c_str(), value), ZANCFG_OK);
    EXPECT_EQ(value, kLast) << "K" << w;
  }
  // The file itself, parsed afresh, holds the same.
  const auto sections = parseProfileText(read("ZANDOR.INI"));
  ASSERT_EQ(sections.size(), 1u);
  std::map<std::u16string, std::u16string> inFile;
  for (const auto& e : sections[0].entries) inFile[e.key] = e.value;
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(inFile[plat::utf8ToUtf16("K" + std::to_string(w))], plat::utf8ToUtf16(std::to_string(kLast)));
}

// Root and another user change one file that both may write, the other
// user through the file's mode only (the folder is root's): they take one
// lock and see each other's changes, so no change is lost, and the file's
// mode and owner stay as they were.
TEST_F(ConfigProcesses, WritersThatCannotShareAnImageLoseNoChange) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string folder = dir_ + "/rootfolder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string file = folder + "/ZANDOR.INI";
  const std::string userRun = dir_ + "/run-user";
  ASSERT_EQ(mkdir(userRun.c_str(), 0700), 0);
  ASSERT_EQ(chown(userRun.c_str(), kUser, kGroup), 0);
  struct Case {
    const char* what;
    mode_t mode;
    gid_t group;
  };
  const Case cases[] = {{"open to all", 0666, 0}, {"the user's group may write", 0660, kGroup}};
  constexpr int kKeys = 30;
  for (const auto& c : cases) {
    zantest::writeFile(file, "[Shared]\r\nOld=1\r\n");
    ASSERT_EQ(chown(file.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    // Root makes the writers' lock file, which the user may not make.
    ZANConfig(plat::utf8ToUtf16(file).c_str());
    const std::string keys = std::to_string(kKeys);
    Helper root({"write", file, "Shared", "P0", keys}, runtime());
    Helper other({"--as", std::to_string(kUser), std::to_string(kGroup), "write", file, "Shared", "P1", keys},
                 EnvChanges{{"ZAN_RUNTIME_DIR", userRun}, {"XDG_RUNTIME_DIR", std::nullopt}});
    EXPECT_EQ(root.wait(), 0) << c.what;
    EXPECT_EQ(other.wait(), 0) << c.what;
    const auto sections = parseProfileText(readFile(file));
    std::set<std::string> inFile;
    for (const auto& s : sections) {
      for (const auto& e : s.entries) inFile.insert(plat::utf16ToUtf8(e.key));
    }
    EXPECT_EQ(inFile, expectedKeys(2, kKeys)) << c.what;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.what;
    EXPECT_EQ(st.st_uid, 0u) << c.what;
    EXPECT_EQ(st.st_gid, c.group) << c.what;
  }
}

// A writer killed in its write-back leaves its new file beside the
// configuration; the next process to open the file clears it away, whether
// the image outlived the killed writer or not, even when it only reads.
TEST_F(ConfigProcesses, TheNextOpenerClearsAKilledWriteBacksLeftover) {
  for (const bool imageHeld : {true, false}) {
    std::unique_ptr<ZANConfig> holder;
    if (imageHeld) holder = std::make_unique<ZANConfig>(plat::utf8ToUtf16(file_).c_str());
    {
      Helper writer({"set-and-write-back", file_, "Shared", "New", imageHeld ? "2" : "3"}, runtime());
      ASSERT_EQ(writer.readLine(), "writing");
      writer.kill();
    }
    auto leftovers = [&] {
      int n = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir_))
        n += e.path().filename().string().find(".writeback~") != std::string::npos;
      return n;
    };
    ASSERT_EQ(leftovers(), 1) << imageHeld;
    {
      ZANConfig reader(plat::utf8ToUtf16(file_).c_str());
      reader.SetSection(u"Shared");
      std::int32_t v = 0;
      EXPECT_EQ(reader.GetValue(u"Old", v), ZANCFG_OK);
    }
    EXPECT_EQ(leftovers(), 0) << imageHeld;
  }
}

}  // namespace

extern int g_profileLockWaitMs;

namespace {

// A process of another user that read-locks, whole, every file of the
// store's it may open in the folder (the file, and what the store keeps
// beside it), and holds the locks until killed.
class ReadLocker {
 public:
  ReadLocker(const std::string& folder, uid_t uid, gid_t gid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
      std::string locked;
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename();
        if (name.find("ZANDOR.INI") == std::string::npos || !e.is_regular_file()) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) locked += name + "\n";
        flock(fd, LOCK_SH | LOCK_NB);
      }
      locked += "done\n";
      if (::write(fds[1], locked.data(), locked.size()) < 0) _exit(4);
      for (;;) pause();
    }
    close(fds[1]);
    std::string all;
    char buf[256];
    for (ssize_t n; all.find("done\n") == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      all.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    for (std::size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (all.substr(start, nl - start) != "done") locked_.insert(all.substr(start, nl - start));
    }
  }
  ~ReadLocker() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::set<std::string>& locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  std::set<std::string> locked_;
};

// A user who may only read the file holds a read lock on all of it it can
// reach: root's writers and readers go on as if it were not there.
TEST_F(ConfigProcesses, AUserWhoMayOnlyReadTheFileHoldsUpNoOne) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  {
    // Whatever the store keeps beside the file exists while this one is open.
    ZANConfig open(plat::utf8ToUtf16(file_).c_str());
    ReadLocker reader(dir_, 65534, 65534);
    EXPECT_EQ(reader.locked(), (std::set<std::string>{"ZANDOR.INI"}));
    Helper writer({"write", file_, "Shared", "W", "3"}, runtime());
    Helper root({"read", file_, "Shared", "Old"}, runtime());
    EXPECT_EQ(writer.waitWithin(20000), 0) << "the writer is held up";
    EXPECT_EQ(root.readLine(), "1");
    EXPECT_EQ(root.waitWithin(20000), 0) << "the reader is held up";
  }
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file_), u"Shared"), (std::set<std::string>{"Old", "W_0", "W_1", "W_2"}));
  // The lock file lets in the file's writers only.
  struct stat st {};
  ASSERT_EQ(stat(path(".ZANDOR.INI.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
}

// A writer that holds the lock and never lets go costs every other caller
// the bound and a clear refusal, not a hang; once it is gone the store is
// whole.
TEST_F(ConfigProcesses, AWaitForAHeldLockEndsWithAReason) {
  Helper holder({"set-and-die-in-change", file_, "Shared", "Torn", "2"}, runtime());
  ASSERT_EQ(holder.readLine(), "changing");
  zantest::runInChild("lock wait", "", [] { return std::string(); },
                      [&] {
                        g_profileLockWaitMs = 300;
                        const auto start = std::chrono::steady_clock::now();
                        ZANConfig waiter(plat::utf8ToUtf16(file_).c_str());
                        waiter.SetSection(u"Shared");
                        EXPECT_EQ(waiter.SetString(u"Mine", u"1"), ZANCFG_UNUSABLE);
                        const std::string said = ZANConfigProblem();
                        EXPECT_NE(said.find("longer than 300 ms"), std::string::npos) << said;
                        EXPECT_NE(said.find(file_), std::string::npos) << said;
                        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
                      },
                      30000);
  holder.kill();
  ZANConfig after(plat::utf8ToUtf16(file_).c_str());
  after.SetSection(u"Shared");
  ASSERT_EQ(after.SetString(u"Mine", u"1"), ZANCFG_OK) << ZANConfigProblem();
  EXPECT_EQ(keysOf(plat::utf8ToUtf16(file_), u"Shared"), (std::set<std::string>{"Old", "Mine"}));
}

}  // namespace

namespace {

// A user who may write the file but not its folder rewrites it in place.
// Killed half-way through, it leaves a torn file; the next writer to come
// puts the old text back whole, so no key is lost.
TEST_F(ConfigProcesses, AWriterKilledInARewriteInPlaceLosesNoKey) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string folder = dir_ + "/rootfolder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);  // root's: the user may not write it
  const std::string file = folder + "/ZANDOR.INI";
  std::string text = "[Shared]\r\nOld=1\r\n[Big]\r\n";
  for (int i = 0; i < 8000; ++i) text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  zantest::writeFile(file, text);
  ASSERT_EQ(chown(file.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ZANConfig(plat::utf8ToUtf16(file).c_str());  // root makes the writers' lock file
  const std::string userRun = dir_ + "/run-user";
  ASSERT_EQ(mkdir(userRun.c_str(), 0700), 0);
  ASSERT_EQ(chown(userRun.c_str(), kUser, kGroup), 0);
  const EnvChanges userEnv{{"ZAN_RUNTIME_DIR", userRun}, {"XDG_RUNTIME_DIR", std::nullopt}};
  {
    Helper user({"--as", std::to_string(kUser), std::to_string(kGroup), "set-and-die-in-write", file, "Shared",
                 "New", "2"},
                userEnv);
    ASSERT_EQ(user.readLine(), "writing");
    user.kill();
  }
  // The change the killed writer was never told was made is gone; every
  // key before it is there, in the old text as it was.
  {
    Helper reader({"--as", std::to_string(kUser), std::to_string(kGroup), "read", file, "Big", "Key7999"}, userEnv);
    EXPECT_EQ(reader.readLine(), "7999");
    EXPECT_EQ(reader.wait(), 0);
  }
  EXPECT_TRUE(readFile(file) == text) << "the file is not its old text";
  // Writers killed at any point: every change a writer was told was made
  // stays, and so does every key.
  std::mt19937 pick(7);
  std::vector<int> reached(4, -1);
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<Helper>> writers;
    for (int w = 0; w < 4; ++w) {
      writers.push_back(std::make_unique<Helper>(
          std::vector<std::string>{"--as", std::to_string(kUser), std::to_string(kGroup), "count-to", file, "Shared",
                                   "K" + std::to_string(w), "1000"},
          userEnv));
    }
    for (int w = 0; w < 4; ++w) {
      // Killed after a change or two, at a point the writer picks by its pace.
      const int changes = 1 + static_cast<int>(pick() % 3);
      for (int c = 0; c < changes; ++c) {
        const std::string line = writers[w]->readLine();
        int n = -1;
        if (std::sscanf(line.c_str(), "at %d", &n) == 1) reached[w] = std::max(reached[w], n);
      }
      writers[w]->kill();
    }
  }
  const auto sections = parseProfileText(readFile(file));
  std::map<std::string, std::string> shared;
  std::size_t big = 0;
  for (const auto& s : sections) {
    for (const auto& e : s.entries) {
      if (s.name == u"Big") big += plat::utf16ToUtf8(e.key) == "Key" + std::to_string(big) ? 1 : 0;
      if (s.name == u"Shared") shared[plat::utf16ToUtf8(e.key)] = plat::utf16ToUtf8(e.value);
    }
  }
  EXPECT_EQ(big, 8000u);
  EXPECT_EQ(shared["Old"], "1");
  for (int w = 0; w < 4; ++w) {
    if (reached[w] < 0) continue;
    EXPECT_GE(std::atoi(shared["K" + std::to_string(w)].c_str()), reached[w]) << "K" << w;
  }
}

}  // namespace
