// The uninstall sequence with real processes: client windows in other
// programs, the core's exit command and the helper program started from
// the install folder, the drivers by Windows version, and the registered
// commands.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "fixture.h"
#include "plat/handleblock.h"
#include "plat/message.h"
#include "plat/process.h"
#include "plat/window.h"
#include "zaninst/zaninst.h"

namespace zaninst_test {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// Bound for waits on programs that are expected to end; a test that reaches it has already failed,
// so its size only limits how long a failure hangs.
constexpr std::uint32_t kLongWait = 20000;  // "it ends" waits, never the point of a test
// Names of the handle blocks; after an uninstall with nothing running, none may still have its
// backing file.
constexpr const char* kBlocks[] = {"ZAN_DIALER_GLOBAL_MEMORY", "ZAN_MAIN_GUI_BUFFER", "ZAN_TRACE_GUI_BUFFER",
                                   "ZAN_POPUP_GLOBAL_MEMORY", "ZAN_BROADCAST_GUI_BUFFER"};

// Puts recorder programs in place of zandhcp and zansvc, so each start is logged as its pid and
// arguments. At teardown, whatever a test left running is killed.
class Uninstall : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    // A platform with no drivers to remove, unless a test says otherwise.
    plat::setOsVersion({plat::VER_PLATFORM_WIN32s, 3, 1, 0, "", "", ""});
    // Their logs are what calls() reads, so each test can check which commands the sequence
    // started.
    installRecorder("zandhcp");
    installRecorder("zansvc");
    // What a command line cut at the install folder's blank would start.
    fs::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/zaninst_recorder", dir_ / "My");
  }
  // Runs before the base TearDown so that the logs can still be read.
  void TearDown() override {
    // Programs a test left hanging.
    for (const auto& e : fs::directory_iterator(install())) {
      // Only recorder logs hold pids.
      if (e.path().extension() != ".log") continue;
      // Field 0 of each logged start is the pid. A hang()ed recorder is still running, and SIGKILL
      // ends it.
      for (const auto& call : read(e.path().string())) ::kill(std::stoi(call.at(0)), SIGKILL);
    }
    InstallerTest::TearDown();
  }
  // overwrite_existing lets a test replace a program of the same name that is already in place.
  void installRecorder(const std::string& name) const {
    fs::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/zaninst_recorder", install(name),
                  fs::copy_options::overwrite_existing);
  }
  // An empty marker file beside the program; the tests that use it expect that recorder to still
  // be running after the uninstall.
  void hang(const std::string& name) const { writeFile(install(name) + ".hang", ""); }
  // Each start of a recorder: its pid, then its arguments.
  static Calls read(const std::string& log) {
    Calls out;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> call;
      std::size_t pos = 0;
      for (;;) {
        // No bar gives npos, and substr then takes the rest of the line: "123|/exit" splits into
        // {"123", "/exit"}, and a line "12|" into {"12", ""}.
        const auto bar = line.find('|', pos);
        call.push_back(line.substr(pos, bar - pos));
        if (bar == std::string::npos) break;
        pos = bar + 1;
      }
      out.push_back(call);
    }
    return out;
  }
  // The arguments of each start of the install folder's program.
  Calls calls(const std::string& program) const {
    Calls out = read(install(program) + ".log");
    // Drops the pid, leaving only the arguments.
    for (auto& c : out) c.erase(c.begin());
    return out;
  }
  int pidOf(const std::string& program) const {
    const Calls c = read(install(program) + ".log");
    // The pid of the first logged start, or -1 when none was logged.
    return c.empty() ? -1 : std::stoi(c[0][0]);
  }
  // A program holding client windows of the table's rows.
  plat::Process holdWindows(const std::string& report, const std::vector<int>& rows) const {
    std::vector<std::string> argv = {std::string(ZAN_TEST_BIN_DIR) + "/zaninst_windows", report};
    for (int r : rows) argv.push_back(std::to_string(r));
    plat::Process p;
    EXPECT_EQ(plat::Process::start(argv, p), plat::ERROR_SUCCESS);
    // Waits until the holder has made its windows, so the uninstall finds them all. On failure the
    // report's text is shown.
    EXPECT_TRUE(eventually([&] { return readFile(report) == "ready\n"; })) << readFile(report);
    return p;
  }
  // A block is seen through its backing file in the runtime folder.
  static bool blockLeft(const char* name) {
    return fs::exists(plat::runtimeDir() + "/" + plat::runtimeObjectFileName("shm", name));
  }
  // A running zanioctl service and one registered device record, the two things the driver tests
  // expect removed by Windows version.
  void seedDriverAndDevice() const {
    plat::ServiceRecord r;
    r.config.name = "zanioctl";
    r.state = plat::SERVICE_RUNNING;
    ASSERT_EQ(plat::writeServiceRecord(r), plat::ERROR_SUCCESS);
    plat::DeviceRecord d;
    d.instanceId = "ROOT\\NET\\0000";
    d.classGuid = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
    d.hardwareIds = {"VRK_ZANDOR"};
    d.registered = true;
    ASSERT_EQ(plat::writeDevice(d), plat::ERROR_SUCCESS);
  }
};

