// The configuration store between real processes: concurrent writers, a
// process killed while it owns the mutex, one killed during write-back, and
// the image's lifetime when its holders die.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>

#include "../src/config/profile.h"
#include "configtestutil.h"
#include "plat/namedmutex.h"
#include "plat/winconst.h"
#include "zan/zanconfig.h"

extern char** environ;

namespace {

class Helper {
 public:
  Helper(const std::vector<std::string>& args, const std::string& runtimeDir) {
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
    std::vector<std::string> envStore{"ZAN_RUNTIME_DIR=" + runtimeDir};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "ZAN_RUNTIME_DIR=", 16) != 0) envStore.emplace_back(*e);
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
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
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
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) entries += e.path().filename() != "run";
  EXPECT_EQ(entries, 1);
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
