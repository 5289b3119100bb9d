// The program as processes meet it: a second start brings the first copy's
// window back and ends, and the dialer and the core's service are started
// as programs of the install folder, the connection's name one argument
// that no shell reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "app.h"
#include "manager_fixture.h"
#include "plat/sharedmem.h"
#include "plat/ui_frame.h"
#include "zan/install.h"
#include "zan/libstate_reset.h"
#include "zantest/eventually.h"

using zantest::eventually;

using guitest::GuiManager;

namespace {

// Serves this thread's messages until pred holds or the real time runs out.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!plat::pumpOneMessage()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST_F(GuiManager, ASecondStartRestoresTheFirstCopysWindowAndEnds) {
  writeIni(kThree);
  CZanguiApp first;
  ASSERT_TRUE(first.InitInstance());
  const plat::HWND frame = first.MainFrame()->m_hWnd;
  EXPECT_EQ(plat::getWindowText(frame), "Connection Manager");
  EXPECT_EQ(plat::getWindowRect(frame), (plat::Rect{100, 175, 700, 425}));
  {
    // Other programs find the window in the block.
    auto block = plat::SharedMemory::open(zangui::kMainGuiBuffer, 4);
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->created());
    EXPECT_EQ(*static_cast<const std::uint32_t*>(block->data()), frame);
  }
  // A copy in this process is turned away too.
  CZanguiApp again;
  EXPECT_FALSE(again.InitInstance());
  EXPECT_EQ(again.MainFrame(), nullptr);
  plat::showWindow(frame, plat::SW_MINIMIZE);
  ASSERT_TRUE(plat::isIconic(frame));
  plat::Process second;
  {
    const ScopedEnv runtime("ZAN_RUNTIME_DIR", env.dir() / "run");
    const ScopedEnv registry("ZAN_REGISTRY_ROOT", env.dir() / "registry");
    const ScopedEnv qt("QT_QPA_PLATFORM", "offscreen");
    ASSERT_EQ(plat::Process::start({std::string(ZAN_INSTALL_DIR) + "/zangui"}, second), 0u);
  }
  EXPECT_TRUE(pumpUntil([&] { return !plat::isIconic(frame) && plat::getForegroundWindow() == frame; }));
  ASSERT_TRUE(pumpUntil([&] { return second.wait(0) == plat::WAIT_OBJECT_0; }));
  EXPECT_EQ(second.exitCode(), 0u);
  EXPECT_TRUE(plat::isWindow(frame));
  first.ExitInstance();
  EXPECT_FALSE(plat::isWindow(frame));
  // The block goes with the last copy: a new start is the first again.
  CZanguiApp next;
  EXPECT_TRUE(next.InitInstance());
}

// A damaged file or one too large for the store is told to the person when
// the program starts, in the store's words; the damaged lines stay in the
// file when the manager writes it.
TEST_F(GuiManager, AFileTheStoreCannotReadWholeIsToldAtTheStart) {
  const std::string good = "[ZANDOR]\r\nUserAuthorityLevel=1\r\n[Office]\r\nSectionType=CONNECTION\r\n";
  const std::string damaged =
      "[ZANDOR]\r\nUserAuthorityLevel=1\r\n[Broken\r\n\x01\x02 junk\r\n"
      "[Office]\r\nSectionType=CONNECTION\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::string said;  // empty: nothing is said
  };
  const Case cases[] = {
      {"a good file", good, ""},
      {"a damaged file", damaged, "has lines that cannot be read (2 in all)"},
      {"a file too large", good + "Big=" + std::string(2u << 20, 'x') + "\r\n", "is too large"},
  };
  for (const auto& c : cases) {
    writeIni(c.text);
    zantest::TestScript s;
    s.answer(plat::IDOK);
    s.answer(plat::IDOK);
    {
      CZanguiApp manager;
      ASSERT_TRUE(manager.InitInstance()) << c.what;
      manager.ExitInstance();
    }
    if (c.said.empty()) {
      EXPECT_TRUE(s.boxes().empty()) << c.what << ": " << (s.boxes().empty() ? "" : s.boxes()[0].text);
      continue;
    }
    ASSERT_GE(s.boxes().size(), 1u) << c.what;
    EXPECT_NE(s.boxes()[0].text.find(c.said), std::string::npos) << c.what << ": " << s.boxes()[0].text;
    EXPECT_NE(s.boxes()[0].text.find(ini()), std::string::npos) << s.boxes()[0].text;
    if (c.text == damaged) {
      EXPECT_NE(s.boxes()[0].text.find("\n\"[Broken\"\n\"?? junk\""), std::string::npos) << s.boxes()[0].text;
      EXPECT_EQ(zantest::readFile(ini()),
                "[ZANDOR]\r\nUserAuthorityLevel=1\r\n[Broken\r\n\x01\x02 junk\r\nServiceConnection=\r\n"
                "[Office]\r\nSectionType=CONNECTION\r\n");
    }
  }
}