// The rows are made 7 down to 0, yet the report must read quit 0 to 7, so the order comes from the
// table and not from creation.
TEST_F(Uninstall, EightWindowsOfOneThreadReceiveQuitInTheTablesOrder) {
  const std::string report = dir_ / "windows.report";
  // Made in the reverse order: what arrives first is the table's choice.
  plat::Process holder = holdWindows(report, {7, 6, 5, 4, 3, 2, 1, 0});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UninstInitialize(0, nullptr, 0), 0);
  // Timed in microseconds around the whole call. 1534 us is printed as 1.5 ms and recorded as
  // 1534.
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // The holder ends only after every window has had its quit.
  ASSERT_EQ(holder.wait(kLongWait), plat::WAIT_OBJECT_0);
  EXPECT_EQ(holder.exitCode(), 0u);
  EXPECT_EQ(readFile(report), "ready\nquit 0\nquit 1\nquit 2\nquit 3\nquit 4\nquit 5\nquit 6\nquit 7\n");
  EXPECT_EQ(calls("zansvc"), (Calls{{"/exit"}}));
  EXPECT_EQ(calls("zandhcp"), (Calls{{"/uninstall"}}));
  RecordProperty("uninstall_us", static_cast<int>(took.count()));
  std::printf("a whole uninstall with all eight windows present took %.1f ms\n", took.count() / 1000.0);
}

TEST_F(Uninstall, ClientProgramsOfTheirOwnAllEnd) {
  // The core and pop-up programs' stand-ins themselves: the core takes its
  // exit command, the pop-up program WM_QUIT.
  fs::remove(install("zansvc"));
  // The real programs from the install folder replace the recorder for the core.
  for (const char* f : {"zansvc", "zanpopup", "zantrace.so"})
    fs::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + f, install(f));
  fs::copy_file(std::string(ZAN_TEST_BIN_DIR) + "/zansample.so", install("zansample.so"));
  writeIni("[ConnInt1]\r\nSectionType=INTERFACE\r\nNetworkDLL=zansample.dll\r\n");
  plat::Process core;
  ASSERT_EQ(plat::Process::start({install("zansvc"), "/run"}, core), plat::ERROR_SUCCESS);
  plat::Process popup;
  ASSERT_EQ(plat::Process::start({install("zanpopup")}, popup), plat::ERROR_SUCCESS);
  // Both windows must exist before the uninstall, or it would find nothing to end.
  ASSERT_TRUE(eventually([] { return plat::findWindow("SuperCoolCWndClass", "Vrk Telvane") != 0; }));
  ASSERT_TRUE(eventually([] { return plat::findWindow("ZanPopupClass", "") != 0; }));
  plat::Process first = holdWindows(dir_ / "first.report", {1, 3, 5});
  plat::Process second = holdWindows(dir_ / "second.report", {2, 4, 7});

  EXPECT_EQ(UninstInitialize(0, nullptr, 0), 0);
  // Each of the four programs must end by itself with exit code 0; none is killed.
  for (plat::Process* p : {&core, &popup, &first, &second}) {
    ASSERT_EQ(p->wait(kLongWait), plat::WAIT_OBJECT_0);
    EXPECT_EQ(p->exitCode(), 0u);
  }
  EXPECT_EQ(readFile(dir_ / "first.report"), "ready\nquit 1\nquit 3\nquit 5\n");
  EXPECT_EQ(readFile(dir_ / "second.report"), "ready\nquit 2\nquit 4\nquit 7\n");
}

