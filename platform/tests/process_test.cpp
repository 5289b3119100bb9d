#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/process.h"
#include "plat/winconst.h"
#include "zantest/temp_dir.h"

namespace {

using plat::Process;
using zantest::TempDir;

const std::string kChild = std::string(ZAN_TEST_BIN_DIR) + "/plat_child";

// Generous: only "it eventually ends" waits use it.
constexpr std::uint32_t kLongWait = 30000;

std::multimap<std::string, std::string> readReport(const std::string& path) {
  std::multimap<std::string, std::string> out;
  std::string text = zantest::readFile(path);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    auto eq = line.find('=');
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

TEST(Process, WindowsProgramNamesMapToLinuxFiles) {
  EXPECT_EQ(plat::programFileName("zanpopup.exe"), "zanpopup");
  EXPECT_EQ(plat::programFileName("/opt/telvane\\ZANSVC.EXE"), "/opt/telvane/ZANSVC");
  EXPECT_EQ(plat::programFileName("/usr/bin/true"), "/usr/bin/true");
  EXPECT_EQ(plat::programFileName("a.exe.bak"), "a.exe.bak");
  EXPECT_EQ(plat::currentProgramPath(), std::string(ZAN_TEST_BIN_DIR) + "/platform_tests");
}

// Arguments arrive exactly as given: nothing is split, expanded or run by a
// shell.
TEST(Process, StartsDetachedWithExactArgumentsAndNoInheritedDescriptors) {
  TempDir dir;
  std::string report = dir / "report.txt";
  std::string marker = dir / "pwned";
  int leaked = ::open("/dev/zero", O_RDONLY);  // not close-on-exec: must still not reach the child
  ASSERT_GE(leaked, 0);
  const std::vector<std::string> tricky = {
      "two words", "", "$(touch " + marker + ")", "`touch " + marker + "`", "a;touch " + marker,
      "*", "\"quoted\"", "back\\slash", "tab\there"};
  std::vector<std::string> argv = {std::string(ZAN_TEST_BIN_DIR) + "\\plat_child.exe", "report", report};
  argv.insert(argv.end(), tricky.begin(), tricky.end());

  Process p;
  ASSERT_EQ(Process::start(argv, p), plat::ERROR_SUCCESS);
  ::close(leaked);
  ASSERT_EQ(p.wait(kLongWait), plat::WAIT_OBJECT_0);
  EXPECT_EQ(p.exitCode(), 0u);

  auto r = readReport(report);
  std::vector<std::string> args;
  for (auto [it, end] = r.equal_range("arg"); it != end; ++it) args.push_back(it->second);
  ASSERT_EQ(args.size(), tricky.size() + 3);
  EXPECT_EQ(args[0], kChild);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()), tricky);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A session of its own, led by the program.
  EXPECT_EQ(r.find("sid")->second, r.find("pid")->second);
  EXPECT_NE(r.find("sid")->second, std::to_string(::getsid(0)));
  EXPECT_EQ(r.find("stdin")->second, "/dev/null");
  EXPECT_EQ(r.find("stdout")->second, "/dev/null");
  EXPECT_EQ(r.find("stderr")->second, "/dev/null");
  EXPECT_EQ(r.find("inherited")->second, "");
}