// The damaged lines are told in the program's language, the first five of
// them as they stand and how many more.
TEST_F(GuiManager, DamagedLinesAreToldInTheProgramsLanguage) {
  struct Case {
    const char* code;
    const char* said;
    const char* more;
  };
  const Case cases[] = {
      {"", "has lines that cannot be read (7 in all)", "... and 2 more."},
      {"fr", "contient des lignes illisibles (7 en tout)", "... et 2 de plus."},
      {"de", "enthält Zeilen, die nicht gelesen werden können (7 insgesamt)", "... und 2 weitere."},
  };
  for (const auto& c : cases) {
    const std::string code = c.code;
    if (!code.empty()) {
      const std::string lib = "zanmsg_" + code + ".so";
      std::filesystem::copy_file(std::string(ZAN_INSTALL_DIR) + "/" + lib, env.install() + "/" + lib,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    writeIni("[ZANDOR]\r\nUserAuthorityLevel=1\r\n" + (code.empty() ? std::string() : "DefaultLanguage=" + code + "\r\n") +
             "[Office]\r\nSectionType=CONNECTION\r\nbad one\r\nbad two\r\nbad three\r\nbad four\r\n"
             "bad five\r\nbad six\r\nbad seven\r\n");
    // The language library is chosen once per process state.
    zan::detail::resetLibraryStateForTest();
    app.SetInstanceHandle(GetResourceHandle());
    zantest::TestScript s;
    s.answer(plat::IDOK);
    {
      CZanguiApp manager;
      ASSERT_TRUE(manager.InitInstance()) << code;
      manager.ExitInstance();
    }
    ASSERT_GE(s.boxes().size(), 1u) << code;
    const std::string& text = s.boxes()[0].text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    EXPECT_NE(text.find(ini()), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"bad one\"\n\"bad two\"\n\"bad three\"\n\"bad four\"\n\"bad five\"\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("bad six"), std::string::npos) << text;
    EXPECT_NE(text.find(c.more), std::string::npos) << text;
  }
  writeIni("[ZANDOR]\r\nUserAuthorityLevel=1\r\n");
  zan::detail::resetLibraryStateForTest();
  app.SetInstanceHandle(GetResourceHandle());
}

TEST_F(GuiManager, TheProgramRunsUntilItsWindowIsClosed) {
  writeIni(kThree);
  plat::Process program;
  {
    const ScopedEnv runtime("ZAN_RUNTIME_DIR", env.dir() / "run");
    const ScopedEnv registry("ZAN_REGISTRY_ROOT", env.dir() / "registry");
    const ScopedEnv qt("QT_QPA_PLATFORM", "offscreen");
    ASSERT_EQ(plat::Process::start({std::string(ZAN_INSTALL_DIR) + "/zangui"}, program), 0u);
  }
  // Its frame is reached from here, as other programs of the product reach it.
  plat::HWND frame = 0;
  ASSERT_TRUE(pumpUntil([&] { return (frame = plat::findWindow("ZanFrame", {})) != 0; }));
  EXPECT_TRUE(plat::isSharedWindowHandle(frame));
  EXPECT_EQ(program.wait(0), plat::WAIT_TIMEOUT);
  ASSERT_TRUE(plat::postMessage(frame, plat::WM_CLOSE, 0, 0));
  ASSERT_TRUE(pumpUntil([&] { return program.wait(0) == plat::WAIT_OBJECT_0; }));
  EXPECT_EQ(program.exitCode(), 0u);
  // Gone with it: the next start is the first again.
  CZanguiApp next;
  EXPECT_TRUE(next.InitInstance());
}

class GuiPrograms : public GuiManager {
 protected:
  void SetUp() override {
    GuiManager::SetUp();
    zangui::hooks().startProgram = [](const std::vector<std::string>& argv, plat::Process* p) {
      return RunProgram(argv, p);
    };
    // Stand-ins that write down their arguments; the core's takes its time
    // to stop.
    for (const char* program : {"zandial", "zansvc"}) {
      const std::string path = env.install() + "/" + program;
      zantest::writeFile(
          path, "#!/bin/sh\n[ \"$1\" = /stop ] && sleep 0.4\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> " +
                    log() + "\necho >> " + log() + "\n");
      chmod(path.c_str(), 0700);
    }
  }
  std::string log() const { return env.dir() / "started.log"; }
  std::string started() const { return zantest::readFile(log()); }
};

TEST_F(GuiPrograms, TheDialerGetsTheNameAsOneArgumentThatNoShellReads) {
  open("[ZANDOR]\r\nUserAuthorityLevel=1\r\n[Office \"$(touch x)\" ; `y`]\r\nSectionType=CONNECTION\r\n");
  select({1});
  view()->OnConnect();
  EXPECT_TRUE(pumpUntil([&] { return started().find('\n') != std::string::npos; }));
  EXPECT_EQ(started(), "[Office \"$(touch x)\" ; `y`]\n");
}

// This process's children, ended ones (zombies) included.
std::set<pid_t> childrenOfThisProcess() {
  std::set<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = zantest::readFile(e.path().string() + "/stat");
    const auto close = stat.rfind(')');
    int parent = 0;
    char state = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == ::getpid())
      out.insert(std::stoi(name));
  }
  return out;
}

TEST_F(GuiPrograms, ADialerThatEndedIsCollectedAtOnce) {
  zangui::hooks().startProgram = zangui::StartProgram;
  open("[ZANDOR]\r\nUserAuthorityLevel=1\r\n[Office]\r\nSectionType=CONNECTION\r\n");
  const std::set<pid_t> before = childrenOfThisProcess();
  for (int round = 1; round <= 3; ++round) {
    select({1});
    view()->OnConnect();
    ASSERT_TRUE(eventually([&] {
      const std::string log = started();
      return std::count(log.begin(), log.end(), '\n') == round;
    }));
  }
  // Nothing else is started: only the manager's own collecting ends them.
  EXPECT_TRUE(eventually([&] {
    const std::set<pid_t> now = childrenOfThisProcess();
    return std::includes(before.begin(), before.end(), now.begin(), now.end());
  }));
}

TEST_F(GuiPrograms, TheServiceStartsOnlyOnceTheOldOneHasStopped) {
  open(kThree);
  zangui::hooks().properties = [](plat::HWND, ConnectionPropertiesBlock& block, const zangui::ConnectionNameList&) {
    block.isService = 1;
    return 0;
  };
  select({1});
  zantest::TestScript s;
  s.answer(plat::IDNO);
  view()->OnProperties();
  EXPECT_TRUE(pumpUntil([&] { return started().size() >= 16; }));
  EXPECT_EQ(started(), "[/stop]\n[/start]\n");
  EXPECT_EQ(value("ZANDOR", "ServiceConnection"), "Office");
}

}  // namespace