TEST_F(Uninstall, NothingRunningStillStartsTheExitCommandAndLeavesNoBlock) {
  EXPECT_EQ(UninstInitialize(0, nullptr, 0), 0);
  EXPECT_EQ(calls("zansvc"), (Calls{{"/exit"}}));
  EXPECT_EQ(calls("zandhcp"), (Calls{{"/uninstall"}}));
  // The folder's name has a blank: nothing was started from its first word.
  EXPECT_FALSE(fs::exists(dir_ / "My.log"));
  // Streams the name so a failure shows which block remains.
  for (const char* block : kBlocks) EXPECT_FALSE(blockLeft(block)) << block;
  // With nothing running, no message box may be shown.
  EXPECT_TRUE(shownBoxes().empty());
}

// A block whose holder is gone, or that holds a handle of this process's
// own, names no window to end.
TEST_F(Uninstall, ABlockNamesOnlyAWindowOfAnotherProcess) {
  // A window of this process, named in the block below.
  const plat::HWND local = plat::createWindow(
      [](plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM) -> plat::LRESULT { return 0; }, "ZanInstLocal", "");
  ASSERT_NE(local, 0u);
  auto block = plat::HandleBlock::open("ZAN_TRACE_GUI_BUFFER");
  ASSERT_NE(block, nullptr);
  block->set(local);
  EXPECT_EQ(UninstInitialize(0, nullptr, 0), 0);
  plat::Msg m;
  while (plat::peekMessage(m, plat::PM_REMOVE)) EXPECT_NE(m.message, plat::WM_QUIT);
  plat::destroyWindow(local);
}

TEST_F(Uninstall, AHangingExitCommandAndHelperAreLeftAtTheirBounds) {
  hang("zansvc");
  hang("zandhcp");
  // The sequence's bounded waits run on this clock, so the test moves time by hand.
  plat::ManualClock clock;
  std::atomic<bool> done{false};
  std::thread t([&] {
    UninstInitialize(0, nullptr, 0);
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return calls("zansvc").size() == 1; }));
  // The sequence is now waiting on the clock for the exit command.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(zaninst::detail::kExitCommandWaitMs - 1);
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  // One millisecond short of the bound, the helper has not started yet.
  EXPECT_TRUE(calls("zandhcp").empty());
  clock.advance(1);
  // Reaching the bound moves on and starts the helper.
  ASSERT_TRUE(eventually([&] { return calls("zandhcp").size() == 1; }));
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  clock.advance(zaninst::detail::kHelperWaitMs - 1);
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  // One millisecond short of the helper's bound, the call has not returned.
  EXPECT_FALSE(done.load());
  clock.advance(1);
  t.join();
  EXPECT_TRUE(done.load());
  // Both are still running: left, not killed.
  EXPECT_EQ(::kill(pidOf("zansvc"), 0), 0);
  EXPECT_EQ(::kill(pidOf("zandhcp"), 0), 0);
}

