// Shared windows with real processes: the peer program registers a window,
// and this process finds it, posts and sends to it, and watches what happens
// when the peer ends, is killed, never pumps, or is not the same user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/handleblock.h"
#include "plat/message.h"
#include "plat/runtimedir.h"
#include "plat/sharedwindow.h"
#include "plat/thread.h"
#include "zantest/eventually.h"
#include "zantest/foreign_peer.h"
#include "zantest/temp_dir.h"

using zantest::eventually;

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRecordMessage = plat::WM_USER + 1;
constexpr std::uint32_t kCallBack = plat::WM_USER + 2;
constexpr std::uint32_t kAsk = plat::WM_USER + 3;
constexpr int kWaitMs = 10000;

// The peer program, its standard output read line by line.
class Peer {
 public:
  Peer(const std::string& runtimeDir, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> env = {"ZAN_RUNTIME_DIR=" + runtimeDir};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "ZAN_RUNTIME_DIR=", 16) != 0) env.emplace_back(*e);
    }
    std::vector<std::string> argv = {std::string(ZAN_TEST_BIN_DIR) + "/plat_window_peer"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> envp, argp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    std::string line;
    if (pid_ > 0 && readLine(line)) hwnd = static_cast<plat::HWND>(std::stoul(line));
  }
  ~Peer() {
    kill();
    if (out_ >= 0) ::close(out_);
  }

  // The next line of output; false when none came in time.
  bool readLine(std::string& line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string nextLine() {
    std::string line;
    return readLine(line) ? line : "<none>";
  }

  // The exit status once it ended by itself; -1 when it did not in time.
  int waitExit() {
    for (int i = 0; i < kWaitMs; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int pid() const { return pid_; }

  plat::HWND hwnd = 0;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class SharedWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setRuntimeDir(dir_);
    std::string made;
    ASSERT_EQ(plat::ensureRuntimeDir(made), plat::ERROR_SUCCESS);
  }
  void TearDown() override { plat::setRuntimeDir(""); }
  std::size_t registrations() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path().filename().string().starts_with("wnd.");
    return n;
  }
  zantest::TempDir base_;
  std::string dir_ = base_ / "run";
};

constexpr std::uint32_t kRecorderTakes[] = {kAsk, kRecordMessage, plat::WM_COPYDATA};
constexpr std::uint32_t kUnlisted = plat::WM_USER + 9;

// A window of the test thread that records what reaches it.
struct WindowRecorder {
  std::vector<std::string> seen;
  plat::HWND hwnd = plat::createSharedWindow(
      [this](plat::HWND, std::uint32_t msg, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
        if (msg == kAsk) return 42;
        if (msg == plat::WM_COPYDATA) {
          const auto* cds = reinterpret_cast<const plat::COPYDATASTRUCT*>(l);
          seen.push_back("copy " + std::to_string(cds->dwData) + " " +
                         std::string(static_cast<const char*>(cds->lpData), cds->cbData));
          return 1;
        }
        if (msg >= plat::WM_USER) seen.push_back("msg " + std::to_string(msg) + " " + std::to_string(w));
        return 0;
      },
      "RecorderClass", "recorder", kRecorderTakes);
  ~WindowRecorder() { plat::destroyWindow(hwnd); }
};