TEST(Process, FailuresGiveWin32Errors) {
  TempDir dir;
  zantest::writeFile(dir / "notexec", "data");
  zantest::writeFile(dir / "noformat", "just text, no interpreter line\n");
  ::chmod((dir / "noformat").c_str(), 0700);
  struct Case {
    std::vector<std::string> argv;
    std::uint32_t error;
  };
  const Case cases[] = {
      {{dir / "missing.exe"}, plat::ERROR_FILE_NOT_FOUND},
      {{"zan_no_such_program_anywhere.exe"}, plat::ERROR_FILE_NOT_FOUND},
      {{dir / "nofolder/prog.exe"}, plat::ERROR_PATH_NOT_FOUND},
      {{dir / "notexec"}, plat::ERROR_ACCESS_DENIED},
      {{dir / "noformat"}, plat::ERROR_BAD_EXE_FORMAT},
      {{dir.path()}, plat::ERROR_ACCESS_DENIED},
      {{}, plat::ERROR_INVALID_PARAMETER},
      {{""}, plat::ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    Process p;
    EXPECT_EQ(Process::start(c.argv, p), c.error) << (c.argv.empty() ? "(none)" : c.argv[0]);
    EXPECT_FALSE(p.isOpen());
    EXPECT_EQ(p.wait(0), plat::WAIT_FAILED);
  }
}

TEST(Process, WaitsWithATimeOutAndReportsHowItEnded) {
  Process sleeper;
  ASSERT_EQ(Process::start({kChild, "sleep", "60000"}, sleeper), plat::ERROR_SUCCESS);
  EXPECT_EQ(sleeper.wait(0), plat::WAIT_TIMEOUT);
  EXPECT_EQ(sleeper.wait(20), plat::WAIT_TIMEOUT);
  EXPECT_FALSE(sleeper.exitCode().has_value());
  ASSERT_EQ(::kill(sleeper.pid(), SIGTERM), 0);
  ASSERT_EQ(sleeper.wait(kLongWait), plat::WAIT_OBJECT_0);
  EXPECT_EQ(sleeper.termSignal(), SIGTERM);
  EXPECT_EQ(sleeper.exitCode(), 128u + SIGTERM);

  Process exiting;
  ASSERT_EQ(Process::start({kChild, "exit", "7"}, exiting), plat::ERROR_SUCCESS);
  ASSERT_EQ(exiting.wait(plat::INFINITE), plat::WAIT_OBJECT_0);
  EXPECT_EQ(exiting.exitCode(), 7u);
  EXPECT_EQ(exiting.termSignal(), 0);
  EXPECT_EQ(exiting.wait(0), plat::WAIT_OBJECT_0);  // stays signalled

  Process moved(std::move(exiting));
  EXPECT_FALSE(exiting.isOpen());
  EXPECT_EQ(moved.exitCode(), 7u);
}

// The time-out runs on the platform's clock: a manual clock ends the wait
// exactly at its bound, and never before, whatever real time passes.
TEST(Process, TheWaitsTimeOutIsOnThePlatformClock) {
  Process sleeper;
  ASSERT_EQ(Process::start({kChild, "sleep", "60000"}, sleeper), plat::ERROR_SUCCESS);
  plat::ManualClock clock;
  std::atomic<std::uint32_t> result{0xABCD};
  std::thread waiter([&] { result = sleeper.wait(30000); });
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(29999);
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  EXPECT_EQ(result.load(), 0xABCDu);
  clock.advance(1);
  waiter.join();
  EXPECT_EQ(result.load(), plat::WAIT_TIMEOUT);

  // The program's end still ends an unbounded wait on the manual clock.
  std::thread ender([&] { result = sleeper.wait(plat::INFINITE); });
  ASSERT_EQ(::kill(sleeper.pid(), SIGKILL), 0);
  ender.join();
  EXPECT_EQ(result.load(), plat::WAIT_OBJECT_0);
  EXPECT_EQ(sleeper.termSignal(), SIGKILL);
}

// A bare name is found in the running program's folder.
TEST(Process, BareNamesAreFoundBesideTheProgram) {
  Process p;
  ASSERT_EQ(Process::start({"plat_child.exe", "exit", "3"}, p), plat::ERROR_SUCCESS);
  ASSERT_EQ(p.wait(kLongWait), plat::WAIT_OBJECT_0);
  EXPECT_EQ(p.exitCode(), 3u);
}

bool isZombieOrGone(int pid) {
  std::string stat = zantest::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Closing a running program lets it run on; once it ends it is reaped, not
// left a zombie.
TEST(Process, ClosedProgramsRunOnAndAreReaped) {
  Process p;
  ASSERT_EQ(Process::start({kChild, "sleep", "60000"}, p), plat::ERROR_SUCCESS);
  int pid = p.pid();
  p.close();
  EXPECT_FALSE(p.isOpen());
  EXPECT_FALSE(isZombieOrGone(pid));  // still running after the close
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!isZombieOrGone(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The next start (or close) reaps it.
  Process other;
  ASSERT_EQ(Process::start({kChild, "exit", "0"}, other), plat::ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_EQ(other.wait(kLongWait), plat::WAIT_OBJECT_0);
}

// A command that forks: the shell leads its group, the sleep it started is
// its child, whose pid it writes to `file`. Returns that pid, 0 on failure.
int startForking(Process& p, const std::string& file) {
  if (Process::start({"/bin/sh", "-c", "sleep 600 & echo $! > " + file + "; wait"}, p) != plat::ERROR_SUCCESS) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string text;
  while ((text = zantest::readFile(file)).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::atoi(text.c_str());
}

bool endsSoon(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!isZombieOrGone(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return isZombieOrGone(pid);
}

// Killing a command ends what it forked too: a hung command's helper must
// not outlive it.
TEST(Process, KillEndsWhatTheProgramForked) {
  TempDir dir;
  Process p;
  const int child = startForking(p, dir.path() + "/child");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(p.kill());
  ASSERT_EQ(p.wait(kLongWait), plat::WAIT_OBJECT_0);
  EXPECT_EQ(p.termSignal(), SIGKILL);
  EXPECT_TRUE(endsSoon(child)) << "the forked child was left running";
  ::kill(child, SIGKILL);
  EXPECT_FALSE(p.kill()) << "nothing left to kill once reaped";
}

// A program ending in haste ends the commands it still holds, with what
// they forked; programs it let go (closed) and ended ones are left alone.
TEST(Process, KillUnderWayEndsOnlyTheCommandsStillHeld) {
  TempDir dir;
  Process held;
  const int heldChild = startForking(held, dir.path() + "/held");
  ASSERT_GT(heldChild, 0);
  Process letGo;
  const int letGoChild = startForking(letGo, dir.path() + "/letgo");
  ASSERT_GT(letGoChild, 0);
  const int letGoPid = letGo.pid();
  letGo.close();
  Process ended;
  ASSERT_EQ(Process::start({kChild, "exit", "0"}, ended), plat::ERROR_SUCCESS);
  ASSERT_EQ(ended.wait(kLongWait), plat::WAIT_OBJECT_0);

  Process::killUnderWay();
  ASSERT_EQ(held.wait(kLongWait), plat::WAIT_OBJECT_0);
  EXPECT_EQ(held.termSignal(), SIGKILL);
  EXPECT_TRUE(endsSoon(heldChild)) << "the held command's child was left running";
  EXPECT_FALSE(isZombieOrGone(letGoPid)) << "a program let go runs on";
  EXPECT_FALSE(isZombieOrGone(letGoChild));
  ::kill(-letGoPid, SIGKILL);
  ::kill(heldChild, SIGKILL);
}

}  // namespace