TEST_F(Uninstall, TheDriversThatFitTheWindowsVersion) {
  placeIns32();
  // Held across the calls, so the record the sequence's load writes is the
  // one read here.
  plat::Module ins32("zanins32.dll");
  ASSERT_TRUE(ins32);
  const auto record = ins32.symbol<std::uint32_t (*)(char*, std::uint32_t)>("ZanIns32Calls");
  ASSERT_NE(record, nullptr);
  const auto recorded = [&] {
    // A call with no buffer returns the length; one byte more holds the terminating nul, which
    // pop_back then drops.
    std::string text(record(nullptr, 0) + 1, '\0');
    record(text.data(), static_cast<std::uint32_t>(text.size()));
    text.pop_back();
    return text;
  };
  const std::uint32_t nt = plat::VER_PLATFORM_WIN32_NT;
  struct Case {
    const char* what;
    plat::OsVersion version;
    bool serviceGone;
    bool deviceGone;
    bool ins32;
  };
  // The service goes on every NT; the device goes only on 5.x; 98 calls the ins32 entry instead;
  // Win32s touches nothing.
  const Case cases[] = {
      {"NT 4", {nt, 4, 0, 1381, "", "", ""}, true, false, false},
      {"2000", {nt, 5, 0, 2195, "", "", ""}, true, true, false},
      {"XP", {nt, 5, 1, 2600, "", "", ""}, true, true, false},
      {"a later NT", {nt, 6, 0, 6000, "", "", ""}, true, false, false},
      {"98", {plat::VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1998, "", "", ""}, false, false, true},
      {"Win32s", {plat::VER_PLATFORM_WIN32s, 3, 1, 0, "", "", ""}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh service and device records for each case, so no case sees another's leftovers.
    fs::remove_all(dir_ / "services");
    fs::remove_all(dir_ / "devices");
    seedDriverAndDevice();
    plat::setOsVersion(c.version);
    const std::string before = recorded();
    EXPECT_EQ(UninstInitialize(0, nullptr, 0), 0);
    EXPECT_EQ(!plat::readServiceRecord("zanioctl"), c.serviceGone);
    EXPECT_EQ(plat::listDevices().empty(), c.deviceGone);
    // Only the text appended during this case is compared, as the record builds up across cases.
    EXPECT_EQ(recorded().substr(before.size()),
              c.ins32 ? "InstallZANDevice(\"Vrk Telvane Interface\", \"\", 1)\n" : "");
  }
}

// On XP the service is removed first: while the sequence waits for it to
// stop, the adapter is still there.
TEST_F(Uninstall, OnXpTheServiceGoesBeforeTheAdapter) {
  seedDriverAndDevice();
  plat::setOsVersion({plat::VER_PLATFORM_WIN32_NT, 5, 1, 2600, "", "", ""});
  // The service answers stop-pending to two queries before it stops.
  plat::setServiceSimulation({.stopPendingQueries = 2});
  plat::ManualClock clock;
  std::atomic<bool> done{false};
  std::thread t([&] {
    UninstInitialize(0, nullptr, 0);
    done = true;
  });
  ASSERT_TRUE(eventually([] {
    const auto r = plat::readServiceRecord("zanioctl");
    return r && r->state == plat::SERVICE_STOP_PENDING;
  }));
  // The sequence now waits between queries, and the adapter must still be there.
  ASSERT_TRUE(clock.waitForClockWaiters(1));
  EXPECT_EQ(plat::listDevices().size(), 1u);
  // Advances one query interval each time a clock waiter shows up, until the call returns.
  while (!done.load())
    if (clock.waitForClockWaiters(1, 20) && !done.load()) clock.advance(zaninst::detail::kStopQueryIntervalMs);
  t.join();
  EXPECT_FALSE(plat::readServiceRecord("zanioctl"));
  EXPECT_TRUE(plat::listDevices().empty());
}

TEST_F(Uninstall, RegisteredCommandsStartInIndexOrderUnwaited) {
  for (const char* name : {"first", "long", "second", "huge"}) {
    installRecorder(name);
    hang(name);
  }
  plat::RegKey key;
  ASSERT_EQ(plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY "\\CurrentVersion\\Uninstall\\Commands",
                                 key),
            plat::ERROR_SUCCESS);
  // The long command is exactly 300 characters: with a 50-character prefix, the argument is 250
  // x's.
  const std::string longCommand = "\"" + install("long") + "\" ";
  const std::string longArgument(300 - longCommand.size(), 'x');
  // Quotes group words, and shell syntax is passed as plain words: "$(touch" and "x)".
  ASSERT_EQ(key.setString("1", "\"" + install("first") + "\" one \"two words\" $(touch x)"), plat::ERROR_SUCCESS);
  ASSERT_EQ(key.setString("2", longCommand + longArgument), plat::ERROR_SUCCESS);
  // A DWORD value is not a command and starts nothing.
  ASSERT_EQ(key.setDword("3", 7), plat::ERROR_SUCCESS);
  ASSERT_EQ(key.setString("4", "\"" + install("second") + "\" /x"), plat::ERROR_SUCCESS);
  // 40000 characters, beyond the 32 KiB bound, so this command is skipped.
  ASSERT_EQ(key.setString("5", "\"" + install("huge") + "\" " + std::string(40000, 'y')), plat::ERROR_SUCCESS);

  EXPECT_EQ(UninstInitialize(0, nullptr, 0), 0);
  // The commands are not waited for, so their logs may appear only after the call returns.
  ASSERT_TRUE(eventually([&] { return calls("first").size() == 1 && calls("second").size() == 1 && calls("long").size() == 1; }));
  EXPECT_EQ(calls("first"), (Calls{{"one", "two words", "$(touch", "x)"}}));
  EXPECT_EQ(calls("long"), (Calls{{longArgument}}));
  EXPECT_EQ(calls("second"), (Calls{{"/x"}}));
  // Beyond 32 KiB a value is passed over.
  EXPECT_TRUE(calls("huge").empty());
  // Started in index order (process ids grow, modulo their wrap).
  const auto later = [](int a, int b) { return static_cast<unsigned>(b - a) < (1u << 21); };
  EXPECT_TRUE(later(pidOf("first"), pidOf("long")));
  EXPECT_TRUE(later(pidOf("long"), pidOf("second")));
  // Unwaited: they still run.
  for (const char* name : {"first", "long", "second"}) EXPECT_EQ(::kill(pidOf(name), 0), 0) << name;
}