TEST_F(SharedWindows, FoundPostedAndSentToWhileTheProcessLives) {
  Peer peer(dir_, {"A", "pump"});
  ASSERT_NE(peer.hwnd, 0u);
  EXPECT_TRUE(plat::isSharedWindowHandle(peer.hwnd));
  EXPECT_EQ(plat::findWindow("PeerClass", "A"), peer.hwnd);
  EXPECT_EQ(plat::findWindow("", "A"), peer.hwnd);
  EXPECT_EQ(plat::findWindow("PeerClass", "B"), 0u);
  EXPECT_TRUE(plat::isWindow(peer.hwnd));

  ASSERT_TRUE(plat::postMessage(peer.hwnd, kRecordMessage, 3, 4));
  EXPECT_EQ(peer.nextLine(), "got 3 4");
  EXPECT_EQ(plat::sendMessageTimeout(peer.hwnd, kRecordMessage, 5, -6, kWaitMs), std::optional<plat::LRESULT>(-1));
  EXPECT_EQ(peer.nextLine(), "got 5 -6");
  EXPECT_EQ(plat::sendMessage(peer.hwnd, kRecordMessage, 7, 8), 15);
  EXPECT_EQ(peer.nextLine(), "got 7 8");

  ASSERT_TRUE(plat::postMessage(peer.hwnd, plat::WM_QUIT, 0, 0));
  EXPECT_EQ(peer.waitExit(), 0);
  // Its handle now reaches nothing, and it is not found any more.
  EXPECT_EQ(plat::findWindow("PeerClass", "A"), 0u);
  EXPECT_FALSE(plat::isWindow(peer.hwnd));
  EXPECT_FALSE(plat::postMessage(peer.hwnd, kRecordMessage, 1, 1));
  EXPECT_EQ(plat::sendMessageTimeout(peer.hwnd, kRecordMessage, 1, 1, kWaitMs), std::nullopt);
  EXPECT_EQ(registrations(), 0u);
}

TEST_F(SharedWindows, CopyDataGoesBothWaysAndTheSenderServesWhileItWaits) {
  Peer peer(dir_, {"A", "pump"});
  ASSERT_NE(peer.hwnd, 0u);
  WindowRecorder me;
  ASSERT_NE(me.hwnd, 0u);
  const std::string text = "hello";
  plat::COPYDATASTRUCT cds;
  cds.dwData = 7;
  cds.cbData = static_cast<std::uint32_t>(text.size());
  cds.lpData = text.data();
  // The peer answers by sending the text back reversed before it replies:
  // that send is served here while this thread waits.
  EXPECT_EQ(plat::sendMessageTimeout(peer.hwnd, plat::WM_COPYDATA, me.hwnd, reinterpret_cast<plat::LPARAM>(&cds),
                                     kWaitMs),
            std::optional<plat::LRESULT>(5));
  EXPECT_EQ(peer.nextLine(), "copy 7 hello");
  EXPECT_EQ(me.seen, std::vector<std::string>{"copy 8 olleh"});
  // A plain message sent back during the wait is served too.
  EXPECT_EQ(plat::sendMessageTimeout(peer.hwnd, kCallBack, me.hwnd, 0, kWaitMs), std::optional<plat::LRESULT>(1042));
}

// Messages a window takes on arrival are served while its thread never
// looks at its queue; the others still wait for it.
TEST_F(SharedWindows, MessagesTakenOnArrivalAreServedWithoutTheWindowsThread) {
  Peer peer(dir_, {"A", "arrival"});
  ASSERT_NE(peer.hwnd, 0u);
  EXPECT_EQ(plat::sendMessageTimeout(peer.hwnd, kRecordMessage, 5, 6, kWaitMs), std::optional<plat::LRESULT>(11));
  EXPECT_EQ(peer.nextLine(), "got 5 6");
  ASSERT_TRUE(plat::postMessage(peer.hwnd, kRecordMessage, 7, 8));
  EXPECT_EQ(peer.nextLine(), "got 7 8");
  const std::string text = "hello";
  plat::COPYDATASTRUCT cds{7, static_cast<std::uint32_t>(text.size()), text.data()};
  EXPECT_EQ(plat::sendMessageTimeout(peer.hwnd, plat::WM_COPYDATA, 0, reinterpret_cast<plat::LPARAM>(&cds), kWaitMs),
            std::optional<plat::LRESULT>(5));
  EXPECT_EQ(peer.nextLine(), "copy 7 hello");
  // Accepted, but not on arrival: it waits for a thread that never pumps.
  EXPECT_EQ(plat::sendMessageTimeout(peer.hwnd, kCallBack, 0, 0, 200), std::nullopt);
}