TEST_F(Uninstall, WithoutAnInstallFolderOnlyTheMessageTellsOfIt) {
  // With no install folder, nothing can be started from it.
  setInstallPath("");
  EXPECT_EQ(UninstInitialize(0, nullptr, 0), 0);
  EXPECT_TRUE(calls("zansvc").empty());
  EXPECT_TRUE(calls("zandhcp").empty());
  const auto shown = shownBoxes();
  ASSERT_EQ(shown.size(), 1u);
  // The one box shown names the failure.
  EXPECT_EQ(shown[0].text, "GetInstallPath() failed.");
  // Uninitialising after the failed uninstall still returns 0.
  EXPECT_EQ(UninstUnInitialize(0, nullptr, 0), 0);
}

// The connections' program group goes with its last link; a group that
// holds anything else stays, with what it holds.
TEST_F(Uninstall, TheProgramGroupGoesWhenTheLinksLeftItEmpty) {
  // Only Office has a shortcut; Home has none, so it adds no link.
  writeIni("[Office]\r\nSectionType=CONNECTION\r\nHasShortcut=1\r\n[Home]\r\nSectionType=CONNECTION\r\n");
  const std::string group = home() + "/.local/share/applications/Programs/Vrk Telvane";
  struct Case {
    const char* name;
    const char* extra;  // a file of someone else's in the group, or none
  };
  const Case cases[] = {{"only the links", nullptr}, {"another file", "Readme.txt"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CreateShortCuts(), 1) << c.name;
    ASSERT_TRUE(fs::exists(group + "/Office.desktop")) << c.name;
    if (c.extra != nullptr) writeFile(group + "/" + c.extra, "keep");
    EXPECT_EQ(UninstInitialize(0, nullptr, 0), 0) << c.name;
    EXPECT_FALSE(fs::exists(group + "/Office.desktop")) << c.name;
    EXPECT_FALSE(fs::exists(home() + "/Desktop/Office.desktop")) << c.name;
    // The group stays only while it holds something besides the links.
    EXPECT_EQ(fs::exists(group), c.extra != nullptr) << c.name;
    if (c.extra != nullptr) {
      EXPECT_EQ(readFile(group + "/" + c.extra), "keep") << c.name;
    }
    // The parent folder stays either way.
    EXPECT_TRUE(fs::exists(home() + "/.local/share/applications/Programs")) << c.name;
  }
}

TEST_F(Uninstall, RemoveInstDriverIsTheSameSequence) {
  plat::setOsVersion({plat::VER_PLATFORM_WIN32_NT, 5, 1, 2600, "", "", ""});
  writeIni("[Office]\r\nSectionType=CONNECTION\r\nHasShortcut=1\r\n");
  // Encodes the effects as digits: core starts, helper starts, service gone, devices left, and
  // desktop link present.
  const auto effects = [&](int (*sequence)()) {
    fs::remove(install("zansvc.log"));
    fs::remove(install("zandhcp.log"));
    seedDriverAndDevice();
    EXPECT_EQ(CreateShortCuts(), 1);
    EXPECT_EQ(sequence(), 0);
    std::ostringstream s;
    s << calls("zansvc").size() << calls("zandhcp").size() << !plat::readServiceRecord("zanioctl")
      << plat::listDevices().size() << fs::exists(home() + "/Desktop/Office.desktop");
    return s.str();
  };
  const std::string uninstall = effects([] { return UninstInitialize(0, nullptr, 0); });
  // One exit command, one helper start, the service gone, no device left and no desktop link.
  EXPECT_EQ(uninstall, "11100");
  // The same effects through RemoveInstDriver.
  EXPECT_EQ(effects(&RemoveInstDriver), uninstall);
}

}  // namespace
}  // namespace zaninst_test