// A notification is served by the receiver like a sent message, block
// included, while the sender goes on without its answer.
TEST_F(SharedWindows, NotificationsAreServedWithoutTheSenderWaiting) {
  Peer pumping(dir_, {"A", "pump"});
  Peer stuck(dir_, {"B", "nopump"});
  ASSERT_NE(pumping.hwnd, 0u);
  ASSERT_NE(stuck.hwnd, 0u);
  ASSERT_TRUE(plat::sendNotifyMessage(pumping.hwnd, kRecordMessage, 3, 4));
  EXPECT_EQ(pumping.nextLine(), "got 3 4");
  const std::string text = "abc";
  plat::COPYDATASTRUCT cds{9, static_cast<std::uint32_t>(text.size()), text.data()};
  ASSERT_TRUE(plat::sendNotifyMessage(pumping.hwnd, plat::WM_COPYDATA, 0, reinterpret_cast<plat::LPARAM>(&cds)));
  EXPECT_EQ(pumping.nextLine(), "copy 9 abc");
  // A receiver that never serves it does not hold the sender.
  const std::uint64_t before = plat::tickCount64();
  EXPECT_TRUE(plat::sendNotifyMessage(stuck.hwnd, kRecordMessage, 1, 2));
  EXPECT_LT(plat::tickCount64() - before, 1000u);
  // Not for windows of this process, messages that may not cross, or
  // windows that are gone.
  WindowRecorder me;
  ASSERT_NE(me.hwnd, 0u);
  EXPECT_FALSE(plat::sendNotifyMessage(me.hwnd, kRecordMessage, 1, 2));
  EXPECT_FALSE(plat::sendNotifyMessage(pumping.hwnd, plat::WM_SETTEXT, 0, 0));
  pumping.kill();
  EXPECT_FALSE(plat::sendNotifyMessage(pumping.hwnd, kRecordMessage, 1, 2));
}

TEST_F(SharedWindows, MessagesThatWouldCarryAPointerAreRefused) {
  Peer peer(dir_, {"A", "pump"});
  ASSERT_NE(peer.hwnd, 0u);
  std::vector<char> big(plat::kMaxCopyDataBytes + 1, 'x');
  plat::COPYDATASTRUCT tooBig;
  tooBig.cbData = static_cast<std::uint32_t>(big.size());
  tooBig.lpData = big.data();
  plat::COPYDATASTRUCT noData;
  noData.cbData = 4;
  struct Case {
    const char* what;
    std::uint32_t msg;
    plat::LPARAM lParam;
  };
  const Case cases[] = {
      {"WM_SETTEXT", 0x000C, 0},
      {"WM_TIMER", plat::WM_TIMER, 0},
      {"WM_NOTIFY", 0x004E, 0},
      {"beyond 0xFFFF", 0x10000, 0},
      {"WM_COPYDATA without a block", plat::WM_COPYDATA, 0},
      {"WM_COPYDATA too big", plat::WM_COPYDATA, reinterpret_cast<plat::LPARAM>(&tooBig)},
      {"WM_COPYDATA without data", plat::WM_COPYDATA, reinterpret_cast<plat::LPARAM>(&noData)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plat::sendMessageTimeout(peer.hwnd, c.msg, 0, c.lParam, kWaitMs), std::nullopt);
    if (c.msg != plat::WM_COPYDATA) {
      EXPECT_FALSE(plat::crossesProcesses(c.msg));
      EXPECT_FALSE(plat::postMessage(peer.hwnd, c.msg, 0, c.lParam));
    }
  }
  // WM_COPYDATA may only be sent, never posted.
  EXPECT_FALSE(plat::postMessage(peer.hwnd, plat::WM_COPYDATA, 0, 0));
  // A message the window does not take from outside goes, but is dropped
  // there; a send of it is not served.
  EXPECT_TRUE(plat::postMessage(peer.hwnd, kUnlisted, 0, 0));
  EXPECT_EQ(plat::sendMessageTimeout(peer.hwnd, kUnlisted, 0, 0, kWaitMs), std::nullopt);
  // Nothing of that reached the peer: the next thing it sees is this.
  ASSERT_TRUE(plat::postMessage(peer.hwnd, kRecordMessage, 1, 2));
  EXPECT_EQ(peer.nextLine(), "got 1 2");
}

TEST_F(SharedWindows, ASendToAProcessThatNeverPumpsTimesOutOnTheClock) {
  Peer peer(dir_, {"A", "nopump"});
  ASSERT_NE(peer.hwnd, 0u);
  plat::ManualClock clock;
  const std::uint64_t start = plat::tickCount64();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> endedAt{0};
  std::optional<plat::LRESULT> result = 99;
  auto sender = plat::Thread::start([&] {
    result = plat::sendMessageTimeout(peer.hwnd, kRecordMessage, 1, 1, 5000);
    endedAt = plat::tickCount64();
    done = true;
    return 0u;
  });
  ASSERT_NE(sender, nullptr);
  ASSERT_TRUE(eventually([&] {
    if (!done) clock.advance(500);
    return done.load();
  }));
  sender.reset();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_GE(endedAt - start, 5000u);
  // The peer still takes posts: the time-out broke nothing.
  EXPECT_TRUE(plat::postMessage(peer.hwnd, kRecordMessage, 1, 1));
}

TEST_F(SharedWindows, AKilledProcessLeavesNoLiveWindowAndNoLiveBlock) {
  Peer peer(dir_, {"B", "block", "ZAN_TEST_GLOBAL_MEMORY"});
  ASSERT_NE(peer.hwnd, 0u);
  {
    auto block = plat::HandleBlock::open("ZAN_TEST_GLOBAL_MEMORY");
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->existed());
    EXPECT_EQ(block->get(), peer.hwnd);
  }
  peer.kill();
  EXPECT_EQ(plat::findWindow("PeerClass", "B"), 0u);
  EXPECT_FALSE(plat::isWindow(peer.hwnd));
  EXPECT_FALSE(plat::postMessage(peer.hwnd, kRecordMessage, 1, 1));
  // The lookup cleared the dead registration away.
  EXPECT_EQ(registrations(), 0u);
  auto block = plat::HandleBlock::open("ZAN_TEST_GLOBAL_MEMORY");
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(block->existed());
  EXPECT_EQ(block->get(), 0u);
}

TEST_F(SharedWindows, HandlesAreOddAndNeverGivenOutAgain) {
  std::set<plat::HWND> seen;
  Peer peer(dir_, {"A", "pump"});
  ASSERT_NE(peer.hwnd, 0u);
  seen.insert(peer.hwnd);
  for (int i = 0; i < 5; ++i) {
    const plat::HWND h = plat::createSharedWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) {
      return plat::LRESULT{0};
    }, "Mine", "one", {});
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(plat::isSharedWindowHandle(h));
    EXPECT_TRUE(seen.insert(h).second) << h;
    EXPECT_EQ(plat::findWindow("Mine", "one"), h);
    ASSERT_TRUE(plat::destroyWindow(h));
    EXPECT_EQ(plat::findWindow("Mine", "one"), 0u);
  }
  // A local window's handle never looks shared.
  const plat::HWND local = plat::createWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) {
    return plat::LRESULT{0};
  });
  EXPECT_FALSE(plat::isSharedWindowHandle(local));
  plat::destroyWindow(local);
  EXPECT_EQ(registrations(), 1u);  // the peer's
}

TEST_F(SharedWindows, AWindowOfAnEndedThreadIsUnregistered) {
  plat::HWND h = 0;
  auto t = plat::Thread::start([&] {
    h = plat::createSharedWindow([](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) {
      return plat::LRESULT{0};
    }, "Mine", "thread", {});
    return 0u;
  });
  ASSERT_NE(t, nullptr);
  t.reset();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(plat::findWindow("Mine", "thread"), 0u);
  EXPECT_FALSE(plat::isWindow(h));
  EXPECT_EQ(registrations(), 0u);
}

TEST_F(SharedWindows, AProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root to switch to";
  WindowRecorder me;
  ASSERT_NE(me.hwnd, 0u);
  const std::string name = zantest::windowListenerOf(::getpid());
  ASSERT_FALSE(name.empty());
  const std::uint64_t before = plat::refusedPeerCount();
  // As nobody: what would be a posted message.
  ASSERT_EQ(zantest::sendAsNobody(name, zantest::windowFrame(1, me.hwnd, kRecordMessage)), 0);
  ASSERT_TRUE(eventually([&] { return plat::refusedPeerCount() > before; }));
  plat::Msg m;
  EXPECT_FALSE(plat::peekMessage(m, plat::PM_REMOVE));
  EXPECT_TRUE(me.seen.empty());
}

}  // namespace
